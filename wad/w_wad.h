// SPDX-License-Identifier: MIT
// The WAD container: header and directory, the input and output streams, and
// the running output offset that every lump writer advances.
//
// Every lump writer follows the same rule: seek the input to the entry's
// filepos, set filepos to offcnt, append the lump's new bytes to the output,
// set the entry's size, and add the bytes written to offcnt. So after each
// writer offcnt is the output's length, which is where the directory goes.
// W_BeginLump and W_EndLump (w_local.h, for the writers inside wad/) are
// that rule's opening and closing. A writer outside wad/ holds less: a
// record rule, which W_RewriteRecords runs over the lump, or the whole
// lump's new bytes, which W_PutLump appends.
//
// Names. The program's own vocabulary keeps its names: Read_MapWad,
// Create_MapWad, Finish_MapWad, CopyLump, ConvertSidefs, ConvertSectors,
// ConvertVertexes, LoadNameTables, GetTextureNum, GetFlatNum, encode,
// decode, decodedsize, the records wadinfo_t and lumpinfo_t, the globals
// mapin, mapout, wadfile, lumpinfo, numlumps, offcnt, Textures and Flats,
// and the flags Decode, Encode and PsxEntries. Every other name follows one
// rule: a function that a folder exports carries the folder's prefix, W_ for
// wad/, J_ for job/, C_ for convert/, Sys_ for sys/, and none in lzlib/, whose names are
// lower case like encode; a static function is CamelCase without a prefix;
// types are lower case with _t; macros and enum constants are upper case;
// globals, fields, parameters and locals are lower case.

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

// For the summary of a run: the output's length once Finish_MapWad has put
// it in place, and the records that W_RewriteRecords has rewritten.
extern long long mapoutlength;
extern long long numrecords;

// Puts every global and every kept state of the container back to what a
// fresh process starts with: the streams closed, the directory freed, the
// lengths, counts, added and dropped entries and the output offset reset.
// For a harness that runs the tool many times in one process.
void W_Reset(void);

// Opens the input and reads its header and directory. Ends the run when the
// file cannot be opened or its header and directory do not fit in it or in
// 2 GB, before the directory takes memory.
void Read_MapWad(const char* name);

// Checks that the count lumps from first on, which a writer will read, lie
// inside the input. With compressmode (-ENCODE, -DECODE, -TEST) a marked lump only
// needs its first stream byte inside, since its size is the expanded
// length. Ends the run otherwise.
void W_CheckLumpBounds(int first, int count, bool compressmode);

// Ends the run when one of the count lumps from first on, which a map mode
// reads as records or copies into the map, carries the compressed mark: their
// bytes would be taken for records. Empty entries hold no bytes and pass:
// -DECODE keeps their mark, so it could not help them.
void W_CheckUncompressed(int first, int count);

// Ends the run when an output whose lump data ends at least at byte end,
// with a directory of numlumps entries behind it, would pass 2 GB, the
// reach of the format's signed 32-bit offsets; name is MAPOUT's path.
void W_CheckOutputSize(const char* name, long long end);

// Creates the output (as a temporary beside name) and writes the placeholder
// header. Ends the run when it cannot be created.
void Create_MapWad(const char* name);

// Writes the directory, the LEAFS and ENDOFWAD entries when PsxEntries, and
// the real header, then puts the output in place of MAPOUT. The directory
// holds the input's entries in index order less those dropped, then the
// entries added, in the order they were added. Does nothing when no output
// was created.
void Finish_MapWad(bool PsxEntries);

// An output that is no WAD, created as a WAD is (a temporary file beside
// name, to be moved into place once complete, the earlier file left as it
// was on any failure) and left empty. Ends the run when it cannot be
// created.
void W_CreateFile(const char* name);

// Writes n bytes from data into the output of W_CreateFile and puts it in
// place. Ends the run when it cannot be written.
void W_WriteOutput(const void* data, long long n);

// An entry of the given position, size and 8-byte name, written behind the
// input's entries; at most four of them. PsxEntries adds its two this way.
void W_AddEntry(int32_t filepos, int32_t size, const char* name8);

// Leaves the input's entry lump out of the output's directory. A writer may
// still have written its bytes; they stay in the file without an entry.
void W_DropEntry(int lump);

// The four bytes that the output's header begins with instead of the input's.
void W_SetIdentification(const char* id4);

// The whole lump of an entry, read into a new block (at least one byte) that
// the caller releases with free; an entry of size 0 or less reads nothing.
// Ends the run when the bytes cannot be read or memory runs out.
unsigned char* W_ReadLump(int lump);

// A lump writer of bytes made in memory: appends n bytes from data as the
// entry's new lump and sets its position and size.
void W_PutLump(int lump, const void* data, long long n);

// The longest record that W_RewriteRecords takes, in or out.
#define RECORD_MAX 32

// A lump of fixed-length records in one direction: the bytes of a record
// in the input and in the output, and the rule that makes the output record
// from the input one. A form without a rule has no records. talks: the rule
// prints and waits for a key (a name lookup).
typedef struct
{
    int inlen;
    int outlen;
    void (*rule)(const unsigned char* in, unsigned char* out);
    bool talks;
} recordform_t;

// A lump writer for a lump of records: reads each whole record of the entry
// in order, has the form's rule make its output record, and appends that.
// Bytes behind the last whole record are neither read nor written; the
// entry's size becomes the bytes written. The records are read and written
// in blocks of a fixed size, except that the output records of a form that
// talks are appended one by one and, while key waits take keys, flushed to
// the file each before the next record's rule: a write that fails then
// stops the run before the rule of any later record has taken a key. A read
// that fails or comes short stops the run
// behind the last whole record it gave, which has had its rule and output.
void W_RewriteRecords(int lump, const recordform_t* form);

// Bytes that W_RewriteRecords writes for an entry of size bytes.
long long W_RewrittenSize(int32_t size, const recordform_t* form);

// Writes the printable form of an entry's name (mark stripped) into out, which
// has room for 9 bytes.
void W_LumpName(int lump, char* out);

// Allocates n bytes (at least one); ends the run when memory runs out.
void* W_Alloc(long long n);

// The lump writer for every lump not converted: a plain copy, or with Encode
// the compressed form where it is not longer, or with Decode the expanded form
// of a marked lump.
void CopyLump(int lump, bool Decode, bool Encode);

// Bytes that CopyLump(lump, Decode, Encode) writes at least for every entry
// from first on, enough to tell whether they pass 2 GB with a header and the
// directory: exactly for plain copies; a lump to compress counts the shortest stream of its length
// (or its size when less), a stream to keep or expand its least. When their
// most could pass, each marked stream is walked (expanded length or own
// length) and each lump to compress compressed, once for all the entries
// that share its bytes, until the count passes. Writes nothing.
long long W_CopiedSize(int first, bool Decode, bool Encode);

#endif
