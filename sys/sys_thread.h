// SPDX-License-Identifier: MIT
// What the codec modes' workers need of the system: how many processors
// they may use, an allocator that suits them, the threads themselves, and
// the locks and wake-ups between them. The handles are opaque: what a system
// keeps in them is its own unit's business.

#ifndef SYS_THREAD_H
#define SYS_THREAD_H

#include <cstddef>

// A thread started by Sys_StartThread, a lock, and a wake-up that threads
// wait for under a lock.
typedef struct sys_thread_s sys_thread_t;
typedef struct sys_lock_s sys_lock_t;
typedef struct sys_wake_s sys_wake_t;

// Processors this process may run on, at least 1.
// POSIX: on Linux those of the process's affinity mask (as taskset or a
//   cpuset sets it), elsewhere the online ones.
// Windows: the processors of the system.
int Sys_CpuCount(void);

// Readies the allocator for workers that each take and give back blocks of
// many KiB, one or two per lump, which other threads free. Call it before
// the first worker starts.
// POSIX: with glibc, every thread then allocates from the one heap, which
//   grows by 16 MiB at a time and keeps what is freed, and blocks up to
//   32 MiB come from it. By default glibc maps, unmaps, grows or trims a
//   heap with a system call for most such blocks, and each of those holds
//   up every other thread that touches new memory meanwhile: on a game
//   WAD, -ENCODE with 14 workers spent most of its time so (70 ms instead
//   of 44). A heap per thread would also set aside 64 MiB of address space
//   for each. The memory kept stays bounded by what the workers hold at
//   once.
//   Elsewhere nothing.
// Windows: nothing; its heap keeps freed blocks by itself.
void Sys_PrepareWorkers(void);

// Puts the allocator back as it was before Sys_PrepareWorkers, once the
// workers are gone, and hands the free memory back to the system, so that
// a run that goes on alone asks for no more than one that never had
// workers (under an address space limit the 16 MiB steps would not fit).
// POSIX: with glibc, the default thresholds and a trim; elsewhere nothing.
// Windows: nothing.
void Sys_ReleaseWorkers(void);

// A block of n bytes, zeroed, for the buffers that the workers fill and the
// writing thread empties over and over; null when it cannot be had. Its
// pages come from the system, not from the heap that the workers share, and
// Sys_FreeBlock(block, n) gives them back at once.
// POSIX: mapped on its own; on Linux in large pages where the system gives
//   them to a mapping that asks (2 MiB: one fault where 512 small pages
//   each take one, on the thread that first touches it).
// Windows: reserved and committed by the system's virtual memory calls.
void* Sys_AllocBlock(long long n);
void Sys_FreeBlock(void* block, long long n);

// Starts a thread that runs main(arg) on a stack of stack bytes, with every
// signal blocked, so that signals stay with the calling thread (whose
// handlers put the terminal back and remove the temporary output), and
// returns its handle; null when it cannot be started (no memory for its
// stack, say), and nothing is left.
// POSIX: the stack is mapped here, below it a page that faults, and is
//   unmapped by Sys_JoinThread: a stack that the C library maps itself stays
//   mapped after the join, for a later thread (glibc keeps up to 40 MiB of
//   them), and would take that address space from a run that goes on alone.
// Windows: the threads of the winpthreads library; no signals to block.
sys_thread_t* Sys_StartThread(void* (*main)(void*), void* arg, size_t stack);

// Waits for a thread from Sys_StartThread to end, and frees its stack and
// its handle.
void Sys_JoinThread(sys_thread_t* t);

// A new lock, not held, or a new wake-up; null when there is no memory for
// it. Sys_FreeLock and Sys_FreeWake release them (null is let be), once no
// thread uses them.
sys_lock_t* Sys_NewLock(void);
void Sys_FreeLock(sys_lock_t* l);
sys_wake_t* Sys_NewWake(void);
void Sys_FreeWake(sys_wake_t* w);

// Takes the lock, waiting for it while another thread holds it; lets it go.
void Sys_Lock(sys_lock_t* l);
void Sys_Unlock(sys_lock_t* l);

// With l held: lets l go, sleeps until w is signalled (or, rarely, for no
// reason: a caller waits in a loop on its own condition), and takes l again.
void Sys_Wait(sys_wake_t* w, sys_lock_t* l);

// Wakes one thread that waits for w, or all of them; none when none waits.
void Sys_Signal(sys_wake_t* w);
void Sys_Broadcast(sys_wake_t* w);

#endif
