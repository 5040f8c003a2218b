// SPDX-License-Identifier: MIT
// What the map modes report on stderr beside their output, which stays as
// it was: the entries -PC2PSX leaves out, the hint of a PC map given to a
// PSX mode, what the console's loader will refuse or misread, and the names
// that the name files do not hold.

#include "samples/square_map.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace
{

struct Reported
{
    RunResult r;
    std::string out; // MAPOUT's bytes
    std::string err; // everything on stderr
};

// mode on wad as in.wad, with these name files; stderr goes to a file
// outside the run's folder.
Reported RunReporting(const std::string& mode, const std::string& wad,
                      const std::string& textures = kTexturesFile,
                      const std::string& flats = kFlatsFile)
{
    TempDir dir;
    TempDir side;
    WriteFile(dir.path + "/TEXTURES.txt", textures);
    WriteFile(dir.path + "/FLATS.txt", flats);
    WriteFile(dir.path + "/in.wad", wad);
    RunOptions o;
    o.stdinpath = KeysPath();
    o.stderrpath = side.path + "/stderr";
    Reported rep;
    rep.r = RunVorlan(dir.path, {mode, "in.wad", "out.wad"}, o);
    rep.out = ReadFile(dir.path + "/out.wad");
    // The Windows build ends its stderr lines with CR LF too.
    rep.err = StdoutText(ReadFile(side.path + "/stderr"));
    return rep;
}

// The sample room with lump k of its PC map replaced by data.
std::string SquareWith(int k, const std::string& data)
{
    std::string wad = square::BuildSquareMap();
    Wad w = ParseWad(wad);
    std::vector<Lump> lumps;
    for (const WadEntry& e : w.entries)
    {
        lumps.push_back({EntryName(e), EntryData(wad, e)});
    }
    lumps[(size_t)k].data = data;
    return BuildWad(lumps);
}

std::string Thing(int type, int options)
{
    return LE16(128) + LE16(128) + LE16(90) + LE16(type) + LE16(options);
}

// stderr without the report's line of the file against the console's heap,
// which every run of a mode that writes a console map ends with.
std::string WithoutHeapLine(const std::string& err)
{
    std::string kept;
    for (size_t at = 0; at < err.size();)
    {
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(at, end - at);
        if (line.find(": Consola: el archivo ocupa ") == std::string::npos)
        {
            kept += line;
        }
        at = end;
    }
    return kept;
}

std::string Lines(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
    {
        all += l + "\n";
    }
    return all;
}

} // namespace

// GL nodes right behind BLOCKMAP would stand where the console reads LEAFS:
// -PC2PSX leaves them out and says so; the entries behind them are copied.
TEST(Reports, PcToPsxLeavesGlNodesOut)
{
    std::vector<Lump> map = MapLumps(false, "", "", "");
    std::vector<Lump> in = map;
    for (const char* gl : {"GL_MAP01", "GL_VERT", "GL_SEGS", "GL_SSECT", "GL_NODES"})
    {
        in.push_back({gl, std::string(gl) + " bytes"});
    }
    in.push_back({"EXTRA", "behind the map"});
    map.push_back({"EXTRA", "behind the map"});
    Reported rep = RunReporting("-PC2PSX", BuildWad(in));
    EXPECT_EQ(rep.r.out, kPrompt);
    EXPECT_EQ(rep.out, BuildOutputWad(map, true));
    EXPECT_EQ(CheckWadLayout(rep.out, true), "");
    EXPECT_NE(
        rep.err.find(
            "vorlan: in.wad: Sin los 5 lumps GL_ de detras de BLOCKMAP: la consola lee la entrada "
            "11 como LEAFS\n"),
        std::string::npos)
        << rep.err;
}

// A PC map of 11 entries given to a PSX mode keeps its error line, the
// count of entries; the way on follows on stderr.
TEST(Reports, PcMapGivenToAPsxModeNamesTheWayOn)
{
    for (const char* mode : {"-DOOM2FINAL", "-FINAL2DOOM", "-LEAFS"})
    {
        SCOPED_TRACE(mode);
        Reported rep = RunReporting(mode, BuildWad(MapLumps(false, "", "", "")));
        EXPECT_EQ(rep.r.out, std::string("El archivo in.wad tiene 11 lumps y el modo ") + mode +
                                 " necesita 13\n");
        EXPECT_EQ(rep.err, ReportLine("in.wad", "tiene un mapa de PC Doom, use -PC2PSX antes"));
        EXPECT_TRUE(rep.out.empty());
    }
}

// What the console's loader refuses or misreads, one line per kind with the
// first five cases, after each mode that writes a map for it; the output is
// written all the same.
TEST(Reports, ConsoleReadinessAfterEachPsxMode)
{
    const int things[][2] = {{1, 7},  {84, 7},    {64, 7}, {3004, 0x27}, {15, 0x87}, {2001, 7},
                             {23, 7}, {58, 0x47}, {72, 7}, {87, 7},      {88, 7},    {11, 7}};
    std::string thinglump;
    for (const auto& t : things)
    {
        thinglump += Thing(t[0], t[1]);
    }
    std::string pc = SquareWith(1, thinglump);
    // REJECT one byte past the console's buffer.
    Wad w = ParseWad(pc);
    std::vector<Lump> lumps;
    for (const WadEntry& e : w.entries)
    {
        lumps.push_back({EntryName(e), EntryData(pc, e)});
    }
    lumps[9].data = std::string(65537, '\0');
    pc = BuildWad(lumps);

    // Each line names the map it is about, the output, so that runs side by
    // side (make -j) can be told apart.
    const std::string expect = Lines({
        "vorlan: out.wad: Consola: 1 lumps de mas de 65536 bytes, que no carga: REJECT (65537)",
        "vorlan: out.wad: Consola: 7 cosas de tipos que no tiene (Unknown doomednum): cosa 1 tipo "
        "84, cosa 4 tipo 15, cosa 6 tipo 23, cosa 7 tipo 58, cosa 8 tipo 72, ...",
        "vorlan: out.wad: Consola: 1 cosas de tipo 64, alli una decoracion colgante y no un "
        "Arch-vile: cosa 2",
        "vorlan: out.wad: Consola: 3 cosas con los bits de opciones 0x20, 0x40 o 0x80, que alli "
        "las dibujan "
        "mezcladas: cosa 3 opciones 0x27, cosa 4 opciones 0x87, cosa 7 opciones 0x47",
    });
    const std::string textures = NameFile(square::TextureNames());
    const std::string flats = NameFile(square::FlatNames());
    Reported psx = RunReporting("-PC2PSX", pc, textures, flats);
    EXPECT_EQ(WithoutHeapLine(psx.err), expect);
    ASSERT_FALSE(psx.out.empty());
    Reported leafs = RunReporting("-LEAFS", psx.out, textures, flats);
    EXPECT_EQ(WithoutHeapLine(leafs.err), expect);
    EXPECT_FALSE(leafs.out.empty());
    Reported final = RunReporting("-DOOM2FINAL", psx.out, textures, flats);
    EXPECT_EQ(WithoutHeapLine(final.err), expect);
    ASSERT_FALSE(final.out.empty());
    Reported back = RunReporting("-FINAL2DOOM", final.out, textures, flats);
    EXPECT_EQ(WithoutHeapLine(back.err), expect);
    EXPECT_FALSE(back.out.empty());
    // A map the console loads gets the heap's line alone.
    Reported clean = RunReporting("-PC2PSX", square::BuildSquareMap(), textures, flats);
    EXPECT_EQ(WithoutHeapLine(clean.err), "");
    EXPECT_NE(clean.err, "");
}

// Vertex indices are 16-bit: 32768 vertices are the most the console's
// loader reaches. VERTEXES is then past its buffer too.
TEST(Reports, ConsoleReadinessOfTheVertexCount)
{
    const std::string square4 =
        LE16(0) + LE16(0) + LE16(0) + LE16(256) + LE16(256) + LE16(256) + LE16(256) + LE16(0);
    for (int count : {32768, 32769})
    {
        SCOPED_TRACE(count);
        std::string vertexes = square4;
        for (int i = 4; i < count; i++)
        {
            vertexes += LE16(i % 256) + LE16(i / 256);
        }
        Reported rep =
            RunReporting("-PC2PSX", SquareWith(4, vertexes), NameFile(square::TextureNames()),
                         NameFile(square::FlatNames()));
        std::string expect = "vorlan: out.wad: Consola: 1 lumps de mas de 65536 bytes, que no "
                             "carga: VERTEXES (" +
                             std::to_string(8 * count) + ")\n";
        if (count > 32768)
        {
            expect += "vorlan: out.wad: Consola: " + std::to_string(count) +
                      " vertices, mas de los 32768 que alcanza un indice de 16 bits\n";
        }
        EXPECT_EQ(WithoutHeapLine(rep.err), expect);
        EXPECT_EQ(rep.r.out, kPrompt);
        EXPECT_FALSE(rep.out.empty());
    }
}

namespace
{

// The lines of text, each with its newline.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// The name of a trace line "Texture (NAME -> ,N)" or "Flat (...)" of kind,
// or "" for any other line.
std::string TraceName(const std::string& line, const std::string& kind)
{
    std::string lead = kind + " (";
    size_t arrow = line.find(" -> ,");
    if (line.compare(0, lead.size(), lead) != 0 || arrow == std::string::npos)
    {
        return "";
    }
    return line.substr(lead.size(), arrow - lead.size());
}

// What stays of text without the trace lines of kind for the names in drop.
std::string Without(const std::string& text, const std::string& kind,
                    const std::vector<std::string>& drop)
{
    std::string kept;
    for (const std::string& line : SplitLines(text))
    {
        std::string name = TraceName(line, kind);
        bool dropped = false;
        for (const std::string& d : drop)
        {
            dropped = dropped || (!name.empty() && name == d);
        }
        if (!dropped)
        {
            kept += line;
        }
    }
    return kept;
}

// The first count distinct names that trace lines of kind look up, and how
// many lookups of them there are.
std::vector<std::string> FirstLookedUp(const std::string& text, const std::string& kind,
                                       size_t count, int* lookups)
{
    std::vector<std::string> names;
    for (const std::string& line : SplitLines(text))
    {
        std::string name = TraceName(line, kind);
        if (!name.empty() && names.size() < count &&
            std::find(names.begin(), names.end(), name) == names.end())
        {
            names.push_back(name);
        }
    }
    *lookups = 0;
    for (const std::string& line : SplitLines(text))
    {
        std::string name = TraceName(line, kind);
        *lookups += !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
    }
    return names;
}

std::string Lower(std::string s)
{
    for (char& c : s)
    {
        c = (char)std::tolower((unsigned char)c);
    }
    return s;
}

} // namespace

// Names that the lists do not hold become 2048, silently on stdout: after
// the run, stderr says how many lookups found no name, which names, and
// which of them a list holds but for case. The trace lines stay as they
// were: the run with thinned lists prints what the run with the full lists
// prints, but for the lines of the names taken out.
TEST(Reports, NamesTheListsDoNotHold)
{
    std::string path = FreedoomPath("freedoom2.wad");
    if (path.empty())
    {
        SKIP_OR_FAIL_IN_CI(kNoFreedoom);
    }
    std::string wad = ReadFile(path);
    std::vector<MapWad> maps = ExtractMaps(wad);
    ASSERT_FALSE(maps.empty());
    std::vector<std::string> textures = WadTextureNames(wad);
    std::vector<std::string> flats = WadFlatNames(wad);
    Reported psx = RunReporting("-PC2PSX", maps[0].wad, NameFile(textures), NameFile(flats));
    ASSERT_FALSE(psx.out.empty());
    Reported full = RunReporting("-DOOM2FINAL", psx.out, NameFile(textures), NameFile(flats));
    EXPECT_EQ(WithoutConsoleLines(full.err), "");

    int texlookups = 0;
    int flatlookups = 0;
    std::vector<std::string> gone = FirstLookedUp(full.r.out, "Texture", 3, &texlookups);
    std::vector<std::string> gonef = FirstLookedUp(full.r.out, "Flat", 1, &flatlookups);
    ASSERT_EQ(gone.size(), 3u);
    ASSERT_EQ(gonef.size(), 1u);
    ASSERT_NE(Lower(gone[0]), gone[0]);
    // Each stays in its slot, so no other name changes its number: the
    // first in lower case, the others under names no map uses.
    for (std::string& t : textures)
    {
        t = t == gone[0] ? Lower(t) : t == gone[1] ? "ZZGONE1" : t == gone[2] ? "ZZGONE2" : t;
    }
    for (std::string& f : flats)
    {
        f = f == gonef[0] ? "ZZGONE3" : f;
    }
    Reported thin = RunReporting("-DOOM2FINAL", psx.out, NameFile(textures), NameFile(flats));
    EXPECT_FALSE(thin.out.empty());
    EXPECT_EQ(WithoutConsoleLines(thin.err),
              Lines({"vorlan: in.wad: " + std::to_string(texlookups) +
                         " busquedas de 3 nombres que TEXTURES.txt no tiene, que quedan como "
                         "2048: " +
                         gone[0] + ", " + gone[1] + ", " + gone[2],
                     "vorlan: in.wad: TEXTURES.txt los tiene con otras mayusculas (la busqueda "
                     "las distingue, la consola no): 1 nombres: " +
                         gone[0] + " (" + Lower(gone[0]) + ")",
                     "vorlan: in.wad: " + std::to_string(flatlookups) +
                         " busquedas de 1 nombres que FLATS.txt no tiene, que quedan como 2048: " +
                         gonef[0]}));
    std::string thinout = Without(Without(thin.r.out, "Texture", gone), "Flat", gonef);
    std::string fullout = Without(Without(full.r.out, "Texture", gone), "Flat", gonef);
    EXPECT_TRUE(thinout == fullout) << "stdout differs beyond the lines of the names taken out";
    EXPECT_LT(thinout.size(), thin.r.out.size());
    // The lines of those names give 2048.
    for (const std::string& line : SplitLines(thin.r.out))
    {
        for (const std::string& g : gone)
        {
            if (TraceName(line, "Texture") == g)
            {
                EXPECT_EQ(line, "Texture (" + g + " -> ,2048)\n");
            }
        }
    }
}

// More names than the line shows: the first five, then "...", and the
// count of all of them.
TEST(Reports, ManyMissingNamesShowTheFirstFive)
{
    std::vector<Lump> lumps = RecordMapLumps("-DOOM2FINAL");
    std::string sides;
    for (const char* t : {"WALLA", "WALLB", "WALLC", "WALLD", "WALLE", "WALLF", "WALLA"})
    {
        sides += LE16(0) + LE16(0) + Name8("-") + Name8(t) + Name8("-") + LE16(0);
    }
    lumps[3].data = sides;
    Reported rep = RunReporting("-DOOM2FINAL", BuildWad(lumps));
    EXPECT_NE(rep.err.find("vorlan: in.wad: 7 busquedas de 6 nombres que TEXTURES.txt no tiene, "
                           "que quedan como 2048: WALLA, WALLB, WALLC, WALLD, WALLE, ...\n"),
              std::string::npos)
        << rep.err;
}
