// SPDX-License-Identifier: MIT
// A WAD file read back whole once it is written, for the reports on the
// output: its entries' bytes as the file holds them.

#ifndef W_READBACK_H
#define W_READBACK_H

#include <cstdint>

// Past this many bytes a file is not read back whole: the console could not
// hold it even compressed (no stream of the codec is shorter than 17/128 of
// what it expands to: a code of two bytes and an eighth of an id byte repeats
// at most 16), and a copy of it would cost the run as much memory as the
// file, where the modes that copy the entries behind a map hold little.
#define READBACK_WHOLE_MAX (16 * 1024 * 1024)

// A file's bytes from its start (all of them, or those of its first entries)
// and its directory, as its header gives them.
typedef struct
{
    unsigned char* data;     // the file's bytes from offset 0
    long long length;        // how many data holds
    long long filelength;    // the file's own length
    bool whole;              // data holds the whole file
    unsigned char* dir;      // the directory's entries
    unsigned char* ownblock; // dir's own block when it lies outside data
    int32_t numlumps;
    int32_t infotableofs;
} readback_t;

// Reads the WAD file at path back into file: whole up to READBACK_WHOLE_MAX
// bytes, past that its header, its directory and the bytes up to the end of
// its first count entries (a map's own lumps, which the tool writes first);
// false, with nothing held, when it cannot be opened or read, memory runs
// out, or its directory does not lie inside it. Never ends the run.
bool W_ReadBack(const char* path, int count, readback_t* file);

// The bytes of entry lump of file, and their count through size; null (size
// 0) for an entry out of the directory, of size 0 or less, or whose bytes do
// not all lie inside what was read of the file.
const unsigned char* W_ReadBackLump(const readback_t* file, int lump, int32_t* size);

// Entry lump's position as the directory gives it; -1 for an entry out of
// it.
long long W_ReadBackPos(const readback_t* file, int lump);

// Entry lump's size as the directory gives it; 0 for an entry out of it.
int32_t W_ReadBackSize(const readback_t* file, int lump);

// Writes the printable form of entry lump's name (mark stripped) into out,
// which has room for 9 bytes, as W_LumpName does; "" for an entry out of
// the directory.
void W_ReadBackName(const readback_t* file, int lump, char* out);

// Whether entry lump of file carries the compressed mark.
bool W_ReadBackMarked(const readback_t* file, int lump);

// Frees what W_ReadBack took.
void W_FreeReadBack(readback_t* file);

#endif
