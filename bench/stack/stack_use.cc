// tqstack: how much stack the listener's threads take for the deepest
// messages (arrays nested to the decoder's limit of 1024), measured by
// painting a thread's stack: the thread runs on a buffer of ours filled with
// a pattern, and whatever the work overwrote is what it used. Prints one line
// per piece of work, in KiB; run it in each build (release, dev, tsan).
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "data/data_access.h"
#include "listener/tree_bytes.h"
#include "tarquen/tq_data.h"
#include "value/allocator.h"
#include "value/value.h"
#include "wire/decoder.h"
#include "wire/encoder.h"

namespace {

constexpr std::size_t kStackBytes = 64 * 1024 * 1024;
constexpr unsigned char kPaint = 0xA5;

// Arrays nested depth deep around an empty value.
data_any* Nested(int depth) {
    data_any* value = nullptr;
    for (int i = 0; i < depth; ++i) value = VxWriteArray(VxNewArray(1), 0, value);
    return value;
}

struct Work {
    const char* name;
    void (*run)();
};

void DecodeAndRelease() {
    std::vector<char> payload(VxMaxDepth, '\x26');  // an array of one, 1024 times
    payload.push_back('\x09');
    VxTaskFreeData(VxDecodeMessage(payload.data(), int(payload.size())));
}

// The listener copies headers and encodes responses with the forms that
// report exhausted memory.
void CopyAndRelease() {
    data_any* tree = Nested(VxMaxDepth);
    data_any* copy = nullptr;
    if (VxTryTaskCopyData(tree, &copy)) VxTaskFreeData(copy);
    VxTaskFreeData(tree);
}

void CountTreeBytes() {
    data_any* tree = Nested(VxMaxDepth);
    std::printf("%s", TqTreeBytes(tree) > 0 ? "" : "?");
    VxTaskFreeData(tree);
}

void EncodeResponse() {
    // The response of the deepest request, in its envelope: one level more.
    data_any* tree = Nested(VxMaxDepth + 1);
    char* frame = nullptr;
    if (VxTryEncodeMessage(tree, 1, &frame) > 0) VxFree(frame);
    VxTaskFreeData(tree);
}

void EchoAnswer() {
    // The echo host's answer: AddDataToArray copies the command data.
    CTqData data;
    CTqDataAccess::Adopt(data, Nested(VxMaxDepth - 3));
    CTqData answer;
    answer.AddDataToArray(2, &data);
}

const Work kWork[] = {
    {"decode and release a message (connection thread)", DecodeAndRelease},
    {"copy and release a header (worker)", CopyAndRelease},
    {"count a tree against the budget (worker)", CountTreeBytes},
    {"encode a response (worker)", EncodeResponse},
    {"the echo host's answer (a callback)", EchoAnswer},
};

void* RunWork(void* work) {
    static_cast<const Work*>(work)->run();
    return nullptr;
}

// Stack bytes the work took on a painted stack.
std::size_t Measure(const Work& work) {
    auto* stack = static_cast<unsigned char*>(aligned_alloc(4096, kStackBytes));
    std::memset(stack, kPaint, kStackBytes);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, kStackBytes);
    pthread_t thread;
    pthread_create(&thread, &attributes, RunWork, const_cast<Work*>(&work));
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    // Stacks grow down: the lowest byte that changed marks the deepest use.
    std::size_t untouched = 0;
    while (untouched < kStackBytes && stack[untouched] == kPaint) ++untouched;
    std::free(stack);
    return kStackBytes - untouched;
}

}  // namespace

int main() {
    std::printf("stack taken at depth %d, KiB (the thread's start included)\n", VxMaxDepth);
    for (const Work& work : kWork) std::printf("%8zu  %s\n", Measure(work) / 1024, work.name);
    return 0;
}
