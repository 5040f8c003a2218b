// SPDX-License-Identifier: MIT
// The console loader's limits, checked on a map that has been written.

#include "map/m_console.h"
#include "map/m_map.h"
#include "sys/sys_console.h"
#include "sys/sys_msg.h"
#include "wad/w_endian.h"
#include "wad/w_wad.h"

#include <cstdio>
#include <cstring>

// A THINGS record: x, y, angle, type and options, 16 bits each.
#define THING_SIZE 10
#define THING_TYPE 6
#define THING_OPTIONS 8
#define VERTEX_PSX 8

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
    char cases[CASES_SHOWN * 32 + 8];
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

void M_ReportConsole(const char* mapfile, const unsigned char* things, int32_t size, int count)
{
    reportline_t big, unknown, decoration, blending;
    memset(&big, 0, sizeof(big));
    memset(&unknown, 0, sizeof(unknown));
    memset(&decoration, 0, sizeof(decoration));
    memset(&blending, 0, sizeof(blending));
    char text[32];

    for (int32_t at = 0, i = 0; at + THING_SIZE <= size; at += THING_SIZE, i++)
    {
        int type = (uint16_t)ReadLE16(things + at + THING_TYPE);
        int options = (uint16_t)ReadLE16(things + at + THING_OPTIONS);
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
    for (int lump = 1; lump < count && lump < numlumps; lump++)
    {
        if (lumpinfo[lump].size > CONSOLE_LUMP_MAX)
        {
            char name[9];
            W_LumpName(lump, name);
            snprintf(text, sizeof(text), "%s (%d)", name, (int)lumpinfo[lump].size);
            AddCase(&big, text);
        }
    }
    int numvertexes =
        ML_VERTEXES < count && ML_VERTEXES < numlumps && lumpinfo[ML_VERTEXES].size > 0
            ? lumpinfo[ML_VERTEXES].size / VERTEX_PSX
            : 0;

    if (big.count > 0)
    {
        Sys_Report(mapfile, MSG_CONSOLE_BIG, big.count, CONSOLE_LUMP_MAX, big.cases);
    }
    if (unknown.count > 0)
    {
        Sys_Report(mapfile, MSG_CONSOLE_UNKNOWN, unknown.count, unknown.cases);
    }
    if (decoration.count > 0)
    {
        Sys_Report(mapfile, MSG_CONSOLE_TYPE64, decoration.count, decoration.cases);
    }
    if (blending.count > 0)
    {
        Sys_Report(mapfile, MSG_CONSOLE_BLEND, blending.count, blending.cases);
    }
    if (numvertexes > MAP_VERTEXES_MAX)
    {
        Sys_Report(mapfile, MSG_CONSOLE_VERTEXES, numvertexes, MAP_VERTEXES_MAX);
    }
}
