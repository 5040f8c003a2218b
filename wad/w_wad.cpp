// SPDX-License-Identifier: MIT
// WAD container: reading the input's header and directory, creating the
// output, and writing its directory and header at the end.
//
// The output's lump data is appended lump by lump as the writers run; the
// directory, which by then holds output positions, goes behind the last lump,
// and the header is rewritten last to point at it.

#include "wad/w_copy.h"
#include "wad/w_local.h"
#include "wad/w_wad.h"
#include "wad/w_endian.h"
#include "sys/sys_console.h"
#include "sys/sys_msg.h"
#include "sys/sys_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

FILE* mapin;
FILE* mapout;
wadinfo_t wadfile;
lumpinfo_t* lumpinfo;
int32_t numlumps;
int32_t offcnt = WAD_HEADER_SIZE;

const char* mapinname;
const char* mapoutname;
long long mapinlength;
long long mapoutlength;
long long numrecords;

// The reasons of the last failed read and write on the thread of the
// stream calls, for the note of their messages.
static int readerrno;
static int writeerrno;

// Stream buffers: the lump data moves in blocks, and bigger stdio buffers
// save system calls on whole game WADs. They are given to setvbuf here,
// since a C library may ignore the size when it is left to allocate the
// buffer itself (glibc keeps its 4 KiB default then, and every lump's seek
// and read came back as several small system calls).
#define STREAM_BUFFER (256 * 1024)
static char mapinbuffer[STREAM_BUFFER];
static char mapoutbuffer[STREAM_BUFFER];

// Read position of mapin. Lumps mostly follow one another, and a seek to
// where the stream already is would still cost a system call per lump.
static long long mapinpos;

// Entries a mode adds behind the input's, and the input entries it leaves out
// of the output's directory.
#define ADDED_MAX 4
static lumpinfo_t added[ADDED_MAX];
static int numadded;
static bool* dropped;

// PSX map WADs end with these two empty entries; "-PC2PSX" adds them, both
// pointing just past the header.
static const char leafsname[8] = {'L', 'E', 'A', 'F', 'S', 0, 0, 0};
static const char endofwadname[8] = {'E', 'N', 'D', 'O', 'F', 'W', 'A', 'D'};

void* W_Alloc(long long n)
{
    if (n < 1)
    {
        n = 1;
    }
    void* p = ((unsigned long long)n <= SIZE_MAX) ? malloc((size_t)n) : nullptr;
    if (p == nullptr)
    {
        Sys_Error(MSG_NO_MEMORY);
    }
    return p;
}

// Notes the reason err of a failure on file name for the message that
// follows.
static void NoteReason(const char* name, int err)
{
    Sys_Note(name, MSG_REASON, Sys_ErrorText(err));
}

void W_ReadFailed(int err)
{
    NoteReason(mapinname, err != 0 ? err : readerrno);
    Sys_Error(MSG_CANNOT_READ, mapinname);
}

void W_ReadError(void)
{
    W_ReadFailed(0);
}

void W_WriteError(void)
{
    NoteReason(mapoutname, writeerrno);
    Sys_Error(MSG_CANNOT_WRITE, mapoutname);
}

void W_SizeError(void)
{
    Sys_Error(MSG_OVER_2GB, mapoutname);
}

// Reads up to n bytes from the input at its current position into buf and
// returns how many it got: n, or fewer when the input ends or fails there.
static long long ReadSome(void* buf, long long n)
{
    size_t got = fread(buf, 1, (size_t)n, mapin);
    if (got != (size_t)n)
    {
        // Where the stream stands is not known now; the next seek must not
        // be skipped.
        mapinpos = -1;
        readerrno = ferror(mapin) ? errno : SYS_ESHORT;
    }
    else
    {
        mapinpos += n;
    }
    return (long long)got;
}

bool W_TryRead(void* buf, long long n)
{
    return n <= 0 || ReadSome(buf, n) == n;
}

bool W_TryReadAt(long long pos, void* buf, long long n)
{
    return n <= 0 || Sys_ReadAt(mapin, pos, buf, n);
}

void W_Read(void* buf, long long n)
{
    if (!W_TryRead(buf, n))
    {
        W_ReadError();
    }
}

bool W_TrySeek(long long pos)
{
    if (pos == mapinpos)
    {
        return true;
    }
    if (!Sys_Seek(mapin, pos))
    {
        readerrno = errno;
        mapinpos = -1;
        return false;
    }
    mapinpos = pos;
    return true;
}

bool W_TryWrite(const void* buf, long long n)
{
    if (n <= 0)
    {
        return true;
    }
    if (fwrite(buf, 1, (size_t)n, mapout) != (size_t)n)
    {
        writeerrno = errno;
        return false;
    }
    Sys_StartWriteback(mapout, n);
    return true;
}

bool W_TryWriteGather(const sys_piece_t* pieces, int count)
{
    long long total = 0;
    for (int i = 0; i < count; i++)
    {
        total += pieces[i].len;
    }
    if (!Sys_WriteGather(mapout, pieces, count))
    {
        writeerrno = errno;
        return false;
    }
    Sys_StartWriteback(mapout, total);
    return true;
}

void W_Write(const void* buf, long long n)
{
    if (!W_TryWrite(buf, n))
    {
        W_WriteError();
    }
}

void W_Advance(long long n)
{
    if ((long long)offcnt + n > INT32_MAX)
    {
        W_SizeError();
    }
    offcnt += (int32_t)n;
}

bool W_TryBeginLump(int lump)
{
    return lumpinfo[lump].size <= 0 || W_TrySeek(lumpinfo[lump].filepos);
}

int32_t W_BeginLump(int lump)
{
    if (!W_TryBeginLump(lump))
    {
        W_ReadError();
    }
    return lumpinfo[lump].size;
}

void W_EndLump(int lump, int32_t size, long long written)
{
    // The output is only ever appended to, so offcnt, where it ends before
    // this advance, is where the lump's bytes begin; a writer whose reads
    // run ahead of its writes cannot set filepos any earlier.
    lumpinfo[lump].filepos = offcnt;
    lumpinfo[lump].size = size;
    W_Advance(written);
}

// Whole records of form in an entry of size bytes; a negative size has none.
static int32_t RecordCount(int32_t size, const recordform_t* form)
{
    return form->rule != nullptr && size > 0 ? size / form->inlen : 0;
}

long long W_RewrittenSize(int32_t size, const recordform_t* form)
{
    return (long long)RecordCount(size, form) * form->outlen;
}

// The records of a lump move through these in blocks: a call into the C
// library per record cost more than most rules. Fixed buffers keep the
// memory the same whatever the lump's size; blocks of 64 KiB were no faster
// on a whole map, and each page of them costs a fault when first touched.
#define RECORD_BLOCK (16 * 1024)
static unsigned char recordsin[RECORD_BLOCK];
static unsigned char recordsout[RECORD_BLOCK];

void W_RewriteRecords(int lump, const recordform_t* form)
{
    int32_t count = RecordCount(W_BeginLump(lump), form);
    int longer = form->inlen > form->outlen ? form->inlen : form->outlen;
    int32_t perblock = RECORD_BLOCK / longer;
    for (int32_t done = 0; done < count;)
    {
        int32_t want = count - done < perblock ? count - done : perblock;
        // A short read still gives every record that came whole before it
        // its rule and its output; the run stops behind them.
        long long got = ReadSome(recordsin, (long long)want * form->inlen);
        int32_t whole = (int32_t)(got / form->inlen);
        for (int32_t i = 0; i < whole; i++)
        {
            unsigned char* out = recordsout + (form->talks ? 0 : (size_t)i * form->outlen);
            form->rule(recordsin + (size_t)i * form->inlen, out);
            if (form->talks)
            {
                // Out of the stream's buffer too while the key waits take
                // keys: a write that fails must fail here, before the next
                // record's rule waits for one, not a buffer of some ten
                // thousand records later. Once stdin has ended (or in batch
                // mode) no wait takes anything, and a write call per record
                // made -DOOM2FINAL on a large map ten times slower.
                W_Write(out, form->outlen);
                if (Sys_KeysAnswered() && fflush(mapout) != 0)
                {
                    W_WriteError();
                }
            }
        }
        if (!form->talks)
        {
            W_Write(recordsout, (long long)whole * form->outlen);
        }
        numrecords += whole;
        if (whole < want)
        {
            W_ReadError();
        }
        done += whole;
    }
    long long size = (long long)count * form->outlen;
    W_EndLump(lump, (int32_t)size, size);
}

void W_LumpName(int lump, char* out)
{
    for (int i = 0; i < 8; i++)
    {
        unsigned char c = (unsigned char)lumpinfo[lump].name[i];
        if (i == 0)
        {
            c &= ~LUMP_COMPRESSED;
        }
        if (c == 0)
        {
            out[i] = '\0';
            return;
        }
        out[i] = (c < 0x20 || c > 0x7E) ? '?' : (char)c;
    }
    out[8] = '\0';
}

void W_Reset(void)
{
    if (mapin != nullptr)
    {
        fclose(mapin);
        mapin = nullptr;
    }
    if (mapout != nullptr)
    {
        fclose(mapout);
        mapout = nullptr;
    }
    free(lumpinfo);
    lumpinfo = nullptr;
    numlumps = 0;
    offcnt = WAD_HEADER_SIZE;
    memset(&wadfile, 0, sizeof(wadfile));
    mapinname = nullptr;
    mapoutname = nullptr;
    mapinlength = 0;
    mapoutlength = 0;
    numrecords = 0;
    readerrno = 0;
    writeerrno = 0;
    mapinpos = 0;
    numadded = 0;
    free(dropped);
    dropped = nullptr;
}

void Read_MapWad(const char* name)
{
    // The output's directory starts as the input's: nothing added or
    // dropped.
    numadded = 0;
    free(dropped);
    dropped = nullptr;
    mapinname = name;
    mapin = Sys_OpenBinary(name);
    if (mapin == nullptr)
    {
        NoteReason(name, errno);
        Sys_Error(MSG_NO_FILE, name);
    }
    setvbuf(mapin, mapinbuffer, _IOFBF, sizeof(mapinbuffer));
    mapinpos = 0;
    mapinlength = Sys_FileLength(mapin);
    if (mapinlength < 0)
    {
        NoteReason(name, errno);
        Sys_Error(MSG_CANNOT_READ, name);
    }

    unsigned char header[WAD_HEADER_SIZE];
    if (mapinlength < WAD_HEADER_SIZE)
    {
        Sys_Error(MSG_SHORT_HEADER, name);
    }
    W_Read(header, WAD_HEADER_SIZE);
    memcpy(wadfile.identification, header, 4);
    wadfile.numlumps = ReadLE32(header + 4);
    wadfile.infotableofs = ReadLE32(header + 8);
    numlumps = wadfile.numlumps;

    // The directory must lie inside the file and inside the 2 GB that the
    // format's offsets reach, as the output's directory, as long, must too.
    // That bounds the array by what can be written, so a damaged or sparse
    // header cannot ask for gigabytes.
    long long dirend = wadfile.infotableofs + (long long)numlumps * WAD_ENTRY_SIZE;
    if (numlumps < 0 || wadfile.infotableofs < 0 || dirend > mapinlength || dirend > INT32_MAX)
    {
        Sys_Note(name, MSG_DIRECTORY_OUTSIDE, (int)numlumps, (int)wadfile.infotableofs,
                 mapinlength);
        Sys_Error(MSG_BAD_DIRECTORY, name);
    }

    lumpinfo = (lumpinfo_t*)W_Alloc((long long)numlumps * (long long)sizeof(lumpinfo_t));
    if (!W_TrySeek(wadfile.infotableofs))
    {
        W_ReadError();
    }
    for (int i = 0; i < numlumps; i++)
    {
        unsigned char entry[WAD_ENTRY_SIZE];
        W_Read(entry, WAD_ENTRY_SIZE);
        lumpinfo[i].filepos = ReadLE32(entry);
        lumpinfo[i].size = ReadLE32(entry + 4);
        memcpy(lumpinfo[i].name, entry + 8, 8);
        lumpinfo[i].name[8] = '\0';
    }
}

void W_CheckLumpBounds(int first, int count, bool compressmode)
{
    for (int i = first; i < first + count && i < numlumps; i++)
    {
        long long pos = lumpinfo[i].filepos;
        long long size = lumpinfo[i].size;
        // Nothing is read for an empty entry, or for a negative size, which
        // every writer treats as empty.
        if (size <= 0)
        {
            continue;
        }
        bool inside;
        if (compressmode && ((unsigned char)lumpinfo[i].name[0] & LUMP_COMPRESSED))
        {
            // A stored stream is shorter than its expanded size; where it
            // ends is only known once it is read.
            inside = pos >= 0 && pos < mapinlength;
        }
        else
        {
            inside = pos >= 0 && pos + size <= mapinlength;
        }
        if (!inside)
        {
            char lumpname[9];
            W_LumpName(i, lumpname);
            Sys_Note(mapinname, MSG_ENTRY_OUTSIDE, i, lumpname, pos, pos + size, mapinlength);
            Sys_Error(MSG_LUMP_OUTSIDE, lumpname);
        }
    }
}

void W_CheckUncompressed(int first, int count)
{
    for (int i = first; i < first + count && i < numlumps; i++)
    {
        if (lumpinfo[i].size > 0 && ((unsigned char)lumpinfo[i].name[0] & LUMP_COMPRESSED))
        {
            char lumpname[9];
            W_LumpName(i, lumpname);
            Sys_Note(mapinname, MSG_ENTRY, i, lumpname);
            Sys_Error(MSG_LUMP_COMPRESSED, lumpname);
        }
    }
}

void W_CheckOutputSize(const char* name, long long end)
{
    // The same limit as W_Advance, known before anything is written; the
    // directory goes behind the lumps.
    if (end + (long long)numlumps * WAD_ENTRY_SIZE > INT32_MAX)
    {
        Sys_Error(MSG_OVER_2GB, name);
    }
}

// The output as a temporary file beside name, to be moved onto it by
// CommitOutput once it is complete.
static void CreateOutput(const char* name)
{
    mapoutname = name;
    mapout = Sys_CreateOutput(name);
    if (mapout == nullptr)
    {
        NoteReason(name, errno);
        Sys_Error(MSG_CANNOT_CREATE, name);
    }
    setvbuf(mapout, mapoutbuffer, _IOFBF, sizeof(mapoutbuffer));
}

static void CommitOutput(void)
{
    FILE* f = mapout;
    mapout = nullptr;
    if (!Sys_CommitOutput(f))
    {
        writeerrno = errno;
        W_WriteError();
    }
}

void Create_MapWad(const char* name)
{
    CreateOutput(name);

    unsigned char header[WAD_HEADER_SIZE];
    memcpy(header, wadfile.identification, 4);
    WriteLE32(header + 4, wadfile.numlumps);
    WriteLE32(header + 8, wadfile.infotableofs);
    W_Write(header, WAD_HEADER_SIZE);
}

void W_AddEntry(int32_t filepos, int32_t size, const char* name8)
{
    if (numadded == ADDED_MAX)
    {
        Sys_Error(MSG_NO_MEMORY);
    }
    lumpinfo_t* e = &added[numadded++];
    e->filepos = filepos;
    e->size = size;
    memcpy(e->name, name8, 8);
    e->name[8] = '\0';
}

void W_DropEntry(int lump)
{
    if (dropped == nullptr)
    {
        dropped = (bool*)W_Alloc((long long)numlumps * (long long)sizeof(bool));
        memset(dropped, 0, (size_t)numlumps * sizeof(bool));
    }
    dropped[lump] = true;
}

void W_SetIdentification(const char* id4)
{
    memcpy(wadfile.identification, id4, 4);
}

unsigned char* W_ReadLump(int lump)
{
    int32_t size = W_BeginLump(lump);
    long long n = size > 0 ? size : 0;
    unsigned char* data = (unsigned char*)W_Alloc(n);
    W_Read(data, n);
    return data;
}

void W_PutLump(int lump, const void* data, long long n)
{
    W_CheckOutputSize(mapoutname, (long long)offcnt + n);
    W_Write(data, n);
    W_EndLump(lump, (int32_t)n, n);
}

static void WriteEntry(int32_t filepos, int32_t size, const char* name)
{
    unsigned char entry[WAD_ENTRY_SIZE];
    WriteLE32(entry, filepos);
    WriteLE32(entry + 4, size);
    memcpy(entry + 8, name, 8);
    W_Write(entry, WAD_ENTRY_SIZE);
}

void Finish_MapWad(bool PsxEntries)
{
    if (mapout == nullptr)
    {
        return;
    }
    if (PsxEntries)
    {
        W_AddEntry(WAD_HEADER_SIZE, 0, leafsname);
        W_AddEntry(WAD_HEADER_SIZE, 0, endofwadname);
    }
    // The check before writing counted the input's entries; the ones a mode
    // adds are only known here, before the directory goes out.
    long long entries = numadded;
    for (int i = 0; i < numlumps; i++)
    {
        entries += dropped == nullptr || !dropped[i];
    }
    if (offcnt + entries * WAD_ENTRY_SIZE > INT32_MAX)
    {
        W_SizeError();
    }
    wadfile.numlumps = 0;
    for (int i = 0; i < numlumps; i++)
    {
        if (dropped == nullptr || !dropped[i])
        {
            WriteEntry(lumpinfo[i].filepos, lumpinfo[i].size, lumpinfo[i].name);
            wadfile.numlumps++;
        }
    }
    for (int i = 0; i < numadded; i++)
    {
        WriteEntry(added[i].filepos, added[i].size, added[i].name);
        wadfile.numlumps++;
    }
    wadfile.infotableofs = offcnt;

    unsigned char header[WAD_HEADER_SIZE];
    memcpy(header, wadfile.identification, 4);
    WriteLE32(header + 4, wadfile.numlumps);
    WriteLE32(header + 8, wadfile.infotableofs);
    if (fflush(mapout) != 0 || !Sys_Seek(mapout, 0))
    {
        writeerrno = errno;
        W_WriteError();
    }
    W_Write(header, WAD_HEADER_SIZE);
    CommitOutput();
    mapoutlength = (long long)wadfile.infotableofs + (long long)wadfile.numlumps * WAD_ENTRY_SIZE;
}

void W_CreateFile(const char* name)
{
    CreateOutput(name);
}

void W_WriteOutput(const void* data, long long n)
{
    W_Write(data, n);
    CommitOutput();
    mapoutlength = n;
}
