// SPDX-License-Identifier: MIT
// Vertexes from PC Doom's 16-bit map coordinates to PSX Doom's 16.16 fixed
// point.

#include "convert/c_convert.h"
#include "wad/w_endian.h"
#include "wad/w_wad.h"

// On-disk record sizes; the map formats fix them.
#define VERTEX_PC 4
#define VERTEX_PSX 8

long long VertexesOutputSize(int32_t size)
{
    return size > 0 ? (long long)(size / VERTEX_PC) * VERTEX_PSX : 0;
}

void ConvertVertexes(int lump)
{
    lumpinfo_t* entry = &lumpinfo[lump];
    int32_t numvertex = entry->size / VERTEX_PC;

    if (numvertex > 0)
    {
        W_SeekLump(lump);
    }
    entry->filepos = offcnt;

    long long size = 0;
    for (int32_t i = 0; i < numvertex; i++)
    {
        unsigned char in[VERTEX_PC];
        unsigned char out[VERTEX_PSX];
        W_Read(in, VERTEX_PC);
        // Integer part in the high half, fraction zero; the sign carries
        // over, as a multiplication by 65536 would give.
        int32_t X = (int32_t)((uint32_t)(int32_t)ReadLE16(in) << 16);
        int32_t Y = (int32_t)((uint32_t)(int32_t)ReadLE16(in + 2) << 16);
        WriteLE32(out, X);
        WriteLE32(out + 4, Y);
        W_Write(out, VERTEX_PSX);
        size += VERTEX_PSX;
    }

    W_Advance(size);
    entry->size = (int32_t)size;
}
