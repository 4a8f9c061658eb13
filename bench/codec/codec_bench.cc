// Encode and decode of the codec workloads, beside memcpy of the same bytes
// and MessagePack packing and unpacking the same trees. Decode is timed with
// the release of the tree it made (for MessagePack, of its zone). The parts
// that bound the codec are timed on their own too: releasing a decoded tree,
// writing and reading the workload's number texts, packing and expanding its
// binaries.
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
#include "wire/number_text.h"
#include "wire/packing.h"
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

// The leaves of a tree of one kind, in the order the encoder meets them.
void CollectLeaves(data_any* v, std::uint16_t kind, std::vector<data_any*>* leaves) {
    if (VxIsArray(v)) {
        for (std::uint32_t i = 0; i < VxAsArray(v)->count; ++i) {
            CollectLeaves(VxAsArray(v)->slots[i], kind, leaves);
        }
    } else if (VxIsBlock(v) && VxBlockKind(v) == kind) {
        leaves->push_back(v);
    }
}

// A workload's number texts as the decoder meets them in a payload: each
// followed by room for the reader's fixed-size loads.
struct NumberTexts {
    static constexpr int kRoom = 64;
    std::vector<double> numbers;
    std::string texts;
    std::vector<int> starts;
    std::vector<int> lengths;
};

// A workload's binaries packed as the encoder packs them (those that pay).
struct PackedBinaries {
    std::vector<data_any*> binaries;
    std::vector<std::string> pairs;
    std::vector<int> lengths;
    std::size_t largest = 0;
};

// Everything a workload's benchmarks share, made once.
struct Prepared {
    data_any* tree;
    long values;
    std::string payload;  // compact form, without the length prefix
    msgpack::sbuffer packed;
    msgpack::object_handle unpacked;  // MessagePack's own tree, the source for packing
    NumberTexts numbers;
    PackedBinaries binaries;

    explicit Prepared(const Workload& w) : tree(w.make()), values(CountValues(tree)) {
        char* message = nullptr;
        int length = VxEncodeMessage(tree, 1, &message);
        payload.assign(message + 4, std::size_t(length - 4));
        VxFree(message);
        msgpack::packer<msgpack::sbuffer> packer(packed);
        PackTree(packer, tree);
        unpacked = msgpack::unpack(packed.data(), packed.size());
        CollectNumbers();
        CollectBinaries();
    }

    void CollectNumbers() {
        std::vector<data_any*> doubles;
        CollectLeaves(tree, VxKindDouble, &doubles);
        for (data_any* d : doubles) {
            char text[VxNumberTextBytes];
            int n = VxFormatNumber(VxAsDouble(d)->value, text);
            numbers.numbers.push_back(VxAsDouble(d)->value);
            numbers.starts.push_back(int(numbers.texts.size()));
            numbers.lengths.push_back(n);
            numbers.texts.append(text, std::size_t(n));
            numbers.texts.append(NumberTexts::kRoom, ' ');
        }
    }

    void CollectBinaries() {
        std::vector<data_any*> all;
        CollectLeaves(tree, VxKindBinary, &all);
        for (data_any* b : all) {
            int n = int(VxAsBinary(b)->length);
            std::string pairs(std::size_t(n), '\0');
            int packed = VxPackInto(VxAsBinary(b)->bytes, n, pairs.data(), n);
            if (packed < 0) continue;
            pairs.resize(std::size_t(packed));
            binaries.binaries.push_back(b);
            binaries.pairs.push_back(pairs);
            binaries.lengths.push_back(n);
            if (std::size_t(n) > binaries.largest) binaries.largest = std::size_t(n);
        }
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

// The release of a decoded tree alone (decoded outside the timing).
void Release(benchmark::State& state, Prepared* p) {
    std::vector<char> scratch(p->payload.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(scratch.data(), p->payload.data(), scratch.size());
        data_any* v = VxDecodeMessage(scratch.data(), int(scratch.size()));
        state.ResumeTiming();
        VxTaskFreeData(v);
    }
    Count(state, p->payload.size(), p->values);
}

// The workload's doubles written as number texts, as the encoder does.
void WriteNumbers(benchmark::State& state, Prepared* p) {
    char text[VxNumberTextBytes];
    for (auto _ : state) {
        for (double x : p->numbers.numbers) benchmark::DoNotOptimize(VxFormatNumber(x, text));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(p->numbers.numbers.size()));
}

// The workload's number texts read in place, as the decoder does.
void ReadNumbers(benchmark::State& state, Prepared* p) {
    const NumberTexts& n = p->numbers;
    for (auto _ : state) {
        for (std::size_t i = 0; i < n.starts.size(); ++i) {
            benchmark::DoNotOptimize(VxParseNumberInPlace(
                n.texts.data() + n.starts[i], n.lengths[i], n.lengths[i] + NumberTexts::kRoom));
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n.starts.size()));
}

// The workload's binaries packed into pairs, as the encoder does.
void Pack(benchmark::State& state, Prepared* p) {
    std::vector<char> out(p->binaries.largest);
    for (auto _ : state) {
        for (data_any* b : p->binaries.binaries) {
            int n = int(VxAsBinary(b)->length);
            benchmark::DoNotOptimize(VxPackInto(VxAsBinary(b)->bytes, n, out.data(), n));
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(p->binaries.binaries.size()));
}

// The workload's packed binaries expanded, as the decoder does.
void Unpack(benchmark::State& state, Prepared* p) {
    const PackedBinaries& b = p->binaries;
    std::vector<char> out(b.largest + VxBinaryScratchBytes);
    for (auto _ : state) {
        for (std::size_t i = 0; i < b.pairs.size(); ++i) {
            benchmark::DoNotOptimize(VxUnpackBinary(b.pairs[i].data(), out.data(),
                                                    int(b.pairs[i].size()), b.lengths[i]));
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(b.pairs.size()));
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
    // The parts run only on the workloads that have them.
    struct Kind {
        const char* name;
        void (*run)(benchmark::State&, Prepared*);
        bool (*applies)(const Prepared&);
    };
    auto always = [](const Prepared&) { return true; };
    auto has_slots = [](const Prepared& p) { return p.values > 1; };
    auto has_numbers = [](const Prepared& p) { return !p.numbers.numbers.empty(); };
    auto has_binaries = [](const Prepared& p) { return !p.binaries.binaries.empty(); };
    const Kind kinds[] = {{"Encode", Encode, always},
                          {"Decode", Decode, always},
                          {"MsgpackPack", MsgpackPack, always},
                          {"MsgpackPackTree", MsgpackPackTree, always},
                          {"MsgpackUnpack", MsgpackUnpack, always},
                          {"Memcpy", Memcpy, always},
                          {"Release", Release, has_slots},
                          {"WriteNumbers", WriteNumbers, has_numbers},
                          {"ReadNumbers", ReadNumbers, has_numbers},
                          {"Pack", Pack, has_binaries},
                          {"Unpack", Unpack, has_binaries},
                          {"DecodeReleasedElsewhere", DecodeReleasedElsewhere, always}};
    for (const Kind& k : kinds) {
        for (std::size_t i = 0; i < prepared.size(); ++i) {
            if (!k.applies(*prepared[i])) continue;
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
