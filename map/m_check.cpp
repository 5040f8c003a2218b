// SPDX-License-Identifier: MIT
// The maps of an input's directory and the record forms its sizes settle.

#include "map/m_check.h"
#include "map/m_map.h"
#include "sys/sys_console.h"
#include "sys/sys_msg.h"
#include "wad/w_wad.h"

#include <cstdlib>
#include <cstring>

// The loops over this table start at 1: slot 0 stands for the marker, which M_IsMarker tells by
// its size and the entry behind it.
static const char* const maplumps[PSXMAPLUMPS] = {
    "",      "THINGS",  "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",     "SSECTORS",
    "NODES", "SECTORS", "REJECT",   "BLOCKMAP", "LEAFS",    "ENDOFWAD",
};

const char* M_MapLumpName(int lump)
{
    return lump > 0 && lump < PSXMAPLUMPS ? maplumps[lump] : "";
}

static char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

bool M_EntryIs(int entry, const char* name)
{
    if (entry < 0 || entry >= numlumps)
    {
        return false;
    }
    // Both as 8 bytes padded with zeros behind their ends.
    char want[8] = {0};
    size_t len = strlen(name);
    // An 8-character name leaves no zero behind it in want, so the loop below goes by index, not
    // by string functions.
    memcpy(want, name, len < 8 ? len : 8);
    const char* n = lumpinfo[entry].name;
    bool ended = false;
    for (int i = 0; i < 8; i++)
    {
        char c = ended ? '\0' : n[i];
        // Bytes behind the first zero count as zeros, so leftovers after a short name cannot spoil
        // a match. The end is taken from the raw byte, before the mark is stripped.
        ended = c == '\0';
        if (i == 0)
        {
            c = (char)((unsigned char)c & ~LUMP_COMPRESSED);
        }
        if (Upper(c) != Upper(want[i]))
        {
            return false;
        }
    }
    // A longer name can agree in its first 8 characters, and is refused here.
    return len <= 8;
}

int M_StrangeEntry(int count)
{
    if (count > 1 && !M_EntryIs(ML_THINGS, maplumps[ML_THINGS]))
    {
        return ML_THINGS;
    }
    for (int lump = 2; lump < count && lump < PSXMAPLUMPS; lump++)
    {
        if (M_EntryIs(lump, maplumps[lump]))
        {
            continue;
        }
        // The entry is not the lump due at this index. With SEGS, SSECTORS and NODES left out,
        // SECTORS (8) stands at 5 and 5 is returned; a name that matches nothing lets the search
        // go on.
        bool other = M_IsMarker(lump);
        for (int k = 1; k < PSXMAPLUMPS && !other; k++)
        {
            other = M_EntryIs(lump, maplumps[k]);
        }
        if (other)
        {
            return lump;
        }
    }
    return 0;
}

bool M_IsMarker(int entry)
{
    if (entry < 0 || entry + 1 >= numlumps || !M_EntryIs(entry + 1, maplumps[ML_THINGS]))
    {
        return false;
    }
    for (int lump = 1; lump < PSXMAPLUMPS; lump++)
    {
        if (M_EntryIs(entry, maplumps[lump]))
        {
            return false;
        }
    }
    return true;
}

int M_FirstMap(int first)
{
    for (int i = first; i < numlumps; i++)
    {
        if (M_IsMarker(i))
        {
            return i;
        }
    }
    return -1;
}

static bool IsGLEntry(int entry)
{
    // Reads lumpinfo with no bounds check, so callers test entry against numlumps first.
    const char* n = lumpinfo[entry].name;
    return Upper((char)((unsigned char)n[0] & ~LUMP_COMPRESSED)) == 'G' && Upper(n[1]) == 'L' &&
           n[2] == '_';
}

static bool BelongsToMap(int entry)
{
    for (int lump = 1; lump < PSXMAPLUMPS; lump++)
    {
        if (M_EntryIs(entry, maplumps[lump]))
        {
            return true;
        }
    }
    return M_EntryIs(entry, "BEHAVIOR") || IsGLEntry(entry);
}

int M_MapLength(int first)
{
    int n = 1;
    // Neither order nor repeats are checked; the next map's marker ends the count unless it bears
    // a lump's name.
    while (first + n < numlumps && BelongsToMap(first + n))
    {
        n++;
    }
    return n;
}

int M_GLEntries(int first)
{
    int n = 0;
    while (first + n < numlumps && IsGLEntry(first + n))
    {
        n++;
    }
    return n;
}

// Whether the 8 bytes at p are a texture or flat name as the map formats
// store one: printable characters from the first byte on (no blank, which
// no lump name holds), then zeros to the end. "-" is one of them.
static bool IsName(const unsigned char* p)
{
    int i = 0;
    while (i < 8 && p[i] > ' ' && p[i] < 0x7F)
    {
        i++;
    }
    while (i < 8 && p[i] == '\0')
    {
        i++;
    }
    return i == 8;
}

// Whether every whole record of len bytes in size bytes at data holds count
// names from byte first on, as records of the name forms do: in a lump of
// the number forms those bytes are small numbers (texture, flat and sector
// numbers below 2048 have a high byte under 8) and read so they break the
// rule at once. An empty lump holds no names.
static bool HoldsNames(const unsigned char* data, int32_t size, int len, int first, int count)
{
    if (size < len)
    {
        return false;
    }
    for (int32_t at = 0; at + len <= size; at += len)
    {
        for (int k = 0; k < count; k++)
        {
            if (!IsName(data + at + first + 8 * k))
            {
                return false;
            }
        }
    }
    return true;
}

// How many names a record form holds: SIDEDEFS' three textures from
// SIDE_TEXTURES on, SECTORS' two flats from SECTOR_FLATS on; the number
// forms have none.
static int NamesOf(int len)
{
    return len == SIDE_NAMED ? 3 : (len == SECTOR_PC || len == SECTOR_PSX) ? 2 : 0;
}

int M_SideFormOf(const unsigned char* linedefs, int32_t linesize, const unsigned char* sides,
                 int32_t sidesize)
{
    int need = Md_LinedefSides(linedefs, linesize);
    bool named = Md_Fits(sidesize, SIDE_NAMED, need);
    bool numbered = Md_Fits(sidesize, SIDE_NUMBERED, need);
    if (sidesize <= 0 || (!named && !numbered))
    {
        return 0;
    }
    if (named && numbered)
    {
        // A multiple of 60 bytes fits both: the records tell.
        return HoldsNames(sides, sidesize, SIDE_NAMED, SIDE_TEXTURES, 3) ? SIDE_NAMED
                                                                         : SIDE_NUMBERED;
    }
    return named ? SIDE_NAMED : SIDE_NUMBERED;
}

int M_SectorFormOf(const unsigned char* sides, int32_t sidesize, int sidelen,
                   const unsigned char* sectors, int32_t sectorsize, const int* forms, int count)
{
    int need = Md_SideSectors(sides, sidesize, sidelen);
    if (sectorsize <= 0)
    {
        return 0;
    }
    // Of the forms the size fits, the one whose records hold its names;
    // else the one without names.
    int fitting[8];
    int n = 0;
    for (int i = 0; i < count && n < 8; i++)
    {
        if (Md_Fits(sectorsize, forms[i], need))
        {
            fitting[n++] = forms[i];
        }
    }
    if (n <= 1)
    {
        return n == 1 ? fitting[0] : 0;
    }
    int unnamed = 0;
    for (int i = 0; i < n; i++)
    {
        int names = NamesOf(fitting[i]);
        if (names > 0 && HoldsNames(sectors, sectorsize, fitting[i], SECTOR_FLATS, names))
        {
            return fitting[i];
        }
        unnamed = names == 0 ? fitting[i] : unnamed;
    }
    return unnamed;
}

void M_PsxForms(int sidelen, int* sideform, int* sectorform)
{
    unsigned char* lines = W_ReadLump(ML_LINEDEFS);
    unsigned char* sides = W_ReadLump(ML_SIDEDEFS);
    unsigned char* sectors = W_ReadLump(ML_SECTORS);
    int32_t sidesize = lumpinfo[ML_SIDEDEFS].size;
    *sideform = M_SideFormOf(lines, lumpinfo[ML_LINEDEFS].size, sides, sidesize);
    static const int forms[] = {SECTOR_PSX, SECTOR_FINAL};
    *sectorform = M_SectorFormOf(sides, sidesize, *sideform != 0 ? *sideform : sidelen, sectors,
                                 lumpinfo[ML_SECTORS].size, forms, 2);
    free(lines);
    free(sides);
    free(sectors);
}
