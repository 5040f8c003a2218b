// SPDX-License-Identifier: MIT
// Every map of Freedoom's two game WADs through the three map modes in turn:
// the PC map to PSX Doom ("-PC2PSX"), that to PSX Final Doom ("-DOOM2FINAL")
// with name lists made from the same WAD's textures and flats, and that back
// to PSX Doom ("-FINAL2DOOM"). Each output is checked against what the record
// formats and the name rules say it must hold, computed here from the input.

#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

const int kMaxNames = 2048;

// A name list as the tool loads it: the first 2048 names, each at its first
// position.
struct NameList
{
    std::vector<std::string> names;
    std::unordered_map<std::string, int> first;

    explicit NameList(const std::vector<std::string>& all) : names(all)
    {
        for (int i = 0; i < (int)all.size() && i < kMaxNames; i++)
        {
            first.emplace(all[(size_t)i], i);
        }
    }

    // Slot n's name: listed, or "-" for the slots the list does not fill.
    std::string Slot(int n) const
    {
        return n < (int)names.size() ? names[(size_t)n] : "-";
    }

    // What a lookup gives: the first slot holding the name, 2048 for none.
    int Lookup(const std::string& name) const
    {
        auto it = first.find(name);
        if (it != first.end())
        {
            return it->second;
        }
        if (name == "-" && names.size() < (size_t)kMaxNames)
        {
            return (int)names.size();
        }
        return kMaxNames;
    }

    // The 8 bytes a number-form field comes back as.
    std::string Back(int number) const
    {
        if (number == 0xFFFF || number >= kMaxNames)
        {
            return Name8("-");
        }
        return Name8(Slot(number));
    }
};

// A name field as the tool reads it: up to its first zero byte.
std::string FieldName(const std::string& s, size_t at)
{
    std::string f = s.substr(at, 8);
    size_t z = f.find('\0');
    return z == std::string::npos ? f : f.substr(0, z);
}

int U16(const std::string& s, size_t at)
{
    return (uint16_t)GetLE16(s, at);
}

struct MapCheck
{
    std::string name;
    std::vector<std::string> faults;
    long long lookups = 0;
    long long unlisted = 0; // names a map uses that its WAD's lists lack

    void Fault(const std::string& what)
    {
        if (faults.size() < 20)
        {
            faults.push_back(what);
        }
    }

    void Expect(bool ok, const std::string& what)
    {
        if (!ok)
        {
            Fault(what);
        }
    }
};

std::string Lumpdata(const std::string& wad, const Wad& w, int k)
{
    return EntryData(wad, w.entries[(size_t)k]);
}

// Header, directory and the lumps that a mode must only copy.
void CheckCommon(MapCheck& c, const std::string& step, const RunResult& r,
                 const std::string& expectout, const std::string& in, const Wad& inw,
                 const std::string& out, const Wad& outw, bool psxentries,
                 const std::vector<int>& converted)
{
    c.Expect(r.status == 1, step + ": exit status " + std::to_string(r.status));
    c.Expect(r.out == expectout, step + ": stdout differs (" + std::to_string(r.out.size()) +
                                     " bytes, expected " + std::to_string(expectout.size()) + ")");
    std::string layout = CheckWadLayout(out, psxentries);
    c.Expect(layout.empty(), step + ": " + layout);
    c.Expect(out.substr(0, 4) == in.substr(0, 4), step + ": identification changed");
    size_t expectcount = inw.entries.size() + (psxentries ? 2 : 0);
    if (outw.entries.size() != expectcount)
    {
        c.Fault(step + ": " + std::to_string(outw.entries.size()) + " entries");
        return;
    }
    for (size_t k = 0; k < inw.entries.size(); k++)
    {
        c.Expect(outw.entries[k].name == inw.entries[k].name,
                 step + ": name of entry " + std::to_string(k));
        bool isconverted = false;
        for (int x : converted)
        {
            isconverted |= (int)k == x;
        }
        if (!isconverted)
        {
            c.Expect(Lumpdata(out, outw, (int)k) == Lumpdata(in, inw, (int)k) &&
                         outw.entries[k].size == inw.entries[k].size,
                     step + ": copied lump " + EntryName(inw.entries[k]) + " differs");
        }
    }
}

void CheckMap(MapCheck& c, const std::string& pc, const NameList& textures, const NameList& flats)
{
    TempDir tmp;
    const std::string& dir = tmp.path;
    WriteNameFiles(dir, textures.names, flats.names);
    WriteFile(dir + "/map.wad", pc);
    Wad pcw = ParseWad(pc);
    if (pcw.entries.size() != 11)
    {
        c.Fault("extracted map has " + std::to_string(pcw.entries.size()) + " entries");
        return;
    }

    // PC Doom to PSX Doom.
    RunResult r = RunVorlan(dir, {"-PC2PSX", "map.wad", "psx.wad"});
    std::string psx = ReadFile(dir + "/psx.wad");
    Wad psxw = ParseWad(psx);
    CheckCommon(c, "-PC2PSX", r, kPrompt, pc, pcw, psx, psxw, true, {L_VERTEXES, L_SECTORS});
    if (!c.faults.empty())
    {
        return;
    }
    std::string vin = Lumpdata(pc, pcw, L_VERTEXES);
    std::string vout = Lumpdata(psx, psxw, L_VERTEXES);
    size_t nv = vin.size() / 4;
    c.Expect(vout.size() == nv * 8, "-PC2PSX: VERTEXES size");
    for (size_t i = 0; i < nv && vout.size() == nv * 8; i++)
    {
        for (int axis = 0; axis < 2; axis++)
        {
            int v = GetLE16(vin, 4 * i + 2 * (size_t)axis);
            if (GetLE32(vout, 8 * i + 4 * (size_t)axis) != v * 65536)
            {
                c.Fault("-PC2PSX: vertex " + std::to_string(i) + " not in fixed point");
            }
        }
    }
    std::string sin = Lumpdata(pc, pcw, L_SECTORS);
    std::string spsx = Lumpdata(psx, psxw, L_SECTORS);
    size_t ns = sin.size() / 26;
    c.Expect(spsx.size() == ns * 28, "-PC2PSX: SECTORS size");
    for (size_t i = 0; i < ns && spsx.size() == ns * 28; i++)
    {
        c.Expect(spsx.substr(28 * i, 28) == sin.substr(26 * i, 26) + std::string(2, '\0'),
                 "-PC2PSX: sector " + std::to_string(i));
    }
    c.Expect(ListDir(dir) ==
                 std::vector<std::string>{"FLATS.txt", "TEXTURES.txt", "map.wad", "psx.wad"},
             "-PC2PSX: files in the folder");

    // PSX Doom to PSX Final Doom, with the trace lines it must print.
    std::string trace;
    std::string sides = Lumpdata(psx, psxw, L_SIDEDEFS);
    size_t nsides = sides.size() / 30;
    std::vector<int> sidenums;
    for (size_t i = 0; i < nsides; i++)
    {
        for (int t = 0; t < 3; t++)
        {
            std::string n = FieldName(sides, 30 * i + 4 + 8 * (size_t)t);
            int num = 0xFFFF;
            if (n != "-")
            {
                num = textures.Lookup(n);
                trace += "Texture (" + n + " -> ," + std::to_string(num) + ")\n";
                c.lookups++;
                c.unlisted += num == kMaxNames;
            }
            sidenums.push_back(num);
        }
    }
    std::vector<int> sectornums;
    for (size_t i = 0; i < ns; i++)
    {
        for (int t = 0; t < 2; t++)
        {
            std::string n = FieldName(spsx, 28 * i + 4 + 8 * (size_t)t);
            int num = flats.Lookup(n);
            trace += "Flat (" + n + " -> ," + std::to_string(num) + ")\n";
            c.lookups++;
            c.unlisted += num == kMaxNames;
            sectornums.push_back(num);
        }
    }
    r = RunVorlan(dir, {"-DOOM2FINAL", "psx.wad", "final.wad"});
    std::string fin = ReadFile(dir + "/final.wad");
    Wad finw = ParseWad(fin);
    CheckCommon(c, "-DOOM2FINAL", r, trace + kPrompt, psx, psxw, fin, finw, false,
                {L_SIDEDEFS, L_SECTORS});
    if (!c.faults.empty())
    {
        return;
    }
    std::string sfin = Lumpdata(fin, finw, L_SIDEDEFS);
    c.Expect(sfin.size() == nsides * 12, "-DOOM2FINAL: SIDEDEFS size");
    for (size_t i = 0; i < nsides && sfin.size() == nsides * 12; i++)
    {
        const std::string a = sides.substr(30 * i, 30);
        const std::string b = sfin.substr(12 * i, 12);
        bool ok = b.substr(0, 4) == a.substr(0, 4) && b.substr(10, 2) == a.substr(28, 2);
        for (int t = 0; t < 3; t++)
        {
            ok = ok && U16(b, 4 + 2 * (size_t)t) == sidenums[3 * i + (size_t)t];
        }
        c.Expect(ok, "-DOOM2FINAL: sidedef " + std::to_string(i));
    }
    std::string secfin = Lumpdata(fin, finw, L_SECTORS);
    c.Expect(secfin.size() == ns * 16, "-DOOM2FINAL: SECTORS size");
    for (size_t i = 0; i < ns && secfin.size() == ns * 16; i++)
    {
        const std::string a = spsx.substr(28 * i, 28);
        const std::string b = secfin.substr(16 * i, 16);
        bool ok = b.substr(0, 4) == a.substr(0, 4) && b.substr(8, 8) == a.substr(20, 8) &&
                  U16(b, 4) == sectornums[2 * i] && U16(b, 6) == sectornums[2 * i + 1];
        c.Expect(ok, "-DOOM2FINAL: sector " + std::to_string(i));
    }

    // And back to PSX Doom: names for numbers, no lookups.
    r = RunVorlan(dir, {"-FINAL2DOOM", "final.wad", "back.wad"});
    std::string back = ReadFile(dir + "/back.wad");
    Wad backw = ParseWad(back);
    CheckCommon(c, "-FINAL2DOOM", r, kPrompt, fin, finw, back, backw, false,
                {L_SIDEDEFS, L_SECTORS});
    if (!c.faults.empty())
    {
        return;
    }
    std::string sback = Lumpdata(back, backw, L_SIDEDEFS);
    c.Expect(sback.size() == nsides * 30, "-FINAL2DOOM: SIDEDEFS size");
    for (size_t i = 0; i < nsides && sback.size() == nsides * 30; i++)
    {
        std::string expect = sides.substr(30 * i, 4);
        for (int t = 0; t < 3; t++)
        {
            expect += textures.Back(sidenums[3 * i + (size_t)t]);
        }
        expect += sides.substr(30 * i + 28, 2);
        c.Expect(sback.substr(30 * i, 30) == expect, "-FINAL2DOOM: sidedef " + std::to_string(i));
    }
    std::string secback = Lumpdata(back, backw, L_SECTORS);
    c.Expect(secback.size() == ns * 28, "-FINAL2DOOM: SECTORS size");
    for (size_t i = 0; i < ns && secback.size() == ns * 28; i++)
    {
        std::string expect = spsx.substr(28 * i, 4) + flats.Back(sectornums[2 * i]) +
                             flats.Back(sectornums[2 * i + 1]) + spsx.substr(28 * i + 20, 8);
        c.Expect(secback.substr(28 * i, 28) == expect, "-FINAL2DOOM: sector " + std::to_string(i));
    }
    // All that the map uses is listed, so the round trip gives the PSX map's
    // lumps back byte for byte.
    if (c.unlisted == 0)
    {
        c.Expect(sback == sides, "-FINAL2DOOM: SIDEDEFS not the PSX map's");
        c.Expect(secback == spsx, "-FINAL2DOOM: SECTORS not the PSX map's");
    }
}

void CheckWad(const std::string& file, size_t expectmaps)
{
    std::string path = FreedoomPath(file);
    if (path.empty())
    {
        SKIP_OR_FAIL_IN_CI(file << " is not installed (Debian package freedoom)");
    }
    std::string wad = ReadFile(path);
    Wad w = ParseWad(wad);
    std::vector<MapWad> maps = ExtractMaps(wad);
    std::vector<std::string> texnames = WadTextureNames(wad);
    std::vector<std::string> flatnames = WadFlatNames(wad);

    // Preconditions, the test's own fixtures: one standalone map per THINGS
    // entry, each a marker and the ten lumps with the WAD's own bytes; name
    // lists of unique, storable names.
    size_t things = 0;
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < w.entries.size(); i++)
    {
        things += EntryName(w.entries[i]) == "THINGS";
        index.emplace(EntryName(w.entries[i]), i);
    }
    ASSERT_EQ(maps.size(), things);
    ASSERT_EQ(maps.size(), expectmaps);
    for (const MapWad& m : maps)
    {
        Wad mw = ParseWad(m.wad);
        ASSERT_EQ(mw.entries.size(), 11u) << m.name;
        ASSERT_TRUE(index.count(m.name)) << m.name;
        size_t at = index[m.name];
        for (size_t k = 0; k < 11; k++)
        {
            ASSERT_EQ(mw.entries[k].name, w.entries[at + k].name) << m.name << " " << k;
            ASSERT_EQ(EntryData(m.wad, mw.entries[k]), EntryData(wad, w.entries[at + k]))
                << m.name << " " << k;
        }
        ASSERT_EQ(CheckWadLayout(m.wad, false), "") << m.name;
    }
    for (const auto* list : {&texnames, &flatnames})
    {
        ASSERT_GT(list->size(), 100u);
        ASSERT_LE(list->size(), (size_t)kMaxNames);
        ASSERT_EQ(std::set<std::string>(list->begin(), list->end()).size(), list->size());
        for (const std::string& n : *list)
        {
            ASSERT_TRUE(!n.empty() && n.size() <= 8 &&
                        n.find_first_of(std::string(" \t\r\n\v\f\0", 7)) == std::string::npos)
                << "unusable name " << ::testing::PrintToString(n);
        }
    }
    for (const std::string& n : flatnames)
    {
        ASSERT_TRUE(index.count(n)) << n;
        ASSERT_EQ(w.entries[index[n]].size, 4096) << "flat " << n << " is not 64 by 64";
    }

    NameList textures(texnames);
    NameList flats(flatnames);
    std::vector<MapCheck> checks(maps.size());
    ParallelFor(maps.size(), 2, 8,
                [&](size_t i)
                {
                    checks[i].name = maps[i].name;
                    CheckMap(checks[i], maps[i].wad, textures, flats);
                });

    long long lookups = 0;
    for (const MapCheck& c : checks)
    {
        lookups += c.lookups;
        for (const std::string& f : c.faults)
        {
            ADD_FAILURE() << file << " " << c.name << ": " << f;
        }
        // The lists come from the same WAD, so every name its maps use is
        // in them.
        EXPECT_EQ(c.unlisted, 0) << file << " " << c.name;
    }
    EXPECT_GT(lookups, 0);
    ::testing::Test::RecordProperty("lookups", std::to_string(lookups));
}

} // namespace

TEST(FreedoomMaps, Freedoom1)
{
    CheckWad("freedoom1.wad", 36);
}

TEST(FreedoomMaps, Freedoom2)
{
    CheckWad("freedoom2.wad", 32);
}
