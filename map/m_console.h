// SPDX-License-Identifier: MIT
// What the console will refuse or misread in a PSX map that a mode has
// written, read back from the file: lumps larger than its 64 KiB buffer,
// thing types its thing table does not hold (and 64, which it reads as a
// hanging decoration), things whose option bits 0x20, 0x40 and 0x80 turn
// blending on, more vertices than a 16-bit index reaches, the wall
// textures, flats and skies that the game's lists do not hold (numbers past
// their end in a PSX Final Doom map), and the file against the heap the
// console reads it into. The output is written all the same, since later
// engines of the PSX maps lift some of these limits; the report goes to
// stderr, one line per kind.

#ifndef M_CONSOLE_H
#define M_CONSOLE_H

#include "wad/w_readback.h"

#include <cstdint>

// The console reads the whole map file into its heap, which the level's
// data then shares.
#define CONSOLE_HEAP 1368380

// Whether the console's thing table holds doomednum type (the player and
// deathmatch starts included).
bool M_ConsoleKnowsThing(int type);

// The game's lists of wall textures and flats (TEXTURES.txt, FLATS.txt), as
// the name checks see them: how many names each holds, and a lookup of a
// name (at most 8 bytes, or terminated) with case ignored, as the console
// looks names up, that gives its number, or one at or past the list's end
// for a name it lacks. skipped: null, or why there are no lists, in words;
// the checks are then left out, and a line says so.
typedef struct
{
    int numtextures;
    int numflats;
    int (*findtexture)(const char* name);
    int (*findflat)(const char* name);
    const char* skipped;
} namelists_t;

// Prints on stderr one line for each kind of fault the console meets in the
// map that file begins with, the WAD at path read back as written: its
// entries 1 to count - 1, VERTEXES in 8-byte records, the names of SIDEDEFS
// and SECTORS checked against names (numbers, in the form of PSX Final Doom,
// which the records tell); then a line with the file's length against the
// console's heap and, where encoded (the length -ENCODE gives it, -1 when
// not known) is shorter, that length. A null file (not read back) gets one
// line that says so. Each line is about path.
void M_ReportConsole(const char* path, const readback_t* file, long long encoded, int count,
                     const namelists_t* names);

#endif
