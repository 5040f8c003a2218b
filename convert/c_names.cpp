// SPDX-License-Identifier: MIT
// Name tables and lookups.
//
// A lookup must give the first slot that holds the name, as a scan from slot
// 0 would: the final format's numbers are positions in the lists, and a name
// listed twice takes the lower one. Whole maps look up tens of thousands of
// names, so each table keeps a small hash index from name to that first slot,
// over the names as 64-bit keys, so that a probe is one comparison.

#include "convert/c_names.h"
#include "sys/sys_console.h"
#include "sys/sys_msg.h"
#include "sys/sys_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

char Textures[MAXNAMES][9];
char Flats[MAXNAMES][9];
long long numlookups;
long long lookupsmissed;

static const char nulltex[9] = "-";

// Open addressing over twice as many cells as names keeps probes short.
#define INDEXBITS 12
#define INDEXSIZE (1 << INDEXBITS)
static_assert(INDEXSIZE >= MAXNAMES * 2, "index cells");

typedef struct
{
    uint64_t key[MAXNAMES]; // each slot's name as NameKey gives it
    short slot[INDEXSIZE];  // first slot with the name, -1 for an empty cell
} nameindex_t;

static nameindex_t textureindex;
static nameindex_t flatindex;

// The same over the names that the files hold, each folded to upper case:
// the console looks names up with case ignored, and knows no name the
// files do not list (an unfilled slot's "-" is none of the game's).
static nameindex_t texturefolded;
static nameindex_t flatfolded;

// Names that the files filled the tables with; whether they are loaded.
static int numtexturenames;
static int numflatnames;
static bool namesloaded;

// Longest part of an over-long name that its message repeats.
#define NAME_SHOWN 64

// Names come from files and map records and may hold any byte; on the
// console a control byte would move the cursor, clear the screen or split a
// line, so every byte outside printable ASCII is shown as '?'. out has room
// for len bytes.
static void ShowBytes(const char* name, int len, char* out)
{
    for (int i = 0; i < len; i++)
    {
        unsigned char c = (unsigned char)name[i];
        out[i] = (c < 0x20 || c > 0x7E) ? '?' : (char)c;
    }
}

// ShowBytes with a terminator behind; out has room for len + 1 bytes.
static void PrintableName(const char* name, int len, char* out)
{
    ShowBytes(name, len, out);
    out[len] = '\0';
}

// Writes the printable form of a looked-up name into out, which has room for
// 8 bytes: up to its terminator or 8 bytes, as the lookup compares it.
// Returns its length.
static int ShownLookup(const char* name, char* out)
{
    int len = 0;
    while (len < 8 && name[len] != '\0')
    {
        len++;
    }
    ShowBytes(name, len, out);
    return len;
}

// Where %conversion first stands in format, or its terminator's place.
static constexpr int ConversionAt(const char* format, char conversion)
{
    int i = 0;
    while (format[i] != '\0' && !(format[i] == '%' && format[i + 1] == conversion))
    {
        i++;
    }
    return i;
}

// A trace line's printf format, a %s for the name before a %d for the
// number, with the places of the two known before the run.
typedef struct
{
    const char* format;
    int nameat;
    int numberat;
    int length;
} traceline_t;

// The trace lines of the lookups: the tool's documented lines.
static constexpr char textureformat[] = MSG_TEXTURE_TRACE;
static constexpr char flatformat[] = MSG_FLAT_TRACE;
static constexpr traceline_t textureline = {textureformat, ConversionAt(textureformat, 's'),
                                            ConversionAt(textureformat, 'd'),
                                            (int)sizeof(textureformat) - 1};
static constexpr traceline_t flatline = {flatformat, ConversionAt(flatformat, 's'),
                                         ConversionAt(flatformat, 'd'),
                                         (int)sizeof(flatformat) - 1};
static_assert(textureline.nameat < textureline.numberat &&
                  textureline.numberat < textureline.length,
              "texture trace format");
static_assert(flatline.nameat < flatline.numberat && flatline.numberat < flatline.length,
              "flat trace format");

// Room for the longer format with 8 name bytes and a sign and 10 digits.
#define TRACE_LINE 64
static_assert(textureline.length + 8 + 11 <= TRACE_LINE && flatline.length + 8 + 11 <= TRACE_LINE,
              "trace line buffer");

// Writes num in decimal into out, which has room for 11 bytes, as %d gives
// it; returns its length.
static int DecimalDigits(int num, char* out)
{
    int n = 0;
    unsigned value = (unsigned)num;
    if (num < 0)
    {
        out[n++] = '-';
        value = 0u - value;
    }
    char digits[10];
    int count = 0;
    do
    {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
    {
        out[n++] = digits[--count];
    }
    return n;
}

// Prints the trace line of a lookup: the format of trace with the printable
// name for its %s and num for its %d, the bytes that printf gives. A whole
// map prints tens of thousands of them, and printf's work on the format took
// a third of such a run; the line is put together here and written at once.
__attribute__((always_inline)) static inline void PrintLookup(const traceline_t* trace,
                                                              const char* name, int num)
{
    const char* format = trace->format;
    char line[TRACE_LINE];
    size_t n = (size_t)trace->nameat;
    memcpy(line, format, n);
    n += (size_t)ShownLookup(name, line + n);
    size_t between = (size_t)(trace->numberat - trace->nameat - 2);
    memcpy(line + n, format + trace->nameat + 2, between);
    n += between;
    n += (size_t)DecimalDigits(num, line + n);
    size_t rest = (size_t)(trace->length - trace->numberat - 2);
    memcpy(line + n, format + trace->numberat + 2, rest);
    n += rest;
    fwrite(line, 1, n, stdout);
}

// A name of up to 8 bytes as one number: its bytes up to its terminator or
// the eighth, the first in the low byte, zeros behind. Two such names are
// equal as strcmp compares them exactly when their keys are. Sets *len to
// the bytes taken.
static uint64_t NameKey(const char* name, int* len)
{
    uint64_t key = 0;
    int i = 0;
    for (; i < 8 && name[i] != '\0'; i++)
    {
        key |= (uint64_t)(unsigned char)name[i] << (8 * i);
    }
    *len = i;
    return key;
}

// key with every byte 'a' to 'z' turned into 'A' to 'Z'.
static uint64_t FoldKey(uint64_t key)
{
    uint64_t folded = key;
    for (int i = 0; i < 8; i++)
    {
        unsigned c = (unsigned)(key >> (8 * i)) & 0xFF;
        if (c >= 'a' && c <= 'z')
        {
            folded -= (uint64_t)('a' - 'A') << (8 * i);
        }
    }
    return folded;
}

static unsigned HashKey(uint64_t key)
{
    return (unsigned)((key * 0x9E3779B97F4A7C15ull) >> (64 - INDEXBITS));
}

// Indexes the first count slots of table, their names folded when fold.
static void BuildIndex(nameindex_t* index, const char (*table)[9], int count, bool fold)
{
    for (int i = 0; i < INDEXSIZE; i++)
    {
        index->slot[i] = -1;
    }
    for (int s = 0; s < count; s++)
    {
        int len;
        uint64_t key = NameKey(table[s], &len);
        key = fold ? FoldKey(key) : key;
        index->key[s] = key;
        unsigned h = HashKey(key);
        while (index->slot[h] >= 0 && index->key[index->slot[h]] != key)
        {
            h = (h + 1) & (INDEXSIZE - 1);
        }
        // Taken already by a lower slot with the same name, or empty.
        if (index->slot[h] < 0)
        {
            index->slot[h] = (short)s;
        }
    }
}

static int FindName(const nameindex_t* index, const char* name, bool fold)
{
    int len;
    uint64_t key = NameKey(name, &len);
    key = fold ? FoldKey(key) : key;
    // The slots hold at most 8 bytes: a longer name is in none of them.
    if (len == 8 && name[8] != '\0')
    {
        return NAME_NOT_FOUND;
    }
    unsigned h = HashKey(key);
    while (index->slot[h] >= 0)
    {
        if (index->key[index->slot[h]] == key)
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

// Why a name file could not be read whole, for the caller to stop or to
// go on without it.
typedef enum
{
    NAMES_READ,     // every name read
    NAMES_MISSING,  // the file cannot be opened
    NAMES_FAILED,   // a read failed
    NAMES_TOO_LONG, // a name of more than 8 characters
} namesfault_t;

// What ReadNames found besides the names: how many, and for a fault the
// system's error, the line and the printable token of a name too long.
typedef struct
{
    int count;
    int syserror;
    int line;
    char shown[NAME_SHOWN + 1];
} namesread_t;

// Reads up to MAXNAMES white-space separated names of filename into table.
static namesfault_t ReadNames(const char* filename, char (*table)[9], namesread_t* read)
{
    read->count = 0;
    read->syserror = 0;
    read->line = 0;
    read->shown[0] = '\0';
    FILE* f = Sys_OpenText(filename);
    if (f == nullptr)
    {
        read->syserror = errno;
        return NAMES_MISSING;
    }
    SkipByteOrderMark(f);
    int line = 1; // of the next byte, for the note of a name too long
    for (int count = 0; count < MAXNAMES;)
    {
        int c;
        do
        {
            c = getc(f);
            line += c == '\n';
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
            PrintableName(name, len, read->shown);
            read->line = line;
            return NAMES_TOO_LONG;
        }
        line += c == '\n';
        memset(table[count], 0, 9);
        memcpy(table[count], name, (size_t)len);
        count++;
        read->count = count;
    }
    if (ferror(f))
    {
        read->syserror = errno;
        fclose(f);
        return NAMES_FAILED;
    }
    fclose(f);
    return NAMES_READ;
}

// ReadNames, ending the run on a fault.
static int LoadNames(const char* filename, char (*table)[9])
{
    namesread_t read;
    switch (ReadNames(filename, table, &read))
    {
    case NAMES_MISSING:
        Sys_Note(filename, MSG_REASON, Sys_ErrorText(read.syserror));
        Sys_Error(MSG_NO_FILE, filename);
    case NAMES_FAILED:
        Sys_Note(filename, MSG_REASON, Sys_ErrorText(read.syserror));
        Sys_Error(MSG_CANNOT_READ, filename);
    case NAMES_TOO_LONG:
        Sys_Note(filename, MSG_NAME_LINE, read.line);
        Sys_Error(MSG_NAME_TOO_LONG, filename, read.shown);
    default:
        return read.count;
    }
}

// Names that lookups did not find, each once in the order first met, for
// the report after the run: a name missing from a list silently becomes
// 2048, and "-" on the way back.
typedef struct
{
    int lookups;              // lookups that found no name
    int count;                // distinct names kept in order
    bool more;                // distinct names past those kept
    uint64_t order[MAXNAMES]; // the names as NameKey gives them
    uint64_t cell[INDEXSIZE]; // open addressing over the same keys; 0 empty
} misses_t;

static misses_t texturemisses;
static misses_t flatmisses;

// The lookups' indexes over the tables as loaded.
static void IndexTables(void)
{
    BuildIndex(&textureindex, Textures, MAXNAMES, false);
    BuildIndex(&flatindex, Flats, MAXNAMES, false);
    BuildIndex(&texturefolded, Textures, numtexturenames, true);
    BuildIndex(&flatfolded, Flats, numflatnames, true);
    namesloaded = true;
}

void LoadNameTables(void)
{
    namesloaded = false;
    // Every run counts its own.
    memset(&texturemisses, 0, sizeof(texturemisses));
    memset(&flatmisses, 0, sizeof(flatmisses));
    for (int i = 0; i < MAXNAMES; i++)
    {
        memcpy(Textures[i], nulltex, 9);
        memcpy(Flats[i], nulltex, 9);
    }
    numtexturenames = LoadNames("TEXTURES.txt", Textures);
    numflatnames = LoadNames("FLATS.txt", Flats);
    IndexTables();
}

const char* C_TryLoadNameTables(void)
{
    namesloaded = false;
    static char why[NAME_SHOWN + 96];
    static const char* const files[2] = {"TEXTURES.txt", "FLATS.txt"};
    char(*tables[2])[9] = {Textures, Flats};
    int counts[2];
    for (int i = 0; i < 2; i++)
    {
        for (int s = 0; s < MAXNAMES; s++)
        {
            memcpy(tables[i][s], nulltex, 9);
        }
        namesread_t read;
        switch (ReadNames(files[i], tables[i], &read))
        {
        case NAMES_MISSING:
            snprintf(why, sizeof(why), MSG_NAMES_ABSENT, files[i]);
            return why;
        case NAMES_FAILED:
            snprintf(why, sizeof(why), MSG_NAMES_UNREADABLE, files[i]);
            return why;
        case NAMES_TOO_LONG:
            snprintf(why, sizeof(why), MSG_NAMES_TOO_LONG, files[i], read.line, read.shown);
            return why;
        default:
            counts[i] = read.count;
            break;
        }
    }
    numtexturenames = counts[0];
    numflatnames = counts[1];
    IndexTables();
    return nullptr;
}

int C_TextureCount(void)
{
    return namesloaded ? numtexturenames : 0;
}

int C_FlatCount(void)
{
    return namesloaded ? numflatnames : 0;
}

int C_FindTextureAnyCase(const char* name)
{
    return namesloaded ? FindName(&texturefolded, name, true) : NAME_NOT_FOUND;
}

int C_FindFlatAnyCase(const char* name)
{
    return namesloaded ? FindName(&flatfolded, name, true) : NAME_NOT_FOUND;
}

static void NoteMiss(misses_t* m, const char* name)
{
    m->lookups++;
    int len;
    uint64_t key = NameKey(name, &len);
    // The empty name has key 0, the mark of an empty cell: it is kept in
    // order but not in the cells, so it is looked for there.
    if (key == 0)
    {
        for (int i = 0; i < m->count; i++)
        {
            if (m->order[i] == 0)
            {
                return;
            }
        }
    }
    else
    {
        unsigned h = HashKey(key);
        while (m->cell[h] != 0 && m->cell[h] != key)
        {
            h = (h + 1) & (INDEXSIZE - 1);
        }
        if (m->cell[h] == key)
        {
            return;
        }
        if (m->count == MAXNAMES)
        {
            m->more = true;
            return;
        }
        m->cell[h] = key;
    }
    if (m->count == MAXNAMES)
    {
        m->more = true;
        return;
    }
    m->order[m->count++] = key;
}

int GetTextureNum(const char* name)
{
    int num = FindName(&textureindex, name, false);
    numlookups++;
    lookupsmissed += num == NAME_NOT_FOUND;
    if (num == NAME_NOT_FOUND)
    {
        NoteMiss(&texturemisses, name);
    }
    PrintLookup(&textureline, name, num);
    Sys_WaitKey();
    return num;
}

int GetFlatNum(const char* name)
{
    int num = FindName(&flatindex, name, false);
    numlookups++;
    lookupsmissed += num == NAME_NOT_FOUND;
    if (num == NAME_NOT_FOUND)
    {
        NoteMiss(&flatmisses, name);
    }
    PrintLookup(&flatline, name, num);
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

// Names shown in each line of the report before "...".
#define MISSES_SHOWN 5

// The name of a key, printable, into out (room for 9 bytes).
static void KeyName(uint64_t key, char* out)
{
    char raw[8];
    int len = 0;
    for (; len < 8 && ((key >> (8 * len)) & 0xFF) != 0; len++)
    {
        raw[len] = (char)((key >> (8 * len)) & 0xFF);
    }
    PrintableName(raw, len, out);
}

static char LowerByte(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// The first slot of table whose name equals key's but for case, or -1.
static int CaseOnlyMatch(const char (*table)[9], uint64_t key)
{
    char want[9];
    memset(want, 0, sizeof(want));
    for (int i = 0; i < 8; i++)
    {
        want[i] = (char)((key >> (8 * i)) & 0xFF);
    }
    for (int s = 0; s < MAXNAMES; s++)
    {
        int i = 0;
        while (i < 8 && LowerByte(table[s][i]) == LowerByte(want[i]) && want[i] != '\0')
        {
            i++;
        }
        if (i == 8 || (want[i] == '\0' && table[s][i] == '\0'))
        {
            return s;
        }
    }
    return -1;
}

// Appends ", " and text to a line of at most size bytes.
static void Append(char* line, size_t size, bool first, const char* text)
{
    size_t used = strlen(line);
    snprintf(line + used, size - used, "%s%s", first ? "" : ", ", text);
}

static void ReportMisses(const misses_t* m, const char (*table)[9], const char* file,
                         const char* mapfile)
{
    if (m->lookups == 0)
    {
        return;
    }
    char names[MISSES_SHOWN * 12 + 8] = "";
    for (int i = 0; i < m->count && i <= MISSES_SHOWN; i++)
    {
        char shown[9];
        KeyName(m->order[i], shown);
        Append(names, sizeof(names), i == 0, i < MISSES_SHOWN ? shown : "...");
    }
    // Past the names kept, their count is a floor.
    char distinct[16];
    snprintf(distinct, sizeof(distinct), m->more ? "%d+" : "%d", m->count);
    Sys_Report(mapfile, MSG_NAMES_MISSING, m->lookups, distinct, file, NAME_NOT_FOUND, names);

    char cases[MISSES_SHOWN * 24 + 8] = "";
    int found = 0;
    for (int i = 0; i < m->count; i++)
    {
        int slot = CaseOnlyMatch(table, m->order[i]);
        if (slot < 0)
        {
            continue;
        }
        if (found < MISSES_SHOWN)
        {
            char shown[9];
            char listed[9];
            KeyName(m->order[i], shown);
            PrintableName(table[slot], (int)strlen(table[slot]), listed);
            char text[24];
            snprintf(text, sizeof(text), "%s (%s)", shown, listed);
            Append(cases, sizeof(cases), found == 0, text);
        }
        else if (found == MISSES_SHOWN)
        {
            Append(cases, sizeof(cases), false, "...");
        }
        found++;
    }
    if (found > 0)
    {
        Sys_Report(mapfile, MSG_NAMES_CASE, file, found, cases);
    }
}

void C_ReportMisses(const char* mapfile)
{
    ReportMisses(&texturemisses, Textures, "TEXTURES.txt", mapfile);
    ReportMisses(&flatmisses, Flats, "FLATS.txt", mapfile);
}
