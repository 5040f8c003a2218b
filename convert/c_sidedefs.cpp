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

// Name form: xoffset, yoffset, upper, lower, middle (8 bytes each), faces.
// Number form: xoffset, yoffset, tex_up, tex_low, tex_mid, faces.

// Whole input records of an entry of size bytes; a negative size has none.
static int32_t SidefCount(int32_t size, int mode)
{
    int insize = (mode == 0) ? SIDEDEF_NUMBERED : SIDEDEF_NAMED;
    return (mode == 0 || mode == 1) && size > 0 ? size / insize : 0;
}

long long SidefsOutputSize(int32_t size, int mode)
{
    return (long long)SidefCount(size, mode) * ((mode == 0) ? SIDEDEF_NAMED : SIDEDEF_NUMBERED);
}

void ConvertSidefs(int lump, int mode)
{
    lumpinfo_t* entry = &lumpinfo[lump];
    int insize = (mode == 0) ? SIDEDEF_NUMBERED : SIDEDEF_NAMED;
    int outsize = (mode == 0) ? SIDEDEF_NAMED : SIDEDEF_NUMBERED;
    int32_t numsidefs = SidefCount(entry->size, mode);

    if (numsidefs > 0)
    {
        W_SeekLump(lump);
    }
    entry->filepos = offcnt;

    long long size = 0;
    for (int32_t i = 0; i < numsidefs; i++)
    {
        unsigned char in[SIDEDEF_NAMED];
        unsigned char out[SIDEDEF_NAMED];
        W_Read(in, insize);

        int16_t xoffset = ReadLE16(in);
        int16_t yoffset = ReadLE16(in + 2);
        WriteLE16(out, xoffset);
        WriteLE16(out + 2, yoffset);

        if (mode == 0)
        {
            for (int t = 0; t < 3; t++)
            {
                unsigned number = (uint16_t)ReadLE16(in + 4 + 2 * t);
                memcpy(out + 4 + 8 * t, SlotName(Textures, number), 8);
            }
            WriteLE16(out + 28, ReadLE16(in + 10));
        }
        else
        {
            // Upper, lower, middle: each looked up, so its trace line and key
            // wait come, before the next one.
            for (int t = 0; t < 3; t++)
            {
                char name[9];
                memcpy(name, in + 4 + 8 * t, 8);
                name[8] = '\0';
                int number = (strcmp(name, "-") == 0) ? NAME_NONE : GetTextureNum(name);
                WriteLE16(out + 4 + 2 * t, number & 0xFFFF);
            }
            WriteLE16(out + 10, ReadLE16(in + 28));
        }

        W_Write(out, outsize);
        size += outsize;
    }

    W_Advance(size);
    entry->size = (int32_t)size;
}
