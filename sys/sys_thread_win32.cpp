// SPDX-License-Identifier: MIT
// What the workers need of the system, on Windows.

#include "sys/sys_thread.h"

#include <pthread.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>

// Runs the workers' threads through pthreads and takes their large buffers from virtual memory
// calls, apart from the heap. A handle holds just the thread id, as the library owns the stack;
// Sys_StartThread allocates it and Sys_JoinThread frees it, so each started thread is joined
// exactly once.
struct sys_thread_s
{
    pthread_t thread;
};

int Sys_CpuCount(void)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? (int)info.dwNumberOfProcessors : 1;
}

void Sys_PrepareWorkers(void) {}

void Sys_ReleaseWorkers(void) {}

void* Sys_AllocBlock(long long n)
{
    if (n <= 0 || (unsigned long long)n > SIZE_MAX)
    {
        return nullptr;
    }
    return VirtualAlloc(nullptr, (SIZE_T)n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void Sys_FreeBlock(void* block, long long)
{
    if (block != nullptr)
    {
        // MEM_RELEASE demands a size of 0 and gives back the whole reservation, so the caller's
        // length goes unused.
        VirtualFree(block, 0, MEM_RELEASE);
    }
}

sys_thread_t* Sys_StartThread(void* (*main)(void*), void* arg, size_t stack)
{
    sys_thread_t* t = (sys_thread_t*)malloc(sizeof(sys_thread_t));
    pthread_attr_t attr;
    if (t == nullptr || pthread_attr_init(&attr) != 0)
    {
        // Serves both failures, since free does nothing with null.
        free(t);
        return nullptr;
    }
    pthread_attr_setstacksize(&attr, stack);
    bool started = pthread_create(&t->thread, &attr, main, arg) == 0;
    pthread_attr_destroy(&attr);
    if (!started)
    {
        free(t);
        return nullptr;
    }
    return t;
}

void Sys_JoinThread(sys_thread_t* t)
{
    pthread_join(t->thread, nullptr);
    free(t);
}
