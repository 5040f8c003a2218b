// SPDX-License-Identifier: MIT
// The sample map shipped in samples/: the files there are what its generator
// writes, and the map goes through the three map modes as the demo runs it.

#include "samples/square_map.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Three tests share the folder of shipped samples. They compare the samples byte for byte with
// what the generator builds, check that the records inside the map refer to each other within
// bounds, and then feed the map through the tool. In that last test each run reads the file the
// run before it wrote, PC to PSX to final and back, so the order of the runs matters.
const std::string kSamples = std::string(VORLAN_SOURCE_DIR) + "/samples";
const std::string kPrompt = "Presione una tecla para continuar ...\n";

} // namespace

TEST(Sample, ShippedFilesAreTheGeneratorsOutput)
{
    // Whole files are compared, so changing the generator without rewriting the samples, or the
    // reverse, fails here.
    EXPECT_EQ(ReadFile(kSamples + "/square.wad"), square::BuildSquareMap());
    EXPECT_EQ(ReadFile(kSamples + "/TEXTURES.txt"), square::NameFile(square::TextureNames()));
    EXPECT_EQ(ReadFile(kSamples + "/FLATS.txt"), square::NameFile(square::FlatNames()));
}

// The record counts a Doom engine needs to agree with each other.
TEST(Sample, MapIsConsistent)
{
    std::string wad = ReadFile(kSamples + "/square.wad");
    EXPECT_EQ(CheckWadLayout(wad, false), "");
    std::vector<MapWad> maps = ExtractMaps(wad);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].name, "MAP01");
    // The extracted map equals the input, so the file holds this one map and nothing else.
    EXPECT_EQ(maps[0].wad, wad);

    Wad w = ParseWad(wad);
    ASSERT_EQ(w.entries.size(), 11u);
    // Indexes count from the map marker at 0, so 2 is the linedefs, 3 the sidedefs, 4 the vertexes
    // and 8 the sectors.
    auto lump = [&](int k) { return EntryData(wad, w.entries[(size_t)k]); };
    size_t nvertexes = lump(4).size() / 4, nsides = lump(3).size() / 30;
    size_t nsectors = lump(8).size() / 26, nsegs = lump(5).size() / 12;
    std::string lines = lump(2);
    ASSERT_EQ(lines.size() % 14, 0u);
    for (size_t l = 0; l < lines.size() / 14; l++)
    {
        // The cast turns a negative index into a huge number, so one comparison checks both ends
        // of the range.
        EXPECT_LT((size_t)GetLE16(lines, 14 * l), nvertexes);
        EXPECT_LT((size_t)GetLE16(lines, 14 * l + 2), nvertexes);
        EXPECT_LT((size_t)GetLE16(lines, 14 * l + 10), nsides);
        // A second side of -1 marks a one-sided line.
        EXPECT_EQ(GetLE16(lines, 14 * l + 12), -1);
    }
    for (size_t s = 0; s < nsides; s++)
    {
        EXPECT_LT((size_t)GetLE16(lump(3), 30 * s + 28), nsectors);
    }
    std::string ssectors = lump(6);
    ASSERT_EQ(ssectors.size(), 4u);
    // The single subsector holds a seg count and a first seg; their sum must land exactly on the
    // end of the segs.
    EXPECT_EQ((size_t)GetLE16(ssectors, 0) + (size_t)GetLE16(ssectors, 2), nsegs);
    // The reject table has one bit per pair of sectors, rounded up to bytes: one sector gives (1 +
    // 7) / 8 = 1.
    EXPECT_EQ(lump(9).size(), (nsectors * nsectors + 7) / 8);
    EXPECT_EQ(GetLE16(lump(1), 6), 1); // player 1 start
}

TEST(Sample, ThroughTheThreeModes)
{
    std::string dir = MakeTempDir();
    for (const char* f : {"square.wad", "TEXTURES.txt", "FLATS.txt"})
    {
        WriteFile(dir + "/" + f, ReadFile(kSamples + "/" + f));
    }
    std::string pc = ReadFile(dir + "/square.wad");

    RunResult r = RunVorlan(dir, {"-PC2PSX", "square.wad", "square_psx.wad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kPrompt);
    std::string psx = ReadFile(dir + "/square_psx.wad");
    EXPECT_EQ(CheckWadLayout(psx, true), "");
    // The 11 entries of the PC map plus LEAFS and ENDOFWAD.
    EXPECT_EQ(ParseWad(psx).entries.size(), 13u);

    r = RunVorlan(dir, {"-DOOM2FINAL", "square_psx.wad", "square_final.wad"}, KeysPath());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Texture (STARTAN3 -> ,0)\n"
                     "Texture (STARG3 -> ,1)\n"
                     "Texture (BROWN1 -> ,2)\n"
                     "Texture (GRAY1 -> ,3)\n"
                     "Flat (FLOOR4_8 -> ,0)\n"
                     "Flat (CEIL3_5 -> ,1)\n" +
                         kPrompt);
    // Seven keys are read, which matches the six name lines and the closing prompt.
    EXPECT_EQ(r.stdinoffset, 7);
    std::string fin = ReadFile(dir + "/square_final.wad");
    EXPECT_EQ(CheckWadLayout(fin, false), "");
    Wad finw = ParseWad(fin);
    ASSERT_EQ(finw.entries.size(), 13u);
    // Four sides of six 16-bit values each; the fifth value is the texture's number, 0 to 3 in the
    // order of TEXTURES.txt.
    EXPECT_EQ(EntryData(fin, finw.entries[3]),
              LE16(0) + LE16(0) + LE16(-1) + LE16(-1) + LE16(0) + LE16(0) + LE16(0) + LE16(0) +
                  LE16(-1) + LE16(-1) + LE16(1) + LE16(0) + LE16(0) + LE16(0) + LE16(-1) +
                  LE16(-1) + LE16(2) + LE16(0) + LE16(0) + LE16(0) + LE16(-1) + LE16(-1) + LE16(3) +
                  LE16(0));
    // Heights 0 and 128, then flats 0 and 1 by number, then light 160.
    EXPECT_EQ(EntryData(fin, finw.entries[8]), LE16(0) + LE16(128) + LE16(0) + LE16(1) + LE16(160) +
                                                   LE16(0) + LE16(0) + std::string(2, '\0'));

    r = RunVorlan(dir, {"-FINAL2DOOM", "square_final.wad", "square_back.wad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kPrompt);
    std::string back = ReadFile(dir + "/square_back.wad");
    Wad psxw = ParseWad(psx), backw = ParseWad(back);
    ASSERT_EQ(backw.entries.size(), 13u);
    // Every lump but the two empty PSX ones, whose position follows the data,
    // is the PSX map's again.
    for (size_t k = 0; k < 13; k++)
    {
        EXPECT_EQ(EntryData(back, backw.entries[k]), EntryData(psx, psxw.entries[k])) << k;
        EXPECT_EQ(backw.entries[k].name, psxw.entries[k].name) << k;
        EXPECT_EQ(backw.entries[k].size, psxw.entries[k].size) << k;
    }
    // ListDir sorts by byte value, hence capitals first and '.' before '_'. An exact list also
    // shows that no temporary file stays behind.
    EXPECT_EQ(ListDir(dir),
              (std::vector<std::string>{"FLATS.txt", "TEXTURES.txt", "square.wad",
                                        "square_back.wad", "square_final.wad", "square_psx.wad"}));
    EXPECT_EQ(ReadFile(dir + "/square.wad"), pc);
    RemoveTree(dir);
}
