// The expander, and its measuring twin.
//
// Both walk the stream token by token and stop at the terminator, so bytes
// behind it are never read. Every read is checked against the stream's
// buffer and every write against the output's, since a stream from a file
// that this tool did not write may be anything.

#include "lzlib/lzlib.h"

#include <climits>
#include <cstring>

int decodedsize(const unsigned char* input, int inputlen)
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
