// SPDX-License-Identifier: MIT
// The map formats, as the files hold them: a map's lumps by index, and the
// records of each lump in every form (PC Doom, PSX Doom, PSX Final Doom),
// their sizes and the offsets of their fields (little-endian, 16 bits unless
// said otherwise), and the few readings of raw records that several layers
// make: how many sides and sectors the records use, whether a lump's size
// holds a form, and what a node's child names. Doom's own doomdata.h is the
// model. Nothing here reads a file or ends the run.

#ifndef MD_LUMPS_H
#define MD_LUMPS_H

#include <cstdint>

// Lump indices of a map: the marker, the ten lumps of PC Doom, and the two
// that the PSX releases add. Lumps are found by index alone.
#define ML_LABEL 0
#define ML_THINGS 1
#define ML_LINEDEFS 2
#define ML_SIDEDEFS 3
#define ML_VERTEXES 4
#define ML_SEGS 5
#define ML_SSECTORS 6
#define ML_NODES 7
#define ML_SECTORS 8
#define ML_REJECT 9
#define ML_BLOCKMAP 10
#define ML_LEAFS 11
#define ML_ENDOFWAD 12
#define PCMAPLUMPS 11
#define PSXMAPLUMPS 13

// Texture and flat names: 8 bytes, padded with zeros; "-" is none.
#define NAME_SIZE 8

// THINGS, one form.
#define THING_SIZE 10
#define THING_X 0
#define THING_Y 2
#define THING_ANGLE 4
#define THING_TYPE 6
#define THING_FLAGS 8

// LINEDEFS, one form; the two side numbers (front, back; -1 for none) from
// LINEDEF_SIDENUM on.
#define LINEDEF_SIZE 14
#define LINEDEF_V1 0
#define LINEDEF_V2 2
#define LINEDEF_FLAGS 4
#define LINEDEF_SPECIAL 6
#define LINEDEF_TAG 8
#define LINEDEF_SIDENUM 10

// SIDEDEFS: the named form (PC Doom, PSX Doom) holds three texture names
// from SIDE_TEXTURES on (upper, lower, middle), the numbered one (PSX Final
// Doom) three texture numbers there; the sector number ends both.
#define SIDE_NAMED 30
#define SIDE_NUMBERED 12
#define SIDE_XOFFSET 0
#define SIDE_YOFFSET 2
#define SIDE_TEXTURES 4
#define SIDE_SECTOR(len) ((len)-2)

// VERTEXES: PC Doom's whole units (x, y), the PSX forms' 32-bit 16.16 ones.
#define VERTEX_PC 4
#define VERTEX_PSX 8
#define VERTEX_X 0
#define VERTEX_PC_Y 2
#define VERTEX_PSX_Y 4

// SEGS, one form; side 0 runs along the linedef's front, 1 its back.
#define SEG_SIZE 12
#define SEG_V1 0
#define SEG_V2 2
#define SEG_ANGLE 4
#define SEG_LINEDEF 6
#define SEG_SIDE 8
#define SEG_OFFSET 10

// SSECTORS, one form: a run of segs.
#define SSECTOR_SIZE 4
#define SSECTOR_NUMSEGS 0
#define SSECTOR_FIRSTSEG 2

// NODES, one form: a partition line, the boxes of its two children (each
// top, bottom, left, right) and the children themselves.
#define NODE_SIZE 28
#define NODE_X 0
#define NODE_Y 2
#define NODE_DX 4
#define NODE_DY 6
#define NODE_BBOX 8
#define NODE_CHILDREN 24

// The edges of a node's box, in the order NODES holds them.
#define BOXTOP 0
#define BOXBOTTOM 1
#define BOXLEFT 2
#define BOXRIGHT 3

// A child number with this bit set is a subsector, the rest its index.
#define NF_SUBSECTOR 0x8000

// SECTORS: PC Doom's record, PSX Doom's (PC Doom's and a byte each of flags
// and sound volume) and PSX Final Doom's (flat numbers instead of names).
// Heights first in all three; the two flats (floor, ceiling) from
// SECTOR_FLATS on; light, special and tag behind them, then the PSX forms'
// flags and volume bytes.
#define SECTOR_PC 26
#define SECTOR_PSX 28
#define SECTOR_FINAL 16
#define SECTOR_FLOORHEIGHT 0
#define SECTOR_CEILINGHEIGHT 2
#define SECTOR_FLATS 4
#define SECTOR_LIGHT(len) ((len) == SECTOR_FINAL ? 8 : 20)
#define SECTOR_SPECIAL(len) (SECTOR_LIGHT(len) + 2)
#define SECTOR_TAG(len) (SECTOR_LIGHT(len) + 4)
#define SECTOR_FLAGS(len) (SECTOR_LIGHT(len) + 6)
#define SECTOR_VOL(len) (SECTOR_LIGHT(len) + 7)

// LEAFS (the PSX forms): per subsector in SSECTORS order, a count and that
// many edges, each a vertex and the seg it runs along (-1 for none).
#define LEAF_COUNT_SIZE 2
#define LEAF_EDGE_SIZE 4
#define LEAF_EDGE_VERTEX 0
#define LEAF_EDGE_SEG 2

// Vertex indices are 16-bit and signed in SEGS, LINEDEFS and LEAFS, so a map
// holds at most this many vertices.
#define MAP_VERTEXES_MAX 32768

// How many sides the whole records of size bytes of LINEDEFS use: one more
// than the highest side number, 0 for none.
int Md_LinedefSides(const unsigned char* lines, int32_t size);

// How many sectors the whole len-byte records of size bytes of SIDEDEFS use:
// one more than the highest sector number, 0 for none.
int Md_SideSectors(const unsigned char* sides, int32_t size, int len);

// Whether size bytes are whole records of len bytes and at least need of
// them, as a lump must be to hold a form whose records are used up to need.
bool Md_Fits(int32_t size, int len, int need);

// Whether a node's child is a subsector, and its index among the subsectors
// or the nodes; inline, as the node walks ask at every step.
inline bool Md_IsSubsector(int child)
{
    return (child & NF_SUBSECTOR) != 0;
}
inline int Md_ChildIndex(int child)
{
    return child & ~NF_SUBSECTOR;
}

#endif
