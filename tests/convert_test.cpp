// SPDX-License-Identifier: MIT
// The three map modes on small hand-built maps, through the binary: the
// converted SIDEDEFS, SECTORS and VERTEXES bytes, the trace line of every
// lookup in its order, the key waits, and the lumps that are only copied.

#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

// Texture numbers: 0 STARTAN3, 1 BROWN1, 2 ABCDEFGH, 3 DOOR3; slot 4 on
// holds "-". Flat numbers: 0 FLOOR4_8, 1 CEIL3_5, 2 NUKAGE1; "-" is 3.
const std::vector<std::string> kTextures = {"STARTAN3", "BROWN1", "ABCDEFGH", "DOOR3"};
const std::vector<std::string> kFlats = {"FLOOR4_8", "CEIL3_5", "NUKAGE1"};

// Raw 8-byte field, for names with bytes behind their terminator.
std::string Raw8(const char* bytes)
{
    return std::string(bytes, 8);
}

std::string SideNamed(int x, int y, const std::string& up, const std::string& low,
                      const std::string& mid, int faces)
{
    return LE16(x) + LE16(y) + up + low + mid + LE16(faces);
}

std::string SideNumbered(int x, int y, int up, int low, int mid, int faces)
{
    return LE16(x) + LE16(y) + LE16(up) + LE16(low) + LE16(mid) + LE16(faces);
}

std::string SectorPc(int floorz, int ceilz, const std::string& floor, const std::string& ceil,
                     int light, int special, int tag)
{
    return LE16(floorz) + LE16(ceilz) + floor + ceil + LE16(light) + LE16(special) + LE16(tag);
}

std::string SectorPsx(int floorz, int ceilz, const std::string& floor, const std::string& ceil,
                      int light, int special, int tag, int flags, int vol)
{
    return SectorPc(floorz, ceilz, floor, ceil, light, special, tag) + (char)flags + (char)vol;
}

std::string SectorFinal(int floorz, int ceilz, int floor, int ceil, int light, int special, int tag,
                        int flags, int vol)
{
    return LE16(floorz) + LE16(ceilz) + LE16(floor) + LE16(ceil) + LE16(light) + LE16(special) +
           LE16(tag) + (char)flags + (char)vol;
}

struct MapRun
{
    RunResult r;
    std::string out;   // the output WAD
    bool extra = true; // a file beside in.wad, out.wad and the name files
};

// Runs mode on the map in a fresh folder with the test's name files and the
// counting stdin.
MapRun Convert(const std::string& mode, const std::string& mapwad)
{
    WadRun run = RunOnWad(mode, mapwad, NameFile(kTextures), NameFile(kFlats));
    return {run.r, run.out,
            run.listing !=
                std::vector<std::string>{"FLATS.txt", "TEXTURES.txt", "in.wad", "out.wad"}};
}

std::string Tex(const std::string& name, int n)
{
    return "Texture (" + name + " -> ," + std::to_string(n) + ")\n";
}

std::string Flat(const std::string& name, int n)
{
    return "Flat (" + name + " -> ," + std::to_string(n) + ")\n";
}

} // namespace

TEST(Convert, Pc2PsxVertexesSectorsAndCopies)
{
    // Three vertexes and two bytes that make no record.
    std::string vertexes =
        LE16(1) + LE16(-1) + LE16(-32768) + LE16(32767) + LE16(0) + LE16(256) + "\x12\x34";
    std::string expectvertexes = std::string("\x00\x00\x01\x00\x00\x00\xFF\xFF", 8) +
                                 std::string("\x00\x00\x00\x80\x00\x00\xFF\x7F", 8) + LE32(0) +
                                 LE32(256 * 65536);

    // Two sectors and a byte that makes no record; the names are not in
    // FLATS.txt, and none is looked up.
    std::string s0 = SectorPc(0, 128, Name8("FLOOR4_8"), Name8("NOSUCH"), 160, 9, 3);
    std::string s1 = SectorPc(-16, -32768, Raw8("AB\0XYZ\0\x01"), Name8("-"), 255, -1, 32767);
    std::string sectors = s0 + s1 + "\x7F";
    std::string expectsectors = s0 + std::string(2, '\0') + s1 + std::string(2, '\0');

    // SIDEDEFS is copied whole, its partial record included.
    std::string sides = SideNamed(1, 2, Name8("STARTAN3"), Name8("NOSUCH"), Name8("-"), 0) +
                        SideNamed(-1, -2, Name8("abc"), Name8("-"), Name8("-"), 5) + "partial";

    std::vector<Lump> in = MapLumps(false, sides, vertexes, sectors);
    std::vector<Lump> expect = MapLumps(false, sides, expectvertexes, expectsectors);
    MapRun run = Convert("-PC2PSX", BuildWad(in));
    EXPECT_EQ(run.r.status, 1);
    EXPECT_EQ(run.r.out, kPrompt);
    EXPECT_EQ(run.r.stdinoffset, 1);
    EXPECT_EQ(run.out, BuildOutputWad(expect, true));
    EXPECT_EQ(CheckWadLayout(run.out, true), "");
    EXPECT_FALSE(run.extra);
}

// Every 16-bit coordinate becomes the same value times 65536.
TEST(Convert, Pc2PsxEveryCoordinate)
{
    std::string vertexes, expect;
    for (int v = -32768; v < 32768; v += 2)
    {
        vertexes += LE16(v) + LE16(v + 1);
        expect += LE32(v * 65536) + LE32((v + 1) * 65536);
    }
    MapRun run = Convert("-PC2PSX", BuildWad(MapLumps(false, "", vertexes, "")));
    EXPECT_EQ(run.r.status, 1);
    Wad w = ParseWad(run.out);
    ASSERT_EQ(w.entries.size(), 13u);
    EXPECT_EQ(EntryData(run.out, w.entries[4]), expect);
}

TEST(Convert, Doom2FinalNamesToNumbers)
{
    std::string sides =
        // "-" is no texture: FF FF without a lookup.
        SideNamed(1, -1, Name8("-"), Name8("-"), Name8("STARTAN3"), 0) +
        // An 8-character name and a name not in the list (2048).
        SideNamed(-32768, 32767, Name8("BROWN1"), Name8("ABCDEFGH"), Name8("NOSUCH"), 7) +
        // Case counts; "-" ends at its terminator whatever follows; so does
        // any name.
        SideNamed(0, 0, Name8("brown1"), Raw8("-\0XYZ\0\0\0"), Raw8("DOOR3\0\xAA\xBB"), -1) +
        // An empty field is a name that no slot holds.
        SideNamed(3, 4, Name8(""), Name8("ABCDEFG"), Name8("-"), 12);
    std::string partialside =
        SideNamed(9, 9, Name8("STARTAN3"), Name8("STARTAN3"), Name8("STARTAN3"), 9).substr(0, 29);
    std::string expectsides =
        SideNumbered(1, -1, 0xFFFF, 0xFFFF, 0, 0) + SideNumbered(-32768, 32767, 1, 2, 2048, 7) +
        SideNumbered(0, 0, 2048, 0xFFFF, 3, -1) + SideNumbered(3, 4, 2048, 2048, 0xFFFF, 12);
    std::string trace = Tex("STARTAN3", 0) + Tex("BROWN1", 1) + Tex("ABCDEFGH", 2) +
                        Tex("NOSUCH", 2048) + Tex("brown1", 2048) + Tex("DOOR3", 3) +
                        Tex("", 2048) + Tex("ABCDEFG", 2048);

    // Sectors: "-" is looked up like any name and finds the first slot that
    // holds "-", the count of listed flats.
    std::string sectors =
        SectorPsx(0, 128, Name8("FLOOR4_8"), Name8("CEIL3_5"), 160, 9, 3, 0x12, 0xFE) +
        SectorPsx(-16, -32768, Name8("-"), Name8("NOFLAT"), 255, -1, 32767, 0xFF, 0x80) +
        SectorPsx(7, 8, Name8("nukage1"), Raw8("NUKAGE1\0"), 0, 0, 0, 0, 1) + std::string(27, 'p');
    std::string expectsectors = SectorFinal(0, 128, 0, 1, 160, 9, 3, 0x12, 0xFE) +
                                SectorFinal(-16, -32768, 3, 2048, 255, -1, 32767, 0xFF, 0x80) +
                                SectorFinal(7, 8, 2048, 2, 0, 0, 0, 0, 1);
    trace += Flat("FLOOR4_8", 0) + Flat("CEIL3_5", 1) + Flat("-", 3) + Flat("NOFLAT", 2048) +
             Flat("nukage1", 2048) + Flat("NUKAGE1", 2);

    std::string vertexes = LE32(65536) + LE32(-65536) + "xyz";
    std::vector<Lump> in = MapLumps(true, sides + partialside, vertexes, sectors);
    std::vector<Lump> expect = MapLumps(true, expectsides, vertexes, expectsectors);
    MapRun run = Convert("-DOOM2FINAL", BuildWad(in));
    EXPECT_EQ(run.r.status, 1);
    EXPECT_EQ(run.r.out, trace + kPrompt);
    // One wait per lookup, one at the end.
    EXPECT_EQ(run.r.stdinoffset, 8 + 6 + 1);
    EXPECT_EQ(run.out, BuildOutputWad(expect, false));
    EXPECT_EQ(CheckWadLayout(run.out, false), "");
    EXPECT_FALSE(run.extra);
}

TEST(Convert, Final2DoomNumbersToNames)
{
    std::string sides = SideNumbered(5, -5, 0xFFFF, 0, 1, 2) +
                        // 8-character name, unfilled slot, last slot.
                        SideNumbered(-32768, 32767, 2, 4, 2047, -1) +
                        // Numbers without a slot come out as "-".
                        SideNumbered(0, 0, 2048, 0x8000, 0xFFFE, 0) +
                        SideNumbered(1, 1, 3, 3, 3, 1) + std::string(11, 'q');
    std::string dash = Name8("-");
    std::string expectsides = SideNamed(5, -5, dash, Name8("STARTAN3"), Name8("BROWN1"), 2) +
                              SideNamed(-32768, 32767, "ABCDEFGH", dash, dash, -1) +
                              SideNamed(0, 0, dash, dash, dash, 0) +
                              SideNamed(1, 1, Name8("DOOR3"), Name8("DOOR3"), Name8("DOOR3"), 1);

    std::string sectors = SectorFinal(0, 128, 0xFFFF, 0, 160, 9, 3, 0x12, 0xFE) +
                          SectorFinal(-16, -32768, 2, 3, 255, -1, 32767, 0xFF, 0x80) +
                          SectorFinal(1, 2, 2048, 40000, 0, 0, 0, 0, 1) + std::string(15, 'r');
    std::string expectsectors =
        SectorPsx(0, 128, dash, Name8("FLOOR4_8"), 160, 9, 3, 0x12, 0xFE) +
        SectorPsx(-16, -32768, Name8("NUKAGE1"), dash, 255, -1, 32767, 0xFF, 0x80) +
        SectorPsx(1, 2, dash, dash, 0, 0, 0, 0, 1);

    std::vector<Lump> in = MapLumps(true, sides, "vertexes", sectors);
    std::vector<Lump> expect = MapLumps(true, expectsides, "vertexes", expectsectors);
    MapRun run = Convert("-FINAL2DOOM", BuildWad(in));
    EXPECT_EQ(run.r.status, 1);
    EXPECT_EQ(run.r.out, kPrompt);
    EXPECT_EQ(run.r.stdinoffset, 1);
    EXPECT_EQ(run.out, BuildOutputWad(expect, false));
    EXPECT_EQ(CheckWadLayout(run.out, false), "");
    EXPECT_FALSE(run.extra);
}

// Converted lumps that hold no whole record: nothing is read, the entry goes
// out empty and no name is looked up.
TEST(Convert, LumpsWithoutWholeRecords)
{
    struct Case
    {
        std::string mode;
        bool psxin;
        size_t sides, vertexes, sectors;
    };
    const std::vector<Case> cases = {
        {"-PC2PSX", false, 0, 0, 0},    {"-PC2PSX", false, 29, 3, 25},
        {"-DOOM2FINAL", true, 0, 0, 0}, {"-DOOM2FINAL", true, 29, 3, 27},
        {"-FINAL2DOOM", true, 0, 0, 0}, {"-FINAL2DOOM", true, 11, 7, 15},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode + " " + std::to_string(c.sides));
        // Names that would be found if they were read.
        std::string named =
            SideNamed(0, 0, Name8("STARTAN3"), Name8("STARTAN3"), Name8("STARTAN3"), 0);
        std::string sector = SectorPsx(0, 0, Name8("FLOOR4_8"), Name8("FLOOR4_8"), 0, 0, 0, 0, 0);
        std::string sides = named.substr(0, c.sides);
        std::string vertexes = std::string(c.vertexes, '\x01');
        std::string sectors = sector.substr(0, c.sectors);
        std::vector<Lump> in = MapLumps(c.psxin, sides, vertexes, sectors);
        std::vector<Lump> expect = MapLumps(c.psxin, c.mode == "-PC2PSX" ? sides : "",
                                            c.mode == "-PC2PSX" ? "" : vertexes, "");
        MapRun run = Convert(c.mode, BuildWad(in));
        EXPECT_EQ(run.r.status, 1);
        EXPECT_EQ(run.r.out, kPrompt);
        EXPECT_EQ(run.r.stdinoffset, 1);
        EXPECT_EQ(run.out, BuildOutputWad(expect, c.mode == "-PC2PSX"));
    }
}

// "-DOOM2FINAL" and back: listed names and "-" return as the same zero-padded
// names; names that no slot holds return as "-"; every other field is kept.
TEST(Convert, RoundTripThroughFinal)
{
    // Three sides: 90 bytes fit the name form alone, so the size tells it
    // although bytes behind a name's end are not zeros.
    std::string sides = SideNamed(1, 2, Name8("STARTAN3"), Name8("-"), Name8("ABCDEFGH"), 3) +
                        SideNamed(-4, -5, Name8("NOSUCH"), Raw8("DOOR3\0zz"), Raw8("-\0junk!"), 6) +
                        SideNamed(0, 0, Name8("-"), Name8("-"), Name8("-"), 0);
    std::string back = SideNamed(1, 2, Name8("STARTAN3"), Name8("-"), Name8("ABCDEFGH"), 3) +
                       SideNamed(-4, -5, Name8("-"), Name8("DOOR3"), Name8("-"), 6) +
                       SideNamed(0, 0, Name8("-"), Name8("-"), Name8("-"), 0);
    std::string sectors =
        SectorPsx(1, 2, Name8("CEIL3_5"), Name8("-"), 3, 4, 5, 6, 7) +
        SectorPsx(-1, -2, Name8("floor4_8"), Raw8("NUKAGE1\0"), -3, -4, -5, 0xFE, 0xFF);
    std::string sectorsback =
        SectorPsx(1, 2, Name8("CEIL3_5"), Name8("-"), 3, 4, 5, 6, 7) +
        SectorPsx(-1, -2, Name8("-"), Name8("NUKAGE1"), -3, -4, -5, 0xFE, 0xFF);
    std::vector<Lump> in = MapLumps(true, sides, "v", sectors);

    MapRun final = Convert("-DOOM2FINAL", BuildWad(in));
    EXPECT_EQ(final.r.stdinoffset, 4 + 4 + 1);
    MapRun doom = Convert("-FINAL2DOOM", final.out);
    EXPECT_EQ(doom.r.out, kPrompt);
    EXPECT_EQ(doom.out, BuildOutputWad(MapLumps(true, back, "v", sectorsback), false));
}

// "-FINAL2DOOM" and back: texture -1 stays -1, and so does every number
// without a listed name (an unfilled slot, 2048 and up); a listed name's
// number comes back unchanged. A flat -1 comes back as the first slot that
// holds "-", the count of listed flats.
TEST(Convert, RoundTripFromFinal)
{
    std::string sides = SideNumbered(1, 2, 0xFFFF, 0, 3, 4) + SideNumbered(5, 6, 4, 2047, 2048, 7) +
                        SideNumbered(8, 9, 0x9000, 2, 1, 10);
    std::string sidesback = SideNumbered(1, 2, 0xFFFF, 0, 3, 4) +
                            SideNumbered(5, 6, 0xFFFF, 0xFFFF, 0xFFFF, 7) +
                            SideNumbered(8, 9, 0xFFFF, 2, 1, 10);
    std::string sectors = SectorFinal(1, 2, 0xFFFF, 2, 3, 4, 5, 6, 7) +
                          SectorFinal(-1, -2, 5, 3000, -3, -4, -5, 0xFE, 0xFF);
    std::string sectorsback =
        SectorFinal(1, 2, 3, 2, 3, 4, 5, 6, 7) + SectorFinal(-1, -2, 3, 3, -3, -4, -5, 0xFE, 0xFF);
    MapRun doom = Convert("-FINAL2DOOM", BuildWad(MapLumps(true, sides, "v", sectors)));
    EXPECT_EQ(doom.r.out, kPrompt);
    MapRun final = Convert("-DOOM2FINAL", doom.out);
    EXPECT_EQ(final.r.status, 1);
    EXPECT_EQ(final.r.stdinoffset, 4 + 4 + 1);
    EXPECT_EQ(final.out, BuildOutputWad(MapLumps(true, sidesback, "v", sectorsback), false));
}

// Lumps of many records, hundreds of KB each with a partial record behind:
// every record comes out converted in its place, whatever the reads and
// writes are cut into, and in "-DOOM2FINAL" every lookup's trace line and
// key wait come in record order.
TEST(Convert, LumpsOfManyRecords)
{
    const int kSides = 9001;
    const int kSectors = 7919;
    const int kVertexes = 70001;
    const std::vector<std::string> names = {"STARTAN3", "BROWN1", "ABCDEFGH", "DOOR3", "NOSUCH"};
    const std::vector<int> numbers = {0, 1, 2, 3, 2048};
    const std::vector<std::string> flatnames = {"FLOOR4_8", "CEIL3_5", "NUKAGE1", "-", "NOFLAT"};
    const std::vector<int> flatnumbers = {0, 1, 2, 3, 2048};
    const std::string dash = Name8("-");

    // PSX Doom's named records and their PSX Final Doom forms, with the
    // lookups that the named ones make.
    std::string namedsides, numberedsides, trace;
    for (int i = 0; i < kSides; i++)
    {
        int up = i % 7 == 0 ? i % 5 : -1;
        int mid = (i * 3) % 5;
        namedsides +=
            SideNamed(i, -i, up < 0 ? dash : Name8(names[up]), dash, Name8(names[mid]), i * 7);
        numberedsides +=
            SideNumbered(i, -i, up < 0 ? 0xFFFF : numbers[up], 0xFFFF, numbers[mid], i * 7);
        trace += (up < 0 ? "" : Tex(names[up], numbers[up])) + Tex(names[mid], numbers[mid]);
    }
    std::string psxsectors, finalsectors, pcsectors, pcsectorsout;
    for (int i = 0; i < kSectors; i++)
    {
        int floor = i % 5;
        int ceil = (i / 5) % 5;
        psxsectors += SectorPsx(i, -i, Name8(flatnames[floor]), Name8(flatnames[ceil]), i & 0xFF,
                                i * 3, -i, i & 0x7F, (i * 5) & 0xFF);
        finalsectors += SectorFinal(i, -i, flatnumbers[floor], flatnumbers[ceil], i & 0xFF, i * 3,
                                    -i, i & 0x7F, (i * 5) & 0xFF);
        trace +=
            Flat(flatnames[floor], flatnumbers[floor]) + Flat(flatnames[ceil], flatnumbers[ceil]);
        std::string pc =
            SectorPc(i, -i, Name8(names[floor]), Name8(flatnames[ceil]), i & 0xFF, i * 3, -i);
        pcsectors += pc;
        pcsectorsout += pc + std::string(2, '\0');
    }
    std::string pcvertexes, psxvertexes;
    for (int i = 0; i < kVertexes; i++)
    {
        int x = (i * 7) % 65536 - 32768;
        int y = 32767 - i % 65536;
        pcvertexes += LE16(x) + LE16(y);
        psxvertexes += LE32(x * 65536) + LE32(y * 65536);
    }
    // The numbered sides and final sectors back to names: unlisted numbers
    // come back as "-".
    std::string namedback, psxback;
    for (int i = 0; i < kSides; i++)
    {
        int up = i % 7 == 0 ? i % 5 : -1;
        int mid = (i * 3) % 5;
        namedback += SideNamed(i, -i, up < 0 || up == 4 ? dash : Name8(names[up]), dash,
                               mid == 4 ? dash : Name8(names[mid]), i * 7);
    }
    for (int i = 0; i < kSectors; i++)
    {
        int floor = i % 5;
        int ceil = (i / 5) % 5;
        psxback += SectorPsx(i, -i, floor >= 3 ? dash : Name8(flatnames[floor]),
                             ceil >= 3 ? dash : Name8(flatnames[ceil]), i & 0xFF, i * 3, -i,
                             i & 0x7F, (i * 5) & 0xFF);
    }
    const int lookups = (int)std::count(trace.begin(), trace.end(), '\n');
    ASSERT_LT(lookups, 64 * 1024) << "one key each";

    struct Case
    {
        std::string mode;
        std::vector<Lump> in, expect;
        std::string out;
        int keys;
    };
    const std::vector<Case> cases = {
        {"-PC2PSX",
         MapLumps(false, namedsides + "partial", pcvertexes + "xyz", pcsectors + "partial"),
         MapLumps(false, namedsides + "partial", psxvertexes, pcsectorsout), kPrompt, 1},
        {"-DOOM2FINAL", MapLumps(true, namedsides + "partial", "vertexes", psxsectors + "partial"),
         MapLumps(true, numberedsides, "vertexes", finalsectors), trace + kPrompt, lookups + 1},
        {"-FINAL2DOOM",
         MapLumps(true, numberedsides + "partial", "vertexes", finalsectors + "partial"),
         MapLumps(true, namedback, "vertexes", psxback), kPrompt, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        MapRun run = Convert(c.mode, BuildWad(c.in));
        EXPECT_EQ(run.r.status, 1);
        EXPECT_TRUE(run.r.out == c.out) << "trace lines differ";
        EXPECT_EQ(run.r.stdinoffset, c.keys);
        EXPECT_TRUE(run.out == BuildOutputWad(c.expect, c.mode == "-PC2PSX")) << "output differs";
        EXPECT_EQ(CheckWadLayout(run.out, c.mode == "-PC2PSX"), "");
    }
}
