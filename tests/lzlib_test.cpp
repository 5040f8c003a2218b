// SPDX-License-Identifier: MIT
// The LZ codec on its own: the streams it must write for known inputs, what
// the expander makes of unusual but valid streams, and how it refuses
// streams that are not valid without touching memory outside its buffers.
//
// Buffers handed to the codec are exactly as long as their contents, on the
// heap, so that AddressSanitizer reports any access one byte past them.

#include "lzlib/lzlib.h"
#include "oracle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/mman.h>
#endif

typedef std::vector<unsigned char> Bytes;

// "01 00 00" -> {0x01, 0x00, 0x00}
static Bytes Hex(const char* s)
{
    Bytes b;
    unsigned v;
    int used;
    while (sscanf(s, " %2x%n", &v, &used) == 1)
    {
        b.push_back((unsigned char)v);
        s += used;
    }
    return b;
}

static Bytes Repeat(unsigned char c, int n)
{
    return Bytes((size_t)n, c);
}

static Bytes Concat(const Bytes& a, const Bytes& b)
{
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

static std::string Show(const Bytes& b)
{
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size() && i < 64; i++)
    {
        snprintf(buf, sizeof(buf), "%02X ", b[i]);
        s += buf;
    }
    if (b.size() > 64)
    {
        s += "... (" + std::to_string(b.size()) + " bytes)";
    }
    return s;
}

// A copy of b in a heap block of exactly its length (one byte for an empty
// one, which is then never to be read).
static unsigned char* HeapCopy(const Bytes& b)
{
    unsigned char* p = (unsigned char*)malloc(b.empty() ? 1 : b.size());
    if (!b.empty())
    {
        memcpy(p, b.data(), b.size());
    }
    return p;
}

// The stream of a block that has no repeat in reach: every byte a literal,
// an id byte 00 before every eight, the terminator alone or at the top.
static Bytes AllLiterals(const Bytes& in)
{
    Bytes s;
    size_t id = 0;
    for (size_t i = 0; i < in.size(); i++)
    {
        if (i % 8 == 0)
        {
            id = s.size();
            s.push_back(0);
        }
        s.push_back(in[i]);
    }
    if (in.size() % 8 == 0)
    {
        s.push_back(0x01);
    }
    else
    {
        s[id] = (unsigned char)(1 << (in.size() % 8));
    }
    s.push_back(0);
    s.push_back(0);
    return s;
}

// 4097 bytes in which no three consecutive bytes occur twice. The first byte
// occurs nowhere else, so no three bytes that run across the end of the block
// into a repeat of its start can equal any three bytes of the block either.
static Bytes NoRepeatBlock()
{
    const int n = 4097;
    std::vector<bool> used(1 << 24, false);
    Bytes b;
    b.push_back(0x00);
    uint32_t x = 0x2545F491u;
    while ((int)b.size() < n)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        int first = 1 + (int)(x % 255);
        bool placed = false;
        for (int k = 0; k < 255 && !placed; k++)
        {
            unsigned char c = (unsigned char)(1 + (first - 1 + k) % 255);
            size_t m = b.size();
            if (m >= 2)
            {
                uint32_t key = (uint32_t)b[m - 2] << 16 | (uint32_t)b[m - 1] << 8 | c;
                if (used[key])
                {
                    continue;
                }
                used[key] = true;
            }
            b.push_back(c);
            placed = true;
        }
        if (!placed)
        {
            ADD_FAILURE() << "no byte left to extend the block";
            break;
        }
    }
    return b;
}

struct Vector
{
    std::string name;
    Bytes input;
    Bytes stream;
};

static std::vector<Vector> Vectors()
{
    std::vector<Vector> v = {
        {"empty", {}, Hex("01 00 00")},
        {"one byte", Hex("61"), Hex("02 61 00 00")},
        {"four equal bytes", Hex("61 61 61 61"), Hex("06 61 00 02 00 00")},
        {"abc three times", Hex("61 62 63 61 62 63 61 62 63"), Hex("18 61 62 63 00 25 00 00")},
        {"XYXYXYX", Hex("58 59 58 59 58 59 58"), Hex("0C 58 59 00 14 00 00")},
        {"eight literals", Hex("00 01 02 03 04 05 06 07"),
         Hex("00 00 01 02 03 04 05 06 07 01 00 00")},
        {"abab, no match of three", Hex("61 62 61 62"), Hex("10 61 62 61 62 00 00")},
        {"seventeen equal bytes", Repeat(0x51, 17), Hex("06 51 00 0F 00 00")},
        {"forty equal bytes", Repeat(0x61, 40), Hex("1E 61 00 0F 00 0F 00 06 00 00")},
        {"abc run of eleven", Hex("61 62 63 61 62 63 61 62 63 61 62"),
         Hex("18 61 62 63 00 27 00 00")},
        {"tie takes the nearest", Hex("61 62 63 64 61 62 63 65 61 62 63"),
         Hex("D0 61 62 63 64 00 32 65 00 32 00 00")},
        // Equally long matches that fall short of the whole lookahead: the
        // nearer is kept, since only a longer one replaces it.
        {"tie below the full length", Hex("61 62 63 31 61 62 63 32 61 62 63 33"),
         Hex("50 61 62 63 31 00 32 32 00 32 33 01 00 00")},
        // A longer match farther back wins over a shorter nearer one.
        {"longer beats nearer", Hex("61 62 63 64 78 61 62 63 79 61 62 63 64"),
         Hex("A0 61 62 63 64 78 00 42 79 00 83 01 00 00")},
        // A literal, a code of 16, and two bytes left that are too few for a
        // code although they repeat.
        {"two bytes left after a code", Repeat(0x61, 19), Hex("12 61 00 0F 61 61 00 00")},
        {"nine literals", Hex("00 01 02 03 04 05 06 07 08"),
         Hex("00 00 01 02 03 04 05 06 07 02 08 00 00")},
    };

    Bytes block = NoRepeatBlock();
    Bytes b4096(block.begin(), block.begin() + 4096);
    Bytes head(block.begin(), block.begin() + 16);

    // 4096 bytes back is the farthest a code reaches: distance field FFF.
    Bytes far = Concat(b4096, head);
    Bytes farstream = AllLiterals(b4096);
    farstream.resize(farstream.size() - 3); // drop the terminator group
    farstream.insert(farstream.end(), {0x03, 0xFF, 0xFF, 0x00, 0x00});
    v.push_back({"repeat 4096 bytes back", far, farstream});

    // Three bytes of it: the shortest code at the farthest distance.
    Bytes far3 = Concat(b4096, Bytes(head.begin(), head.begin() + 3));
    Bytes far3stream = AllLiterals(b4096);
    far3stream.resize(far3stream.size() - 3);
    far3stream.insert(far3stream.end(), {0x03, 0xFF, 0xF2, 0x00, 0x00});
    v.push_back({"three bytes 4096 back", far3, far3stream});

    // The same distance with the window full: the repeat starts 4097 bytes
    // into the block, of the block's second byte.
    Bytes farlate = Concat(block, Bytes(block.begin() + 1, block.begin() + 17));
    // 4097 literals end in a group of one literal, whose id byte then also
    // gets the code's bit and the terminator's: 06 C[4096] FF FF 00 00.
    Bytes farlatestream = AllLiterals(block);
    farlatestream.resize(farlatestream.size() - 2);
    farlatestream[farlatestream.size() - 2] = 0x06;
    farlatestream.insert(farlatestream.end(), {0xFF, 0xFF, 0x00, 0x00});
    v.push_back({"repeat 4096 bytes back, window full", farlate, farlatestream});

    // One byte farther and the repeat is out of reach.
    Bytes tooFar = Concat(block, head);
    v.push_back({"repeat 4097 bytes back", tooFar, AllLiterals(tooFar)});

    // No repeat at all: the longest stream, n + n/8 + 3 bytes.
    v.push_back({"no repeat", block, AllLiterals(block)});
    return v;
}

TEST(Lzlib, StreamVectors)
{
    for (const Vector& t : Vectors())
    {
        SCOPED_TRACE(t.name);
        unsigned char* in = HeapCopy(t.input);
        int size = -1;
        unsigned char* s = encode(in, (int)t.input.size(), &size);
        ASSERT_NE(s, nullptr);
        Bytes got(s, s + (size > 0 ? size : 0));
        free(s);
        EXPECT_EQ(Show(got), Show(t.stream));
        EXPECT_EQ(got, t.stream);

        Bytes oracle;
        OracleEncode(in, (int)t.input.size(), &oracle);
        EXPECT_EQ(oracle, t.stream) << "oracle: " << Show(oracle);
        free(in);

        size_t n = t.input.size();
        EXPECT_LE(t.stream.size(), n + n / 8 + 3);
        EXPECT_LE(t.stream.size(), (size_t)LZ_BOUND((int)n));

        unsigned char* st = HeapCopy(t.stream);
        EXPECT_EQ(decodedsize(st, (int)t.stream.size()), (int)n);
        unsigned char* out = (unsigned char*)malloc(n ? n : 1);
        EXPECT_EQ(decode(st, (int)t.stream.size(), out, (int)n), (int)n);
        EXPECT_TRUE(n == 0 || memcmp(out, t.input.data(), n) == 0);
        free(out);
        free(st);
    }
}

TEST(Lzlib, NegativeLengthIsAnEmptyBlock)
{
    unsigned char byte = 0x61;
    for (int len : {-1, -4096, INT32_MIN})
    {
        int size = -1;
        unsigned char* s = encode(&byte, len, &size);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Bytes(s, s + size), Hex("01 00 00")) << len;
        free(s);
    }
}

struct DecodeCase
{
    const char* name;
    Bytes stream;
    Bytes expanded;
};

// Valid streams that the compressor never writes, or writes only in a
// longer block; each is expanded from an exactly sized buffer into an
// exactly sized one.
TEST(Lzlib, DecodeEdgeCases)
{
    Bytes seventeen = Repeat(0x51, 17);
    Bytes farblock;
    for (int i = 0; i < 4096; i++)
    {
        farblock.push_back((unsigned char)(i * 7 + (i >> 8)));
    }
    // 4096 literals, then a code of distance 4096, length 16.
    Bytes farstream = AllLiterals(farblock);
    farstream.resize(farstream.size() - 3);
    farstream.insert(farstream.end(), {0x03, 0xFF, 0xFF, 0x00, 0x00});
    Bytes farexpanded = Concat(farblock, Bytes(farblock.begin(), farblock.begin() + 16));

    const DecodeCase cases[] = {
        {"only a terminator", Hex("01 00 00"), {}},
        {"terminator first, other id bits set", Hex("0B 00 00"), {}},
        {"terminator first, all id bits set", Hex("FF 00 00"), {}},
        {"overlapping code", Hex("06 51 00 0F 00 00"), seventeen},
        {"terminator with distance bits", Hex("06 51 00 0F AB C0"), seventeen},
        {"terminator with every distance bit", Hex("06 51 00 0F FF F0"), seventeen},
        {"code of length 2", Hex("06 5A 00 01 00 00"), Hex("5A 5A 5A")},
        {"distance 2 overlapping", Hex("0C 58 59 00 14 00 00"), Hex("58 59 58 59 58 59 58")},
        {"code reaching exactly the output start", Hex("0C 58 59 00 1F 00 00"),
         Concat(Hex("58 59"), Hex("58 59 58 59 58 59 58 59 58 59 58 59 58 59 58 59"))},
        {"distance 4096", farstream, farexpanded},
        {"terminator alone in a new group", Hex("00 00 01 02 03 04 05 06 07 01 00 00"),
         Hex("00 01 02 03 04 05 06 07")},
    };
    for (const DecodeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        unsigned char* st = HeapCopy(c.stream);
        int len = (int)c.stream.size();
        int n = (int)c.expanded.size();
        EXPECT_EQ(decodedsize(st, len), n);
        unsigned char* out = (unsigned char*)malloc(n ? n : 1);
        ASSERT_EQ(decode(st, len, out, n), n);
        EXPECT_EQ(Bytes(out, out + n), c.expanded);
        free(out);

        // Inside a larger buffer, whatever follows the terminator changes
        // nothing: the stream ends where its terminator does.
        for (unsigned char fill : {0x00, 0x01, 0xFF})
        {
            Bytes padded = c.stream;
            padded.insert(padded.end(), 40, fill);
            EXPECT_EQ(decodedsize(padded.data(), (int)padded.size()), n);
            Bytes big((size_t)n + 100, 0xEE);
            EXPECT_EQ(decode(padded.data(), (int)padded.size(), big.data(), (int)big.size()), n);
            EXPECT_EQ(Bytes(big.begin(), big.begin() + n), c.expanded);
            EXPECT_EQ(big[(size_t)n], 0xEE) << "wrote past the expanded length";
        }
        free(st);
    }
}

// Streams that are not valid, each refused with the error it is, whether
// they are measured or expanded.
TEST(Lzlib, MalformedStreams)
{
    struct BadCase
    {
        const char* name;
        Bytes stream;
        int capacity;
        int sizeresult;   // decodedsize
        int decoderesult; // decode with that capacity
    };
    const BadCase cases[] = {
        {"empty buffer", {}, 16, LZ_ERR_TRUNCATED, LZ_ERR_TRUNCATED},
        {"code before any output", Hex("01 00 02 00 00"), 16, LZ_ERR_DISTANCE, LZ_ERR_DISTANCE},
        {"distance one past the output start", Hex("06 61 00 12 00 00"), 16, LZ_ERR_DISTANCE,
         LZ_ERR_DISTANCE},
        {"distance 4096 after 4 bytes", Hex("10 61 62 63 64 FF FF 00 00"), 64, LZ_ERR_DISTANCE,
         LZ_ERR_DISTANCE},
        {"no terminator", Hex("00 61 62 63 64 65 66 67 68"), 16, LZ_ERR_TRUNCATED,
         LZ_ERR_TRUNCATED},
        {"id byte, then nothing", Hex("01"), 16, LZ_ERR_TRUNCATED, LZ_ERR_TRUNCATED},
        {"half a terminator", Hex("01 00"), 16, LZ_ERR_TRUNCATED, LZ_ERR_TRUNCATED},
        {"literals run off the end", Hex("00 61 62"), 16, LZ_ERR_TRUNCATED, LZ_ERR_TRUNCATED},
        {"more output than capacity, literal", Hex("02 61 00 00"), 0, 1, LZ_ERR_OVERFLOW},
        {"more output than capacity, code", Hex("06 51 00 0F 00 00"), 16, 17, LZ_ERR_OVERFLOW},
        {"more output than capacity, short by one", Hex("06 51 00 02 00 00"), 3, 4,
         LZ_ERR_OVERFLOW},
    };
    for (const BadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        unsigned char* st = HeapCopy(c.stream);
        int len = (int)c.stream.size();
        EXPECT_EQ(decodedsize(st, len), c.sizeresult);
        // The stream's own length is measured by the same walk, which
        // refuses the same streams, but not for the length they expand to.
        EXPECT_EQ(streamsize(st, len), c.sizeresult < 0 ? c.sizeresult : len);
        unsigned char* out = (unsigned char*)malloc(c.capacity ? c.capacity : 1);
        EXPECT_EQ(decode(st, len, out, c.capacity), c.decoderesult);
        free(out);
        free(st);
    }

    // Negative lengths are empty buffers.
    unsigned char t[3] = {0x01, 0x00, 0x00};
    EXPECT_EQ(streamsize(t, -1), LZ_ERR_TRUNCATED);
    EXPECT_EQ(decodedsizemax(t, -1, 100), LZ_ERR_TRUNCATED);
    unsigned char o[4];
    EXPECT_EQ(decodedsize(t, -1), LZ_ERR_TRUNCATED);
    EXPECT_EQ(decode(t, -1, o, 4), LZ_ERR_TRUNCATED);
    EXPECT_EQ(decode(t, 3, o, -1), 0);
    unsigned char l[4] = {0x02, 0x61, 0x00, 0x00};
    EXPECT_EQ(decode(l, 4, o, -5), LZ_ERR_OVERFLOW);
}

// Every proper prefix of a valid stream lacks its terminator and is refused;
// the buffer ends exactly where the prefix does.
TEST(Lzlib, TruncatedAtEveryLength)
{
    for (const Vector& t : Vectors())
    {
        if (t.stream.size() > 200)
        {
            continue;
        }
        SCOPED_TRACE(t.name);
        int n = (int)t.input.size();
        for (size_t cut = 0; cut < t.stream.size(); cut++)
        {
            Bytes prefix(t.stream.begin(), t.stream.begin() + cut);
            unsigned char* st = HeapCopy(prefix);
            unsigned char* out = (unsigned char*)malloc(n ? n : 1);
            EXPECT_EQ(decodedsize(st, (int)cut), LZ_ERR_TRUNCATED) << "cut " << cut;
            EXPECT_EQ(decode(st, (int)cut, out, n), LZ_ERR_TRUNCATED) << "cut " << cut;
            free(out);
            free(st);
        }
    }

    // And a long one, cut at every length.
    Bytes input;
    for (int i = 0; i < 3000; i++)
    {
        input.push_back((unsigned char)((i * i) >> 5));
    }
    int size;
    unsigned char* s = encode(input.data(), (int)input.size(), &size);
    ASSERT_NE(s, nullptr);
    Bytes stream(s, s + size);
    free(s);
    unsigned char* out = (unsigned char*)malloc(input.size());
    for (int cut = 0; cut < size; cut++)
    {
        unsigned char* st = HeapCopy(Bytes(stream.begin(), stream.begin() + cut));
        ASSERT_EQ(decodedsize(st, cut), LZ_ERR_TRUNCATED) << "cut " << cut;
        ASSERT_EQ(decode(st, cut, out, (int)input.size()), LZ_ERR_TRUNCATED) << "cut " << cut;
        free(st);
    }
    unsigned char* st = HeapCopy(stream);
    EXPECT_EQ(decode(st, size, out, (int)input.size()), (int)input.size());
    EXPECT_EQ(memcmp(out, input.data(), input.size()), 0);
    free(st);
    free(out);
}

// Random byte strings as streams: whatever they are, measuring and
// expanding agree, an expansion fits exactly the measured capacity and not
// one byte less, and nothing outside the exactly sized buffers is touched.
TEST(Lzlib, RandomStreamsStayInBounds)
{
    uint32_t x = 12345;
    int valid = 0;
    for (int iter = 0; iter < 20000; iter++)
    {
        x = x * 1664525u + 1013904223u;
        int len = (int)((x >> 8) % 40);
        Bytes b((size_t)len);
        for (int i = 0; i < len; i++)
        {
            x = x * 1664525u + 1013904223u;
            unsigned char c = (unsigned char)(x >> 24);
            // Small distance fields and many terminators make valid
            // streams common enough to matter.
            if ((x >> 4) % 3 == 0)
            {
                c &= 0x13;
            }
            b[(size_t)i] = c;
        }
        unsigned char* st = HeapCopy(b);
        int n = decodedsize(st, len);
        if (n >= 0)
        {
            valid++;
            unsigned char* out = (unsigned char*)malloc(n ? n : 1);
            EXPECT_EQ(decode(st, len, out, n), n);
            if (n > 0)
            {
                EXPECT_EQ(decode(st, len, out, n - 1), LZ_ERR_OVERFLOW);
            }
            free(out);
        }
        else
        {
            unsigned char* out = (unsigned char*)malloc(16 * 40);
            EXPECT_EQ(decode(st, len, out, 16 * 40), n);
            free(out);
        }
        free(st);
    }
    EXPECT_GT(valid, 100);
}

// The walk that measures a stream's own length stops at its terminator, and
// the walk with a limit stops as soon as the expansion passes it.
TEST(Lzlib, StreamLengthAndLimit)
{
    struct Case
    {
        const char* name;
        Bytes stream;
        int streamlen; // streamsize
        int limit;
        int sizemax; // decodedsizemax with that limit
    };
    const Case cases[] = {
        {"terminator alone", Hex("01 00 00"), 3, 0, 0},
        {"bytes behind the terminator", Hex("02 61 00 00 FF FF FF"), 4, 1, 1},
        {"one byte past the limit", Hex("02 61 00 00"), 4, 0, LZ_ERR_OVERFLOW},
        {"code of 16 past the limit", Hex("06 51 00 0F 00 00"), 6, 16, LZ_ERR_OVERFLOW},
        {"code of 16 at the limit", Hex("06 51 00 0F 00 00"), 6, 17, 17},
        // Past the limit before the stream is found to be cut: the
        // expansion stops there.
        {"past the limit, then cut", Hex("06 51 00 0F 00"), LZ_ERR_TRUNCATED, 10, LZ_ERR_OVERFLOW},
        {"a bad code first", Hex("01 00 02 00 00"), LZ_ERR_DISTANCE, 100, LZ_ERR_DISTANCE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        unsigned char* st = HeapCopy(c.stream);
        int len = (int)c.stream.size();
        EXPECT_EQ(streamsize(st, len), c.streamlen);
        EXPECT_EQ(decodedsizemax(st, len, c.limit), c.sizemax);
        free(st);
    }
}

// No stream is shorter than leaststreamsize says, and streams of zeros,
// which are one literal and then codes of 16 bytes, reach it: with a tail of
// 1 byte (a literal) or of 3 to 15 (a code); a tail of 2 is two literals to
// the compressor, a code of 2 bytes to the bound, and costs nothing more
// unless its second token opens a group.
TEST(Lzlib, LeastStreamSize)
{
    EXPECT_EQ(leaststreamsize(-5), 3);
    EXPECT_EQ(leaststreamsize(0), 3);
    EXPECT_EQ(leaststreamsize(1), 4);   // 02 61 00 00
    EXPECT_EQ(leaststreamsize(17), 6);  // 06 51 00 0F 00 00
    EXPECT_EQ(leaststreamsize(40), 10); // 1E 61 00 0F 00 0F 00 06 00 00
    EXPECT_EQ(leaststreamsize(INT32_MAX), 285212676);
    unsigned seed = 7;
    for (int n = 0; n <= 700; n++)
    {
        SCOPED_TRACE(n);
        Bytes zeros((size_t)n, 0);
        Bytes mixed((size_t)n);
        for (unsigned char& b : mixed)
        {
            seed = seed * 1103515245u + 12345u;
            b = (unsigned char)((seed >> 16) % 3);
        }
        for (const Bytes* in : {&zeros, &mixed})
        {
            unsigned char* block = HeapCopy(*in);
            int size = 0;
            unsigned char* s = encode(block, n, &size);
            ASSERT_NE(s, nullptr);
            EXPECT_GE(size, leaststreamsize(n));
            if (in == &zeros && (n < 2 || (n - 1) % LZ_MAXMATCH != 2))
            {
                EXPECT_EQ(size, leaststreamsize(n));
            }
            free(s);
            free(block);
        }
    }
}

// The compressor links positions a window ahead of the parse; in a block of
// more than INT_MAX - 4096 bytes that window's end passes INT_MAX. A block of
// INT_MAX zero bytes, read from pages the system maps to its one zero page,
// so that only the stream (285 MB) takes memory, gives the shortest stream
// there is and expands back to its length. About 10 seconds.
TEST(Lzlib, BlockOfIntMaxBytes)
{
#ifdef _WIN32
    GTEST_SKIP() << "the zero pages come from mmap";
#else
    const int n = INT32_MAX;
    void* map =
        mmap(nullptr, (size_t)n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED)
    {
        GTEST_SKIP() << "no 2 GB mapping: " << strerror(errno);
    }
    lzencoder_t* z = newencoder();
    ASSERT_NE(z, nullptr);
    size_t len = 0;
    unsigned char* s = encodewith(z, (unsigned char*)map, n, &len);
    munmap(map, (size_t)n);
    freeencoder(z);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(len, (size_t)leaststreamsize(n));
    EXPECT_EQ(decodedsize(s, (int)len), n);
    EXPECT_EQ(Show(Bytes(s, s + 6)), "FE 00 00 0F 00 0F ");
    free(s);
#endif
}
