// The lump writer for lumps that no mode converts: a plain copy, or the
// compressed or expanded form of the lump under "-ENCODE" and "-DECODE".
//
// A marked lump's directory size is its expanded length, not the length of
// the stream stored for it; the stream ends at its own terminator. The
// compressor keeps a stream only when it is not longer than the raw lump, so
// a marked lump's size bytes always hold its whole stream, and the expander
// reads no more than that. "-ENCODE" stores an input lump that already
// carries the mark as it is, so that running it twice changes nothing.

#include "wad/w_wad.h"
#include "lzlib/lzlib.h"
#include "sys/sys_console.h"

#include <cstdlib>
#include <cstring>

// The plain copy streams through this block, so a lump of any size is copied
// in constant memory.
#define COPY_BLOCK (64 * 1024)

static void BadLump(const char* fmt, int lump)
{
    char name[9];
    W_LumpName(lump, name);
    Sys_Error(fmt, name);
}

// Bytes of the input that lie inside the file from pos on, at most want.
static long long Available(long long pos, long long want)
{
    long long left = mapinlength - pos;
    if (left < 0)
    {
        left = 0;
    }
    return want < left ? want : left;
}

// Copies size bytes from the input's position to the output; returns the
// count written.
static int32_t PlainCopy(int32_t size)
{
    static unsigned char block[COPY_BLOCK];
    int32_t left = size;
    while (left > 0)
    {
        int32_t n = left < COPY_BLOCK ? left : COPY_BLOCK;
        W_Read(block, n);
        W_Write(block, n);
        left -= n;
    }
    return size;
}

// Bytes of a marked lump that its stream may take: its size bytes, as far as
// they lie inside the file.
static int StreamRoom(int32_t inpos, int32_t size)
{
    return (int)Available(inpos, size);
}

// How many of a marked lump's room bytes to read first. In a WAD that this
// tool wrote, the stream ends where the next entry's bytes begin, about half
// way into the size bytes; only a stream that does not end within those
// gets the rest. The codec stops at the terminator and reads nothing behind
// it, so the result is the same either way, and the next lump's bytes then
// follow without a seek.
static int StreamFirstRead(int lump, int32_t inpos, int room)
{
    int have = room;
    if (lump + 1 < numlumps)
    {
        long long next = lumpinfo[lump + 1].filepos;
        if (next > inpos && next - inpos < have)
        {
            have = (int)(next - inpos);
        }
    }
    return have;
}

// Stores a lump that already carries the mark as it is: its stream up to
// and including the terminator, under the same name and size. Compressing
// it again would keep the mark over bytes that are no longer one stream, and
// the lump could never be expanded back. Returns the bytes written.
static int32_t StoreStream(int lump, int32_t inpos, int32_t size)
{
    int room = StreamRoom(inpos, size);
    unsigned char* input = (unsigned char*)W_Alloc(room);
    int have = StreamFirstRead(lump, inpos, room);
    W_Read(input, have);
    int len = streamsize(input, have);
    if (len < 0 && have < room)
    {
        W_Read(input + have, room - have);
        len = streamsize(input, room);
    }
    if (len < 0)
    {
        free(input);
        BadLump("Lump %s comprimido no valido\n", lump);
    }
    W_Write(input, len);
    free(input);
    return len;
}

// Stores the lump at inpos compressed, or raw when compressing would
// lengthen it; a lump already marked is stored as it is. Returns the bytes
// written; the entry's size stays the lump's length.
static int32_t CompressLump(int lump, int32_t inpos, int32_t ilen)
{
    if ((unsigned char)lumpinfo[lump].name[0] & LUMP_COMPRESSED)
    {
        return StoreStream(lump, inpos, ilen);
    }
    // An unmarked lump lies inside the file (W_CheckLumps).
    unsigned char* input = (unsigned char*)W_Alloc(ilen);
    W_Read(input, ilen);

    int olen;
    unsigned char* output = encode(input, ilen, &olen);
    if (output == nullptr)
    {
        free(input);
        Sys_Error("Memoria insuficiente\n");
    }
    if (ilen < olen)
    {
        olen = ilen;
        W_Write(input, olen);
    }
    else
    {
        W_Write(output, olen);
        lumpinfo[lump].name[0] = (char)((unsigned char)lumpinfo[lump].name[0] | LUMP_COMPRESSED);
    }
    free(input);
    free(output);
    return olen;
}

// Expands the marked lump at inpos; returns the expanded length, which is
// the count of bytes written.
static int32_t ExpandLump(int lump, int32_t inpos, int32_t size)
{
    // The stream must end within the entry's size bytes and within the file.
    int ilen = StreamRoom(inpos, size);
    unsigned char* input = (unsigned char*)W_Alloc(ilen);
    int have = StreamFirstRead(lump, inpos, ilen);
    W_Read(input, have);

    // A marked lump written by this tool expands to exactly its size, so the
    // stream is expanded straight into a buffer of that size. Only a stream
    // that would expand to more is measured first and expanded again. The
    // size is only the directory's claim, though: it is trusted with memory
    // only as far as ilen stream bytes can expand (17 bytes, an id byte and
    // eight codes, give at most 128), so a damaged entry cannot ask for more
    // than the file justifies.
    int olen = (long long)size <= 8LL * ilen ? size : 0;
    unsigned char* output = (unsigned char*)W_Alloc(olen);
    int got = decode(input, have, output, olen);
    if (got < 0 && have < ilen)
    {
        // Whatever went wrong, it is judged on all the bytes that the lump
        // may hold, as if they had been read at once.
        W_Read(input + have, ilen - have);
        got = decode(input, ilen, output, olen);
    }
    if (got == LZ_ERR_OVERFLOW)
    {
        free(output);
        olen = decodedsize(input, ilen);
        if (olen < 0)
        {
            free(input);
            BadLump("Lump %s comprimido no valido\n", lump);
        }
        output = (unsigned char*)W_Alloc(olen);
        got = decode(input, ilen, output, olen);
    }
    if (got < 0)
    {
        free(input);
        free(output);
        BadLump("Lump %s comprimido no valido\n", lump);
    }
    olen = got;
    W_Write(output, olen);
    lumpinfo[lump].name[0] = (char)((unsigned char)lumpinfo[lump].name[0] & ~LUMP_COMPRESSED);
    free(input);
    free(output);
    return olen;
}

void CopyLump(int lump, bool Decode, bool Encode)
{
    lumpinfo_t* entry = &lumpinfo[lump];
    int32_t inpos = entry->filepos;
    int32_t insize = entry->size;

    // A negative size is no lump at all: nothing is read or written, in any
    // branch, and the entry goes out empty.
    if (insize <= 0)
    {
        Decode = Encode = false;
        insize = 0;
    }
    else
    {
        W_SeekLump(lump);
    }
    entry->filepos = offcnt;
    if (Decode && !((unsigned char)entry->name[0] & LUMP_COMPRESSED))
    {
        Decode = false;
    }

    int32_t size;
    int32_t written;
    if (Encode)
    {
        size = insize;
        written = CompressLump(lump, inpos, insize);
    }
    else if (Decode)
    {
        size = written = ExpandLump(lump, inpos, insize);
    }
    else
    {
        size = written = PlainCopy(insize);
    }

    entry->size = size;
    W_Advance(written);
}
