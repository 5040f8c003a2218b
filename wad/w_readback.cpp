// SPDX-License-Identifier: MIT
// A written WAD read back whole.

#include "wad/w_readback.h"
#include "wad/w_endian.h"
#include "wad/w_wad.h"
#include "sys/sys_file.h"

#include <cstdlib>
#include <cstring>

// Where a directory entry keeps its fields.
#define ENTRY_FILEPOS 0
#define ENTRY_SIZE 4
#define ENTRY_NAME 8

bool W_ReadBack(const char* path, readback_t* file)
{
    memset(file, 0, sizeof(*file));
    FILE* f = Sys_OpenBinary(path);
    if (f == nullptr)
    {
        return false;
    }
    long long length = Sys_FileLength(f);
    unsigned char* data =
        length >= WAD_HEADER_SIZE ? (unsigned char*)malloc((size_t)length) : nullptr;
    bool ok = data != nullptr && Sys_ReadAt(f, 0, data, length);
    fclose(f);
    if (!ok)
    {
        free(data);
        return false;
    }
    int32_t count = ReadLE32(data + 4);
    int32_t at = ReadLE32(data + 8);
    if (count < 0 || at < 0 || at + (long long)count * WAD_ENTRY_SIZE > length)
    {
        free(data);
        return false;
    }
    file->data = data;
    file->length = length;
    file->numlumps = count;
    file->infotableofs = at;
    return true;
}

// Entry lump's fields.
static const unsigned char* Entry(const readback_t* file, int lump)
{
    return file->data + file->infotableofs + (long long)lump * WAD_ENTRY_SIZE;
}

const unsigned char* W_ReadBackLump(const readback_t* file, int lump, int32_t* size)
{
    *size = 0;
    if (lump < 0 || lump >= file->numlumps)
    {
        return nullptr;
    }
    const unsigned char* e = Entry(file, lump);
    long long pos = ReadLE32(e + ENTRY_FILEPOS);
    int32_t n = ReadLE32(e + ENTRY_SIZE);
    if (n <= 0 || pos < 0 || pos + n > file->length)
    {
        return nullptr;
    }
    *size = n;
    return file->data + pos;
}

long long W_ReadBackPos(const readback_t* file, int lump)
{
    return lump >= 0 && lump < file->numlumps ? ReadLE32(Entry(file, lump) + ENTRY_FILEPOS) : -1;
}

int32_t W_ReadBackSize(const readback_t* file, int lump)
{
    return lump >= 0 && lump < file->numlumps ? ReadLE32(Entry(file, lump) + ENTRY_SIZE) : 0;
}

void W_ReadBackName(const readback_t* file, int lump, char* out)
{
    out[0] = '\0';
    if (lump < 0 || lump >= file->numlumps)
    {
        return;
    }
    const unsigned char* name = Entry(file, lump) + ENTRY_NAME;
    for (int i = 0; i < 8; i++)
    {
        unsigned char c = i == 0 ? (unsigned char)(name[i] & ~LUMP_COMPRESSED) : name[i];
        if (c == 0)
        {
            out[i] = '\0';
            return;
        }
        out[i] = (c < 0x20 || c > 0x7E) ? '?' : (char)c;
    }
    out[8] = '\0';
}

bool W_ReadBackMarked(const readback_t* file, int lump)
{
    return lump >= 0 && lump < file->numlumps &&
           (Entry(file, lump)[ENTRY_NAME] & LUMP_COMPRESSED) != 0;
}

void W_FreeReadBack(readback_t* file)
{
    free(file->data);
    memset(file, 0, sizeof(*file));
}
