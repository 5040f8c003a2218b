// SPDX-License-Identifier: MIT
// The console report's name checks and its heap line, through the binary:
// wall textures, flats and skies that the game's lists lack where the
// console reads them, the numbers past the lists' end in a PSX Final Doom
// map, and the written file against the console's heap with the length
// -ENCODE would give it.

#include "oracle.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// A PC map's lumps, records only: the report reads LINEDEFS, SIDEDEFS and
// SECTORS as they are, and -PC2PSX copies them (SECTORS grows by two bytes
// a record).
struct Side
{
    std::string upper, lower, middle;
    int sector;
};

struct Sector
{
    int floorz, ceilz;
    std::string floor, ceil;
};

struct Line
{
    int flags;
    int front, back; // -1: none
};

std::string RecordsMap(const std::vector<Line>& lines, const std::vector<Side>& sides,
                       const std::vector<Sector>& sectors)
{
    std::string linedefs, sidedefs, secs, vertexes;
    for (size_t i = 0; i < lines.size(); i++)
    {
        vertexes += LE16((int)i * 64) + LE16(0) + LE16((int)i * 64) + LE16(64);
        linedefs += LE16(2 * (int)i) + LE16(2 * (int)i + 1) + LE16(lines[i].flags) + LE16(0) +
                    LE16(0) + LE16(lines[i].front & 0xFFFF) + LE16(lines[i].back & 0xFFFF);
    }
    for (const Side& s : sides)
    {
        sidedefs +=
            LE16(0) + LE16(0) + Name8(s.upper) + Name8(s.lower) + Name8(s.middle) + LE16(s.sector);
    }
    for (const Sector& s : sectors)
    {
        secs += LE16(s.floorz) + LE16(s.ceilz) + Name8(s.floor) + Name8(s.ceil) + LE16(160) +
                LE16(0) + LE16(0);
    }
    std::string things = LE16(32) + LE16(32) + LE16(0) + LE16(1) + LE16(7);
    return BuildWad({{"MAP01", ""},
                     {"THINGS", things},
                     {"LINEDEFS", linedefs},
                     {"SIDEDEFS", sidedefs},
                     {"VERTEXES", vertexes},
                     {"SEGS", ""},
                     {"SSECTORS", ""},
                     {"NODES", ""},
                     {"SECTORS", secs},
                     {"REJECT", ""},
                     {"BLOCKMAP", ""}});
}

const int kMasked = 0x200;

// The map of the name cases. Sector 1 is higher of floor and lower of
// ceiling than sector 0, so a line between them shows sector 0's side an
// upper and a lower wall, and sector 1's side none.
std::string NameCases()
{
    std::vector<Sector> sectors = {
        {0, 128, "FLOOR1", "CEIL1"},   // 0
        {32, 96, "floor1", "F_SKY1"},  // 1: lower case found; a PC sky, SKY1
        {0, 128, "NOFLAT", "F_SKY01"}, // 2: the console's sky SKY01
        {0, 128, "UNUSED", "UNUSED"},  // 3: no side faces it
        {0, 128, "-", "NOFLAT"},       // 4: "-" is no flat the game has
    };
    std::vector<Side> sides = {
        {"NOTDRAWN", "NOTDRAWN", "WALL1", 0}, // 0: one-sided, upper and lower not drawn
        {"-", "-", "NOWALL", 0},              // 1: one-sided, missing
        {"-", "-", "-", 0},                   // 2: one-sided, "-" is no texture
        {"NOUPPER", "wall1", "NOMID", 0},     // 3: front of 0|1, upper and lower drawn
        {"NOTDRAWN", "NOTDRAWN", "-", 1},     // 4: back of 0|1, nothing drawn
        {"-", "-", "NOMASK", 0},              // 5: masked middle, drawn
        {"-", "-", "NOMASK", 0},              // 6: its other side
        {"NOTDRAWN", "-", "-", 1},            // 7: sky to sky
        {"NOTDRAWN", "-", "-", 2},            // 8: upper against a sky, not drawn
        {"NOWALL", "NOWALL", "NOWALL", 0},    // 9: one name three times, one side
        {"-", "-", "-", 1},                   // 10
        {"-", "-", "WALL1", 4},               // 11
    };
    std::vector<Line> lines = {
        {0, 0, -1},      {0, 1, -1}, {0, 2, -1},       {0, 3, 4},
        {kMasked, 5, 6}, {0, 7, 8},  {kMasked, 9, 10}, {0, 11, -1},
    };
    return RecordsMap(lines, sides, sectors);
}

const std::vector<std::string> kTextures = {"WALL1", "SKY01"};
const std::vector<std::string> kFlats = {"FLOOR1", "CEIL1", "F_SKY01"};

struct ModeRun
{
    RunResult r;
    std::string out;
    std::string err;
};

// mode on in.wad in a folder with dir's name files (none when textures is
// null), stderr to a file beside it.
ModeRun RunMode(const std::string& mode, const std::string& wad,
                const std::vector<std::string>* textures = &kTextures,
                const std::vector<std::string>* flats = &kFlats)
{
    TempDir dir;
    TempDir side;
    if (textures != nullptr)
    {
        WriteNameFiles(dir.path, *textures, *flats);
    }
    WriteFile(dir.path + "/in.wad", wad);
    RunOptions o;
    o.stderrpath = side.path + "/stderr";
    ModeRun run;
    run.r = RunVorlan(dir.path, {mode, "in.wad", "out.wad"}, o);
    run.out = FileExists(dir.path + "/out.wad") ? ReadFile(dir.path + "/out.wad") : "";
    run.err = StdoutText(ReadFile(side.path + "/stderr"));
    return run;
}

// The report's lines of err that say what the names lack.
std::vector<std::string> NameLines(const std::string& err)
{
    std::vector<std::string> found;
    for (size_t at = 0; at < err.size();)
    {
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end;
        std::string line = err.substr(at, end - at);
        for (const char* kind :
             {"texturas de pared", "planos que", "cielos que", "numeros de", "sin comprobar"})
        {
            if (IsConsoleLine(line) && line.find(kind) != std::string::npos)
            {
                found.push_back(line);
            }
        }
        at = end + 1;
    }
    return found;
}

// The heap line for a file of length bytes, and of encoded bytes after
// -ENCODE where that is shorter.
std::string HeapLine(const std::string& file, long long length, long long encoded)
{
    const long long heap = 1368380;
    auto share = [&](long long n) { return std::to_string((n * 100 + heap / 2) / heap); };
    std::string line = "vorlan: " + file + ": Consola: el archivo ocupa " + std::to_string(length) +
                       " bytes, el " + share(length) +
                       " por ciento de su monton de 1368380, que tambien guarda los datos del "
                       "nivel";
    if (encoded < length)
    {
        line += "; con -ENCODE ocuparia " + std::to_string(encoded) + ", el " + share(encoded) +
                " por ciento: use -ENCODE";
    }
    return line + "\n";
}

// The line of err that gives the file against the heap, with its newline.
std::string HeapLineOf(const std::string& err)
{
    size_t at = err.find(": Consola: el archivo ocupa ");
    if (at == std::string::npos)
    {
        return "";
    }
    size_t start = err.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    size_t end = err.find('\n', at);
    return err.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

} // namespace

// Each missing name once, in the order first met, with the records that use
// it where the console reads it; names compared with case ignored, "-" no
// wall texture, the PC sky F_SKY1 asking for a SKY1 the game lacks. The
// same map as PSX Final Doom numbers: the exact lookups of -DOOM2FINAL left
// the lower-case names and the missing ones past the lists' end, and a "-"
// flat on the first unfilled slot, which is past it too.
TEST(Readiness, NamesTheGameLacks)
{
    ModeRun psx = RunMode("-PC2PSX", NameCases());
    ASSERT_FALSE(psx.out.empty()) << psx.r.out;
    const std::vector<std::string> names = {
        "vorlan: out.wad: Consola: 3 texturas de pared que TEXTURES.txt no tiene: NOWALL (2 "
        "lados), NOUPPER (1 lados), NOMASK (2 lados)",
        "vorlan: out.wad: Consola: 2 planos que FLATS.txt no tiene: NOFLAT (2 sectores), - (1 "
        "sectores)",
        "vorlan: out.wad: Consola: 1 cielos que TEXTURES.txt no tiene: SKY1 (1 sectores)",
    };
    EXPECT_EQ(NameLines(psx.err), names) << psx.err;

    // The same names from a map in PSX Doom's form, and back from PSX Final
    // Doom's numbers, which -FINAL2DOOM turns into names of the lists or
    // "-": only the "-" flat and the sky remain.
    ModeRun final = RunMode("-DOOM2FINAL", psx.out);
    ASSERT_FALSE(final.out.empty()) << final.r.out;
    const std::vector<std::string> numbers = {
        "vorlan: out.wad: Consola: 1 numeros de textura de pared desde el final de TEXTURES.txt, "
        "que tiene 2: 2048 (5 lados)",
        "vorlan: out.wad: Consola: 2 numeros de plano desde el final de FLATS.txt, que tiene 3: "
        "2048 (3 sectores), 3 (1 sectores)",
    };
    EXPECT_EQ(NameLines(final.err), numbers) << final.err;

    // With the game's lists complete but for case, nothing is missing.
    const std::vector<std::string> textures = {"wall1",  "NOWALL", "noupper",
                                               "NOMASK", "SKY1",   "sky01"};
    const std::vector<std::string> flats = {"floor1", "ceil1", "noflat", "-"};
    ModeRun full = RunMode("-PC2PSX", NameCases(), &textures, &flats);
    EXPECT_EQ(NameLines(full.err), std::vector<std::string>{}) << full.err;
}

// The report loads the name files itself for a mode that does not need
// them, and without them says in one line that it left the names out; the
// run goes on.
TEST(Readiness, WithoutNameFilesTheChecksAreSkipped)
{
    ModeRun psx = RunMode("-PC2PSX", NameCases());
    ASSERT_FALSE(psx.out.empty());
    ModeRun leafs = RunMode("-LEAFS", psx.out, nullptr, nullptr);
    EXPECT_FALSE(leafs.out.empty());
    EXPECT_EQ(NameLines(leafs.err),
              std::vector<std::string>{"vorlan: out.wad: Consola: sin comprobar texturas, planos "
                                       "ni cielos: no encuentra TEXTURES.txt"})
        << leafs.err;
}

// The report's line of the written file against the console's heap, and the length -ENCODE gives
// it, as a run of -ENCODE on it writes; a file that -ENCODE cannot shorten gets no advice.
TEST(Readiness, TheFileAgainstTheConsolesHeap)
{
    std::string path = FreedoomPath("freedoom2.wad");
    if (path.empty())
    {
        SKIP_OR_FAIL_IN_CI(kNoFreedoom);
    }
    std::vector<MapWad> maps = ExtractMaps(ReadFile(path));
    ASSERT_GE(maps.size(), 12u);
    ModeRun psx = RunMode("-PC2PSX", maps[11].wad); // MAP12, past the heap
    ASSERT_FALSE(psx.out.empty());
    // Behind the map, a lump that is compressed already: -ENCODE stores it
    // as it is.
    std::string text;
    for (int i = 0; i < 2000; i++)
    {
        text += "lump " + std::to_string(i % 37) + " ";
    }
    Wad w = ParseWad(psx.out);
    std::vector<Lump> lumps;
    for (const WadEntry& e : w.entries)
    {
        lumps.push_back({EntryName(e), EntryData(psx.out, e)});
    }
    // Its directory size is its expanded length, which a plain copy wants
    // inside the file: a lump behind it makes the room.
    lumps.push_back(Lump{MarkedName("EXTRA"), OracleStream(text), (int32_t)text.size()});
    lumps.push_back(Lump{"ROOM", text});
    std::string marked = BuildWad(lumps);

    struct Case
    {
        const char* label;
        std::string mode;
        std::string wad;
    };
    const std::vector<Case> cases = {
        {"MAP12 -PC2PSX", "-PC2PSX", maps[11].wad},
        {"MAP12 -LEAFS", "-LEAFS", psx.out},
        {"MAP12 -DOOM2FINAL", "-DOOM2FINAL", psx.out},
        {"MAP12 and a marked lump, -LEAFS", "-LEAFS", marked},
        {"a map of one thing, -PC2PSX", "-PC2PSX", RecordsMap({}, {}, {})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        ModeRun run = RunMode(c.mode, c.wad);
        ASSERT_FALSE(run.out.empty()) << run.r.out;
        ModeRun encoded = RunMode("-ENCODE", run.out);
        ASSERT_FALSE(encoded.out.empty()) << encoded.r.out;
        long long length = (long long)run.out.size();
        EXPECT_EQ(HeapLineOf(run.err), HeapLine("out.wad", length, (long long)encoded.out.size()))
            << run.err;
        if (c.mode != "-DOOM2FINAL" && c.label[0] == 'M')
        {
            EXPECT_GT(length, 1368380) << "MAP12 no longer passes the heap";
        }
        if (c.label[0] == 'a')
        {
            EXPECT_GE(encoded.out.size(), run.out.size()) << "-ENCODE shortens the map";
        }
    }
}

// Every Freedoom map with the lists of its own game: nothing is missing,
// so each line of the drawn walls, the faced sectors and the skies stays
// quiet, and every run ends its report with the heap's line.
TEST(Readiness, FreedoomMapsLackNothingOfTheirGame)
{
    ForEachFreedoomWad(
        [&](const GameWad& game)
        {
            std::string wad = ReadFile(game.path);
            const std::vector<std::string> textures = WadTextureNames(wad);
            const std::vector<std::string> flats = WadFlatNames(wad);
            std::vector<MapWad> maps = ExtractMaps(wad);
            ASSERT_FALSE(maps.empty());
            std::vector<std::string> faults(maps.size());
            ParallelFor(maps.size(), 2, 8,
                        [&](size_t i)
                        {
                            ModeRun run = RunMode("-PC2PSX", maps[i].wad, &textures, &flats);
                            std::vector<std::string> lines = NameLines(run.err);
                            if (!lines.empty() || HeapLineOf(run.err).empty())
                            {
                                faults[i] = maps[i].name + ": " + run.err;
                            }
                        });
            for (const std::string& f : faults)
            {
                EXPECT_EQ(f, "");
            }
        });
}

// A file far past what the console could hold even compressed (a large
// lump behind the map) is read back for the report as far as its map
// reaches, not whole: the names are checked as ever, the heap line has no
// -ENCODE figure, and the run needs no memory of the file's size. Under an
// address space limit below the file's length a whole read back would
// leave the report without the file.
TEST(Readiness, AFileTooLargeForTheConsoleIsNotReadBackWhole)
{
    std::string wad = NameCases();
    Wad w = ParseWad(wad);
    std::vector<Lump> lumps;
    for (const WadEntry& e : w.entries)
    {
        lumps.push_back({EntryName(e), EntryData(wad, e)});
    }
    std::string big(96 << 20, '\0');
    for (size_t i = 0; i < big.size(); i += 4096)
    {
        big[i] = (char)(i >> 12);
    }
    lumps.push_back({"ROOM", big});
    std::string input = BuildWad(lumps);

    TempDir dir;
    TempDir side;
    WriteNameFiles(dir.path, kTextures, kFlats);
    WriteFile(dir.path + "/in.wad", input);
    RunOptions o;
    o.stderrpath = side.path + "/stderr";
    if (!HasRunner() && !ToolSanitized())
    {
        o.aslimit = 64LL << 20;
    }
    RunResult r = RunVorlan(dir.path, {"-PC2PSX", "in.wad", "out.wad"}, o);
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(FileExists(dir.path + "/out.wad")) << r.out;
    long long length = (long long)ReadFile(dir.path + "/out.wad").size();
    ASSERT_GT(length, 16LL << 20);
    std::string err = StdoutText(ReadFile(side.path + "/stderr"));
    ModeRun small = RunMode("-PC2PSX", wad);
    EXPECT_EQ(NameLines(err), NameLines(small.err)) << err;
    EXPECT_FALSE(NameLines(err).empty());
    EXPECT_EQ(HeapLineOf(err), HeapLine("out.wad", length, length)) << err;
}
