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
static_assert(SECTOR_PSX <= RECORD_MAX, "record buffers");

// Named forms: floorz, ceilz, floortex, ceiltex (8 bytes each), light,
// special, tag, and in PSX Doom flags and vol (1 byte each).
// Number form: floorz, ceilz, tex_floor, tex_ceil, light, special, tag,
// flags, vol.

// floorz and ceilz, at the start of every form.
static void CopyHeights(const unsigned char* in, unsigned char* out)
{
    WriteLE16(out, ReadLE16(in));         // floorz
    WriteLE16(out + 2, ReadLE16(in + 2)); // ceilz
}

// light, special and tag, which follow the flats in every form.
static void CopyLighting(const unsigned char* in, unsigned char* out)
{
    WriteLE16(out, ReadLE16(in));         // light
    WriteLE16(out + 2, ReadLE16(in + 2)); // special
    WriteLE16(out + 4, ReadLE16(in + 4)); // tag
}

static void ToNames(const unsigned char* in, unsigned char* out)
{
    CopyHeights(in, out);
    memcpy(out + 4, C_SlotName(Flats, (uint16_t)ReadLE16(in + 4)), 8);
    memcpy(out + 12, C_SlotName(Flats, (uint16_t)ReadLE16(in + 6)), 8);
    CopyLighting(in + 8, out + 20);
    out[26] = in[14]; // flags
    out[27] = in[15]; // vol
}

static void ToNumbers(const unsigned char* in, unsigned char* out)
{
    CopyHeights(in, out);
    // Floor before ceiling. "-" is looked up like any other name.
    char name[9];
    name[8] = '\0';
    memcpy(name, in + 4, 8);
    WriteLE16(out + 4, GetFlatNum(name) & 0xFFFF);
    memcpy(name, in + 12, 8);
    WriteLE16(out + 6, GetFlatNum(name) & 0xFFFF);
    CopyLighting(in + 20, out + 8);
    out[14] = in[26]; // flags
    out[15] = in[27]; // vol
}

static void PcToPsx(const unsigned char* in, unsigned char* out)
{
    CopyHeights(in, out);
    memcpy(out + 4, in + 4, 16); // floortex, ceiltex
    CopyLighting(in + 20, out + 20);
    out[26] = 0; // PC Doom has no flags
    out[27] = 0; // nor vol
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
