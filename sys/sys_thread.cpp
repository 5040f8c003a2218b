// SPDX-License-Identifier: MIT
// The locks and wake-ups between the workers, on every system: POSIX
// threads' mutexes and condition variables (on Windows those of the
// winpthreads library that the mingw-w64 toolchain's threads come from).

#include "sys/sys_thread.h"

#include <pthread.h>

#include <cstdlib>

struct sys_lock_s
{
    pthread_mutex_t mutex;
};

struct sys_wake_s
{
    pthread_cond_t cond;
};

sys_lock_t* Sys_NewLock(void)
{
    sys_lock_t* l = (sys_lock_t*)malloc(sizeof(sys_lock_t));
    if (l != nullptr && pthread_mutex_init(&l->mutex, nullptr) != 0)
    {
        free(l);
        l = nullptr;
    }
    return l;
}

void Sys_FreeLock(sys_lock_t* l)
{
    if (l != nullptr)
    {
        pthread_mutex_destroy(&l->mutex);
        free(l);
    }
}

sys_wake_t* Sys_NewWake(void)
{
    sys_wake_t* w = (sys_wake_t*)malloc(sizeof(sys_wake_t));
    if (w != nullptr && pthread_cond_init(&w->cond, nullptr) != 0)
    {
        free(w);
        w = nullptr;
    }
    return w;
}

void Sys_FreeWake(sys_wake_t* w)
{
    if (w != nullptr)
    {
        pthread_cond_destroy(&w->cond);
        free(w);
    }
}

void Sys_Lock(sys_lock_t* l)
{
    pthread_mutex_lock(&l->mutex);
}

void Sys_Unlock(sys_lock_t* l)
{
    pthread_mutex_unlock(&l->mutex);
}

void Sys_Wait(sys_wake_t* w, sys_lock_t* l)
{
    pthread_cond_wait(&w->cond, &l->mutex);
}

void Sys_Signal(sys_wake_t* w)
{
    pthread_cond_signal(&w->cond);
}

void Sys_Broadcast(sys_wake_t* w)
{
    pthread_cond_broadcast(&w->cond);
}
