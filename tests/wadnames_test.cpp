// SPDX-License-Identifier: MIT
// scripts/wad-names.pl, which writes TEXTURES.txt and FLATS.txt from a WAD's
// own lists: on a WAD built here, and on both Freedoom WADs against the
// test library's own reading of their TEXTURE1, TEXTURE2 and flats.

#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

const std::string kScript = std::string(VORLAN_SOURCE_DIR) + "/scripts/wad-names.pl";

bool HavePerl()
{
    return std::system("perl -e 1 >/dev/null 2>&1") == 0;
}

// Runs the script on wad (written into dir as game.wad); true when it ended
// with status 0.
bool RunScript(const std::string& dir, const std::string& wad)
{
    WriteFile(dir + "/game.wad", wad);
    std::string command =
        "perl '" + kScript + "' '" + dir + "/game.wad' '" + dir + "' 2>'" + dir + "/stderr'";
    return std::system(command.c_str()) == 0;
}

// A TEXTURE1 or TEXTURE2 lump: the count, the offsets, and a record per
// texture whose first 8 bytes are its name (the rest of a record does not
// matter to the lists).
std::string TextureLump(const std::vector<std::string>& names)
{
    const size_t record = 22;
    std::string head = LE32((int32_t)names.size());
    std::string records;
    size_t first = 4 + 4 * names.size();
    for (size_t i = 0; i < names.size(); i++)
    {
        head += LE32((int32_t)(first + i * record));
        records += Name8(names[i]) + std::string(record - 8, '\x01');
    }
    return head + records;
}

} // namespace

// TEXTURE1 then TEXTURE2, each name once; the flats between F_START and
// F_END without the empty markers of their groups, each once; a lump of a
// flat's name outside them is no flat.
TEST(WadNames, ListsOfABuiltWad)
{
    if (!HavePerl())
    {
        SKIP_OR_FAIL_IN_CI("perl is not installed");
    }
    const std::string flat(4096, 'f');
    std::string wad = BuildWad({{"PLAYPAL", "palette"},
                                {"TEXTURE1", TextureLump({"STARTAN3", "BIGDOOR1", "SW1BRCOM"})},
                                {"TEXTURE2", TextureLump({"SW1BRCOM", "ZZWOLF1"})},
                                {"FLOOR9", flat},
                                {"F_START", ""},
                                {"F1_START", ""},
                                {"FLOOR4_8", flat},
                                {"CEIL3_5", flat},
                                {"F1_END", ""},
                                {"FLOOR4_8", flat},
                                {"NUKAGE1", flat},
                                {"F_END", ""},
                                {"ENDOOM", "the end"}});
    TempDir dir;
    ASSERT_TRUE(RunScript(dir.path, wad)) << ReadFile(dir.path + "/stderr");
    EXPECT_EQ(ReadFile(dir.path + "/TEXTURES.txt"), "STARTAN3\nBIGDOOR1\nSW1BRCOM\nZZWOLF1\n");
    EXPECT_EQ(ReadFile(dir.path + "/FLATS.txt"), "FLOOR4_8\nCEIL3_5\nNUKAGE1\n");
    EXPECT_EQ(ReadFile(dir.path + "/stderr"), "TEXTURES.txt: 4 names\nFLATS.txt: 3 names\n");
}

TEST(WadNames, RefusesWhatIsNoWad)
{
    if (!HavePerl())
    {
        SKIP_OR_FAIL_IN_CI("perl is not installed");
    }
    TempDir dir;
    EXPECT_FALSE(RunScript(dir.path, "not a WAD at all"));
    EXPECT_FALSE(FileExists(dir.path + "/TEXTURES.txt"));
}

TEST(WadNames, FreedoomWads)
{
    if (!HavePerl())
    {
        SKIP_OR_FAIL_IN_CI("perl is not installed");
    }
    ForEachFreedoomWad(
        [](const GameWad& g)
        {
            std::string wad = ReadFile(g.path);
            TempDir dir;
            ASSERT_TRUE(RunScript(dir.path, wad)) << ReadFile(dir.path + "/stderr");
            EXPECT_TRUE(ReadFile(dir.path + "/TEXTURES.txt") == NameFile(WadTextureNames(wad)));
            EXPECT_TRUE(ReadFile(dir.path + "/FLATS.txt") == NameFile(WadFlatNames(wad)));
        });
}
