// SPDX-License-Identifier: MIT
// Sectors between PC Doom's 26-byte records, PSX Doom's 28-byte records (the
// same with flags and vol behind) and PSX Final Doom's 16-byte records, which
// give the flats as numbers.

#include "convert/c_convert.h"
#include "convert/c_names.h"
#include "wad/w_endian.h"
#include "wad/w_wad.h"

#include <cstring>

// On-disk record sizes; the map formats fix them.
#define SECTOR_PC 26
#define SECTOR_PSX 28
#define SECTOR_FINAL 16

// Named forms: floorz, ceilz, floortex, ceiltex (8 bytes each), light,
// special, tag, and in PSX Doom flags and vol (1 byte each).
// Number form: floorz, ceilz, tex_floor, tex_ceil, light, special, tag,
// flags, vol.

static const int insizes[3] = {SECTOR_FINAL, SECTOR_PSX, SECTOR_PC};
static const int outsizes[3] = {SECTOR_PSX, SECTOR_FINAL, SECTOR_PSX};

long long SectorsOutputSize(int32_t size, int mode)
{
    if (mode < 0 || mode > 2 || size <= 0)
    {
        return 0;
    }
    return (long long)(size / insizes[mode]) * outsizes[mode];
}

void ConvertSectors(int lump, int mode)
{
    lumpinfo_t* entry = &lumpinfo[lump];
    if (mode < 0 || mode > 2)
    {
        entry->filepos = offcnt;
        entry->size = 0;
        return;
    }
    int insize = insizes[mode];
    int outsize = outsizes[mode];
    int32_t numsectors = entry->size / insize;

    if (numsectors > 0)
    {
        W_SeekLump(lump);
    }
    entry->filepos = offcnt;

    long long size = 0;
    for (int32_t i = 0; i < numsectors; i++)
    {
        unsigned char in[SECTOR_PSX];
        unsigned char out[SECTOR_PSX];
        W_Read(in, insize);

        WriteLE16(out, ReadLE16(in));         // floorz
        WriteLE16(out + 2, ReadLE16(in + 2)); // ceilz

        // Where the rest of the record starts: light, special, tag, then
        // flags and vol where the form has them.
        const unsigned char* rest;
        unsigned char* outrest;
        if (mode == 0)
        {
            memcpy(out + 4, SlotName(Flats, (uint16_t)ReadLE16(in + 4)), 8);
            memcpy(out + 12, SlotName(Flats, (uint16_t)ReadLE16(in + 6)), 8);
            rest = in + 8;
            outrest = out + 20;
        }
        else if (mode == 1)
        {
            // Floor before ceiling. "-" is looked up like any other name.
            char name[9];
            name[8] = '\0';
            memcpy(name, in + 4, 8);
            WriteLE16(out + 4, GetFlatNum(name) & 0xFFFF);
            memcpy(name, in + 12, 8);
            WriteLE16(out + 6, GetFlatNum(name) & 0xFFFF);
            rest = in + 20;
            outrest = out + 8;
        }
        else
        {
            memcpy(out + 4, in + 4, 16);
            rest = in + 20;
            outrest = out + 20;
        }

        WriteLE16(outrest, ReadLE16(rest));         // light
        WriteLE16(outrest + 2, ReadLE16(rest + 2)); // special
        WriteLE16(outrest + 4, ReadLE16(rest + 4)); // tag
        if (mode == 2)
        {
            outrest[6] = 0; // PC Doom has no flags
            outrest[7] = 0; // nor vol
        }
        else
        {
            outrest[6] = rest[6]; // flags
            outrest[7] = rest[7]; // vol
        }

        W_Write(out, outsize);
        size += outsize;
    }

    W_Advance(size);
    entry->size = (int32_t)size;
}
