// SPDX-License-Identifier: MIT
// What the workers need of the system, on Windows.

#include "sys/sys_thread.h"

#include <windows.h>

// Starts and joins workers through winpthreads, which looks after each stack itself, so the stack
// fields of sys_thread_t stay empty and the allocator hooks have nothing to do.
int Sys_CpuCount(void)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // Falls back to 1, because callers are promised at least one processor.
    return info.dwNumberOfProcessors > 0 ? (int)info.dwNumberOfProcessors : 1;
}

void Sys_PrepareWorkers(void) {}

void Sys_ReleaseWorkers(void) {}

bool Sys_StartThread(sys_thread_t* t, void* (*main)(void*), void* arg, size_t stack)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
    {
        return false;
    }
    pthread_attr_setstacksize(&attr, stack);
    bool started = pthread_create(&t->thread, &attr, main, arg) == 0;
    pthread_attr_destroy(&attr);
    t->stack = nullptr;
    t->stacklen = 0;
    return started;
}

void Sys_JoinThread(sys_thread_t* t)
{
    pthread_join(t->thread, nullptr);
}
