// SPDX-License-Identifier: MIT
// A map held whole in memory: each of its own lumps read once into a block,
// and the records the whole-map modes work on parsed into plain typed arrays,
// as the game's own loader does lump by lump. The map's lumps are written
// back in index order, each from its block or from bytes a mode made.
//
// The arrays hold the records' fields as the format has them, widened to
// int; indices are checked against the arrays they index when the map is
// loaded, so the code that walks them never meets one out of range.

#ifndef M_MAP_H
#define M_MAP_H

// The lump indices, the record forms (SIDE_NAMED, SECTOR_PSX, ...) and the
// node child's subsector bit are the formats' own.
#include "mapdata/md_lumps.h"

#include <cstdint>

// The console loads each map lump into a buffer of this many bytes.
#define CONSOLE_LUMP_MAX 65536

// A vertex in 16.16 fixed point, as PSX Doom stores it; a PC vertex's
// whole units go in the high half.
typedef struct
{
    int32_t x;
    int32_t y;
} mvertex_t;

typedef struct
{
    int v1;
    int v2;
    int flags;
    int special;
    int tag;
    int sidenum[2]; // -1: no side
} mline_t;

typedef struct
{
    int v1;
    int v2;
    int angle;
    int linedef;
    int side; // 0: on the linedef's front, 1: on its back
    int offset;
} mseg_t;

typedef struct
{
    int numsegs;
    int firstseg;
} msubsector_t;

// A partition line through (x, y) along (dx, dy), in whole units; child 0
// lies on its right, child 1 on its left.
typedef struct
{
    int x;
    int y;
    int dx;
    int dy;
    int bbox[2][4];
    int children[2];
} mnode_t;

typedef struct
{
    int xoffset;
    int yoffset;
    int sector;
} mside_t;

typedef struct
{
    int floorheight;
    int ceilingheight;
    int light;
    int special;
    int tag;
    int flags; // PSX Doom and PSX Final Doom only; 0 on the PC
    int vol;
} msector_t;

// One edge of a leaf: it starts at vertex and runs to the next edge's
// vertex (the last one back to the first), along seg or along no seg (-1).
typedef struct
{
    int vertex;
    int seg;
} medge_t;

// Leaves, one per subsector in SSECTORS order: counts[i] edges each, their
// edges back to back in edges.
typedef struct
{
    int numleafs;
    int* counts;
    int numedges;
    medge_t* edges;
} mleafs_t;

typedef struct
{
    int numlumps; // PCMAPLUMPS or PSXMAPLUMPS
    unsigned char* data[PSXMAPLUMPS];
    int32_t size[PSXMAPLUMPS];

    mvertex_t* vertexes;
    int numvertexes;
    mline_t* lines;
    int numlines;
    mseg_t* segs;
    int numsegs;
    msubsector_t* subsectors;
    int numsubsectors;
    mnode_t* nodes;
    int numnodes;
    // Parsed only on demand (M_LoadSides, M_LoadSectors).
    mside_t* sides;
    int numsides;
    int sidelen;
    msector_t* sectors;
    int numsectors;
    int sectorlen;
} map_t;

// Reads the first numlumps entries (PCMAPLUMPS or PSXMAPLUMPS) whole into
// map, which is all zeros or holds a map loaded before (that one is freed
// first: keep map where it stays reachable, as a run may end inside), and
// parses VERTEXES (4-byte records when numlumps is PCMAPLUMPS, else 8-byte),
// LINEDEFS, SEGS, SSECTORS and NODES. Ends the run with a message when a
// lump is not made of whole records, when an index is out of range, or when
// the node tree is not a tree that reaches every node once.
void M_LoadMap(map_t* map, int numlumps);

// The record length that SIDEDEFS has, SIDE_NAMED or SIDE_NUMBERED, told as
// M_SideFormOf tells it; 0 when neither fits.
int M_SideForm(const map_t* map);

// The record length that SECTORS has among the lengths in forms (count of
// them), told as M_SectorFormOf tells it from SIDEDEFS (parsed first) and
// the records; 0 when none fits.
int M_SectorForm(const map_t* map, const int* forms, int count);

// Parses SIDEDEFS in records of len bytes. Ends the run when the lump is not
// whole records or a linedef uses a side past them.
void M_LoadSides(map_t* map, int len);

// Parses SECTORS in records of len bytes. Ends the run when the lump is not
// whole records or a side faces a sector past them.
void M_LoadSectors(map_t* map, int len);

// Parses the map's LEAFS lump as the console reads it; false when it is not
// one leaf per subsector with every index in range and no byte left over.
bool M_ParseLeafs(const map_t* map, mleafs_t* leafs);

// The leaves of the map's LEAFS as far as they can be read, one per
// subsector: a leaf whose bytes run past the lump's end, or that uses a
// vertex out of range, has no edges, and so has every leaf behind the end;
// a seg number out of range becomes -1. Returns how many leaves were read.
int M_ReadLeafs(const map_t* map, mleafs_t* leafs);

// Bytes of the LEAFS lump of leafs, in a block the caller frees; *size their
// count.
unsigned char* M_LeafsLump(const mleafs_t* leafs, int32_t* size);

// Releases the arrays of leafs.
void M_FreeLeafs(mleafs_t* leafs);

// How many of the map's vertices are its own: the vertices at the end that
// only LEAFS uses, and no linedef and no seg, are corners that a leaf builder
// appended, and go; a vertex that nothing uses at all is the map's and ends
// the run of them. A LEAFS that cannot be read whole is read as far as it
// goes: the vertices behind the last one a linedef or a seg uses go from the
// first of them that a leaf read uses. All of them when no leaf is read.
int M_OwnVertexes(const map_t* map);

// Gives lump the bytes a mode made (a block from malloc that the map now
// owns) in place of the ones read.
void M_SetLump(map_t* map, int lump, unsigned char* data, int32_t size);

// VERTEXES in 8-byte 16.16 records, into the map's block of that lump: the
// map's first numvertexes vertices, then the numadded of added.
void M_StoreVertexes(map_t* map, const mvertex_t* added, int numadded);

// SEGS, SSECTORS and NODES from the map's arrays, into its blocks of those
// lumps: the same bytes as read for arrays that nothing changed.
void M_StoreTree(map_t* map);

// VERTEXES in 4-byte records of whole units, into the map's block of that
// lump: the map's first numvertexes vertices, each coordinate rounded to the
// nearest unit (halves away from zero, 32767.5 and above to 32767). Returns
// how many of them had a fraction.
int M_StorePcVertexes(map_t* map);

// SECTORS in 26-byte PC records, into the map's block of that lump, from the
// 28-byte PSX Doom records that M_LoadSectors took: each one less its flags
// and value. Returns how many sectors had either of those not zero.
int M_StorePcSectors(map_t* map);

// Writes the map's lumps to the output in index order, each by the lump
// rewrite rule from its block.
void M_WriteMap(const map_t* map);

// Releases everything the map holds.
void M_FreeMap(map_t* map);

#endif
