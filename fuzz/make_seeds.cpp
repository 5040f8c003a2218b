// SPDX-License-Identifier: MIT
// Writes seed corpora for the fuzz targets.
//
//   fuzz_seeds OUTDIR [GAME.WAD ...]
//
// OUTDIR/lz gets raw lumps and their compressed streams; OUTDIR/run gets
// inputs for fuzz_run (see its header for the layout) in all five modes. The
// maps come from a small built-in map and from the maps of the given WADs,
// with every lump cut to a few records so that the fuzzer stays fast. The
// PSX Doom and PSX Final Doom forms are built here from the PC Doom form.

#include "fuzz/fuzz_bytes.h"
#include "lzlib/lzlib.h"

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

typedef struct
{
    std::string name;
    std::string data;
} lump_t;

typedef std::vector<lump_t> map_t;

static const char* const maplumps[10] = {"THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES",
                                         "SEGS",   "SSECTORS", "NODES",    "SECTORS",
                                         "REJECT", "BLOCKMAP"};

static std::string LE16(int v)
{
    std::string s(2, '\0');
    s[0] = (char)(v & 0xFF);
    s[1] = (char)((v >> 8) & 0xFF);
    return s;
}

static std::string LE32(int32_t v)
{
    uint32_t u = (uint32_t)v;
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
    {
        s[i] = (char)((u >> (8 * i)) & 0xFF);
    }
    return s;
}

static std::string Name8(const std::string& n)
{
    std::string s = n.substr(0, 8);
    s.resize(8, '\0');
    return s;
}

static std::string Trim(const std::string& field)
{
    size_t z = field.find('\0');
    return z == std::string::npos ? field : field.substr(0, z);
}

static std::string BuildWad(const map_t& lumps)
{
    std::string data, dir;
    for (const lump_t& l : lumps)
    {
        dir += LE32((int32_t)(12 + data.size())) + LE32((int32_t)l.data.size()) + Name8(l.name);
        data += l.data;
    }
    return "PWAD" + LE32((int32_t)lumps.size()) + LE32((int32_t)(12 + data.size())) + data + dir;
}

static void WriteSeed(const std::string& path, const std::string& bytes)
{
    if (!WriteBytes(path.c_str(), bytes.data(), bytes.size()))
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

static std::string NameFile(const std::vector<std::string>& list)
{
    std::string s;
    for (const std::string& n : list)
    {
        s += n + "\n";
    }
    return s.substr(0, 65535);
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
    std::string data, direc;
    for (const lump_t& l : lumps)
    {
        bool marked;
        std::string stream = Compressed(l.data, &marked);
        std::string name = Name8(l.name);
        std::string stored = l.data;
        if (marked)
        {
            name[0] = (char)((unsigned char)name[0] | 0x80);
            stored = stream;
        }
        direc += LE32((int32_t)(12 + data.size())) + LE32((int32_t)l.data.size()) + name;
        data += stored;
        EmitLz(dir, l.data);
        EmitLz(dir, stream);
    }
    return "PWAD" + LE32((int32_t)lumps.size()) + LE32((int32_t)(12 + data.size())) + data + direc;
}

// All five modes' seeds from one PC Doom map.
static void EmitMap(const std::string& dir, const map_t& pc)
{
    std::vector<std::string> textures, flats;
    const std::string& sides = pc[3].data;
    for (size_t at = 0; at + 30 <= sides.size(); at += 30)
    {
        for (int t = 0; t < 3; t++)
        {
            AddName(textures, Trim(sides.substr(at + 4 + 8 * t, 8)));
        }
    }
    const std::string& secs = pc[8].data;
    for (size_t at = 0; at + 26 <= secs.size(); at += 26)
    {
        AddName(flats, Trim(secs.substr(at + 4, 8)));
        AddName(flats, Trim(secs.substr(at + 12, 8)));
    }
    std::string tfile = NameFile(textures);
    std::string ffile = NameFile(flats);

    std::string pcwad = BuildWad(pc);
    EmitRun(dir, RunInput(0, tfile, ffile, pcwad));
    EmitRun(dir, RunInput(0x10, tfile, ffile, pcwad));
    EmitRun(dir, RunInput(2, tfile, ffile, pcwad));
    // The same with a file size limit that the output runs into.
    EmitRun(dir, RunInput(0xA2, tfile, ffile, pcwad));

    // PSX Doom: 16.16 vertexes, sectors with flags and vol, LEAFS and
    // ENDOFWAD behind.
    map_t psx = pc;
    psx[4].data.clear();
    for (size_t at = 0; at + 4 <= pc[4].data.size(); at += 4)
    {
        psx[4].data += LE32((int32_t)((uint32_t)Get16(pc[4].data, at) << 16));
        psx[4].data += LE32((int32_t)((uint32_t)Get16(pc[4].data, at + 2) << 16));
    }
    psx[8].data.clear();
    for (size_t at = 0; at + 26 <= secs.size(); at += 26)
    {
        psx[8].data += secs.substr(at, 26) + std::string(2, '\0');
    }
    psx.push_back({"LEAFS", ""});
    psx.push_back({"ENDOFWAD", ""});
    EmitRun(dir, RunInput(3, tfile, ffile, BuildWad(psx)));

    // PSX Final Doom: the names become their numbers in the name files.
    map_t final = psx;
    final[3].data.clear();
    for (size_t at = 0; at + 30 <= sides.size(); at += 30)
    {
        final[3].data += sides.substr(at, 4);
        for (int t = 0; t < 3; t++)
        {
            final[3].data += LE16(NumberOf(textures, Trim(sides.substr(at + 4 + 8 * t, 8))));
        }
        final[3].data += sides.substr(at + 28, 2);
    }
    final[8].data.clear();
    const std::string& psxsecs = psx[8].data;
    for (size_t at = 0; at + 28 <= psxsecs.size(); at += 28)
    {
        final[8].data += psxsecs.substr(at, 4);
        final[8].data += LE16(NumberOf(flats, Trim(psxsecs.substr(at + 4, 8))));
        final[8].data += LE16(NumberOf(flats, Trim(psxsecs.substr(at + 12, 8))));
        final[8].data += psxsecs.substr(at + 20, 8);
    }
    EmitRun(dir, RunInput(4, tfile, ffile, BuildWad(final)));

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
    EmitRun(dir, RunInput(2, tfile, ffile, Packed(dir, pc)));
    EmitRun(dir, RunInput(4, tfile, ffile, Packed(dir, final)));
}

// A two-sided line between two sectors: the smallest map with every kind of
// record and a texture and flat name of each kind, "-" included.
static map_t BuiltinMap(void)
{
    map_t m;
    m.push_back({"MAP01", ""});
    m.push_back({"THINGS", LE16(32) + LE16(32) + LE16(90) + LE16(1) + LE16(7)});
    m.push_back({"LINEDEFS", LE16(0) + LE16(1) + LE16(4) + LE16(0) + LE16(0) + LE16(0) + LE16(1)});
    std::string sides;
    sides += LE16(0) + LE16(0) + Name8("STARTAN3") + Name8("-") + Name8("BROWN1") + LE16(0);
    sides += LE16(8) + LE16(-8) + Name8("-") + Name8("SUPPORT2") + Name8("-") + LE16(1);
    m.push_back({"SIDEDEFS", sides});
    m.push_back({"VERTEXES", LE16(0) + LE16(0) + LE16(-64) + LE16(128)});
    m.push_back({"SEGS", LE16(0) + LE16(1) + LE16(0) + LE16(0) + LE16(0) + LE16(0)});
    m.push_back({"SSECTORS", LE16(1) + LE16(0)});
    m.push_back({"NODES", std::string(28, '\0')});
    std::string secs;
    secs +=
        LE16(0) + LE16(128) + Name8("FLOOR4_8") + Name8("CEIL3_5") + LE16(160) + LE16(0) + LE16(0);
    secs +=
        LE16(16) + LE16(96) + Name8("NUKAGE1") + Name8("F_SKY1") + LE16(255) + LE16(7) + LE16(3);
    m.push_back({"SECTORS", secs});
    m.push_back({"REJECT", std::string(1, '\0')});
    m.push_back({"BLOCKMAP", LE16(0) + LE16(0) + LE16(1) + LE16(1) + LE16(4) + LE16(0) + LE16(-1)});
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

static void EmitGameWad(const std::string& dir, const char* path)
{
    std::string wad = ReadBytes(path);
    if (wad.size() < 12)
    {
        fprintf(stderr, "fuzz_seeds: skipping %s\n", path);
        return;
    }
    int32_t num = Get32(wad, 4);
    int32_t ofs = Get32(wad, 8);
    if (num < 0 || ofs < 0 || (long long)ofs + 16LL * num > (long long)wad.size())
    {
        fprintf(stderr, "fuzz_seeds: bad directory in %s\n", path);
        return;
    }
    int taken = 0;
    for (int i = 0; i + 10 < num && taken < MAPS_PER_WAD; i++)
    {
        map_t m;
        bool ok = true;
        for (int k = 0; k <= 10 && ok; k++)
        {
            size_t at = (size_t)ofs + 16 * (size_t)(i + k);
            int32_t pos = Get32(wad, at);
            int32_t size = Get32(wad, at + 4);
            std::string name = Trim(wad.substr(at + 8, 8));
            if (k > 0 && name != maplumps[k - 1])
            {
                ok = false;
            }
            if (pos < 0 || size < 0 || (long long)pos + size > (long long)wad.size())
            {
                ok = false;
            }
            if (ok)
            {
                m.push_back(
                    {name, wad.substr((size_t)pos, (size_t)(size < MAX_LUMP ? size : MAX_LUMP))});
            }
        }
        if (ok)
        {
            // PC Doom sectors are 26 bytes: keep whole records.
            m[8].data.resize(m[8].data.size() / 26 * 26);
            EmitMap(dir, m);
            taken++;
            i += 10;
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
