// SPDX-License-Identifier: MIT
// -PSX2PC: a PSX Doom map written back as a PC Doom map. The round trip from
// every Freedoom map through -PC2PSX gives the PC map back byte for byte, and
// through -LEAFS as well but for the tree -LEAFS wrote; a hand-made map holds the vertices that are
// rounded, kept and dropped; the inputs it cannot take are refused with one line.

#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// What a run left: its result, stderr and the output's bytes ("" when none).
struct ToolRun
{
    RunResult r;
    std::string err;
    std::string out;
};

// mode on in.wad into out.wad in dir, with stderr into a file of its own.
ToolRun RunIn(const std::string& dir, const std::string& mode, const std::string& in,
              const std::string& out)
{
    RunOptions options;
    options.stdinpath = KeysPath();
    options.stderrpath = dir + "/" + out + ".err";
    ToolRun run;
    run.r = RunVorlan(dir, {mode, in, out}, options);
    // The Windows build's console lines end in CR LF on stderr too.
    run.err = StdoutText(ReadFile(options.stderrpath));
    run.out = FileExists(dir + "/" + out) ? ReadFile(dir + "/" + out) : "";
    return run;
}

// The faults of one map's round trips, gathered on a worker thread.
struct MapTrip
{
    std::string name;
    std::vector<std::string> faults;
};

// PC -> -PC2PSX -> -PSX2PC, and the same with -LEAFS between. -PC2PSX puts
// LEAFS and ENDOFWAD behind the eleven entries of a standalone map, so
// -PSX2PC meets them at 11 and 12 and gives back the eleven entries in their
// order, with the same bytes, in the same layout: the very file that
// ExtractMaps built (PWAD, lumps back to back, directory last), but that
// from -LEAFS SEGS, SSECTORS and NODES are the ones -LEAFS wrote.
void RoundTrip(MapTrip* t, const std::string& pc)
{
    TempDir dir = InputFolder(pc);
    auto expect = [&](bool ok, const std::string& what)
    {
        if (!ok)
        {
            t->faults.push_back(what);
        }
    };
    ToolRun psx = RunIn(dir.path, "-PC2PSX", "in.wad", "psx.wad");
    expect(psx.out.size() > pc.size(), "-PC2PSX wrote no map");
    ToolRun leafs = RunIn(dir.path, "-LEAFS", "psx.wad", "leafs.wad");
    expect(leafs.out.size() > psx.out.size(), "-LEAFS wrote no map");
    // A map back from -LEAFS keeps its tree: the subsectors split where the
    // console could not clip a leaf, the boxes that hold the leaves. PC node
    // records have the PSX ones' shape.
    std::vector<Lump> lumps;
    Wad w = ParseWad(pc);
    Wad l = ParseWad(leafs.out);
    for (size_t k = 0; k < w.entries.size(); k++)
    {
        bool tree = k == L_SEGS || k == L_SSECTORS || k == L_NODES;
        lumps.push_back({EntryName(w.entries[k]), tree && k < l.entries.size()
                                                      ? EntryData(leafs.out, l.entries[k])
                                                      : EntryData(pc, w.entries[k])});
    }
    const std::string fromleafs = BuildWad(lumps);
    const std::pair<const char*, const std::string*> sources[] = {{"psx.wad", &pc},
                                                                  {"leafs.wad", &fromleafs}};
    for (const auto& source : sources)
    {
        const std::string& want = *source.second;
        ToolRun back = RunIn(dir.path, "-PSX2PC", source.first, "back.wad");
        std::string label = std::string("-PSX2PC of ") + source.first;
        expect(back.r.status == 1 && back.r.out == kPrompt, label + ": run " + back.r.out);
        expect(back.err.empty(), label + ": stderr " + back.err);
        expect(back.out == want, label + ": not the PC map's bytes");
        if (back.out != want && !back.out.empty())
        {
            Wad a = ParseWad(want);
            Wad b = ParseWad(back.out);
            expect(a.entries.size() == b.entries.size(),
                   label + ": " + std::to_string(b.entries.size()) + " entries");
            for (size_t k = 0; k < a.entries.size() && k < b.entries.size(); k++)
            {
                expect(EntryName(a.entries[k]) == EntryName(b.entries[k]) &&
                           EntryData(want, a.entries[k]) == EntryData(back.out, b.entries[k]),
                       label + ": entry " + std::to_string(k) + " " + EntryName(b.entries[k]));
            }
        }
    }
}

TEST(Psx2Pc, FreedoomRoundTrip)
{
    ForEachFreedoomWad(
        [](const GameWad& g)
        {
            std::vector<MapWad> maps = ExtractMaps(ReadFile(g.path));
            ASSERT_GT(maps.size(), 30u);
            std::vector<MapTrip> trips(maps.size());
            ParallelFor(maps.size(), 2, 8,
                        [&](size_t i)
                        {
                            trips[i].name = maps[i].name;
                            RoundTrip(&trips[i], maps[i].wad);
                        });
            for (const MapTrip& t : trips)
            {
                for (const std::string& f : t.faults)
                {
                    ADD_FAILURE() << g.file << " " << t.name << ": " << f;
                }
            }
            ::testing::Test::RecordProperty(g.file + " maps", std::to_string(maps.size()));
        });
}

// 16.16 fixed point from a whole part and a fraction in 1/65536.
int32_t Fixed(int whole, int fraction = 0)
{
    return (int32_t)((uint32_t)whole << 16) + fraction;
}

struct Vertex
{
    int32_t x;
    int32_t y;
};

// A hand-made PSX Doom map: a four-sided room of one subsector with no
// nodes, whose walls use vertices 0 to 3 (16.16, in vertexes), with the
// vertices behind them used by the leaf's closing edges (along no seg) where
// leafonly says so, and by nothing else. Sidedefs in 30-byte records,
// sectors in 28-byte records with the flags and value given.
struct HandMap
{
    std::vector<Vertex> vertexes;
    std::vector<bool> leafonly; // for vertex 4 on
    std::vector<std::pair<int, int>> sectorflags;
};

std::string SectorRecord(int i, bool psx, int flags, int vol)
{
    std::string r = LE16(8 * i) + LE16(128 + i) + Name8("FLOOR" + std::to_string(i)) +
                    Name8("CEIL" + std::to_string(i)) + LE16(160 + i) + LE16(i) + LE16(10 + i);
    if (psx)
    {
        r += std::string(1, (char)flags) + std::string(1, (char)vol);
    }
    return r;
}

// The map's lumps in PSX form, or with pc the PC form that -PSX2PC gives,
// whose vertices are pc's (whole units).
std::vector<Lump> HandLumps(const HandMap& m, const std::vector<Vertex>* pc = nullptr)
{
    bool psx = pc == nullptr;
    std::vector<Lump> lumps = MapLumps(psx, "", "", "");
    std::string lines, sides, segs;
    for (int i = 0; i < 4; i++)
    {
        lines += LE16(i) + LE16((i + 1) % 4) + LE16(1) + LE16(0) + LE16(0) + LE16(i) + LE16(-1);
        sides += LE16(i) + LE16(-i) + Name8("-") + Name8("-") + Name8("WALL" + std::to_string(i)) +
                 LE16(0);
        segs += LE16(i) + LE16((i + 1) % 4) + LE16(16384 * i) + LE16(i) + LE16(0) + LE16(0);
    }
    std::string vertexes;
    for (const Vertex& v : psx ? m.vertexes : *pc)
    {
        vertexes += psx ? LE32(v.x) + LE32(v.y) : LE16(v.x) + LE16(v.y);
    }
    std::string sectors;
    for (size_t i = 0; i < m.sectorflags.size(); i++)
    {
        sectors += SectorRecord((int)i, psx, m.sectorflags[i].first, m.sectorflags[i].second);
    }
    lumps[2].data = lines;
    lumps[3].data = sides;
    lumps[4].data = vertexes;
    lumps[5].data = segs;
    lumps[6].data = LE16(4) + LE16(0); // one subsector of the four segs
    lumps[7].data = "";                // no nodes
    lumps[8].data = sectors;
    if (psx)
    {
        std::string leaf;
        int n = 4;
        for (int i = 0; i < 4; i++)
        {
            leaf += LE16(i) + LE16(i);
        }
        for (size_t k = 0; k < m.leafonly.size(); k++)
        {
            if (m.leafonly[k])
            {
                leaf += LE16(4 + (int)k) + LE16(-1);
                n++;
            }
        }
        lumps[11].data = LE16(n) + leaf;
    }
    return lumps;
}

// The room's corners in whole units, and in 16.16.
const std::vector<Vertex> kCorners = {{0, 0}, {64, 0}, {64, 64}, {0, 64}};
const std::vector<Vertex> kFixedCorners = {
    {Fixed(0), Fixed(0)}, {Fixed(64), Fixed(0)}, {Fixed(64), Fixed(64)}, {Fixed(0), Fixed(64)}};

std::vector<Vertex> Join(std::vector<Vertex> a, const std::vector<Vertex>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Fractions are rounded to the nearest unit, halves away from zero, and
// counted once per vertex; the trailing vertices that only LEAFS uses go,
// and a vertex that nothing uses is the map's own: it stays, and so does
// every vertex before it.
TEST(Psx2Pc, VertexesRoundedKeptAndDropped)
{
    const Vertex half = {Fixed(64, 0x8000), Fixed(-11, 0x8000)}; // 64.5, -10.5
    const Vertex near = {Fixed(0), Fixed(63, 0x4000)};           // 0, 63.25
    const Vertex edge = {Fixed(32767, 0xC000), Fixed(-32768)};   // 32767.75: past the top
    const Vertex corner = {Fixed(32, 0x1234), Fixed(32, 0x8000)};
    const Vertex spare = {Fixed(-300), Fixed(7)};
    const std::vector<Vertex> fractional = {kFixedCorners[0], half, near, kFixedCorners[3]};
    const std::vector<Vertex> rounded = {kCorners[0], {65, -11}, {0, 63}, kCorners[3]};
    struct Case
    {
        std::string label;
        std::vector<Vertex> vertexes; // 16.16
        std::vector<bool> leafonly;
        std::vector<Vertex> expect; // whole units
        int rounded;
    };
    const std::vector<Case> cases = {
        {"whole units, nothing behind", kFixedCorners, {}, kCorners, 0},
        {"fractions on the walls", fractional, {}, rounded, 2},
        {"corners only LEAFS uses go, fractions and all",
         Join(kFixedCorners, {corner, corner}),
         {true, true},
         kCorners,
         0},
        {"unused vertices stay",
         Join(kFixedCorners, {spare, edge}),
         {false, false},
         Join(kCorners, {{-300, 7}, {32767, -32768}}),
         1},
        {"an unused vertex ends the corners that go",
         Join(fractional, {corner, spare, corner, corner}),
         {true, false, true, true},
         Join(rounded, {{32, 33}, {-300, 7}}),
         3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        HandMap m = {c.vertexes, c.leafonly, {{0, 0}, {0, 0}, {0, 0}}};
        std::vector<Lump> psx = HandLumps(m);
        psx.push_back({"EXTRA", "behind the map"});
        TempDir dir = InputFolder(BuildWad(psx, "IWAD"));
        ToolRun run = RunIn(dir.path, "-PSX2PC", "in.wad", "out.wad");
        EXPECT_EQ(run.r.status, 1);
        EXPECT_EQ(run.r.out, kPrompt);
        EXPECT_EQ(run.r.stdinoffset, 1);
        std::vector<Lump> pc = HandLumps(m, &c.expect);
        pc.push_back({"EXTRA", "behind the map"});
        EXPECT_EQ(run.out, BuildWad(pc, "PWAD"));
        EXPECT_EQ(run.err, c.rounded == 0
                               ? std::string()
                               : ReportLine("out.wad", std::to_string(c.rounded) +
                                                           " vertices con fraccion, redondeados a "
                                                           "la unidad mas cercana"));
    }
}

// The flags and value a PC sector cannot keep are counted; the rest of the
// record is the PSX one's first 26 bytes.
TEST(Psx2Pc, SectorFlagsCounted)
{
    HandMap m = {kFixedCorners, {}, {{1, 0}, {0, 0}, {0, 3}, {255, 255}}};
    TempDir dir = InputFolder(BuildWad(HandLumps(m)));
    ToolRun run = RunIn(dir.path, "-PSX2PC", "in.wad", "out.wad");
    EXPECT_EQ(run.r.out, kPrompt);
    EXPECT_EQ(run.out, BuildWad(HandLumps(m, &kCorners)));
    EXPECT_EQ(run.err,
              "vorlan: out.wad: 3 sectores con flags o vol distintos de cero, que un mapa de PC no "
              "guarda\n");
}

const HandMap kRoom = {kFixedCorners, {}, {{0, 0}, {0, 0}, {0, 0}}};

// The PSX map's lumps with numbered sidedefs (12-byte records).
std::vector<Lump> NumberedSides(std::vector<Lump> lumps)
{
    std::string sides;
    for (size_t at = 0; at + 30 <= lumps[3].data.size(); at += 30)
    {
        sides += lumps[3].data.substr(at, 4) + LE16(0) + LE16(0) + LE16(1) +
                 lumps[3].data.substr(at + 28, 2);
    }
    lumps[3].data = sides;
    return lumps;
}

// The PSX map's lumps with numbered sectors (16-byte records).
std::vector<Lump> NumberedSectors(std::vector<Lump> lumps)
{
    std::string sectors;
    for (size_t at = 0; at + 28 <= lumps[8].data.size(); at += 28)
    {
        const std::string& s = lumps[8].data;
        sectors += s.substr(at, 4) + LE16(2) + LE16(3) + s.substr(at + 20, 8);
    }
    lumps[8].data = sectors;
    return lumps;
}

// A map of the other games is named with the mode that makes it a PSX Doom
// map: a PC map (4-byte vertices, with entries behind it so that the count
// is a PSX map's) and a PSX Final Doom map (numbered sides or sectors).
TEST(Psx2Pc, OtherGamesRefused)
{
    std::vector<Lump> pc = HandLumps(kRoom, &kCorners);
    pc.push_back({"DEHACKED", "patch"});
    pc.push_back({"PAD", "x"});
    std::vector<Lump> next = HandLumps(kRoom, &kCorners);
    next.push_back({"MAP02", ""});
    next.push_back({"THINGS", "next map"});
    std::vector<Lump> psx = HandLumps(kRoom);
    const std::string final =
        "El archivo in.wad tiene un mapa de PSX Final Doom, no de PSX Doom: use -FINAL2DOOM\n";
    ExpectRefused({
        {"-PSX2PC",
         {"PC map", BuildWad(pc),
          "El archivo in.wad tiene un mapa de PC Doom, use -PC2PSX antes\n"}},
        {"-PSX2PC",
         {"PC map and the next", BuildWad(next),
          "El archivo in.wad tiene mas de un mapa (la entrada 11 es MAP02); saque uno con "
          "-MAP01\n"}},
        {"-PSX2PC", {"numbered sides", BuildWad(NumberedSides(psx)), final}},
        {"-PSX2PC", {"numbered sectors", BuildWad(NumberedSectors(psx)), final}},
        {"-PSX2PC", {"both numbered", BuildWad(NumberedSectors(NumberedSides(psx))), final}},
    });
}

// A copy of lumps with lump k's data replaced.
std::vector<Lump> With(std::vector<Lump> lumps, int k, const std::string& data)
{
    lumps[(size_t)k].data = data;
    return lumps;
}

TEST(Psx2Pc, BadInputsRefused)
{
    std::vector<Lump> psx = HandLumps(kRoom);
    std::vector<Lump> twelve(psx.begin(), psx.begin() + 12);
    std::string wad = BuildWad(psx);
    std::string sectors = psx[8].data;
    std::string sides = psx[3].data;
    // Side 0 faces sector 3 of three.
    std::string farside = sides.substr(0, 28) + LE16(3) + sides.substr(30);
    auto records = [](const char* lump, size_t bytes, int len)
    {
        return std::string("Lump ") + lump + " de " + std::to_string(bytes) +
               " bytes no es de registros enteros de " + std::to_string(len) + " bytes\n";
    };
    ExpectRefused({
        {"-PSX2PC",
         {"twelve entries", BuildWad(twelve),
          "El archivo in.wad tiene 12 lumps y el modo -PSX2PC necesita 13\n"}},
        {"-PSX2PC",
         {"compressed VERTEXES", MarkEntry(wad, 4),
          "Lump VERTEXES comprimido, use -DECODE antes\n"}},
        {"-PSX2PC",
         {"compressed LEAFS", MarkEntry(wad, 11), "Lump LEAFS comprimido, use -DECODE antes\n"}},
        {"-PSX2PC",
         {"VERTEXES cut", BuildWad(With(psx, 4, psx[4].data + "abc")), records("VERTEXES", 35, 8)}},
        {"-PSX2PC",
         {"SIDEDEFS cut", BuildWad(With(psx, 3, sides + "x")), records("SIDEDEFS", 121, 30)}},
        {"-PSX2PC",
         {"SECTORS cut", BuildWad(With(psx, 8, sectors + "xy")), records("SECTORS", 86, 28)}},
        {"-PSX2PC",
         {"SEGS cut", BuildWad(With(psx, 5, psx[5].data + "s")), records("SEGS", 49, 12)}},
        {"-PSX2PC",
         {"a side past the sectors", BuildWad(With(psx, 3, farside)),
          "Lump SIDEDEFS: el registro 0 usa un indice fuera de rango\n"}},
    });
}

// The banner stays as it was on stdout; the mode is named on stderr with the
// other modes added since.
TEST(Psx2Pc, NamedAfterTheBanner)
{
    TempDir dir = NamesFolder();
    RunOptions options;
    options.stderrpath = dir.path + "/err";
    RunResult r = RunVorlan(dir.path, {}, options);
    std::string err = StdoutText(ReadFile(options.stderrpath));
    const std::string line = "vorlan: (-PSX2PC) Convierte Mapa Psx Doom a Pc Doom\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(r.out.find("PSX2PC"), std::string::npos);
    EXPECT_EQ(r.status, 1);
}

} // namespace
