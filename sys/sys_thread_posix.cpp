// SPDX-License-Identifier: MIT
// What the workers need of the system, on POSIX systems.

#include "sys/sys_thread.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#ifdef __linux__
#include <sched.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

struct sys_thread_s
{
    pthread_t thread;
    void* stack; // the mapping, its faulting page first
    size_t stacklen;
};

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

// glibc's defaults for the three (M_ARENA_MAX does not matter with one
// thread left).
#define MALLOC_DEFAULT_PAD (128 * 1024)

void Sys_ReleaseWorkers(void)
{
#ifdef __GLIBC__
    mallopt(M_TOP_PAD, MALLOC_DEFAULT_PAD);
    mallopt(M_TRIM_THRESHOLD, MALLOC_DEFAULT_PAD);
    mallopt(M_MMAP_THRESHOLD, MALLOC_DEFAULT_PAD);
    malloc_trim(0);
#endif
}

void* Sys_AllocBlock(long long n)
{
    if (n <= 0 || (unsigned long long)n > SIZE_MAX)
    {
        return nullptr;
    }
    void* map =
        mmap(nullptr, (size_t)n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return map == MAP_FAILED ? nullptr : map;
}

void Sys_FreeBlock(void* block, long long n)
{
    if (block != nullptr)
    {
        munmap(block, (size_t)n);
    }
}

sys_thread_t* Sys_StartThread(void* (*main)(void*), void* arg, size_t stack)
{
    sys_thread_t* t = (sys_thread_t*)malloc(sizeof(sys_thread_t));
    if (t == nullptr)
    {
        return nullptr;
    }
    long page = sysconf(_SC_PAGESIZE);
    size_t guard = page > 0 ? (size_t)page : 4096;
    size_t len = (stack + guard - 1) / guard * guard + guard;
    void* map = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
    {
        free(t);
        return nullptr;
    }
    // The stack grows down into the faulting page, not into other memory.
    mprotect(map, guard, PROT_NONE);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    bool started = pthread_attr_init(&attr) == 0;
    if (started)
    {
        started = pthread_attr_setstack(&attr, (char*)map + guard, len - guard) == 0 &&
                  pthread_create(&t->thread, &attr, main, arg) == 0;
        pthread_attr_destroy(&attr);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!started)
    {
        munmap(map, len);
        free(t);
        return nullptr;
    }
    t->stack = map;
    t->stacklen = len;
    return t;
}

void Sys_JoinThread(sys_thread_t* t)
{
    pthread_join(t->thread, nullptr);
    munmap(t->stack, t->stacklen);
    free(t);
}
