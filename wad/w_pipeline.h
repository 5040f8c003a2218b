// SPDX-License-Identifier: MIT
// The codec modes on several threads: lumps are read in index order on the
// calling thread, compressed or expanded by a pool of workers, and written
// in index order on the calling thread again, so that the output and every
// message are those of a run that takes the lumps one after the other.

#ifndef W_PIPELINE_H
#define W_PIPELINE_H

// Threads that compress or expand: VORLAN_THREADS when it is a positive
// integer, else the machine's processors, within PIPE_MAXTHREADS. 1 means
// no thread is started at all.
int W_PipeThreads(void);

// CopyLump(lump, Decode, Encode) for every entry from first on, with threads
// workers. Fatal errors end the run on the calling thread, with the message
// of the first failing lump in index order, once every worker has stopped.
void W_PipeLumps(int first, bool Decode, bool Encode, int threads);

// The check of -TEST for one entry, on the calling thread: a marked lump is
// read and expanded in memory as -DECODE would, and reported on stderr when
// it is bad (W_CheckedJob); nothing is written. Ends the run when it cannot
// be read.
void W_CheckLump(int lump);

#endif
