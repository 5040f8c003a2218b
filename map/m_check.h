// SPDX-License-Identifier: MIT
// What an input's directory says about the maps in it, before any lump is
// written: which entries a map has, whether the entries of a map mode's
// input are named as that map's lumps, and the record forms that the sizes
// of LINEDEFS, SIDEDEFS and SECTORS settle. Names are compared as the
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

// Whether entry is a map's marker: an empty entry followed by THINGS.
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

// Ends the run when one of the count entries from first carries the
// compressed mark and holds bytes.
void M_CheckPlainEntries(int first, int count);

// The SIDEDEFS record length, SIDE_NAMED or SIDE_NUMBERED, that a SIDEDEFS
// lump of sidesize bytes has, told from the highest side number that the
// whole 14-byte records of linedefs (linesize bytes) use: the one form the
// size fits, 0 when that does not settle it.
int M_SideFormOf(const unsigned char* linedefs, int32_t linesize, int32_t sidesize);

// The SECTORS record length among forms (count of them) that a SECTORS lump
// of sectorsize bytes has, told from the highest sector number that the
// whole records of sides (sidesize bytes of sidelen-byte records) use: the
// one form the size fits, 0 when that does not settle it.
int M_SectorFormOf(const unsigned char* sides, int32_t sidesize, int sidelen, int32_t sectorsize,
                   const int* forms, int count);

#endif
