// SPDX-License-Identifier: MIT
// Vertexes from PC Doom's 16-bit map coordinates to PSX Doom's 16.16 fixed
// point.

#include "convert/c_convert.h"
#include "mapdata/md_lumps.h"
#include "wad/w_endian.h"
#include "wad/w_wad.h"

// The records' layouts are mapdata/md_lumps.h's.
static_assert(VERTEX_PSX <= RECORD_MAX, "record buffers");

// Integer part in the high half, fraction zero; the sign carries over, as a
// multiplication by 65536 would give.
static int32_t FixedPoint(int16_t coordinate)
{
    return (int32_t)((uint32_t)(int32_t)coordinate << 16);
}

static void PcToPsx(const unsigned char* in, unsigned char* out)
{
    WriteLE32(out + VERTEX_X, FixedPoint(ReadLE16(in + VERTEX_X)));
    WriteLE32(out + VERTEX_PSX_Y, FixedPoint(ReadLE16(in + VERTEX_PC_Y)));
}

const recordform_t vertexesform = {VERTEX_PC, VERTEX_PSX, PcToPsx, false};

void ConvertVertexes(int lump)
{
    W_RewriteRecords(lump, &vertexesform);
}
