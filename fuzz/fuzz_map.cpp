// SPDX-License-Identifier: MIT
// Fuzz target for map/'s parser: the input is a WAD image, loaded as the
// whole-map modes load it (a PSX map when entry 11 is LEAFS, else a PC one:
// M_LoadMap, then SIDEDEFS, SECTORS and LEAFS), in process, a refusal caught
// by the exit hook.
//
// A map that the loader takes must be what its header promises, checked
// here against the lumps' bytes read on their own: every record whole and
// parsed field for field, every index in range, a node tree from the last
// node that reaches every node once and no subsector twice. And a map that
// is all of that must be taken. LEAFS read exactly
// must give its own bytes back through M_LeafsLump, and the leaves read as
// far as they go keep every index in range.

#include "fuzz/fuzz_wad.h"
#include "map/m_check.h"
#include "map/m_map.h"
#include "testlib/wadimage.h"
#include "wad/w_wad.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static void Fail(const char* what)
{
    FuzzFail("fuzz_map", what);
}

// The state of the steps, in statics: a refusal leaves their frames behind.
static map_t map;
// Filled in turn by the exact and the lenient reading of LEAFS, and freed between the two and at
// the start of the next input.
static mleafs_t leafs;
// Besides choosing the record forms for the checks, this tells how far Load came: it is still 0
// when a lump check refused the input before M_LoadMap was called.
static int maplumps;
// Set by CheckSidesAndSectors before it tries LoadSides, because a step run through FuzzTry takes
// no arguments. sectorlen serves LoadSectors the same way.
static int sidelen;
static int sectorlen;
static bool leafsexact;
static int leafsread;

static void Load(void)
{
    // A PSX map when entry 11 is LEAFS, as the modes that take either form
    // tell them.
    int lumps = numlumps >= PSXMAPLUMPS && M_EntryIs(ML_LEAFS, M_MapLumpName(ML_LEAFS))
                    ? PSXMAPLUMPS
                    : PCMAPLUMPS;
    W_CheckUncompressed(0, lumps);
    W_CheckLumpBounds(0, lumps, false);
    // Must stay behind the two lump checks and ahead of M_LoadMap. The caller reads 0 as refused
    // before the load, and skips the comparison with MapIsWhole; a refusal by M_LoadMap itself has
    // to be compared.
    maplumps = lumps;
    M_LoadMap(&map, maplumps);
}

static void LoadSides(void)
{
    M_LoadSides(&map, sidelen);
}

static void LoadSectors(void)
{
    M_LoadSectors(&map, sectorlen);
}

static void ReadLeafsExact(void)
{
    leafsexact = M_ParseLeafs(&map, &leafs);
}

static void ReadLeafsAsFar(void)
{
    leafsread = M_ReadLeafs(&map, &leafs);
}

// The bytes of entry lump of the input image.
static std::string LumpOf(const std::string& in, const Wad& w, int lump)
{
    const WadEntry& e = w.entries[(size_t)lump];
    // The position of an empty entry is left unread, since substr throws when it starts past the
    // end of the image.
    return e.size > 0 ? in.substr((size_t)e.filepos, (size_t)e.size) : std::string();
}

// Reads the field unsigned, where GetLE16 gives it signed: the bytes FF FF are 65535 here and -1
// there. The checks choose between the two field by field, as the map's arrays hold them.
static int U16(const std::string& s, size_t at)
{
    return (uint16_t)GetLE16(s, at);
}

// Whether the lumps hold a map that the loader must take: whole records,
// every index in range, and the tree. The counts go into *counts.
struct counts_t
{
    // Filled only once every lump divides into whole records, so they may be read only after
    // MapIsWhole has returned true.
    int vertexes, lines, segs, subsectors, nodes;
};

// Walks the tree with a stack of its own instead of recursion, so a deep tree can't exhaust the
// call stack. Child numbers index seen and nodes unchecked, so MapIsWhole must have tested their
// range first.
static bool TreeIsWhole(const std::string& nodes, int numnodes, int numsubsectors)
{
    // Without nodes there is no root to start from: a lone subsector needs none, but of two or
    // more, none could be reached.
    if (numnodes == 0)
    {
        return numsubsectors <= 1;
    }
    // Nodes take the first slots and subsectors the ones behind them. With 2 nodes and 3
    // subsectors, node 1 is slot 1 and subsector 1 is slot 2 + 1 = 3.
    std::vector<char> seen((size_t)(numnodes + numsubsectors), 0);
    std::vector<int> stack{numnodes - 1};
    while (!stack.empty())
    {
        int child = stack.back();
        stack.pop_back();
        bool sub = (child & NF_SUBSECTOR) != 0;
        int index = sub ? numnodes + (child & ~NF_SUBSECTOR) : child;
        // An item met twice is either shared by two parents or part of a loop. Stopping here also
        // bounds the walk, as each item is expanded at most once.
        if (seen[(size_t)index])
        {
            return false;
        }
        seen[(size_t)index] = 1;
        if (!sub)
        {
            stack.push_back(U16(nodes, 28 * (size_t)child + 24));
            stack.push_back(U16(nodes, 28 * (size_t)child + 26));
        }
    }
    // Only the nodes are looked at: a subsector that no node names is allowed.
    for (int i = 0; i < numnodes; i++)
    {
        if (!seen[(size_t)i])
        {
            return false;
        }
    }
    return true;
}

static bool MapIsWhole(const std::string& in, const Wad& w, int lumps, counts_t* c)
{
    std::string verts = LumpOf(in, w, ML_VERTEXES), lines = LumpOf(in, w, ML_LINEDEFS);
    std::string segs = LumpOf(in, w, ML_SEGS), subs = LumpOf(in, w, ML_SSECTORS);
    std::string nodes = LumpOf(in, w, ML_NODES);
    size_t vlen = lumps == PCMAPLUMPS ? 4 : 8;
    // The counts below come from these divisions, so a trailing part of a record has to be refused
    // before they are used as limits.
    if (verts.size() % vlen || lines.size() % 14 || segs.size() % 12 || subs.size() % 4 ||
        nodes.size() % 28)
    {
        return false;
    }
    *c = {(int)(verts.size() / vlen), (int)(lines.size() / 14), (int)(segs.size() / 12),
          (int)(subs.size() / 4), (int)(nodes.size() / 28)};
    if (c->vertexes > MAP_VERTEXES_MAX)
    {
        return false;
    }
    for (int i = 0; i < c->lines; i++)
    {
        // Read signed, so a stored index of 0x8000 or more comes out negative and is refused, even
        // if the lump held that many vertices.
        int v1 = GetLE16(lines, 14 * (size_t)i), v2 = GetLE16(lines, 14 * (size_t)i + 2);
        if (v1 < 0 || v2 < 0 || v1 >= c->vertexes || v2 >= c->vertexes)
        {
            return false;
        }
    }
    for (int i = 0; i < c->segs; i++)
    {
        size_t at = 12 * (size_t)i;
        int v1 = GetLE16(segs, at), v2 = GetLE16(segs, at + 2);
        int line = GetLE16(segs, at + 6), side = GetLE16(segs, at + 8);
        if (v1 < 0 || v2 < 0 || v1 >= c->vertexes || v2 >= c->vertexes || line < 0 ||
            line >= c->lines || (side != 0 && side != 1))
        {
            return false;
        }
    }
    for (int i = 0; i < c->subsectors; i++)
    {
        // Both fields are unsigned and added as int, so the largest sum, 131070, can't wrap. An
        // empty subsector may start right at the end: with 10 segs, first 10 and count 0 passes,
        // first 10 and count 1 does not.
        if (U16(subs, 4 * (size_t)i) + U16(subs, 4 * (size_t)i + 2) > c->segs)
        {
            return false;
        }
    }
    for (int i = 0; i < c->nodes; i++)
    {
        for (int k = 0; k < 2; k++)
        {
            // Unsigned, so that the subsector flag can be masked off without sign bits above it
            // being left in the index.
            int child = U16(nodes, 28 * (size_t)i + 24 + 2 * (size_t)k);
            bool sub = (child & NF_SUBSECTOR) != 0;
            if ((sub && (child & ~NF_SUBSECTOR) >= c->subsectors) || (!sub && child >= c->nodes))
            {
                return false;
            }
        }
    }
    // Comes last because the walk relies on the child ranges tested just above.
    return TreeIsWhole(nodes, c->nodes, c->subsectors);
}

// The loaded arrays against the lumps' bytes, field for field.
static void CheckFields(const std::string& in, const Wad& w)
{
    std::string verts = LumpOf(in, w, ML_VERTEXES), lines = LumpOf(in, w, ML_LINEDEFS);
    std::string segs = LumpOf(in, w, ML_SEGS), subs = LumpOf(in, w, ML_SSECTORS);
    std::string nodes = LumpOf(in, w, ML_NODES);
    bool pc = maplumps == PCMAPLUMPS;
    // The loops run to the map's own counts while reading the lumps' bytes, so the caller must
    // have found the two equal beforehand.
    for (int i = 0; i < map.numvertexes; i++)
    {
        size_t at = (pc ? 4 : 8) * (size_t)i;
        // PC coordinates are whole units and become 16.16: a stored -1 gives -65536. The shift is
        // done unsigned because shifting a negative number left is undefined before C++20.
        int32_t x =
            pc ? (int32_t)((uint32_t)(int32_t)GetLE16(verts, at) << 16) : GetLE32(verts, at);
        int32_t y = pc ? (int32_t)((uint32_t)(int32_t)GetLE16(verts, at + 2) << 16)
                       : GetLE32(verts, at + 4);
        if (map.vertexes[i].x != x || map.vertexes[i].y != y)
        {
            Fail("a vertex is not its record's");
        }
    }
    for (int i = 0; i < map.numlines; i++)
    {
        const mline_t& l = map.lines[i];
        size_t at = 14 * (size_t)i;
        if (l.v1 != GetLE16(lines, at) || l.v2 != GetLE16(lines, at + 2) ||
            l.flags != U16(lines, at + 4) || l.special != GetLE16(lines, at + 6) ||
            l.tag != GetLE16(lines, at + 8) || l.sidenum[0] != GetLE16(lines, at + 10) ||
            l.sidenum[1] != GetLE16(lines, at + 12))
        {
            Fail("a linedef is not its record's");
        }
    }
    for (int i = 0; i < map.numsegs; i++)
    {
        const mseg_t& s = map.segs[i];
        size_t at = 12 * (size_t)i;
        if (s.v1 != GetLE16(segs, at) || s.v2 != GetLE16(segs, at + 2) ||
            s.angle != GetLE16(segs, at + 4) || s.linedef != GetLE16(segs, at + 6) ||
            s.side != GetLE16(segs, at + 8) || s.offset != GetLE16(segs, at + 10))
        {
            Fail("a seg is not its record's");
        }
    }
    for (int i = 0; i < map.numsubsectors; i++)
    {
        if (map.subsectors[i].numsegs != U16(subs, 4 * (size_t)i) ||
            map.subsectors[i].firstseg != U16(subs, 4 * (size_t)i + 2))
        {
            Fail("a subsector is not its record's");
        }
    }
    for (int i = 0; i < map.numnodes; i++)
    {
        const mnode_t& n = map.nodes[i];
        size_t at = 28 * (size_t)i;
        bool same = n.x == GetLE16(nodes, at) && n.y == GetLE16(nodes, at + 2) &&
                    n.dx == GetLE16(nodes, at + 4) && n.dy == GetLE16(nodes, at + 6) &&
                    n.children[0] == U16(nodes, at + 24) && n.children[1] == U16(nodes, at + 26);
        for (int c = 0; c < 2; c++)
        {
            for (int k = 0; k < 4; k++)
            {
                // Two boxes of four 16-bit values lie between the partition line and the children:
                // box 1, value 2 is at 8 + 8 + 4 = 20, and the last value ends at 24, where the
                // children start.
                same =
                    same && n.bbox[c][k] == GetLE16(nodes, at + 8 + 8 * (size_t)c + 2 * (size_t)k);
            }
        }
        if (!same)
        {
            Fail("a node is not its record's");
        }
    }
}

// SIDEDEFS and SECTORS in the forms the loader settles (the named ones where
// it leaves them open), checked as the map's arrays were.
static void CheckSidesAndSectors(const std::string& in, const Wad& w)
{
    bool pc = maplumps == PCMAPLUMPS;
    int form = pc ? SIDE_NAMED : M_SideForm(&map);
    if (form != 0 && form != SIDE_NAMED && form != SIDE_NUMBERED)
    {
        Fail("M_SideForm gave no record length of SIDEDEFS");
    }
    // A form of 0 means that the lump's bytes do not settle it; the named form is then used for
    // both the loader and the check.
    sidelen = form != 0 ? form : SIDE_NAMED;
    std::string sides = LumpOf(in, w, ML_SIDEDEFS);
    bool sidesok = sides.size() % (size_t)sidelen == 0;
    int numsides = (int)(sides.size() / (size_t)sidelen);
    for (int i = 0; sidesok && i < numsides; i++)
    {
        // The sector number is the last field of a record in either form, hence the two bytes
        // before the next record. Only its sign is tested here; its upper limit waits until
        // SECTORS has been counted.
        sidesok = GetLE16(sides, (size_t)sidelen * (size_t)(i + 1) - 2) >= 0;
    }
    for (int i = 0; sidesok && i < map.numlines; i++)
    {
        for (int s : map.lines[i].sidenum)
        {
            // -1 stands for no sidedef on that side of the line; any lower number is out of range.
            sidesok = sidesok && s >= -1 && s < numsides;
        }
    }
    // Compared for equality, so that refusing good sidedefs fails just as taking broken ones does.
    if (FuzzTry(LoadSides) != sidesok)
    {
        Fail(sidesok ? "whole sidedefs refused" : "broken sidedefs taken");
    }
    if (!sidesok)
    {
        return;
    }
    for (int i = 0; i < map.numsides; i++)
    {
        size_t at = (size_t)sidelen * (size_t)i;
        if (map.sides[i].xoffset != GetLE16(sides, at) ||
            map.sides[i].yoffset != GetLE16(sides, at + 2) ||
            map.sides[i].sector != GetLE16(sides, at + (size_t)sidelen - 2))
        {
            Fail("a sidedef is not its record's");
        }
    }
    static const int psxforms[] = {SECTOR_PSX, SECTOR_FINAL};
    int sform = pc ? SECTOR_PC : M_SectorForm(&map, psxforms, 2);
    if (sform != 0 && sform != SECTOR_PC && sform != SECTOR_PSX && sform != SECTOR_FINAL)
    {
        Fail("M_SectorForm gave no record length of SECTORS");
    }
    // When the form is open, the sectors follow the sidedefs: named sidedefs go with SECTOR_PSX,
    // numbered ones with SECTOR_FINAL.
    sectorlen = sform != 0 ? sform : sidelen == SIDE_NAMED ? SECTOR_PSX : SECTOR_FINAL;
    std::string secs = LumpOf(in, w, ML_SECTORS);
    bool secsok = secs.size() % (size_t)sectorlen == 0;
    int numsectors = (int)(secs.size() / (size_t)sectorlen);
    for (int i = 0; secsok && i < map.numsides; i++)
    {
        // No test for a negative number is needed, as sidedefs holding one were refused before
        // this point.
        secsok = map.sides[i].sector < numsectors;
    }
    if (FuzzTry(LoadSectors) != secsok)
    {
        Fail(secsok ? "whole sectors refused" : "broken sectors taken");
    }
    if (!secsok)
    {
        return;
    }
    // Where the light field starts, behind two 2-byte heights and two flats: numbers of 2 bytes
    // give 4 + 4 = 8, names of 8 bytes give 4 + 16 = 20.
    size_t q = sectorlen == SECTOR_FINAL ? 8 : 20;
    for (int i = 0; i < map.numsectors; i++)
    {
        const msector_t& s = map.sectors[i];
        size_t at = (size_t)sectorlen * (size_t)i;
        bool psx = sectorlen != SECTOR_PC;
        // A PC record ends with the tag, so flags and vol must be 0 there; reading bytes q + 6 and
        // q + 7 would run into the next record.
        if (s.floorheight != GetLE16(secs, at) || s.ceilingheight != GetLE16(secs, at + 2) ||
            s.light != GetLE16(secs, at + q) || s.special != GetLE16(secs, at + q + 2) ||
            s.tag != GetLE16(secs, at + q + 4) ||
            s.flags != (psx ? (unsigned char)secs[at + q + 6] : 0) ||
            s.vol != (psx ? (unsigned char)secs[at + q + 7] : 0))
        {
            Fail("a sector is not its record's");
        }
    }
}

// Whether LEAFS is one leaf per subsector, every index in range (a seg may
// be -1), and nothing behind the last.
static bool LeafsAreExact(const std::string& lump)
{
    // Each leaf is a 2-byte count and 4 bytes an edge, so two leaves of 3 and 4 edges need exactly
    // 2 + 12 + 2 + 16 = 32 bytes.
    size_t at = 0;
    for (int i = 0; i < map.numsubsectors; i++)
    {
        if (at + 2 > lump.size())
        {
            return false;
        }
        int n = GetLE16(lump, at);
        at += 2;
        // The sign is tested first, since a negative count turned into size_t would become a huge
        // number.
        if (n < 0 || at + 4 * (size_t)n > lump.size())
        {
            return false;
        }
        for (int k = 0; k < n; k++, at += 4)
        {
            int v = GetLE16(lump, at), seg = GetLE16(lump, at + 2);
            if (v < 0 || v >= map.numvertexes || seg < -1 || seg >= map.numsegs)
            {
                return false;
            }
        }
    }
    return at == lump.size();
}

// Serves both readings, so even a LEAFS that breaks off early must yield one leaf per subsector,
// with counts that match the edges held.
static void CheckLeafsInRange(void)
{
    if (leafs.numleafs != map.numsubsectors)
    {
        Fail("not one leaf per subsector");
    }
    int total = 0;
    for (int i = 0; i < leafs.numleafs; i++)
    {
        if (leafs.counts[i] < 0)
        {
            Fail("a leaf of fewer than no edges");
        }
        total += leafs.counts[i];
    }
    if (total != leafs.numedges)
    {
        Fail("the leaves' counts do not add up to their edges");
    }
    for (int i = 0; i < leafs.numedges; i++)
    {
        const medge_t& e = leafs.edges[i];
        if (e.vertex < 0 || e.vertex >= map.numvertexes || e.seg < -1 || e.seg >= map.numsegs)
        {
            Fail("a leaf's index is out of range");
        }
    }
}

static void CheckLeafs(const std::string& in, const Wad& w)
{
    std::string lump = LumpOf(in, w, ML_LEAFS);
    // A broken LEAFS has to be reported through the return value; a reader that ends the run
    // instead is itself a failure.
    if (!FuzzTry(ReadLeafsExact))
    {
        Fail("reading LEAFS ended the run");
    }
    if (leafsexact != LeafsAreExact(lump))
    {
        Fail(leafsexact ? "a broken LEAFS read as exact" : "an exact LEAFS refused");
    }
    if (leafsexact)
    {
        CheckLeafsInRange();
        int32_t size = 0;
        unsigned char* back = M_LeafsLump(&leafs, &size);
        // The sizes are compared first, so that memcmp stays within both blocks.
        if ((size_t)size != lump.size() || memcmp(back, lump.data(), lump.size()) != 0)
        {
            Fail("LEAFS read and written again is not its own bytes");
        }
        free(back);
        M_FreeLeafs(&leafs);
    }
    if (!FuzzTry(ReadLeafsAsFar))
    {
        Fail("reading LEAFS as far as it goes ended the run");
    }
    CheckLeafsInRange();
    // A partial reading may stop at any leaf, but a lump that the exact reading accepted must be
    // read to the last subsector.
    if (leafsread < 0 || leafsread > map.numsubsectors ||
        (leafsexact && leafsread != map.numsubsectors))
    {
        Fail("the count of leaves read");
    }
    M_FreeLeafs(&leafs);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string in((const char*)data, size);
    // Done at the start because an earlier input may have returned on a refusal with its arrays
    // still held in the statics.
    M_FreeLeafs(&leafs);
    M_FreeMap(&map);
    if (!FuzzOpenWad(in) || numlumps < PCMAPLUMPS)
    {
        FuzzCloseWad();
        return 0;
    }
    Wad w;
    // A second, independent reading of the directory, which gives an empty string when it finds
    // nothing wrong. The checks take their bytes from it, not from the tool's own reader.
    if (!ParseWadImage(in, &w).empty())
    {
        Fail("Read_MapWad took a directory that lies outside the file");
    }
    maplumps = 0;
    bool loaded = FuzzTry(Load);
    if (maplumps == 0)
    {
        // Refused before the load: a compressed or an outside lump.
        FuzzCloseWad();
        return 0;
    }
    counts_t c;
    // Worked out from the bytes alone and whether or not the load succeeded, so that loader and
    // check must agree in both directions.
    bool whole = MapIsWhole(in, w, maplumps, &c);
    if (loaded && !whole)
    {
        Fail("the loader took a map with a broken record or index");
    }
    if (!loaded)
    {
        if (whole)
        {
            Fail("the loader refused a whole map");
        }
        FuzzCloseWad();
        return 0;
    }
    // Has to precede CheckFields, which uses the map's counts to index the lumps.
    if (map.numvertexes != c.vertexes || map.numlines != c.lines || map.numsegs != c.segs ||
        map.numsubsectors != c.subsectors || map.numnodes != c.nodes)
    {
        Fail("a record count is not the lump's");
    }
    CheckFields(in, w);
    int own = M_OwnVertexes(&map);
    if (own < 0 || own > map.numvertexes)
    {
        Fail("M_OwnVertexes out of range");
    }
    if (maplumps == PSXMAPLUMPS)
    {
        CheckLeafs(in, w);
    }
    CheckSidesAndSectors(in, w);
    M_FreeMap(&map);
    FuzzCloseWad();
    return 0;
}
