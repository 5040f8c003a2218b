// SPDX-License-Identifier: MIT
// What the codec modes' workers need of the system: how many processors
// they may use, and an allocator that suits them.

#ifndef SYS_THREAD_H
#define SYS_THREAD_H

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

#endif
