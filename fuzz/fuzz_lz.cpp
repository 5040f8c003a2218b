// SPDX-License-Identifier: MIT
// Fuzz target for the LZ codec.
//
// The input is taken two ways. As a stream: decodedsize and decode must agree
// on its expanded length and with a plain byte-at-a-time expansion, decode
// must fit exactly that many bytes and fail with one byte less room, and a
// stream that one of them refuses the others refuse too. As raw data: encode must give a stream
// within LZ_BOUND that uses all of its bytes and expands back to the data,
// and it must be byte for byte the stream of the plain reference compressor
// of the tests, whose search walks every window position.

#include "lzlib/lzlib.h"
#include "tests/oracle.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Streams above this length only slow the run down; nothing in the format
// depends on length beyond the 4096-byte window.
#define MAX_INPUT (256 * 1024)

static void Fail(const char* what, int a, int b)
{
    fprintf(stderr, "fuzz_lz: %s (%d, %d)\n", what, a, b);
    abort();
}

// A heap copy of exactly n bytes, so that a read past the end is caught.
static unsigned char* Copy(const uint8_t* data, int n)
{
    unsigned char* p = (unsigned char*)malloc(n > 0 ? (size_t)n : 1);
    if (n > 0)
    {
        memcpy(p, data, (size_t)n);
    }
    return p;
}

// The format read the plain way, a token and a byte at a time, into a
// buffer of room bytes: the expansion's length, or -1 for a stream that is
// not valid or does not fit.
static int Reference(const unsigned char* in, int n, unsigned char* out, int room)
{
    int at = 0;
    int len = 0;
    for (;;)
    {
        if (at >= n)
        {
            return -1;
        }
        int id = in[at++];
        for (int bit = 0; bit < 8; bit++, id >>= 1)
        {
            if (id & 1)
            {
                if (n - at < 2)
                {
                    return -1;
                }
                int dist = ((in[at] << 4) | (in[at + 1] >> 4)) + 1;
                int count = (in[at + 1] & 15) + 1;
                at += 2;
                if (count == 1)
                {
                    return len;
                }
                if (dist > len || count > room - len)
                {
                    return -1;
                }
                for (int i = 0; i < count; i++, len++)
                {
                    out[len] = out[len - dist];
                }
            }
            else
            {
                if (at >= n || len >= room)
                {
                    return -1;
                }
                out[len++] = in[at++];
            }
        }
    }
}

static void CheckStream(const unsigned char* in, int n)
{
    int expect = decodedsize(in, n);
    if (expect >= 0)
    {
        // Exactly sized, so that ASan sees any write past the expansion.
        unsigned char* out = (unsigned char*)malloc(expect > 0 ? (size_t)expect : 1);
        int got = decode(in, n, out, expect);
        if (got != expect)
        {
            Fail("decode disagrees with decodedsize", got, expect);
        }
        unsigned char* ref = (unsigned char*)malloc(expect > 0 ? (size_t)expect : 1);
        if (Reference(in, n, ref, expect) != expect ||
            (expect > 0 && memcmp(ref, out, (size_t)expect) != 0))
        {
            Fail("decode differs from a byte-at-a-time expansion", got, expect);
        }
        free(ref);
        if (expect > 0)
        {
            // A block of exactly the short length, so that a write of the
            // last byte is caught too.
            unsigned char* shortout = (unsigned char*)malloc((size_t)expect - 1);
            got = decode(in, n, shortout, expect - 1);
            if (got != LZ_ERR_OVERFLOW)
            {
                Fail("decode into a short buffer did not overflow", got, expect);
            }
            free(shortout);
        }
        free(out);
        return;
    }
    // Each two input bytes give at most 16 output bytes, so this room can
    // only be exceeded by a stream that decodedsize accepts.
    long long room = 8LL * n + 16;
    unsigned char* out = (unsigned char*)malloc((size_t)room);
    int got = decode(in, n, out, (int)room);
    if (got != expect)
    {
        Fail("decode accepts a stream that decodedsize refuses", got, expect);
    }
    if (Reference(in, n, out, (int)room) >= 0)
    {
        Fail("decodedsize refuses a valid stream", expect, 0);
    }
    free(out);
}

static void CheckRoundTrip(unsigned char* data, int n)
{
    int olen = -1;
    unsigned char* stream = encode(data, n, &olen);
    if (stream == nullptr)
    {
        Fail("encode returned null", n, 0);
    }
    if (olen < 2 || olen > LZ_BOUND(n))
    {
        Fail("stream length out of bounds", olen, n);
    }
    std::vector<unsigned char> ref;
    OracleEncode(data, n, &ref);
    if (ref.size() != (size_t)olen || memcmp(ref.data(), stream, (size_t)olen) != 0)
    {
        Fail("stream differs from the reference compressor's", olen, (int)ref.size());
    }
    // Copy the stream into a block of its own length so a read behind it
    // is caught.
    unsigned char* exact = Copy(stream, olen);
    free(stream);
    int size = decodedsize(exact, olen);
    if (size != n)
    {
        Fail("round trip length", size, n);
    }
    if (decodedsize(exact, olen - 1) >= 0)
    {
        Fail("stream ends before its reported length", olen, n);
    }
    unsigned char* back = (unsigned char*)malloc(n > 0 ? (size_t)n : 1);
    int got = decode(exact, olen, back, n);
    if (got != n || (n > 0 && memcmp(back, data, (size_t)n) != 0))
    {
        Fail("round trip bytes", got, n);
    }
    free(back);
    free(exact);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int n = size > MAX_INPUT ? MAX_INPUT : (int)size;
    unsigned char* in = Copy(data, n);
    CheckStream(in, n);
    CheckRoundTrip(in, n);
    free(in);
    return 0;
}
