// SPDX-License-Identifier: MIT
// Micro-benchmarks of the LZ codec on real lumps of freedoom2.wad (FREEDOOM2
// names another file): encode and decode of the largest lump, of a typical
// lump of each kind that dominates a game WAD, and of every lump in turn.
// Built with -DVORLAN_BENCH=ON; bench/run.sh times the whole tool.

#include "lzlib/lzlib.h"
#include "testlib/wadimage.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Loads the WAD once into a global list of lumps, then registers benchmarks that read that list
// and runs them. Loading has to come first and the list must not change afterwards, because the
// per-lump benchmarks hold pointers into it. Encoding and decoding rates both count uncompressed
// bytes, so the two can be compared directly.
typedef std::vector<unsigned char> bytes_t;

typedef struct
{
    std::string name;
    bytes_t data;
} lump_t;

static std::vector<lump_t> lumps;

// Returns false when the directory does not parse or no usable lump remains, so after a true
// result the list has at least one element and none of its lumps is empty.
static bool LoadLumps(const char* path)
{
    std::string bytes = ReadBytes(path);
    Wad wad;
    if (!ParseWadImage(bytes, &wad).empty())
    {
        return false;
    }
    for (const WadEntry& e : wad.entries)
    {
        // Both operands are widened before the addition: an offset of 2147483000 plus a size of
        // 1000 would overflow a 32-bit int. The sign tests come first because a negative value
        // would turn into a huge size_t.
        if (e.size <= 0 || e.filepos < 0 || (size_t)e.filepos + (size_t)e.size > bytes.size())
        {
            continue;
        }
        std::string data = EntryData(bytes, e);
        lumps.push_back({EntryName(e), bytes_t(data.begin(), data.end())});
    }
    return !lumps.empty();
}

// Needs a non-empty list, since it starts from element 0. Of several lumps of the same greatest
// size the first wins.
static const lump_t* Largest(void)
{
    const lump_t* best = &lumps[0];
    for (const lump_t& l : lumps)
    {
        if (l.data.size() > best->data.size())
        {
            best = &l;
        }
    }
    return best;
}

// The first lump of that name wins if the WAD repeats it; nullptr means there is none, and main
// then skips it.
static const lump_t* Named(const char* name)
{
    for (const lump_t& l : lumps)
    {
        if (l.name == name)
        {
            return &l;
        }
    }
    return nullptr;
}

// Copies the malloc'd stream into a vector, so callers have nothing to free.
static bytes_t Encoded(const lump_t* lump)
{
    int size = 0;
    unsigned char* s = encode((unsigned char*)lump->data.data(), (int)lump->data.size(), &size);
    bytes_t stream(s, s + size);
    free(s);
    return stream;
}

static void EncodeLump(benchmark::State& state, const lump_t* lump)
{
    for (auto _ : state)
    {
        int size = 0;
        unsigned char* s = encode((unsigned char*)lump->data.data(), (int)lump->data.size(), &size);
        benchmark::DoNotOptimize(s);
        // Freed in every iteration, so the measured time includes releasing the buffer as well as
        // encoding.
        free(s);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)lump->data.size());
    state.SetLabel(lump->name);
}

static void DecodeLump(benchmark::State& state, const lump_t* lump)
{
    // Encoding and the output allocation happen before the loop, where the benchmark library's
    // timer is not yet running.
    bytes_t stream = Encoded(lump);
    bytes_t out(lump->data.size());
    for (auto _ : state)
    {
        int n = decode(stream.data(), (int)stream.size(), out.data(), (int)out.size());
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)lump->data.size());
    state.SetLabel(lump->name);
}

static void EncodeAll(benchmark::State& state)
{
    int64_t total = 0;
    for (auto _ : state)
    {
        for (const lump_t& l : lumps)
        {
            int size = 0;
            unsigned char* s = encode((unsigned char*)l.data.data(), (int)l.data.size(), &size);
            benchmark::DoNotOptimize(s);
            free(s);
            // Summed as it goes because lumps differ in size: lumps of 100 and 300 bytes over 5
            // iterations give 2000.
            total += (int64_t)l.data.size();
        }
    }
    state.SetBytesProcessed(total);
}

static void DecodeAll(benchmark::State& state)
{
    // Stream i belongs to lump i; the timed loop relies on the two lists having the same order.
    std::vector<bytes_t> streams;
    size_t largest = 0;
    for (const lump_t& l : lumps)
    {
        streams.push_back(Encoded(&l));
        largest = l.data.size() > largest ? l.data.size() : largest;
    }
    // One buffer, sized for the largest lump, serves every decode; each call is passed its own
    // lump's size, not the buffer's.
    bytes_t out(largest);
    int64_t total = 0;
    for (auto _ : state)
    {
        for (size_t i = 0; i < lumps.size(); i++)
        {
            int n = decode(streams[i].data(), (int)streams[i].size(), out.data(),
                           (int)lumps[i].data.size());
            benchmark::DoNotOptimize(n);
            total += (int64_t)lumps[i].data.size();
        }
    }
    state.SetBytesProcessed(total);
}

int main(int argc, char** argv)
{
    const char* path = getenv("FREEDOOM2");
    if (path == nullptr)
    {
        path = "/usr/share/games/doom/freedoom2.wad";
    }
    if (!LoadLumps(path))
    {
        fprintf(stderr, "codec_bench: cannot read the lumps of %s (set FREEDOOM2)\n", path);
        return 2;
    }
    benchmark::Initialize(&argc, argv);

    // The largest lump (a map's SIDEDEFS), a wall patch, a flat, a sound
    // and a music lump, where the WAD has them.
    const lump_t* chosen[] = {Largest(), Named("WALL00_1"), Named("FLOOR0_1"), Named("DSPISTOL"),
                              Named("D_RUNNIN")};
    for (const lump_t* lump : chosen)
    {
        // A WAD without one of the named lumps just yields fewer benchmarks.
        if (lump == nullptr)
        {
            continue;
        }
        benchmark::RegisterBenchmark(("encode/" + lump->name).c_str(), EncodeLump, lump);
        benchmark::RegisterBenchmark(("decode/" + lump->name).c_str(), DecodeLump, lump);
    }
    benchmark::RegisterBenchmark("encode/all_lumps", EncodeAll)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("decode/all_lumps", DecodeAll)->Unit(benchmark::kMillisecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
