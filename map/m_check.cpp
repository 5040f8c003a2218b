// SPDX-License-Identifier: MIT
// The maps of an input's directory and the record forms its sizes settle.

#include "map/m_check.h"
#include "map/m_map.h"
#include "sys/sys_console.h"
#include "wad/w_endian.h"
#include "wad/w_wad.h"

#include <cstring>

// On-disk record sizes; the map formats fix them.
#define LINEDEF_SIZE 14
#define LINEDEF_SIDES 10 // the two side numbers of a linedef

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
    // The bound on entry + 1 makes the last entry of a directory no marker.
    return entry >= 0 && entry + 1 < numlumps && lumpinfo[entry].size == 0 &&
           M_EntryIs(entry + 1, maplumps[ML_THINGS]);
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

void M_CheckPlainEntries(int first, int count)
{
    for (int i = first; i < first + count && i < numlumps; i++)
    {
        if (lumpinfo[i].size > 0 && ((unsigned char)lumpinfo[i].name[0] & LUMP_COMPRESSED))
        {
            char lumpname[9];
            W_LumpName(i, lumpname);
            Sys_Error("Lump %s comprimido, use -DECODE antes\n", lumpname);
        }
    }
}

// Whether size bytes hold at least need whole records of len bytes.
static bool Fits(int32_t size, int len, int need)
{
    return size % len == 0 && size / len >= need;
}

int M_SideFormOf(const unsigned char* linedefs, int32_t linesize, int32_t sidesize)
{
    int need = 0;
    for (int32_t at = 0; at + LINEDEF_SIZE <= linesize; at += LINEDEF_SIZE)
    {
        for (int s = 0; s < 2; s++)
        {
            // A side of -1, for none, gives 0 here and leaves need as it is.
            int side = ReadLE16(linedefs + at + LINEDEF_SIDES + 2 * s);
            need = side + 1 > need ? side + 1 : need;
        }
    }
    bool named = Fits(sidesize, SIDE_NAMED, need);
    bool numbered = Fits(sidesize, SIDE_NUMBERED, need);
    // With no side in use nothing proves a form, and equal answers mean that both forms fit or
    // neither does.
    if (need == 0 || named == numbered)
    {
        return 0;
    }
    return named ? SIDE_NAMED : SIDE_NUMBERED;
}

int M_SectorFormOf(const unsigned char* sides, int32_t sidesize, int sidelen, int32_t sectorsize,
                   const int* forms, int count)
{
    int need = 0;
    // sidelen must be above 0, or at would never advance; M_SectorForm checks that before it
    // calls.
    for (int32_t at = 0; at + sidelen <= sidesize; at += sidelen)
    {
        // The sector number ends both side forms.
        int sector = ReadLE16(sides + at + sidelen - 2);
        need = sector + 1 > need ? sector + 1 : need;
    }
    int found = 0;
    for (int i = 0; i < count; i++)
    {
        if (Fits(sectorsize, forms[i], need))
        {
            // A second fit makes the size ambiguous. With forms of 24 and 28, 168 bytes are 7 or 6
            // records: a need of 5 fits both and gives 0, a need of 7 leaves only 24.
            if (found != 0)
            {
                return 0;
            }
            found = forms[i];
        }
    }
    return need == 0 ? 0 : found;
}
