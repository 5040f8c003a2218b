// Small helpers shared by the fuzz programs: whole files as byte strings,
// and little-endian fields read from them through the tool's own helpers.

#ifndef FUZZ_BYTES_H
#define FUZZ_BYTES_H

#include "wad/w_endian.h"

#include <cstdio>
#include <string>

// The whole file at path, or "" when it cannot be opened.
static inline std::string ReadBytes(const char* path)
{
    std::string s;
    FILE* f = fopen(path, "rb");
    if (f == nullptr)
    {
        return s;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    {
        s.append(buf, n);
    }
    fclose(f);
    return s;
}

static inline int32_t Get32(const std::string& s, size_t at)
{
    return ReadLE32((const unsigned char*)s.data() + at);
}

static inline int Get16(const std::string& s, size_t at)
{
    return ReadLE16((const unsigned char*)s.data() + at);
}

#endif
