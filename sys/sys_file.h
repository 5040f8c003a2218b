// SPDX-License-Identifier: MIT
// Files as the tool needs them: the input WAD, the name files, and an output
// that only replaces its destination once it is complete.

#ifndef SYS_FILE_H
#define SYS_FILE_H

#include <cstdio>

// Opens a file for reading in binary mode, without waiting on a pipe or a
// device; null when it cannot be opened. Anything but a regular file (or a
// link to one) gets a stream on which every read fails and whose length
// cannot be told, so that it is refused as unreadable, at once.
FILE* Sys_OpenBinary(const char* path);

// Opens a file for reading in text mode, as Sys_OpenBinary does.
FILE* Sys_OpenText(const char* path);

// Length of an open regular file in bytes, or -1 when it cannot be told.
long long Sys_FileLength(FILE* f);

// Positions f at an absolute offset; false on failure.
bool Sys_Seek(FILE* f, long long offset);

// Creates an empty temporary file with a short name of its own beside the
// file that path names (beside the end of its chain of links when path is a
// symbolic link, so the final rename stays on one filesystem and the link
// stays) and opens it for binary writing. It gets an existing file's
// permission bits (no setuid, setgid or sticky bit) and, where the process
// may give them, its owner and group. Null when path cannot be written: an
// empty path, a missing folder, no permission, or a path that names a folder,
// a read-only file or no plain file. Only one such file exists at a time;
// call it while no other thread runs.
FILE* Sys_CreateOutput(const char* path);

// Flushes, syncs and closes the output from Sys_CreateOutput, then moves it
// onto the file that path named there, in one step. False when any of that
// fails; the temporary file is then removed and that file is left as it was.
// Call it while no other thread runs.
bool Sys_CommitOutput(FILE* f, const char* path);

// Removes the unfinished temporary output, if there is one. Safe to call from
// a signal handler on any thread, and more than once.
void Sys_DiscardOutput(void);

#endif
