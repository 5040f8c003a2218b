// SPDX-License-Identifier: MIT
// A written WAD read back, and what -ENCODE would make of it.
//
// The length -ENCODE gives is the header, each entry's bytes as its writer
// leaves them (a stream where it is not longer than the lump, else the lump
// raw; a marked lump's stream as it is; nothing for an empty entry) and the
// directory, entries that share bytes each written on their own. A map's
// file is a few large lumps of about the same size, so the lumps are
// compressed on a thread each, largest first, the calling thread among
// them: one thread took as long as the rest of a -LEAFS run on freedoom2's
// MAP12.

#include "wad/w_readback.h"
#include "wad/w_endian.h"
#include "wad/w_wad.h"
#include "lzlib/lzlib.h"
#include "sys/sys_file.h"
#include "sys/sys_thread.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

// Where a directory entry keeps its fields.
#define ENTRY_FILEPOS 0
#define ENTRY_SIZE 4
#define ENTRY_NAME 8

// Threads that compress, the calling one included, and each one's stack.
#define MEASURE_THREADS 16
#define MEASURE_STACK (256 * 1024)

// A lump smaller than this is compressed by the calling thread: a thread
// of its own would cost more than it saves.
#define MEASURE_ALONE (16 * 1024)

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

// A lump to compress, and the bytes -ENCODE writes for it once measured
// (-1 until then, and where memory ran out).
typedef struct
{
    const unsigned char* input;
    int32_t size;
    long long written;
} measured_t;

// The lumps, shared by the threads: each takes the next.
typedef struct
{
    measured_t* lumps;
    int count;
    std::atomic<int> next;
} measure_t;

static void* MeasureMain(void* arg)
{
    measure_t* m = (measure_t*)arg;
    lzencoder_t* z = newencoder();
    if (z == nullptr)
    {
        return nullptr;
    }
    for (int i = m->next.fetch_add(1); i < m->count; i = m->next.fetch_add(1))
    {
        measured_t* lump = &m->lumps[i];
        size_t len = 0;
        unsigned char* stream = encodewith(z, (unsigned char*)lump->input, lump->size, &len);
        if (stream != nullptr)
        {
            free(stream);
            lump->written = len <= (size_t)lump->size ? (long long)len : lump->size;
        }
    }
    freeencoder(z);
    return nullptr;
}

// Bytes that -ENCODE stores for a marked entry of len bytes at pos: its
// stream, which must end inside the file and the entry; -1 when it does not.
static long long StoredStream(const readback_t* file, long long pos, int32_t len)
{
    if (pos < 0 || pos >= file->length)
    {
        return -1;
    }
    long long room = std::min(file->length - pos, (long long)len);
    int stream = streamsize(file->data + pos, (int)room);
    return stream >= 0 ? stream : -1;
}

long long W_EncodedLength(const readback_t* file)
{
    long long total = WAD_HEADER_SIZE + (long long)file->numlumps * WAD_ENTRY_SIZE;
    measured_t* lumps = (measured_t*)malloc(sizeof(measured_t) * (size_t)(file->numlumps + 1));
    bool ok = lumps != nullptr;
    int count = 0;
    int large = 0;
    for (int lump = 0; ok && lump < file->numlumps; lump++)
    {
        const unsigned char* e = Entry(file, lump);
        long long pos = ReadLE32(e + ENTRY_FILEPOS);
        int32_t len = ReadLE32(e + ENTRY_SIZE);
        if (len <= 0)
        {
            continue;
        }
        if (W_ReadBackMarked(file, lump))
        {
            long long stream = StoredStream(file, pos, len);
            ok = stream >= 0;
            total += stream;
            continue;
        }
        ok = pos >= 0 && pos + len <= file->length;
        lumps[count++] = measured_t{file->data + pos, len, -1};
        large += len >= MEASURE_ALONE;
    }
    if (ok)
    {
        // Largest first, so that the last to finish is a small one.
        std::sort(lumps, lumps + count,
                  [](const measured_t& a, const measured_t& b) { return a.size > b.size; });
        measure_t m;
        m.lumps = lumps;
        m.count = count;
        m.next.store(0);
        sys_thread_t threads[MEASURE_THREADS];
        int want = std::min(std::min(large, Sys_CpuCount()), MEASURE_THREADS) - 1;
        int started = 0;
        while (started < want && Sys_StartThread(&threads[started], MeasureMain, &m, MEASURE_STACK))
        {
            started++;
        }
        MeasureMain(&m);
        for (int i = 0; i < started; i++)
        {
            Sys_JoinThread(&threads[i]);
        }
        for (int i = 0; ok && i < count; i++)
        {
            ok = lumps[i].written >= 0;
            total += lumps[i].written;
        }
    }
    free(lumps);
    return ok ? total : -1;
}

void W_FreeReadBack(readback_t* file)
{
    free(file->data);
    memset(file, 0, sizeof(*file));
}
