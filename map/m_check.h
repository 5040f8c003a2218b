// SPDX-License-Identifier: MIT
// What an input's directory says about the maps in it, before any lump is
// written: which entries a map has, whether the entries of a map mode's
// input are named as that map's lumps, and the record forms of SIDEDEFS and
// SECTORS, told by their sizes and, where those leave it open, by what the
// records hold. Names are compared as the
// console's loader compares them: case ignored, the compressed mark of the
// first byte stripped. Lumps are still read by index; the names only say
// whether the input is a map.

#ifndef M_CHECK_H
#define M_CHECK_H

#include <cstdint>

// The name of a map's lump at index lump (1 THINGS ... 12 ENDOFWAD).
const char* M_MapLumpName(int lump);

// Whether directory entry entry is named name (at most 8 characters).
bool M_EntryIs(int entry, const char* name);

// The first index from 1 to count - 1 whose entry's name shows that the
// input is no map read by index: entry 1 not THINGS, or an entry named as
// another of a map's lumps or as a map's marker (the lumps out of place, a
// map without its nodes, a WAD that starts with other lumps). A name that is
// none of these (damaged, or unusual) settles nothing. 0 when none is.
int M_StrangeEntry(int count);

// Whether entry is a map's marker: an entry followed by THINGS and not named
// as a map's lump itself. Its size does not matter: Doom never reads a
// marker's bytes, and some editors leave some there.
bool M_IsMarker(int entry);

// The first map marker (M_IsMarker) from entry first on; -1 when there is
// none.
int M_FirstMap(int first);

// How many entries the map whose marker is entry first has: the marker,
// then every entry behind it that is one of a map's lumps, BEHAVIOR, or a
// GL node lump (a name that begins with GL_), up to the first that is not.
int M_MapLength(int first);

// How many entries from first on are named GL_ (the GL nodes that glbsp and
// zdbsp write behind a map), up to the first that is not.
int M_GLEntries(int first);

// The SIDEDEFS record length, SIDE_NAMED or SIDE_NUMBERED, of a SIDEDEFS
// lump of sidesize bytes at sides: the one form whose whole records hold the
// highest side number that the 14-byte records of linedefs (linesize bytes)
// use; where both do (a multiple of 60 bytes), the records tell: names at
// bytes 4 to 27 of every 30-byte record (printable, zero padded), or not. 0
// for an empty lump, or one that fits neither.
int M_SideFormOf(const unsigned char* linedefs, int32_t linesize, const unsigned char* sides,
                 int32_t sidesize);

// The SECTORS record length among forms (count of them, at most 8) of a
// SECTORS lump of sectorsize bytes at sectors: the one form whose whole
// records hold the highest sector number that the records of sides
// (sidesize bytes of sidelen-byte records) use; where several do, the named
// form (26 or 28 bytes) whose records hold two names from byte 4, else the
// form without names. 0 for an empty lump, or one that fits none.
int M_SectorFormOf(const unsigned char* sides, int32_t sidesize, int sidelen,
                   const unsigned char* sectors, int32_t sectorsize, const int* forms, int count);

// The record forms of the PSX map that the input's entries begin with:
// *sideform that of SIDEDEFS (M_SideFormOf: SIDE_NAMED, SIDE_NUMBERED or 0),
// *sectorform that of SECTORS among SECTOR_PSX and SECTOR_FINAL
// (M_SectorFormOf, read with the sides in their form, or in records of
// sidelen bytes when theirs is not told; 0 when not told). The input has at
// least PCMAPLUMPS entries.
void M_PsxForms(int sidelen, int* sideform, int* sectorform);

#endif
