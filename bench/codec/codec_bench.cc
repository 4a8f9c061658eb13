// Encode and decode of the codec workloads, beside memcpy of the same bytes
// and MessagePack packing and unpacking the same trees. Decode is timed with
// the release of the tree it made (for MessagePack, of its zone).
#define MSGPACK_NO_BOOST
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <msgpack.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "value/allocator.h"
#include "wire/decoder.h"
#include "wire/encoder.h"
#include "workloads.h"

namespace {

struct Workload {
    const char* name;
    data_any* (*make)();
};

const Workload kWorkloads[] = {
    {"records", MakeRecords},     {"records_full_doubles", MakeRecordsWithFullDoubles},
    {"sparse", MakeSparse},       {"blob_random", MakeRandomBlob},
    {"blob_zeros", MakeZeroBlob},
};

// The same tree in MessagePack: empty slots as nil, doubles as float64.
void PackTree(msgpack::packer<msgpack::sbuffer>& packer, data_any* v) {
    if (v == nullptr) {
        packer.pack_nil();
    } else if (VxIsImmediate(v)) {
        packer.pack_int(VxImmediateValue(v));
    } else if (VxIsDouble(v)) {
        packer.pack_double(VxAsDouble(v)->value);
    } else if (VxIsString(v)) {
        std::size_t n = std::strlen(VxAsString(v)->text);
        packer.pack_str(std::uint32_t(n));
        packer.pack_str_body(VxAsString(v)->text, std::uint32_t(n));
    } else if (VxIsBinary(v)) {
        packer.pack_bin(VxAsBinary(v)->length);
        packer.pack_bin_body(reinterpret_cast<const char*>(VxAsBinary(v)->bytes),
                             VxAsBinary(v)->length);
    } else if (VxIsArray(v)) {
        packer.pack_array(VxAsArray(v)->count);
        for (std::uint32_t i = 0; i < VxAsArray(v)->count; ++i) {
            PackTree(packer, VxAsArray(v)->slots[i]);
        }
    }
}

// Everything a workload's benchmarks share, made once.
struct Prepared {
    data_any* tree;
    long values;
    std::string payload;  // compact form, without the length prefix
    msgpack::sbuffer packed;
    msgpack::object_handle unpacked;  // MessagePack's own tree, the source for packing

    explicit Prepared(const Workload& w) : tree(w.make()), values(CountValues(tree)) {
        char* message = nullptr;
        int length = VxEncodeMessage(tree, 1, &message);
        payload.assign(message + 4, std::size_t(length - 4));
        VxFree(message);
        msgpack::packer<msgpack::sbuffer> packer(packed);
        PackTree(packer, tree);
        unpacked = msgpack::unpack(packed.data(), packed.size());
    }
};

void Count(benchmark::State& state, std::size_t bytes, long values) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * values);
}

void Encode(benchmark::State& state, Prepared* p) {
    for (auto _ : state) {
        char* message = nullptr;
        benchmark::DoNotOptimize(VxEncodeMessage(p->tree, 1, &message));
        VxFree(message);
    }
    Count(state, p->payload.size(), p->values);
}

void Decode(benchmark::State& state, Prepared* p) {
    std::vector<char> scratch(p->payload.size());
    for (auto _ : state) {
        // Decoding writes run counts into its payload: each pass gets a fresh copy.
        state.PauseTiming();
        std::memcpy(scratch.data(), p->payload.data(), scratch.size());
        state.ResumeTiming();
        data_any* v = VxDecodeMessage(scratch.data(), int(scratch.size()));
        benchmark::DoNotOptimize(v);
        VxTaskFreeData(v);
    }
    Count(state, p->payload.size(), p->values);
}

// Decode on this thread, release on another, as a connection thread and a
// worker do: the allocator must bring the blocks back across threads.
void DecodeReleasedElsewhere(benchmark::State& state, Prepared* p) {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<data_any*> queue;
    bool done = false;
    std::thread releaser([&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [&] { return done || !queue.empty(); });
            if (queue.empty()) return;
            data_any* v = queue.front();
            queue.pop_front();
            hold.unlock();
            VxTaskFreeData(v);
            hold.lock();
            changed.notify_all();
        }
    });
    std::vector<char> scratch(p->payload.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(scratch.data(), p->payload.data(), scratch.size());
        state.ResumeTiming();
        data_any* v = VxDecodeMessage(scratch.data(), int(scratch.size()));
        std::unique_lock<std::mutex> hold(lock);
        // At most two messages in flight, so the releaser keeps up.
        changed.wait(hold, [&] { return queue.size() < 2; });
        queue.push_back(v);
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
        changed.notify_all();
    }
    releaser.join();
    Count(state, p->payload.size(), p->values);
}

void MsgpackPack(benchmark::State& state, Prepared* p) {
    for (auto _ : state) {
        msgpack::sbuffer out;
        msgpack::pack(out, p->unpacked.get());
        benchmark::DoNotOptimize(out.data());
    }
    Count(state, p->packed.size(), p->values);
}

// MessagePack writing the same value tree as the encoder reads.
void MsgpackPackTree(benchmark::State& state, Prepared* p) {
    for (auto _ : state) {
        msgpack::sbuffer out;
        msgpack::packer<msgpack::sbuffer> packer(out);
        PackTree(packer, p->tree);
        benchmark::DoNotOptimize(out.data());
    }
    Count(state, p->packed.size(), p->values);
}

void MsgpackUnpack(benchmark::State& state, Prepared* p) {
    for (auto _ : state) {
        msgpack::object_handle handle = msgpack::unpack(p->packed.data(), p->packed.size());
        benchmark::DoNotOptimize(handle.get());
    }
    Count(state, p->packed.size(), p->values);
}

void Memcpy(benchmark::State& state, Prepared* p) {
    std::vector<char> to(p->payload.size());
    for (auto _ : state) {
        std::memcpy(to.data(), p->payload.data(), to.size());
        benchmark::ClobberMemory();
    }
    Count(state, p->payload.size(), p->values);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<Prepared*> prepared;
    for (const Workload& w : kWorkloads) prepared.push_back(new Prepared(w));
    // Each kind runs over all workloads in turn. Releasing on another thread
    // leaves this thread's free lists spread over more slabs, which slows the
    // single-thread decodes that follow by about a tenth: it runs last.
    struct Kind {
        const char* name;
        void (*run)(benchmark::State&, Prepared*);
    } kinds[] = {{"Encode", Encode},
                 {"Decode", Decode},
                 {"MsgpackPack", MsgpackPack},
                 {"MsgpackPackTree", MsgpackPackTree},
                 {"MsgpackUnpack", MsgpackUnpack},
                 {"Memcpy", Memcpy},
                 {"DecodeReleasedElsewhere", DecodeReleasedElsewhere}};
    for (const Kind& k : kinds) {
        for (std::size_t i = 0; i < prepared.size(); ++i) {
            benchmark::RegisterBenchmark((std::string(k.name) + "/" + kWorkloads[i].name).c_str(),
                                         k.run, prepared[i])
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (Prepared* p : prepared) {
        VxTaskFreeData(p->tree);
        delete p;
    }
    return 0;
}
