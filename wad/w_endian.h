// SPDX-License-Identifier: MIT
// Little-endian fields of WAD files and map records, built from bytes by hand
// so the files come out the same on any host.

#ifndef W_ENDIAN_H
#define W_ENDIAN_H

#include <cstdint>

static inline int16_t ReadLE16(const unsigned char* p)
{
    return (int16_t)(uint16_t)(p[0] | (p[1] << 8));
}

static inline int32_t ReadLE32(const unsigned char* p)
{
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
                     ((uint32_t)p[3] << 24));
}

static inline void WriteLE16(unsigned char* p, int v)
{
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((v >> 8) & 0xFF);
}

static inline void WriteLE32(unsigned char* p, int32_t v)
{
    uint32_t u = (uint32_t)v;
    p[0] = (unsigned char)(u & 0xFF);
    p[1] = (unsigned char)((u >> 8) & 0xFF);
    p[2] = (unsigned char)((u >> 16) & 0xFF);
    p[3] = (unsigned char)((u >> 24) & 0xFF);
}

#endif
