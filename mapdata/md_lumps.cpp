// SPDX-License-Identifier: MIT
// The readings of raw map records that several layers make (md_lumps.h).

#include "mapdata/md_lumps.h"

// The records' layouts add up to their sizes.
static_assert(THING_FLAGS + 2 == THING_SIZE, "THINGS");
static_assert(LINEDEF_SIDENUM + 4 == LINEDEF_SIZE, "LINEDEFS");
static_assert(SIDE_TEXTURES + 3 * NAME_SIZE + 2 == SIDE_NAMED, "named SIDEDEFS");
static_assert(SIDE_TEXTURES + 3 * 2 + 2 == SIDE_NUMBERED, "numbered SIDEDEFS");
static_assert(VERTEX_PC_Y + 2 == VERTEX_PC && VERTEX_PSX_Y + 4 == VERTEX_PSX, "VERTEXES");
static_assert(SEG_OFFSET + 2 == SEG_SIZE, "SEGS");
static_assert(SSECTOR_FIRSTSEG + 2 == SSECTOR_SIZE, "SSECTORS");
static_assert(NODE_BBOX + 2 * 4 * 2 == NODE_CHILDREN && NODE_CHILDREN + 4 == NODE_SIZE, "NODES");
static_assert(SECTOR_FLATS + 2 * NAME_SIZE == SECTOR_LIGHT(SECTOR_PC) &&
                  SECTOR_TAG(SECTOR_PC) + 2 == SECTOR_PC,
              "PC SECTORS");
static_assert(SECTOR_VOL(SECTOR_PSX) + 1 == SECTOR_PSX, "PSX SECTORS");
static_assert(SECTOR_FLATS + 2 * 2 == SECTOR_LIGHT(SECTOR_FINAL) &&
                  SECTOR_VOL(SECTOR_FINAL) + 1 == SECTOR_FINAL,
              "PSX Final SECTORS");
static_assert(LEAF_EDGE_SEG + 2 == LEAF_EDGE_SIZE, "LEAFS");

static int Field(const unsigned char* p)
{
    return (int16_t)(uint16_t)(p[0] | p[1] << 8);
}

// One more than the highest of count fields at offset, offset + 2, ... of
// each whole len-byte record in size bytes; 0 for none.
static int Highest(const unsigned char* data, int32_t size, int len, int offset, int count)
{
    int need = 0;
    for (int32_t at = 0; at + len <= size; at += len)
    {
        for (int k = 0; k < count; k++)
        {
            int v = Field(data + at + offset + 2 * k);
            need = v + 1 > need ? v + 1 : need;
        }
    }
    return need;
}

int Md_LinedefSides(const unsigned char* lines, int32_t size)
{
    return Highest(lines, size, LINEDEF_SIZE, LINEDEF_SIDENUM, 2);
}

int Md_SideSectors(const unsigned char* sides, int32_t size, int len)
{
    return Highest(sides, size, len, SIDE_SECTOR(len), 1);
}

bool Md_Fits(int32_t size, int len, int need)
{
    return size % len == 0 && size / len >= need;
}
