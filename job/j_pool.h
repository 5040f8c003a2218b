// SPDX-License-Identifier: MIT
// The codec modes and -TEST on a pool of workers. The calling thread plans
// each lump's job (wad/w_copy.h) in index order; workers read and compress,
// expand or check them; the calling thread writes or reports them in index
// order again, so that the output and every message are those of a run
// that takes the lumps one after the other.

#ifndef J_POOL_H
#define J_POOL_H

// Threads that compress or expand: VORLAN_THREADS when it is a positive
// integer, else the machine's processors, within the pool's cap. 1 means no
// thread is started at all.
int J_Threads(void);

// CopyLump(lump, Decode, Encode) for every entry from first on, in index
// order; with Decode or Encode on J_Threads() workers, or, when
// VORLAN_THREADS is not set, on as many as the lumps have work for, and on
// half of J_Threads() at most when the run only expands. Fatal errors end the
// run on the calling thread, with the message of the first failing lump in
// index order, once every worker has stopped.
void J_CopyLumps(int first, bool Decode, bool Encode);

// The check of -TEST: every marked lump read and expanded in memory as
// -DECODE would, in index order on the workers that J_CopyLumps would have, and each bad one
// reported on stderr by index and name, as the checks one after the other would; nothing is
// written. Ends the run when a lump cannot be read.
void J_TestLumps(void);

// Marked lumps that J_TestLumps has checked, and those of them that are bad;
// both start from 0 at each call.
extern int checkedlumps;
extern int badlumps;

#endif
