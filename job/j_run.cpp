// SPDX-License-Identifier: MIT
// Where the codec modes and -TEST run: how many workers a run gets, the runs
// on the calling thread alone, and the counts and reports of -TEST. The pool
// itself is j_pool.cpp.

#include "job/j_local.h"
#include "job/j_pool.h"
#include "wad/w_copy.h"
#include "wad/w_wad.h"
#include "sys/sys_console.h"
#include "sys/sys_msg.h"
#include "sys/sys_thread.h"

#include <cstdio>
#include <cstdlib>

// Most threads that VORLAN_THREADS may ask for, and the default's cap. On a
// game WAD more than 16 workers cannot pay off, as its largest lumps then
// take as long as a worker's share of the rest.
#define PIPE_MAXTHREADS 64
#define PIPE_DEFAULTTHREADS 16

// Up to this many processors the default has a worker on each; above, one
// fewer, leaving one to the calling thread, which plans and writes. Its
// share grows with the workers: -ENCODE of freedoom2.wad on 4 and 8
// processors was 29 % and 6 % faster with a worker on each than with one
// fewer, on 12 and 15 6 % and 1 % slower.
#define PIPE_SHAREDCPUS 8

// The default count starts no more workers than there are shares of this
// many bytes of work (input and output of the lumps) in the run, and none for
// less than two: a worker costs its start, its window, its wake-ups and its
// join, which on a WAD of a few lumps took longer than the lumps (-ENCODE of
// a WAD of two 1000-byte lumps took 26 ms with 14 workers on a busy
// machine, 13 ms alone).
#define PIPE_SHARE (256LL * 1024)

int checkedlumps;
int badlumps;

// The workers that VORLAN_THREADS asks for, or 0 when it asks for none
// (unset, or no positive integer).
static int AskedThreads(void)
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
    return 0;
}

int J_Threads(void)
{
    int asked = AskedThreads();
    if (asked > 0)
    {
        return asked;
    }
    int cpus = Sys_CpuCount();
    int workers = cpus > PIPE_SHAREDCPUS ? cpus - 1 : cpus;
    return workers < PIPE_DEFAULTTHREADS ? workers : PIPE_DEFAULTTHREADS;
}

void J_Tested(lumpjob_t* job)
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
            snprintf(why, sizeof(why), MSG_STREAM_SIZE, (int)job->size, (int)job->insize);
        }
        if (why[0] != '\0')
        {
            badlumps++;
            char name[9];
            W_LumpName(job->lump, name);
            Sys_Report(mapinname, MSG_ENTRY_WHY, job->lump, name, why);
        }
    }
    W_FreeJob(job);
}

void J_TestLump(int lump)
{
    lumpjob_t job;
    W_PlanCheckJob(&job, lump);
    job.error = W_RunJob(&job, nullptr);
    if (job.error != JOB_OK)
    {
        W_JobFailed(&job);
    }
    J_Tested(&job);
}

// The workers for the lumps from first on: J_Threads(), and, for the
// default count, half of it for a run that only expands (-DECODE, -TEST),
// and no more than the run has shares of work for.
static int RunThreads(int first, bool Decode, bool Encode, bool checking)
{
    int threads = J_Threads();
    if (AskedThreads() > 0)
    {
        return threads;
    }
    if (!Encode)
    {
        // Expanding is fast beside writing, and the workers' wake-ups, page
        // faults and ends are not: -DECODE of freedoom2.wad took 48.2 ms
        // with 14 workers, 45.3 ms with 7 and 44.1 ms with 4 (15 processors,
        // 21 alternated rounds, load average 10).
        threads = (threads + 1) / 2;
    }
    long long work = 0;
    for (int lump = first; lump < numlumps && work < threads * PIPE_SHARE; lump++)
    {
        lumpjob_t job;
        if (checking)
        {
            W_PlanCheckJob(&job, lump);
        }
        else
        {
            W_PlanJob(&job, lump, Decode, Encode);
        }
        work += W_JobMemory(&job);
    }
    long long shares = work / PIPE_SHARE;
    return shares < threads ? (shares >= 2 ? (int)shares : 1) : threads;
}

void J_TestLumps(void)
{
    checkedlumps = 0;
    badlumps = 0;
    int threads = RunThreads(0, true, false, true);
    if (threads > 1 && numlumps > 1)
    {
        J_PoolLumps(0, true, false, true, threads);
        return;
    }
    for (int lump = 0; lump < numlumps; lump++)
    {
        J_TestLump(lump);
    }
}

void J_CopyLumps(int first, bool Decode, bool Encode)
{
    int threads = (Decode || Encode) ? RunThreads(first, Decode, Encode, false) : 1;
    if (threads > 1 && numlumps - first > 1)
    {
        J_PoolLumps(first, Decode, Encode, false, threads);
        return;
    }
    for (int lump = first; lump < numlumps; lump++)
    {
        CopyLump(lump, Decode, Encode);
    }
}
