// SPDX-License-Identifier: MIT
// The modes that hold a whole map in memory (-LEAFS, -PSX2PC, -PNG), and the
// one that takes a map out of a WAD (-MAP07 and the like). The driver reads
// the input (Read_MapWad), checks it as the mode's row of the mode table
// says, loads the map (M_LoadMap) and creates the output before it calls a
// whole-map mode; each mode ends the run with a message on what it refuses.

#ifndef D_MAPS_H
#define D_MAPS_H

#include "map/m_map.h"

// What a whole-map mode did, for the driver's batch summary.
typedef struct
{
    int leaves;      // -LEAFS: leaves built; -PNG: leaves drawn
    int added;       // -LEAFS: corners added to VERTEXES
    int rounded;     // -PSX2PC: vertices rounded to whole units
    int dropped;     // -PSX2PC: entries left out of the output
    int width;       // -PNG: the picture's size in pixels
    int height;      //
    long long bytes; // -PNG: the PNG file's length
} mapresult_t;

// A whole-map mode: works on the loaded map and writes it, or what it makes
// of it, to the output that the driver created for mapout (Create_MapWad,
// or W_CreateFile for an output that is no WAD). mapout names the output in
// the mode's report lines.
typedef mapresult_t (*mapmode_t)(map_t* map, const char* mapout);

// -LEAFS: builds the map's LEAFS and writes the map laid out for the
// console.
mapresult_t D_BuildLeafs(map_t* map, const char* mapout);

// -PSX2PC: writes the PSX Doom map back as a PC map.
mapresult_t D_PsxToPc(map_t* map, const char* mapout);

// -PNG: draws the map into a PNG image, and writes and commits the file.
mapresult_t D_DrawPng(map_t* map, const char* mapout);

// Whether mode names a map marker: "-MAP" and two digits, or "-E", a digit,
// "M" and a digit.
bool D_MapMarkerMode(const char* mode);

// -MAP07 and the like: the map of that marker into a PWAD of its own;
// argv[0] is the mode, argv[1] MAPIN, argv[2] MAPOUT. Returns the count of
// entries written.
int D_ExtractMap(char** argv);

#endif
