// SPDX-License-Identifier: MIT
// The modes that hold a whole map in memory (-LEAFS, -PSX2PC, -PNG), and the
// one that takes a map out of a WAD (-MAP07 and the like). Each runs with
// the input read (Read_MapWad) and checked as every map mode's is, and ends
// the run with a message on what it refuses.

#ifndef D_MAPS_H
#define D_MAPS_H

// -LEAFS: builds the map's LEAFS and writes it laid out for the console.
void D_BuildLeafs(void);

// -PSX2PC: writes the PSX Doom map back as a PC map.
void D_PsxToPc(void);

// -PNG: draws the map into a PNG image.
void D_DrawPng(void);

// Whether mode names a map marker: "-MAP" and two digits, or "-E", a digit,
// "M" and a digit.
bool D_MapMarkerMode(const char* mode);

// -MAP07 and the like: the map of that marker into a PWAD of its own;
// argv[0] is the mode, argv[1] MAPIN, argv[2] MAPOUT.
void D_ExtractMap(char** argv);

// The entries that D_ExtractMap wrote, for the summary.
extern int extractedlumps;

#endif
