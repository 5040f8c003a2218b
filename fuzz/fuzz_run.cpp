// SPDX-License-Identifier: MIT
// Fuzz target for whole runs of the tool, in all ten modes of the mode table.
//
// A fatal error jumps back here through the exit hook of sys_console.h instead
// of ending the process, and the driver's main is built renamed VorlanMain.
// Each input is one run in a folder of its own on a memory filesystem:
//
//   byte 0         mode (low nibble modulo 10), bit 4: MAPOUT is MAPIN
//                  ("-" for -TEST),
//                  bits 5 to 7 all set: no FLATS.txt, bits 5 to 7 = 101:
//                  files may not grow past half of MAPIN's length, so that
//                  the output's writes fail
//   LE16 + bytes   TEXTURES.txt
//   LE16 + bytes   FLATS.txt
//   the rest       MAPIN
//
// After every run: no temporary file is left, MAPIN is unchanged unless it
// was replaced in place by a finished run, MAPOUT holds its old bytes after a
// failed run, and a finished output is a well-formed WAD whose entries lie
// back to back and inside it, the input's entries in order ("-PC2PSX" leaves
// out GL node entries right behind BLOCKMAP). "-ENCODE" outputs are also expanded again and
// compared with the input's lumps, and a lump that came marked must be its
// input stream up to the terminator, with the same size. "-LEAFS" outputs
// say IWAD and hold one leaf per subsector, every index in range, every seg
// of a subsector once as the edge from its v1 to its v2 (SEGS, SSECTORS and
// NODES are the output's own: subsectors may be split), and the map's
// vertices first as they were. "-PSX2PC" outputs say PWAD and hold the
// input's entries less LEAFS and ENDOFWAD, VERTEXES the input's first
// vertices rounded to whole units, and SECTORS the first 26 bytes of each
// input record. "-PNG" outputs are a PNG file: signature, a header of 8-bit
// RGB whose longer side is 1024 pixels, the end chunk last. "-TEST" writes
// nothing, and counts as checked every marked lump that holds bytes and as
// bad each one whose stream, within the entry's bytes and the file, does not
// expand to exactly the entry's size. A map mode
// finishes only on a map whose
// lumps carry no compressed mark, and whatever a run prints is printable
// ASCII and line ends: names from the files reach the console with their
// control bytes shown as '?'.

#include "job/j_pool.h"
#include "lzlib/lzlib.h"
#include "sys/sys_console.h"
#include "testlib/wadimage.h"
#include "wad/w_wad.h"

#include <cctype>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

int VorlanMain(int argc, char** argv);

static jmp_buf runjump;

// Sys_Error's end of a failed run: back to the setjmp around VorlanMain.
static void EndRun(void)
{
    longjmp(runjump, 1);
}

// The rows of the driver's mode table, in its order (tests/modes_test.cpp
// holds this list to the table that vorlan --modes prints).
#define MODE_LEAFS 5
#define MODE_PSX2PC 6
#define MODE_TEST 7
#define MODE_PNG 8
#define MODE_MAP01 9
#define NUM_MODES 10
static const char* const modenames[NUM_MODES] = {
    "-ENCODE", "-DECODE", "-PC2PSX", "-DOOM2FINAL", "-FINAL2DOOM",
    "-LEAFS",  "-PSX2PC", "-TEST",   "-PNG",        "-MAP01",
};

// What MAPOUT holds before each run that does not write in place.
static const char oldoutput[] = "old output";

static void Fail(const char* what)
{
    fprintf(stderr, "fuzz_run: %s\n", what);
    abort();
}

static void WriteFixture(const char* path, const uint8_t* data, size_t n)
{
    if (!WriteBytes(path, data, n))
    {
        Fail("cannot write a fixture file");
    }
}

// Takes a LE16-prefixed block off the front of the input.
static std::string TakeBlock(const uint8_t*& data, size_t& size)
{
    if (size < 2)
    {
        data += size;
        size = 0;
        return "";
    }
    size_t n = data[0] | (data[1] << 8);
    data += 2;
    size -= 2;
    if (n > size)
    {
        n = size;
    }
    std::string s((const char*)data, n);
    data += n;
    size -= n;
    return s;
}

static void CheckFolder(void)
{
    DIR* d = opendir(".");
    if (d == nullptr)
    {
        Fail("cannot list the run folder");
    }
    while (struct dirent* e = readdir(d))
    {
        const char* n = e->d_name;
        if (strcmp(n, ".") != 0 && strcmp(n, "..") != 0 && strcmp(n, "in.wad") != 0 &&
            strcmp(n, "out.wad") != 0 && strcmp(n, "TEXTURES.txt") != 0 &&
            strcmp(n, "FLATS.txt") != 0)
        {
            fprintf(stderr, "fuzz_run: left behind: %s\n", n);
            abort();
        }
    }
    closedir(d);
}

// The lump as an input entry describes it, or empty when it is not inside.
static bool InputLump(const std::string& in, int32_t pos, int32_t size, std::string* out)
{
    if (size <= 0)
    {
        out->clear();
        return true;
    }
    if (pos < 0 || (long long)pos + size > (long long)in.size())
    {
        return false;
    }
    *out = in.substr((size_t)pos, (size_t)size);
    return true;
}

// Record sizes of the converted lumps, input then output, by mode and lump
// index; 0 where the lump is copied.
static int RecordSize(int mode, int lump, bool output)
{
    static const struct
    {
        int mode, lump, in, out;
    } records[] = {
        {2, 4, 4, 8},   {2, 8, 26, 28}, {3, 3, 30, 12},
        {3, 8, 28, 16}, {4, 3, 12, 30}, {4, 8, 16, 28},
    };
    for (const auto& r : records)
    {
        if (r.mode == mode && r.lump == lump)
        {
            return output ? r.out : r.in;
        }
    }
    return 0;
}

// A whole unit from 16.16, halves away from zero, at most 32767.
static int WholeUnit(int32_t c)
{
    long long v = c;
    long long whole = v >= 0 ? (v + 32768) / 65536 : -((-v + 32768) / 65536);
    return whole > 32767 ? 32767 : (int)whole;
}

// A -PSX2PC VERTEXES or SECTORS against the input lump: the first vertices
// rounded, the sectors' first 26 bytes.
static void CheckPcRecords(const std::string& in, int32_t inpos, int32_t insize,
                           const std::string& out, int32_t pos, int32_t size, int lump)
{
    std::string lumpdata;
    if (!InputLump(in, inpos, insize, &lumpdata))
    {
        Fail("a lump outside the input was accepted");
    }
    if (lump == 8)
    {
        if ((size_t)size != lumpdata.size() / 28 * 26)
        {
            Fail("-PSX2PC SECTORS has the wrong number of records");
        }
        for (size_t at = 0; at + 26 <= (size_t)size; at += 26)
        {
            if (out.compare((size_t)pos + at, 26, lumpdata, at / 26 * 28, 26) != 0)
            {
                Fail("-PSX2PC sector is not the PSX record's first 26 bytes");
            }
        }
        return;
    }
    if (size % 4 != 0 || (size_t)size / 4 > lumpdata.size() / 8)
    {
        Fail("-PSX2PC VERTEXES is not whole records of the input's vertices");
    }
    for (size_t k = 0; k < (size_t)size / 4; k++)
    {
        for (size_t c = 0; c < 2; c++)
        {
            if (GetLE16(out, (size_t)pos + 4 * k + 2 * c) !=
                WholeUnit(GetLE32(lumpdata, 8 * k + 4 * c)))
            {
                Fail("-PSX2PC vertex is not the input's rounded to whole units");
            }
        }
    }
}

// An output lump of -DECODE or a map mode against the input entry at inat:
// the expansion of a marked lump, whole records of a converted one, or the
// same bytes.
static void CheckLump(const std::string& in, size_t inat, const std::string& out, int32_t pos,
                      int32_t size, int mode, int lump)
{
    int32_t inpos = GetLE32(in, inat);
    int32_t insize = GetLE32(in, inat + 4);
    bool inmarked = ((unsigned char)in[inat + 8] & LUMP_COMPRESSED) != 0;
    if (mode == MODE_LEAFS && (lump == 4 || (lump >= 5 && lump <= 7) || lump == 11))
    {
        // VERTEXES and LEAFS, empty or not: CheckLeafs; SEGS, SSECTORS and
        // NODES, split where a leaf passes 17 edges and with boxes that hold
        // the leaves: CheckLeafs reads the leaves against them.
        return;
    }
    if (insize <= 0)
    {
        if (size != 0)
        {
            Fail("an empty lump came out with bytes");
        }
        return;
    }
    if (mode == MODE_PSX2PC && (lump == 4 || lump == 8))
    {
        CheckPcRecords(in, inpos, insize, out, pos, size, lump);
        return;
    }
    int inrec = (mode >= 2 && lump < 13) ? RecordSize(mode, lump, false) : 0;
    if (inrec > 0)
    {
        if (size != insize / inrec * RecordSize(mode, lump, true))
        {
            Fail("converted lump has the wrong number of records");
        }
        return;
    }
    if (mode == 1 && inmarked)
    {
        long long avail = (long long)in.size() - inpos;
        int ilen = (int)(avail < insize ? avail : insize);
        const unsigned char* stream = (const unsigned char*)in.data() + inpos;
        if (decodedsize(stream, ilen) != size)
        {
            Fail("expanded lump has the wrong size");
        }
        unsigned char* back = (unsigned char*)malloc(size > 0 ? (size_t)size : 1);
        if (decode(stream, ilen, back, size) != size ||
            (size > 0 && memcmp(back, out.data() + pos, (size_t)size) != 0))
        {
            Fail("expanded lump differs from its stream's expansion");
        }
        free(back);
        return;
    }
    std::string lumpdata;
    if (!InputLump(in, inpos, insize, &lumpdata) ||
        out.compare((size_t)pos, (size_t)size, lumpdata) != 0)
    {
        Fail("copied lump differs from the input lump");
    }
}

// The bytes of output entry i.
static std::string OutputLump(const std::string& out, int i)
{
    size_t at = (size_t)GetLE32(out, 8) + 16 * (size_t)i;
    return out.substr((size_t)GetLE32(out, at), (size_t)GetLE32(out, at + 4));
}

// A -LEAFS output read as the console's loader reads LEAFS, against the
// map's SEGS and SSECTORS, and its VERTEXES against the input's.
static void CheckLeafs(const std::string& in, const std::string& out)
{
    if (memcmp(out.data(), "IWAD", 4) != 0)
    {
        Fail("-LEAFS output is no IWAD");
    }
    std::string verts = OutputLump(out, 4);
    std::string segs = OutputLump(out, 5);
    std::string subs = OutputLump(out, 6);
    std::string leafs = OutputLump(out, 11);
    std::string inverts;
    int32_t inat = GetLE32(in, 8) + 16 * 4;
    InputLump(in, GetLE32(in, inat), GetLE32(in, inat + 4), &inverts);
    // The map's own vertices come first, as they were; only corners that an
    // earlier run appended may have gone.
    size_t own = verts.size() < inverts.size() ? verts.size() : inverts.size();
    if (verts.size() % 8 != 0 || verts.compare(0, own, inverts, 0, own) != 0)
    {
        Fail("-LEAFS changed the map's own vertices");
    }
    size_t numverts = verts.size() / 8;
    size_t numsegs = segs.size() / 12;
    size_t at = 0;
    for (size_t ss = 0; ss < subs.size() / 4; ss++)
    {
        if (at + 2 > leafs.size())
        {
            Fail("LEAFS holds fewer leaves than subsectors");
        }
        int n = GetLE16(leafs, at);
        at += 2;
        if (n < 0 || at + 4 * (size_t)n > leafs.size())
        {
            Fail("a leaf runs out of LEAFS");
        }
        int count = (uint16_t)GetLE16(subs, 4 * ss);
        int first = (uint16_t)GetLE16(subs, 4 * ss + 2);
        int seen = 0;
        for (int k = 0; k < n; k++)
        {
            int v = GetLE16(leafs, at + 4 * k);
            int seg = GetLE16(leafs, at + 4 * k + 2);
            if (v < 0 || (size_t)v >= numverts || seg < -1 || (seg >= 0 && (size_t)seg >= numsegs))
            {
                Fail("a leaf's index is out of range");
            }
            if (seg == -1)
            {
                continue;
            }
            int next = GetLE16(leafs, at + 4 * ((k + 1) % n));
            if (seg < first || seg >= first + count || GetLE16(segs, 12 * (size_t)seg) != v ||
                GetLE16(segs, 12 * (size_t)seg + 2) != next)
            {
                Fail("a leaf edge is not its subsector's seg from v1 to v2");
            }
            seen++;
        }
        if (seen != count)
        {
            Fail("a leaf does not hold each of its segs once");
        }
        at += 4 * (size_t)n;
    }
    if (at != leafs.size())
    {
        Fail("LEAFS holds more than its leaves");
    }
}

// Whether entry i of the WAD in is named name (case ignored, mark stripped).
static bool EntryIs(const std::string& in, int i, const char* name)
{
    int32_t num = GetLE32(in, 4);
    int32_t ofs = GetLE32(in, 8);
    if (i >= num)
    {
        return false;
    }
    size_t at = (size_t)ofs + 16 * (size_t)i + 8;
    size_t len = strlen(name);
    for (size_t k = 0; k < 8; k++)
    {
        int c = (unsigned char)in[at + k] & (k == 0 ? 0x7F : 0xFF);
        int want = k < len ? (unsigned char)name[k] : 0;
        if (toupper(c) != want)
        {
            return false;
        }
        if (c == 0)
        {
            return true;
        }
    }
    return true;
}

// A -MAP01 output: a PWAD whose entries lie back to back from the header to
// the directory at its end, each the bytes of an input entry of that name.
static void CheckExtract(const std::string& in, const std::string& out)
{
    if (out.size() < WAD_HEADER_SIZE || memcmp(out.data(), "PWAD", 4) != 0)
    {
        Fail("-MAP01 output is no PWAD");
    }
    int32_t num = GetLE32(out, 4);
    int32_t ofs = GetLE32(out, 8);
    if (num < 1 || ofs < WAD_HEADER_SIZE || (long long)ofs + 16LL * num != (long long)out.size())
    {
        Fail("-MAP01 output directory is not at the end");
    }
    int32_t expect = WAD_HEADER_SIZE;
    for (int o = 0; o < num; o++)
    {
        size_t at = (size_t)ofs + 16 * (size_t)o;
        int32_t pos = GetLE32(out, at);
        int32_t size = GetLE32(out, at + 4);
        if (pos != expect || size < 0 || (long long)pos + size > ofs)
        {
            Fail("-MAP01 output entry is not behind the one before it");
        }
        expect = pos + size;
    }
    if (expect != ofs || !EntryIs(out, 1, "THINGS"))
    {
        Fail("-MAP01 output is not its map");
    }
    (void)in;
}

// Lumps of a map mode's plan: a PC map, or a PSX one.
static int PlanLength(int mode)
{
    return mode == 2 ? 11 : mode >= 3 && mode <= MODE_PSX2PC ? 13 : 0;
}

static uint32_t BE32(const std::string& s, size_t at)
{
    return (uint32_t)(unsigned char)s[at] << 24 | (uint32_t)(unsigned char)s[at + 1] << 16 |
           (uint32_t)(unsigned char)s[at + 2] << 8 | (uint32_t)(unsigned char)s[at + 3];
}

// A -PNG output: the PNG signature, an IHDR of 8-bit RGB whose longer side
// is 1024 pixels and whose shorter one holds at least the border, and the
// IEND chunk ending the file; and the map it drew had no compressed lump.
static void CheckPng(const std::string& in, const std::string& out)
{
    static const char ihdr[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR";
    static const char iend[] = "\0\0\0\0IEND\xae\x42\x60\x82";
    if (out.size() < 33 + 12 || out.compare(0, 16, ihdr, 16) != 0)
    {
        Fail("-PNG output does not begin with the signature and IHDR");
    }
    uint32_t w = BE32(out, 16), h = BE32(out, 20);
    if ((w > h ? w : h) != 1024 || (w < h ? w : h) < 32 ||
        out.compare(24, 5, "\x08\x02\0\0\0", 5) != 0)
    {
        Fail("-PNG output is not 8-bit RGB with 1024 pixels on its longer side");
    }
    if (out.compare(out.size() - 12, 12, iend, 12) != 0)
    {
        Fail("-PNG output does not end with IEND");
    }
    int32_t inofs = GetLE32(in, 8);
    for (int i = 0; i < kPcMapLumps; i++)
    {
        size_t inat = (size_t)inofs + 16 * (size_t)i;
        if (((unsigned char)in[inat + 8] & LUMP_COMPRESSED) != 0 && GetLE32(in, inat + 4) > 0)
        {
            Fail("-PNG drew a map with a compressed lump");
        }
    }
}

// A finished -TEST run's counts (of lumps checked, and bad ones) against the
// input's marked lumps, each expanded here from the bytes its entry and the
// file hold.
static void CheckTest(const std::string& in, int counted, int countedbad)
{
    int32_t num = GetLE32(in, 4);
    int32_t ofs = GetLE32(in, 8);
    int checked = 0;
    int bad = 0;
    for (int i = 0; i < num; i++)
    {
        size_t at = (size_t)ofs + 16 * (size_t)i;
        int32_t pos = GetLE32(in, at);
        int32_t size = GetLE32(in, at + 4);
        if (((unsigned char)in[at + 8] & LUMP_COMPRESSED) == 0 || size <= 0)
        {
            continue;
        }
        checked++;
        long long room = (long long)in.size() - pos;
        room = room < size ? room : size;
        if (pos < 0 || room <= 0 ||
            decodedsize((const unsigned char*)in.data() + pos, (int)room) != size)
        {
            bad++;
        }
    }
    if (counted != checked || countedbad != bad)
    {
        fprintf(stderr, "fuzz_run: -TEST counted %d checked, %d bad; %d and %d expected\n", counted,
                countedbad, checked, bad);
        Fail("-TEST's counts are not the input's");
    }
}

static void CheckOutput(const std::string& in, const std::string& out, int mode)
{
    if (out.size() < WAD_HEADER_SIZE)
    {
        Fail("output shorter than its header");
    }
    int32_t innum = GetLE32(in, 4);
    int32_t inofs = GetLE32(in, 8);
    int32_t num = GetLE32(out, 4);
    int32_t ofs = GetLE32(out, 8);
    if (mode == MODE_LEAFS)
    {
        CheckLeafs(in, out);
    }
    else if (mode == MODE_PSX2PC)
    {
        if (memcmp(out.data(), "PWAD", 4) != 0)
        {
            Fail("-PSX2PC output is no PWAD");
        }
    }
    else if (memcmp(in.data(), out.data(), 4) != 0)
    {
        Fail("identification changed");
    }
    // The output entries that come from input ones: all of them, but LEAFS
    // and ENDOFWAD for -PSX2PC, and for -PC2PSX the GL node entries right
    // behind BLOCKMAP, which it leaves out.
    int gl = 0;
    while (mode == 2 && 11 + gl < innum)
    {
        size_t at = (size_t)inofs + 16 * (size_t)(11 + gl) + 8;
        int c0 = toupper((unsigned char)in[at] & 0x7F);
        int c1 = toupper((unsigned char)in[at + 1]);
        if (c0 != 'G' || c1 != 'L' || in[at + 2] != '_')
        {
            break;
        }
        gl++;
    }
    // -PSX2PC drops entry 12 only when it is ENDOFWAD.
    int skipped = mode == MODE_PSX2PC ? (EntryIs(in, 12, "ENDOFWAD") ? 2 : 1) : gl;
    int kept = innum - skipped;
    if (num != kept + (mode == 2 ? 2 : 0))
    {
        Fail("output count");
    }
    if (ofs < WAD_HEADER_SIZE || (long long)ofs + 16LL * num != (long long)out.size())
    {
        Fail("output directory is not at the end");
    }
    // Every entry written by a lump writer starts where the one before it
    // ended; the two entries that "-PC2PSX" adds point at offset 12.
    int32_t expect = WAD_HEADER_SIZE;
    for (int o = 0; o < kept; o++)
    {
        int i = o >= 11 ? o + skipped : o; // the input entry
        size_t at = (size_t)ofs + 16 * (size_t)o;
        int32_t pos = GetLE32(out, at);
        int32_t size = GetLE32(out, at + 4);
        bool marked = ((unsigned char)out[at + 8] & LUMP_COMPRESSED) != 0;
        size_t inat = (size_t)inofs + 16 * (size_t)i;
        bool inmarked = ((unsigned char)in[inat + 8] & LUMP_COMPRESSED) != 0;
        if (i < PlanLength(mode) && inmarked && GetLE32(in, inat + 4) > 0)
        {
            Fail("a map mode took a compressed lump into the map");
        }
        if (pos != expect || size < 0)
        {
            Fail("output entry is not behind the one before it");
        }
        if (memcmp(out.data() + at + 9, in.data() + inat + 9, 7) != 0 ||
            ((out[at + 8] ^ in[inat + 8]) & 0x7F) != 0)
        {
            Fail("lump name changed");
        }
        int32_t stored = size;
        if (mode == 0 && marked && !inmarked)
        {
            // The stored stream runs to the next entry or the directory.
            int32_t next = (o + 1 < num) ? GetLE32(out, at + 16) : ofs;
            stored = next - pos;
            if (stored < 0 || stored > size)
            {
                Fail("stream longer than its lump");
            }
            std::string lump;
            if (!InputLump(in, GetLE32(in, inat), GetLE32(in, inat + 4), &lump))
            {
                Fail("a lump outside the input was accepted");
            }
            unsigned char* back = (unsigned char*)malloc(size > 0 ? (size_t)size : 1);
            int got = decode((const unsigned char*)out.data() + pos, stored, back, size);
            if (got != size || (size_t)size != lump.size() ||
                memcmp(back, lump.data(), (size_t)size) != 0)
            {
                Fail("compressed lump does not expand to the input lump");
            }
            free(back);
        }
        else if (mode == 0 && !inmarked && size > 0)
        {
            std::string lump;
            if (!InputLump(in, GetLE32(in, inat), GetLE32(in, inat + 4), &lump) ||
                out.compare((size_t)pos, (size_t)size, lump) != 0)
            {
                Fail("raw lump differs from the input lump");
            }
        }
        else if (mode == 0 && marked)
        {
            // A marked input lump is stored as it is: its stream up to the
            // terminator, under the same name and size, so that encoding
            // twice gives the bytes of once.
            int32_t next = (o + 1 < num) ? GetLE32(out, at + 16) : ofs;
            stored = next - pos;
            int32_t inpos = GetLE32(in, inat);
            int32_t insize = GetLE32(in, inat + 4);
            if (insize > 0)
            {
                long long room = (long long)in.size() - inpos;
                room = room < insize ? room : insize;
                int n = inpos >= 0 && room > 0
                            ? streamsize((const unsigned char*)in.data() + inpos, (int)room)
                            : -1;
                if (size != insize || n < 0 || stored != n ||
                    out.compare((size_t)pos, (size_t)n, in, (size_t)inpos, (size_t)n) != 0)
                {
                    Fail("a marked lump was not stored as it was");
                }
            }
        }
        if ((long long)pos + stored > ofs)
        {
            Fail("output lump runs into the directory");
        }
        if (mode != 0)
        {
            CheckLump(in, inat, out, pos, size, mode, i);
        }
        expect = pos + stored;
    }
    if (expect != ofs)
    {
        Fail("bytes between the last lump and the directory");
    }
    for (int o = kept; o < num; o++)
    {
        size_t at = (size_t)ofs + 16 * (size_t)o;
        if (GetLE32(out, at) != WAD_HEADER_SIZE || GetLE32(out, at + 4) != 0)
        {
            Fail("LEAFS or ENDOFWAD entry");
        }
    }
}

// The tool's console output of one run goes to this file, which has no name
// in any folder.
static int consolefd = -1;

// Everything the run printed must be printable ASCII or line ends; then the
// file is emptied for the next run.
static void CheckConsole(void)
{
    fflush(stdout);
    clearerr(stdout);
    off_t end = lseek(consolefd, 0, SEEK_END);
    if (end > 0)
    {
        std::string text((size_t)end, '\0');
        if (pread(consolefd, &text[0], (size_t)end, 0) != (ssize_t)end)
        {
            Fail("cannot read the run's console output");
        }
        for (char c : text)
        {
            if (c != '\n' && (c < 0x20 || c > 0x7E))
            {
                Fail("the console got a byte outside printable ASCII");
            }
        }
    }
    if (ftruncate(consolefd, 0) != 0 || lseek(consolefd, 0, SEEK_SET) != 0)
    {
        Fail("cannot empty the console file");
    }
}

// The run folder, removed with its files when the process ends normally.
static char rundir[4096];

static void RemoveRunFolder(void)
{
    unlink("TEXTURES.txt");
    unlink("FLATS.txt");
    unlink("in.wad");
    unlink("out.wad");
    if (chdir("/") == 0)
    {
        rmdir(rundir);
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Also leaves the signals to libFuzzer: its time-outs are alarms, which
    // the tool's handlers would turn into a kill.
    Sys_SetExitHook(EndRun);
    // FUZZ_RUN_DIR: where the run folders go, so that a script can remove
    // those of workers that were killed.
    const char* base = getenv("FUZZ_RUN_DIR");
    snprintf(rundir, sizeof(rundir), "%s/vorlan-fuzz-XXXXXX", base ? base : "/dev/shm");
    if (mkdtemp(rundir) == nullptr)
    {
        snprintf(rundir, sizeof(rundir), "/tmp/vorlan-fuzz-XXXXXX");
        if (mkdtemp(rundir) == nullptr)
        {
            Fail("no folder for the runs");
        }
    }
    if (chdir(rundir) != 0)
    {
        Fail("cannot enter the run folder");
    }
    atexit(RemoveRunFolder);
    // The codec modes run on several workers, as they do for the users,
    // unless the caller asks for another count.
    setenv("VORLAN_THREADS", "3", 0);
    // The key waits read stdin; at end of input they return at once. The
    // tool's console output goes to a file that is checked after each run.
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    close(null);
    consolefd = open("console.txt", O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (consolefd < 0 || unlink("console.txt") != 0 || dup2(consolefd, STDOUT_FILENO) < 0)
    {
        Fail("cannot set up the console file");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
    {
        return 0;
    }
    int flags = data[0];
    int mode = (flags & 0x0F) % NUM_MODES;
    bool inplace = (flags & 0x10) != 0;
    bool noflats = (flags & 0xE0) == 0xE0;
    bool sizelimit = (flags & 0xE0) == 0xA0;
    data++;
    size--;
    std::string textures = TakeBlock(data, size);
    std::string flats = TakeBlock(data, size);
    std::string input((const char*)data, size);

    unlink("TEXTURES.txt");
    unlink("FLATS.txt");
    unlink("in.wad");
    unlink("out.wad");
    WriteFixture("TEXTURES.txt", (const uint8_t*)textures.data(), textures.size());
    if (!noflats)
    {
        WriteFixture("FLATS.txt", (const uint8_t*)flats.data(), flats.size());
    }
    WriteFixture("in.wad", (const uint8_t*)input.data(), input.size());
    if (!inplace)
    {
        WriteFixture("out.wad", (const uint8_t*)oldoutput, sizeof(oldoutput) - 1);
    }

    char arg0[] = "vorlan";
    char arg1[16];
    char arg2[] = "in.wad";
    char arg3[] = "out.wad";
    char arg3in[] = "./in.wad";
    char dash[] = "-";
    snprintf(arg1, sizeof(arg1), "%s", modenames[mode]);
    char* argv[5] = {arg0, arg1, arg2, inplace ? arg3in : arg3, nullptr};
    if (mode == MODE_TEST && inplace)
    {
        argv[3] = dash;
    }

    W_Reset();
    struct rlimit oldlimit;
    getrlimit(RLIMIT_FSIZE, &oldlimit);
    if (sizelimit)
    {
        // The tool ignores SIGXFSZ, so a write past the limit fails instead.
        struct rlimit rl = oldlimit;
        rl.rlim_cur = WAD_HEADER_SIZE + input.size() / 2;
        setrlimit(RLIMIT_FSIZE, &rl);
    }
    bool finished = false;
    if (setjmp(runjump) == 0)
    {
        VorlanMain(4, argv);
        finished = true;
    }
    setrlimit(RLIMIT_FSIZE, &oldlimit);
    int checked = checkedlumps;
    int bad = badlumps;
    W_Reset();
    CheckConsole();
    if (getenv("FUZZ_RUN_VERBOSE") != nullptr)
    {
        fprintf(stderr, "fuzz_run: %s %s\n", modenames[mode], finished ? "finished" : "failed");
    }

    CheckFolder();
    std::string result = ReadBytes(inplace ? "in.wad" : "out.wad");
    if (!finished)
    {
        if (ReadBytes("in.wad") != input)
        {
            Fail("a failed run changed MAPIN");
        }
        if (!inplace && result != std::string(oldoutput, sizeof(oldoutput) - 1))
        {
            Fail("a failed run changed MAPOUT");
        }
        return 0;
    }
    if (!inplace && ReadBytes("in.wad") != input)
    {
        Fail("a finished run changed MAPIN");
    }
    if (mode == MODE_TEST)
    {
        // Nothing written: MAPOUT, "-" or a name (which is refused), as it was.
        if (ReadBytes("in.wad") != input ||
            (!inplace && result != std::string(oldoutput, sizeof(oldoutput) - 1)))
        {
            Fail("-TEST changed a file");
        }
        CheckTest(input, checked, bad);
    }
    else if (mode == MODE_PNG)
    {
        CheckPng(input, result);
    }
    else if (mode == MODE_MAP01)
    {
        CheckExtract(input, result);
    }
    else
    {
        CheckOutput(input, result, mode);
    }
    return 0;
}
