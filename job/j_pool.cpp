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
// Memory is bounded by the ring's length and by a byte budget for the lumps
// between their planning and their write. A lump that needs more than the
// whole budget waits until nothing else is in flight, and then goes through
// the sequential steps on the calling thread alone.
//
// Memory that runs out makes the pool smaller rather than ending the run: a
// worker that cannot get its window leaves at once, and the others take its
// share; when a lump's own memory runs out (or no worker got a window), its
// turn stops every worker, frees all that the pool holds and goes on one
// lump after the other on the calling thread, as a run with
// VORLAN_THREADS=1 does, which then reports the memory only if it too runs
// out.

#include "job/j_pool.h"
#include "wad/w_copy.h"
#include "wad/w_wad.h"
#include "sys/sys_thread.h"
#include "sys/sys_file.h"
#include "sys/sys_console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Most threads that VORLAN_THREADS may ask for, and the default's cap. On a
// game WAD more than 16 workers cannot pay off, as its largest lumps then
// take as long as a worker's share of the rest.
#define PIPE_MAXTHREADS 64
#define PIPE_DEFAULTTHREADS 16

// Up to this many processors the default has a worker on each; above, one
// fewer, leaving one to the calling thread, which plans, writes and syncs.
// Its share grows with the workers: -ENCODE of freedoom2.wad on 4 and 8
// processors was 29 % and 6 % faster with a worker on each than with one
// fewer, on 12 and 15 6 % and 1 % slower.
#define PIPE_SHAREDCPUS 8

// Lumps in flight per worker, and the bytes that all of them may hold. A
// game WAD's largest lumps (a big map's SIDEDEFS and REJECT) take a worker
// several milliseconds, while the others go on with the lumps behind them
// until the ring or the budget is full: then they wait. 128 small lumps
// per worker and 16 MiB, about 7 MiB of input, keep them busy that long
// (32 MiB was no faster).
#define PIPE_SLOTS_PER_WORKER 128
#define PIPE_BUDGET (16LL << 20)

// A worker takes the planned lumps in a run of at least this many bytes (or
// all of them), and the planner wakes an idle worker for each run of that
// many that waits: most lumps of a game WAD are a few KiB, and a wake-up per
// lump would cost as much as the lump.
#define PIPE_TAKE (64 * 1024)

// Lumps whose bytes go out in one gathered write, at most, and the bytes
// after which the writer stops to plan more.
#define PIPE_GATHER 256
#define PIPE_WRITESTEP (1LL << 20)

// Workers compress a lump with the window and locals only; this is ample.
#define PIPE_STACK (512 * 1024)

typedef struct
{
    sys_lock_t* lock;
    sys_wake_t* queued; // a job to take, or the end
    sys_wake_t* done;   // a job worked
    lumpjob_t* jobs;    // the job of lump i is in slot i % slots
    long long* memory;  // what each slot's job may hold
    bool* worked;       // per slot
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

int J_Threads(void)
{
    const char* env = getenv("VORLAN_THREADS");
    if (env != nullptr && *env != '\0')
    {
        // Digits past the cap are read but no longer counted: a positive
        // integer all the same.
        long long n = 0;
        const char* c = env;
        for (; *c >= '0' && *c <= '9'; c++)
        {
            if (n <= PIPE_MAXTHREADS)
            {
                n = n * 10 + (*c - '0');
            }
        }
        if (*c == '\0' && n >= 1)
        {
            return n < PIPE_MAXTHREADS ? (int)n : PIPE_MAXTHREADS;
        }
    }
    int cpus = Sys_CpuCount();
    int workers = cpus > PIPE_SHAREDCPUS ? cpus - 1 : cpus;
    return workers < PIPE_DEFAULTTHREADS ? workers : PIPE_DEFAULTTHREADS;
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
        int to = from;
        long long bytes = 0;
        while (to < p->planned && bytes < PIPE_TAKE)
        {
            bytes += p->memory[to % p->slots] + 1;
            to++;
        }
        p->taken = to;
        Sys_Unlock(p->lock);

        for (int lump = from; lump < to; lump++)
        {
            // A job whose read failed only waits for its turn to be
            // reported.
            lumpjob_t* job = &p->jobs[lump % p->slots];
            job->error = W_ReadJob(job);
            if (job->error == JOB_OK)
            {
                W_WorkJob(job, z, -1);
            }
        }

        Sys_Lock(p->lock);
        for (int lump = from; lump < to; lump++)
        {
            p->worked[lump % p->slots] = true;
        }
        if (p->waitfor >= from && p->waitfor < to)
        {
            Sys_Signal(p->done);
        }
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

// Releases the ring, every job still in it included; any of its arrays
// may be null, when its allocation failed.
static void FreePipe(pipeline_t* p, worker_t* workers)
{
    for (int i = 0; p->jobs != nullptr && i < p->slots; i++)
    {
        W_FreeJob(&p->jobs[i]);
    }
    Sys_FreeWake(p->queued);
    Sys_FreeWake(p->done);
    Sys_FreeLock(p->lock);
    free(p->jobs);
    free(p->memory);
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
    FreePipe(p, workers);
    W_JobFailed(&failed);
}

int checkedlumps;
int badlumps;

// The end of a worked LUMP_VERIFY job, in index order on the thread of the
// messages: counts it, and reports it on stderr by index and name when its
// stream does not end within the bytes its entry gives, or does not expand
// to exactly its directory size. Releases its buffers.
static void Tested(lumpjob_t* job)
{
    if (job->kind == LUMP_VERIFY)
    {
        checkedlumps++;
        char why[128];
        why[0] = '\0';
        if (job->lzerror != 0)
        {
            snprintf(why, sizeof(why), "%s", W_StreamFault(job->lzerror));
        }
        else if (job->size != job->insize)
        {
            snprintf(why, sizeof(why), "its stream expands to %d bytes, its directory size is %d",
                     (int)job->size, (int)job->insize);
        }
        if (why[0] != '\0')
        {
            badlumps++;
            char name[9];
            W_LumpName(job->lump, name);
            Sys_Report("vorlan: %s: entry %d (%s): %s\n", mapinname, job->lump, name, why);
        }
    }
    W_FreeJob(job);
}

// The check of -TEST for one entry, on the calling thread alone. Ends the run
// when it cannot be read.
static void TestLump(int lump)
{
    lumpjob_t job;
    W_PlanCheckJob(&job, lump);
    job.error = W_RunJob(&job, nullptr);
    if (job.error != JOB_OK)
    {
        W_JobFailed(&job);
    }
    Tested(&job);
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
            TestLump(lump);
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
// reported (Tested); a read that failed ends the run there, and a job
// whose memory ran out stops there with *alone set, as in WriteWorked.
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
        Tested(job);
    }
    return to;
}

// PipeLumps, or with checking the -TEST run of J_TestLumps.
static void PipeLumps(int first, bool Decode, bool Encode, bool checking, int threads)
{
    pipeline_t pipe;
    pipeline_t* p = &pipe;
    memset(p, 0, sizeof(*p));
    p->slots = PIPE_SLOTS_PER_WORKER * threads;
    p->jobs = (lumpjob_t*)calloc((size_t)p->slots, sizeof(lumpjob_t));
    p->memory = (long long*)calloc((size_t)p->slots, sizeof(long long));
    p->worked = (bool*)calloc((size_t)p->slots, sizeof(bool));
    worker_t* workers = (worker_t*)calloc((size_t)threads, sizeof(worker_t));
    p->lock = Sys_NewLock();
    p->queued = Sys_NewWake();
    p->done = Sys_NewWake();
    p->taken = p->planned = first;
    p->waitfor = -1;
    p->encoding = Encode;
    p->checking = checking;
    int count = 0;
    if (p->jobs != nullptr && p->memory != nullptr && p->worked != nullptr && workers != nullptr &&
        p->lock != nullptr && p->queued != nullptr && p->done != nullptr)
    {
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
    int nextplan = first;
    int nextwrite = first;
    long long inflight = 0;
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
                inflight -= p->memory[nextwrite % p->slots];
            }
        }

        // Plan ahead while the ring and the budget allow, and hand the new
        // jobs over at once.
        int planfrom = nextplan;
        while (nextplan < numlumps && nextplan - nextwrite < p->slots)
        {
            int slot = nextplan % p->slots;
            lumpjob_t* next = &p->jobs[slot];
            if (checking)
            {
                W_PlanCheckJob(next, nextplan);
            }
            else
            {
                W_PlanJob(next, nextplan, Decode, Encode);
            }
            long long need = W_JobMemory(next);
            if (need > PIPE_BUDGET || inflight + need > PIPE_BUDGET)
            {
                break;
            }
            p->memory[slot] = need;
            p->worked[slot] = false;
            inflight += need;
            nextplan++;
        }
        if (nextplan > planfrom)
        {
            Sys_Lock(p->lock);
            p->planned = nextplan;
            // An idle worker for each run of PIPE_TAKE bytes that waits; the
            // count stops where every idle one has its run.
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
            continue;
        }
        if (wrote)
        {
            continue;
        }
        if (nextplan == nextwrite && nextplan < numlumps)
        {
            // Nothing in flight, and the next lump needs more than the whole
            // budget: alone, with the output's room known.
            lumpjob_t* next = &p->jobs[nextplan % p->slots];
            lzencoder_t* z = next->kind == LUMP_ENCODE ? W_MainEncoder() : nullptr;
            next->error = W_RunJob(next, z);
            if (next->error == JOB_MEMORY)
            {
                // The workers' windows may hold what the lump lacks.
                RunAlone(p, workers, count, nextplan, Decode, Encode);
                return;
            }
            if (next->error != JOB_OK)
            {
                Fail(p, workers, count, next);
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
        Sys_Lock(p->lock);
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
        bool noworker = !p->worked[nextwrite % p->slots];
        Sys_Unlock(p->lock);
        if (noworker)
        {
            // Every worker went without a window: no job was taken.
            RunAlone(p, workers, count, nextwrite, Decode, Encode);
            return;
        }
    }

    StopWorkers(p, workers, count);
    FreePipe(p, workers);
}

void J_TestLumps(void)
{
    checkedlumps = 0;
    badlumps = 0;
    int threads = J_Threads();
    if (threads > 1 && numlumps > 1)
    {
        PipeLumps(0, true, false, true, threads);
        return;
    }
    for (int lump = 0; lump < numlumps; lump++)
    {
        TestLump(lump);
    }
}

void J_CopyLumps(int first, bool Decode, bool Encode)
{
    int threads = (Decode || Encode) ? J_Threads() : 1;
    if (threads > 1 && numlumps - first > 1)
    {
        PipeLumps(first, Decode, Encode, false, threads);
        return;
    }
    for (int lump = first; lump < numlumps; lump++)
    {
        CopyLump(lump, Decode, Encode);
    }
}
