// SPDX-License-Identifier: MIT
// Sidedefs between the name form (PC Doom, PSX Doom) and the number form
// (PSX Final Doom).

#include "convert/c_convert.h"
#include "convert/c_names.h"
#include "mapdata/md_lumps.h"
#include "wad/w_endian.h"
#include "wad/w_wad.h"

#include <cstring>

// The records' layouts are mapdata/md_lumps.h's.
static_assert(SIDE_NAMED <= RECORD_MAX && SIDE_NUMBERED <= RECORD_MAX, "record buffers");

// The offsets, at the start of both forms.
static void CopyOffsets(const unsigned char* in, unsigned char* out)
{
    WriteLE16(out + SIDE_XOFFSET, ReadLE16(in + SIDE_XOFFSET));
    WriteLE16(out + SIDE_YOFFSET, ReadLE16(in + SIDE_YOFFSET));
}

static void ToNames(const unsigned char* in, unsigned char* out)
{
    CopyOffsets(in, out);
    for (int t = 0; t < 3; t++) // upper, lower, middle
    {
        unsigned number = (uint16_t)ReadLE16(in + SIDE_TEXTURES + 2 * t);
        memcpy(out + SIDE_TEXTURES + NAME_SIZE * t, C_SlotName(Textures, number), NAME_SIZE);
    }
    WriteLE16(out + SIDE_SECTOR(SIDE_NAMED), ReadLE16(in + SIDE_SECTOR(SIDE_NUMBERED)));
}

static void ToNumbers(const unsigned char* in, unsigned char* out)
{
    CopyOffsets(in, out);
    // Upper, lower, middle: each looked up, so its trace line and key wait
    // come, before the next one.
    for (int t = 0; t < 3; t++)
    {
        char name[NAME_SIZE + 1];
        memcpy(name, in + SIDE_TEXTURES + NAME_SIZE * t, NAME_SIZE);
        name[NAME_SIZE] = '\0';
        int number = (strcmp(name, "-") == 0) ? NAME_NONE : GetTextureNum(name);
        WriteLE16(out + SIDE_TEXTURES + 2 * t, number & 0xFFFF);
    }
    WriteLE16(out + SIDE_SECTOR(SIDE_NUMBERED), ReadLE16(in + SIDE_SECTOR(SIDE_NAMED)));
}

const recordform_t sidefsforms[2] = {
    {SIDE_NUMBERED, SIDE_NAMED, ToNames, false},  // TO_NAMES
    {SIDE_NAMED, SIDE_NUMBERED, ToNumbers, true}, // TO_NUMBERS
};

void ConvertSidefs(int lump, convmode_t mode)
{
    W_RewriteRecords(lump, &sidefsforms[mode]);
}
