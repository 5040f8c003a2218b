// SPDX-License-Identifier: MIT
// The codec modes on several threads.
//
// The calling thread does all the file work: it reads each lump's bytes in
// index order into a slot of a ring, and once a worker has compressed or
// expanded the lump it writes it, in index order again. Workers touch only
// the job they took and their own window, so the bytes and the directory
// are those of the sequential run, and every message comes from the calling
// thread: a step that fails leaves its error in the job, and the run ends
// when that job's turn to be written comes, as it would have ended there
// one lump at a time. Before it ends, every worker is stopped and joined,
// so no other thread is left running while the message is printed and the
// output removed.
//
// Memory is bounded by the ring's length and by a byte budget for the lumps
// between their read and their write. A lump that needs more than the whole
// budget waits until nothing else is in flight, and then goes through the
// sequential steps on the calling thread alone.

#include "wad/w_pipeline.h"
#include "wad/w_copy.h"
#include "wad/w_wad.h"
#include "sys/sys_file.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <thread>
#else
#include <csignal>
#include <unistd.h>
#endif

// Most threads that VORLAN_THREADS may ask for, and the default's cap. The
// calling thread reads, writes and syncs alone, and on a game WAD more than
// 8 workers were never faster (-ENCODE of freedoom2.wad with 1, 2, 4, 8 and
// 16 on 16 CPUs); on a machine that other work shares they were slower.
#define PIPE_MAXTHREADS 64
#define PIPE_DEFAULTTHREADS 8

// Lumps in flight per worker, and the bytes that all of them may hold.
#define PIPE_SLOTS_PER_WORKER 32
#define PIPE_BUDGET (8LL << 20)

// A worker takes the lumps that are read in a run of at least this many
// bytes (or all of them), and the reader wakes an idle worker when that many
// wait: most lumps of a game WAD are a few KiB, and a wake-up per lump
// would cost as much as the lump.
#define PIPE_TAKE (64 * 1024)

// Workers compress a lump with the window and locals only; this is ample.
#define PIPE_STACK (512 * 1024)

typedef struct
{
    pthread_mutex_t lock;
    pthread_cond_t queued; // a job to take, or the end
    pthread_cond_t done;   // a job worked
    lumpjob_t* jobs;       // the job of lump i is in slot i % slots
    long long* memory;     // what each slot's job holds
    bool* worked;          // per slot
    int slots;
    int taken;   // the next lump that a worker takes
    int readto;  // lumps below this are read and may be taken
    int idle;    // workers waiting for a job
    int waitfor; // the lump the writer waits for, or -1
    bool stop;
} pipeline_t;

typedef struct
{
    pipeline_t* pipe;
    lzencoder_t* z;
    pthread_t thread;
} worker_t;

// Processors the system has online, or 0 when it cannot tell. On Linux the
// C library's count, which std::thread::hardware_concurrency gives there
// too: asked directly, the tool needs nothing of the C++ library, which a
// map run would otherwise spend a tenth of its time loading.
static unsigned OnlineProcessors(void)
{
#ifdef _WIN32
    return std::thread::hardware_concurrency();
#else
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (unsigned)n : 0;
#endif
}

int W_PipeThreads(void)
{
    const char* env = getenv("VORLAN_THREADS");
    if (env != nullptr && *env != '\0')
    {
        long long n = 0;
        const char* c = env;
        while (*c >= '0' && *c <= '9' && n <= PIPE_MAXTHREADS)
        {
            n = n * 10 + (*c - '0');
            c++;
        }
        if (*c == '\0' && n >= 1)
        {
            return n < PIPE_MAXTHREADS ? (int)n : PIPE_MAXTHREADS;
        }
        if (n > PIPE_MAXTHREADS && *c >= '0' && *c <= '9')
        {
            // Digits beyond the cap: a positive integer all the same.
            while (*c >= '0' && *c <= '9')
            {
                c++;
            }
            if (*c == '\0')
            {
                return PIPE_MAXTHREADS;
            }
        }
    }
    unsigned cpus = OnlineProcessors();
    if (cpus < 1)
    {
        cpus = 1;
    }
    return cpus < PIPE_DEFAULTTHREADS ? (int)cpus : PIPE_DEFAULTTHREADS;
}

static void* WorkerMain(void* arg)
{
    worker_t* w = (worker_t*)arg;
    pipeline_t* p = w->pipe;
    pthread_mutex_lock(&p->lock);
    for (;;)
    {
        while (!p->stop && p->taken >= p->readto)
        {
            p->idle++;
            pthread_cond_wait(&p->queued, &p->lock);
            p->idle--;
        }
        if (p->stop)
        {
            break;
        }
        int from = p->taken;
        int to = from;
        long long bytes = 0;
        while (to < p->readto && bytes < PIPE_TAKE)
        {
            bytes += p->memory[to % p->slots] + 1;
            to++;
        }
        p->taken = to;
        pthread_mutex_unlock(&p->lock);

        for (int lump = from; lump < to; lump++)
        {
            // A job whose read failed only waits for its turn to be
            // reported.
            lumpjob_t* job = &p->jobs[lump % p->slots];
            if (job->error == JOB_OK)
            {
                W_WorkJob(job, w->z, -1);
            }
        }

        pthread_mutex_lock(&p->lock);
        for (int lump = from; lump < to; lump++)
        {
            p->worked[lump % p->slots] = true;
        }
        if (p->waitfor >= from && p->waitfor < to)
        {
            pthread_cond_signal(&p->done);
        }
    }
    pthread_mutex_unlock(&p->lock);
    return nullptr;
}

// Starts up to count workers; returns how many run. Signals stay with the
// calling thread, whose handlers put the terminal back and remove the
// temporary output.
static int StartWorkers(pipeline_t* p, worker_t* workers, int count, bool Encode)
{
    // The windows are made here, before any worker runs: their pages are
    // then written by one thread, without faults in many at once.
    for (int i = 0; i < count; i++)
    {
        workers[i].pipe = p;
        workers[i].z = Encode ? newencoder() : nullptr;
        if (Encode && workers[i].z == nullptr)
        {
            count = i;
        }
    }
#ifndef _WIN32
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
#endif
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, PIPE_STACK);
    int started = 0;
    for (; started < count; started++)
    {
        if (pthread_create(&workers[started].thread, &attr, WorkerMain, &workers[started]) != 0)
        {
            break;
        }
    }
    for (int i = started; i < count; i++)
    {
        freeencoder(workers[i].z);
    }
    pthread_attr_destroy(&attr);
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
#endif
    return started;
}

static void StopWorkers(pipeline_t* p, worker_t* workers, int count)
{
    pthread_mutex_lock(&p->lock);
    p->stop = true;
    pthread_cond_broadcast(&p->queued);
    pthread_mutex_unlock(&p->lock);
    for (int i = 0; i < count; i++)
    {
        pthread_join(workers[i].thread, nullptr);
        freeencoder(workers[i].z);
    }
}

// Releases the ring, every job still in it included.
static void FreePipe(pipeline_t* p, worker_t* workers)
{
    for (int i = 0; i < p->slots; i++)
    {
        W_FreeJob(&p->jobs[i]);
    }
    pthread_cond_destroy(&p->queued);
    pthread_cond_destroy(&p->done);
    pthread_mutex_destroy(&p->lock);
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

void W_PipeLumps(int first, bool Decode, bool Encode, int threads)
{
    pipeline_t pipe;
    pipeline_t* p = &pipe;
    memset(p, 0, sizeof(*p));
    p->slots = PIPE_SLOTS_PER_WORKER * threads;
    p->jobs = (lumpjob_t*)calloc((size_t)p->slots, sizeof(lumpjob_t));
    p->memory = (long long*)calloc((size_t)p->slots, sizeof(long long));
    p->worked = (bool*)calloc((size_t)p->slots, sizeof(bool));
    worker_t* workers = (worker_t*)calloc((size_t)threads, sizeof(worker_t));
    pthread_mutex_init(&p->lock, nullptr);
    pthread_cond_init(&p->queued, nullptr);
    pthread_cond_init(&p->done, nullptr);
    p->taken = p->readto = first;
    p->waitfor = -1;
    int count = 0;
    if (p->jobs != nullptr && p->memory != nullptr && p->worked != nullptr && workers != nullptr)
    {
        count = StartWorkers(p, workers, threads, Encode);
    }
    if (count == 0)
    {
        // No memory for a pool, not even for one worker: one lump after the
        // other, on this thread.
        FreePipe(p, workers);
        for (int lump = first; lump < numlumps; lump++)
        {
            CopyLump(lump, Decode, Encode);
        }
        return;
    }

    Sys_SyncAlongside();
    int nextread = first;
    int nextwrite = first;
    long long inflight = 0;
    bool readfailed = false;
    while (nextwrite < numlumps)
    {
        lumpjob_t* job = &p->jobs[nextwrite % p->slots];
        pthread_mutex_lock(&p->lock);
        bool ready = nextwrite < nextread && p->worked[nextwrite % p->slots];
        pthread_mutex_unlock(&p->lock);

        if (ready)
        {
            if (job->error == JOB_MORE)
            {
                W_FinishJob(job, nullptr);
            }
            if (job->error == JOB_OK)
            {
                job->error = W_WriteJob(job);
            }
            if (job->error != JOB_OK)
            {
                Fail(p, workers, count, job);
            }
            inflight -= p->memory[nextwrite % p->slots];
            nextwrite++;
            continue;
        }

        // Read ahead while the ring and the budget allow; nothing is read
        // behind a lump whose read failed, as the run ends there.
        if (!readfailed && nextread < numlumps && nextread - nextwrite < p->slots)
        {
            int slot = nextread % p->slots;
            lumpjob_t* next = &p->jobs[slot];
            W_PlanJob(next, nextread, Decode, Encode);
            long long need = W_JobMemory(next);
            if (need > PIPE_BUDGET && nextread == nextwrite)
            {
                // Alone, and with the output's room known.
                lzencoder_t* z = next->kind == LUMP_ENCODE ? W_MainEncoder() : nullptr;
                next->error = W_RunJob(next, z);
                if (next->error != JOB_OK)
                {
                    Fail(p, workers, count, next);
                }
                nextread++;
                nextwrite++;
                pthread_mutex_lock(&p->lock);
                p->taken = p->readto = nextread;
                pthread_mutex_unlock(&p->lock);
                continue;
            }
            if (need <= PIPE_BUDGET && inflight + need <= PIPE_BUDGET)
            {
                next->error = W_ReadJob(next);
                readfailed = next->error != JOB_OK;
                p->memory[slot] = need;
                inflight += need;
                nextread++;
                pthread_mutex_lock(&p->lock);
                p->worked[slot] = false;
                p->readto = nextread;
                if (p->idle > 0)
                {
                    long long waiting = 0;
                    for (int lump = p->taken; lump < p->readto && waiting < PIPE_TAKE; lump++)
                    {
                        waiting += p->memory[lump % p->slots] + 1;
                    }
                    if (waiting >= PIPE_TAKE)
                    {
                        pthread_cond_signal(&p->queued);
                    }
                }
                pthread_mutex_unlock(&p->lock);
                continue;
            }
        }

        // Nothing to write yet and nothing more to read: every lump read
        // goes to a worker, and the writer waits for the next one.
        pthread_mutex_lock(&p->lock);
        if (p->idle > 0 && p->taken < p->readto)
        {
            pthread_cond_broadcast(&p->queued);
        }
        p->waitfor = nextwrite;
        while (!p->worked[nextwrite % p->slots])
        {
            pthread_cond_wait(&p->done, &p->lock);
        }
        p->waitfor = -1;
        pthread_mutex_unlock(&p->lock);
    }

    StopWorkers(p, workers, count);
    FreePipe(p, workers);
}

void W_CopyLumps(int first, bool Decode, bool Encode)
{
    int threads = (Decode || Encode) ? W_PipeThreads() : 1;
    if (threads > 1 && numlumps - first > 1)
    {
        W_PipeLumps(first, Decode, Encode, threads);
        return;
    }
    for (int lump = first; lump < numlumps; lump++)
    {
        CopyLump(lump, Decode, Encode);
    }
}
