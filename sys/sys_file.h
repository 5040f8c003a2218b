// SPDX-License-Identifier: MIT
// Files as the tool needs them: the input WAD, the name files, and an output
// that only replaces its destination once it is complete.
//
// One unit per system does the work (sys_file_posix.cpp, sys_file_win32.cpp);
// what differs in a way a caller may notice is said under each function.
// Paths are the bytes main received on POSIX systems and UTF-8 on Windows
// (sys_args.h), where they go to the wide file API.

#ifndef SYS_FILE_H
#define SYS_FILE_H

#include <cstdio>

// When a function below fails, errno holds the reason (Sys_ErrorText gives
// it in words), or one of these of its own: a path that names no regular
// file (a pipe, a device), and a read past the end of a file. A folder is
// EISDIR.
// Windows: the reasons of the system's calls as the C library names the
//   nearest of them.
#define SYS_ENOTREG 100001
#define SYS_ESHORT 100002

// Opens a file for reading in binary mode, without waiting on a pipe or a
// device; null when it cannot be opened. Anything but a regular file (or a
// link to one) gets a stream on which every read fails and whose length
// cannot be told, so that it is refused as unreadable, at once.
// POSIX: a path that is no regular file is told from its status and never
//   opened (opening some devices has effects of their own, a tape rewinds); a
//   folder gets the failing stream. The file is opened without becoming the
//   controlling terminal and is not inherited by programs run from here.
// Windows: a device (NUL, CON, a serial port) is opened, then exchanged for
//   the null device opened without the right to read; a folder cannot be
//   opened and gives null. The file stays open for others to read, write,
//   rename and delete. The stream is remembered as the input:
//   Sys_CommitOutput lets it go.
FILE* Sys_OpenBinary(const char* path);

// Opens a file for reading in text mode, as Sys_OpenBinary does, without
// remembering it as the input.
// POSIX: the bytes are read as they are, CR included.
// Windows: the C runtime turns CR LF into LF and reads Ctrl-Z as the end.
FILE* Sys_OpenText(const char* path);

// Length of an open regular file in bytes, or -1 when it cannot be told.
long long Sys_FileLength(FILE* f);

// Positions f at an absolute offset; false on failure.
bool Sys_Seek(FILE* f, long long offset);

// Reads n bytes at the absolute offset pos of the file under f into buf,
// past f's buffer, and leaves f where it was; false when they cannot all be
// read (a stream with no file behind it, a position past the end). Several
// threads may call it at once, while f itself is not being read.
// POSIX: one positioned read after the other; the file offset never moves.
// Windows: the file pointer moves for the read and is put back under a lock
//   that all callers share.
bool Sys_ReadAt(FILE* f, long long pos, void* buf, long long n);

// One block of a gathered write.
typedef struct
{
    const void* data;
    long long len;
} sys_piece_t;

// Appends the pieces, in order, to the output stream f, past its buffer
// (which is flushed first), so that their bytes are not copied into it;
// false when any of it cannot be written. The stream goes on after them.
// POSIX: as few vectored writes as the system allows.
// Windows: one stream write after the other.
bool Sys_WriteGather(FILE* f, const sys_piece_t* pieces, int count);

// Creates an empty temporary file with a short name of its own ("vorlan-",
// six characters, ".tmp") beside the file that path names (beside the file a
// link leads to when path is a link, so the final move stays on one
// filesystem and the link stays) and opens it for binary writing. Null when
// path cannot be written: an empty path, a missing folder, no permission, or
// a path that names a folder, a read-only file or no plain file; and, as far
// as it can be known before the work, when the final move could not put a
// file there. Only one such file exists at a time; call it while no other
// thread runs.
// POSIX: the chain of symbolic links is followed here, up to 40 of them; a
//   dangling last link names the file to create. The new file gets an
//   existing file's permission bits (no setuid, setgid or sticky bit) and,
//   where the process may give them, its owner and group (root gives both, a
//   user who belongs to the group the group alone); a new name gets 0666
//   less the umask. "Read-only" means no write access for this process.
//   Refused too: a name longer than its folder takes, a folder in which
//   this process may not add and remove names, and an existing file in a
//   sticky folder that belongs neither to this user nor to the folder's
//   owner (unless root).
// Windows: the system tells where a link or another reparse point leads. No
//   attributes, owner or access rights are carried over: the new file gets
//   those a new file in its folder gets. "Read-only" is the read-only
//   attribute, and a device name (NUL, CON, with any extension, in any
//   folder) is refused as no plain file.
FILE* Sys_CreateOutput(const char* path);

// Tells that n more bytes went into the output from Sys_CreateOutput. Once a
// few MiB have gathered since the last time, they are flushed and handed to
// the system to be written to disk now, without waiting for them, so that
// the disk works while the run goes on and the sync of Sys_CommitOutput has
// little left to wait for. A failed flush leaves the stream's error flag
// set, as any failed write does. Call it from the one thread that writes.
// POSIX: Linux starts the writing (after Sys_SyncAlongside, a thread of
//   its own writes the file out instead); other systems do nothing here.
// Windows: nothing: the only call that writes a file out also waits for it.
void Sys_StartWriteback(FILE* f, long long n);

// Lets the steps of Sys_StartWriteback write the output out on a thread of
// their own, started at the first step, every MiB, waiting for each write-out
// there rather than on the writing thread. These are no syncs (the disk's
// cache is not flushed): the one sync of Sys_CommitOutput, before the
// rename, makes the file durable. For runs that start threads anyway; until
// the output is committed or the run ends.
// POSIX: on Linux the write-outs of sync_file_range; elsewhere fdatasync.
// Windows: nothing.
void Sys_SyncAlongside(void);

// Stops the writing-out thread, if one runs, once its step is done; false
// when one of its write-outs failed, then and at every later call.
// Sys_CommitOutput and Sys_Error call it, so that no thread of it is left
// when the output is moved or removed; a run that stops its workers early
// calls it too, and hands its steps to the disk itself from then on.
bool Sys_StopWriteback(void);

// Flushes, syncs and closes the output from Sys_CreateOutput, then moves it
// onto the file that path named there, in one step. False when any of that
// fails; the temporary file is then removed and that file is left as it was.
// Call it while no other thread runs.
// POSIX: the file is synced once, and after the rename its folder, so that
//   the new name is on the disk too when the call returns. The input stays
//   open and readable. No signal handler runs during
//   the rename, so none finds the output moved but still recorded. A target
//   that the rename may not replace because it is a mount point (a file
//   mounted on its own, as a container's volume) gets the finished bytes
//   copied into it instead, in place, synced, with a line on stderr that
//   says so; room is reserved first where the system can, so that a full
//   disk leaves it as it was. Should the copy fail once it has begun, the
//   temporary file is kept, as the only whole output, and stderr names it.
// Windows: a file that is open cannot be replaced, so once the output is on
//   disk the input from Sys_OpenBinary is let go, just before the move: its
//   stream stays valid but reads the null device from then on, even when
//   the move fails. That is what lets MAPIN and MAPOUT be the same file.
bool Sys_CommitOutput(FILE* f);

// Whether paths a and b name one existing file (through links, or as two
// names of it); false when either cannot be looked at.
// Windows: the volume and file index that the system gives an open file.
bool Sys_SameFile(const char* a, const char* b);

// Removes the unfinished temporary output, if there is one. Safe to call from
// a signal handler on any thread, and more than once.
// Windows: the output is open for deletion, so a removal while the run still
//   writes it succeeds, and the name goes when the last handle closes.
void Sys_DiscardOutput(void);

#endif
