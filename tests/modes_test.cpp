// SPDX-License-Identifier: MIT
// The modes as the mode table describes them, through the built binary: the
// lists that name the modes (completion, man page, the tests' and the
// fuzzer's) against the table that vorlan --modes prints; the form of a map
// told by what its records hold, on every Freedoom map in each of its three
// forms; each mode's own checks (the name files read only where they are
// used, the output checked before the work, the 2 GB check only for a WAD,
// the entries behind a picture's map not read, entry 12 dropped only as
// ENDOFWAD, the last of several markers); and the lines of each.

#include "samples/square_map.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const std::string kSource = VORLAN_SOURCE_DIR;

struct Ran
{
    RunResult r;
    std::string err;
};

// A run with its stderr kept in a file outside dir.
Ran RunErr(const std::string& dir, const std::vector<std::string>& args,
           RunOptions options = RunOptions())
{
    TempDir errdir;
    options.stderrpath = errdir.path + "/stderr";
    Ran run;
    run.r = RunVorlan(dir, args, options);
    run.err = StdoutText(ReadFile(options.stderrpath));
    return run;
}

RunOptions Batch()
{
    RunOptions o;
    o.env.push_back("VORLAN_BATCH=1");
    return o;
}

// The rows of the mode table, as vorlan --modes prints them.
std::vector<std::string> TableModes()
{
    TempDir dir;
    RunResult r = RunVorlan(dir.path, {"--modes"});
    EXPECT_EQ(r.status, 0);
    // As --help and --version, in whatever line ends the build writes.
    std::string text;
    for (char c : r.out)
    {
        if (c != '\r')
        {
            text += c;
        }
    }
    return Lines(text);
}

// The words of the bash completion's first argument (its compgen -W list).
std::set<std::string> CompletionWords()
{
    std::string src = ReadFile(kSource + "/doc/vorlan.bash-completion");
    size_t at = src.find("compgen -W '");
    size_t end = at == std::string::npos ? at : src.find('\'', at + 12);
    std::set<std::string> words;
    if (end == std::string::npos)
    {
        return words;
    }
    std::istringstream in(src.substr(at + 12, end - at - 12));
    std::string w;
    while (in >> w)
    {
        words.insert(w);
    }
    return words;
}

// The modes that DESCRIPTION of the man page describes: the first word of
// each tag (the line after .TP) that names a mode, \- read as -.
std::vector<std::string> ManModes()
{
    std::vector<std::string> modes;
    bool inside = false;
    bool tag = false;
    for (const std::string& line : Lines(ReadFile(kSource + "/doc/vorlan.1")))
    {
        if (line.compare(0, 4, ".SH ") == 0)
        {
            inside = line == ".SH DESCRIPTION";
            continue;
        }
        if (inside && line == ".TP")
        {
            tag = true;
            continue;
        }
        if (!tag)
        {
            continue;
        }
        tag = false;
        std::string text;
        for (size_t i = 0; i < line.size(); i++)
        {
            if (line.compare(i, 2, "\\-") == 0)
            {
                text += '-';
                i++;
            }
            else if (line[i] != '"')
            {
                text += line[i];
            }
        }
        std::istringstream in(text);
        std::string macro, first;
        in >> macro >> first;
        if (first.size() > 1 && first[0] == '-' && first[1] != '-')
        {
            modes.push_back(first.back() == ',' ? first.substr(0, first.size() - 1) : first);
        }
    }
    return modes;
}

// The fuzzer's list of modes: the string literals of its modenames table.
std::vector<std::string> FuzzModes()
{
    std::string src = ReadFile(kSource + "/fuzz/fuzz_run.cpp");
    size_t at = src.find("modenames[NUM_MODES] = {");
    size_t end = at == std::string::npos ? at : src.find("};", at);
    std::vector<std::string> modes;
    for (size_t q = src.find('"', at); at != std::string::npos && q < end; q = src.find('"', q + 1))
    {
        size_t close = src.find('"', q + 1);
        modes.push_back(src.substr(q + 1, close - q - 1));
        q = close;
    }
    return modes;
}

} // namespace

// The table is the one description of a mode: every list that names the
// modes names those of the table, the tests' lists in its order.
TEST(Modes, ListsAgreeWithTheTable)
{
    std::vector<std::string> table = TableModes();
    std::vector<std::string> tests(kFirstModes, kFirstModes + 5);
    tests.insert(tests.end(), kLaterModes, kLaterModes + 5);
    ASSERT_EQ(table, tests) << "kFirstModes and kLaterModes of tests/testutil.cpp";
    EXPECT_EQ(FuzzModes(), table) << "modenames of fuzz/fuzz_run.cpp";
    std::vector<std::string> man = ManModes();
    EXPECT_EQ(std::set<std::string>(man.begin(), man.end()),
              std::set<std::string>(table.begin(), table.end()))
        << "the mode tags under DESCRIPTION of doc/vorlan.1";
    // The completion offers every mode but the marker names, which are
    // typed whole, and the two options.
    std::set<std::string> words(table.begin(), table.end());
    words.erase("-MAP01");
    words.insert("--help");
    words.insert("--version");
    EXPECT_EQ(CompletionWords(), words) << "doc/vorlan.bash-completion";

    // --help has lines for every later mode, and the banner's later lines
    // one each, on stderr in the table's shape.
    TempDir dir;
    RunResult help = RunVorlan(dir.path, {"--help"});
    Ran banner = RunErr(dir.path, {});
    for (const char* mode : kLaterModes)
    {
        EXPECT_NE(help.out.find("\n  " + std::string(mode) + " "), std::string::npos) << mode;
        EXPECT_NE(banner.err.find("vorlan: (" + std::string(mode)), std::string::npos) << mode;
    }
    for (const std::string& line : Lines(banner.err))
    {
        EXPECT_EQ(line.compare(0, 9, "vorlan: ("), 0) << line;
    }
}

// An unknown mode: the line on stdout as it always was, and on stderr the
// modes there are, in the one shape of the tool's stderr lines.
TEST(Modes, UnknownModeListsTheModes)
{
    TempDir dir = InputFolder(square::BuildSquareMap());
    Ran run = RunErr(dir.path, {"-pc2psx", "in.wad", "out.wad"});
    EXPECT_EQ(run.r.status, 1);
    EXPECT_EQ(run.r.out, "Desconocido modo -pc2psx\n");
    std::string list;
    for (const std::string& mode : TableModes())
    {
        list += (list.empty() ? "" : ", ") + (mode == "-MAP01" ? "-MAP01 ... -E9M9" : mode);
    }
    EXPECT_EQ(run.err, ReportLine("", "los modos son " + list + "; vorlan --help los explica"));
    EXPECT_FALSE(FileExists(dir.path + "/out.wad"));
}

// The modes added since the banner read no name file; the first five and an
// unknown mode still stop when one is missing, as they always have.
TEST(Modes, LaterModesNeedNoNameFiles)
{
    const std::string pc = square::BuildSquareMap();
    TempDir names = InputFolder(pc);
    ASSERT_EQ(RunVorlan(names.path, {"-PC2PSX", "in.wad", "psx.wad"}).status, 1);
    ASSERT_EQ(RunVorlan(names.path, {"-ENCODE", "in.wad", "z.wad"}).status, 1);
    const std::string psx = ReadFile(names.path + "/psx.wad");
    const std::string packed = ReadFile(names.path + "/z.wad");
    ASSERT_FALSE(psx.empty());
    struct Case
    {
        const char* mode;
        std::string wad;
        const char* out;
    };
    const Case cases[] = {
        {"-LEAFS", psx, "out.wad"}, {"-PSX2PC", psx, "out.wad"}, {"-PNG", pc, "out.png"},
        {"-TEST", packed, "-"},     {"-MAP01", pc, "out.wad"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        WriteFile(dir.path + "/in.wad", c.wad);
        Ran run = RunErr(dir.path, {c.mode, "in.wad", c.out}, Batch());
        EXPECT_EQ(run.r.status, 0) << run.r.out << run.err;
        EXPECT_EQ(run.r.out.find("No encuentra"), std::string::npos) << run.r.out;
    }
    for (const char* mode : {"-PC2PSX", "-ENCODE", "-nosuch"})
    {
        SCOPED_TRACE(mode);
        TempDir dir;
        WriteFile(dir.path + "/in.wad", pc);
        Ran run = RunErr(dir.path, {mode, "in.wad", "out.wad"}, Batch());
        EXPECT_EQ(run.r.status, 1);
        EXPECT_EQ(run.r.out, "No encuentra el archivo TEXTURES.txt\n");
    }
}

namespace
{

// A map's three forms side by side: the PC map, -PC2PSX's PSX Doom map and
// -DOOM2FINAL's PSX Final Doom one, in a folder with name files from its
// game's WAD.
struct Forms
{
    std::string fault;
    int refusals = 0;
};

// One refusal: mode on file must end with line on stdout (and, where hint
// is not empty, that line on stderr), write nothing and leave the folder.
void ExpectRefusal(Forms* f, const std::string& dir, const std::string& mode,
                   const std::string& file, const std::string& line, const std::string& hint)
{
    std::vector<std::string> before = ListDir(dir);
    Ran run = RunErr(dir, {mode, file, "out.wad"}, Batch());
    f->refusals++;
    std::string want = line + "\n";
    bool ok = run.r.status == 1 && run.r.out == want && ListDir(dir) == before &&
              (hint.empty() || run.err.find(ReportLine(file, hint)) != std::string::npos);
    if (!ok && f->fault.empty())
    {
        f->fault = mode + " " + file + ": printed " + run.r.out + run.err;
    }
}

void CheckForms(Forms* f, const std::string& map, const std::string& textures,
                const std::string& flats)
{
    TempDir dir;
    WriteFile(dir.path + "/TEXTURES.txt", textures);
    WriteFile(dir.path + "/FLATS.txt", flats);
    WriteFile(dir.path + "/pc.wad", map);
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"-PC2PSX", "pc.wad", "psx.wad"}, {"-DOOM2FINAL", "psx.wad", "final.wad"}})
    {
        Ran run = RunErr(dir.path, step, Batch());
        if (run.r.status != 0)
        {
            f->fault = step[0] + " failed: " + run.r.out + run.err;
            return;
        }
    }
    const std::string pcline = "tiene un mapa de PC Doom, use -PC2PSX antes";
    for (const char* mode : {"-DOOM2FINAL", "-FINAL2DOOM", "-LEAFS", "-PSX2PC"})
    {
        ExpectRefusal(f, dir.path, mode, "pc.wad",
                      "El archivo pc.wad tiene 11 lumps y el modo " + std::string(mode) +
                          " necesita 13",
                      pcline);
    }
    ExpectRefusal(f, dir.path, "-FINAL2DOOM", "psx.wad",
                  "El archivo psx.wad tiene un mapa de PSX Doom, no de PSX Final Doom: use "
                  "-DOOM2FINAL",
                  "");
    const std::string finalline = "El archivo final.wad tiene un mapa de PSX Final Doom, no de "
                                  "PSX Doom: use -FINAL2DOOM";
    ExpectRefusal(f, dir.path, "-DOOM2FINAL", "final.wad", finalline, "");
    ExpectRefusal(f, dir.path, "-PSX2PC", "final.wad", finalline, "");
    for (const char* file : {"psx.wad", "final.wad"})
    {
        ExpectRefusal(f, dir.path, "-PC2PSX", file,
                      "El archivo " + std::string(file) +
                          " ya tiene un mapa de PSX (la entrada 11 es LEAFS), use -LEAFS o "
                          "-PSX2PC",
                      "");
    }
}

} // namespace

// The record forms of SIDEDEFS and SECTORS told by what the records hold
// where their sizes fit both forms (SIDEDEFS a multiple of 60 bytes, as in
// about half of Freedoom's maps): every map in each of its three forms is
// refused by the modes that read another, with the mode that reads it. The
// game WADs themselves, a map after a map, are refused by the map modes
// with the mode that takes the first one out.
TEST(Modes, EveryFreedoomMapInEachFormGoesToItsMode)
{
    ForEachFreedoomWad(
        [](const GameWad& g)
        {
            std::string wad = ReadFile(g.path);
            std::vector<MapWad> maps = ExtractMaps(wad);
            ASSERT_GT(maps.size(), 30u);
            const std::string textures = NameFile(WadTextureNames(wad));
            const std::string flats = NameFile(WadFlatNames(wad));
            std::vector<Forms> forms(maps.size());
            ParallelFor(maps.size(), 2, 8,
                        [&](size_t i) { CheckForms(&forms[i], maps[i].wad, textures, flats); });
            int open = 0;
            int refusals = 0;
            for (size_t i = 0; i < maps.size(); i++)
            {
                EXPECT_EQ(forms[i].fault, "") << maps[i].name;
                refusals += forms[i].refusals;
                Wad w = ParseWad(maps[i].wad);
                open += w.entries[L_SIDEDEFS].size % 60 == 0;
            }
            EXPECT_EQ(refusals, 9 * (int)maps.size());
            // The case the sizes leave open is there to be told.
            EXPECT_GT(open, 5);
            ::testing::Test::RecordProperty(g.file + "_sidedefs_of_60", std::to_string(open));

            TempDir dir = NamesFolder();
            std::string first = maps[0].name;
            std::string second = maps[1].name;
            for (const char* mode :
                 {"-PC2PSX", "-DOOM2FINAL", "-FINAL2DOOM", "-LEAFS", "-PSX2PC", "-PNG"})
            {
                SCOPED_TRACE(mode);
                Ran run = RunErr(dir.path, {mode, g.path, "out.wad"}, Batch());
                EXPECT_EQ(run.r.status, 1);
                EXPECT_EQ(run.r.out, "El archivo " + g.path +
                                         " tiene mas de un mapa (la entrada 11 es " + second +
                                         "); saque uno con -" + first + "\n");
                EXPECT_FALSE(FileExists(dir.path + "/out.wad"));
            }
        });
}

namespace
{

// The lumps of a WAD image, names and bytes, to build variants from.
std::vector<Lump> LumpsOf(const std::string& wad)
{
    Wad w = ParseWad(wad);
    std::vector<Lump> lumps;
    for (const WadEntry& e : w.entries)
    {
        lumps.push_back({EntryName(e), EntryData(wad, e)});
    }
    return lumps;
}

// The sample map as a PSX Doom map with its leaves: -PC2PSX, then -LEAFS.
std::string SamplePsx()
{
    TempDir dir = InputFolder(square::BuildSquareMap());
    RunVorlan(dir.path, {"-PC2PSX", "in.wad", "psx.wad"});
    RunVorlan(dir.path, {"-LEAFS", "psx.wad", "leafs.wad"});
    return ReadFile(dir.path + "/leafs.wad");
}

// The last line of text, without its newline.
std::string LastLine(const std::string& text)
{
    std::vector<std::string> lines = Lines(text);
    return lines.empty() ? "" : lines.back();
}

} // namespace

// A picture's own checks: MAPOUT before the drawing, and never MAPIN; the
// 2 GB check of a WAD output not made for a PNG; the entries behind the map
// not read; the warning on LEAFS only when leaves are missing; a PC map read
// as one whatever VERTEXES holds.
TEST(Modes, PictureChecks)
{
    const std::string pc = square::BuildSquareMap();
    const std::string psx = SamplePsx();
    ASSERT_FALSE(psx.empty());
    TempDir plain = InputFolder(pc);
    ASSERT_EQ(RunErr(plain.path, {"-PNG", "in.wad", "out.png"}, Batch()).r.status, 0);
    const std::string picture = ReadFile(plain.path + "/out.png");

    // Linedefs on one point: nothing to draw, but a MAPOUT that cannot be
    // made is named first.
    std::vector<Lump> point = LumpsOf(psx);
    point[L_VERTEXES].data = std::string(point[L_VERTEXES].data.size(), '\0');
    TempDir pointdir = InputFolder(BuildWad(point));
    Ran drawn = RunErr(pointdir.path, {"-PNG", "in.wad", "out.png"}, Batch());
    EXPECT_EQ(drawn.r.out, "Los LINEDEFS del mapa no pasan de un punto\n");
    Ran nofolder = RunErr(pointdir.path, {"-PNG", "in.wad", "nofolder/out.png"}, Batch());
    EXPECT_EQ(nofolder.r.out, "No puede crear el archivo nofolder/out.png\n");

    // MAPIN as MAPOUT, by its name or another: refused, the map kept.
    for (const char* out : {"in.wad", "./in.wad"})
    {
        SCOPED_TRACE(out);
        Ran same = RunErr(plain.path, {"-PNG", "in.wad", out}, Batch());
        EXPECT_EQ(same.r.status, 1);
        EXPECT_EQ(same.r.out,
                  "El archivo " + std::string(out) +
                      " es MAPIN: el modo -PNG no escribe un mapa, MAPOUT debe ser otro\n");
        EXPECT_EQ(ReadFile(plain.path + "/in.wad"), pc);
    }

    struct Case
    {
        const char* label;
        std::string wad;
        bool samepicture; // the plain map's picture
    };
    // 180 entries behind the map share one lump of 12 MiB: a WAD of their
    // copies would pass 2 GB, a picture does not copy them.
    std::vector<Lump> shared = LumpsOf(pc);
    shared.push_back({"BIG", std::string(12 << 20, 'b')});
    std::string big = BuildWad(shared);
    Wad bigw = ParseWad(big);
    const WadEntry& bige = bigw.entries.back();
    for (int i = 0; i < 179; i++)
    {
        shared.push_back({"BIG", ""});
    }
    std::string sharing = BuildWad(shared);
    for (int i = 0; i < 179; i++)
    {
        sharing = SetEntry(sharing, (int)bigw.entries.size() + i, bige.filepos, bige.size);
    }
    // An entry behind the map whose bytes lie outside the file.
    std::vector<Lump> broken = LumpsOf(pc);
    broken.push_back({"BROKEN", "xx"});
    std::string outside = SetEntry(BuildWad(broken), 11, 1 << 20, 100);
    // A PC map with entries behind it and twice the vertices its linedefs
    // use (copies of the first), which read as 8-byte records would still
    // hold them all.
    std::vector<Lump> twice = LumpsOf(pc);
    std::string v = twice[L_VERTEXES].data;
    for (size_t at = 0; at < v.size(); at += 4)
    {
        twice[L_VERTEXES].data += v.substr(0, 4);
    }
    twice.push_back({"DEHACKED", "patch"});
    twice.push_back({"PAD", "x"});
    // A LEAFS of every leaf and one byte more: each leaf is read.
    std::vector<Lump> extra = LumpsOf(psx);
    extra[L_LEAFS].data += "x";
    const Case cases[] = {
        {"entries sharing 2 GB", sharing, true},
        {"entry outside the file", outside, true},
        {"PC map, vertices twice", BuildWad(twice), true},
        {"LEAFS with a byte more", BuildWad(extra), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        TempDir dir = InputFolder(c.wad);
        Ran run = RunErr(dir.path, {"-PNG", "in.wad", "out.png"}, Batch());
        EXPECT_EQ(run.r.status, 0) << run.r.out;
        EXPECT_EQ(run.r.out, "");
        EXPECT_EQ(run.err.find("Aviso"), std::string::npos) << run.err;
        std::string png = ReadFile(dir.path + "/out.png");
        EXPECT_EQ(png.compare(0, 4, "\x89PNG"), 0);
        if (c.samepicture)
        {
            EXPECT_TRUE(png == picture) << "not the plain map's picture";
        }
    }
    // The WAD modes still count the shared entries.
    TempDir wadout = InputFolder(sharing);
    Ran copy = RunErr(wadout.path, {"-PC2PSX", "in.wad", "out.wad"}, Batch());
    EXPECT_EQ(copy.r.out, "El archivo out.wad pasaria de 2 GB\n");
}

// -PSX2PC drops LEAFS, and entry 12 when it is ENDOFWAD; any other lump
// there is kept with its bytes.
TEST(Modes, PsxToPcKeepsAnEntry12ThatIsNoEndofwad)
{
    std::vector<Lump> lumps = LumpsOf(SamplePsx());
    ASSERT_EQ(lumps.size(), 13u);
    for (bool endofwad : {true, false})
    {
        SCOPED_TRACE(endofwad ? "ENDOFWAD" : "DEHACKED");
        std::vector<Lump> in = lumps;
        if (!endofwad)
        {
            in[12] = {"DEHACKED", "Patch File for DeHackEd"};
        }
        TempDir dir = InputFolder(BuildWad(in));
        Ran run = RunErr(dir.path, {"-PSX2PC", "in.wad", "out.wad"}, Batch());
        ASSERT_EQ(run.r.status, 0) << run.r.out;
        std::vector<Lump> out = LumpsOf(ReadFile(dir.path + "/out.wad"));
        ASSERT_EQ(out.size(), endofwad ? 11u : 12u);
        if (!endofwad)
        {
            EXPECT_EQ(out[11].name, "DEHACKED");
            EXPECT_EQ(out[11].data, in[12].data);
        }
    }
}

// -MAP07 and the like: of several markers of one name the last, as Doom's
// lookup finds it, said on stderr; a marker that holds bytes is a marker.
TEST(Modes, MarkerNames)
{
    std::vector<Lump> map = LumpsOf(square::BuildSquareMap());
    std::vector<Lump> older = map;
    older[0].name = "MAP07";
    older[L_THINGS].data = std::string(10, 't'); // one thing, another one
    std::vector<Lump> newer = map;
    newer[0].name = "MAP07";
    std::vector<Lump> filled = map;
    filled[0] = {"MAP03", "a marker with bytes"};
    std::vector<Lump> all = older;
    all.insert(all.end(), newer.begin(), newer.end());
    all.insert(all.end(), filled.begin(), filled.end());
    TempDir dir = InputFolder(BuildWad(all));

    Ran last = RunErr(dir.path, {"-MAP07", "in.wad", "out.wad"}, Batch());
    EXPECT_EQ(last.r.status, 0) << last.r.out;
    EXPECT_EQ(ReadFile(dir.path + "/out.wad"), BuildWad(newer));
    EXPECT_EQ(last.err.find(ReportLine(
                  "in.wad", "el mapa MAP07 esta 2 veces; se toma el ultimo, la entrada 11, como "
                            "los motores")),
              0u)
        << last.err;

    Ran withbytes = RunErr(dir.path, {"-MAP03", "in.wad", "out3.wad"}, Batch());
    EXPECT_EQ(withbytes.r.status, 0) << withbytes.r.out;
    EXPECT_EQ(ReadFile(dir.path + "/out3.wad"), BuildWad(filled));

    Ran none = RunErr(dir.path, {"-MAP05", "in.wad", "out5.wad"}, Batch());
    EXPECT_EQ(none.r.out,
              "El archivo in.wad no tiene el mapa MAP05; sus mapas: MAP07 MAP07 MAP03\n");
}

// After a failed write in a run that waits for keys, the partial output is
// gone before the wait: a user who leaves the window open has no temporary
// file beside MAPOUT.
TEST(Modes, TemporaryFileGoneBeforeTheKeyWait)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "a runner (wine) sets no file size limit";
    }
    std::string wad = BuildWad({{"A", Noise(200000, 3)}, {"B", Noise(200000, 4)}});
    TempDir dir = InputFolder(wad);
    std::vector<std::string> before = ListDir(dir.path);
    RunOptions o;
    o.keypipe = true;
    o.hangseconds = 120;
    o.fsizelimit = 100000;
    RunningVorlan run;
    ASSERT_TRUE(StartVorlan(dir.path, {"-DECODE", "in.wad", "out.wad"}, o, &run));
    std::string got = ReadOutputUntil(&run, "No puede escribir el archivo out.wad\n");
    ASSERT_NE(got.find("No puede escribir"), std::string::npos) << got;
    EXPECT_EQ(ListDir(dir.path), before) << "a file is left while the run waits for its key";
    ASSERT_EQ(write(run.keys, "k", 1), 1);
    RunResult r = FinishVorlan(&run, got);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ListDir(dir.path), before);
}

// Batch mode sums each run up in its mode's terms, as the last line on
// stderr, and prints no key prompt: nothing waits for a key.
TEST(Modes, BatchSummaryInEachModesTerms)
{
    const std::string pc = square::BuildSquareMap();
    const std::string psx = SamplePsx();
    TempDir names = InputFolder(pc);
    ASSERT_EQ(RunVorlan(names.path, {"-ENCODE", "in.wad", "z.wad"}).status, 1);
    const std::string packed = ReadFile(names.path + "/z.wad");
    struct Case
    {
        const char* mode;
        std::string wad;
        const char* out;
        std::string summary; // the start of the last line
    };
    const Case cases[] = {
        {"-LEAFS", psx, "out.wad", "vorlan: out.wad: escrito: "},
        {"-PSX2PC", psx, "out.wad",
         "vorlan: out.wad: escrito: un mapa de PC de 11 lumps, 0 vertices redondeados, "},
        {"-PNG", pc, "out.png", "vorlan: out.png: escrito: una imagen de 1024 por 1024 pixeles, "},
        {"-MAP01", pc, "out.wad", "vorlan: out.wad: escrito: el mapa MAP01, 11 lumps, "},
        {"-TEST", packed, "-", "vorlan: in.wad: "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        WriteFile(dir.path + "/in.wad", c.wad);
        Ran run = RunErr(dir.path, {c.mode, "in.wad", c.out}, Batch());
        EXPECT_EQ(run.r.status, 0);
        EXPECT_EQ(run.r.out, "");
        std::string last = LastLine(run.err);
        EXPECT_EQ(last.compare(0, c.summary.size(), c.summary), 0) << run.err;
        EXPECT_TRUE(MatchesFormat(last.substr(last.rfind(", ") + 2), "%d ms", true)) << last;
        EXPECT_EQ(run.err.find("razon"), std::string::npos) << "the codec's summary";
    }
    TempDir check;
    WriteFile(check.path + "/in.wad", packed);
    Ran test = RunErr(check.path, {"-TEST", "in.wad", "-"}, Batch());
    EXPECT_TRUE(MatchesFormat(LastLine(test.err),
                              "vorlan: in.wad: %d lumps comprimidos comprobados, 0 malos, %d ms",
                              true))
        << test.err;
    TempDir dir;
    WriteFile(dir.path + "/in.wad", psx);
    Ran leafs = RunErr(dir.path, {"-LEAFS", "in.wad", "out.wad"}, Batch());
    EXPECT_TRUE(MatchesFormat(LastLine(leafs.err),
                              "vorlan: out.wad: escrito: %d hojas, %d vertices anadidos, %d ms",
                              true))
        << leafs.err;
}
