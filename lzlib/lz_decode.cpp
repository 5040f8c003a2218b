// SPDX-License-Identifier: MIT
// The expander, and its measuring twin.
//
// Both walk the stream token by token and stop at the terminator, so bytes
// behind it are never read. Every read is checked against the stream's
// buffer and every write against the output's, since a stream from a file
// that this tool did not write may be anything.

#include "lzlib/lzlib.h"

#include <climits>
#include <cstdint>
#include <cstring>

// Longest group: its id byte and eight two-byte codes.
#define GROUP_MAX 17

// The fast walk of decode moves whole blocks of 8 and 16 bytes and so may
// touch a little more than a token needs: up to 8 stream bytes behind the
// last literal it copies, and up to 16 output bytes from the start of each
// token. The bytes written past a token's end are scratch, overwritten by the
// tokens that follow or left behind the expansion's end, always inside the
// output buffer. It runs only while a whole group and those margins fit in
// what is left of both buffers.
#define FAST_IN (GROUP_MAX + 8)
#define FAST_OUT (8 * LZ_MAXMATCH + 16)

static inline uint64_t Get64(const unsigned char* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

static inline void Put64(unsigned char* p, uint64_t v)
{
    memcpy(p, &v, 8);
}

static inline uint32_t Get32(const unsigned char* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

static inline void Put32(unsigned char* p, uint32_t v)
{
    memcpy(p, &v, 4);
}

// For a distance d below 8, the smallest multiple of d that is at least 4,
// and the smallest that is at least 8. A run of period d repeats itself that
// far back as well, and from that far back a 4- or 8-byte block only reads
// bytes that are already final.
static const unsigned char back4[8] = {0, 4, 4, 6, 4, 5, 6, 7};
static const unsigned char back8[8] = {0, 8, 8, 9, 8, 10, 12, 14};

// Repeats len bytes (2 to 16) from dist bytes back to out, as a forward copy
// one byte at a time would, and writes scratch bytes up to out + 16. The
// copy reads bytes it has just written when dist < len, which is how a run
// repeats. From 8 or more back, the first 8-byte block only reads bytes that
// were there before and the second reads at most as far as the first wrote.
// Nearer codes build the first 4 bytes one at a time (or as one block from 4
// or more back), then continue the run from a whole number of periods back
// where the blocks no longer overlap what they write. Every read lies at or
// after out - dist, so inside the output already written.
static inline void CopyCodeWide(unsigned char* out, size_t dist)
{
    const unsigned char* src = out - dist;
    if (__builtin_expect(dist >= 8, 1))
    {
        Put64(out, Get64(src));
        Put64(out + 8, Get64(src + 8));
        return;
    }
    if (dist == 1)
    {
        memset(out, src[0], 16);
        return;
    }
    if (dist >= 4)
    {
        Put32(out, Get32(src));
    }
    else
    {
        out[0] = src[0];
        out[1] = src[1];
        out[2] = src[2];
        out[3] = src[3];
    }
    Put32(out + 4, Get32(out + 4 - back4[dist]));
    Put64(out + 8, Get64(out + 8 - back8[dist]));
}

// The walk of decodedsize and its twins: the expanded length, or LZ_ERR_*,
// reading at most inputlen bytes. LZ_ERR_OVERFLOW as soon as the expansion
// passes limit bytes. The stream's own length, its terminator included, goes
// to *streamlen when the stream is valid. The count cannot overflow: inputlen
// stream bytes expand to at most eight times as many.
static long long Walk(const unsigned char* input, int inputlen, long long limit, int* streamlen)
{
    const unsigned char* in = input;
    const unsigned char* end = input + (inputlen > 0 ? inputlen : 0);
    long long accum = 0;
    int idbyte = 0;
    int getidbyte = 0;

    for (;;)
    {
        if (getidbyte == 0)
        {
            if (in == end)
            {
                return LZ_ERR_TRUNCATED;
            }
            idbyte = *in++;
        }
        getidbyte = (getidbyte + 1) & 7;

        if (idbyte & 1)
        {
            if (end - in < 2)
            {
                return LZ_ERR_TRUNCATED;
            }
            int pos = (in[0] << 4) | (in[1] >> 4);
            int len = (in[1] & 0x0F) + 1;
            in += 2;
            if (len == 1)
            {
                *streamlen = (int)(in - input);
                return accum;
            }
            if (pos + 1 > accum)
            {
                return LZ_ERR_DISTANCE;
            }
            accum += len;
        }
        else
        {
            if (in == end)
            {
                return LZ_ERR_TRUNCATED;
            }
            in++;
            accum++;
        }
        if (accum > limit)
        {
            return LZ_ERR_OVERFLOW;
        }
        idbyte >>= 1;
    }
}

int decodedsize(const unsigned char* input, int inputlen)
{
    return decodedsizemax(input, inputlen, INT_MAX);
}

int decodedsizemax(const unsigned char* input, int inputlen, int limit)
{
    int streamlen;
    return (int)Walk(input, inputlen, limit > 0 ? limit : 0, &streamlen);
}

int streamsize(const unsigned char* input, int inputlen)
{
    int streamlen = 0;
    long long n = Walk(input, inputlen, LLONG_MAX, &streamlen);
    return n < 0 ? (int)n : streamlen;
}

int leaststreamsize(int n)
{
    // Past the first literal, whole codes of LZ_MAXMATCH bytes, and for what
    // is left a literal (one byte) or one more code.
    long long codes = 0;
    long long tokenbytes = 0;
    if (n > 0)
    {
        long long rest = (long long)n - 1;
        long long left = rest % LZ_MAXMATCH;
        codes = rest / LZ_MAXMATCH + (left > 0 ? 1 : 0);
        tokenbytes = 1 + 2 * codes - (left == 1 ? 1 : 0);
    }
    long long tokens = (n > 0 ? 1 : 0) + codes + 1;
    return (int)(tokenbytes + 2 + (tokens + 7) / 8);
}

int decode(const unsigned char* input, int inputlen, unsigned char* output, int outputlen)
{
    const unsigned char* in = input;
    const unsigned char* end = input + (inputlen > 0 ? inputlen : 0);
    unsigned char* out = output;
    unsigned char* outend = output + (outputlen > 0 ? outputlen : 0);
    int idbyte = 0;
    int getidbyte = 0;

    // Whole groups while a group and the margins of the block moves fit in
    // what is left of both buffers: the same walk without the length checks.
    // The distance is still checked. The id byte, with a stop bit above its
    // eight token bits, is read a run at a time: the zero bits below its
    // lowest set bit are literals, copied together in one 8-byte move, and
    // the set bit is a code, or the stop bit when the group is done.
    while (end - in >= FAST_IN && outend - out >= FAST_OUT)
    {
        unsigned bits = (unsigned)*in++ | 0x100u;
        for (;;)
        {
            int run = __builtin_ctz(bits);
            Put64(out, Get64(in));
            in += run;
            out += run;
            bits >>= run;
            if (bits == 1)
            {
                break;
            }
            bits >>= 1;
            size_t dist = (((size_t)in[0] << 4) | ((size_t)in[1] >> 4)) + 1;
            int len = (in[1] & 0x0F) + 1;
            in += 2;
            if (__builtin_expect(len == 1, 0))
            {
                return (int)(out - output);
            }
            if (__builtin_expect(dist > (size_t)(out - output), 0))
            {
                return LZ_ERR_DISTANCE;
            }
            CopyCodeWide(out, dist);
            out += len;
        }
    }

    for (;;)
    {
        if (getidbyte == 0)
        {
            if (in == end)
            {
                return LZ_ERR_TRUNCATED;
            }
            idbyte = *in++;
        }
        getidbyte = (getidbyte + 1) & 7;

        if (idbyte & 1)
        {
            if (end - in < 2)
            {
                return LZ_ERR_TRUNCATED;
            }
            int dist = ((in[0] << 4) | (in[1] >> 4)) + 1;
            int len = (in[1] & 0x0F) + 1;
            in += 2;
            if (len == 1)
            {
                return (int)(out - output);
            }
            if (dist > out - output)
            {
                return LZ_ERR_DISTANCE;
            }
            if (len > outend - out)
            {
                return LZ_ERR_OVERFLOW;
            }
            // The copy runs forward a byte at a time: when the distance is
            // shorter than the length it reads bytes it has just written,
            // which is how a run repeats. Only a copy that cannot overlap
            // may take the fast path.
            const unsigned char* src = out - dist;
            if (dist >= len)
            {
                memcpy(out, src, (size_t)len);
                out += len;
            }
            else
            {
                for (int i = 0; i < len; i++)
                {
                    *out++ = *src++;
                }
            }
        }
        else
        {
            if (in == end)
            {
                return LZ_ERR_TRUNCATED;
            }
            if (out == outend)
            {
                return LZ_ERR_OVERFLOW;
            }
            *out++ = *in++;
        }
        idbyte >>= 1;
    }
}
