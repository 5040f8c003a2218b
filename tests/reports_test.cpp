// SPDX-License-Identifier: MIT
// What the map modes report on stderr beside their output, which stays as
// it was: the entries -PC2PSX leaves out, the hint of a PC map given to a
// PSX mode, what the console's loader will refuse or misread, and the names
// that the name files do not hold.

#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct Reported
{
    RunResult r;
    std::string out; // MAPOUT's bytes
    std::string err; // everything on stderr
};

// mode on wad as in.wad, with these name files; stderr goes to a file
// outside the run's folder.
Reported RunReporting(const std::string& mode, const std::string& wad,
                      const std::string& textures = kTexturesFile,
                      const std::string& flats = kFlatsFile)
{
    TempDir dir;
    TempDir side;
    WriteFile(dir.path + "/TEXTURES.txt", textures);
    WriteFile(dir.path + "/FLATS.txt", flats);
    WriteFile(dir.path + "/in.wad", wad);
    RunOptions o;
    o.stdinpath = KeysPath();
    o.stderrpath = side.path + "/stderr";
    Reported rep;
    rep.r = RunVorlan(dir.path, {mode, "in.wad", "out.wad"}, o);
    rep.out = ReadFile(dir.path + "/out.wad");
    rep.err = ReadFile(side.path + "/stderr");
    return rep;
}

} // namespace

// GL nodes right behind BLOCKMAP would stand where the console reads LEAFS:
// -PC2PSX leaves them out and says so; the entries behind them are copied.
TEST(Reports, PcToPsxLeavesGlNodesOut)
{
    std::vector<Lump> map = MapLumps(false, "", "", "");
    std::vector<Lump> in = map;
    for (const char* gl : {"GL_MAP01", "GL_VERT", "GL_SEGS", "GL_SSECT", "GL_NODES"})
    {
        in.push_back({gl, std::string(gl) + " bytes"});
    }
    in.push_back({"EXTRA", "behind the map"});
    map.push_back({"EXTRA", "behind the map"});
    Reported rep = RunReporting("-PC2PSX", BuildWad(in));
    EXPECT_EQ(rep.r.out, kPrompt);
    EXPECT_EQ(rep.out, BuildOutputWad(map, true));
    EXPECT_EQ(CheckWadLayout(rep.out, true), "");
    EXPECT_NE(
        rep.err.find(
            "Sin los 5 lumps GL_ de detras de BLOCKMAP: la consola lee la entrada 11 como LEAFS\n"),
        std::string::npos)
        << rep.err;
}

// A PC map of 11 entries given to a PSX mode keeps its error line, the
// count of entries; the way on follows on stderr.
TEST(Reports, PcMapGivenToAPsxModeNamesTheWayOn)
{
    for (const char* mode : {"-DOOM2FINAL", "-FINAL2DOOM", "-LEAFS"})
    {
        SCOPED_TRACE(mode);
        Reported rep = RunReporting(mode, BuildWad(MapLumps(false, "", "", "")));
        EXPECT_EQ(rep.r.out, std::string("El archivo in.wad tiene 11 lumps y el modo ") + mode +
                                 " necesita 13\n");
        EXPECT_EQ(rep.err, "El archivo in.wad tiene un mapa de PC Doom, use -PC2PSX antes\n");
        EXPECT_TRUE(rep.out.empty());
    }
}
