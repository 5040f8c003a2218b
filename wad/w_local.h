// SPDX-License-Identifier: MIT
// What the units of wad/ share among themselves: the reads and writes of the
// two streams, the errors that end a run, and the opening and closing of the
// lump rewrite rule. No other folder includes it: the other layers write
// lumps through W_RewriteRecords, W_PutLump and CopyLump (w_wad.h), and the
// pool of job/ through the steps of w_copy.h.

#ifndef W_LOCAL_H
#define W_LOCAL_H

#include "wad/w_wad.h"
#include "sys/sys_file.h"

#include <cstdint>

// Reads exactly n bytes from the input at its current position; ends the run
// when they cannot be read.
void W_Read(void* buf, long long n);

// Appends n bytes to the output; ends the run when the write fails.
void W_Write(const void* buf, long long n);

// W_Read, a seek to an absolute input position, and W_Write that return
// false instead of ending the run, for callers that must tidy up first.
bool W_TryRead(void* buf, long long n);
bool W_TrySeek(long long pos);
bool W_TryWrite(const void* buf, long long n);

// End the run with the message of an input that cannot be read, an output
// that cannot be written, and an output that would pass 2 GB. The first two
// note on stderr the reason of the last read or write of this unit that
// failed on the calling thread.
[[noreturn]] void W_ReadError(void);
[[noreturn]] void W_WriteError(void);
[[noreturn]] void W_SizeError(void);

// W_ReadError with the reason err (an errno value, sys_file.h), as a read
// on another thread gave it; 0 for that of W_ReadError.
[[noreturn]] void W_ReadFailed(int err);

// Adds n written bytes to offcnt; ends the run when the output would outgrow
// the signed 32-bit offsets of the format.
void W_Advance(long long n);

// The opening of the lump rewrite rule: positions the input at the entry's
// filepos and returns the entry's size as the input has it. An entry of size
// 0 or less has nothing to read, and the input is left where it is. Ends
// the run when the input cannot be positioned.
int32_t W_BeginLump(int lump);

// W_BeginLump that returns false instead of ending the run, for callers that
// must tidy up first; it does not give the size.
bool W_TryBeginLump(int lump);

// The closing of the lump rewrite rule, once the lump's written bytes have
// been appended: the entry's filepos becomes offcnt, where they begin, its
// size becomes size, and offcnt advances by written. Ends the run when the
// output would outgrow the format's signed 32-bit offsets.
void W_EndLump(int lump, int32_t size, long long written);

#endif
