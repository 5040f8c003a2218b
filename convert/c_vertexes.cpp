// SPDX-License-Identifier: MIT
// Vertexes from PC Doom's 16-bit map coordinates to PSX Doom's 16.16 fixed
// point.

#include "convert/c_convert.h"
#include "wad/w_endian.h"
#include "wad/w_wad.h"

// On-disk record sizes; the map formats fix them.
#define VERTEX_PC 4
#define VERTEX_PSX 8
static_assert(VERTEX_PSX <= RECORD_MAX, "record buffers");

// Integer part in the high half, fraction zero; the sign carries over, as a
// multiplication by 65536 would give.
static int32_t FixedPoint(int16_t coordinate)
{
    return (int32_t)((uint32_t)(int32_t)coordinate << 16);
}

static void PcToPsx(const unsigned char* in, unsigned char* out)
{
    WriteLE32(out, FixedPoint(ReadLE16(in)));         // x
    WriteLE32(out + 4, FixedPoint(ReadLE16(in + 2))); // y
}

const recordform_t vertexesform = {VERTEX_PC, VERTEX_PSX, PcToPsx, false};

void ConvertVertexes(int lump)
{
    W_RewriteRecords(lump, &vertexesform);
}
