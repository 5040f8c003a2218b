// SPDX-License-Identifier: MIT
// What the units of job/ share among themselves; no other folder includes
// it.

#ifndef J_LOCAL_H
#define J_LOCAL_H

#include "wad/w_copy.h"

// CopyLump(lump, Decode, Encode) for every entry from first on on a pool of
// threads workers, or with checking the checks of -TEST (J_TestLumps); the
// output and every message are those of the lumps one after the other.
// Where the pool cannot be had, or memory runs out in it, the rest goes one
// lump after the other on the calling thread.
void J_PoolLumps(int first, bool Decode, bool Encode, bool checking, int threads);

// The end of a worked LUMP_VERIFY job, in index order on the thread of the
// messages: counts it, and reports it on stderr by index and name when its
// stream does not end within the bytes its entry gives, or does not expand
// to exactly its directory size. Releases its buffers; any other job is
// only released.
void J_Tested(lumpjob_t* job);

// The check of -TEST for one entry, on the calling thread alone. Ends the
// run when it cannot be read.
void J_TestLump(int lump);

#endif
