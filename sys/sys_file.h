// SPDX-License-Identifier: MIT
// Files as the tool needs them: the input WAD, the name files, and an output
// that only replaces its destination once it is complete.

#ifndef SYS_FILE_H
#define SYS_FILE_H

#include <cstdio>

// Opens a file for reading in binary mode; null when it cannot be opened.
FILE* Sys_OpenBinary(const char* path);

// Opens a file for reading in text mode; null when it cannot be opened.
FILE* Sys_OpenText(const char* path);

// Length of an open file in bytes, or -1 when it cannot be told.
long long Sys_FileLength(FILE* f);

// Positions f at an absolute offset; false on failure.
bool Sys_Seek(FILE* f, long long offset);

// Creates an empty temporary file beside path (same folder, so the final
// rename stays on one filesystem) and opens it for binary writing. Null when
// path cannot be written: an empty path, a missing folder, no permission, or a
// path that names a folder, a read-only file or no plain file. Only one such
// file exists at a time.
FILE* Sys_CreateOutput(const char* path);

// Flushes, syncs and closes the output from Sys_CreateOutput, then moves it
// onto path in one step. False when any of that fails; the temporary file is
// then removed and path is left as it was.
bool Sys_CommitOutput(FILE* f, const char* path);

// Removes the unfinished temporary output, if there is one. Safe to call from
// a signal handler and more than once.
void Sys_DiscardOutput(void);

#endif
