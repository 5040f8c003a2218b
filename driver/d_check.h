// SPDX-License-Identifier: MIT
// What each mode checks of its input before it writes, as its row of the
// mode table says. Each check ends the run with its line on what it refuses.

#ifndef D_CHECK_H
#define D_CHECK_H

#include "driver/d_mode.h"

// The entries of a map that a mode of that input reads (the plan's length):
// 11 for a PC map, 13 for a PSX one; -PNG takes a PSX map where entry 11 is
// named LEAFS. 0 for a mode that reads any WAD. The input is read.
int D_MapLumps(const modeinfo_t* mode);

// What every mode but -TEST and the marker names checks of its read input
// (argv: the mode, MAPIN, MAPOUT) before it writes: the map's entries,
// their marks, the lumps inside the file, the size of a WAD output, the map
// and its form, MAPOUT against MAPIN. Returns the map's lump count (0 for a
// mode of any WAD) and in *leftout the entries behind the map that the run
// leaves out (-PC2PSX's GL nodes, dropped from the output's directory).
int D_CheckInput(const modeinfo_t* mode, char** argv, int* leftout);

#endif
