// SPDX-License-Identifier: MIT
// The first step from a WAD of many maps: -MAP07, -E1M1 and the other marker
// names take one map out into a PWAD of its own, its marker and the entries
// that belong to it byte for byte and nothing else, on WADs built here and
// on every map of both Freedoom WADs.

#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// A map's lumps named as the map modes expect them, each with bytes of its
// own, behind a marker of the given name.
std::vector<Lump> NamedMap(const std::string& marker, char fill)
{
    std::vector<Lump> lumps = {{marker, ""}};
    for (int k = L_THINGS; k < kPcMapLumps; k++)
    {
        lumps.push_back({kMapEntryNames[k], std::string((size_t)(k + 2), (char)(fill + k - 1))});
    }
    return lumps;
}

// The names and data of the entries of a WAD image.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& wad)
{
    Wad w = ParseWad(wad);
    std::vector<std::pair<std::string, std::string>> out;
    for (const WadEntry& e : w.entries)
    {
        out.push_back({EntryName(e), EntryData(wad, e)});
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> Entries(const std::vector<Lump>& lumps)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const Lump& l : lumps)
    {
        out.push_back({l.name, l.data});
    }
    return out;
}

} // namespace

// A megawad of two maps between other lumps, the first with GL nodes behind
// it: each map comes out alone, with what belongs to it.
TEST(Extract, TakesOneMapWithItsEntries)
{
    std::vector<Lump> map01 = NamedMap("MAP01", 'a');
    map01.push_back({"GL_MAP01", ""});
    map01.push_back({"GL_VERT", "gl vertices"});
    map01.push_back({"GL_SEGS", "gl segs"});
    std::vector<Lump> map02 = NamedMap("MAP02", 'A');
    std::vector<Lump> e2m3 = NamedMap("E2M3", 'k');
    std::vector<Lump> all = {{"PLAYPAL", "palette"}};
    all.insert(all.end(), map01.begin(), map01.end());
    all.push_back({"DEMO1", "demo"});
    all.insert(all.end(), map02.begin(), map02.end());
    all.insert(all.end(), e2m3.begin(), e2m3.end());
    all.push_back({"ENDOOM", "the end"});
    const std::string wad = BuildWad(all, "IWAD");

    const struct
    {
        const char* mode;
        const std::vector<Lump>* lumps;
    } cases[] = {{"-MAP01", &map01}, {"-MAP02", &map02}, {"-E2M3", &e2m3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        WadRun run = RunOnWad(c.mode, wad, kTexturesFile, kFlatsFile);
        EXPECT_EQ(run.r.out, kPrompt);
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.substr(0, 4), "PWAD");
        EXPECT_EQ(CheckWadLayout(run.out, false), "");
        EXPECT_EQ(Entries(run.out), Entries(*c.lumps));
    }
}

// Mode strings that only look like marker names are no mode.
TEST(Extract, OnlyExactMarkerNamesAreModes)
{
    const std::string wad = BuildWad(NamedMap("MAP01", 'a'));
    for (const char* mode :
         {"-MAP1", "-MAP001", "-map01", "-MAPX1", "-E1M10", "-E1m1", "-EXM1", "MAP01", "--MAP01"})
    {
        Refusal c = {"look-alike", wad, std::string("Desconocido modo ") + mode + "\n", true};
        ExpectRefused(mode, c);
    }
}

// Every map of both Freedoom WADs: the entries extracted are the map's
// entries in the game WAD, and -PC2PSX of the extracted map gives the bytes
// it gives for the map taken out by the test's own reader.
TEST(Extract, EveryFreedoomMap)
{
    ForEachFreedoomWad(
        [](const GameWad& g)
        {
            std::string wad = ReadFile(g.path);
            std::vector<MapWad> maps = ExtractMaps(wad);
            ASSERT_GT(maps.size(), 30u);
            TempDir dir = NamesFolder();
            // The runs read a copy in their own folder, which a runner's
            // file system reaches as it reaches every other.
            WriteFile(dir.path + "/game.wad", wad);
            for (const MapWad& m : maps)
            {
                SCOPED_TRACE(m.name);
                RunResult r =
                    RunVorlan(dir.path, {"-" + m.name, "game.wad", "one.wad"}, KeysPath());
                EXPECT_EQ(r.out, kPrompt);
                std::string one = ReadFile(dir.path + "/one.wad");
                ASSERT_FALSE(one.empty());
                EXPECT_EQ(CheckWadLayout(one, false), "");
                EXPECT_EQ(Entries(one), Entries(m.wad));

                WriteFile(dir.path + "/other.wad", m.wad);
                RunVorlan(dir.path, {"-PC2PSX", "one.wad", "one_psx.wad"}, KeysPath());
                RunVorlan(dir.path, {"-PC2PSX", "other.wad", "other_psx.wad"}, KeysPath());
                std::string psx = ReadFile(dir.path + "/one_psx.wad");
                EXPECT_FALSE(psx.empty());
                EXPECT_TRUE(psx == ReadFile(dir.path + "/other_psx.wad"));
            }
        });
}
