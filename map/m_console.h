// SPDX-License-Identifier: MIT
// What the console's map loader will refuse or misread in a PSX map that a
// mode has written: lumps larger than its 64 KiB buffer, thing types its
// thing table does not hold (and 64, which it reads as a hanging
// decoration), things whose option bits 0x20, 0x40 and 0x80 turn blending
// on, and more vertices than a 16-bit index reaches. The output is written
// all the same, since later engines of the PSX maps lift some of these
// limits; the report goes to stderr, one line per kind.

#ifndef M_CONSOLE_H
#define M_CONSOLE_H

#include <cstdint>

// Whether the console's thing table holds doomednum type (the player and
// deathmatch starts included).
bool M_ConsoleKnowsThing(int type);

// Prints on stderr one line for each kind of fault the console meets in the
// output map: its THINGS (size bytes at things, as the output holds them)
// and the sizes of the output's entries 1 to count - 1, as the writers
// left them in the directory, VERTEXES in 8-byte records. Prints nothing for
// a map without such faults. Each line is about mapfile, the output.
void M_ReportConsole(const char* mapfile, const unsigned char* things, int32_t size, int count);

#endif
