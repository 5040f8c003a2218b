// SPDX-License-Identifier: MIT
// The WAD container: header and directory, the input and output streams, and
// the running output offset that every lump writer advances.
//
// Every lump writer follows the same rule: seek the input to the entry's
// filepos, set filepos to offcnt, append the lump's new bytes to the output,
// set the entry's size, and add the bytes written to offcnt. So after each
// writer offcnt is the output's length, which is where the directory goes.

#ifndef W_WAD_H
#define W_WAD_H

#include <cstdint>
#include <cstdio>

// Bytes of the on-disk header and of one directory entry; the format fixes
// them.
#define WAD_HEADER_SIZE 12
#define WAD_ENTRY_SIZE 16

// The compressed mark: bit 7 of a lump name's first byte says that the lump's
// bytes are an LZ stream and its size is the expanded length.
#define LUMP_COMPRESSED 0x80

typedef struct
{
    char identification[4];
    int32_t numlumps;
    int32_t infotableofs;
} wadinfo_t;

// One directory entry in memory. The ninth name byte only keeps the name
// terminated; it is never written to a file.
typedef struct
{
    int32_t filepos;
    int32_t size;
    char name[9];
} lumpinfo_t;

extern FILE* mapin;
extern FILE* mapout;
extern wadinfo_t wadfile;
extern lumpinfo_t* lumpinfo;
extern int32_t numlumps;
extern int32_t offcnt;

// Paths of the two files and the input's length, for messages and checks.
extern const char* mapinname;
extern const char* mapoutname;
extern long long mapinlength;

// Opens the input and reads its header and directory. Ends the run when the
// file cannot be opened or its header and directory do not fit in it.
void Read_MapWad(const char* name);

// Checks that every lump a writer will read lies inside the input. With
// compressmode (-ENCODE, -DECODE) a marked lump only needs its first stream
// byte inside, since its size is the expanded length. Ends the run otherwise.
void W_CheckLumps(bool compressmode);

// Ends the run when one of the lumps 0 to count - 1, which a map mode reads
// as records or copies into the map, carries the compressed mark: their bytes
// would be taken for records. Empty entries hold no bytes and pass: -DECODE
// keeps their mark, so it could not help them.
void W_CheckUncompressed(int count);

// Ends the run when an output whose lump data ends at least at byte end
// would outgrow the format's signed 32-bit offsets; name is MAPOUT's path.
void W_CheckOutputSize(const char* name, long long end);

// Creates the output (as a temporary beside name) and writes the placeholder
// header. Ends the run when it cannot be created.
void Create_MapWad(const char* name);

// Writes the directory, the LEAFS and ENDOFWAD entries when PsxEntries, and
// the real header, then puts the output in place of MAPOUT. Does nothing when
// no output was created.
void Finish_MapWad(bool PsxEntries);

// Reads exactly n bytes from the input at its current position; ends the run
// when they cannot be read.
void W_Read(void* buf, long long n);

// Positions the input at an entry's filepos.
void W_SeekLump(int lump);

// Appends n bytes to the output; ends the run when the write fails.
void W_Write(const void* buf, long long n);

// W_Read, a seek to an absolute input position, and W_Write that return
// false instead of ending the run, for callers that must tidy up first.
bool W_TryRead(void* buf, long long n);
bool W_TrySeek(long long pos);
bool W_TryWrite(const void* buf, long long n);

// End the run with the message of an input that cannot be read, an output
// that cannot be written, and an output that would pass 2 GB.
[[noreturn]] void W_ReadError(void);
[[noreturn]] void W_WriteError(void);
[[noreturn]] void W_SizeError(void);

// Adds n written bytes to offcnt; ends the run when the output would outgrow
// the signed 32-bit offsets of the format.
void W_Advance(long long n);

// Writes the printable form of an entry's name (mark stripped) into out, which
// has room for 9 bytes.
void W_LumpName(int lump, char* out);

// Allocates n bytes (at least one); ends the run when memory runs out.
void* W_Alloc(long long n);

// The lump writer for every lump not converted: a plain copy, or with Encode
// the compressed form where it is not longer, or with Decode the expanded form
// of a marked lump.
void CopyLump(int lump, bool Decode, bool Encode);

// CopyLump with the flags for every entry from first on, in index order.
// With Decode or Encode the lumps may be compressed or expanded on several
// threads (w_pipeline.h); the output and every message are those of the
// calls one after the other.
void W_CopyLumps(int first, bool Decode, bool Encode);

#endif
