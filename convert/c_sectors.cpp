// SPDX-License-Identifier: MIT
// Sectors between PC Doom's 26-byte records, PSX Doom's 28-byte records (the
// same with flags and vol behind) and PSX Final Doom's 16-byte records, which
// give the flats as numbers.

#include "convert/c_convert.h"
#include "convert/c_names.h"
#include "mapdata/md_lumps.h"
#include "wad/w_endian.h"
#include "wad/w_wad.h"

#include <cstring>

// The records' layouts are mapdata/md_lumps.h's.
static_assert(SECTOR_PSX <= RECORD_MAX, "record buffers");

// The heights, at the start of every form.
static void CopyHeights(const unsigned char* in, unsigned char* out)
{
    WriteLE16(out + SECTOR_FLOORHEIGHT, ReadLE16(in + SECTOR_FLOORHEIGHT));
    WriteLE16(out + SECTOR_CEILINGHEIGHT, ReadLE16(in + SECTOR_CEILINGHEIGHT));
}

// Light, special and tag, which follow the flats in every form, from a
// record of form inlen to one of form outlen.
static void CopyLighting(const unsigned char* in, int inlen, unsigned char* out, int outlen)
{
    WriteLE16(out + SECTOR_LIGHT(outlen), ReadLE16(in + SECTOR_LIGHT(inlen)));
    WriteLE16(out + SECTOR_SPECIAL(outlen), ReadLE16(in + SECTOR_SPECIAL(inlen)));
    WriteLE16(out + SECTOR_TAG(outlen), ReadLE16(in + SECTOR_TAG(inlen)));
}

static void ToNames(const unsigned char* in, unsigned char* out)
{
    CopyHeights(in, out);
    for (int f = 0; f < 2; f++) // floor, ceiling
    {
        unsigned number = (uint16_t)ReadLE16(in + SECTOR_FLATS + 2 * f);
        memcpy(out + SECTOR_FLATS + NAME_SIZE * f, C_SlotName(Flats, number), NAME_SIZE);
    }
    CopyLighting(in, SECTOR_FINAL, out, SECTOR_PSX);
    out[SECTOR_FLAGS(SECTOR_PSX)] = in[SECTOR_FLAGS(SECTOR_FINAL)];
    out[SECTOR_VOL(SECTOR_PSX)] = in[SECTOR_VOL(SECTOR_FINAL)];
}

static void ToNumbers(const unsigned char* in, unsigned char* out)
{
    CopyHeights(in, out);
    // Floor before ceiling. "-" is looked up like any other name.
    for (int f = 0; f < 2; f++)
    {
        char name[NAME_SIZE + 1];
        name[NAME_SIZE] = '\0';
        memcpy(name, in + SECTOR_FLATS + NAME_SIZE * f, NAME_SIZE);
        WriteLE16(out + SECTOR_FLATS + 2 * f, GetFlatNum(name) & 0xFFFF);
    }
    CopyLighting(in, SECTOR_PSX, out, SECTOR_FINAL);
    out[SECTOR_FLAGS(SECTOR_FINAL)] = in[SECTOR_FLAGS(SECTOR_PSX)];
    out[SECTOR_VOL(SECTOR_FINAL)] = in[SECTOR_VOL(SECTOR_PSX)];
}

static void PcToPsx(const unsigned char* in, unsigned char* out)
{
    CopyHeights(in, out);
    memcpy(out + SECTOR_FLATS, in + SECTOR_FLATS, 2 * NAME_SIZE);
    CopyLighting(in, SECTOR_PC, out, SECTOR_PSX);
    out[SECTOR_FLAGS(SECTOR_PSX)] = 0; // PC Doom has no flags
    out[SECTOR_VOL(SECTOR_PSX)] = 0;   // nor vol
}

const recordform_t sectorsforms[3] = {
    {SECTOR_FINAL, SECTOR_PSX, ToNames, false},  // TO_NAMES
    {SECTOR_PSX, SECTOR_FINAL, ToNumbers, true}, // TO_NUMBERS
    {SECTOR_PC, SECTOR_PSX, PcToPsx, false},     // PC_TO_PSX
};

void ConvertSectors(int lump, convmode_t mode)
{
    W_RewriteRecords(lump, &sectorsforms[mode]);
}
