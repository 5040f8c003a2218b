// SPDX-License-Identifier: MIT
// A written WAD read back whole.

#include "wad/w_readback.h"
#include "wad/w_endian.h"
#include "wad/w_wad.h"
#include "sys/sys_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Where a directory entry keeps its fields.
#define ENTRY_FILEPOS 0
#define ENTRY_SIZE 4
#define ENTRY_NAME 8

// How far the file's first count entries reach, by the directory dir of
// numlumps entries: the end of the furthest of their bytes, at least the
// header.
static long long FirstEntriesEnd(const unsigned char* dir, int32_t numlumps, int count,
                                 long long filelength)
{
    // Starting at the header size keeps the result above zero even when no entry counts, so the
    // block allocated from it is never empty.
    long long end = WAD_HEADER_SIZE;
    for (int lump = 0; lump < count && lump < numlumps; lump++)
    {
        const unsigned char* e = dir + (long long)lump * WAD_ENTRY_SIZE;
        // Held in 64 bits so that the sum below cannot overflow: position 2147483000 with size
        // 1000 ends at 2147484000, past the int32_t range.
        long long pos = ReadLE32(e + ENTRY_FILEPOS);
        int32_t n = ReadLE32(e + ENTRY_SIZE);
        // Entries that are empty, negative or reach past the file are skipped, so a damaged one
        // cannot push the result beyond filelength.
        if (n > 0 && pos >= 0 && pos + n <= filelength)
        {
            end = std::max(end, pos + n);
        }
    }
    return end;
}

bool W_ReadBack(const char* path, int count, readback_t* file)
{
    // Cleared before anything can fail, so each false return leaves null pointers that
    // W_FreeReadBack can take.
    memset(file, 0, sizeof(*file));
    FILE* f = Sys_OpenBinary(path);
    if (f == nullptr)
    {
        return false;
    }
    long long length = Sys_FileLength(f);
    unsigned char header[WAD_HEADER_SIZE];
    bool ok = length >= WAD_HEADER_SIZE && Sys_ReadAt(f, 0, header, WAD_HEADER_SIZE);
    int32_t numlumps = ok ? ReadLE32(header + 4) : 0;
    int32_t at = ok ? ReadLE32(header + 8) : 0;
    long long dirlength = (long long)numlumps * WAD_ENTRY_SIZE;
    // After this check the directory lies wholly inside the file, which lets Entry index it with
    // nothing but a range test on the lump number.
    if (!ok || numlumps < 0 || at < 0 || at + dirlength > length)
    {
        fclose(f);
        return false;
    }
    if (length <= READBACK_WHOLE_MAX)
    {
        unsigned char* data = (unsigned char*)malloc((size_t)length);
        ok = data != nullptr && Sys_ReadAt(f, 0, data, length);
        fclose(f);
        if (!ok)
        {
            free(data);
            return false;
        }
        file->data = data;
        file->length = length;
        file->whole = true;
        // Here dir points into data and ownblock stays null, so the directory is not freed a
        // second time.
        file->dir = data + at;
    }
    else
    {
        // Only the map's own lumps, and the directory in a block of its own.
        unsigned char* dir = (unsigned char*)malloc((size_t)dirlength + 1);
        // The directory has to be in memory first, since its entries decide how many bytes from
        // the start are read.
        ok = dir != nullptr && Sys_ReadAt(f, at, dir, dirlength);
        long long held = ok ? FirstEntriesEnd(dir, numlumps, count, length) : 0;
        unsigned char* data = ok ? (unsigned char*)malloc((size_t)held) : nullptr;
        ok = data != nullptr && Sys_ReadAt(f, 0, data, held);
        fclose(f);
        if (!ok)
        {
            free(dir);
            free(data);
            return false;
        }
        file->data = data;
        // This is the held part, not the file's length, and W_ReadBackLump measures against it.
        file->length = held;
        file->whole = false;
        file->dir = dir;
        file->ownblock = dir;
    }
    file->filelength = length;
    file->numlumps = numlumps;
    file->infotableofs = at;
    return true;
}

// Entry lump's fields.
static const unsigned char* Entry(const readback_t* file, int lump)
{
    return file->dir + (long long)lump * WAD_ENTRY_SIZE;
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
    // With 5000 bytes held, a lump at 4000 of size 1500 would end at 5500 and gives null, though
    // W_ReadBackSize still reports 1500.
    if (n <= 0 || pos < 0 || pos + n > file->length)
    {
        return nullptr;
    }
    *size = n;
    return file->data + pos;
}

long long W_ReadBackPos(const readback_t* file, int lump)
{
    // The position comes back as stored, without a check that it lies inside the file.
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
        // The mark shares the first byte of the name, so only that byte is masked.
        unsigned char c = i == 0 ? (unsigned char)(name[i] & ~LUMP_COMPRESSED) : name[i];
        if (c == 0)
        {
            out[i] = '\0';
            return;
        }
        out[i] = (c < 0x20 || c > 0x7E) ? '?' : (char)c;
    }
    // Reached only by names that fill all 8 bytes, which have no terminator in the entry; hence
    // the ninth byte of out.
    out[8] = '\0';
}

bool W_ReadBackMarked(const readback_t* file, int lump)
{
    // The range test comes first because Entry does none itself.
    return lump >= 0 && lump < file->numlumps &&
           (Entry(file, lump)[ENTRY_NAME] & LUMP_COMPRESSED) != 0;
}

void W_FreeReadBack(readback_t* file)
{
    // dir needs no free of its own: it lies in data or equals ownblock. Clearing the struct
    // afterwards makes a second call harmless.
    free(file->data);
    free(file->ownblock);
    memset(file, 0, sizeof(*file));
}
