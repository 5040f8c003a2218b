// SPDX-License-Identifier: MIT
// The fast encode against the reference compressor: for every input the two
// streams must be equal byte for byte, since the game's own expander reads
// exactly that parse. Inputs are random and structured blocks chosen to
// exercise the window (runs, near-repeats, periods around 4096, small
// alphabets) and every lump of the Freedoom WADs.
//
// encode keeps its window in static tables and is called from this thread
// only, block after block, so whatever one call leaves behind is there for
// the next. The reference keeps its window per call and runs on worker
// threads at the same time.

#include "lzlib/lzlib.h"
#include "oracle.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

typedef std::vector<unsigned char> Bytes;

struct Block
{
    std::string name;
    Bytes data;
};

// xorshift64*: fixed seeds, the same blocks on every run.
static uint64_t Next(uint64_t* s)
{
    *s ^= *s >> 12;
    *s ^= *s << 25;
    *s ^= *s >> 27;
    return *s * 2685821657736338717ull;
}

static Bytes Random(uint64_t* s, size_t n, int alphabet)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
    {
        b[i] = (unsigned char)(Next(s) % (uint64_t)alphabet);
    }
    return b;
}

// Runs of random length (1 to maxrun) of bytes from an alphabet.
static Bytes Runs(uint64_t* s, size_t n, int maxrun, int alphabet)
{
    Bytes b;
    while (b.size() < n)
    {
        unsigned char c = (unsigned char)(Next(s) % (uint64_t)alphabet);
        size_t run = 1 + Next(s) % (uint64_t)maxrun;
        for (size_t k = 0; k < run && b.size() < n; k++)
        {
            b.push_back(c);
        }
    }
    return b;
}

// A random block of period bytes repeated, with one byte in every
// mutateevery changed (0: none), so matches break off at random places.
static Bytes Periodic(uint64_t* s, size_t n, size_t period, size_t mutateevery, int alphabet)
{
    Bytes base = Random(s, period, alphabet);
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
    {
        b[i] = base[i % period];
        if (mutateevery != 0 && Next(s) % mutateevery == 0)
        {
            b[i] = (unsigned char)(Next(s) % 256);
        }
    }
    return b;
}

// Words of a small vocabulary separated by spaces, like text or name tables.
static Bytes Words(uint64_t* s, size_t n)
{
    static const char* const words[] = {"STARTAN3", "BROWN1", "the ", "DOOR", "SECTOR",
                                        "linedef",  "F_SKY1", "\n",   "-",    "NUKAGE1"};
    Bytes b;
    while (b.size() < n)
    {
        const char* w = words[Next(s) % 10];
        for (const char* p = w; *p && b.size() < n; p++)
        {
            b.push_back((unsigned char)*p);
        }
        if (b.size() < n)
        {
            b.push_back(' ');
        }
    }
    return b;
}

// Little-endian 16-bit fields that change slowly, like map records.
static Bytes Records(uint64_t* s, size_t n)
{
    Bytes b;
    int v = 0;
    while (b.size() < n)
    {
        v += (int)(Next(s) % 9) - 4;
        b.push_back((unsigned char)(v & 0xFF));
        b.push_back((unsigned char)((v >> 8) & 0xFF));
    }
    b.resize(n);
    return b;
}

static std::vector<Block> Blocks()
{
    std::vector<Block> v;
    uint64_t s = 0x9E3779B97F4A7C15ull;

    // Every length from 0 to 80 over a few alphabets, so each place of the
    // terminator in its group and each short tail is met.
    for (int alphabet : {1, 2, 3, 256})
    {
        for (size_t n = 0; n <= 80; n++)
        {
            v.push_back({"short a" + std::to_string(alphabet) + " n" + std::to_string(n),
                         Random(&s, n, alphabet)});
        }
    }

    for (size_t n : {4095, 4096, 4097, 4111, 4112, 4113, 8191, 8192, 8193, 65536, 300000})
    {
        v.push_back({"random " + std::to_string(n), Random(&s, n, 256)});
    }
    for (int alphabet : {2, 3, 4, 16, 40})
    {
        v.push_back({"alphabet " + std::to_string(alphabet), Random(&s, 30000, alphabet)});
    }
    v.push_back({"zeros", Bytes(300000, 0)});
    for (int maxrun : {3, 17, 40, 300, 5000})
    {
        v.push_back({"runs " + std::to_string(maxrun), Runs(&s, 60000, maxrun, 8)});
    }

    // Periods around the window's size: a repeat exactly 4096 back is in
    // reach, one 4097 back is not.
    for (size_t period : {4094, 4095, 4096, 4097, 4098, 2048, 1, 2, 15, 16, 17, 33})
    {
        v.push_back({"period " + std::to_string(period), Periodic(&s, 20000, period, 0, 256)});
        v.push_back({"period " + std::to_string(period) + " mutated",
                     Periodic(&s, 20000, period, 97, 256)});
    }
    for (size_t period : {4095, 4096, 4097})
    {
        v.push_back({"period " + std::to_string(period) + " alphabet 4",
                     Periodic(&s, 16400, period, 211, 4)});
    }

    // A repeat exactly a period back met in the block's last bytes, where
    // fewer than sixteen are left, with the window not yet full, just full,
    // and long full.
    for (size_t period : {4095, 4096, 4097})
    {
        for (size_t k = 0; k <= 20; k++)
        {
            v.push_back({"period " + std::to_string(period) + " length p+" + std::to_string(k),
                         Periodic(&s, period + k, period, 0, 256)});
            v.push_back({"period " + std::to_string(period) + " length 3p+" + std::to_string(k),
                         Periodic(&s, 3 * period + k, period, 0, 256)});
        }
    }

    // Near-repeats: one random block copied again and again with a few
    // changed bytes, at several distances.
    for (size_t gap : {100, 1000, 4000, 4090})
    {
        Bytes base = Random(&s, gap, 256);
        Bytes b;
        while (b.size() < 40000)
        {
            Bytes copy = base;
            for (int k = 0; k < 5; k++)
            {
                copy[Next(&s) % copy.size()] ^= (unsigned char)(1 + Next(&s) % 255);
            }
            b.insert(b.end(), copy.begin(), copy.end());
        }
        v.push_back({"near-repeat " + std::to_string(gap), b});
    }

    v.push_back({"words", Words(&s, 100000)});
    v.push_back({"records", Records(&s, 100000)});
    Bytes ramp(70000);
    for (size_t i = 0; i < ramp.size(); i++)
    {
        ramp[i] = (unsigned char)(i + (i >> 9));
    }
    v.push_back({"ramp", ramp});

    // A mixture in one block: the window crosses from one kind into the next.
    Bytes mix;
    for (int k = 0; k < 12; k++)
    {
        Bytes part;
        switch (k % 4)
        {
        case 0:
            part = Random(&s, 3000 + Next(&s) % 3000, 256);
            break;
        case 1:
            part = Runs(&s, 2000 + Next(&s) % 4000, 30, 4);
            break;
        case 2:
            part = Periodic(&s, 5000, 4096, 50, 256);
            break;
        default:
            part = Words(&s, 4000);
            break;
        }
        mix.insert(mix.end(), part.begin(), part.end());
    }
    v.push_back({"mixture", mix});
    return v;
}

// Reference streams of all blocks, computed on worker threads.
static std::vector<Bytes> OracleStreams(const std::vector<const Bytes*>& blocks)
{
    std::vector<Bytes> streams(blocks.size());
    ParallelFor(blocks.size(), 1, 4,
                [&](size_t i)
                { OracleEncode(blocks[i]->data(), (int)blocks[i]->size(), &streams[i]); });
    return streams;
}

// encode on this thread, from the given address.
static Bytes Encode(const unsigned char* data, size_t n)
{
    int size = -1;
    unsigned char* s = encode(const_cast<unsigned char*>(data), (int)n, &size);
    if (s == nullptr)
    {
        ADD_FAILURE() << "encode returned null for " << n << " bytes";
        return Bytes();
    }
    Bytes r(s, s + (size > 0 ? size : 0));
    free(s);
    return r;
}

// The first byte where two streams differ, for the failure message.
static size_t FirstDifference(const Bytes& a, const Bytes& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
    {
        i++;
    }
    return i;
}

// Compares encode with the reference on each block, and expands each
// stream back; returns the number of blocks that differ.
static int CompareAll(const std::vector<std::string>& names,
                      const std::vector<const Bytes*>& blocks)
{
    std::vector<Bytes> mine(blocks.size());
    // encode runs here while the reference runs on the workers.
    std::thread oracle;
    std::vector<Bytes> ref;
    oracle = std::thread([&]() { ref = OracleStreams(blocks); });
    for (size_t i = 0; i < blocks.size(); i++)
    {
        mine[i] = Encode(blocks[i]->data(), blocks[i]->size());
    }
    oracle.join();

    int bad = 0;
    for (size_t i = 0; i < blocks.size(); i++)
    {
        const Bytes& in = *blocks[i];
        if (mine[i] != ref[i])
        {
            size_t at = FirstDifference(mine[i], ref[i]);
            ADD_FAILURE() << names[i] << " (" << in.size() << " bytes): encode gives "
                          << mine[i].size() << " bytes, the reference " << ref[i].size()
                          << "; first difference at stream byte " << at;
            bad++;
            continue;
        }
        EXPECT_LE(mine[i].size(), (size_t)LZ_BOUND((int)in.size())) << names[i];
        int n = decodedsize(mine[i].data(), (int)mine[i].size());
        EXPECT_EQ(n, (int)in.size()) << names[i];
        if (n == (int)in.size())
        {
            Bytes out(in.size() + 1, 0xEE);
            EXPECT_EQ(decode(mine[i].data(), (int)mine[i].size(), out.data(), n), n) << names[i];
            out.resize(in.size());
            EXPECT_TRUE(out == in) << names[i] << ": expands to other bytes";
        }
    }
    return bad;
}

TEST(EncodeDiff, RandomAndStructuredBlocks)
{
    std::vector<Block> blocks = Blocks();
    std::vector<std::string> names;
    std::vector<const Bytes*> data;
    for (const Block& b : blocks)
    {
        names.push_back(b.name);
        data.push_back(&b.data);
    }
    EXPECT_EQ(CompareAll(names, data), 0);
}

// The stream depends on the bytes alone: not on where the block lies in
// memory (slot numbers may come from addresses), nor on what was compressed
// before, including a longer block with the same beginning and a block that
// lies in the same memory.
TEST(EncodeDiff, SameBytesAnywhereAnytime)
{
    uint64_t s = 77;
    Bytes block = Periodic(&s, 12000, 4096, 300, 256);
    Bytes ref;
    OracleEncode(block.data(), (int)block.size(), &ref);

    Bytes buf(block.size() + 8192, 0);
    for (size_t offset : {0, 1, 2, 3, 7, 8, 4095, 4096, 4097, 6000})
    {
        memcpy(buf.data() + offset, block.data(), block.size());
        EXPECT_EQ(Encode(buf.data() + offset, block.size()), ref) << "at offset " << offset;
    }

    // After other blocks, one of them sharing its start and one in the same
    // memory with other bytes.
    Bytes longer = block;
    longer.insert(longer.end(), block.begin(), block.end());
    Encode(longer.data(), longer.size());
    EXPECT_EQ(Encode(block.data(), block.size()), ref) << "after a longer block";

    Bytes other = Random(&s, block.size(), 3);
    memcpy(buf.data() + 5, other.data(), other.size());
    Encode(buf.data() + 5, other.size());
    memcpy(buf.data() + 5, block.data(), block.size());
    EXPECT_EQ(Encode(buf.data() + 5, block.size()), ref) << "same memory, after other bytes";

    // After blocks that end with its start, a whole number of rings long
    // or just off it, so their last positions come right before its first.
    for (size_t len : {8191, 8192, 8193, 16384})
    {
        Bytes before = Random(&s, len, 256);
        memcpy(before.data() + len - 4096, block.data(), 4096);
        Encode(before.data(), before.size());
        EXPECT_EQ(Encode(block.data(), block.size()), ref)
            << "after a block of " << len << " bytes that ends with its start";
    }

    for (int k = 0; k < 3; k++)
    {
        Bytes one(1, (unsigned char)k);
        Encode(one.data(), 1);
        Encode(nullptr, 0);
        EXPECT_EQ(Encode(block.data(), block.size()), ref) << "after small blocks, round " << k;
    }
}

// The window's positions are numbered by a counter that runs on from call to
// call, each call taking at least a ring's worth of numbers, and starts again
// when it would run out: half a million small blocks go past that point.
TEST(EncodeDiff, SameStreamsAcrossTheCounterRestart)
{
    uint64_t s = 4242;
    Bytes block = Periodic(&s, 9000, 4096, 300, 256);
    Bytes ref;
    OracleEncode(block.data(), (int)block.size(), &ref);
    unsigned char one = 0x61;
    const Bytes oneref = {0x02, 0x61, 0x00, 0x00};
    for (int k = 0; k < 600000; k++)
    {
        int size = 0;
        unsigned char* out = encode(&one, 1, &size);
        ASSERT_NE(out, nullptr);
        bool same = Bytes(out, out + size) == oneref;
        free(out);
        ASSERT_TRUE(same) << "call " << k;
        if (k % 20000 == 0)
        {
            ASSERT_EQ(Encode(block.data(), block.size()), ref) << "after " << k << " calls";
        }
    }
    EXPECT_EQ(Encode(block.data(), block.size()), ref);
}

// Every lump of both Freedoom WADs, one after the other through encode.
TEST(EncodeDiff, FreedoomLumps)
{
    ForEachFreedoomWad(
        [&](const GameWad& game)
        {
            const std::string& file = game.file;
            const std::string& path = game.path;
            std::string wad = ReadFile(path);
            Wad w = ParseWad(wad);
            std::vector<Bytes> lumps;
            std::vector<std::string> names;
            for (size_t i = 0; i < w.entries.size(); i++)
            {
                const WadEntry& e = w.entries[i];
                std::string d = EntryData(wad, e);
                ASSERT_EQ(d.size(), (size_t)(e.size > 0 ? e.size : 0)) << file << " lump " << i;
                lumps.push_back(Bytes(d.begin(), d.end()));
                names.push_back(std::string(file) + " " + std::to_string(i) + " " + EntryName(e));
            }
            std::vector<const Bytes*> data;
            for (const Bytes& l : lumps)
            {
                data.push_back(&l);
            }
            EXPECT_EQ(CompareAll(names, data), 0) << file;
        });
}
