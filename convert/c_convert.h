// SPDX-License-Identifier: MIT
// Map lump converters. Each is a record form (wad/w_wad.h), which
// W_RewriteRecords runs over a lump: it reads the lump of its index from the
// input, appends the new form to the output, and updates the entry and
// offcnt as every writer does. Bytes behind the last whole record are
// dropped. The forms are exported as tables, so that a mode's plan can name
// them and the driver can tell the bytes each writes (W_RewrittenSize).

#ifndef C_CONVERT_H
#define C_CONVERT_H

#include "wad/w_wad.h"

#include <cstdint>

// The direction of a conversion. The values are the mode numbers that the
// converters have always been given: 0, 1 and 2.
typedef enum
{
    TO_NAMES,   // PSX Final Doom's numbers to names ("-FINAL2DOOM")
    TO_NUMBERS, // names to PSX Final Doom's numbers ("-DOOM2FINAL")
    PC_TO_PSX   // PC Doom's records to PSX Doom's ("-PC2PSX")
} convmode_t;

// SIDEDEFS, by convmode_t. TO_NAMES: 12-byte records with texture numbers
// to 30-byte records with names. TO_NUMBERS: names to numbers, one lookup
// per name other than "-". There is no PC_TO_PSX form: PC Doom's sidedefs
// are PSX Doom's already, and "-PC2PSX" copies them.
extern const recordform_t sidefsforms[2];

// The lump writer of sidefsforms[mode]; mode is TO_NAMES or TO_NUMBERS.
void ConvertSidefs(int lump, convmode_t mode);

// SECTORS, by convmode_t. TO_NAMES: 16-byte records with flat numbers to
// 28-byte records with names. TO_NUMBERS: 28-byte to 16-byte, two lookups
// per sector. PC_TO_PSX: PC Doom's 26-byte records to 28-byte ones, flags
// and vol zero.
extern const recordform_t sectorsforms[3];

// The lump writer of sectorsforms[mode].
void ConvertSectors(int lump, convmode_t mode);

// VERTEXES: 16-bit map coordinates to 16.16 fixed point ("-PC2PSX").
extern const recordform_t vertexesform;

// The lump writer of vertexesform.
void ConvertVertexes(int lump);

#endif
