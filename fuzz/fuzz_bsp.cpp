// SPDX-License-Identifier: MIT
// Fuzz target for bsp/'s leaf builder, on maps that map/'s loader takes.
//
//   byte 0        bit 0: PSX Doom's 8-byte 16.16 vertices, else PC Doom's
//                 4-byte ones
//   then five     VERTEXES, LINEDEFS, SEGS, SSECTORS, NODES: each an LE16
//   blocks        count and that many records of the lump's form
//
// The records are mended into a map that the loader must take, so that the
// fuzzer spends its time on geometry rather than on refusals: indices are
// taken modulo their counts, a subsector's segs cut to the lump, and the
// node tree rebuilt from the children the nodes name, node by node, each
// child taken from the items that no node holds yet (the first subsectors,
// one more than there are nodes, then the nodes made so far), the named one
// when it is there, else by its number modulo their count; the subsectors
// past those are in no node, as the loader allows. A tree whose nodes come
// after their children, as node builders write them, comes through
// unchanged.
//
// The leaves must be what b_leafs.h promises: one per subsector, every
// index in range, each of a subsector's segs once, as the edge from its v1
// to its v2, the corners added all different, none of them a point of a
// vertex that a linedef or seg uses (those are taken instead), and each
// used by a leaf. And a second build on the map written as -LEAFS writes it
// (the corners appended to VERTEXES, the leaves in LEAFS) must find the
// map's own vertices (M_OwnVertexes) and give the same leaves and corners:
// a run on its own output gives the same bytes.

#include "bsp/b_leafs.h"
#include "fuzz/fuzz_wad.h"
#include "map/m_map.h"
#include "testlib/wadimage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

static void Fail(const char* what)
{
    FuzzFail("fuzz_bsp", what);
}

static map_t map;
static bspleafs_t built;
static int numlumps0;

static void Load(void)
{
    M_LoadMap(&map, numlumps0);
}

// Takes an LE16 count and that many records of len bytes (as many as are
// there) off the front of the input.
static std::string TakeRecords(const uint8_t*& data, size_t& size, size_t len)
{
    size_t n = 0;
    if (size >= 2)
    {
        n = data[0] | (data[1] << 8);
        data += 2;
        size -= 2;
    }
    else
    {
        data += size;
        size = 0;
    }
    if (n * len > size)
    {
        n = size / len;
    }
    std::string s((const char*)data, n * len);
    data += n * len;
    size -= n * len;
    return s;
}

static void Put16(std::string& s, size_t at, int v)
{
    s[at] = (char)(v & 0xFF);
    s[at + 1] = (char)((v >> 8) & 0xFF);
}

static int U16(const std::string& s, size_t at)
{
    return (uint16_t)GetLE16(s, at);
}

// The lumps of a map that the loader takes, from the input's records.
static void Mend(std::string& verts, size_t vlen, std::string& lines, std::string& segs,
                 std::string& subs, std::string& nodes)
{
    size_t nv = verts.size() / vlen;
    if (nv > MAP_VERTEXES_MAX)
    {
        nv = MAP_VERTEXES_MAX;
        verts.resize(nv * vlen);
    }
    if (nv == 0)
    {
        lines.clear();
    }
    size_t nl = lines.size() / 14;
    for (size_t i = 0; i < nl; i++)
    {
        Put16(lines, 14 * i, (int)(U16(lines, 14 * i) % nv));
        Put16(lines, 14 * i + 2, (int)(U16(lines, 14 * i + 2) % nv));
    }
    if (nl == 0)
    {
        segs.clear();
    }
    size_t ns = segs.size() / 12;
    for (size_t i = 0; i < ns; i++)
    {
        size_t at = 12 * i;
        Put16(segs, at, (int)(U16(segs, at) % nv));
        Put16(segs, at + 2, (int)(U16(segs, at + 2) % nv));
        Put16(segs, at + 6, (int)(U16(segs, at + 6) % nl));
        Put16(segs, at + 8, U16(segs, at + 8) & 1);
    }
    size_t nss = subs.size() / 4;
    if (nss > 0x7FFF)
    {
        nss = 0x7FFF;
        subs.resize(nss * 4);
    }
    for (size_t i = 0; i < nss; i++)
    {
        int first = (int)(U16(subs, 4 * i + 2) % (ns + 1));
        int count = U16(subs, 4 * i);
        if ((size_t)(first + count) > ns)
        {
            count = (int)ns - first;
        }
        Put16(subs, 4 * i, count);
        Put16(subs, 4 * i + 2, first);
    }
    // A tree over nss subsectors has at most nss - 1 nodes; with none, one
    // subsector at most.
    size_t nn = nodes.size() / 28;
    if (nss == 0)
    {
        nn = 0;
    }
    else if (nn > nss - 1)
    {
        nn = nss - 1;
    }
    nodes.resize(nn * 28);
    if (nn == 0 && nss > 1)
    {
        subs.resize(4);
        nss = 1;
    }
    // The items no node holds yet, and where each one stands among them.
    std::vector<int> free_;
    std::vector<int> where(nss + nn, -1);
    auto slot = [nss](int child)
    { return (child & NF_SUBSECTOR) ? (size_t)(child & ~NF_SUBSECTOR) : nss + (size_t)child; };
    auto add = [&](int child)
    {
        where[slot(child)] = (int)free_.size();
        free_.push_back(child);
    };
    auto take = [&](int at)
    {
        int child = free_[(size_t)at];
        int last = free_.back();
        free_[(size_t)at] = last;
        where[slot(last)] = at;
        free_.pop_back();
        where[slot(child)] = -1;
        return child;
    };
    // nn nodes hold nn + 1 items between them; subsectors past those are
    // in no node, which the loader allows.
    for (size_t i = 0; i < nss && i <= nn; i++)
    {
        add((int)i | NF_SUBSECTOR);
    }
    for (size_t i = 0; i < nn; i++)
    {
        for (int k = 0; k < 2; k++)
        {
            size_t at = 28 * i + 24 + 2 * (size_t)k;
            int named = U16(nodes, at);
            bool sub = (named & NF_SUBSECTOR) != 0;
            bool known =
                sub ? (size_t)(named & ~NF_SUBSECTOR) <= nn && (size_t)(named & ~NF_SUBSECTOR) < nss
                    : (size_t)named < i;
            int pick = known ? where[slot(named)] : -1;
            if (pick < 0)
            {
                pick = (int)((size_t)named % free_.size());
            }
            Put16(nodes, at, take(pick));
        }
        add((int)i);
    }
}

// Checks the leaves of built against the map and the promises of b_leafs.h.
static void CheckLeaves(int numvertexes)
{
    const mleafs_t& l = built.leafs;
    if (l.numleafs != map.numsubsectors || built.numadded < 0 || built.numdegenerate < 0 ||
        built.numdegenerate > map.numsubsectors)
    {
        Fail("the counts of the leaves");
    }
    int total = numvertexes + built.numadded;
    std::vector<char> used((size_t)total, 0);
    int at = 0;
    for (int ss = 0; ss < l.numleafs; ss++)
    {
        int n = l.counts[ss];
        if (n < 0 || at + n > l.numedges)
        {
            Fail("a leaf runs past the edges");
        }
        const msubsector_t& sub = map.subsectors[ss];
        std::vector<int> seen((size_t)sub.numsegs, 0);
        for (int k = 0; k < n; k++)
        {
            const medge_t& e = l.edges[at + k];
            if (e.vertex < 0 || e.vertex >= total)
            {
                Fail("a leaf's vertex is out of range");
            }
            used[(size_t)e.vertex] = 1;
            if (e.seg == -1)
            {
                continue;
            }
            if (e.seg < sub.firstseg || e.seg >= sub.firstseg + sub.numsegs)
            {
                Fail("a leaf's seg is no seg of its subsector");
            }
            int next = l.edges[at + (k + 1) % n].vertex;
            if (map.segs[e.seg].v1 != e.vertex || map.segs[e.seg].v2 != next)
            {
                Fail("a seg's edge does not run from its v1 to its v2");
            }
            seen[(size_t)(e.seg - sub.firstseg)]++;
        }
        for (int s : seen)
        {
            if (s != 1)
            {
                Fail("a seg of a subsector is not once in its leaf");
            }
        }
        at += n;
    }
    if (at != l.numedges)
    {
        Fail("edges behind the last leaf");
    }
    std::set<std::pair<int32_t, int32_t>> points;
    std::vector<char> linked((size_t)numvertexes, 0);
    for (int i = 0; i < map.numlines; i++)
    {
        linked[(size_t)map.lines[i].v1] = linked[(size_t)map.lines[i].v2] = 1;
    }
    for (int i = 0; i < map.numsegs; i++)
    {
        linked[(size_t)map.segs[i].v1] = linked[(size_t)map.segs[i].v2] = 1;
    }
    for (int i = 0; i < numvertexes; i++)
    {
        if (linked[(size_t)i])
        {
            points.insert({map.vertexes[i].x, map.vertexes[i].y});
        }
    }
    for (int i = 0; i < built.numadded; i++)
    {
        if (!points.insert({built.added[i].x, built.added[i].y}).second)
        {
            Fail("an added corner is a vertex already there");
        }
        if (!used[(size_t)(numvertexes + i)])
        {
            Fail("an added corner that no leaf uses");
        }
    }
}

static std::string Block(const unsigned char* data, int32_t size)
{
    return size > 0 ? std::string((const char*)data, (size_t)size) : std::string();
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    B_FreeLeafs(&built);
    M_FreeMap(&map);
    if (size < 1)
    {
        return 0;
    }
    bool psx = (data[0] & 1) != 0;
    data++;
    size--;
    size_t vlen = psx ? 8 : 4;
    std::string verts = TakeRecords(data, size, vlen);
    std::string lines = TakeRecords(data, size, 14);
    std::string segs = TakeRecords(data, size, 12);
    std::string subs = TakeRecords(data, size, 4);
    std::string nodes = TakeRecords(data, size, 28);
    Mend(verts, vlen, lines, segs, subs, nodes);

    std::vector<Lump> lumps = {{"MAP01", ""},      {"THINGS", ""},      {"LINEDEFS", lines},
                               {"SIDEDEFS", ""},   {"VERTEXES", verts}, {"SEGS", segs},
                               {"SSECTORS", subs}, {"NODES", nodes},    {"SECTORS", ""},
                               {"REJECT", ""},     {"BLOCKMAP", ""}};
    if (psx)
    {
        lumps.push_back({"LEAFS", ""});
        lumps.push_back({"ENDOFWAD", ""});
    }
    numlumps0 = (int)lumps.size();
    if (!FuzzOpenWad(BuildWad(lumps)) || !FuzzTry(Load))
    {
        Fail("the loader refused a mended map");
    }
    FuzzCloseWad();
    int numvertexes = map.numvertexes;
    if (B_BuildLeafs(&map, &built) != BSP_OK)
    {
        Fail("B_BuildLeafs failed");
    }
    CheckLeaves(numvertexes);
    if ((long long)numvertexes + built.numadded > MAP_VERTEXES_MAX)
    {
        return 0; // -LEAFS refuses the map
    }

    // The map as -LEAFS writes it, loaded and built again.
    M_StoreVertexes(&map, built.added, built.numadded);
    int32_t leafsize = 0;
    unsigned char* leafbytes = M_LeafsLump(&built.leafs, &leafsize);
    std::vector<Lump> again;
    for (int i = 0; i < PCMAPLUMPS; i++)
    {
        again.push_back({lumps[(size_t)i].name, Block(map.data[i], map.size[i])});
    }
    again.push_back({"LEAFS", Block(leafbytes, leafsize)});
    again.push_back({"ENDOFWAD", ""});
    free(leafbytes);
    mleafs_t first = built.leafs;
    std::vector<mvertex_t> firstadded(built.added, built.added + built.numadded);
    built.leafs = {};
    B_FreeLeafs(&built);
    numlumps0 = PSXMAPLUMPS;
    if (!FuzzOpenWad(BuildWad(again)) || !FuzzTry(Load))
    {
        Fail("the loader refused the map with its leaves");
    }
    FuzzCloseWad();
    if (M_OwnVertexes(&map) != numvertexes)
    {
        Fail("M_OwnVertexes does not find the map's own vertices behind its leaves");
    }
    map.numvertexes = numvertexes;
    if (B_BuildLeafs(&map, &built) != BSP_OK)
    {
        Fail("B_BuildLeafs failed on the second build");
    }
    bool same = built.leafs.numleafs == first.numleafs && built.leafs.numedges == first.numedges &&
                built.numadded == (int)firstadded.size();
    for (int i = 0; same && i < first.numleafs; i++)
    {
        same = built.leafs.counts[i] == first.counts[i];
    }
    for (int i = 0; same && i < first.numedges; i++)
    {
        same = built.leafs.edges[i].vertex == first.edges[i].vertex &&
               built.leafs.edges[i].seg == first.edges[i].seg;
    }
    for (size_t i = 0; same && i < firstadded.size(); i++)
    {
        same = built.added[i].x == firstadded[i].x && built.added[i].y == firstadded[i].y;
    }
    M_FreeLeafs(&first);
    if (!same)
    {
        Fail("a second build on the map with its leaves gives other leaves");
    }
    return 0;
}
