// SPDX-License-Identifier: MIT
// The lump writer for lumps that no mode converts: a plain copy, or the
// compressed or expanded form of the lump under "-ENCODE" and "-DECODE".
//
// A marked lump's directory size is its expanded length, not the length of
// the stream stored for it; the stream ends at its own terminator. The
// compressor keeps a stream only when it is not longer than the raw lump, so
// a marked lump's size bytes always hold its whole stream, and the expander
// reads no more than that. "-ENCODE" stores an input lump that already
// carries the mark as it is, so that running it twice changes nothing.

#include "wad/w_copy.h"
#include "wad/w_local.h"
#include "wad/w_wad.h"
#include "lzlib/lzlib.h"
#include "sys/sys_console.h"
#include "sys/sys_msg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The plain copy streams through this block, so a lump of any size is copied
// in constant memory.
#define COPY_BLOCK (64 * 1024)

// The most that a stream of n bytes expands to, as a bound for trusting a
// directory size with memory: 17 bytes, an id byte and eight codes, give at
// most 128.
#define EXPANSION_BOUND(n) (8LL * (n))

const char* W_StreamFault(int lzerror)
{
    switch (lzerror)
    {
    case LZ_ERR_TRUNCATED:
        return MSG_STREAM_TRUNCATED;
    case LZ_ERR_DISTANCE:
        return MSG_STREAM_DISTANCE;
    default:
        return MSG_STREAM_TOO_LONG;
    }
}

static void BadLump(const lumpjob_t* job)
{
    char name[9];
    W_LumpName(job->lump, name);
    Sys_Note(mapinname, MSG_ENTRY_WHY, job->lump, name, W_StreamFault(job->lzerror));
    Sys_Error(MSG_BAD_STREAM, name);
}

// Bytes of the input that lie inside the file from pos on, at most want.
static long long Available(long long pos, long long want)
{
    long long left = mapinlength - pos;
    if (left < 0)
    {
        left = 0;
    }
    return want < left ? want : left;
}

// How many of a marked lump's room bytes to read first. In a WAD that this
// tool wrote, the stream ends where the next entry's bytes begin, about half
// way into the size bytes; only a stream that does not end within those
// gets the rest. The codec stops at the terminator and reads nothing behind
// it, so the result is the same either way, and the next lump's bytes then
// follow without a seek.
static int StreamFirstRead(int lump, int32_t inpos, int room)
{
    int have = room;
    if (lump + 1 < numlumps)
    {
        long long next = lumpinfo[lump + 1].filepos;
        if (next > inpos && next - inpos < have)
        {
            have = (int)(next - inpos);
        }
    }
    return have;
}

// Whether an expansion may go straight into a buffer of the directory's
// size. A marked lump written by this tool expands to exactly its size, but
// the size is only the directory's claim: it is trusted with memory only as
// far as the stream bytes can expand, so a damaged entry cannot ask for more
// than the file justifies, and, when the room left in the output is known,
// only as far as that room.
static bool TrustSize(const lumpjob_t* job, long long outroom)
{
    return (long long)job->insize <= EXPANSION_BOUND(job->room) &&
           (outroom < 0 || job->insize <= outroom);
}

void W_PlanJob(lumpjob_t* job, int lump, bool Decode, bool Encode)
{
    const lumpinfo_t* entry = &lumpinfo[lump];
    job->lump = lump;
    job->inpos = entry->filepos;
    job->insize = entry->size;
    job->name0 = entry->name[0];
    job->have = 0;
    job->input = nullptr;
    job->inputlent = false;
    job->spare = nullptr;
    job->sparelen = 0;
    job->output = nullptr;
    job->olen = 0;
    job->size = 0;
    job->error = JOB_OK;
    job->syserror = 0;
    job->lzerror = 0;

    bool marked = ((unsigned char)entry->name[0] & LUMP_COMPRESSED) != 0;
    // A negative size is no lump at all: nothing is read or written, in any
    // branch, and the entry goes out empty.
    if (job->insize <= 0)
    {
        job->kind = LUMP_EMPTY;
    }
    else if (Encode)
    {
        job->kind = marked ? LUMP_STORE : LUMP_ENCODE;
    }
    else if (Decode && marked)
    {
        job->kind = LUMP_EXPAND;
    }
    else
    {
        job->kind = LUMP_PLAIN;
    }
    // A marked lump's size is its expanded length: its stream must end
    // within those bytes and within the file. Any other lump lies inside
    // (W_CheckLumpBounds).
    switch (job->kind)
    {
    case LUMP_EMPTY:
        job->room = 0;
        break;
    case LUMP_STORE:
    case LUMP_EXPAND:
        job->room = (int)Available(job->inpos, job->insize);
        break;
    default:
        job->room = job->insize;
        break;
    }
    job->first = job->room;
    if (job->kind == LUMP_STORE || job->kind == LUMP_EXPAND)
    {
        job->first = StreamFirstRead(lump, job->inpos, job->room);
    }
}

void W_PlanCheckJob(lumpjob_t* job, int lump)
{
    W_PlanJob(job, lump, true, false);
    if (job->kind == LUMP_EXPAND)
    {
        job->kind = LUMP_VERIFY;
    }
    else
    {
        job->kind = LUMP_SKIP;
        job->room = job->first = 0;
    }
}

long long W_JobMemory(const lumpjob_t* job)
{
    switch (job->kind)
    {
    case LUMP_ENCODE:
        return job->room + (long long)LZ_BOUND((long long)job->room);
    case LUMP_EXPAND:
    case LUMP_VERIFY:
        return job->first + (TrustSize(job, -1) ? (long long)job->insize : 0);
    case LUMP_EMPTY:
        return 0;
    default:
        return job->first;
    }
}

long long W_JobOutputRoom(const lumpjob_t* job)
{
    switch (job->kind)
    {
    case LUMP_ENCODE:
        return (long long)LZ_BOUND((long long)job->room);
    case LUMP_EXPAND:
    case LUMP_VERIFY:
        return TrustSize(job, -1) ? (long long)job->insize : 0;
    default:
        return 0;
    }
}

// A buffer of n bytes for the job's output: its spare when that is long
// enough, else a block of its own; null when memory runs out.
static unsigned char* OutputBuffer(lumpjob_t* job, long long n)
{
    if (job->spare != nullptr && job->sparelen >= n)
    {
        return job->spare;
    }
    return (unsigned char*)malloc(n > 0 ? (size_t)n : 1);
}

// Releases the job's output unless it is the spare.
static void FreeOutput(lumpjob_t* job)
{
    if (job->output != job->spare)
    {
        free(job->output);
    }
    job->output = nullptr;
}

joberror_t W_ReadJob(lumpjob_t* job)
{
    if (job->kind == LUMP_EMPTY || job->kind == LUMP_SKIP)
    {
        return JOB_OK;
    }
    if (job->input != nullptr && job->have >= job->first)
    {
        // Read already, into the buffer lent for it.
        return JOB_OK;
    }
    if (job->input == nullptr)
    {
        job->input = (unsigned char*)malloc(job->first > 0 ? (size_t)job->first : 1);
        job->inputlent = false;
    }
    if (job->input == nullptr)
    {
        return JOB_MEMORY;
    }
    if (!W_TryReadAt(job->inpos, job->input, job->first))
    {
        job->syserror = errno;
        return JOB_READ;
    }
    job->have = job->first;
    return JOB_OK;
}

// Compresses the lump, or keeps it raw when compressing would lengthen it.
static joberror_t WorkEncode(lumpjob_t* job, lzencoder_t* z)
{
    unsigned char* stream =
        z != nullptr ? OutputBuffer(job, (long long)LZ_BOUND((long long)job->room)) : nullptr;
    if (stream == nullptr)
    {
        return JOB_MEMORY;
    }
    size_t len = encodeinto(z, job->input, job->room, stream);
    job->size = job->insize;
    if ((size_t)job->insize < len)
    {
        if (stream != job->spare)
        {
            free(stream);
        }
        job->olen = job->insize;
    }
    else
    {
        job->output = stream;
        job->olen = (long long)len;
        job->name0 = (char)((unsigned char)job->name0 | LUMP_COMPRESSED);
    }
    return JOB_OK;
}

// Stores a lump that already carries the mark as it is: its stream up to
// and including the terminator, under the same name and size. Compressing
// it again would keep the mark over bytes that are no longer one stream, and
// the lump could never be expanded back.
static joberror_t WorkStore(lumpjob_t* job)
{
    int len = streamsize(job->input, job->have);
    if (len < 0)
    {
        // Whatever went wrong, it is judged on all the bytes that the lump
        // may hold, as if they had been read at once.
        job->lzerror = len;
        return job->have < job->room ? JOB_MORE : JOB_BADSTREAM;
    }
    job->olen = len;
    job->size = job->insize;
    return JOB_OK;
}

// Expands the stream; the entry's size becomes the expanded length.
static joberror_t WorkExpand(lumpjob_t* job, long long outroom)
{
    // The stream is expanded straight into a buffer of the entry's size when
    // that is trusted; only a stream that would expand to more is measured
    // first and expanded again.
    int cap = TrustSize(job, outroom) ? job->insize : 0;
    job->output = OutputBuffer(job, cap);
    if (job->output == nullptr)
    {
        return JOB_MEMORY;
    }
    int got = decode(job->input, job->have, job->output, cap);
    if (got < 0 && job->have < job->room)
    {
        return JOB_MORE;
    }
    if (got == LZ_ERR_OVERFLOW)
    {
        // How far it may expand depends on where it lands in the output.
        if (outroom < 0)
        {
            return JOB_MORE;
        }
        FreeOutput(job);
        // The measure stops as soon as the expansion passes the room: the
        // output would then pass 2 GB, whatever follows.
        int limit = outroom < INT32_MAX ? (int)outroom : INT32_MAX;
        int olen = decodedsizemax(job->input, job->room, limit);
        if (olen == LZ_ERR_OVERFLOW)
        {
            return JOB_TOOBIG;
        }
        if (olen < 0)
        {
            job->lzerror = olen;
            return JOB_BADSTREAM;
        }
        job->output = OutputBuffer(job, olen);
        if (job->output == nullptr)
        {
            return JOB_MEMORY;
        }
        got = decode(job->input, job->room, job->output, olen);
    }
    if (got < 0)
    {
        job->lzerror = got;
        return JOB_BADSTREAM;
    }
    job->olen = got;
    job->size = got;
    job->name0 = (char)((unsigned char)job->name0 & ~LUMP_COMPRESSED);
    return JOB_OK;
}

// Expands a marked lump's stream in memory as -DECODE would, and keeps what
// it gave for the report of -TEST: lzerror, or the expanded length in size. The
// expansion goes into a buffer of the directory's size, so one that runs
// past it stops there (LZ_ERR_OVERFLOW); a size that the stream bytes could
// never reach is only measured, as no memory is trusted to it.
static joberror_t WorkCheck(lumpjob_t* job)
{
    int got;
    if (TrustSize(job, -1))
    {
        job->output = OutputBuffer(job, job->insize);
        if (job->output == nullptr)
        {
            return JOB_MEMORY;
        }
        got = decode(job->input, job->have, job->output, job->insize);
    }
    else
    {
        got = decodedsizemax(job->input, job->have, job->insize);
    }
    if (got < 0 && job->have < job->room)
    {
        return JOB_MORE;
    }
    job->lzerror = got < 0 ? got : 0;
    job->size = got < 0 ? 0 : got;
    return JOB_OK;
}

void W_WorkJob(lumpjob_t* job, lzencoder_t* z, long long outroom)
{
    // A job worked again starts from what was read.
    FreeOutput(job);
    switch (job->kind)
    {
    case LUMP_ENCODE:
        job->error = WorkEncode(job, z);
        break;
    case LUMP_STORE:
        job->error = WorkStore(job);
        break;
    case LUMP_EXPAND:
        job->error = WorkExpand(job, outroom);
        break;
    case LUMP_VERIFY:
        job->error = WorkCheck(job);
        break;
    case LUMP_PLAIN:
        job->olen = job->size = job->insize;
        job->error = JOB_OK;
        break;
    default:
        job->error = JOB_OK;
        break;
    }
}

// Room left in the output, behind what is written.
static long long OutputRoom(void)
{
    return (long long)INT32_MAX - offcnt;
}

void W_FinishJob(lumpjob_t* job, lzencoder_t* z)
{
    if (job->have < job->room)
    {
        // A lent buffer holds the first bytes alone: the whole lump goes
        // into a block of the job's own.
        unsigned char* whole;
        if (job->inputlent)
        {
            whole = (unsigned char*)malloc((size_t)job->room);
            if (whole != nullptr)
            {
                memcpy(whole, job->input, (size_t)job->have);
            }
        }
        else
        {
            whole = (unsigned char*)realloc(job->input, (size_t)job->room);
        }
        if (whole == nullptr)
        {
            job->error = JOB_MEMORY;
            return;
        }
        job->input = whole;
        job->inputlent = false;
        if (!W_TryReadAt((long long)job->inpos + job->have, job->input + job->have,
                         job->room - job->have))
        {
            job->syserror = errno;
            job->error = JOB_READ;
            return;
        }
        job->have = job->room;
    }
    W_WorkJob(job, z, OutputRoom());
}

joberror_t W_PlaceJob(lumpjob_t* job, sys_piece_t* piece)
{
    // Refused before the bytes go out, since the run would end on them; so
    // W_EndLump's own check of the room never ends a run with threads.
    if (job->olen > OutputRoom())
    {
        return JOB_TOOBIG;
    }
    piece->data = job->output != nullptr ? job->output : job->input;
    piece->len = job->olen;
    lumpinfo[job->lump].name[0] = job->name0;
    W_EndLump(job->lump, job->size, job->olen);
    return JOB_OK;
}

joberror_t W_WriteJob(lumpjob_t* job)
{
    sys_piece_t piece;
    joberror_t e = W_PlaceJob(job, &piece);
    if (e != JOB_OK)
    {
        return e;
    }
    if (!W_TryWrite(piece.data, piece.len))
    {
        return JOB_WRITE;
    }
    W_FreeJob(job);
    return JOB_OK;
}

// Copies a plain lump from the input to the output through one block.
static joberror_t StreamPlain(lumpjob_t* job)
{
    static unsigned char block[COPY_BLOCK];
    if (!W_TryBeginLump(job->lump))
    {
        return JOB_READ;
    }
    if (job->insize > OutputRoom())
    {
        return JOB_TOOBIG;
    }
    int32_t left = job->insize;
    while (left > 0)
    {
        int32_t n = left < COPY_BLOCK ? left : COPY_BLOCK;
        if (!W_TryRead(block, n))
        {
            return JOB_READ;
        }
        if (!W_TryWrite(block, n))
        {
            return JOB_WRITE;
        }
        left -= n;
    }
    W_EndLump(job->lump, job->insize, job->insize);
    return JOB_OK;
}

joberror_t W_RunJob(lumpjob_t* job, lzencoder_t* z)
{
    if (job->kind == LUMP_SKIP)
    {
        return JOB_OK;
    }
    if (job->kind == LUMP_PLAIN)
    {
        return StreamPlain(job);
    }
    joberror_t e = W_ReadJob(job);
    if (e != JOB_OK)
    {
        return e;
    }
    W_WorkJob(job, z, OutputRoom());
    if (job->error == JOB_MORE)
    {
        W_FinishJob(job, z);
    }
    if (job->error != JOB_OK)
    {
        return job->error;
    }
    if (job->kind == LUMP_VERIFY)
    {
        W_FreeJob(job);
        return JOB_OK;
    }
    return W_WriteJob(job);
}

void W_FreeJob(lumpjob_t* job)
{
    if (!job->inputlent)
    {
        free(job->input);
    }
    FreeOutput(job);
    job->input = nullptr;
    job->inputlent = false;
    job->spare = nullptr;
    job->sparelen = 0;
}

void W_JobFailed(lumpjob_t* job)
{
    W_FreeJob(job);
    switch (job->error)
    {
    case JOB_READ:
        W_ReadFailed(job->syserror);
    case JOB_WRITE:
        W_WriteError();
    case JOB_TOOBIG:
        W_SizeError();
    case JOB_BADSTREAM:
        BadLump(job);
        break;
    default:
        break;
    }
    Sys_Error(MSG_NO_MEMORY);
}

lzencoder_t* W_MainEncoder(void)
{
    static lzencoder_t* z;
    if (z == nullptr)
    {
        z = newencoder();
    }
    return z;
}

void CopyLump(int lump, bool Decode, bool Encode)
{
    lumpjob_t job;
    W_PlanJob(&job, lump, Decode, Encode);
    lzencoder_t* z = job.kind == LUMP_ENCODE ? W_MainEncoder() : nullptr;
    job.error = W_RunJob(&job, z);
    if (job.error != JOB_OK)
    {
        W_JobFailed(&job);
    }
}

// The fewest bytes a job may write, from its entry alone: a plain copy's
// size; a compressed lump's raw size or the shortest stream of its length,
// whichever is less; a kept stream's shortest, the empty one; an expansion
// nothing.
static long long LeastWritten(const lumpjob_t* job)
{
    switch (job->kind)
    {
    case LUMP_PLAIN:
        return job->insize;
    case LUMP_ENCODE:
    {
        long long least = leaststreamsize(job->room);
        return least < job->insize ? least : job->insize;
    }
    case LUMP_STORE:
        return leaststreamsize(0);
    default:
        return 0;
    }
}

// The most bytes a job may write, from its entry alone: a compressed lump
// is never stored longer than raw, a kept stream lies in the bytes it may
// take, and those expand at most EXPANSION_BOUND.
static long long MostWritten(const lumpjob_t* job)
{
    switch (job->kind)
    {
    case LUMP_PLAIN:
    case LUMP_ENCODE:
        return job->insize;
    case LUMP_STORE:
        return job->room;
    case LUMP_EXPAND:
        return EXPANSION_BOUND(job->room) < INT32_MAX ? EXPANSION_BOUND(job->room) : INT32_MAX;
    default:
        return 0;
    }
}

// Entries that share their bytes share their measure. A slot is keyed by
// the bytes' position and the room the lump may take, which fix the result.
#define MEASURED_SLOTS 4096

typedef struct
{
    int32_t inpos;
    int room; // 0: an empty slot, since a lump that is measured has room
    long long written;
} measured_t;

// The first bytes of a stream read to measure it; a stream that goes on
// past them gets twice as many each time, so that what is read stays within
// twice the stream's length.
#define MEASURE_FIRST (64 * 1024)

// Bytes the job writes, found the way its work will find them but without
// writing: a stream walked to its end (expanded length or own length), a
// lump compressed. limit: the expansion is walked no further than that.
// Where the work itself would fail (a read, memory, a stream that is not
// valid), the job's least; its turn will report it.
static long long MeasureWritten(lumpjob_t* job, long long limit)
{
    long long least = LeastWritten(job);
    if (job->room <= 0)
    {
        return least;
    }
    if (job->kind == LUMP_ENCODE)
    {
        if (W_ReadJob(job) != JOB_OK)
        {
            W_FreeJob(job);
            return least;
        }
        W_WorkJob(job, W_MainEncoder(), -1);
        long long olen = job->error == JOB_OK ? job->olen : least;
        W_FreeJob(job);
        return olen;
    }
    int want = job->room < MEASURE_FIRST ? job->room : MEASURE_FIRST;
    unsigned char* input = nullptr;
    int have = 0;
    long long written = least;
    for (;;)
    {
        unsigned char* more = (unsigned char*)realloc(input, (size_t)want);
        if (more == nullptr)
        {
            break;
        }
        input = more;
        if (!W_TryReadAt((long long)job->inpos + have, input + have, want - have))
        {
            break;
        }
        have = want;
        int n;
        if (job->kind == LUMP_EXPAND)
        {
            n = decodedsizemax(input, have, limit < INT32_MAX ? (int)limit : INT32_MAX);
        }
        else
        {
            n = streamsize(input, have);
        }
        if (n == LZ_ERR_TRUNCATED && have < job->room)
        {
            want = job->room - have > have ? 2 * have : job->room;
            continue;
        }
        if (n >= 0)
        {
            written = n;
        }
        else if (n == LZ_ERR_OVERFLOW)
        {
            written = limit + 1;
        }
        break;
    }
    free(input);
    return written;
}

long long W_CopiedSize(int first, bool Decode, bool Encode)
{
    // Plain copies have a length known before they are written, streams
    // only their least and their most.
    long long least = 0;
    long long most = 0;
    for (int lump = first; lump < numlumps; lump++)
    {
        lumpjob_t job;
        W_PlanJob(&job, lump, Decode, Encode);
        least += LeastWritten(&job);
        most += MostWritten(&job);
    }
    // What these lumps may take when the output holds a header and its
    // directory besides. When even their most fits, or their least does
    // not, that decides.
    long long room = (long long)INT32_MAX - WAD_HEADER_SIZE - (long long)numlumps * WAD_ENTRY_SIZE;
    if (most <= room || least > room)
    {
        return least;
    }
    // Entries that share one stream or one lump to compress are many copies
    // of few lumps, the only way that a file far smaller than 2 GB has a
    // larger output: each is measured once, and the count stops as soon as
    // it passes.
    measured_t* slots = (measured_t*)calloc(MEASURED_SLOTS, sizeof(measured_t));
    long long total = 0;
    for (int lump = first; lump < numlumps && total <= room; lump++)
    {
        lumpjob_t job;
        W_PlanJob(&job, lump, Decode, Encode);
        if (LeastWritten(&job) == MostWritten(&job))
        {
            total += LeastWritten(&job);
            continue;
        }
        measured_t* slot = nullptr;
        if (slots != nullptr)
        {
            unsigned key = (unsigned)job.inpos * 2654435761u ^ (unsigned)job.room * 40503u;
            slot = &slots[key % MEASURED_SLOTS];
            if (slot->room == job.room && slot->inpos == job.inpos)
            {
                total += slot->written;
                continue;
            }
        }
        long long written = MeasureWritten(&job, room - total);
        if (slot != nullptr && written <= room - total)
        {
            *slot = measured_t{job.inpos, job.room, written};
        }
        total += written;
    }
    free(slots);
    return total;
}
