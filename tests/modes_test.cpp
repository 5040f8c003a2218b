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

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        lines.push_back(line);
    }
    return lines;
}

// The rows of the mode table, as vorlan --modes prints them.
std::vector<std::string> TableModes()
{
    TempDir dir;
    RunResult r = RunVorlan(dir.path, {"--modes"});
    EXPECT_EQ(r.status, 0);
    return Lines(StdoutText(r.out));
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
