// SPDX-License-Identifier: MIT
// What -ENCODE would make of a written WAD, without writing it.
//
// The length -ENCODE gives is the header, each entry's bytes as its writer
// leaves them (a stream where it is not longer than the lump, else the lump
// raw; a marked lump's stream as it is; nothing for an empty entry) and the
// directory, entries that share bytes each written on their own. A map's
// file is a few large lumps of about the same size, so the lumps are
// compressed on a thread each, largest first, the calling thread among
// them: on one thread freedoom2's MAP12 after -LEAFS (1.7 MB) took 25 ms,
// as long as the rest of the run; so its largest lump (SIDEDEFS, 510 KB)
// sets the pace, and the report adds 10 to 17 ms to that run (medians of
// 25 alternated runs, 52 ms against 35 ms without the measure, on a busy
// 15-CPU machine).

#include "job/j_measure.h"
#include "job/j_pool.h"
#include "lzlib/lzlib.h"
#include "sys/sys_thread.h"
#include "wad/w_readback.h"
#include "wad/w_wad.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

// Threads that compress, the calling one included, and each one's stack.
#define MEASURE_THREADS 16
#define MEASURE_STACK (256 * 1024)

// A lump smaller than this is compressed by the calling thread: a thread
// of its own would cost more than it saves.
#define MEASURE_ALONE (16 * 1024)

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

long long J_EncodedLength(const readback_t* file)
{
    long long total = WAD_HEADER_SIZE + (long long)file->numlumps * WAD_ENTRY_SIZE;
    measured_t* lumps = (measured_t*)malloc(sizeof(measured_t) * (size_t)(file->numlumps + 1));
    bool ok = lumps != nullptr;
    int count = 0;
    int large = 0;
    for (int lump = 0; ok && lump < file->numlumps; lump++)
    {
        long long pos = W_ReadBackPos(file, lump);
        int32_t len = W_ReadBackSize(file, lump);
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
        sys_thread_t* threads[MEASURE_THREADS];
        int want = std::min(std::min(large, J_Threads()), MEASURE_THREADS) - 1;
        int started = 0;
        while (started < want &&
               (threads[started] = Sys_StartThread(MeasureMain, &m, MEASURE_STACK)) != nullptr)
        {
            started++;
        }
        MeasureMain(&m);
        for (int i = 0; i < started; i++)
        {
            Sys_JoinThread(threads[i]);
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
