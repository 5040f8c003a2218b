// SPDX-License-Identifier: MIT
// Writes seed corpora for the fuzz targets.
//
//   fuzz_seeds OUTDIR [GAME.WAD ...]
//
// OUTDIR/lz gets raw lumps and their compressed streams; OUTDIR/run gets
// inputs for fuzz_run (see its header for the layout) in all ten modes;
// OUTDIR/map the maps as WAD images for fuzz_map, OUTDIR/bsp their records
// for fuzz_bsp and OUTDIR/png scenes for fuzz_png (their layouts are in
// their headers). The
// maps come from a small built-in map and from the maps of the given WADs,
// with every lump cut to a few records so that the fuzzer stays fast. The
// PSX Doom and PSX Final Doom forms are built here from the PC Doom form.

#include "lzlib/lzlib.h"
#include "samples/square_map.h"
#include "testlib/wadimage.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Longest lump kept; a multiple of every record size but PC Doom's 26-byte
// sectors.
#define MAX_LUMP 1680

// Maps taken from each game WAD.
#define MAPS_PER_WAD 6

// Longest seed of fuzz_map and fuzz_bsp: their -max_len in
// scripts/fuzz-common.sh.
#define MAX_TARGET_INPUT 131072

typedef std::vector<Lump> map_t;

static void WriteSeed(const std::string& path, const std::string& bytes)
{
    if (!WriteBytes(path, bytes.data(), bytes.size()))
    {
        fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
        exit(1);
    }
}

static void AddName(std::vector<std::string>& list, const std::string& name)
{
    if (name.empty() || name == "-")
    {
        return;
    }
    for (const std::string& n : list)
    {
        if (n == name)
        {
            return;
        }
    }
    list.push_back(name);
}

static int NumberOf(const std::vector<std::string>& list, const std::string& name)
{
    for (size_t i = 0; i < list.size(); i++)
    {
        if (list[i] == name)
        {
            return (int)i;
        }
    }
    return 0xFFFF;
}

// A name file that fits the input's 16-bit length field.
static std::string ShortNameFile(const std::vector<std::string>& list)
{
    return NameFile(list).substr(0, 65535);
}

static std::string RunInput(int flags, const std::string& textures, const std::string& flats,
                            const std::string& wad)
{
    return std::string(1, (char)flags) + LE16((int)textures.size()) + textures +
           LE16((int)flats.size()) + flats + wad;
}

static std::string Compressed(const std::string& data, bool* marked)
{
    int olen = 0;
    unsigned char* out = encode((unsigned char*)data.data(), (int)data.size(), &olen);
    std::string s((const char*)out, (size_t)olen);
    free(out);
    *marked = !data.empty() && olen <= (int)data.size();
    return s;
}

static int runcount;
static int lzcount;
static int targetcount;

// A seed of one of the in-process targets: sub is its folder.
static void EmitTarget(const std::string& dir, const char* sub, const std::string& bytes)
{
    WriteSeed(dir + "/" + sub + "/seed" + std::to_string(targetcount++), bytes);
}

// The records of a lump behind an LE16 count, as fuzz_bsp takes them.
static std::string Counted(const std::string& lump, size_t len)
{
    size_t n = lump.size() / len;
    n = n > 0xFFFF ? 0xFFFF : n;
    return LE16((int)n) + lump.substr(0, n * len);
}

// A map's records for fuzz_bsp, PC Doom's vertices or PSX Doom's.
static std::string BspInput(const map_t& m, bool psx)
{
    return std::string(1, psx ? '\x01' : '\0') + Counted(m[4].data, psx ? 8 : 4) +
           Counted(m[2].data, 14) + Counted(m[5].data, 12) + Counted(m[6].data, 4) +
           Counted(m[7].data, 28);
}

// A scene of fuzz_png from a PC map: its vertices, its linedefs (two-sided
// by their second side), and leaves of the points that each of its first
// subsectors' segs start at, each in the light of the byte light + k.
static std::string PngInput(const map_t& m, int how, int light)
{
    const std::string& verts = m[4].data;
    const std::string& lines = m[2].data;
    const std::string& segs = m[5].data;
    const std::string& subs = m[6].data;
    size_t nv = verts.size() / 4 > 0xFFFF ? 0xFFFF : verts.size() / 4;
    std::string s(1, (char)how);
    s += LE16((int)nv);
    for (size_t i = 0; i < nv; i++)
    {
        s += LE32((int32_t)((uint32_t)GetLE16(verts, 4 * i) << 16));
        s += LE32((int32_t)((uint32_t)GetLE16(verts, 4 * i + 2) << 16));
    }
    size_t nl = lines.size() / 14 > 0xFFFF ? 0xFFFF : lines.size() / 14;
    s += LE16((int)nl);
    for (size_t i = 0; i < nl; i++)
    {
        s += lines.substr(14 * i, 4) + std::string(1, GetLE16(lines, 14 * i + 12) != -1 ? 1 : 0);
    }
    std::string leafs, points;
    size_t nss = subs.size() / 4 > 200 ? 200 : subs.size() / 4;
    for (size_t i = 0; i < nss; i++)
    {
        int count = (uint16_t)GetLE16(subs, 4 * i), first = (uint16_t)GetLE16(subs, 4 * i + 2);
        count = count > 255 ? 255 : count;
        int kept = 0;
        for (int k = 0; k < count && 12 * (size_t)(first + k) + 2 <= segs.size(); k++, kept++)
        {
            points += segs.substr(12 * (size_t)(first + k), 2);
        }
        leafs += std::string(1, (char)kept) + std::string(1, (char)((light + (int)i) % 255));
    }
    return s + LE16((int)nss) + leafs + points;
}

// The targets' seeds of one map in its three forms.
static void EmitTargets(const std::string& dir, const map_t& pc, const map_t& psx,
                        const map_t& final)
{
    EmitTarget(dir, "map", BuildWad(pc));
    EmitTarget(dir, "map", BuildWad(psx));
    EmitTarget(dir, "map", BuildWad(final));
    EmitTarget(dir, "bsp", BspInput(pc, false));
    EmitTarget(dir, "bsp", BspInput(psx, true));
    for (int how = 0; how < 4; how++)
    {
        EmitTarget(dir, "png", PngInput(pc, how | (how * 9) << 2, 40 * how));
    }
}

static void EmitLz(const std::string& dir, const std::string& bytes)
{
    WriteSeed(dir + "/lz/seed" + std::to_string(lzcount++), bytes);
}

static void EmitRun(const std::string& dir, const std::string& bytes)
{
    WriteSeed(dir + "/run/seed" + std::to_string(runcount++), bytes);
}

// The map with every lump stored compressed where that is not longer, and
// its mark set; a marked lump's size is its expanded length. The lumps and
// their streams also go to the codec's seeds.
static std::string Packed(const std::string& dir, const map_t& lumps)
{
    map_t stored = lumps;
    std::vector<bool> marks;
    for (Lump& l : stored)
    {
        bool marked;
        std::string stream = Compressed(l.data, &marked);
        EmitLz(dir, l.data);
        EmitLz(dir, stream);
        if (marked)
        {
            l.data = stream;
        }
        marks.push_back(marked);
    }
    std::string wad = BuildWad(stored);
    for (size_t i = 0; i < lumps.size(); i++)
    {
        if (marks[i])
        {
            wad = MarkEntry(SetEntrySize(wad, (int)i, (int32_t)lumps[i].data.size()), (int)i);
        }
    }
    return wad;
}

// All ten modes' seeds from one PC Doom map.
static void EmitMap(const std::string& dir, const map_t& pc)
{
    std::vector<std::string> textures, flats;
    const std::string& sides = pc[3].data;
    for (size_t at = 0; at + 30 <= sides.size(); at += 30)
    {
        for (int t = 0; t < 3; t++)
        {
            AddName(textures, TrimName(sides.substr(at + 4 + 8 * t, 8)));
        }
    }
    const std::string& secs = pc[8].data;
    for (size_t at = 0; at + 26 <= secs.size(); at += 26)
    {
        AddName(flats, TrimName(secs.substr(at + 4, 8)));
        AddName(flats, TrimName(secs.substr(at + 12, 8)));
    }
    std::string tfile = ShortNameFile(textures);
    std::string ffile = ShortNameFile(flats);

    std::string pcwad = BuildWad(pc);
    EmitRun(dir, RunInput(0, tfile, ffile, pcwad));
    EmitRun(dir, RunInput(0x10, tfile, ffile, pcwad));
    EmitRun(dir, RunInput(2, tfile, ffile, pcwad));
    EmitRun(dir, RunInput(8, tfile, ffile, pcwad));
    // The map under its marker in a WAD of two: -MAP01 takes it out.
    map_t two = pc;
    two[0].name = "MAP01";
    map_t second = pc;
    second[0].name = "MAP02";
    two.insert(two.end(), second.begin(), second.end());
    EmitRun(dir, RunInput(9, tfile, ffile, BuildWad(two)));
    // The same with a file size limit that the output runs into.
    EmitRun(dir, RunInput(0xA2, tfile, ffile, pcwad));
    // GL nodes behind BLOCKMAP, which "-PC2PSX" leaves out.
    map_t glnodes = pc;
    glnodes.push_back({"GL_MAP01", ""});
    glnodes.push_back({"GL_VERT", "gl vertices"});
    glnodes.push_back({"EXTRA", "behind the map"});
    EmitRun(dir, RunInput(2, tfile, ffile, BuildWad(glnodes)));

    // PSX Doom: 16.16 vertexes, sectors with flags and vol, LEAFS and
    // ENDOFWAD behind.
    map_t psx = pc;
    psx[4].data.clear();
    for (size_t at = 0; at + 4 <= pc[4].data.size(); at += 4)
    {
        psx[4].data += LE32((int32_t)((uint32_t)GetLE16(pc[4].data, at) << 16));
        psx[4].data += LE32((int32_t)((uint32_t)GetLE16(pc[4].data, at + 2) << 16));
    }
    psx[8].data.clear();
    for (size_t at = 0; at + 26 <= secs.size(); at += 26)
    {
        psx[8].data += secs.substr(at, 26) + std::string(2, '\0');
    }
    psx.push_back({kMapEntryNames[L_LEAFS], ""});
    psx.push_back({kMapEntryNames[L_ENDOFWAD], ""});
    EmitRun(dir, RunInput(3, tfile, ffile, BuildWad(psx)));
    EmitRun(dir, RunInput(5, tfile, ffile, BuildWad(psx)));
    EmitRun(dir, RunInput(0x15, tfile, ffile, BuildWad(psx)));
    EmitRun(dir, RunInput(6, tfile, ffile, BuildWad(psx)));
    EmitRun(dir, RunInput(8, tfile, ffile, BuildWad(psx)));
    EmitRun(dir, RunInput(0x16, tfile, ffile, BuildWad(psx)));

    // PSX Final Doom: the names become their numbers in the name files.
    map_t final = psx;
    final[3].data.clear();
    for (size_t at = 0; at + 30 <= sides.size(); at += 30)
    {
        final[3].data += sides.substr(at, 4);
        for (int t = 0; t < 3; t++)
        {
            final[3].data += LE16(NumberOf(textures, TrimName(sides.substr(at + 4 + 8 * t, 8))));
        }
        final[3].data += sides.substr(at + 28, 2);
    }
    final[8].data.clear();
    const std::string& psxsecs = psx[8].data;
    for (size_t at = 0; at + 28 <= psxsecs.size(); at += 28)
    {
        final[8].data += psxsecs.substr(at, 4);
        final[8].data += LE16(NumberOf(flats, TrimName(psxsecs.substr(at + 4, 8))));
        final[8].data += LE16(NumberOf(flats, TrimName(psxsecs.substr(at + 12, 8))));
        final[8].data += psxsecs.substr(at + 20, 8);
    }
    EmitRun(dir, RunInput(4, tfile, ffile, BuildWad(final)));
    EmitRun(dir, RunInput(6, tfile, ffile, BuildWad(final)));
    EmitRun(dir, RunInput(8, tfile, ffile, BuildWad(final)));

    // The compressed forms: "-DECODE" expands them, the map modes must
    // refuse them, and "-ENCODE" meets lumps that are already compressed
    // (into another file, and in place, as a second run on its own output
    // would).
    std::string packed = Packed(dir, psx);
    EmitRun(dir, RunInput(1, tfile, ffile, packed));
    EmitRun(dir, RunInput(0xA1, tfile, ffile, packed));
    EmitRun(dir, RunInput(0, tfile, ffile, packed));
    EmitRun(dir, RunInput(0x10, tfile, ffile, packed));
    EmitRun(dir, RunInput(3, tfile, ffile, packed));
    EmitRun(dir, RunInput(6, tfile, ffile, packed));
    EmitRun(dir, RunInput(8, tfile, ffile, packed));
    // -TEST checks the compressed lumps, with "-" as MAPOUT (bit 4), also
    // one whose entry is a byte short.
    EmitRun(dir, RunInput(0x17, tfile, ffile, packed));
    EmitRun(dir,
            RunInput(0x17, tfile, ffile,
                     SetEntrySize(packed, 4, GetLE32(packed, EntryOffset(packed, 4) + 4) - 1)));
    EmitRun(dir, RunInput(2, tfile, ffile, Packed(dir, pc)));
    EmitRun(dir, RunInput(4, tfile, ffile, Packed(dir, final)));
    EmitTargets(dir, pc, psx, final);
}

// A two-sided line between two sectors: the smallest map with every kind of
// record and a texture and flat name of each kind, "-" included. Its one
// subsector needs no node, so the whole-map modes take it too.
static map_t BuiltinMap(void)
{
    std::string sides;
    sides += LE16(0) + LE16(0) + Name8("STARTAN3") + Name8("-") + Name8("BROWN1") + LE16(0);
    sides += LE16(8) + LE16(-8) + Name8("-") + Name8("SUPPORT2") + Name8("-") + LE16(1);
    std::string secs;
    secs +=
        LE16(0) + LE16(128) + Name8("FLOOR4_8") + Name8("CEIL3_5") + LE16(160) + LE16(0) + LE16(0);
    secs +=
        LE16(16) + LE16(96) + Name8("NUKAGE1") + Name8("F_SKY1") + LE16(255) + LE16(7) + LE16(3);
    // The PC lumps' data by index, as kMapEntryNames names them.
    const std::string data[kPcMapLumps] = {
        "",                                                                   // MAP01
        LE16(32) + LE16(32) + LE16(90) + LE16(1) + LE16(7),                   // THINGS
        LE16(0) + LE16(1) + LE16(4) + LE16(0) + LE16(0) + LE16(0) + LE16(1),  // LINEDEFS
        sides,                                                                // SIDEDEFS
        LE16(0) + LE16(0) + LE16(-64) + LE16(128),                            // VERTEXES
        LE16(0) + LE16(1) + LE16(0) + LE16(0) + LE16(0) + LE16(0),            // SEGS
        LE16(1) + LE16(0),                                                    // SSECTORS
        "",                                                                   // NODES
        secs,                                                                 // SECTORS
        std::string(1, '\0'),                                                 // REJECT
        LE16(0) + LE16(0) + LE16(1) + LE16(1) + LE16(4) + LE16(0) + LE16(-1), // BLOCKMAP
    };
    map_t m;
    for (int k = 0; k < kPcMapLumps; k++)
    {
        m.push_back({kMapEntryNames[k], data[k]});
    }
    return m;
}

// The built-in map with names that hold control bytes and bytes above ASCII,
// which EmitMap lists in the name files too, so that lookups find them; and
// name files whose long names hold a NUL and escape sequences.
static void EmitHostileNames(const std::string& dir)
{
    map_t m = BuiltinMap();
    std::string& sides = m[3].data;
    sides.replace(4, 8, Name8("\x1b[2J"));
    sides.replace(30 + 12, 8, std::string("AB\nCD\r\x01\xff", 8));
    std::string& secs = m[8].data;
    secs.replace(4, 8, Name8("\x1b]0;x\x07"));
    secs.replace(26 + 12, 8, std::string("OK\0\x1b[2J\x9b", 8));
    EmitMap(dir, m);
    EmitRun(dir, RunInput(2, std::string("AB\0CDEFGHIJ\n", 12), "B\n", BuildWad(m)));
    EmitRun(dir, RunInput(0, "A\n", "\x1b[2J\x1b[HLONGNAME\n", BuildWad(m)));
}

// A round room of 24 walls in one subsector and no node: a leaf that
// -LEAFS must split, along diagonals between its corners.
static map_t RoundRoomMap(void)
{
    std::string lines, sides, vertexes, segs;
    const int n = 24;
    for (int k = 0; k < n; k++)
    {
        double a = -2 * 3.14159265358979323846 * k / n;
        vertexes +=
            LE16((int)std::lround(256 * std::cos(a))) + LE16((int)std::lround(256 * std::sin(a)));
        lines += LE16(k) + LE16((k + 1) % n) + LE16(1) + LE16(0) + LE16(0) + LE16(k) + LE16(-1);
        sides += LE16(0) + LE16(0) + Name8("-") + Name8("-") + Name8("STARTAN3") + LE16(0);
        int angle = (int)std::lround((a - 3.14159265358979323846 * (1.0 / n + 0.5)) /
                                     (2 * 3.14159265358979323846) * 65536.0) &
                    0xFFFF;
        segs += LE16(k) + LE16((k + 1) % n) + LE16(angle) + LE16(k) + LE16(0) + LE16(0);
    }
    const std::string data[kPcMapLumps] = {
        "",
        LE16(0) + LE16(0) + LE16(90) + LE16(1) + LE16(7),
        lines,
        sides,
        vertexes,
        segs,
        LE16(n) + LE16(0),
        "",
        LE16(0) + LE16(128) + Name8("FLOOR4_8") + Name8("CEIL3_5") + LE16(160) + LE16(0) + LE16(0),
        std::string(1, '\0'),
        LE16(-256) + LE16(-256) + LE16(1) + LE16(1) + LE16(4) + LE16(0) + LE16(-1),
    };
    map_t m;
    for (int k = 0; k < kPcMapLumps; k++)
    {
        m.push_back({kMapEntryNames[k], data[k]});
    }
    return m;
}

// The sample map whole: a map that the modes on the whole map (-LEAFS,
// -PNG) finish, in each form.
static map_t SquareMap(void)
{
    std::string wad = square::BuildSquareMap();
    Wad w;
    ParseWadImage(wad, &w);
    map_t m;
    for (const WadEntry& e : w.entries)
    {
        m.push_back({TrimName(e.name), EntryData(wad, e)});
    }
    return m;
}

static void EmitGameWad(const std::string& dir, const char* path)
{
    std::string wad = ReadBytes(path);
    Wad w;
    std::string fault = ParseWadImage(wad, &w);
    if (!fault.empty())
    {
        fprintf(stderr, "fuzz_seeds: skipping %s: %s\n", path, fault.c_str());
        return;
    }
    int taken = 0;
    for (size_t i = 0; i + kPcMapLumps <= w.entries.size() && taken < MAPS_PER_WAD; i++)
    {
        map_t m, whole;
        bool ok = true;
        for (int k = 0; k < kPcMapLumps && ok; k++)
        {
            const WadEntry& e = w.entries[i + (size_t)k];
            std::string name = EntryName(e);
            ok = (k == L_MARKER || name == kMapEntryNames[k]) && e.filepos >= 0 && e.size >= 0 &&
                 (long long)e.filepos + e.size <= (long long)wad.size();
            if (ok)
            {
                whole.push_back({name, wad.substr((size_t)e.filepos, (size_t)e.size)});
                m.push_back({name, wad.substr((size_t)e.filepos,
                                              (size_t)(e.size < MAX_LUMP ? e.size : MAX_LUMP))});
            }
        }
        if (ok)
        {
            // PC Doom sectors are 26 bytes: keep whole records.
            m[8].data.resize(m[8].data.size() / 26 * 26);
            EmitMap(dir, m);
            // The loader and the leaf builder on the whole map, with its
            // own node tree, where that stays short enough for the fuzzer.
            std::string bsp = BspInput(whole, false);
            if (bsp.size() <= MAX_TARGET_INPUT)
            {
                EmitTarget(dir, "bsp", bsp);
            }
            std::string wholewad = BuildWad(whole);
            if (wholewad.size() <= MAX_TARGET_INPUT)
            {
                EmitTarget(dir, "map", wholewad);
            }
            taken++;
            i += kPcMapLumps - 1;
        }
    }
}

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: fuzz_seeds OUTDIR [GAME.WAD ...]\n");
        return 2;
    }
    std::string dir = argv[1];
    EmitMap(dir, BuiltinMap());
    EmitHostileNames(dir);
    EmitMap(dir, SquareMap());
    EmitMap(dir, RoundRoomMap());
    // Small inputs that reach the checks of the header and directory.
    EmitRun(dir, RunInput(0, "A\n", "B\n", ""));
    EmitRun(dir, RunInput(1, "A\n", "B\n", "PWAD" + LE32(-1) + LE32(12)));
    EmitRun(dir, RunInput(2, "A\n", "B\n", "PWAD" + LE32(0) + LE32(12)));
    EmitRun(dir, RunInput(0, "TOOLONGNAME\n", "B\n", "PWAD" + LE32(0) + LE32(12)));
    EmitLz(dir, "");
    EmitLz(dir, std::string("\x01\x00\x00", 3));
    for (int i = 2; i < argc; i++)
    {
        EmitGameWad(dir, argv[i]);
    }
    printf("fuzz_seeds: %d run seeds, %d lz seeds\n", runcount, lzcount);
    return 0;
}
