// SPDX-License-Identifier: MIT
// The codec modes on several threads.
//
// The calling thread plans each lump's job in index order into a slot of a
// ring, and once a worker has read it and compressed or expanded it, the
// calling thread writes it, in index order again. Workers read the input
// at the lumps' positions, past its stream, and touch only the jobs they
// took and their own window, so the bytes and the directory are those of
// the sequential run, and every message comes from the calling thread: a
// step that fails leaves its error in the job, and the run ends when that
// job's turn to be written comes, as it would have ended there one lump at
// a time. Before it ends, every worker is stopped and joined, so no other
// thread is left running while the message is printed and the output
// removed.
//
// Memory is bounded by the ring's length and by two byte rings, one for the
// bytes read and one for the bytes to write, from which the planner lends
// each job its buffers: it takes them in index order and the writer gives
// them back in index order, both on the calling thread, so the rings need
// no lock, and the workers allocate nothing in the shared heap while they
// run. Their pages come from the system (in large pages where it has them)
// and are touched again and again rather than faulted in afresh for each
// lump. A lump that needs more than a whole ring waits until nothing else
// is in flight, and then goes through the sequential steps on the calling
// thread alone, in buffers of its own.
//
// Lumps that lie one behind the other in the input and in the ring are read
// with one positioned read: a game WAD's lumps are a few KiB each, and a
// read per lump cost more than some of them take to expand.
//
// Memory that runs out makes the pool smaller rather than ending the run: a
// worker that cannot get its window leaves at once, and the others take its
// share; when a lump's own memory runs out (or no worker got a window), its
// turn stops every worker, frees all that the pool holds and goes on one
// lump after the other on the calling thread, as a run with
// VORLAN_THREADS=1 does, which then reports the memory only if it too runs
// out.

#include "job/j_local.h"
#include "wad/w_copy.h"
#include "wad/w_wad.h"
#include "sys/sys_file.h"
#include "sys/sys_thread.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Lumps in flight per worker, and the bytes of the two rings. A game WAD's
// largest lumps (a big map's SIDEDEFS and REJECT) take a worker several
// milliseconds, while the others go on with the lumps behind them until a
// ring is full: then they wait. 128 small lumps per worker and 16 MiB in
// flight kept them busy that long (32 MiB was no faster); the rings hold
// 8 MiB of input, and 12 MiB of output room, which a compression reserves
// at an eighth more than its input.
#define PIPE_SLOTS_PER_WORKER 128
#define PIPE_INRING (8LL << 20)
#define PIPE_OUTRING (12LL << 20)

// A worker takes the planned lumps in a run of at least this many bytes (or
// all of them), and the planner wakes an idle worker for each run of that
// many that waits: most lumps of a game WAD are a few KiB, and a wake-up per
// lump would cost as much as the lump.
#define PIPE_TAKE (64 * 1024)

// Bytes between two lumps in the file that a joined read takes with them, at
// most: lumps are often aligned to 4 bytes (freedoom2.wad's are), and a read
// that stopped at each gap was a read for every second lump.
#define PIPE_READGAP 64

// Lumps whose bytes go out in one gathered write, at most, and the bytes
// after which the writer stops to plan more.
#define PIPE_GATHER 256
#define PIPE_WRITESTEP (1LL << 20)

// Workers compress a lump with the window and locals only; this is ample.
#define PIPE_STACK (512 * 1024)

// Bytes lent in index order and given back in the same order. head and tail
// count every byte lent and given back since the ring was empty; a lending
// that would straddle the end starts over at the beginning, and the bytes
// skipped count as lent.
typedef struct
{
    unsigned char* base;
    long long size;
    long long head;
    long long tail;
} ring_t;

typedef struct
{
    sys_lock_t* lock;
    sys_wake_t* queued; // a job to take, or the end
    sys_wake_t* done;   // a job worked
    lumpjob_t* jobs;    // the job of lump i is in slot i % slots
    long long* memory;  // what each slot's job takes of the rings
    long long* inend;   // where each slot's lending ends in in, and in out
    long long* outend;
    bool* worked;            // per slot
    ring_t in;               // the bytes read
    ring_t out;              // the bytes to write
    long long inend_pos;     // where the input of the last lump planned ends in
    unsigned char* inend_at; // the file, and in the ring; null after a lump
                             // that reads nothing
    int slots;
    int taken;     // the next lump that a worker takes
    int planned;   // lumps below this are planned and may be taken
    int idle;      // workers waiting for a job
    int starting;  // workers that have not yet got or missed their window
    int live;      // workers that take jobs
    int waitfor;   // the lump the writer waits for, or -1
    bool encoding; // the workers need windows
    bool checking; // -TEST: jobs of W_PlanCheckJob, checked instead of written
    bool stop;
} pipeline_t;

typedef struct
{
    pipeline_t* pipe;
    sys_thread_t* thread;
} worker_t;

// Lends n bytes of the ring; null when they do not fit behind what is lent
// now. *end is where the lending ends, for RingReturn.
static unsigned char* RingLend(ring_t* r, long long n, long long* end)
{
    if (r->head == r->tail)
    {
        // Empty: a lending of the whole ring fits from its beginning.
        r->head = r->tail = 0;
    }
    long long at = r->head % r->size;
    long long skip = at + n > r->size ? r->size - at : 0;
    if (r->head + skip + n - r->tail > r->size)
    {
        return nullptr;
    }
    r->head += skip + n;
    *end = r->head;
    return r->base + (skip > 0 ? 0 : at);
}

// Gives back every byte lent up to end.
static void RingReturn(ring_t* r, long long end)
{
    r->tail = end;
}

// Reads the input bytes of the jobs from to to - 1: the jobs whose bytes
// follow one another both in the input and in the ring with one positioned
// read, the others each with their own. When a joined read fails, each of
// its jobs is read alone, so that every failure is the job's own.
static void ReadJobs(pipeline_t* p, int from, int to)
{
    int lump = from;
    while (lump < to)
    {
        lumpjob_t* job = &p->jobs[lump % p->slots];
        if (job->input == nullptr || !job->inputlent || job->first <= 0)
        {
            lump++;
            continue;
        }
        long long pos = job->inpos;
        unsigned char* at = job->input;
        long long len = job->first;
        int last = lump + 1;
        for (; last < to; last++)
        {
            // The bytes between two lumps are read too where the planner
            // left room for them in the ring.
            lumpjob_t* next = &p->jobs[last % p->slots];
            long long gap = (long long)next->inpos - (pos + len);
            if (!next->inputlent || next->first <= 0 || gap < 0 || gap > PIPE_READGAP ||
                next->input != at + len + gap)
            {
                break;
            }
            len += gap + next->first;
        }
        bool whole = last - lump > 1 && W_TryReadAt(pos, at, len);
        for (int k = lump; whole && k < last; k++)
        {
            lumpjob_t* read = &p->jobs[k % p->slots];
            read->have = read->first;
        }
        lump = last;
    }
}

// With the lock held: takes the planned jobs from p->taken on, PIPE_TAKE
// bytes of them or all that are planned, and returns the end of the run.
static int TakeRun(pipeline_t* p)
{
    int to = p->taken;
    long long bytes = 0;
    while (to < p->planned && bytes < PIPE_TAKE)
    {
        bytes += p->memory[to % p->slots] + 1;
        to++;
    }
    p->taken = to;
    return to;
}

// Reads and works the jobs from to to - 1 with the window z, without the
// lock. A job whose read failed only waits for its turn to be reported.
static void WorkRun(pipeline_t* p, int from, int to, lzencoder_t* z)
{
    ReadJobs(p, from, to);
    for (int lump = from; lump < to; lump++)
    {
        lumpjob_t* job = &p->jobs[lump % p->slots];
        job->error = W_ReadJob(job);
        if (job->error == JOB_OK)
        {
            W_WorkJob(job, z, -1);
        }
    }
}

// With the lock held: the jobs from to to - 1 are worked, and the writer is
// woken when it waits for one of them.
static void MarkWorked(pipeline_t* p, int from, int to)
{
    for (int lump = from; lump < to; lump++)
    {
        p->worked[lump % p->slots] = true;
    }
    if (p->waitfor >= from && p->waitfor < to)
    {
        Sys_Signal(p->done);
    }
}

static void* WorkerMain(void* arg)
{
    worker_t* w = (worker_t*)arg;
    pipeline_t* p = w->pipe;
    // Each worker makes its own window, all at once rather than one after
    // the other before the run can start. Without one, its compressions
    // fail as out of memory, when their turn comes.
    lzencoder_t* z = p->encoding ? newencoder() : nullptr;
    Sys_Lock(p->lock);
    p->starting--;
    if (p->encoding && z == nullptr)
    {
        // No window: this worker takes no job. The writer may be waiting
        // for the last worker to tell whether any got one.
        if (p->starting == 0 && p->live == 0)
        {
            Sys_Signal(p->done);
        }
        Sys_Unlock(p->lock);
        return nullptr;
    }
    p->live++;
    for (;;)
    {
        while (!p->stop && p->taken >= p->planned)
        {
            p->idle++;
            Sys_Wait(p->queued, p->lock);
            p->idle--;
        }
        if (p->stop)
        {
            break;
        }
        int from = p->taken;
        int to = TakeRun(p);
        Sys_Unlock(p->lock);
        WorkRun(p, from, to, z);
        Sys_Lock(p->lock);
        MarkWorked(p, from, to);
    }
    Sys_Unlock(p->lock);
    freeencoder(z);
    return nullptr;
}

// Starts up to count workers; returns how many run.
static int StartWorkers(pipeline_t* p, worker_t* workers, int count)
{
    int started = 0;
    for (; started < count; started++)
    {
        workers[started].pipe = p;
        Sys_Lock(p->lock);
        p->starting++;
        Sys_Unlock(p->lock);
        workers[started].thread = Sys_StartThread(WorkerMain, &workers[started], PIPE_STACK);
        if (workers[started].thread == nullptr)
        {
            Sys_Lock(p->lock);
            p->starting--;
            Sys_Unlock(p->lock);
            break;
        }
    }
    return started;
}

static void StopWorkers(pipeline_t* p, worker_t* workers, int count)
{
    if (count == 0)
    {
        return;
    }
    Sys_Lock(p->lock);
    p->stop = true;
    Sys_Broadcast(p->queued);
    Sys_Unlock(p->lock);
    for (int i = 0; i < count; i++)
    {
        Sys_JoinThread(workers[i].thread);
    }
}

// Releases the ring, every job still in it included, and the two byte
// rings; any of them may be null, when its allocation failed.
static void FreePipe(pipeline_t* p, worker_t* workers)
{
    for (int i = 0; p->jobs != nullptr && i < p->slots; i++)
    {
        W_FreeJob(&p->jobs[i]);
    }
    Sys_FreeWake(p->queued);
    Sys_FreeWake(p->done);
    Sys_FreeLock(p->lock);
    Sys_FreeBlock(p->in.base, p->in.size);
    Sys_FreeBlock(p->out.base, p->out.size);
    free(p->jobs);
    free(p->memory);
    free(p->inend);
    free(p->outend);
    free(p->worked);
    free(workers);
}

// Ends the run with the error of job, once no worker runs any more.
[[noreturn]] static void Fail(pipeline_t* p, worker_t* workers, int count, lumpjob_t* job)
{
    StopWorkers(p, workers, count);
    lumpjob_t failed = *job;
    job->input = nullptr;
    job->output = nullptr;
    // Its buffers may be the rings': the message needs none of them.
    failed.input = failed.inputlent ? nullptr : failed.input;
    failed.output = failed.output == failed.spare ? nullptr : failed.output;
    failed.inputlent = false;
    failed.spare = nullptr;
    FreePipe(p, workers);
    W_JobFailed(&failed);
}

// Goes on without the pool from lump from on, every lump before it written:
// the workers stop, all that the pool holds is freed, and the rest goes one
// lump after the other on the calling thread.
static void RunAlone(pipeline_t* p, worker_t* workers, int count, int from, bool Decode,
                     bool Encode)
{
    bool checking = p->checking;
    StopWorkers(p, workers, count);
    FreePipe(p, workers);
    Sys_ReleaseWorkers();
    // Its failure, if any, is kept for the commit.
    Sys_StopWriteback();
    for (int lump = from; lump < numlumps; lump++)
    {
        if (checking)
        {
            J_TestLump(lump);
        }
        else
        {
            CopyLump(lump, Decode, Encode);
        }
    }
}

// Writes the pieces of the jobs from to to - 1 (piece i of job from + i) in
// one gathered write and frees the jobs; false when the write fails (the
// jobs are kept then).
static bool WritePieces(pipeline_t* p, const sys_piece_t* pieces, int from, int to)
{
    if (to > from && !W_TryWriteGather(pieces, to - from))
    {
        return false;
    }
    for (int lump = from; lump < to; lump++)
    {
        W_FreeJob(&p->jobs[lump % p->slots]);
    }
    return true;
}

// Writes worked jobs from from on, in index order and in one gathered
// write, until to, PIPE_GATHER jobs or PIPE_WRITESTEP bytes; returns the
// first job it left. A job that failed ends the run once the bytes of those
// before it are out, as it would one lump at a time; but a job whose memory
// ran out only stops the writes there, with *alone set: it is to be done
// again without the pool.
static int WriteWorked(pipeline_t* p, worker_t* workers, int count, int from, int to, bool* alone)
{
    sys_piece_t pieces[PIPE_GATHER];
    long long bytes = 0;
    int lump = from;
    for (; lump < to && lump - from < PIPE_GATHER && bytes < PIPE_WRITESTEP; lump++)
    {
        lumpjob_t* job = &p->jobs[lump % p->slots];
        if (job->error == JOB_MORE)
        {
            W_FinishJob(job, nullptr);
        }
        if (job->error == JOB_OK)
        {
            job->error = W_PlaceJob(job, &pieces[lump - from]);
        }
        if (job->error != JOB_OK)
        {
            if (!WritePieces(p, pieces, from, lump))
            {
                job->error = JOB_WRITE;
            }
            if (job->error == JOB_MEMORY)
            {
                *alone = true;
                return lump;
            }
            Fail(p, workers, count, job);
        }
        bytes += pieces[lump - from].len;
    }
    if (!WritePieces(p, pieces, from, lump))
    {
        lumpjob_t* job = &p->jobs[(lump - 1) % p->slots];
        job->error = JOB_WRITE;
        Fail(p, workers, count, job);
    }
    return lump;
}

// Ends the worked jobs from from to to - 1 of a -TEST run in index order,
// as WriteWorked writes those of the other runs: each is checked and
// reported (J_Tested); a read that failed ends the run there, and a job whose
// memory ran out stops there with *alone set, as in WriteWorked.
static int CheckWorked(pipeline_t* p, worker_t* workers, int count, int from, int to, bool* alone)
{
    for (int lump = from; lump < to; lump++)
    {
        lumpjob_t* job = &p->jobs[lump % p->slots];
        if (job->error == JOB_MORE)
        {
            W_FinishJob(job, nullptr);
        }
        if (job->error == JOB_MEMORY)
        {
            *alone = true;
            return lump;
        }
        if (job->error != JOB_OK)
        {
            Fail(p, workers, count, job);
        }
        J_Tested(job);
    }
    return to;
}

// The pool's arrays, locks and rings for threads workers, and its first
// lump; false when any of them cannot be had (what was had is freed by
// FreePipe all the same).
static bool SetUpPipe(pipeline_t* p, int first, bool Encode, bool checking, int threads)
{
    memset(p, 0, sizeof(*p));
    p->slots = PIPE_SLOTS_PER_WORKER * threads;
    p->jobs = (lumpjob_t*)calloc((size_t)p->slots, sizeof(lumpjob_t));
    p->memory = (long long*)calloc((size_t)p->slots, sizeof(long long));
    p->inend = (long long*)calloc((size_t)p->slots, sizeof(long long));
    p->outend = (long long*)calloc((size_t)p->slots, sizeof(long long));
    p->worked = (bool*)calloc((size_t)p->slots, sizeof(bool));
    p->lock = Sys_NewLock();
    p->queued = Sys_NewWake();
    p->done = Sys_NewWake();
    p->in.size = PIPE_INRING;
    p->out.size = PIPE_OUTRING;
    p->in.base = (unsigned char*)Sys_AllocBlock(p->in.size);
    p->out.base = (unsigned char*)Sys_AllocBlock(p->out.size);
    p->taken = p->planned = first;
    p->waitfor = -1;
    p->encoding = Encode;
    p->checking = checking;
    return p->jobs != nullptr && p->memory != nullptr && p->inend != nullptr &&
           p->outend != nullptr && p->worked != nullptr && p->lock != nullptr &&
           p->queued != nullptr && p->done != nullptr && p->in.base != nullptr &&
           p->out.base != nullptr;
}

// Plans the lumps from *nextplan on while the ring of jobs and the byte
// rings have room, lending each its buffers, and hands them to the workers
// at once; nextwrite is the first lump not yet written. Returns whether any
// was planned.
static bool PlanAhead(pipeline_t* p, int* nextplan, int nextwrite, bool Decode, bool Encode)
{
    int planfrom = *nextplan;
    while (*nextplan < numlumps && *nextplan - nextwrite < p->slots)
    {
        int slot = *nextplan % p->slots;
        lumpjob_t* next = &p->jobs[slot];
        if (p->checking)
        {
            W_PlanCheckJob(next, *nextplan);
        }
        else
        {
            W_PlanJob(next, *nextplan, Decode, Encode);
        }
        bool reads = next->kind != LUMP_EMPTY && next->kind != LUMP_SKIP && next->first > 0;
        // A lump a few bytes behind the last one's end in the file gets
        // those bytes before its own in the ring, so that both are read at
        // once.
        long long gap =
            reads && p->inend_at != nullptr ? (long long)next->inpos - p->inend_pos : -1;
        gap = gap >= 0 && gap <= PIPE_READGAP ? gap : 0;
        long long inneed = reads ? gap + next->first : 0;
        long long outneed = W_JobOutputRoom(next);
        // The output ring's room first: an input lent and then given back
        // would have moved the head.
        ring_t outsave = p->out;
        unsigned char* outbuf = RingLend(&p->out, outneed, &p->outend[slot]);
        unsigned char* inbuf =
            outbuf != nullptr ? RingLend(&p->in, inneed, &p->inend[slot]) : nullptr;
        if (inbuf == nullptr)
        {
            p->out = outsave;
            break;
        }
        if (reads)
        {
            next->input = inbuf + gap;
            next->inputlent = true;
            p->inend_pos = (long long)next->inpos + next->first;
            p->inend_at = next->input + next->first;
        }
        else
        {
            p->inend_at = nullptr;
        }
        if (outneed > 0)
        {
            next->spare = outbuf;
            next->sparelen = outneed;
        }
        p->memory[slot] = inneed + outneed;
        p->worked[slot] = false;
        (*nextplan)++;
    }
    if (*nextplan == planfrom)
    {
        return false;
    }
    Sys_Lock(p->lock);
    p->planned = *nextplan;
    // An idle worker for each run of PIPE_TAKE bytes that waits; the count
    // stops where every idle one has its run.
    long long enough = (long long)p->idle * PIPE_TAKE;
    long long waiting = 0;
    for (int lump = p->taken; lump < p->planned && waiting < enough; lump++)
    {
        waiting += p->memory[lump % p->slots] + 1;
    }
    for (int wake = p->idle; wake > 0 && waiting > 0; wake--)
    {
        Sys_Signal(p->queued);
        waiting -= PIPE_TAKE;
    }
    Sys_Unlock(p->lock);
    return true;
}

// Waits until the lump the writer needs next is worked, or, when no worker
// has taken it yet, works its run on the calling thread; false when no
// worker got a window, and so none will ever work it.
static bool WaitForWorked(pipeline_t* p, int nextwrite)
{
    Sys_Lock(p->lock);
    if (p->taken == nextwrite && p->taken < p->planned && p->live > 0)
    {
        // No worker has taken it yet: the writer works the run itself
        // rather than wait for one to wake (on a busy machine a wake-up
        // took milliseconds, and every write waited behind it).
        int to = TakeRun(p);
        Sys_Unlock(p->lock);
        WorkRun(p, nextwrite, to, p->encoding ? W_MainEncoder() : nullptr);
        Sys_Lock(p->lock);
        MarkWorked(p, nextwrite, to);
        Sys_Unlock(p->lock);
        return true;
    }
    if (p->idle > 0 && p->taken < p->planned)
    {
        Sys_Broadcast(p->queued);
    }
    p->waitfor = nextwrite;
    while (!p->worked[nextwrite % p->slots] && (p->live > 0 || p->starting > 0))
    {
        Sys_Wait(p->done, p->lock);
    }
    p->waitfor = -1;
    bool worked = p->worked[nextwrite % p->slots];
    Sys_Unlock(p->lock);
    return worked;
}

void J_PoolLumps(int first, bool Decode, bool Encode, bool checking, int threads)
{
    pipeline_t pipe;
    pipeline_t* p = &pipe;
    worker_t* workers = (worker_t*)calloc((size_t)threads, sizeof(worker_t));
    int count = 0;
    int nextplan = first;
    int nextwrite = first;
    if (SetUpPipe(p, first, Encode, checking, threads) && workers != nullptr)
    {
        // The first jobs are there when the first worker starts, while the
        // others are still being started.
        PlanAhead(p, &nextplan, nextwrite, Decode, Encode);
        Sys_PrepareWorkers();
        count = StartWorkers(p, workers, threads);
    }
    if (count == 0)
    {
        // No memory for a pool, not even for one worker: one lump after the
        // other, on this thread.
        RunAlone(p, workers, 0, first, Decode, Encode);
        return;
    }

    if (!checking)
    {
        Sys_SyncAlongside();
    }
    while (nextwrite < numlumps)
    {
        // The worked lumps in order, as many as one write step takes, with
        // one look at their flags: the lock is wanted by every worker.
        Sys_Lock(p->lock);
        int ready = nextwrite;
        while (ready < nextplan && ready - nextwrite < PIPE_GATHER && p->worked[ready % p->slots])
        {
            ready++;
        }
        if (p->taken == numlumps && !p->stop)
        {
            // Every job is taken: the workers may go as soon as theirs are
            // worked, and leave while the last writes are made rather than
            // after them (on a busy machine their wake-ups and ends took up
            // to 20 ms).
            p->stop = true;
            Sys_Broadcast(p->queued);
        }
        Sys_Unlock(p->lock);
        bool wrote = ready > nextwrite;
        if (wrote)
        {
            // One step at a time, so that the planning below keeps the
            // workers going while the writes take their time.
            bool alone = false;
            int written = checking ? CheckWorked(p, workers, count, nextwrite, ready, &alone)
                                   : WriteWorked(p, workers, count, nextwrite, ready, &alone);
            if (alone)
            {
                RunAlone(p, workers, count, written, Decode, Encode);
                return;
            }
            for (; nextwrite < written; nextwrite++)
            {
                RingReturn(&p->in, p->inend[nextwrite % p->slots]);
                RingReturn(&p->out, p->outend[nextwrite % p->slots]);
            }
        }
        if (PlanAhead(p, &nextplan, nextwrite, Decode, Encode) || wrote)
        {
            continue;
        }
        if (nextplan == nextwrite && nextplan < numlumps)
        {
            // Nothing in flight, and the next lump needs more than a whole
            // ring: alone, in buffers of its own, with the output's room
            // known.
            lumpjob_t* next = &p->jobs[nextplan % p->slots];
            if (checking)
            {
                W_PlanCheckJob(next, nextplan);
            }
            else
            {
                W_PlanJob(next, nextplan, Decode, Encode);
            }
            lzencoder_t* z = next->kind == LUMP_ENCODE ? W_MainEncoder() : nullptr;
            next->error = W_RunJob(next, z);
            if (next->error == JOB_MEMORY)
            {
                // The workers' windows and the rings may hold what the lump
                // lacks.
                RunAlone(p, workers, count, nextplan, Decode, Encode);
                return;
            }
            if (next->error != JOB_OK)
            {
                Fail(p, workers, count, next);
            }
            if (checking)
            {
                J_Tested(next);
            }
            nextplan++;
            nextwrite++;
            Sys_Lock(p->lock);
            p->taken = p->planned = nextplan;
            Sys_Unlock(p->lock);
            continue;
        }
        // Nothing to write yet and nothing more to plan: the writer waits
        // for the next lump.
        if (!WaitForWorked(p, nextwrite))
        {
            // Every worker went without a window: no job was taken.
            RunAlone(p, workers, count, nextwrite, Decode, Encode);
            return;
        }
    }

    StopWorkers(p, workers, count);
    FreePipe(p, workers);
}
