// SPDX-License-Identifier: MIT
// A mode of the tool as the mode table (d_main.cpp) describes it: what it
// reads and writes, the name files it needs, its batch summary, the
// function that runs it and, for a map mode, its plan or whole-map function.

#ifndef D_MODE_H
#define D_MODE_H

#include "convert/c_convert.h"
#include "driver/d_maps.h"
#include "map/m_map.h"

// What a mode reads: any WAD, or a map of one form at the start of MAPIN.
typedef enum
{
    READS_WAD,
    READS_PC_MAP,
    READS_PSX_DOOM_MAP,
    READS_PSX_FINAL_MAP,
    READS_PSX_MAP, // PSX Doom's or PSX Final Doom's
    READS_ANY_MAP  // PC, PSX Doom or PSX Final Doom
} modereads_t;

// What a mode writes into MAPOUT.
typedef enum
{
    WRITES_WAD,         // a WAD of the input's lumps, rewritten
    WRITES_CONSOLE_MAP, // a PSX map: the console's loader is asked about it
    WRITES_PNG,         // a picture, no WAD
    WRITES_NOTHING      // MAPOUT must be "-"
} modewrites_t;

// Which name files a mode reads, and when.
typedef enum
{
    NAMES_NONE,
    NAMES_FIRST // both, before the mode is looked at: the tool's first modes
} modenames_t;

// What a batch run's summary tells, in the mode's own terms.
typedef enum
{
    SUMMARY_CODEC,   // lumps, bytes in and out, their ratio
    SUMMARY_RECORDS, // records converted, lookups, names not found
    SUMMARY_LEAFS,   // leaves built, vertices added
    SUMMARY_PC_MAP,  // the map's lumps, vertices rounded
    SUMMARY_PNG,     // the picture's size
    SUMMARY_CHECK,   // compressed lumps checked, bad ones
    SUMMARY_EXTRACT  // the map taken out, its lumps
} modesummary_t;

// How the entries behind a plan (all of them, for a plan of none) reach the
// output: the flags Decode and Encode of CopyLump.
typedef enum
{
    COPY_PLAIN,
    COPY_DECODE,
    COPY_ENCODE
} modecopy_t;

// The lump writers that a plan names, as the converters have always been
// called: ConvertSidefs(lump, mode), ConvertSectors(lump, mode),
// ConvertVertexes(lump), and CopyLump(lump, false, false) for the rest.
typedef enum
{
    WRITE_COPY,
    WRITE_SIDEDEFS,
    WRITE_SECTORS,
    WRITE_VERTEXES
} lumpwriter_t;

typedef struct
{
    lumpwriter_t writer;
    convmode_t mode; // for WRITE_SIDEDEFS and WRITE_SECTORS
} planstep_t;

// A map plan: for each of the map's lump indices the writer that rewrites
// it; indices past those given are plain copies. Indices: 0 marker, 1
// THINGS, 2 LINEDEFS, 3 SIDEDEFS, 4 VERTEXES, 5 SEGS, 6 SSECTORS, 7 NODES, 8
// SECTORS, 9 REJECT, 10 BLOCKMAP, 11 LEAFS, 12 ENDOFWAD. Lumps are found by
// index alone, never by name.
typedef planstep_t plan_t[PSXMAPLUMPS];

struct modeinfo_s;
typedef struct modeinfo_s modeinfo_t;

// What a run did, for the batch summary.
typedef struct
{
    bool written; // MAPOUT is in place (-TEST: no compressed lump is bad)
    bool done;    // -TEST has checked every entry
    int lumps;    // entries written
    char map[9];  // -MAP07 and the like: the map taken out
    mapresult_t map_result;
} runresult_t;

// A mode as the driver runs it: the row's own function does the run.
typedef void (*moderun_t)(const modeinfo_t* mode, char** argv, runresult_t* result);

struct modeinfo_s
{
    const char* name; // the MODO argument, compared whole and case-sensitively
    bool markers;     // the row takes every map marker name (-MAP01, -E1M1, ...)
    modereads_t reads;
    modewrites_t writes;
    modenames_t names;
    modesummary_t summary;
    moderun_t run;
    const char* progress; // printed before the input is opened, or null
    bool progressout;     // the progress line names MAPOUT, not MAPIN
    const plan_t* plan;   // the map's lumps; null: none, every entry copied
    modecopy_t copy;
    bool psxentries;    // Finish_MapWad adds LEAFS and ENDOFWAD
    mapmode_t wholemap; // RunWholeMap's work on the loaded map
    const char* later;  // its line behind the banner, which lists the first modes
    const char* help;   // its lines in --help, or null for a mode of the banner
};

#endif
