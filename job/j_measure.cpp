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
//
// The length of a lump's stream depends on its bytes alone, so a lump that
// a mode writes as it read it can be measured from the input's bytes in
// memory, on a thread started as soon as the map is loaded, and give the
// same figure as from the file: -LEAFS leaves SIDEDEFS, the largest, as it
// is. At the end each entry of the file read back is matched to a lump
// measured ahead by its bytes, so a mode that changed a lump after all
// only loses the head start; only the rest is compressed then. The lumps
// that the mode made are measured the same way from its blocks once it
// has written them, while the file is finished and synced.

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
#include <cstring>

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

// Lumps measured ahead: their own copies (one block), the threads that
// measure them, the figures, and the lumps measured before them.
struct ahead_s
{
    ahead_t* before;
    measure_t m;
    unsigned char* bytes;
    sys_thread_t* threads[MEASURE_THREADS];
    int started;
};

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

ahead_t* J_MeasureAhead(ahead_t* before, const unsigned char* const* lumps, const int32_t* sizes,
                        int count)
{
    size_t total = 0;
    int large = 0;
    for (int i = 0; i < count; i++)
    {
        total += sizes[i] > 0 ? (size_t)sizes[i] : 0;
        large += sizes[i] >= MEASURE_ALONE;
    }
    ahead_t* ahead = (ahead_t*)calloc(1, sizeof(ahead_t));
    measured_t* copies = (measured_t*)malloc(sizeof(measured_t) * (size_t)(count + 1));
    unsigned char* bytes = (unsigned char*)malloc(total + 1);
    if (ahead == nullptr || copies == nullptr || bytes == nullptr)
    {
        free(ahead);
        free(copies);
        free(bytes);
        return before;
    }
    ahead->before = before;
    int n = 0;
    size_t at = 0;
    for (int i = 0; i < count; i++)
    {
        if (sizes[i] > 0)
        {
            memcpy(bytes + at, lumps[i], (size_t)sizes[i]);
            copies[n++] = measured_t{bytes + at, sizes[i], -1};
            at += (size_t)sizes[i];
        }
    }
    std::sort(copies, copies + n,
              [](const measured_t& a, const measured_t& b) { return a.size > b.size; });
    ahead->bytes = bytes;
    ahead->m.lumps = copies;
    ahead->m.count = n;
    ahead->m.next.store(0);
    // The calling thread goes on with the mode's own work, which may take
    // the workers too: the lumps get a thread each up to one less than
    // them, and at least one.
    int want = std::max(1, std::min(std::min(large, J_Threads() - 1), MEASURE_THREADS));
    while (ahead->started < want && (ahead->threads[ahead->started] = Sys_StartThread(
                                         MeasureMain, &ahead->m, MEASURE_STACK)) != nullptr)
    {
        ahead->started++;
    }
    return ahead;
}

// Waits for the lumps measured ahead, the calling thread measuring those
// that no thread has taken yet.
static void FinishAhead(ahead_t* ahead)
{
    for (; ahead != nullptr; ahead = ahead->before)
    {
        MeasureMain(&ahead->m);
        for (int i = 0; i < ahead->started; i++)
        {
            Sys_JoinThread(ahead->threads[i]);
        }
        ahead->started = 0;
    }
}

void J_EndMeasure(ahead_t* ahead)
{
    // The figures are not wanted any more: no thread takes another lump.
    for (ahead_t* a = ahead; a != nullptr; a = a->before)
    {
        a->m.next.store(a->m.count);
    }
    FinishAhead(ahead);
    while (ahead != nullptr)
    {
        ahead_t* before = ahead->before;
        free(ahead->m.lumps);
        free(ahead->bytes);
        free(ahead);
        ahead = before;
    }
}

// The lump of ahead or those before it (null: none) whose bytes are the
// size bytes at input.
static const measured_t* Ahead(const ahead_t* ahead, const unsigned char* input, int32_t size)
{
    for (; ahead != nullptr; ahead = ahead->before)
    {
        for (int i = 0; i < ahead->m.count; i++)
        {
            const measured_t* lump = &ahead->m.lumps[i];
            if (lump->size == size && memcmp(lump->input, input, (size_t)size) == 0)
            {
                return lump;
            }
        }
    }
    return nullptr;
}

long long J_EncodedLength(const readback_t* file, ahead_t* ahead)
{
    long long total = WAD_HEADER_SIZE + (long long)file->numlumps * WAD_ENTRY_SIZE;
    measured_t* lumps = (measured_t*)malloc(sizeof(measured_t) * (size_t)(file->numlumps + 1));
    // Entries measured ahead, by the lump that holds their figure.
    const measured_t** matched =
        (const measured_t**)malloc(sizeof(measured_t*) * (size_t)(file->numlumps + 1));
    int nummatched = 0;
    bool ok = lumps != nullptr && matched != nullptr;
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
        const measured_t* before = ok ? Ahead(ahead, file->data + pos, len) : nullptr;
        if (before != nullptr)
        {
            matched[nummatched++] = before;
            continue;
        }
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
        FinishAhead(ahead);
        for (int i = 0; i < started; i++)
        {
            Sys_JoinThread(threads[i]);
        }
        for (int i = 0; ok && i < count; i++)
        {
            ok = lumps[i].written >= 0;
            total += lumps[i].written;
        }
        for (int i = 0; ok && i < nummatched; i++)
        {
            ok = matched[i]->written >= 0;
            total += matched[i]->written;
        }
    }
    free(lumps);
    free(matched);
    J_EndMeasure(ahead);
    return ok ? total : -1;
}
