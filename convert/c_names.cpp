// SPDX-License-Identifier: MIT
// Name tables and lookups.
//
// A lookup must give the first slot that holds the name, as a scan from slot
// 0 would: the final format's numbers are positions in the lists, and a name
// listed twice takes the lower one. Whole maps look up tens of thousands of
// names, so each table keeps a small hash index from name to that first slot.

#include "convert/c_names.h"
#include "sys/sys_console.h"
#include "sys/sys_file.h"

#include <cstdio>
#include <cstring>

char Textures[MAXNAMES][9];
char Flats[MAXNAMES][9];

static const char nulltex[9] = "-";

// Open addressing over twice as many cells as names keeps probes short.
#define INDEXSIZE (MAXNAMES * 2)

typedef struct
{
    short slot[INDEXSIZE]; // first slot with the name, -1 for an empty cell
} nameindex_t;

static nameindex_t textureindex;
static nameindex_t flatindex;

// Longest part of an over-long name that its message repeats.
#define NAME_SHOWN 64

// Names come from files and map records and may hold any byte; on the
// console a control byte would move the cursor, clear the screen or split a
// line, so every byte outside printable ASCII is shown as '?'. out has room
// for len + 1 bytes.
static void PrintableName(const char* name, int len, char* out)
{
    for (int i = 0; i < len; i++)
    {
        unsigned char c = (unsigned char)name[i];
        out[i] = (c < 0x20 || c > 0x7E) ? '?' : (char)c;
    }
    out[len] = '\0';
}

// The printable form of a looked-up name: up to its terminator or 8 bytes,
// as the lookup compares it.
static void ShownLookup(const char* name, char* out)
{
    int len = 0;
    while (len < 8 && name[len] != '\0')
    {
        len++;
    }
    PrintableName(name, len, out);
}

static unsigned HashName(const char* name)
{
    unsigned h = 2166136261u;
    for (int i = 0; i < 8 && name[i] != '\0'; i++)
    {
        h = (h ^ (unsigned char)name[i]) * 16777619u;
    }
    return h & (INDEXSIZE - 1);
}

static void BuildIndex(nameindex_t* index, const char (*table)[9])
{
    for (int i = 0; i < INDEXSIZE; i++)
    {
        index->slot[i] = -1;
    }
    for (int s = 0; s < MAXNAMES; s++)
    {
        unsigned h = HashName(table[s]);
        while (index->slot[h] >= 0)
        {
            if (strcmp(table[index->slot[h]], table[s]) == 0)
            {
                break;
            }
            h = (h + 1) & (INDEXSIZE - 1);
        }
        if (index->slot[h] < 0)
        {
            index->slot[h] = (short)s;
        }
    }
}

static int FindName(const nameindex_t* index, const char (*table)[9], const char* name)
{
    unsigned h = HashName(name);
    while (index->slot[h] >= 0)
    {
        if (strcmp(table[index->slot[h]], name) == 0)
        {
            return index->slot[h];
        }
        h = (h + 1) & (INDEXSIZE - 1);
    }
    return NAME_NOT_FOUND;
}

static bool IsBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Windows editors often save UTF-8 text with a byte order mark. Taken as
// part of the first name, it would make that name unfindable and shift
// nothing else, so the map would silently lose that texture; it is skipped.
static void SkipByteOrderMark(FILE* f)
{
    static const int bom[3] = {0xEF, 0xBB, 0xBF};
    int c = EOF;
    int n = 0;
    while (n < 3 && (c = getc(f)) == bom[n])
    {
        n++;
    }
    if (n == 3)
    {
        return;
    }
    // Not a mark: put back what was read. Only the last byte read can be
    // pushed back portably, so a partial mark is re-read from the start.
    if (n > 0)
    {
        rewind(f);
    }
    else if (c != EOF)
    {
        ungetc(c, f);
    }
}

// Reads up to MAXNAMES white-space separated names of filename into table.
static void LoadNames(const char* filename, char (*table)[9])
{
    FILE* f = Sys_OpenText(filename);
    if (f == nullptr)
    {
        Sys_Error("No encuentra el archivo %s\n", filename);
    }
    SkipByteOrderMark(f);
    for (int count = 0; count < MAXNAMES;)
    {
        int c;
        do
        {
            c = getc(f);
        } while (c != EOF && IsBlank(c));
        if (c == EOF)
        {
            break;
        }
        // The name is refused at its ninth character, so a token without
        // end (a huge file without white space) is never counted past that.
        char name[NAME_SHOWN];
        int len = 0;
        for (; c != EOF && !IsBlank(c) && len <= 8; c = getc(f))
        {
            name[len++] = (char)c;
        }
        // A cut name could match another texture and silently change the
        // map, so a name that cannot be stored whole is refused. Its message
        // shows the token on up to a fixed cut, read no further than that.
        if (len > 8)
        {
            for (; c != EOF && !IsBlank(c) && len < NAME_SHOWN; c = getc(f))
            {
                name[len++] = (char)c;
            }
            fclose(f);
            char shown[NAME_SHOWN + 1];
            PrintableName(name, len, shown);
            Sys_Error("Nombre demasiado largo en %s: %s\n", filename, shown);
        }
        memset(table[count], 0, 9);
        memcpy(table[count], name, (size_t)len);
        count++;
    }
    if (ferror(f))
    {
        fclose(f);
        Sys_Error("No puede leer el archivo %s\n", filename);
    }
    fclose(f);
}

void LoadNameTables(void)
{
    for (int i = 0; i < MAXNAMES; i++)
    {
        memcpy(Textures[i], nulltex, 9);
        memcpy(Flats[i], nulltex, 9);
    }
    LoadNames("TEXTURES.txt", Textures);
    LoadNames("FLATS.txt", Flats);
    BuildIndex(&textureindex, Textures);
    BuildIndex(&flatindex, Flats);
}

int GetTextureNum(const char* name)
{
    int num = FindName(&textureindex, Textures, name);
    char shown[9];
    ShownLookup(name, shown);
    printf("Texture (%s -> ,%d)\n", shown, num);
    Sys_WaitKey();
    return num;
}

int GetFlatNum(const char* name)
{
    int num = FindName(&flatindex, Flats, name);
    char shown[9];
    ShownLookup(name, shown);
    printf("Flat (%s -> ,%d)\n", shown, num);
    Sys_WaitKey();
    return num;
}

const char* C_SlotName(const char (*table)[9], unsigned number)
{
    if (number >= MAXNAMES)
    {
        return nulltex;
    }
    return table[number];
}
