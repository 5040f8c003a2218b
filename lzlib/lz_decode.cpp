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

// Repeats len bytes (2 to 16) from dist bytes back to out, as a forward copy
// one byte at a time would, writing nothing past out + len. The copy reads
// bytes it has just written when dist < len, which is how a run repeats. At
// dist >= 8 the first eight bytes only read bytes that were there before,
// and the last eight (which overlap them when len < 16) read at most as far
// as the first eight wrote; shorter codes from 8 or more back do not
// overlap at all. Nearer codes go a byte at a time.
static inline void CopyCode(unsigned char* out, int dist, int len)
{
    const unsigned char* src = out - dist;
    if (dist >= 8)
    {
        if (len >= 8)
        {
            Put64(out, Get64(src));
            Put64(out + len - 8, Get64(src + len - 8));
        }
        else if (len >= 4)
        {
            uint32_t head = Get32(src);
            uint32_t tail = Get32(src + len - 4);
            Put32(out, head);
            Put32(out + len - 4, tail);
        }
        else
        {
            for (int i = 0; i < len; i++)
            {
                out[i] = src[i];
            }
        }
    }
    else if (dist == 1)
    {
        memset(out, src[0], (size_t)len);
    }
    else
    {
        for (int i = 0; i < len; i++)
        {
            out[i] = src[i];
        }
    }
}

int decodedsize(const unsigned char* input, int inputlen)
{
    const unsigned char* in = input;
    const unsigned char* end = input + (inputlen > 0 ? inputlen : 0);
    long long accum = 0;
    int idbyte = 0;
    int getidbyte = 0;

    // Whole groups while the longest group, an id byte and eight codes, fits
    // in what is left: the same walk without the length checks.
    while (end - in >= GROUP_MAX)
    {
        int id = *in++;
        for (int t = 0; t < 8; t++)
        {
            if (id & 1)
            {
                int pos = (in[0] << 4) | (in[1] >> 4);
                int len = (in[1] & 0x0F) + 1;
                in += 2;
                if (len == 1)
                {
                    return (int)accum;
                }
                if (pos + 1 > accum)
                {
                    return LZ_ERR_DISTANCE;
                }
                accum += len;
            }
            else
            {
                in++;
                accum++;
            }
            if (accum > INT_MAX)
            {
                return LZ_ERR_OVERFLOW;
            }
            id >>= 1;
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
            int pos = (in[0] << 4) | (in[1] >> 4);
            int len = (in[1] & 0x0F) + 1;
            in += 2;
            if (len == 1)
            {
                return (int)accum;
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
        if (accum > INT_MAX)
        {
            return LZ_ERR_OVERFLOW;
        }
        idbyte >>= 1;
    }
}

int decode(const unsigned char* input, int inputlen, unsigned char* output, int outputlen)
{
    const unsigned char* in = input;
    const unsigned char* end = input + (inputlen > 0 ? inputlen : 0);
    unsigned char* out = output;
    unsigned char* outend = output + (outputlen > 0 ? outputlen : 0);
    int idbyte = 0;
    int getidbyte = 0;

    // Whole groups while the longest group fits in what is left of the
    // stream and the most that a group can add fits in the output: the same
    // walk without the length checks. The distance is still checked.
    while (end - in >= GROUP_MAX && outend - out >= 8 * LZ_MAXMATCH)
    {
        int id = *in++;
        if (id == 0)
        {
            // Eight literals, common in data that does not repeat.
            Put64(out, Get64(in));
            in += 8;
            out += 8;
            continue;
        }
        for (int t = 0; t < 8; t++)
        {
            if (id & 1)
            {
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
                CopyCode(out, dist, len);
                out += len;
            }
            else
            {
                *out++ = *in++;
            }
            id >>= 1;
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
