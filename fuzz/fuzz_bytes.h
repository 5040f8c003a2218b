// SPDX-License-Identifier: MIT
// Small helpers shared by the fuzz programs: whole files as byte strings in
// and out, and little-endian fields read through the tool's own helpers.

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

// Writes n bytes at data to a new file at path; false when any step fails.
static inline bool WriteBytes(const char* path, const void* data, size_t n)
{
    FILE* f = fopen(path, "wb");
    if (f == nullptr)
    {
        return false;
    }
    bool ok = n == 0 || fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok;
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
