// SPDX-License-Identifier: MIT
// The console loader's limits, checked on a map that has been written.

#include "map/m_console.h"
#include "map/m_check.h"
#include "map/m_map.h"
#include "sys/sys_console.h"
#include "sys/sys_msg.h"
#include "wad/w_endian.h"
#include "wad/w_readback.h"
#include "wad/w_wad.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The records' layouts are mapdata/md_lumps.h's. A linedef's side number
// that names no side:
#define NO_SIDE 0xFFFF

// The flags that have the console draw a two-sided line's middle texture:
// masked, and translucent.
#define LINE_MIDDLE_DRAWN 0x600

// Where a SIDEDEFS record keeps its upper, lower and middle texture and its
// sector: 8-byte names in PSX Doom's record, 16-bit numbers in PSX Final
// Doom's.
static const int sidenamed[4] = {SIDE_TEXTURES, SIDE_TEXTURES + NAME_SIZE,
                                 SIDE_TEXTURES + 2 * NAME_SIZE, SIDE_SECTOR(SIDE_NAMED)};
static const int sidenumbered[4] = {SIDE_TEXTURES, SIDE_TEXTURES + 2, SIDE_TEXTURES + 4,
                                    SIDE_SECTOR(SIDE_NUMBERED)};
#define FIELD_SECTOR 3

// Where a SECTORS record keeps its ceiling flat: a name in PSX Doom's
// 28-byte record, a number in PSX Final Doom's 16-byte one.
#define SECTOR_CEIL_NAMED (SECTOR_FLATS + NAME_SIZE)
#define SECTOR_CEIL_NUMBERED (SECTOR_FLATS + 2)

// A ceiling flat whose name begins so is the sky; the sky's wall texture is
// SKY and the flat name's sixth and seventh characters. In PSX Final Doom
// every flat number from that of SKY_FIRST on is a sky.
#define SKY_FLAT "F_SKY"
#define SKY_TEXTURE "SKY"
#define SKY_FIRST "F_SKY01"

// The number of a texture or flat that PSX Final Doom reads as none.
#define NUMBER_NONE 0xFFFF

// The option bits that turn blending on for a thing on the console (Boom's
// not-in-deathmatch and not-in-co-op, MBF's friendly on the PC).
#define THING_BLENDING 0xE0

// The type that is an Arch-vile on the PC and a hanging decoration on the
// console.
#define THING_CONSOLE_DECORATION 64

// Cases that a line names before it stops at "...".
#define CASES_SHOWN 5

// The doomednums of the console's thing table, ascending: every type but the
// player starts (1 to 4) and the deathmatch start (11), which the loader
// takes apart.
static const short consolethings[] = {
    5,    6,    7,    8,    9,    10,   12,   13,   14,   16,   17,   18,   19,   20,   21,   22,
    24,   25,   26,   27,   28,   29,   30,   31,   32,   33,   34,   35,   36,   37,   38,   39,
    40,   41,   42,   43,   44,   45,   46,   47,   48,   49,   50,   51,   52,   53,   54,   55,
    56,   57,   59,   60,   61,   62,   63,   64,   65,   66,   67,   68,   69,   70,   71,   73,
    74,   75,   76,   77,   78,   79,   80,   81,   82,   83,   85,   86,   2001, 2002, 2003, 2004,
    2005, 2006, 2007, 2008, 2010, 2011, 2012, 2013, 2014, 2015, 2018, 2019, 2022, 2023, 2024, 2025,
    2026, 2028, 2035, 2045, 2046, 2047, 2048, 2049, 3001, 3002, 3003, 3004, 3005, 3006,
};

bool M_ConsoleKnowsThing(int type)
{
    if ((type >= 1 && type <= 4) || type == 11)
    {
        return true;
    }
    int low = 0;
    int high = (int)(sizeof(consolethings) / sizeof(consolethings[0])) - 1;
    while (low <= high)
    {
        int mid = (low + high) / 2;
        if (consolethings[mid] == type)
        {
            return true;
        }
        if (consolethings[mid] < type)
        {
            low = mid + 1;
        }
        else
        {
            high = mid - 1;
        }
    }
    return false;
}

// One line of the report: a count, and the first few cases behind it.
typedef struct
{
    int count;
    char cases[CASES_SHOWN * 40 + 8];
    size_t used;
} reportline_t;

static void AddCase(reportline_t* line, const char* text)
{
    line->count++;
    const char* lead = line->count == 1 ? "" : ", ";
    if (line->count > CASES_SHOWN + 1)
    {
        return;
    }
    if (line->count == CASES_SHOWN + 1)
    {
        text = "...";
    }
    int n =
        snprintf(line->cases + line->used, sizeof(line->cases) - line->used, "%s%s", lead, text);
    if (n > 0)
    {
        line->used += (size_t)n;
        if (line->used >= sizeof(line->cases))
        {
            line->used = sizeof(line->cases) - 1;
        }
    }
}

// The loader's faults that the directory and THINGS show.
static void ReportLoader(const char* path, const readback_t* file, int count)
{
    reportline_t big, unknown, decoration, blending;
    memset(&big, 0, sizeof(big));
    memset(&unknown, 0, sizeof(unknown));
    memset(&decoration, 0, sizeof(decoration));
    memset(&blending, 0, sizeof(blending));
    char text[32];

    int32_t size;
    const unsigned char* things = W_ReadBackLump(file, ML_THINGS, &size);
    for (int32_t at = 0, i = 0; at + THING_SIZE <= size; at += THING_SIZE, i++)
    {
        int type = (uint16_t)ReadLE16(things + at + THING_TYPE);
        int options = (uint16_t)ReadLE16(things + at + THING_FLAGS);
        if (type == THING_CONSOLE_DECORATION)
        {
            snprintf(text, sizeof(text), "cosa %d", i);
            AddCase(&decoration, text);
        }
        else if (!M_ConsoleKnowsThing(type))
        {
            snprintf(text, sizeof(text), "cosa %d tipo %d", i, type);
            AddCase(&unknown, text);
        }
        if (options & THING_BLENDING)
        {
            snprintf(text, sizeof(text), "cosa %d opciones 0x%x", i, options);
            AddCase(&blending, text);
        }
    }
    for (int lump = 1; lump < count && lump < file->numlumps; lump++)
    {
        int32_t lumpsize = W_ReadBackSize(file, lump);
        if (lumpsize > CONSOLE_LUMP_MAX)
        {
            char name[9];
            W_ReadBackName(file, lump, name);
            snprintf(text, sizeof(text), "%s (%d)", name, (int)lumpsize);
            AddCase(&big, text);
        }
    }
    int32_t vertexbytes = W_ReadBackSize(file, ML_VERTEXES);
    int numvertexes = ML_VERTEXES < count && vertexbytes > 0 ? vertexbytes / VERTEX_PSX : 0;

    if (big.count > 0)
    {
        Sys_Report(path, MSG_CONSOLE_BIG, big.count, CONSOLE_LUMP_MAX, big.cases);
    }
    if (unknown.count > 0)
    {
        Sys_Report(path, MSG_CONSOLE_UNKNOWN, unknown.count, unknown.cases);
    }
    if (decoration.count > 0)
    {
        Sys_Report(path, MSG_CONSOLE_TYPE64, decoration.count, decoration.cases);
    }
    if (blending.count > 0)
    {
        Sys_Report(path, MSG_CONSOLE_BLEND, blending.count, blending.cases);
    }
    if (numvertexes > MAP_VERTEXES_MAX)
    {
        Sys_Report(path, MSG_CONSOLE_VERTEXES, numvertexes, MAP_VERTEXES_MAX);
    }
}

// Names or numbers that the game lacks, each once in the order first met,
// with how many records use it. A name is kept as its 8 bytes, a number as
// itself.
#define TALLY_KEPT 2048
#define TALLY_CELLS 4096
static_assert(TALLY_CELLS >= 2 * TALLY_KEPT, "tally cells");

typedef struct
{
    uint64_t key;
    int records; // records that use it
    int last;    // the last record counted, so that each counts once
} tallied_t;

typedef struct
{
    int distinct; // also those past the kept ones
    int kept;
    tallied_t item[TALLY_KEPT];
    short cell[TALLY_CELLS]; // index into item, -1 empty
} tally_t;

static void ClearTally(tally_t* t)
{
    t->distinct = 0;
    t->kept = 0;
    for (int i = 0; i < TALLY_CELLS; i++)
    {
        t->cell[i] = -1;
    }
}

static void Tally(tally_t* t, uint64_t key, int record)
{
    unsigned h = (unsigned)((key * 0x9E3779B97F4A7C15ull) >> 52) & (TALLY_CELLS - 1);
    while (t->cell[h] >= 0 && t->item[t->cell[h]].key != key)
    {
        h = (h + 1) & (TALLY_CELLS - 1);
    }
    if (t->cell[h] >= 0)
    {
        tallied_t* it = &t->item[t->cell[h]];
        it->records += it->last != record;
        it->last = record;
        return;
    }
    t->distinct++;
    if (t->kept == TALLY_KEPT)
    {
        return;
    }
    t->item[t->kept] = tallied_t{key, 1, record};
    t->cell[h] = (short)t->kept++;
}

// An 8-byte name field as a key: its bytes up to the first zero.
static uint64_t NameKey(const unsigned char* field)
{
    uint64_t key = 0;
    for (int i = 0; i < 8 && field[i] != 0; i++)
    {
        key |= (uint64_t)field[i] << (8 * i);
    }
    return key;
}

// A key's name, terminated, into out (9 bytes).
static void KeyText(uint64_t key, char* out)
{
    for (int i = 0; i < 9; i++)
    {
        out[i] = i < 8 ? (char)((key >> (8 * i)) & 0xFF) : '\0';
    }
}

// The first few of a tally into line, each with its count of records
// (unit: the records' word).
static void TallyCases(const tally_t* t, bool numbers, const char* unit, reportline_t* line)
{
    memset(line, 0, sizeof(*line));
    for (int i = 0; i < t->kept && i <= CASES_SHOWN; i++)
    {
        char name[9];
        char text[40];
        if (numbers)
        {
            snprintf(text, sizeof(text), "%llu (%d %s)", (unsigned long long)t->item[i].key,
                     t->item[i].records, unit);
        }
        else
        {
            KeyText(t->item[i].key, name);
            for (int c = 0; name[c] != '\0'; c++)
            {
                unsigned char b = (unsigned char)name[c];
                name[c] = (b < 0x20 || b > 0x7E) ? '?' : name[c];
            }
            snprintf(text, sizeof(text), "%s (%d %s)", name, t->item[i].records, unit);
        }
        AddCase(line, text);
    }
}

static bool IsSkyFlat(const unsigned char* field)
{
    for (int i = 0; SKY_FLAT[i] != '\0'; i++)
    {
        int c = field[i] >= 'a' && field[i] <= 'z' ? field[i] - 'a' + 'A' : field[i];
        if (c != SKY_FLAT[i])
        {
            return false;
        }
    }
    return true;
}

// The map's records as the name checks read them.
typedef struct
{
    const unsigned char* lines;
    int numlines;
    const unsigned char* sides;
    int numsides;
    int sidelen;
    const int* sidefield; // sidenamed or sidenumbered
    const unsigned char* sectors;
    int numsectors;
    int sectorlen;
    int skyfirst; // PSX Final Doom: the number of the first sky flat, or -1
} namecheck_t;

// Whether sector s has the sky for its ceiling.
static bool HasSky(const namecheck_t* m, int s)
{
    const unsigned char* sec = m->sectors + (long long)s * m->sectorlen;
    if (m->sidelen == SIDE_NAMED)
    {
        return IsSkyFlat(sec + SECTOR_CEIL_NAMED);
    }
    int num = (uint16_t)ReadLE16(sec + SECTOR_CEIL_NUMBERED);
    return m->skyfirst >= 0 && num != NUMBER_NONE && num >= m->skyfirst;
}

// The sector of side s, or -1 when it names none that SECTORS holds.
static int SideSector(const namecheck_t* m, int s)
{
    int sec = (uint16_t)ReadLE16(m->sides + (long long)s * m->sidelen + m->sidefield[FIELD_SECTOR]);
    return sec < m->numsectors ? sec : -1;
}

// Which of a side's textures the console draws (bit 0 upper, 1 lower, 2
// middle): the middle of a one-sided line; on a two-sided line the upper
// where the other side's ceiling is lower, unless both ceilings are the sky,
// the lower where its floor is higher, and the middle where the line's flags
// have it drawn.
#define DRAW_UPPER 1
#define DRAW_LOWER 2
#define DRAW_MIDDLE 4

static void DrawnParts(const namecheck_t* m, unsigned char* drawn, bool* usedsector)
{
    for (int l = 0; l < m->numlines; l++)
    {
        const unsigned char* line = m->lines + (long long)l * LINEDEF_SIZE;
        int flags = (uint16_t)ReadLE16(line + LINEDEF_FLAGS);
        int side[2];
        int sector[2];
        for (int k = 0; k < 2; k++)
        {
            side[k] = (uint16_t)ReadLE16(line + LINEDEF_SIDENUM + 2 * k);
            side[k] = side[k] != NO_SIDE && side[k] < m->numsides ? side[k] : -1;
            sector[k] = side[k] >= 0 ? SideSector(m, side[k]) : -1;
            if (sector[k] >= 0)
            {
                usedsector[sector[k]] = true;
            }
        }
        if (side[0] < 0)
        {
            continue;
        }
        if (side[1] < 0)
        {
            drawn[side[0]] |= DRAW_MIDDLE;
            continue;
        }
        if (sector[0] < 0 || sector[1] < 0)
        {
            continue;
        }
        bool bothsky = HasSky(m, sector[0]) && HasSky(m, sector[1]);
        for (int k = 0; k < 2; k++)
        {
            const unsigned char* front = m->sectors + (long long)sector[k] * m->sectorlen;
            const unsigned char* back = m->sectors + (long long)sector[1 - k] * m->sectorlen;
            if (ReadLE16(back + SECTOR_CEILINGHEIGHT) < ReadLE16(front + SECTOR_CEILINGHEIGHT) &&
                !bothsky)
            {
                drawn[side[k]] |= DRAW_UPPER;
            }
            if (ReadLE16(back + SECTOR_FLOORHEIGHT) > ReadLE16(front + SECTOR_FLOORHEIGHT))
            {
                drawn[side[k]] |= DRAW_LOWER;
            }
            if (flags & LINE_MIDDLE_DRAWN)
            {
                drawn[side[k]] |= DRAW_MIDDLE;
            }
        }
    }
}

// A name field's bytes, terminated, into out (9 bytes).
static void FieldName(const unsigned char* field, char* out)
{
    memcpy(out, field, 8);
    out[8] = '\0';
}

static tally_t walltally;
static tally_t flattally;
static tally_t skytally;

// The names (or numbers) that the game's lists lack, where the console
// reads them: the textures of the walls it draws, the floors and ceilings
// of the sectors a line's side faces, and the sky of each sky ceiling.
static void ReportNames(const char* path, const readback_t* file, const namelists_t* names)
{
    if (names->skipped != nullptr)
    {
        Sys_Report(path, MSG_CONSOLE_UNCHECKED, names->skipped);
        return;
    }
    namecheck_t m;
    int32_t linesize;
    int32_t size;
    m.lines = W_ReadBackLump(file, ML_LINEDEFS, &linesize);
    m.numlines = linesize / LINEDEF_SIZE;
    m.sides = W_ReadBackLump(file, ML_SIDEDEFS, &size);
    // The form the records hold: -DOOM2FINAL writes numbers, and -LEAFS
    // keeps the form it was given. Sides that tell none name nothing.
    int sidelen = M_SideFormOf(m.lines, linesize, m.sides, size);
    sidelen = sidelen == SIDE_NUMBERED ? SIDE_NUMBERED : SIDE_NAMED;
    m.sidelen = sidelen;
    m.numsides = size / sidelen;
    m.sidefield = sidelen == SIDE_NAMED ? sidenamed : sidenumbered;
    m.sectorlen = sidelen == SIDE_NAMED ? SECTOR_PSX : SECTOR_FINAL;
    m.sectors = W_ReadBackLump(file, ML_SECTORS, &size);
    m.numsectors = size / m.sectorlen;
    int skyfirst = names->findflat(SKY_FIRST);
    m.skyfirst = skyfirst < names->numflats ? skyfirst : -1;
    bool numbers = sidelen == SIDE_NUMBERED;

    unsigned char* drawn = (unsigned char*)calloc((size_t)m.numsides + 1, 1);
    bool* used = (bool*)calloc((size_t)m.numsectors + 1, sizeof(bool));
    if (drawn == nullptr || used == nullptr)
    {
        free(drawn);
        free(used);
        return;
    }
    DrawnParts(&m, drawn, used);
    ClearTally(&walltally);
    ClearTally(&flattally);
    ClearTally(&skytally);

    for (int s = 0; s < m.numsides; s++)
    {
        const unsigned char* side = m.sides + (long long)s * sidelen;
        for (int part = 0; part < 3; part++)
        {
            if (!(drawn[s] & (1 << part)))
            {
                continue;
            }
            const unsigned char* field = side + m.sidefield[part];
            if (numbers)
            {
                int num = (uint16_t)ReadLE16(field);
                if (num != NUMBER_NONE && num >= names->numtextures)
                {
                    Tally(&walltally, (uint64_t)num, s);
                }
                continue;
            }
            char name[9];
            FieldName(field, name);
            if (strcmp(name, "-") != 0 && names->findtexture(name) >= names->numtextures)
            {
                Tally(&walltally, NameKey(field), s);
            }
        }
    }
    for (int s = 0; s < m.numsectors; s++)
    {
        if (!used[s])
        {
            continue;
        }
        const unsigned char* sec = m.sectors + (long long)s * m.sectorlen;
        if (numbers)
        {
            static const int flats[2] = {SECTOR_FLATS, SECTOR_CEIL_NUMBERED};
            for (int at : flats)
            {
                int num = (uint16_t)ReadLE16(sec + at);
                if (num >= names->numflats)
                {
                    Tally(&flattally, (uint64_t)num, s);
                }
            }
            continue;
        }
        char name[9];
        FieldName(sec + SECTOR_FLATS, name);
        if (names->findflat(name) >= names->numflats)
        {
            Tally(&flattally, NameKey(sec + SECTOR_FLATS), s);
        }
        const unsigned char* ceil = sec + SECTOR_CEIL_NAMED;
        if (!IsSkyFlat(ceil))
        {
            FieldName(ceil, name);
            if (names->findflat(name) >= names->numflats)
            {
                Tally(&flattally, NameKey(ceil), s);
            }
            continue;
        }
        // SKY and the flat name's sixth and seventh characters.
        char sky[9] = SKY_TEXTURE;
        size_t n = strlen(sky);
        for (int i = 5; i < 7 && ceil[i] != 0; i++)
        {
            sky[n++] = (char)ceil[i];
        }
        sky[n] = '\0';
        if (names->findtexture(sky) >= names->numtextures)
        {
            Tally(&skytally, NameKey((const unsigned char*)sky), s);
        }
    }
    free(drawn);
    free(used);

    reportline_t line;
    if (numbers)
    {
        if (walltally.distinct > 0)
        {
            TallyCases(&walltally, true, "lados", &line);
            Sys_Report(path, MSG_CONSOLE_WALL_NUMBERS, walltally.distinct, names->numtextures,
                       line.cases);
        }
        if (flattally.distinct > 0)
        {
            TallyCases(&flattally, true, "sectores", &line);
            Sys_Report(path, MSG_CONSOLE_FLAT_NUMBERS, flattally.distinct, names->numflats,
                       line.cases);
        }
        return;
    }
    if (walltally.distinct > 0)
    {
        TallyCases(&walltally, false, "lados", &line);
        Sys_Report(path, MSG_CONSOLE_WALLS, walltally.distinct, line.cases);
    }
    if (flattally.distinct > 0)
    {
        TallyCases(&flattally, false, "sectores", &line);
        Sys_Report(path, MSG_CONSOLE_FLATS, flattally.distinct, line.cases);
    }
    if (skytally.distinct > 0)
    {
        TallyCases(&skytally, false, "sectores", &line);
        Sys_Report(path, MSG_CONSOLE_SKIES, skytally.distinct, line.cases);
    }
}

// Of the console's heap, in hundredths, rounded.
static long long HeapShare(long long bytes)
{
    return (bytes * 100 + CONSOLE_HEAP / 2) / CONSOLE_HEAP;
}

// The file against the heap it is read into, and what -ENCODE would make of
// it.
static void ReportHeap(const char* path, const readback_t* file, long long encoded)
{
    long long length = file->filelength;
    if (encoded >= 0 && encoded < length)
    {
        Sys_Report(path, MSG_CONSOLE_HEAP_ENCODE, length, HeapShare(length), CONSOLE_HEAP, encoded,
                   HeapShare(encoded));
    }
    else
    {
        Sys_Report(path, MSG_CONSOLE_HEAP, length, HeapShare(length), CONSOLE_HEAP);
    }
}

void M_ReportConsole(const char* path, const readback_t* file, long long encoded, int count,
                     const namelists_t* names)
{
    if (file == nullptr)
    {
        Sys_Report(path, MSG_CONSOLE_UNREAD);
        return;
    }
    ReportLoader(path, file, count);
    ReportNames(path, file, names);
    ReportHeap(path, file, encoded);
}
