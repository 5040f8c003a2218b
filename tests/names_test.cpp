// SPDX-License-Identifier: MIT
// The texture and flat name tables: loading TEXTURES.txt and FLATS.txt from
// the working folder, the name-to-number lookups and the number-to-name slots.
// A missing file ends the run, so those cases are in driver_test, through the
// binary.

#include "convert/c_names.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

class NameTables : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Every lookup waits for a key: with stdin at end of input the wait
        // returns at once instead of blocking the test.
        int fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_GE(dup2(fd, 0), 0);
        close(fd);

        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        oldcwd = buf;
        dir = tmp.path;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }

    void TearDown() override
    {
        EXPECT_EQ(chdir(oldcwd.c_str()), 0);
    }

    // Writes both files (raw bytes) and loads them.
    void Load(const std::string& textures, const std::string& flats = "")
    {
        WriteFile(dir + "/TEXTURES.txt", textures);
        WriteFile(dir + "/FLATS.txt", flats);
        LoadNameTables();
    }

    // A lookup with its trace line kept off the test's own output.
    int Texture(const std::string& name)
    {
        ::testing::internal::CaptureStdout();
        int n = GetTextureNum(name.c_str());
        lasttrace = ::testing::internal::GetCapturedStdout();
        return n;
    }

    int Flat(const std::string& name)
    {
        ::testing::internal::CaptureStdout();
        int n = GetFlatNum(name.c_str());
        lasttrace = ::testing::internal::GetCapturedStdout();
        return n;
    }

    // The 9 bytes of a slot as a string.
    static std::string Slot(const char (*table)[9], unsigned n)
    {
        return std::string(C_SlotName(table, n), 9);
    }

    std::string oldcwd;
    TempDir tmp;
    std::string dir;
    std::string lasttrace;
};

const std::string kDash9("-\0\0\0\0\0\0\0\0", 9);

std::string Slot9(const std::string& name)
{
    std::string s = name;
    s.resize(9, '\0');
    return s;
}

} // namespace

TEST_F(NameTables, EmptyOrBlankFileLeavesEverySlotDash)
{
    for (const char* text : {"", " ", "\n\n\n", " \t \r\n \n\t"})
    {
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        Load(text, text);
        for (unsigned i = 0; i < MAXNAMES; i++)
        {
            ASSERT_EQ(Slot(Textures, i), kDash9) << i;
            ASSERT_EQ(Slot(Flats, i), kDash9) << i;
        }
        EXPECT_EQ(Texture("STARTAN3"), 2048);
        EXPECT_EQ(Texture("-"), 0);
        EXPECT_EQ(Flat("FLOOR4_8"), 2048);
        EXPECT_EQ(Flat("-"), 0);
    }
}

TEST_F(NameTables, ThreeNamesFillSlotsZeroToTwo)
{
    Load("AAA\nBBB\nCCC\n", "F1\nF2\nF3\n");
    EXPECT_EQ(Slot(Textures, 0), Slot9("AAA"));
    EXPECT_EQ(Slot(Textures, 1), Slot9("BBB"));
    EXPECT_EQ(Slot(Textures, 2), Slot9("CCC"));
    EXPECT_EQ(Slot(Flats, 2), Slot9("F3"));
    for (unsigned i = 3; i < MAXNAMES; i++)
    {
        ASSERT_EQ(Slot(Textures, i), kDash9) << i;
        ASSERT_EQ(Slot(Flats, i), kDash9) << i;
    }
    EXPECT_EQ(Texture("AAA"), 0);
    EXPECT_EQ(Texture("CCC"), 2);
    EXPECT_EQ(Texture("-"), 3);
    EXPECT_EQ(Flat("F2"), 1);
    EXPECT_EQ(Flat("-"), 3);
    // The tables are separate: a texture name is no flat.
    EXPECT_EQ(Flat("AAA"), 2048);
    EXPECT_EQ(Texture("F1"), 2048);
}

TEST_F(NameTables, NumbersWithoutSlotGiveDash)
{
    Load("AAA\n", "F1\n");
    for (unsigned n : {2048u, 2049u, 0x7FFFu, 0x8000u, 0xFFFEu, 0xFFFFu, 70000u})
    {
        EXPECT_EQ(std::string(C_SlotName(Textures, n), 8), Name8("-")) << n;
        EXPECT_EQ(std::string(C_SlotName(Flats, n), 8), Name8("-")) << n;
    }
    EXPECT_EQ(std::string(C_SlotName(Textures, 0), 8), Name8("AAA"));
    EXPECT_EQ(std::string(C_SlotName(Textures, 2047), 8), Name8("-"));
}

// Layouts that hold the same three names in the same order.
TEST_F(NameTables, LayoutDoesNotAddOrChangeEntries)
{
    const char* layouts[] = {
        "AAA\nBBB\nCCC\n",
        "AAA\nBBB\nCCC",                   // no final line end
        "AAA\r\nBBB\r\nCCC\r\n",           // CR LF
        "\n\n  AAA\n\n\tBBB  \n\nCCC\n\n", // blank lines, leading and trailing blanks
        "AAA BBB\nCCC\n",                  // two names on one line
        "AAA\tBBB CCC",                    // all on one line
        "\r\n\r\nAAA\r\n \r\nBBB\r\nCCC",  // CR LF with blank lines, no final end
    };
    for (const char* text : layouts)
    {
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        Load(text, text);
        EXPECT_EQ(Slot(Textures, 0), Slot9("AAA"));
        EXPECT_EQ(Slot(Textures, 1), Slot9("BBB"));
        EXPECT_EQ(Slot(Textures, 2), Slot9("CCC"));
        EXPECT_EQ(Slot(Textures, 3), kDash9);
        EXPECT_EQ(Slot(Flats, 2), Slot9("CCC"));
        EXPECT_EQ(Slot(Flats, 3), kDash9);
        EXPECT_EQ(Texture("CCC"), 2);
        EXPECT_EQ(Texture("-"), 3);
    }
}

TEST_F(NameTables, DuplicateTakesLowerNumber)
{
    Load("AAA\nBBB\nAAA\nCCC\nBBB\n", "X\nX\nX\n");
    EXPECT_EQ(Texture("AAA"), 0);
    EXPECT_EQ(Texture("BBB"), 1);
    EXPECT_EQ(Texture("CCC"), 3);
    // The later copies still hold their slots.
    EXPECT_EQ(Slot(Textures, 2), Slot9("AAA"));
    EXPECT_EQ(Slot(Textures, 4), Slot9("BBB"));
    EXPECT_EQ(Flat("X"), 0);
    EXPECT_EQ(Flat("-"), 3);
}

TEST_F(NameTables, DashListedInTheFile)
{
    Load("AAA\n-\nBBB\n", "-\n");
    EXPECT_EQ(Texture("-"), 1);
    EXPECT_EQ(Texture("BBB"), 2);
    EXPECT_EQ(Flat("-"), 0);
}

TEST_F(NameTables, EightCharacterNames)
{
    Load("ABCDEFGH\nSHORT\n12345678\n", "FLOOR4_8\n");
    EXPECT_EQ(Slot(Textures, 0), std::string("ABCDEFGH\0", 9));
    EXPECT_EQ(std::string(C_SlotName(Textures, 0), 8), "ABCDEFGH");
    EXPECT_EQ(Texture("ABCDEFGH"), 0);
    EXPECT_EQ(Texture("12345678"), 2);
    // Only whole names match: a prefix, or a name one longer, is not found.
    EXPECT_EQ(Texture("ABCDEFG"), 2048);
    EXPECT_EQ(Texture("ABCDEFGHI"), 2048);
    EXPECT_EQ(Texture("SHOR"), 2048);
    EXPECT_EQ(Texture("SHORTX"), 2048);
    EXPECT_EQ(Flat("FLOOR4_8"), 0);
}

TEST_F(NameTables, LookupIsCaseSensitive)
{
    Load("STARTAN3\nbrown1\n", "FLOOR4_8\n");
    EXPECT_EQ(Texture("STARTAN3"), 0);
    EXPECT_EQ(Texture("startan3"), 2048);
    EXPECT_EQ(Texture("StartAn3"), 2048);
    EXPECT_EQ(Texture("brown1"), 1);
    EXPECT_EQ(Texture("BROWN1"), 2048);
    EXPECT_EQ(Flat("floor4_8"), 2048);
}

TEST_F(NameTables, AtMost2048NamesAreLoaded)
{
    std::string text;
    for (int i = 0; i < MAXNAMES; i++)
    {
        char name[16];
        snprintf(name, sizeof name, "T%04d", i);
        text += name;
        text += (i % 3 == 0) ? " " : "\n";
    }
    text += "LAST\n";
    Load(text, text);
    // Every one of the 2048 names is found at its own number, so no slot
    // was left at "-".
    for (int i = 0; i < MAXNAMES; i++)
    {
        char name[16];
        snprintf(name, sizeof name, "T%04d", i);
        ASSERT_EQ(Texture(name), i);
        ASSERT_EQ(Flat(name), i);
    }
    EXPECT_EQ(Texture("LAST"), 2048);
    EXPECT_EQ(Flat("LAST"), 2048);
    EXPECT_EQ(Texture("-"), 2048);
}

TEST_F(NameTables, NamesOfAnyBytes)
{
    // No test is made on the characters: punctuation and bytes above 127
    // are names like any other.
    Load("A-B\n\xC3\xB1\xC3\xB1\n[]{}#!\n-X\n", "");
    EXPECT_EQ(Texture("A-B"), 0);
    EXPECT_EQ(Texture("\xC3\xB1\xC3\xB1"), 1);
    EXPECT_EQ(Texture("[]{}#!"), 2);
    EXPECT_EQ(Texture("-X"), 3);
    EXPECT_EQ(Texture("-"), 4);
}

TEST_F(NameTables, ByteOrderMarkIsNotPartOfTheFirstName)
{
    // Notepad's UTF-8 files start with EF BB BF; a file that only starts
    // like one keeps all its bytes.
    Load("\xEF\xBB\xBFSTARTAN3\r\nSUPPORT2\r\n", "\xEF\xBB\xBF");
    EXPECT_EQ(Texture("STARTAN3"), 0);
    EXPECT_EQ(Texture("SUPPORT2"), 1);
    EXPECT_EQ(Flat("-"), 0);

    Load("\xEF\xBBX\nB\n", "\xEFY\n");
    EXPECT_EQ(Texture("\xEF\xBBX"), 0);
    EXPECT_EQ(Texture("B"), 1);
    EXPECT_EQ(Flat("\xEFY"), 0);
}

TEST_F(NameTables, ReloadStartsFromDashes)
{
    Load("AAA\nBBB\nCCC\n", "F1\nF2\n");
    Load("ZZZ\n", "");
    EXPECT_EQ(Slot(Textures, 1), kDash9);
    EXPECT_EQ(Slot(Flats, 0), kDash9);
    EXPECT_EQ(Texture("BBB"), 2048);
    EXPECT_EQ(Texture("-"), 1);
    EXPECT_EQ(Flat("F1"), 2048);
}

TEST_F(NameTables, TraceLines)
{
    Load("AAA\nBBB\n", "F1\n");
    EXPECT_EQ(Texture("BBB"), 1);
    EXPECT_EQ(lasttrace, "Texture (BBB -> ,1)\n");
    EXPECT_EQ(Texture("NOPE"), 2048);
    EXPECT_EQ(lasttrace, "Texture (NOPE -> ,2048)\n");
    EXPECT_EQ(Flat("-"), 1);
    EXPECT_EQ(lasttrace, "Flat (- -> ,1)\n");
    EXPECT_EQ(Flat("F1"), 0);
    EXPECT_EQ(lasttrace, "Flat (F1 -> ,0)\n");
    EXPECT_EQ(Flat("ABCDEFGH"), 2048);
    EXPECT_EQ(lasttrace, "Flat (ABCDEFGH -> ,2048)\n");
}
