// SPDX-License-Identifier: MIT
// Sidedefs between the name form (PC Doom, PSX Doom) and the number form
// (PSX Final Doom).

#include "convert/c_convert.h"
#include "convert/c_names.h"
#include "wad/w_endian.h"
#include "wad/w_wad.h"

#include <cstring>

// On-disk record sizes; the map formats fix them.
#define SIDEDEF_NAMED 30
#define SIDEDEF_NUMBERED 12
static_assert(SIDEDEF_NAMED <= RECORD_MAX && SIDEDEF_NUMBERED <= RECORD_MAX, "record buffers");

// Name form: xoffset, yoffset, upper, lower, middle (8 bytes each), faces.
// Number form: xoffset, yoffset, tex_up, tex_low, tex_mid, faces.

static void ToNames(const unsigned char* in, unsigned char* out)
{
    WriteLE16(out, ReadLE16(in));         // xoffset
    WriteLE16(out + 2, ReadLE16(in + 2)); // yoffset
    for (int t = 0; t < 3; t++)
    {
        unsigned number = (uint16_t)ReadLE16(in + 4 + 2 * t);
        memcpy(out + 4 + 8 * t, C_SlotName(Textures, number), 8);
    }
    WriteLE16(out + 28, ReadLE16(in + 10)); // faces
}

static void ToNumbers(const unsigned char* in, unsigned char* out)
{
    WriteLE16(out, ReadLE16(in));         // xoffset
    WriteLE16(out + 2, ReadLE16(in + 2)); // yoffset
    // Upper, lower, middle: each looked up, so its trace line and key wait
    // come, before the next one.
    for (int t = 0; t < 3; t++)
    {
        char name[9];
        memcpy(name, in + 4 + 8 * t, 8);
        name[8] = '\0';
        int number = (strcmp(name, "-") == 0) ? NAME_NONE : GetTextureNum(name);
        WriteLE16(out + 4 + 2 * t, number & 0xFFFF);
    }
    WriteLE16(out + 10, ReadLE16(in + 28)); // faces
}

const recordform_t sidefsforms[2] = {
    {SIDEDEF_NUMBERED, SIDEDEF_NAMED, ToNames, false},  // TO_NAMES
    {SIDEDEF_NAMED, SIDEDEF_NUMBERED, ToNumbers, true}, // TO_NUMBERS
};

void ConvertSidefs(int lump, convmode_t mode)
{
    W_RewriteRecords(lump, &sidefsforms[mode]);
}
