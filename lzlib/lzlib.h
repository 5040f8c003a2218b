// SPDX-License-Identifier: MIT
// The console releases' LZ codec.
//
// A stream is a series of groups: one id byte, then up to eight tokens whose
// kinds are its bits, bit 0 first (0 a literal byte, 1 a two-byte code). A
// code is B0 B1 with a 12-bit distance field B0 << 4 | B1 >> 4 (distance =
// field + 1, 1 to 4096) and a 4-bit length field B1 & 15 (length = field + 1,
// 2 to 16). Length field 0 is the terminator, the last token of every stream.
// There is no header and no stored length.
//
// The codec knows nothing of files or the console and never exits.

#ifndef LZLIB_H
#define LZLIB_H

// Format limits: the 12-bit distance and 4-bit length fields fix them.
#define LZ_WINDOW 4096
#define LZ_MAXMATCH 16
#define LZ_MINMATCH 3

// Longest stream that n input bytes can give: all literals, an id byte per
// eight tokens with the terminator counted, and the terminator's two bytes.
#define LZ_BOUND(n) ((n) + (n) / 8 + 3)

// Results of the decoder for a stream that is not valid.
#define LZ_ERR_TRUNCATED (-1) // no terminator within the stream's buffer
#define LZ_ERR_DISTANCE (-2)  // a code reaches back before the output's start
#define LZ_ERR_OVERFLOW (-3)  // more output than the capacity (or than an int)

#include <cstddef>

// One compressor's window tables and stamp counter. Each thread that
// compresses has its own; the streams do not depend on what a window
// compressed before.
typedef struct lzencoder_struct lzencoder_t;

// A new, empty window (about 640 KiB on the heap); null when it cannot be
// allocated. freeencoder releases it.
lzencoder_t* newencoder(void);
void freeencoder(lzencoder_t* z);

// Compresses inputlen bytes with the window z into a new heap block of
// LZ_BOUND(inputlen) bytes, stores the stream's length through size and
// returns the block, which the caller frees. A negative inputlen is taken as
// an empty block. Returns null when the block cannot be allocated. Any
// inputlen up to INT_MAX works, so the stream may be longer than an int.
unsigned char* encodewith(lzencoder_t* z, unsigned char* input, int inputlen, size_t* size);

// encodewith into a block of the caller's, of LZ_BOUND(inputlen) bytes at
// least; returns the stream's length. Allocates nothing.
size_t encodeinto(lzencoder_t* z, const unsigned char* input, int inputlen, unsigned char* output);

// encodewith on one window kept for it, so not reentrant, with the stream's
// length as an int: null also for a stream longer than INT_MAX bytes.
unsigned char* encode(unsigned char* input, int inputlen, int* size);

// Number of bytes the stream at input expands to, reading at most inputlen
// bytes and nothing behind the terminator. Negative (LZ_ERR_*) when the
// stream is not valid within inputlen bytes.
int decodedsize(const unsigned char* input, int inputlen);

// decodedsize, but LZ_ERR_OVERFLOW as soon as the expansion passes limit
// bytes: the walk stops there, whatever follows.
int decodedsizemax(const unsigned char* input, int inputlen, int limit);

// Length in bytes of the stream at input, its terminator included, reading
// at most inputlen bytes; negative (LZ_ERR_TRUNCATED, LZ_ERR_DISTANCE) when
// the stream is not valid within them. How long its expansion is does not
// matter.
int streamsize(const unsigned char* input, int inputlen);

// Fewest bytes that a stream expanding to n bytes can have, whatever the
// bytes: the first token is a literal, a code stands for at most
// LZ_MAXMATCH bytes in two (a literal for one in one), an id byte leads each
// eight tokens, and the terminator is a token of two bytes. 3, the empty
// stream, for n of 0 or less.
int leaststreamsize(int n);

// Expands the stream at input into output, reading at most inputlen bytes and
// writing at most outputlen bytes: it will never write outside output.
// Returns the number of bytes written, or a negative LZ_ERR_* for a stream
// that is not valid within those bounds. Bytes of output past the count
// returned may hold scratch from block moves. input and output must not
// overlap.
int decode(const unsigned char* input, int inputlen, unsigned char* output, int outputlen);

#endif
