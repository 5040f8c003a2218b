// SPDX-License-Identifier: MIT
// Map lump converters. Each is a lump writer: it reads the lump of its index
// from the input, appends the new form to the output, and updates the entry
// and offcnt as every writer does. Bytes behind the last whole record are
// dropped.

#ifndef C_CONVERT_H
#define C_CONVERT_H

#include <cstdint>

// SIDEDEFS. Mode 0: 12-byte records with texture numbers to 30-byte records
// with names ("-FINAL2DOOM"). Mode 1: names to numbers ("-DOOM2FINAL"), one
// lookup per name other than "-".
void ConvertSidefs(int lump, int mode);

// Bytes that ConvertSidefs writes for an entry of size bytes in mode.
long long SidefsOutputSize(int32_t size, int mode);

// SECTORS. Mode 0: 16-byte records with flat numbers to 28-byte records with
// names. Mode 1: 28-byte to 16-byte, two lookups per sector. Mode 2: PC Doom's
// 26-byte records to 28-byte ones, flags and vol zero.
void ConvertSectors(int lump, int mode);

// Bytes that ConvertSectors writes for an entry of size bytes in mode.
long long SectorsOutputSize(int32_t size, int mode);

// VERTEXES: 16-bit map coordinates to 16.16 fixed point ("-PC2PSX").
void ConvertVertexes(int lump);

// Bytes that ConvertVertexes writes for an entry of size bytes.
long long VertexesOutputSize(int32_t size);

#endif
