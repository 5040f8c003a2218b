// SPDX-License-Identifier: MIT
// One lump's transfer under CopyLump, cut into the steps that the codec
// modes' pool (job/) may run on different threads: reading it and
// compressing or expanding it (any thread), and writing it (the output's
// thread, in index order). No step ends the run; each leaves an error in the
// job, and W_JobFailed reports it, so that a caller with other threads can
// stop them first.

#ifndef W_COPY_H
#define W_COPY_H

#include "lzlib/lzlib.h"
#include "sys/sys_file.h"

#include <cstdint>

// What the transfer does with the lump, after CopyLump's flag reduction.
typedef enum
{
    LUMP_EMPTY,  // size 0 or less: nothing read or written
    LUMP_PLAIN,  // copied as it is
    LUMP_ENCODE, // compressed, or raw when that would lengthen it
    LUMP_STORE,  // already marked under -ENCODE: its stream kept as it is
    LUMP_EXPAND, // marked under -DECODE: expanded
    LUMP_VERIFY, // marked, under -TEST: expanded in memory and checked
    LUMP_SKIP    // not marked, under -TEST: nothing read, written or set
} lumpkind_t;

// How a step ended. JOB_MORE: the work needs the rest of the lump's bytes,
// or the exact room left in the output, which only the input's and the
// output's threads have (W_FinishJob).
typedef enum
{
    JOB_OK,
    JOB_MORE,
    JOB_READ,      // "No puede leer el archivo"
    JOB_WRITE,     // "No puede escribir el archivo"
    JOB_MEMORY,    // "Memoria insuficiente"
    JOB_BADSTREAM, // "Lump ... comprimido no valido"
    JOB_TOOBIG     // "El archivo ... pasaria de 2 GB"
} joberror_t;

typedef struct
{
    int lump;
    lumpkind_t kind;
    int32_t inpos;         // the lump's position in the input
    int32_t insize;        // its directory size there
    char name0;            // the first name byte it will have
    int room;              // input bytes it may take, inside the file
    int first;             // bytes of them that are read first
    int have;              // bytes of them read into input
    unsigned char* input;  // the bytes read
    bool inputlent;        // input is a caller's buffer of first bytes, not the job's
    unsigned char* spare;  // a caller's buffer for the output, or null
    long long sparelen;    // its length
    unsigned char* output; // the bytes to write (in spare or a block of the job's), or
                           // null: the first olen of input
    long long olen;        // bytes to write
    int32_t size;          // the entry's size in the output; what a checked one gave
    joberror_t error;
    int syserror; // with JOB_READ on a worker: errno there, else 0
    int lzerror;  // with JOB_BADSTREAM, or a checked lump's result: LZ_ERR_*, else 0
} lumpjob_t;

// Sets up the job of one entry for CopyLump's flags. Reads nothing. The job
// allocates its own buffers; a caller may lend it some after this: an input
// buffer of first bytes (input, inputlent), which W_ReadJob fills, or which
// the caller fills itself and sets have to first, and an output buffer
// (spare, sparelen), used where the work fits in it (W_JobOutputRoom).
void W_PlanJob(lumpjob_t* job, int lump, bool Decode, bool Encode);

// Sets up the job of one entry under -TEST: a marked lump is to be read as
// -DECODE reads it and checked (LUMP_VERIFY), any other is left alone.
void W_PlanCheckJob(lumpjob_t* job, int lump);

// Why a checked or expanded lump's stream is no good, in words, for its
// lzerror (LZ_ERR_*).
const char* W_StreamFault(int lzerror);

// Bytes the job holds in memory from its read to its write, at most.
long long W_JobMemory(const lumpjob_t* job);

// Bytes of output room the job's work asks for at most, in a buffer of its
// own unless a spare of that many is lent: the bound of a compression, a
// trusted expansion's size, else 0.
long long W_JobOutputRoom(const lumpjob_t* job);

// Reads the bytes the lump's work needs first, at its position, past the
// input's stream: any thread, in any order. Not for LUMP_PLAIN lumps larger
// than memory should take: W_RunJob streams those.
joberror_t W_ReadJob(lumpjob_t* job);

// Compresses, expands or measures the lump with the window z. outroom is
// the room left in the output for it, or -1 when the caller cannot know it
// (then an expansion past its directory size, or a stream that needs bytes
// not yet read, ends with JOB_MORE). Touches nothing but the job and z.
void W_WorkJob(lumpjob_t* job, lzencoder_t* z, long long outroom);

// Ends a job that its work left at JOB_MORE: reads the rest of its bytes
// and works it again with the exact room. Output's thread, with every lump
// before it written.
void W_FinishJob(lumpjob_t* job, lzencoder_t* z);

// Writes the job's bytes, sets its entry and advances offcnt. Output's
// thread, in index order.
joberror_t W_WriteJob(lumpjob_t* job);

// W_WriteJob without the write, for a caller that gathers the bytes of
// several jobs into one: checks the output's room, sets the entry and
// advances offcnt, and gives the bytes in *piece. The caller writes them
// before it frees the job, and before it reports any later job's error.
joberror_t W_PlaceJob(lumpjob_t* job, sys_piece_t* piece);

// All three steps on the calling thread, a plain lump streamed in constant
// memory; a LUMP_VERIFY job is not written but keeps its result (lzerror,
// size). The job's buffers are released.
joberror_t W_RunJob(lumpjob_t* job, lzencoder_t* z);

// Appends the pieces to the output in order without copying them into the
// stream's buffer; false when the write fails. Output's thread.
bool W_TryWriteGather(const sys_piece_t* pieces, int count);

// Reads n bytes at the input's absolute position pos into buf, past the
// input's stream; false when they cannot be read, with errno set. Any
// thread, several at once.
bool W_TryReadAt(long long pos, void* buf, long long n);

// Releases the job's buffers (not those lent to it).
void W_FreeJob(lumpjob_t* job);

// Releases the job's buffers and ends the run with the message of its error.
[[noreturn]] void W_JobFailed(lumpjob_t* job);

// The window of the lumps compressed on the calling thread alone; null when
// it cannot be allocated.
lzencoder_t* W_MainEncoder(void);

#endif
