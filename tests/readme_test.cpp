// SPDX-License-Identifier: MIT
// The README's commands, run from its own text: the quick start in a copy of
// the clone's layout, and the make rule and the shell loop that take every
// map of a WAD to console maps, on both Freedoom WADs, and the cmd script of
// the Windows package's README.txt under the Windows test run. Every map
// file they
// make is read back as the console's loader reads it: the header IWAD, the
// map lumps by position, a compressed lump expanded to its directory size,
// a plain one copied up to the next entry's position (so the lumps must lie
// back to back, ENDOFWAD behind LEAFS), and LEAFS one leaf per subsector.

#include "testutil.h"

#include <gtest/gtest.h>

#include "lzlib/lzlib.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

const char* const kFreedoom2 = "/usr/share/games/doom/freedoom2.wad";

// A map file as the console loads it: its map lumps, THINGS to LEAFS, by
// position.
struct ConsoleMap
{
    std::vector<std::string> lumps; // index L_THINGS ... L_LEAFS; [0] unused
    int compressed = 0;             // how many of them were stored compressed
};

// Reads LEAFS as the loader does: for each subsector a count, then that many
// (vertex, seg) pairs, each vertex below the vertex count, each seg below the
// seg count or -1, and nothing left over. "" or the fault.
std::string CheckLeafs(const ConsoleMap& m)
{
    const std::string& leafs = m.lumps[L_LEAFS];
    size_t subsectors = m.lumps[L_SSECTORS].size() / 4;
    long vertexes = (long)(m.lumps[L_VERTEXES].size() / 8);
    long segs = (long)(m.lumps[L_SEGS].size() / 12);
    if (subsectors == 0)
    {
        return "no subsectors";
    }
    size_t at = 0;
    for (size_t i = 0; i < subsectors; i++)
    {
        if (at + 2 > leafs.size())
        {
            return "LEAFS ends before leaf " + std::to_string(i);
        }
        int n = GetLE16(leafs, at);
        at += 2;
        if (n < 0 || at + 4 * (size_t)n > leafs.size())
        {
            return "leaf " + std::to_string(i) + " of " + std::to_string(n) + " edges";
        }
        for (int k = 0; k < n; k++, at += 4)
        {
            long vertex = GetLE16(leafs, at);
            long seg = GetLE16(leafs, at + 2);
            if (vertex < 0 || vertex >= vertexes || seg < -1 || seg >= segs)
            {
                return "leaf " + std::to_string(i) + ": vertex " + std::to_string(vertex) +
                       ", seg " + std::to_string(seg);
            }
        }
    }
    return at == leafs.size() ? "" : "LEAFS holds bytes behind its last leaf";
}

// Loads a map file as the console does: "" or why it would refuse it.
std::string LoadAsConsole(const std::string& file, ConsoleMap* m)
{
    Wad w;
    std::string why = ParseWadImage(file, &w);
    if (!why.empty())
    {
        return why;
    }
    if (file.compare(0, 4, "IWAD") != 0)
    {
        return "the header is " + file.substr(0, 4) + ", not IWAD";
    }
    if (w.entries.size() < kPsxMapLumps)
    {
        return std::to_string(w.entries.size()) + " entries";
    }
    m->lumps.assign(L_LEAFS + 1, "");
    m->compressed = 0;
    for (int i = L_THINGS; i <= L_LEAFS; i++)
    {
        const WadEntry& e = w.entries[(size_t)i];
        std::string name = e.name;
        bool packed = ((unsigned char)name[0] & WADIMAGE_MARK) != 0;
        name[0] = (char)((unsigned char)name[0] & ~WADIMAGE_MARK);
        if (TrimName(name) != kMapEntryNames[i])
        {
            return "entry " + std::to_string(i) + " is " + TrimName(name);
        }
        if (e.filepos < 0 || (size_t)e.filepos > file.size() || e.size < 0)
        {
            return "entry " + std::to_string(i) + " out of the file";
        }
        if (packed)
        {
            std::string out((size_t)e.size, '\0');
            int n = decode((const unsigned char*)file.data() + e.filepos,
                           (int)(file.size() - (size_t)e.filepos), (unsigned char*)&out[0], e.size);
            if (n != e.size)
            {
                return TrimName(name) + " expands to " + std::to_string(n) + " bytes, not " +
                       std::to_string(e.size);
            }
            m->lumps[(size_t)i] = out;
            m->compressed++;
            continue;
        }
        // The length the loader copies is the distance to the next entry.
        long long length = (long long)w.entries[(size_t)i + 1].filepos - e.filepos;
        if (length != e.size || (size_t)e.filepos + (size_t)e.size > file.size())
        {
            return TrimName(name) + ": " + std::to_string(length) + " bytes to the next entry, " +
                   std::to_string(e.size) + " in the directory";
        }
        m->lumps[(size_t)i] = file.substr((size_t)e.filepos, (size_t)e.size);
    }
    return CheckLeafs(*m);
}

// A console map file, plain (psx/) or compressed (console/), against the
// lumps of the plain one: "" or the fault.
std::string CheckConsoleMap(const std::string& path, const ConsoleMap* plain, bool packed,
                            ConsoleMap* m)
{
    std::string why = LoadAsConsole(ReadFile(path), m);
    if (!why.empty())
    {
        return path + ": " + why;
    }
    if (packed && m->compressed == 0)
    {
        return path + ": no lump compressed";
    }
    if (!packed && m->compressed != 0)
    {
        return path + ": compressed lumps";
    }
    if (plain != nullptr && plain->lumps != m->lumps)
    {
        return path + ": other lumps than the plain map's";
    }
    return "";
}

// A folder laid out as the clone is after the set-up, as far as the quick
// start uses it (build/vorlan, scripts/wad-names.pl and console-maps.mk),
// inside a folder of its own so that the quick start's "../vorlan-maps"
// lands in it too.
struct Clone
{
    TempDir top;
    std::string path;
};

void MakeClone(Clone* c)
{
    c->path = c->top.path + "/vorlan";
    for (const char* dir : {"", "/build", "/scripts"})
    {
        ASSERT_EQ(mkdir((c->path + dir).c_str(), 0777), 0);
    }
    ASSERT_EQ(symlink(VorlanBinary().c_str(), (c->path + "/build/vorlan").c_str()), 0);
    for (const char* script : {"/scripts/wad-names.pl", "/scripts/console-maps.mk"})
    {
        std::string source = std::string(VORLAN_SOURCE_DIR) + script;
        ASSERT_EQ(symlink(source.c_str(), (c->path + script).c_str()), 0);
    }
}

// The lumps of a map of the WAD, as ExtractMaps gives them.
std::vector<Lump> MapLumpsOf(const MapWad& map)
{
    Wad w = ParseWad(map.wad);
    std::vector<Lump> lumps;
    for (const WadEntry& e : w.entries)
    {
        lumps.push_back({TrimName(e.name), EntryData(map.wad, e)});
    }
    return lumps;
}

// A WAD of three maps of freedoom2.wad, the second of which -LEAFS refuses:
// a linedef of its starts at a vertex the map does not have.
std::string MegawadWithABadMap(const std::string& freedoom2)
{
    std::vector<MapWad> maps = ExtractMaps(freedoom2);
    std::vector<Lump> lumps;
    for (size_t i = 0; i < 3 && i < maps.size(); i++)
    {
        std::vector<Lump> map = MapLumpsOf(maps[i]);
        if (i == 1)
        {
            map[L_LINEDEFS].data.replace(0, 2, LE16(32000));
        }
        lumps.insert(lumps.end(), map.begin(), map.end());
    }
    return BuildWad(lumps, "IWAD");
}

// Whether the README's commands can run here: make and Perl, the tool run
// directly (not through a runner), Freedoom installed.
bool CannotRun(std::string* why)
{
    if (HasRunner())
    {
        *why = "the README's commands run the tool directly, not through a runner";
        return true;
    }
    for (const char* tool : {"/usr/bin/make", "/usr/bin/perl", "/usr/bin/sed"})
    {
        if (access(tool, X_OK) != 0)
        {
            *why = std::string(tool) + " is not installed";
            return true;
        }
    }
    return false;
}

// The cmd script of README.txt, the Windows package's README: its lines
// from "@echo off" on, as long as they are indented, with CR LF line ends.
std::string WindowsMapsScript()
{
    std::string text = ReadFile(std::string(VORLAN_SOURCE_DIR) + "/doc/README-windows.txt");
    size_t at = text.find("  @echo off\n");
    std::string script;
    std::string blanks;
    while (at != std::string::npos && at < text.size())
    {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (!line.empty() && line.compare(0, 2, "  ") != 0)
        {
            break;
        }
        if (line.empty())
        {
            blanks += "\r\n";
        }
        else
        {
            script += blanks + line.substr(2) + "\r\n";
            blanks.clear();
        }
        at = nl == std::string::npos ? nl : nl + 1;
    }
    return script;
}

} // namespace

// The quick start, its block as README.md gives it, in a folder laid out as
// the clone after the set-up: the name files from the game's WAD, MAP07 out
// of freedoom2.wad, to PSX Doom, its leaves, its picture and the compressed
// map, each file what the console (or a viewer) takes, and then all 32 maps
// by the make rule.
TEST(Readme, QuickStartRunsAsWritten)
{
    std::string why;
    if (CannotRun(&why))
    {
        GTEST_SKIP() << why;
    }
    if (FreedoomPath("freedoom2.wad") != kFreedoom2)
    {
        SKIP_OR_FAIL_IN_CI(kFreedoom2 << " is not installed (Debian package freedoom)");
    }
    std::string block = ReadmeBlock("sh", "export PATH=\"$PWD/build:$PATH\"");
    ASSERT_NE(block, "") << "README.md has no ```sh block of the quick start";
    for (const char* step :
         {"wad-names.pl", "-MAP07", "-PC2PSX", "-LEAFS", "-PNG", "-ENCODE", "make -j8"})
    {
        EXPECT_NE(block.find(step), std::string::npos) << step;
    }
    Clone clone;
    MakeClone(&clone);
    // Every run ends with status 1, a finished one too: the files tell.
    WriteFile(clone.top.path + "/quickstart.sh", block);
    // Without the tool on the PATH that the test program was started with.
    std::string command =
        "cd '" + clone.path +
        "' && env -u VORLAN_BATCH PATH=/usr/bin:/bin sh ../quickstart.sh >../out.txt 2>../err.txt";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    SCOPED_TRACE(ReadFile(clone.top.path + "/out.txt") + ReadFile(clone.top.path + "/err.txt"));

    const std::string maps = clone.top.path + "/vorlan-maps";
    std::string game = ReadFile(kFreedoom2);
    EXPECT_NE(ReadFile(maps + "/TEXTURES.txt").find("\nSTARTAN3\n"), std::string::npos);
    EXPECT_NE(ReadFile(maps + "/FLATS.txt").find("\nFLOOR0_1\n"), std::string::npos);
    std::string map07;
    for (const MapWad& m : ExtractMaps(game))
    {
        map07 = m.name == "MAP07" ? m.wad : map07;
    }
    ASSERT_NE(map07, "");
    EXPECT_EQ(ReadFile(maps + "/map07.wad"), map07);
    ConsoleMap plain;
    ConsoleMap packed;
    EXPECT_EQ(CheckConsoleMap(maps + "/map07psx.wad", nullptr, false, &plain), "");
    EXPECT_EQ(CheckConsoleMap(maps + "/MAP07.WAD", &plain, true, &packed), "");
    EXPECT_EQ(ReadFile(maps + "/map07.png").compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);

    // The make line: every map of the WAD into console/, MAP07 among them
    // as the steps by hand made it.
    std::vector<std::string> want;
    for (int i = 1; i <= 32; i++)
    {
        want.push_back((i < 10 ? "MAP0" : "MAP") + std::to_string(i) + ".wad");
    }
    EXPECT_EQ(ListDir(maps + "/console"), want);
    for (const std::string& name : want)
    {
        ConsoleMap console;
        EXPECT_EQ(CheckConsoleMap(maps + "/console/" + name, nullptr, true, &console), "");
    }
    EXPECT_EQ(ReadFile(maps + "/console/MAP07.wad"), ReadFile(maps + "/MAP07.WAD"));
}

// The make rule: every map of each Freedoom WAD, in parallel, to a console
// map of console/ (and its plain PSX form in psx/), each read back as the
// console reads it; a second make finds nothing to do.
TEST(Readme, MakeRuleTakesEveryMapToTheConsole)
{
    std::string why;
    if (CannotRun(&why))
    {
        GTEST_SKIP() << why;
    }
    std::string makefile = ReadmeBlock("make", "vorlan");
    ASSERT_NE(makefile, "") << "README.md has no ```make block that runs vorlan";
    // The source tree's copy, which the quick start uses, behind its
    // licence line.
    EXPECT_EQ("# SPDX-License-Identifier: MIT\n" + makefile,
              ReadFile(std::string(VORLAN_SOURCE_DIR) + "/scripts/console-maps.mk"));
    ForEachFreedoomWad(
        [&](const GameWad& g)
        {
            std::vector<MapWad> maps = ExtractMaps(ReadFile(g.path));
            ASSERT_EQ(maps.size(), g.file == "freedoom1.wad" ? 36u : 32u);
            TempDir dir = NamesFolder();
            WriteFile(dir.path + "/Makefile", makefile);
            const std::string wad = " WAD='" + g.path + "'";
            EXPECT_EQ(Shell(dir.path, "make -s -j8" + wad + " >make.out 2>make.err </dev/null"), 0)
                << ReadFile(dir.path + "/make.err");
            std::vector<std::string> want;
            for (const MapWad& m : maps)
            {
                want.push_back(m.name + ".wad");
            }
            std::sort(want.begin(), want.end());
            EXPECT_EQ(ListDir(dir.path + "/console"), want);
            std::vector<std::string> faults(maps.size());
            ParallelFor(maps.size(), 1, 8,
                        [&](size_t i)
                        {
                            const std::string& name = maps[i].name;
                            if (ReadFile(dir.path + "/pc/" + name + ".wad") != maps[i].wad)
                            {
                                faults[i] = name + ": pc/ holds other bytes than the map's";
                                return;
                            }
                            ConsoleMap plain;
                            ConsoleMap packed;
                            faults[i] = CheckConsoleMap(dir.path + "/psx/" + name + ".wad", nullptr,
                                                        false, &plain);
                            if (faults[i].empty())
                            {
                                faults[i] = CheckConsoleMap(dir.path + "/console/" + name + ".wad",
                                                            &plain, true, &packed);
                            }
                        });
            for (const std::string& f : faults)
            {
                EXPECT_EQ(f, "");
            }
            EXPECT_EQ(Shell(dir.path, "make -q" + wad), 0); // up to date
        });
}

// A map that fails stops make and the shell loop there: no console file for
// it or for the map behind it (make on one job, in the maps' order), those
// before it made, make's status a failure and the loop's line naming it.
TEST(Readme, RulesStopAtTheFirstFailedMap)
{
    std::string why;
    if (CannotRun(&why))
    {
        GTEST_SKIP() << why;
    }
    std::string path = FreedoomPath("freedoom2.wad");
    if (path.empty())
    {
        SKIP_OR_FAIL_IN_CI(kNoFreedoom);
    }
    std::string makefile = ReadmeBlock("make", "vorlan");
    std::string loop = ReadmeBlock("sh", "for m in");
    ASSERT_NE(makefile, "");
    ASSERT_NE(loop, "") << "README.md has no ```sh block with the loop over a WAD's maps";
    ASSERT_NE(loop.find("WAD=freedoom2.wad\n"), std::string::npos);
    std::string megawad = MegawadWithABadMap(ReadFile(path));
    for (bool make : {true, false})
    {
        SCOPED_TRACE(make ? "make" : "shell loop");
        TempDir dir = NamesFolder();
        WriteFile(dir.path + "/freedoom2.wad", megawad);
        WriteFile(dir.path + "/Makefile", makefile);
        WriteFile(dir.path + "/loop.sh", loop);
        int status = Shell(dir.path, std::string(make ? "make -s -j1" : "sh loop.sh") +
                                         " >run.out 2>run.err </dev/null");
        std::string err = ReadFile(dir.path + "/run.err");
        EXPECT_EQ(ListDir(dir.path + "/console"), std::vector<std::string>{"MAP01.wad"}) << err;
        EXPECT_FALSE(FileExists(dir.path + "/pc/MAP03.wad")) << err;
        if (make)
        {
            EXPECT_NE(status, 0) << err;
        }
        else
        {
            EXPECT_NE(err.find("MAP02: failed\n"), std::string::npos) << err;
        }
        ConsoleMap plain;
        ConsoleMap packed;
        EXPECT_EQ(CheckConsoleMap(dir.path + "/psx/MAP01.wad", nullptr, false, &plain), "");
        EXPECT_EQ(CheckConsoleMap(dir.path + "/console/MAP01.wad", &plain, true, &packed), "");
    }
}

// The shell loop on a whole WAD: the same files as the make rule.
TEST(Readme, ShellLoopTakesEveryMapToTheConsole)
{
    std::string why;
    if (CannotRun(&why))
    {
        GTEST_SKIP() << why;
    }
    std::string path = FreedoomPath("freedoom2.wad");
    if (path.empty())
    {
        SKIP_OR_FAIL_IN_CI(kNoFreedoom);
    }
    std::string loop = ReadmeBlock("sh", "for m in");
    ASSERT_NE(loop, "");
    std::vector<MapWad> maps = ExtractMaps(ReadFile(path));
    TempDir dir = NamesFolder();
    ASSERT_EQ(symlink(path.c_str(), (dir.path + "/freedoom2.wad").c_str()), 0);
    WriteFile(dir.path + "/loop.sh", loop);
    EXPECT_EQ(Shell(dir.path, "sh loop.sh >run.out 2>run.err </dev/null"), 0);
    EXPECT_EQ(ReadFile(dir.path + "/run.err").find("failed"), std::string::npos);
    EXPECT_EQ(ListDir(dir.path + "/console").size(), maps.size());
    for (const MapWad& m : maps)
    {
        ConsoleMap plain;
        ConsoleMap packed;
        EXPECT_EQ(CheckConsoleMap(dir.path + "/psx/" + m.name + ".wad", nullptr, false, &plain),
                  "");
        EXPECT_EQ(CheckConsoleMap(dir.path + "/console/" + m.name + ".wad", &plain, true, &packed),
                  "");
    }
}

// The same on Windows: the script of README.txt run by cmd (wine's, under
// the Windows test run) with vorlan.exe in the folder, on freedoom2.wad and
// on the WAD whose second map fails.
TEST(Readme, WindowsScriptTakesEveryMapToTheConsole)
{
    if (!WindowsBuild() || !HasRunner())
    {
        GTEST_SKIP() << "runs vorlan.exe under cmd through the Windows test run's runner";
    }
    std::string path = FreedoomPath("freedoom2.wad");
    if (path.empty())
    {
        SKIP_OR_FAIL_IN_CI(kNoFreedoom);
    }
    std::string script = WindowsMapsScript();
    ASSERT_NE(script.find("vorlan -ENCODE"), std::string::npos) << script;
    std::string game = ReadFile(path);
    std::vector<MapWad> maps = ExtractMaps(game);
    for (bool bad : {false, true})
    {
        SCOPED_TRACE(bad ? "a map that fails" : "freedoom2.wad");
        TempDir dir = NamesFolder();
        WriteFile(dir.path + "/freedoom2.wad", bad ? MegawadWithABadMap(game) : game);
        WriteFile(dir.path + "/maps.cmd", script);
        WriteFile(dir.path + "/vorlan.exe", ReadFile(VorlanBinary()));
        std::string line = "cd '" + dir.path + "' &&";
        for (const std::string& word : VorlanCommand("cmd", {"/c", "maps.cmd", "freedoom2.wad"}))
        {
            line += " '" + word + "'";
        }
        int status = std::system((line + " </dev/null >run.out 2>run.err").c_str());
        std::string err = ReadFile(dir.path + "/run.err");
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status) != 0, bad) << err;
        std::vector<std::string> want;
        for (size_t i = 0; i < (bad ? 1 : maps.size()); i++)
        {
            want.push_back(maps[i].name + ".wad");
        }
        EXPECT_EQ(ListDir(dir.path + "/console"), want) << err;
        if (bad)
        {
            EXPECT_NE(err.find("MAP02: failed"), std::string::npos) << err;
            EXPECT_FALSE(FileExists(dir.path + "/pc/MAP03.wad"));
        }
        for (const std::string& name : want)
        {
            ConsoleMap plain;
            ConsoleMap packed;
            EXPECT_EQ(CheckConsoleMap(dir.path + "/psx/" + name, nullptr, false, &plain), "");
            EXPECT_EQ(CheckConsoleMap(dir.path + "/console/" + name, &plain, true, &packed), "");
        }
    }
}
