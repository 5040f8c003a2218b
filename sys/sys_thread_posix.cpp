// SPDX-License-Identifier: MIT
// What the workers need of the system, on POSIX systems.

#include "sys/sys_thread.h"

#include <csignal>
#include <unistd.h>

#ifdef __linux__
#include <sched.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

int Sys_CpuCount(void)
{
#ifdef __linux__
    // A run confined to a few processors should not start a worker for
    // every processor of the machine.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
    {
        return CPU_COUNT(&set);
    }
#endif
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (int)online : 1;
}

void Sys_PrepareWorkers(void)
{
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TOP_PAD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

bool Sys_StartThread(sys_thread_t* t, void* (*main)(void*), void* arg, size_t stack)
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    bool started = pthread_create(&t->thread, &attr, main, arg) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
}

void Sys_JoinThread(sys_thread_t* t)
{
    pthread_join(t->thread, nullptr);
}
