// SPDX-License-Identifier: MIT
// The run as a user sees it, through the built binary: the argument check and
// banner, the order in which the name files, the mode and the input are
// checked, the header and directory of the output, and the key waits. Every
// run must end with exit status 1 and must leave no file it should not.

#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

const char* const kBannerLines[] = {
    "     #######################(TOLMERAK)########################\n",
    "     #                     MAP CONVERSOR                     #\n",
    "     #           PSXDOOM A PSXFINALDOOM Y VISEVERSA          #\n",
    "     #                      VERSION 1.0                      #\n",
    "     #                                                       #\n",
    "     # MODO DE USO:                                          #\n",
    "     # (-PC2PSX)     Convierte Mapa Pc Doom a Psx Doom       #\n",
    "     # (-DOOM2FINAL) Convierte Mapa Psx Doom a Psx FinalDoom #\n",
    "     # (-FINAL2DOOM) Convierte Mapa Psx FinalDoom a Psx Doom #\n",
    "     # (-ENCODE) Encodifica todos los lumps                  #\n",
    "     # (-DECODE) Decodifica todos los lumps                  #\n",
    "     #                                                       #\n",
    "     # VORLAN MODO MAPIN MAPOUT                              #\n",
    "     #######################(TOLMERAK)########################\n",
    "\n",
};

const std::string kPrompt = "Presione una tecla para continuar ...\n";

std::string Banner()
{
    std::string s;
    for (const char* l : kBannerLines)
    {
        s += l;
    }
    return s;
}

// A PC map and a PSX map whose converted lumps hold no names that need a
// lookup, so the runs print nothing but the prompt.
std::string PcMap()
{
    return BuildWad(MapLumps(false, "", LE16(1) + LE16(-1), ""));
}

std::string PsxMap()
{
    return BuildWad(MapLumps(true, "", LE32(65536) + LE32(-65536), ""));
}

struct Folder
{
    std::string dir;
    std::vector<std::string> before;
};

// A folder holding the name files and in.wad, as a user's would.
Folder MapFolder(const std::string& mapwad)
{
    Folder f;
    f.dir = MakeTempDir();
    WriteNameFiles(f.dir, {"STARTAN3"}, {"FLOOR4_8"});
    WriteFile(f.dir + "/in.wad", mapwad);
    f.before = ListDir(f.dir);
    return f;
}

} // namespace

// Any count but three arguments: the banner and the prompt, one key wait, and
// nothing read or created. The name files need not exist.
TEST(Driver, WrongArgumentCountShowsBanner)
{
    // The expected text itself: 14 framed lines of 63 bytes and an empty one.
    for (int i = 0; i < 14; i++)
    {
        ASSERT_EQ(std::string(kBannerLines[i]).size(), 63u) << i;
    }
    ASSERT_EQ(Banner().size(), 14u * 63 + 1);

    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-PC2PSX"},
        {"-PC2PSX", "in.wad"},
        {"-PC2PSX", "in.wad", "out.wad", "extra"},
        {"-PC2PSX", "in.wad", "out.wad", "a", "b"},
        {"-BOGUS", "missing.wad"},
    };
    for (bool withfiles : {false, true})
    {
        for (const auto& args : cases)
        {
            SCOPED_TRACE(::testing::PrintToString(args) + (withfiles ? " with files" : ""));
            std::string dir = MakeTempDir();
            if (withfiles)
            {
                WriteNameFiles(dir, {"A"}, {"B"});
                WriteFile(dir + "/in.wad", PcMap());
            }
            std::vector<std::string> before = ListDir(dir);
            RunResult r = RunVorlan(dir, args, KeysPath());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, Banner() + kPrompt);
            EXPECT_EQ(r.stdinoffset, 1);
            EXPECT_EQ(ListDir(dir), before);
            RemoveTree(dir);
        }
    }
}

// The checks before any WAD is touched, in their order: TEXTURES.txt, then
// FLATS.txt, then the mode, then the input. Each ends the run with its line
// alone, one key wait, status 1, and no output file.
TEST(Driver, EarlyEndsInTheirOrder)
{
    struct Case
    {
        bool textures;
        bool flats;
        bool mapin;
        std::string mode;
        std::string out;
    };
    const std::string notex = "No encuentra el archivo TEXTURES.txt\n";
    const std::string noflats = "No encuentra el archivo FLATS.txt\n";
    const std::string noinput = "No encuentra el archivo in.wad\n";
    const std::vector<Case> cases = {
        {false, true, true, "-PC2PSX", notex},
        {false, false, true, "-DOOM2FINAL", notex},
        {false, false, false, "-pc2psx", notex},
        {false, true, false, "-ENCODE", notex},
        {false, true, true, "-DECODE", notex},
        {true, false, true, "-FINAL2DOOM", noflats},
        {true, false, false, "-bogus", noflats},
        {true, false, true, "-ENCODE", noflats},
        {true, true, true, "-pc2psx", "Desconocido modo -pc2psx\n"},
        {true, true, true, "-doom2final", "Desconocido modo -doom2final\n"},
        {true, true, true, "-Final2Doom", "Desconocido modo -Final2Doom\n"},
        {true, true, true, "PC2PSX", "Desconocido modo PC2PSX\n"},
        {true, true, true, "-PC2PSX ", "Desconocido modo -PC2PSX \n"},
        {true, true, true, "-PC2PSXX", "Desconocido modo -PC2PSXX\n"},
        {true, true, true, "", "Desconocido modo \n"},
        {true, true, false, "-encode", "Desconocido modo -encode\n"},
        {true, true, false, "-PC2PSX", noinput},
        {true, true, false, "-DOOM2FINAL", noinput},
        {true, true, false, "-FINAL2DOOM", noinput},
    };
    for (bool outexists : {false, true})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.mode + " " + c.out + (outexists ? " out.wad exists" : ""));
            std::string dir = MakeTempDir();
            if (c.textures)
            {
                WriteFile(dir + "/TEXTURES.txt", "STARTAN3\n");
            }
            if (c.flats)
            {
                WriteFile(dir + "/FLATS.txt", "FLOOR4_8\n");
            }
            if (c.mapin)
            {
                WriteFile(dir + "/in.wad", PsxMap());
            }
            if (outexists)
            {
                WriteFile(dir + "/out.wad", "old contents");
            }
            std::vector<std::string> before = ListDir(dir);
            RunResult r = RunVorlan(dir, {c.mode, "in.wad", "out.wad"}, KeysPath());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.stdinoffset, 1);
            EXPECT_EQ(ListDir(dir), before);
            if (outexists)
            {
                EXPECT_EQ(ReadFile(dir + "/out.wad"), "old contents");
            }
            RemoveTree(dir);
        }
    }
}

// A name that cannot be stored whole in its 9-byte slot is refused rather
// than cut, since a cut name could match another texture.
TEST(Driver, OverlongNameIsRefused)
{
    std::string dir = MakeTempDir();
    WriteFile(dir + "/TEXTURES.txt", "STARTAN3\nABCDEFGHI\n");
    WriteFile(dir + "/FLATS.txt", "FLOOR4_8\n");
    WriteFile(dir + "/in.wad", PsxMap());
    std::vector<std::string> before = ListDir(dir);
    RunResult r = RunVorlan(dir, {"-DOOM2FINAL", "in.wad", "out.wad"}, KeysPath());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Nombre demasiado largo en TEXTURES.txt: ABCDEFGHI\n");
    EXPECT_EQ(r.stdinoffset, 1);
    EXPECT_EQ(ListDir(dir), before);

    WriteFile(dir + "/TEXTURES.txt", "STARTAN3\n");
    WriteFile(dir + "/FLATS.txt", "FLOOR4_8 TOOLONGNAME\n");
    r = RunVorlan(dir, {"-DOOM2FINAL", "in.wad", "out.wad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Nombre demasiado largo en FLATS.txt: TOOLONGNAME\n");
    EXPECT_EQ(ListDir(dir), before);

    // Behind the 2048th name nothing is read, so a long name there is no
    // fault.
    std::string many;
    for (int i = 0; i < 2048; i++)
    {
        many += "N" + std::to_string(i) + "\n";
    }
    WriteFile(dir + "/FLATS.txt", many + "TOOLONGNAME\n");
    r = RunVorlan(dir, {"-DOOM2FINAL", "in.wad", "out.wad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Presione una tecla para continuar ...\n");
    EXPECT_TRUE(FileExists(dir + "/out.wad"));
    RemoveTree(dir);
}

// A map mode needs the whole map: a directory shorter than the mode's plan is
// refused before the output is created.
TEST(Driver, DirectoryShorterThanPlanIsRefused)
{
    struct Case
    {
        std::string mode;
        int entries;
        int needed;
    };
    const std::vector<Case> cases = {
        {"-PC2PSX", 10, 11},     {"-PC2PSX", 0, 11},      {"-DOOM2FINAL", 12, 13},
        {"-DOOM2FINAL", 11, 13}, {"-FINAL2DOOM", 12, 13}, {"-FINAL2DOOM", 1, 13},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode + " " + std::to_string(c.entries));
        std::vector<Lump> lumps = MapLumps(true, "", "", "");
        lumps.resize((size_t)c.entries);
        Folder f = MapFolder(BuildWad(lumps));
        RunResult r = RunVorlan(f.dir, {c.mode, "in.wad", "out.wad"}, KeysPath());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "El archivo in.wad tiene " + std::to_string(c.entries) +
                             " lumps y el modo " + c.mode + " necesita " +
                             std::to_string(c.needed) + "\n");
        EXPECT_EQ(r.stdinoffset, 1);
        EXPECT_EQ(ListDir(f.dir), f.before);
        RemoveTree(f.dir);
    }
}

// The input's layout does not carry over: wherever its directory and lumps
// lie, the output has its data from offset 12 in plan order and its directory
// behind the last lump, and keeps the input's identification bytes.
TEST(Driver, OutputLayoutDoesNotFollowTheInput)
{
    std::vector<Lump> lumps = MapLumps(true, "", "", "");
    const std::string ident("\x01Z\xFF\x00", 4);

    // Directory first, right behind the header, then the lumps in reverse
    // order, with a gap of junk between them.
    std::string data;
    std::vector<int32_t> pos(lumps.size());
    size_t dirsize = 16 * lumps.size();
    for (size_t k = lumps.size(); k-- > 0;)
    {
        data += "junk";
        pos[k] = (int32_t)(12 + dirsize + data.size());
        data += lumps[k].data;
    }
    std::string dir;
    for (size_t k = 0; k < lumps.size(); k++)
    {
        dir += LE32(pos[k]) + LE32((int32_t)lumps[k].data.size()) + Name8(lumps[k].name);
    }
    std::string in = ident + LE32((int32_t)lumps.size()) + LE32(12) + dir + data;

    for (const char* mode : {"-DOOM2FINAL", "-FINAL2DOOM"})
    {
        SCOPED_TRACE(mode);
        Folder f = MapFolder(in);
        RunResult r = RunVorlan(f.dir, {mode, "in.wad", "out.wad"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kPrompt);
        std::string out = ReadFile(f.dir + "/out.wad");
        EXPECT_EQ(out, BuildOutputWad(lumps, false, ident));
        EXPECT_EQ(CheckWadLayout(out, false), "");
        RemoveTree(f.dir);
    }
}

// Two entries that share their data each get a copy of their own.
TEST(Driver, SharedDataIsCopiedForEachEntry)
{
    std::vector<Lump> lumps = MapLumps(true, "", "", "");
    std::string in = BuildWad(lumps);
    // Point NODES (7) and REJECT (9) at the data of THINGS (1).
    Wad w = ParseWad(in);
    for (int k : {7, 9})
    {
        in.replace((size_t)w.infotableofs + 16 * k, 8,
                   LE32(w.entries[1].filepos) + LE32(w.entries[1].size));
        lumps[(size_t)k].data = lumps[1].data;
    }
    Folder f = MapFolder(in);
    RunResult r = RunVorlan(f.dir, {"-DOOM2FINAL", "in.wad", "out.wad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(f.dir + "/out.wad"), BuildOutputWad(lumps, false));
    RemoveTree(f.dir);
}

// "-PC2PSX" writes the eleven map lumps and then adds LEAFS and ENDOFWAD; the
// map modes copy entries behind their plan plainly, so every entry of the
// output points at data of its own, and the added entries still come last.
TEST(Driver, EntriesBehindThePlan)
{
    struct Case
    {
        std::string mode;
        int entries;
        bool psx;
    };
    const std::vector<Case> cases = {
        {"-PC2PSX", 11, true},      {"-PC2PSX", 13, true},      {"-PC2PSX", 15, true},
        {"-DOOM2FINAL", 13, false}, {"-DOOM2FINAL", 16, false}, {"-FINAL2DOOM", 14, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode + " " + std::to_string(c.entries));
        // A vertex-free, sector-free, side-free map converts to itself, so
        // the expected output is the same lumps in the output layout.
        std::vector<Lump> lumps = MapLumps(true, "", "", "");
        while ((int)lumps.size() < c.entries)
        {
            lumps.push_back({"EXTRA" + std::to_string(lumps.size()),
                             std::string(3 + lumps.size(), (char)('a' + lumps.size()))});
        }
        lumps.resize((size_t)c.entries);
        Folder f = MapFolder(BuildWad(lumps, "IWAD"));
        RunResult r = RunVorlan(f.dir, {c.mode, "in.wad", "out.wad"}, KeysPath());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kPrompt);
        EXPECT_EQ(r.stdinoffset, 1);
        std::string out = ReadFile(f.dir + "/out.wad");
        EXPECT_EQ(out, BuildOutputWad(lumps, c.psx, "IWAD"));
        EXPECT_EQ(CheckWadLayout(out, c.psx), "");
        std::vector<std::string> after = f.before;
        after.push_back("out.wad");
        std::sort(after.begin(), after.end());
        EXPECT_EQ(ListDir(f.dir), after);
        RemoveTree(f.dir);
    }
}

// Sizes that hold no data: nothing is read and the entries go out empty at
// the running offset. A negative size counts as empty.
TEST(Driver, EmptyAndNegativeSizes)
{
    std::vector<Lump> lumps = MapLumps(true, "", "", "");
    std::string in = BuildWad(lumps);
    Wad w = ParseWad(in);
    // THINGS, SIDEDEFS, VERTEXES and SECTORS get sizes below zero.
    for (int k : {1, 3, 4, 8})
    {
        in.replace((size_t)w.infotableofs + 16 * k + 4, 4, LE32(-5 - k));
        lumps[(size_t)k].data = "";
    }
    for (const char* mode : {"-PC2PSX", "-DOOM2FINAL", "-FINAL2DOOM"})
    {
        SCOPED_TRACE(mode);
        bool psx = std::string(mode) == "-PC2PSX";
        Folder f = MapFolder(in);
        RunResult r = RunVorlan(f.dir, {mode, "in.wad", "out.wad"}, KeysPath());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kPrompt);
        EXPECT_EQ(r.stdinoffset, 1);
        EXPECT_EQ(ReadFile(f.dir + "/out.wad"), BuildOutputWad(lumps, psx));
        RemoveTree(f.dir);
    }
}

// An existing MAPOUT is replaced whole, also when it is longer than the new
// output, and MAPOUT may be MAPIN itself.
TEST(Driver, OutputReplacesExistingFile)
{
    std::vector<Lump> lumps = MapLumps(false, "", "", "");
    Folder f = MapFolder(BuildWad(lumps));
    WriteFile(f.dir + "/out.wad", std::string(100000, 'x'));
    RunResult r = RunVorlan(f.dir, {"-PC2PSX", "in.wad", "out.wad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(f.dir + "/out.wad"), BuildOutputWad(lumps, true));

    r = RunVorlan(f.dir, {"-PC2PSX", "in.wad", "in.wad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kPrompt);
    EXPECT_EQ(ReadFile(f.dir + "/in.wad"), BuildOutputWad(lumps, true));
    std::vector<std::string> after = f.before;
    after.push_back("out.wad");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(ListDir(f.dir), after);
    RemoveTree(f.dir);
}

// MAPIN and MAPOUT are paths, not only names in the working folder.
TEST(Driver, PathsInOtherFolders)
{
    std::vector<Lump> lumps = MapLumps(false, "", "", "");
    Folder f = MapFolder("");
    std::string other = MakeTempDir();
    WriteFile(other + "/map.wad", BuildWad(lumps));
    RunResult r = RunVorlan(f.dir, {"-PC2PSX", other + "/map.wad", other + "/psx.wad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kPrompt);
    EXPECT_EQ(ReadFile(other + "/psx.wad"), BuildOutputWad(lumps, true));
    EXPECT_EQ(ListDir(other), (std::vector<std::string>{"map.wad", "psx.wad"}));
    EXPECT_EQ(ListDir(f.dir), f.before);
    RemoveTree(other);
    RemoveTree(f.dir);
}

// With stdin shorter than the number of waits, the waits past its end return
// at once and the run still finishes.
TEST(Driver, KeyWaitsPastEndOfInput)
{
    std::string sides;
    for (int i = 0; i < 5; i++)
    {
        sides += LE16(0) + LE16(0) + Name8("STARTAN3") + Name8("STARTAN3") + Name8("-") + LE16(0);
    }
    Folder f = MapFolder(BuildWad(MapLumps(true, sides, "", "")));
    std::string keys = MakeTempDir();
    WriteFile(keys + "/three", "abc");
    RunResult r = RunVorlan(f.dir, {"-DOOM2FINAL", "in.wad", "out.wad"}, keys + "/three");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stdinoffset, 3);
    std::string trace;
    for (int i = 0; i < 10; i++)
    {
        trace += "Texture (STARTAN3 -> ,0)\n";
    }
    EXPECT_EQ(r.out, trace + kPrompt);
    EXPECT_TRUE(FileExists(f.dir + "/out.wad"));
    RemoveTree(keys);
    RemoveTree(f.dir);
}

// Directory names go out as the input has them, all 8 bytes: bytes behind a
// terminator, and a first byte with bit 7 set, which the map modes keep on an
// empty lump of the map and on an entry behind the map, copied like any other
// lump.
TEST(Driver, LumpNamesKeepAllTheirBytes)
{
    std::vector<Lump> lumps = MapLumps(true, "", "", "");
    lumps.push_back({"EXTRA", "bytes behind the map"});
    std::string in = BuildWad(lumps);
    Wad w = ParseWad(in);
    const std::string odd1("AB\0\x01\x02\x03\x04\x05", 8);
    const std::string odd2("\xD4HINGS\0\0", 8);
    const std::string odd3("\xC5NDOFWAD", 8);
    in.replace((size_t)w.infotableofs + 16 * 5 + 8, 8, odd1);
    in.replace((size_t)w.infotableofs + 16 * 13 + 8, 8, odd2);
    in.replace((size_t)w.infotableofs + 16 * 12 + 8, 8, odd3);
    for (const char* mode : {"-PC2PSX", "-DOOM2FINAL", "-FINAL2DOOM"})
    {
        SCOPED_TRACE(mode);
        Folder f = MapFolder(in);
        RunResult r = RunVorlan(f.dir, {mode, "in.wad", "out.wad"});
        EXPECT_EQ(r.status, 1);
        std::string out = ReadFile(f.dir + "/out.wad");
        Wad o = ParseWad(out);
        ASSERT_GE(o.entries.size(), 14u);
        EXPECT_EQ(o.entries[5].name, odd1);
        EXPECT_EQ(o.entries[12].name, odd3);
        EXPECT_EQ(o.entries[13].name, odd2);
        EXPECT_EQ(EntryData(out, o.entries[13]), lumps[13].data);
        EXPECT_EQ(EntryData(out, o.entries[5]), lumps[5].data);
        RemoveTree(f.dir);
    }
}
