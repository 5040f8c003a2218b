// SPDX-License-Identifier: MIT
// Inputs that a careless or hostile user may hand the tool and that it takes:
// marks outside a map's records, and names full of control bytes, which reach
// the console with every byte outside printable ASCII shown as '?'. The
// refusals of such inputs (compressed lumps of a map, endless names, outputs
// past 2 GB) stand in the tables of failure_test.cpp.

#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Marks that put no compressed bytes into the map pass: an empty lump of the
// plan keeps its marked name, and an entry behind the map is copied as today,
// a marked one with its stored stream and its mark.
TEST(InputSafety, MarksOutsideTheMapsRecordsPass)
{
    const std::string extra = std::string(200, 'x') + "tail";
    const std::string stream = Compress(extra);
    ASSERT_LT(stream.size(), extra.size());
    for (const char* mode : kMapModes)
    {
        SCOPED_TRACE(mode);
        std::vector<Lump> lumps = RecordMapLumps(mode);
        // The stored stream, with the expanded size in the directory; the
        // expanded size still lies inside the file, which the plain copy
        // needs.
        lumps.push_back({"EXTRA", stream});
        lumps.push_back({"PAD", std::string(extra.size(), 'p')});
        std::string wad = BuildWad(lumps);
        int extraat = (int)lumps.size() - 2;
        wad = MarkEntry(MarkEntry(wad, 0), extraat);
        wad = SetEntrySize(wad, extraat, (int32_t)extra.size());
        // A marked entry of negative size is no lump at all.
        wad = MarkEntry(SetEntrySize(wad, 5, -7), 5);

        WadRun f = RunOnWad(mode, wad, kTexturesFile, kFlatsFile);
        EXPECT_EQ(f.r.status, 1);
        EXPECT_TRUE(f.r.out.size() >= kPrompt.size() &&
                    f.r.out.compare(f.r.out.size() - kPrompt.size(), kPrompt.size(), kPrompt) == 0)
            << f.r.out;
        Wad o = ParseWad(f.out);
        Wad in = ParseWad(wad);
        ASSERT_GE(o.entries.size(), lumps.size());
        EXPECT_EQ(o.entries[0].name, in.entries[0].name);
        EXPECT_EQ(o.entries[5].name, in.entries[5].name);
        EXPECT_EQ(o.entries[5].size, 0);
        EXPECT_EQ(o.entries[(size_t)extraat].name, in.entries[(size_t)extraat].name);
        EXPECT_EQ(o.entries[(size_t)extraat].size, (int32_t)extra.size());
        EXPECT_EQ(EntryData(f.out, o.entries[(size_t)extraat]),
                  wad.substr((size_t)in.entries[(size_t)extraat].filepos, extra.size()));
    }
}

// Texture and flat names from map records print with every byte outside
// printable ASCII as '?', up to their terminator or all 8 bytes, in the
// trace lines' usual form; the lookups still compare the raw bytes, so a name
// file that lists a name with control bytes gives it its number.
TEST(InputSafety, TraceLinesShowNamesPrintably)
{
    const std::string textures = std::string("STARTAN3\n\x1b[2J\nA\x7f\x80\xff") + "B\n";
    const std::string flats = "FLOOR4_8\n\x1b]0;pwn\x07\n";
    auto side = [](const std::string& up, const std::string& low, const std::string& mid)
    { return LE16(1) + LE16(2) + Name8(up) + Name8(low) + Name8(mid) + LE16(3); };
    std::string sides = side("\x1b[2J", "-",
                             "A\x7f\x80\xff"
                             "B") +
                        side(std::string("AB\nCD\r\x01\x1f", 8), "-", "-") +
                        side(std::string("OK\0\x1b[2J\n", 8), "STARTAN3", "-");
    auto sector = [](const std::string& floor, const std::string& ceil)
    {
        return LE16(0) + LE16(128) + Name8(floor) + Name8(ceil) + LE16(160) + LE16(0) + LE16(0) +
               std::string(2, '\0');
    };
    std::string sectors = sector("\x1b]0;pwn\x07", "FLOOR4_8") +
                          sector(std::string("\xff\xfe\x00\x1b", 4), "\n\n\n\n\n\n\n\n");
    std::vector<Lump> lumps = MapLumps(true, sides, std::string(16, 'v'), sectors);

    WadRun f = RunOnWad("-DOOM2FINAL", BuildWad(lumps), textures, flats);
    EXPECT_EQ(f.r.status, 1);
    EXPECT_EQ(f.r.out, "Texture (?[2J -> ,1)\n"
                       "Texture (A???B -> ,2)\n"
                       "Texture (AB?CD??? -> ,2048)\n"
                       "Texture (OK -> ,2048)\n"
                       "Texture (STARTAN3 -> ,0)\n"
                       "Flat (?]0;pwn? -> ,1)\n"
                       "Flat (FLOOR4_8 -> ,0)\n"
                       "Flat (?? -> ,2048)\n"
                       "Flat (???????? -> ,2048)\n" +
                           kPrompt);
    EXPECT_EQ(f.r.stdinoffset, 10);

    // The numbers come from the raw bytes.
    Wad o = ParseWad(f.out);
    ASSERT_EQ(o.entries.size(), 13u);
    std::string s = EntryData(f.out, o.entries[3]);
    ASSERT_EQ(s.size(), 36u);
    EXPECT_EQ(GetLE16(s, 4), 1);
    EXPECT_EQ(GetLE16(s, 6), -1);
    EXPECT_EQ(GetLE16(s, 8), 2);
    EXPECT_EQ(GetLE16(s, 12 + 4), 2048);
    EXPECT_EQ(GetLE16(s, 24 + 4), 2048);
    EXPECT_EQ(GetLE16(s, 24 + 6), 0);
    std::string e = EntryData(f.out, o.entries[8]);
    ASSERT_EQ(e.size(), 32u);
    EXPECT_EQ(GetLE16(e, 4), 1);
    EXPECT_EQ(GetLE16(e, 6), 0);
    EXPECT_EQ(GetLE16(e, 16 + 4), 2048);
}
