// SPDX-License-Identifier: MIT
// "-LEAFS": the leaf polygons of a PSX map, from its nodes and segs.
//
// Every map of Freedoom's two game WADs goes through -PC2PSX and -LEAFS, and
// its leaves are held to what the engine needs of them and to the map's own
// geometry: one leaf per subsector, every seg once from its v1 to its v2,
// clockwise, convex, inside the half-planes of the partitions above it, and
// the leaves of a closed sector covering its area. Leaf i of a map that zdbsp
// rebuilt is compared with zdbsp's GL subsector i, an outside builder's
// polygon of the same cell. Small maps built here show the cases that are
// hard to get right: corners off the integer grid, subsectors closed by
// partition lines, collinear segs, a cell with no area; and the inputs that
// are refused.

#include "testutil.h"

#include "bsp/b_leafs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

const double kFrac = 65536.0;
const int kSubsector = 0x8000;

// What Freedoom's maps allow, with the worst values measured on them (the
// tests record the worst of each run as test properties):
// - a corner the tool computed (a vertex of a leaf that is no end of one of
//   its segs) is the nearest 16.16 point to a crossing of two lines, so it
//   lies within half a 16.16 step of each of them on either axis: at most
//   half the step's diagonal off each line (worst 1.036e-5 units, freedoom2
//   MAP14);
const double kCornerSide = 0.5 * 1.41421356237 / 65536 + 1e-9;
// - a seg's ends are the map's own split points, rounded to whole units by
//   the node builder that made the map, and may lie off the partitions that
//   split them by the rounding's reach (0.71 units) and more where a
//   partition runs through points rounded before (worst 0.997, freedoom2
//   MAP10);
const double kSegVertexSide = 1.5;
// - convexity: a vertex lies inside the chord between its neighbours by at
//   most this, the rounded seg ends again (worst 0.609 on Freedoom's own
//   nodes, freedoom1 E2M5; above 1 on zdbsp's nodes of freedoom2 MAP01);
const double kConvexity = 1.5;
// - a closed sector's leaves cover its area within this fraction of it, or
//   within kSectorAreaUnits for small sectors (the rounded split points move
//   edges by up to a unit). Of the 25,537 closed sectors, 23,470 come out
//   exact (within 0.01 unit²), 25,366 within 0.5 %, and 7 beyond this, where
//   a cell reaches past its sector's walls into the void; at most one in a
//   thousand may.
const double kSectorAreaShare = 0.02;
const double kSectorAreaUnits = 64.0;
// - against zdbsp's GL subsectors: zdbsp cuts its normal vertices, which the
//   PSX map's segs use, to whole units, and keeps its GL vertices exact; a
//   seg's rounded end near a sharp corner of its cell lies up to 1.6 units
//   off the exact polygon's boundary (freedoom2 MAP12 leaf 5756). The areas
//   differ by at most this times the perimeter.
const double kGlCorner = 2.0;

// Degenerate leaves: no region to draw, made of their segs alone. A leaf of
// less area than this is none (the tool draws a region thinner than a unit
// where its leaf comes out clockwise with 1/4096 unit² or more); a leaf of
// seg ends alone can come out up to kThinLeaf wide where its region is
// thinner than a unit.
const double kDegenerateArea = 1e-4;
const double kThinLeaf = 1.5;

struct LineRec
{
    int v1, v2;
    int side[2]; // sidedef, -1 for none
};

struct SegRec
{
    int v1, v2, linedef, side;
};

struct SubRec
{
    int count, first;
};

struct NodeRec
{
    int x, y, dx, dy;
    int child[2];
};

struct EdgeRec
{
    int vertex, seg;
};

typedef std::vector<EdgeRec> Leaf;

// A PSX map's records as the engine reads them.
struct MapData
{
    std::vector<int32_t> vx, vy; // 16.16
    std::vector<LineRec> lines;
    std::vector<int> sidesector;
    int numsectors = 0;
    std::vector<SegRec> segs;
    std::vector<SubRec> subs;
    std::vector<NodeRec> nodes;
    std::vector<Leaf> leafs;
};

struct Pt
{
    double x, y;
};

int U16(const std::string& s, size_t at)
{
    return (uint16_t)GetLE16(s, at);
}

// Side fields: 0xFFFF is none.
int SideField(const std::string& s, size_t at)
{
    int v = U16(s, at);
    return v == 0xFFFF ? -1 : v;
}

std::string Lumpdata(const std::string& wad, const Wad& w, int k)
{
    return EntryData(wad, w.entries[(size_t)k]);
}

// Reads LEAFS as the console's loader does: for each subsector in order a
// count, then that many (vertex, seg) pairs; every vertex index below the
// vertex count, every seg index below the seg count or -1, and no byte left.
// "" or the first fault.
std::string ReadLeafs(const std::string& lump, size_t numsubs, size_t numvertexes, size_t numsegs,
                      std::vector<Leaf>* leafs)
{
    leafs->assign(numsubs, Leaf());
    size_t at = 0;
    for (size_t i = 0; i < numsubs; i++)
    {
        if (at + 2 > lump.size())
        {
            return "leaf " + std::to_string(i) + ": count past the end of LEAFS";
        }
        int n = GetLE16(lump, at);
        at += 2;
        if (n < 0)
        {
            return "leaf " + std::to_string(i) + ": count " + std::to_string(n);
        }
        for (int k = 0; k < n; k++, at += 4)
        {
            if (at + 4 > lump.size())
            {
                return "leaf " + std::to_string(i) + ": edge past the end of LEAFS";
            }
            EdgeRec e = {GetLE16(lump, at), GetLE16(lump, at + 2)};
            if (e.vertex < 0 || (size_t)e.vertex >= numvertexes)
            {
                return "leaf " + std::to_string(i) + ": vertex " + std::to_string(e.vertex);
            }
            if (e.seg != -1 && (e.seg < 0 || (size_t)e.seg >= numsegs))
            {
                return "leaf " + std::to_string(i) + ": seg " + std::to_string(e.seg);
            }
            (*leafs)[i].push_back(e);
        }
    }
    if (at != lump.size())
    {
        return "LEAFS holds " + std::to_string(lump.size()) + " bytes, its leaves " +
               std::to_string(at);
    }
    return "";
}

// Parses the records of a 13-entry PSX map: "" or what is wrong.
std::string ReadMap(const std::string& wad, MapData* m, bool withleafs)
{
    Wad w;
    std::string why = ParseWadImage(wad, &w);
    if (!why.empty())
    {
        return why;
    }
    if (w.entries.size() < kPsxMapLumps)
    {
        return std::to_string(w.entries.size()) + " entries";
    }
    std::string v = Lumpdata(wad, w, L_VERTEXES);
    for (size_t at = 0; at + 8 <= v.size(); at += 8)
    {
        m->vx.push_back(GetLE32(v, at));
        m->vy.push_back(GetLE32(v, at + 4));
    }
    std::string sides = Lumpdata(wad, w, L_SIDEDEFS);
    for (size_t at = 0; at + 30 <= sides.size(); at += 30)
    {
        m->sidesector.push_back(U16(sides, at + 28));
    }
    m->numsectors = (int)(Lumpdata(wad, w, L_SECTORS).size() / 28);
    std::string l = Lumpdata(wad, w, L_LINEDEFS);
    for (size_t at = 0; at + 14 <= l.size(); at += 14)
    {
        LineRec r = {U16(l, at), U16(l, at + 2), {SideField(l, at + 10), SideField(l, at + 12)}};
        if ((size_t)r.v1 >= m->vx.size() || (size_t)r.v2 >= m->vx.size())
        {
            return "linedef vertex out of range";
        }
        for (int s : r.side)
        {
            if (s >= 0 &&
                ((size_t)s >= m->sidesector.size() || m->sidesector[(size_t)s] >= m->numsectors))
            {
                return "sidedef or sector out of range";
            }
        }
        m->lines.push_back(r);
    }
    std::string s = Lumpdata(wad, w, L_SEGS);
    for (size_t at = 0; at + 12 <= s.size(); at += 12)
    {
        SegRec r = {U16(s, at), U16(s, at + 2), U16(s, at + 6), U16(s, at + 8)};
        if ((size_t)r.v1 >= m->vx.size() || (size_t)r.v2 >= m->vx.size() ||
            (size_t)r.linedef >= m->lines.size() || r.side > 1 ||
            m->lines[(size_t)r.linedef].side[r.side] < 0)
        {
            return "seg out of range";
        }
        m->segs.push_back(r);
    }
    std::string ss = Lumpdata(wad, w, L_SSECTORS);
    for (size_t at = 0; at + 4 <= ss.size(); at += 4)
    {
        SubRec r = {U16(ss, at), U16(ss, at + 2)};
        if ((size_t)r.first + (size_t)r.count > m->segs.size() || r.count == 0)
        {
            return "subsector out of range";
        }
        m->subs.push_back(r);
    }
    std::string n = Lumpdata(wad, w, L_NODES);
    for (size_t at = 0; at + 28 <= n.size(); at += 28)
    {
        NodeRec r = {GetLE16(n, at),
                     GetLE16(n, at + 2),
                     GetLE16(n, at + 4),
                     GetLE16(n, at + 6),
                     {U16(n, at + 24), U16(n, at + 26)}};
        m->nodes.push_back(r);
    }
    for (const NodeRec& r : m->nodes)
    {
        for (int c : r.child)
        {
            bool sub = (c & kSubsector) != 0;
            if ((size_t)(c & ~kSubsector) >= (sub ? m->subs.size() : m->nodes.size()))
            {
                return "node child out of range";
            }
        }
    }
    if (withleafs)
    {
        return ReadLeafs(Lumpdata(wad, w, L_LEAFS), m->subs.size(), m->vx.size(), m->segs.size(),
                         &m->leafs);
    }
    return "";
}

Pt Vertex(const MapData& m, int i)
{
    return {m.vx[(size_t)i] / kFrac, m.vy[(size_t)i] / kFrac};
}

// The leaf's vertices in order.
std::vector<Pt> Points(const MapData& m, const Leaf& leaf)
{
    std::vector<Pt> p;
    for (const EdgeRec& e : leaf)
    {
        p.push_back(Vertex(m, e.vertex));
    }
    return p;
}

// Signed area of a polygon: negative when it runs clockwise (y up).
double PolygonArea(const std::vector<Pt>& p)
{
    double sum = 0;
    for (size_t k = 0; k < p.size(); k++)
    {
        const Pt& a = p[k];
        const Pt& b = p[(k + 1) % p.size()];
        sum += (a.x - p[0].x) * (b.y - p[0].y) - (b.x - p[0].x) * (a.y - p[0].y);
    }
    return sum / 2;
}

double LeafArea(const MapData& m, const Leaf& leaf)
{
    return PolygonArea(Points(m, leaf));
}

// Distance of p to the left of the line from a to b (negative on its right),
// 0 for a line of no length.
double LeftOf(Pt a, Pt b, Pt p)
{
    double dx = b.x - a.x, dy = b.y - a.y;
    double len = std::hypot(dx, dy);
    return len > 0 ? (dx * (p.y - a.y) - dy * (p.x - a.x)) / len : 0;
}

// How far the leaf is from convex: the greatest distance by which a vertex
// lies inside the chord between its neighbours (a convex clockwise polygon
// has every vertex outside it, or on it), or infinity when the edges turn
// other than once round clockwise.
double Concavity(const MapData& m, const Leaf& leaf)
{
    // Vertices at one point (a seg of no length) make one corner.
    std::vector<Pt> p;
    for (const EdgeRec& e : leaf)
    {
        Pt v = Vertex(m, e.vertex);
        if (p.empty() || v.x != p.back().x || v.y != p.back().y)
        {
            p.push_back(v);
        }
    }
    while (p.size() > 1 && p.back().x == p[0].x && p.back().y == p[0].y)
    {
        p.pop_back();
    }
    // Two linedefs on one another give two segs over the same stretch, and
    // the leaf runs along it and back, around nothing: the way there and
    // back goes first.
    for (bool doubled = true; doubled && p.size() > 3;)
    {
        doubled = false;
        for (size_t k = 0; k < p.size() && p.size() > 3; k++)
        {
            Pt a = p[(k + p.size() - 1) % p.size()];
            Pt c = p[(k + 1) % p.size()];
            if (a.x == c.x && a.y == c.y)
            {
                // Drop b and the second a.
                size_t second = (k + 1) % p.size();
                p.erase(p.begin() + (long)std::max(k, second));
                p.erase(p.begin() + (long)std::min(k, second));
                // What is left may meet itself where the stretch began.
                for (size_t j = 0; j < p.size() && p.size() > 1;)
                {
                    Pt u = p[j], v = p[(j + 1) % p.size()];
                    if (u.x == v.x && u.y == v.y)
                    {
                        p.erase(p.begin() + (long)((j + 1) % p.size()));
                        continue;
                    }
                    j++;
                }
                doubled = true;
                break;
            }
        }
    }
    // A short seg whose rounded ends run back against the boundary makes a
    // spike no longer than the rounding reaches, where the boundary turns
    // nearly all the way back, and so does a seg's end that the rounding
    // carried past the corner where its lines cross, joined to the corner
    // by a short edge back: the spike's far end is no turn of the polygon,
    // and goes before the turns are counted.
    for (bool spiked = true; spiked && p.size() > 3;)
    {
        spiked = false;
        for (size_t k = 0; k < p.size() && p.size() > 3; k++)
        {
            Pt a = p[(k + p.size() - 1) % p.size()];
            Pt b = p[k];
            Pt c = p[(k + 1) % p.size()];
            double in = std::hypot(b.x - a.x, b.y - a.y);
            double out = std::hypot(c.x - b.x, c.y - b.y);
            // Turned back by more than 150 degrees.
            bool back = (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y) < -0.866 * in * out;
            if (back && (in <= kSegVertexSide || out <= kSegVertexSide))
            {
                p.erase(p.begin() + (long)k);
                spiked = true;
            }
        }
    }
    size_t n = p.size();
    double worst = 0;
    double turn = 0;
    for (size_t k = 0; k < n; k++)
    {
        Pt a = p[(k + n - 1) % n];
        Pt b = p[k];
        Pt c = p[(k + 1) % n];
        worst = std::max(worst, -LeftOf(a, c, b));
        turn += std::atan2((b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x),
                           (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y));
    }
    const double pi = 3.14159265358979323846;
    return n >= 3 && std::fabs(turn + 2 * pi) < 0.01 ? worst : INFINITY;
}

// The least width of a convex polygon: over its edges, the greatest
// distance of a vertex from the edge's line.
double PolygonWidth(const std::vector<Pt>& p)
{
    double width = INFINITY;
    for (size_t k = 0; k < p.size(); k++)
    {
        Pt a = p[k];
        Pt b = p[(k + 1) % p.size()];
        if (a.x == b.x && a.y == b.y)
        {
            continue;
        }
        double far = 0;
        for (Pt v : p)
        {
            far = std::max(far, -LeftOf(a, b, v));
        }
        width = std::min(width, far);
    }
    return width;
}

// How far vertex v lies on the wrong side of partition node for child side
// (0: its right), in units; negative when on the right side.
double WrongSide(const MapData& m, const NodeRec& node, int side, int v)
{
    // Exact in 64 bits: 16-bit direction times 16.16 offsets.
    int64_t cross = (int64_t)node.dx * ((int64_t)m.vy[(size_t)v] - (int64_t)node.y * 65536) -
                    (int64_t)node.dy * ((int64_t)m.vx[(size_t)v] - (int64_t)node.x * 65536);
    double d = (double)cross / kFrac / std::hypot((double)node.dx, (double)node.dy);
    return side == 0 ? d : -d;
}

// Each subsector's path from the root: (node, side) pairs.
std::vector<std::vector<std::pair<int, int>>> Paths(const MapData& m)
{
    std::vector<std::vector<std::pair<int, int>>> paths(m.subs.size());
    if (m.nodes.empty())
    {
        return paths;
    }
    std::vector<std::pair<int, std::vector<std::pair<int, int>>>> stack;
    stack.push_back({(int)m.nodes.size() - 1, {}});
    while (!stack.empty())
    {
        auto top = stack.back();
        stack.pop_back();
        for (int side = 0; side < 2; side++)
        {
            int c = m.nodes[(size_t)top.first].child[side];
            auto path = top.second;
            path.push_back({top.first, side});
            if (c & kSubsector)
            {
                paths[(size_t)(c & ~kSubsector)] = path;
            }
            else if (path.size() <= m.nodes.size())
            {
                stack.push_back({c, path});
            }
        }
    }
    return paths;
}

// The worst values a map's leaves gave, and where.
struct Worst
{
    double value = 0;
    std::string where;
    void See(double v, const std::string& at)
    {
        if (v > value)
        {
            value = v;
            where = at;
        }
    }
};

struct LeafStats
{
    Worst cornerside;    // a computed corner beyond a partition on its path
    Worst segvertexside; // a seg's end beyond a partition on its path
    Worst convexity;     // a vertex left of an edge
    Worst sectorshare;   // |leaf area - sector area| / sector area
    Worst sectorunits;   // |leaf area - sector area|
    long long leaves = 0;
    long long degenerate = 0; // no polygon: no area, concave, or past a partition
    long long bent = 0;       // polygons with corners that seg ends bend out of shape
    std::vector<std::string> bentat;
    long long counted = 0;    // what the runs printed
    long long thin = 0;       // polygons of seg ends alone, thinner than kThinLeaf
    long long sectorsoff = 0; // closed sectors their leaves miss by more than allowed
    long long corners = 0;    // vertices the tool appended
    long long fractional = 0; // of them, off the integer grid
    long long closedsectors = 0;
    long long exactsectors = 0; // within 0.01 unit²
    long long nearsectors = 0;  // within 0.5 %
    long long wideregions = 0;  // regions a unit wide or more
    long long holes = 0;        // of them, left without a floor
    long long cracks = 0;       // points on partitions between leaves, in no leaf
    long long thinseams = 0;    // the same in a region thinner than a unit
    long long pastlineends = 0; // the same along a linedef\'s line past its ends
    std::vector<std::string> crackat;
    long long samples = 0; // points looked at along the partitions
    long long faults = 0;
    std::vector<std::string> messages;
    std::vector<std::string> offsectors;

    void Fault(const std::string& what)
    {
        faults++;
        if (messages.size() < 20)
        {
            messages.push_back(what);
        }
    }

    void Add(const LeafStats& o)
    {
        for (auto pair : {std::make_pair(&cornerside, &o.cornerside),
                          std::make_pair(&segvertexside, &o.segvertexside),
                          std::make_pair(&convexity, &o.convexity),
                          std::make_pair(&sectorshare, &o.sectorshare),
                          std::make_pair(&sectorunits, &o.sectorunits)})
        {
            pair.first->See(pair.second->value, pair.second->where);
        }
        leaves += o.leaves;
        degenerate += o.degenerate;
        bent += o.bent;
        bentat.insert(bentat.end(), o.bentat.begin(), o.bentat.end());
        thin += o.thin;
        counted += o.counted;
        sectorsoff += o.sectorsoff;
        corners += o.corners;
        fractional += o.fractional;
        closedsectors += o.closedsectors;
        exactsectors += o.exactsectors;
        nearsectors += o.nearsectors;
        wideregions += o.wideregions;
        holes += o.holes;
        cracks += o.cracks;
        thinseams += o.thinseams;
        pastlineends += o.pastlineends;
        crackat.insert(crackat.end(), o.crackat.begin(), o.crackat.end());
        samples += o.samples;
        faults += o.faults;
        offsectors.insert(offsectors.end(), o.offsectors.begin(), o.offsectors.end());
        for (const std::string& s : o.messages)
        {
            if (messages.size() < 40)
            {
                messages.push_back(s);
            }
        }
    }
};

// The sector a subsector's first seg faces.
int SubsectorSector(const MapData& m, const SubRec& sub)
{
    const SegRec& seg = m.segs[(size_t)sub.first];
    return m.sidesector[(size_t)m.lines[(size_t)seg.linedef].side[seg.side]];
}

// A convex polygon, clockwise (y up).
typedef std::vector<Pt> Poly;

// p cut by the half-plane on the right of the line through a along d.
Poly ClipRight(const Poly& p, Pt a, Pt d)
{
    Poly out;
    auto side = [&](Pt q) { return d.x * (q.y - a.y) - d.y * (q.x - a.x); };
    for (size_t i = 0; i < p.size(); i++)
    {
        Pt u = p[i], v = p[(i + 1) % p.size()];
        double su = side(u), sv = side(v);
        if (su <= 0)
        {
            out.push_back(u);
        }
        if ((su < 0 && sv > 0) || (su > 0 && sv < 0))
        {
            double f = su / (su - sv);
            out.push_back({u.x + f * (v.x - u.x), u.y + f * (v.y - u.y)});
        }
    }
    return out;
}

// Every node's region (the map's box over its own vertices cut by the
// partitions above it) and every subsector's (its path's, cut by the front
// of each of its segs' linedefs), computed here afresh, by a walk of a
// stack of its own.
void Regions(const MapData& m, size_t own, std::vector<Poly>* nodes, std::vector<Poly>* subs)
{
    double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
    for (size_t i = 0; i < own; i++)
    {
        Pt v = Vertex(m, (int)i);
        minx = std::min(minx, v.x), maxx = std::max(maxx, v.x);
        miny = std::min(miny, v.y), maxy = std::max(maxy, v.y);
    }
    Poly box = {{minx, maxy}, {maxx, maxy}, {maxx, miny}, {minx, miny}};
    nodes->assign(m.nodes.size(), Poly());
    subs->assign(m.subs.size(), Poly());
    std::vector<std::pair<int, Poly>> stack;
    if (m.nodes.empty())
    {
        stack.push_back({kSubsector, box});
    }
    else
    {
        stack.push_back({(int)m.nodes.size() - 1, box});
    }
    while (!stack.empty())
    {
        std::pair<int, Poly> top = stack.back();
        stack.pop_back();
        if (top.first & kSubsector)
        {
            int ss = top.first & ~kSubsector;
            Poly p = top.second;
            const SubRec& sub = m.subs[(size_t)ss];
            for (int k = 0; k < sub.count; k++)
            {
                const SegRec& seg = m.segs[(size_t)(sub.first + k)];
                const LineRec& l = m.lines[(size_t)seg.linedef];
                Pt a = Vertex(m, l.v1), b = Vertex(m, l.v2);
                Pt d = {b.x - a.x, b.y - a.y};
                p = ClipRight(p, a, seg.side == 0 ? d : Pt{-d.x, -d.y});
            }
            (*subs)[(size_t)ss] = p;
            continue;
        }
        const NodeRec& n = m.nodes[(size_t)top.first];
        (*nodes)[(size_t)top.first] = top.second;
        Pt a = {(double)n.x, (double)n.y};
        stack.push_back({n.child[0], ClipRight(top.second, a, {(double)n.dx, (double)n.dy})});
        stack.push_back({n.child[1], ClipRight(top.second, a, {(double)-n.dx, (double)-n.dy})});
    }
}

// The distance from q to the segment from a to b.
double Distance(Pt q, Pt a, Pt b)
{
    double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? std::clamp(((q.x - a.x) * dx + (q.y - a.y) * dy) / len2, 0.0, 1.0) : 0;
    return std::hypot(a.x + t * dx - q.x, a.y + t * dy - q.y);
}

// Whether q lies in polygon p or within a thousandth of a unit of its
// boundary.
bool Covers(const Poly& p, Pt q)
{
    bool in = false;
    for (size_t i = 0; i < p.size(); i++)
    {
        Pt a = p[i], b = p[(i + 1) % p.size()];
        double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        double t =
            len2 > 0 ? std::clamp(((q.x - a.x) * dx + (q.y - a.y) * dy) / len2, 0.0, 1.0) : 0;
        if (std::hypot(a.x + t * dx - q.x, a.y + t * dy - q.y) <= 1e-3)
        {
            return true;
        }
        if ((a.y > q.y) != (b.y > q.y) && q.x < a.x + (q.y - a.y) / dy * dx)
        {
            in = !in;
        }
    }
    return in;
}

// The subsector below child whose cell holds q, as the engine finds it.
int CellOf(const MapData& m, int child, Pt q)
{
    while (!(child & kSubsector))
    {
        const NodeRec& n = m.nodes[(size_t)child];
        double cross = n.dx * (q.y - n.y) - n.dy * (q.x - n.x);
        child = n.child[cross <= 0 ? 0 : 1];
    }
    return child & ~kSubsector;
}

// Floors and the seams between them: every region a unit wide or more has
// a leaf with area (floor[i]), and along every partition, where the leaves
// on one side reach it, those on the other side reach it too, unless
// nothing is there (a wall along the partition, the void behind it). A
// point of a partition, a unit apart from the next, is a crack where one
// side's leaf holds it and the other side's does not, though a leaf on that
// side holds the point a unit further in: a sliver of floor belonging to no
// leaf.
void CheckFloors(const MapData& m, size_t own, const std::string& name, LeafStats* st)
{
    std::vector<Poly> nodes, subs;
    Regions(m, own, &nodes, &subs);
    std::vector<Poly> leaves(m.leafs.size());
    std::vector<char> floor(m.leafs.size(), 0);
    for (size_t i = 0; i < m.leafs.size(); i++)
    {
        leaves[i] = Points(m, m.leafs[i]);
        floor[i] = m.leafs[i].size() >= 3 && LeafArea(m, m.leafs[i]) <= -kDegenerateArea;
        double width = subs[i].size() >= 3 ? PolygonWidth(subs[i]) : 0;
        if (width >= 1.0 + 1e-9)
        {
            st->wideregions++;
            if (!floor[i])
            {
                st->holes++;
                st->Fault(name + " leaf " + std::to_string(i) + ": a region " +
                          std::to_string(width) + " units wide without its floor");
            }
        }
    }
    for (size_t i = 0; i < m.nodes.size(); i++)
    {
        const NodeRec& n = m.nodes[i];
        const Poly& p = nodes[i];
        Pt a = {(double)n.x, (double)n.y}, d = {(double)n.dx, (double)n.dy};
        double len = std::hypot(d.x, d.y);
        // Where the partition runs inside the node's region.
        double t0 = -INFINITY, t1 = INFINITY;
        for (size_t k = 0; k < p.size() && p.size() >= 3; k++)
        {
            Pt u = p[k], v = p[(k + 1) % p.size()];
            double e = (v.x - u.x) * (a.y - u.y) - (v.y - u.y) * (a.x - u.x);
            double f = (v.x - u.x) * d.y - (v.y - u.y) * d.x;
            if (f == 0)
            {
                t1 = e > 0 ? -INFINITY : t1;
                continue;
            }
            (f > 0 ? t1 : t0) = f > 0 ? std::min(t1, -e / f) : std::max(t0, -e / f);
        }
        if (p.size() < 3 || !(t1 > t0))
        {
            continue;
        }
        Pt right = {d.y / len, -d.x / len};
        for (double t = t0 + 0.5 / len; t < t1 - 0.25 / len; t += 1.0 / len)
        {
            Pt q = {a.x + t * d.x, a.y + t * d.y};
            st->samples++;
            int cell[2];
            bool held[2];
            for (int side = 0; side < 2; side++)
            {
                cell[side] = CellOf(m, n.child[side], q);
                held[side] = floor[(size_t)cell[side]] && Covers(leaves[(size_t)cell[side]], q);
            }
            if (held[0] == held[1])
            {
                continue;
            }
            int u = held[0] ? 1 : 0;
            double sign = u == 0 ? 1.0 : -1.0;
            Pt further = {q.x + sign * right.x, q.y + sign * right.y};
            int beyond = CellOf(m, n.child[u], further);
            if (!floor[(size_t)beyond] || !Covers(leaves[(size_t)beyond], further))
            {
                continue;
            }
            // Along a seg, both sides' leaves have the seg's own rounded
            // ends, which may lie off the partition through its linedef.
            bool byseg = false;
            for (int side = 0; side < 2 && !byseg; side++)
            {
                const SubRec& sub = m.subs[(size_t)cell[side]];
                for (int k = 0; k < sub.count && !byseg; k++)
                {
                    const SegRec& seg = m.segs[(size_t)(sub.first + k)];
                    byseg = Distance(q, Vertex(m, seg.v1), Vertex(m, seg.v2)) <= kSegVertexSide;
                }
            }
            if (byseg)
            {
                continue;
            }
            // A cell is cut along the line of each of its segs' linedefs,
            // past the linedef's ends too where the cut also takes some of
            // the wall's back, and the rounded split points tilt the
            // partitions off that line.
            bool online = false;
            const SubRec& sub = m.subs[(size_t)cell[u]];
            for (int k = 0; k < sub.count && !online; k++)
            {
                const LineRec& l = m.lines[(size_t)m.segs[(size_t)(sub.first + k)].linedef];
                online = std::fabs(LeftOf(Vertex(m, l.v1), Vertex(m, l.v2), q)) <= kSegVertexSide;
            }
            if (online)
            {
                st->pastlineends++;
                continue;
            }
            if (!floor[(size_t)cell[u]])
            {
                st->thinseams++;
                continue;
            }
            if (st->cracks++ == 0)
            {
                st->crackat.push_back(name + " node " + std::to_string(i) + ": (" +
                                      std::to_string(q.x) + ", " + std::to_string(q.y) +
                                      ") in no leaf of subsector " + std::to_string(cell[u]));
            }
        }
    }
}

// The corners a run appended to out's own ownvertexes vertices: each used by
// a leaf (used), each once, none where a vertex of the map's lines and segs
// already is.
void CheckCorners(const MapData& out, size_t ownvertexes, const std::vector<char>& used,
                  const std::string& name, LeafStats* st)
{
    std::set<std::pair<int32_t, int32_t>> own;
    for (const LineRec& l : out.lines)
    {
        own.insert({out.vx[(size_t)l.v1], out.vy[(size_t)l.v1]});
        own.insert({out.vx[(size_t)l.v2], out.vy[(size_t)l.v2]});
    }
    for (const SegRec& s : out.segs)
    {
        own.insert({out.vx[(size_t)s.v1], out.vy[(size_t)s.v1]});
        own.insert({out.vx[(size_t)s.v2], out.vy[(size_t)s.v2]});
    }
    std::set<std::pair<int32_t, int32_t>> added;
    for (size_t v = ownvertexes; v < out.vx.size(); v++)
    {
        std::pair<int32_t, int32_t> p = {out.vx[v], out.vy[v]};
        st->corners++;
        st->fractional += (p.first & 0xFFFF) != 0 || (p.second & 0xFFFF) != 0;
        if (!used[v])
        {
            st->Fault(name + ": appended vertex " + std::to_string(v) + " is in no leaf");
        }
        if (own.count(p) || !added.insert(p).second)
        {
            st->Fault(name + ": appended vertex " + std::to_string(v) + " is there already");
        }
    }
}

// The closed sectors of out against the areas of their leaves (leafarea,
// per subsector).
void CheckSectors(const MapData& out, const std::vector<double>& leafarea, const std::string& name,
                  LeafStats* st)
{
    // Sectors: closed when every vertex of their lines is used an even
    // number of times by them and no line has the sector on both sides; the
    // area then comes from the lines alone.
    std::vector<std::map<int, int>> ends((size_t)out.numsectors);
    std::vector<char> unclosed((size_t)out.numsectors, 0);
    std::vector<double> area((size_t)out.numsectors, 0);
    for (const LineRec& l : out.lines)
    {
        Pt a = Vertex(out, l.v1);
        Pt b = Vertex(out, l.v2);
        double cross = (a.x * b.y - b.x * a.y) / 2;
        int front = l.side[0] >= 0 ? out.sidesector[(size_t)l.side[0]] : -1;
        int back = l.side[1] >= 0 ? out.sidesector[(size_t)l.side[1]] : -1;
        if (front >= 0 && front == back)
        {
            unclosed[(size_t)front] = 1;
        }
        for (int sec : {front, back})
        {
            if (sec >= 0)
            {
                ends[(size_t)sec][l.v1]++;
                ends[(size_t)sec][l.v2]++;
                // The front lies on the right of v1 -> v2: clockwise.
                area[(size_t)sec] += sec == front ? -cross : cross;
            }
        }
    }
    // And when every subsector with a seg facing it has all its segs facing
    // it (a map whose sides disagree about a room leaves it to whichever
    // seg comes first).
    std::vector<double> covered((size_t)out.numsectors, 0);
    for (size_t i = 0; i < out.subs.size(); i++)
    {
        const SubRec& sub = out.subs[i];
        int sec = SubsectorSector(out, sub);
        covered[(size_t)sec] += leafarea[i];
        for (int k = 0; k < sub.count; k++)
        {
            const SegRec& seg = out.segs[(size_t)(sub.first + k)];
            int other = out.sidesector[(size_t)out.lines[(size_t)seg.linedef].side[seg.side]];
            if (other != sec)
            {
                unclosed[(size_t)sec] = 1;
                unclosed[(size_t)other] = 1;
            }
        }
    }
    for (size_t sec = 0; sec < (size_t)out.numsectors; sec++)
    {
        bool closed = !unclosed[sec] && !ends[sec].empty();
        for (const auto& e : ends[sec])
        {
            closed = closed && e.second % 2 == 0;
        }
        if (!closed)
        {
            continue;
        }
        st->closedsectors++;
        double diff = std::fabs(covered[sec] - area[sec]);
        st->exactsectors += diff < 0.01;
        st->nearsectors += diff <= 0.005 * std::fabs(area[sec]);
        std::string at = name + " sector " + std::to_string(sec) + " (" +
                         std::to_string(covered[sec]) + " of " + std::to_string(area[sec]) + ")";
        st->sectorunits.See(diff, at);
        st->sectorshare.See(area[sec] > 0 ? diff / area[sec] : diff, at);
        if (diff > kSectorAreaUnits && diff > kSectorAreaShare * std::fabs(area[sec]))
        {
            st->sectorsoff++;
            st->offsectors.push_back(at);
        }
    }
}

// Checks the leaves of out, built from a map of ownvertexes vertices, and
// measures them into st. name labels the faults.
void CheckLeafs(const MapData& out, size_t ownvertexes, const std::string& name, LeafStats* st)
{
    if (out.leafs.size() != out.subs.size())
    {
        st->Fault(name + ": " + std::to_string(out.leafs.size()) + " leaves for " +
                  std::to_string(out.subs.size()) + " subsectors");
        return;
    }
    std::vector<std::vector<std::pair<int, int>>> paths = Paths(out);
    std::vector<char> used(out.vx.size(), 0);
    std::vector<double> leafarea(out.subs.size(), 0);
    for (size_t i = 0; i < out.leafs.size(); i++)
    {
        const Leaf& leaf = out.leafs[i];
        const SubRec& sub = out.subs[i];
        std::string at = name + " leaf " + std::to_string(i);
        st->leaves++;
        std::vector<int> seen((size_t)sub.count, 0);
        std::set<int> segends;
        for (int k = 0; k < sub.count; k++)
        {
            segends.insert(out.segs[(size_t)(sub.first + k)].v1);
            segends.insert(out.segs[(size_t)(sub.first + k)].v2);
        }
        for (size_t k = 0; k < leaf.size(); k++)
        {
            used[(size_t)leaf[k].vertex] = 1;
            int s = leaf[k].seg;
            if (s == -1)
            {
                continue;
            }
            if (s < sub.first || s >= sub.first + sub.count)
            {
                st->Fault(at + ": seg " + std::to_string(s) + " of another subsector");
                continue;
            }
            seen[(size_t)(s - sub.first)]++;
            const SegRec& seg = out.segs[(size_t)s];
            if (leaf[k].vertex != seg.v1 || leaf[(k + 1) % leaf.size()].vertex != seg.v2)
            {
                st->Fault(at + ": edge of seg " + std::to_string(s) + " runs from vertex " +
                          std::to_string(leaf[k].vertex) + " to " +
                          std::to_string(leaf[(k + 1) % leaf.size()].vertex) + ", the seg from " +
                          std::to_string(seg.v1) + " to " + std::to_string(seg.v2));
            }
        }
        for (int k = 0; k < sub.count; k++)
        {
            if (seen[(size_t)k] != 1)
            {
                st->Fault(at + ": seg " + std::to_string(sub.first + k) + " is " +
                          std::to_string(seen[(size_t)k]) + " edges");
            }
        }
        // A leaf is a polygon of the region when it has an area, runs
        // clockwise, is convex and lies inside the partitions above it, all
        // within the tolerances; the others are the degenerate ones, which
        // must be made of their segs alone.
        double area = LeafArea(out, leaf);
        double convexity = Concavity(out, leaf), cornerside = 0, segvertexside = 0;
        std::string cornerat, segvertexat;
        for (const EdgeRec& e : leaf)
        {
            bool segend = segends.count(e.vertex) != 0;
            for (const auto& step : paths[i])
            {
                double d = WrongSide(out, out.nodes[(size_t)step.first], step.second, e.vertex);
                double& worst = segend ? segvertexside : cornerside;
                if (d > worst)
                {
                    worst = d;
                    (segend ? segvertexat : cornerat) = " vertex " + std::to_string(e.vertex);
                }
            }
        }
        bool polygon = leaf.size() >= 3 && area <= -kDegenerateArea && convexity <= kConvexity &&
                       cornerside <= kCornerSide && segvertexside <= kSegVertexSide;
        bool segsonly = true;
        for (const EdgeRec& e : leaf)
        {
            segsonly = segsonly && segends.count(e.vertex) != 0;
        }
        if (polygon && segsonly && PolygonWidth(Points(out, leaf)) < kThinLeaf)
        {
            st->thin++;
        }
        if (!polygon && !segsonly && area <= -kDegenerateArea)
        {
            // A region with area whose leaf the map's own rounded seg ends
            // bend out of shape: a short seg run back against the boundary
            // by its rounding, or an end that lies just past the far side
            // of a sharp corner, a seg far off its region or two on one
            // another. The tool draws it with its corners (a seg alone
            // would leave a hole); it must stay rare.
            st->bent++;
            st->bentat.push_back(at);
            leafarea[i] = -area;
            continue;
        }
        if (!polygon)
        {
            st->degenerate++;
            for (const EdgeRec& e : leaf)
            {
                if (!segends.count(e.vertex))
                {
                    st->Fault(at + ": degenerate leaf uses vertex " + std::to_string(e.vertex) +
                              ", no end of its segs");
                }
            }
            continue;
        }
        leafarea[i] = -area;
        st->convexity.See(convexity, at);
        st->cornerside.See(cornerside, at + cornerat);
        st->segvertexside.See(segvertexside, at + segvertexat);
    }

    CheckCorners(out, ownvertexes, used, name, st);
    CheckSectors(out, leafarea, name, st);
}

// The line -LEAFS prints on stderr for a count of degenerate subsectors.
std::string DegenerateLine(long long n)
{
    return n > 0 ? ReportLine("out.wad", std::to_string(n) +
                                             " subsectores sin region (vacia o de menos de una "
                                             "unidad): su hoja son sus segs")
                 : "";
}

std::string LumpWarning(const std::string& name, size_t size)
{
    return size > 65536
               ? ReportLine("out.wad", "Aviso: el lump " + name + " ocupa " + std::to_string(size) +
                                           " bytes, la consola solo carga 65536")
               : "";
}

// stderr less the line of the subsectors split (split_test checks it).
std::string WithoutSplitLine(const std::string& err)
{
    size_t at = err.find(" subsectores partidos para que ");
    if (at == std::string::npos)
    {
        return err;
    }
    size_t start = err.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return err.substr(0, start) + err.substr(err.find('\n', at) + 1);
}

// -PC2PSX of a PC map: the PSX map, or "" with a fault in st.
std::string ToPsx(const std::string& pc, const std::string& name, LeafStats* st)
{
    TempDir tmp = InputFolder(pc);
    RunResult r = RunVorlan(tmp.path, {"-PC2PSX", "in.wad", "out.wad"});
    if (r.status != 1 || r.out != kPrompt || !FileExists(tmp.path + "/out.wad"))
    {
        st->Fault(name + ": -PC2PSX failed: " + r.out);
        return "";
    }
    return ReadFile(tmp.path + "/out.wad");
}

// Everything -LEAFS must give on psx, checked into st: the run, the file's
// layout, the lumps it keeps, the leaves, stderr, and the same bytes again
// from a run on its output.
void CheckLeafsRun(const std::string& psx, const std::string& name, LeafStats* st,
                   size_t* vertexbytes = nullptr)
{
    LeafsRun run = RunLeafs(psx);
    if (run.r.status != 1 || run.r.out != kPrompt || run.out.empty())
    {
        st->Fault(name + ": -LEAFS: status " + std::to_string(run.r.status) + ", stdout " +
                  run.r.out);
        return;
    }
    Wad in = ParseWad(psx);
    Wad out = ParseWad(run.out);
    if (out.entries.size() != in.entries.size() || in.entries.size() < kPsxMapLumps)
    {
        st->Fault(name + ": " + std::to_string(out.entries.size()) + " entries");
        return;
    }
    if (run.out.substr(0, 4) != "IWAD")
    {
        st->Fault(name + ": header " + run.out.substr(0, 4));
    }
    // Back to back in directory order, so LEAFS right behind BLOCKMAP; and
    // ENDOFWAD, empty, where LEAFS ends, which gives the console LEAFS's
    // length.
    std::string layout = CheckWadLayout(run.out, false);
    if (!layout.empty())
    {
        st->Fault(name + ": " + layout);
    }
    const WadEntry& leafs = out.entries[L_LEAFS];
    const WadEntry& end = out.entries[L_ENDOFWAD];
    if (end.size != 0 || end.filepos != leafs.filepos + leafs.size ||
        leafs.filepos != out.entries[L_BLOCKMAP].filepos + out.entries[L_BLOCKMAP].size)
    {
        st->Fault(name + ": LEAFS and ENDOFWAD out of place");
    }
    for (size_t k = 0; k < in.entries.size(); k++)
    {
        if (out.entries[k].name != in.entries[k].name)
        {
            st->Fault(name + ": name of entry " + std::to_string(k));
        }
        // The tree's lumps change where leaves are split and boxes widened:
        // split_test holds them to what they keep.
        bool tree = k == L_SEGS || k == L_SSECTORS || k == L_NODES;
        if (k != L_VERTEXES && k != L_LEAFS && !tree &&
            (Lumpdata(run.out, out, (int)k) != Lumpdata(psx, in, (int)k) ||
             out.entries[k].size != std::max(0, in.entries[k].size)))
        {
            st->Fault(name + ": lump " + EntryName(in.entries[k]) + " changed");
        }
    }
    std::string vin = Lumpdata(psx, in, L_VERTEXES);
    std::string vout = Lumpdata(run.out, out, L_VERTEXES);
    if (vout.compare(0, vin.size(), vin) != 0 || vout.size() % 8 != 0)
    {
        st->Fault(name + ": VERTEXES does not begin with the map's own");
    }
    if (vertexbytes != nullptr)
    {
        *vertexbytes = vout.size();
    }
    MapData m;
    std::string why = ReadMap(run.out, &m, true);
    if (!why.empty())
    {
        st->Fault(name + ": " + why);
        return;
    }
    LeafStats one;
    CheckLeafs(m, vin.size() / 8, name, &one);
    CheckFloors(m, vin.size() / 8, name, &one);
    // The count the run prints: every leaf that is no polygon, and perhaps
    // some polygons of seg ends alone that are thinner than kThinLeaf (the
    // tool takes a region thinner than a unit as none; made of the rounded
    // seg ends, its leaf may come out wider).
    const std::string prefix = "vorlan: out.wad: ";
    const std::string err = WithoutSplitLine(run.err);
    long long counted =
        err.compare(0, prefix.size(), prefix) == 0 ? atoll(err.c_str() + prefix.size()) : 0;
    std::string experr = DegenerateLine(counted) + LumpWarning("VERTEXES", vout.size());
    for (int k : {L_SEGS, L_SSECTORS, L_NODES, L_LEAFS})
    {
        experr += LumpWarning(kMapEntryNames[k], Lumpdata(run.out, out, k).size());
    }
    // Lines of the console report (thing types, lumps past 64 KiB) may
    // follow, and the split's line; they are checked where that report and
    // the split are tested.
    std::string ownerr = WithoutConsoleLines(err);
    if (ownerr != experr)
    {
        one.Fault(name + ": stderr \"" + run.err + "\", expected \"" + experr + "\"");
    }
    if (counted < one.degenerate || counted > one.degenerate + one.thin)
    {
        one.Fault(name + ": " + std::to_string(counted) + " subsectors counted without region, " +
                  std::to_string(one.degenerate) + " leaves are no polygon and " +
                  std::to_string(one.thin) + " thin ones of seg ends alone");
    }
    one.counted = counted;
    st->Add(one);

    // The second run splits nothing, so it has no split line.
    LeafsRun again = RunLeafs(run.out);
    if (again.out != run.out || again.err != WithoutSplitLine(run.err))
    {
        st->Fault(name + ": -LEAFS on its own output gives other bytes");
    }
}

// Records a worst value and where it was as a property of the test.
void RecordWorst(const char* key, const Worst& w)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.6g", w.value);
    ::testing::Test::RecordProperty(key, std::string(buf) + " at " + w.where);
}

void Report(const LeafStats& st)
{
    for (const std::string& m : st.messages)
    {
        ADD_FAILURE() << m;
    }
    EXPECT_EQ(st.faults, 0);
    RecordWorst("worst_corner_side", st.cornerside);
    RecordWorst("worst_segvertex_side", st.segvertexside);
    RecordWorst("worst_convexity", st.convexity);
    RecordWorst("worst_sector_share", st.sectorshare);
    RecordWorst("worst_sector_units", st.sectorunits);
    ::testing::Test::RecordProperty("leaves", std::to_string(st.leaves));
    ::testing::Test::RecordProperty("degenerate", std::to_string(st.degenerate));
    ::testing::Test::RecordProperty("bent", std::to_string(st.bent));
    ::testing::Test::RecordProperty("counted", std::to_string(st.counted));
    ::testing::Test::RecordProperty("thin", std::to_string(st.thin));
    ::testing::Test::RecordProperty("sectors_off", std::to_string(st.sectorsoff));
    ::testing::Test::RecordProperty("corners", std::to_string(st.corners));
    ::testing::Test::RecordProperty("fractional", std::to_string(st.fractional));
    ::testing::Test::RecordProperty("closed_sectors", std::to_string(st.closedsectors));
    ::testing::Test::RecordProperty("exact_sectors", std::to_string(st.exactsectors));
    ::testing::Test::RecordProperty("near_sectors", std::to_string(st.nearsectors));
    ::testing::Test::RecordProperty("wide_regions", std::to_string(st.wideregions));
    ::testing::Test::RecordProperty("holes", std::to_string(st.holes));
    ::testing::Test::RecordProperty("partition_points", std::to_string(st.samples));
    ::testing::Test::RecordProperty("cracks", std::to_string(st.cracks));
    ::testing::Test::RecordProperty("thin_seams", std::to_string(st.thinseams));
    ::testing::Test::RecordProperty("past_linedef_ends", std::to_string(st.pastlineends));
}

} // namespace

// Every Freedoom map through -PC2PSX and -LEAFS, and -LEAFS again on that.
TEST(Leafs, FreedoomInvariants)
{
    std::vector<MapWad> maps;
    std::vector<std::string> names;
    ForEachFreedoomWad(
        [&](const GameWad& game)
        {
            for (MapWad& m : ExtractMaps(ReadFile(game.path)))
            {
                names.push_back(game.file + " " + m.name);
                maps.push_back(m);
            }
        });
    if (maps.empty())
    {
        return;
    }
    ASSERT_EQ(maps.size(), 68u);
    std::vector<LeafStats> stats(maps.size());
    std::vector<size_t> vertexbytes(maps.size(), 0);
    ParallelFor(maps.size(), 2, 16,
                [&](size_t i)
                {
                    std::string psx = ToPsx(maps[i].wad, names[i], &stats[i]);
                    if (!psx.empty())
                    {
                        CheckLeafsRun(psx, names[i], &stats[i], &vertexbytes[i]);
                    }
                });
    LeafStats all;
    bool warned = false;
    for (size_t i = 0; i < maps.size(); i++)
    {
        all.Add(stats[i]);
        warned |= vertexbytes[i] > 65536;
    }
    Report(all);
    EXPECT_LE(all.cornerside.value, kCornerSide) << all.cornerside.where;
    EXPECT_LE(all.segvertexside.value, kSegVertexSide) << all.segvertexside.where;
    EXPECT_LE(all.convexity.value, kConvexity) << all.convexity.where;
    // Freedoom's largest map (freedoom2 MAP12) needs more than the console's
    // 64 KiB of vertices: the warning was checked on it.
    EXPECT_TRUE(warned);
    EXPECT_GT(all.fractional, 0);
    EXPECT_GT(all.closedsectors, 20000);
    // A few cells reach past their sector's walls into the void, where the
    // map's own nodes leave them open (freedoom1 E4M5 subsector 803 spans
    // 6,664 unit² beside its sector of 4,512).
    EXPECT_LE(all.sectorsoff * 1000, all.closedsectors);
    // Leaves bent by rounded seg ends: 2 of the 83,866 (freedoom2 MAP14 leaf
    // 581, MAP27 leaf 248); at most one in ten thousand may be.
    EXPECT_LE(all.bent * 10000, all.leaves);
    for (const std::string& s : all.bentat)
    {
        ::testing::Test::RecordProperty("bent_leaf", s);
    }
    for (const std::string& s : all.offsectors)
    {
        ::testing::Test::RecordProperty("sector_off", s);
    }
    // No region with room for a floor is left without one (CheckFloors
    // holds each), where five were when a fit that failed left the segs
    // alone (freedoom1 E3M7 leaf 830, E4M7 1043, ...). Along the partitions,
    // 22.4 million points a unit apart: 178,698 lay between two leaves in
    // neither when corners moved onto seg ends, 257 when the corners behind
    // a short seg run back against the boundary went with the seg
    // (freedoom2 MAP25 subsector 2518); one is left (MAP05 node 34), at
    // most one in a million may be.
    EXPECT_EQ(all.holes, 0);
    EXPECT_GT(all.wideregions, 80000);
    EXPECT_GT(all.samples, 20000000);
    EXPECT_LE(all.cracks * 1000000, all.samples);
    for (const std::string& s : all.crackat)
    {
        ::testing::Test::RecordProperty("crack_at", s);
    }
}

namespace
{

// A small PSX map built here: vertices in whole units, one-sided lines all
// facing sector 0 (sidedef i for line i), and its segs, subsectors and
// nodes as a node builder would leave them.
struct MiniMap
{
    std::vector<std::pair<int, int>> vertexes;
    std::vector<std::pair<int, int>> lines; // v1, v2
    std::vector<SegRec> segs;
    std::vector<SubRec> subs;
    std::vector<NodeRec> nodes;
};

// The map's 13 lumps in PSX form.
std::vector<Lump> MiniLumps(const MiniMap& m)
{
    std::string things = LE16(32) + LE16(32) + LE16(90) + LE16(1) + LE16(7);
    std::string linedefs, sidedefs, vertexes, segs, ssectors, nodes;
    int minx = 0, maxx = 0, miny = 0, maxy = 0;
    for (size_t i = 0; i < m.vertexes.size(); i++)
    {
        int x = m.vertexes[i].first, y = m.vertexes[i].second;
        vertexes += LE32(x * 65536) + LE32(y * 65536);
        minx = i == 0 || x < minx ? x : minx;
        maxx = i == 0 || x > maxx ? x : maxx;
        miny = i == 0 || y < miny ? y : miny;
        maxy = i == 0 || y > maxy ? y : maxy;
    }
    for (size_t i = 0; i < m.lines.size(); i++)
    {
        linedefs += LE16(m.lines[i].first) + LE16(m.lines[i].second) + LE16(1) + LE16(0) + LE16(0) +
                    LE16((int)i) + LE16(-1);
        sidedefs += LE16(0) + LE16(0) + Name8("-") + Name8("-") + Name8("STARTAN3") + LE16(0);
    }
    for (const SegRec& s : m.segs)
    {
        // A seg of a refused case may point past the vertices or the lines:
        // its angle and offset are then left 0.
        int angle = 0, offset = 0;
        auto vertex = [&](int v) { return v >= 0 && (size_t)v < m.vertexes.size(); };
        if (vertex(s.v1) && vertex(s.v2) && s.linedef >= 0 && (size_t)s.linedef < m.lines.size() &&
            vertex(s.side == 0 ? m.lines[(size_t)s.linedef].first
                               : m.lines[(size_t)s.linedef].second))
        {
            auto a = m.vertexes[(size_t)s.v1], b = m.vertexes[(size_t)s.v2];
            auto line = m.lines[(size_t)s.linedef];
            auto start = m.vertexes[(size_t)(s.side == 0 ? line.first : line.second)];
            angle = (int)std::lround(std::atan2(b.second - a.second, b.first - a.first) /
                                     (2 * 3.14159265358979323846) * 65536.0) &
                    0xFFFF;
            offset = (int)std::lround(std::hypot(a.first - start.first, a.second - start.second));
        }
        segs +=
            LE16(s.v1) + LE16(s.v2) + LE16(angle) + LE16(s.linedef) + LE16(s.side) + LE16(offset);
    }
    for (const SubRec& s : m.subs)
    {
        ssectors += LE16(s.count) + LE16(s.first);
    }
    for (const NodeRec& n : m.nodes)
    {
        nodes += LE16(n.x) + LE16(n.y) + LE16(n.dx) + LE16(n.dy);
        for (int c = 0; c < 2; c++)
        {
            nodes += LE16(maxy) + LE16(miny) + LE16(minx) + LE16(maxx);
        }
        nodes += LE16(n.child[0]) + LE16(n.child[1]);
    }
    std::string sectors = LE16(0) + LE16(128) + Name8("FLOOR4_8") + Name8("CEIL3_5") + LE16(160) +
                          LE16(0) + LE16(0) + LE16(0);
    std::string blockmap = LE16(minx) + LE16(miny) + LE16(1) + LE16(1) + LE16(5) + LE16(0);
    for (size_t i = 0; i < m.lines.size(); i++)
    {
        blockmap += LE16((int)i);
    }
    blockmap += LE16(-1);
    std::vector<std::string> data = {"",       things,   linedefs, sidedefs, vertexes,
                                     segs,     ssectors, nodes,    sectors,  std::string(1, '\0'),
                                     blockmap, "",       ""};
    return MapLumps(data);
}

std::string MiniWad(const MiniMap& m)
{
    return BuildWad(MiniLumps(m), "IWAD");
}

// A square room of 128 units, its left wall split by a partition that runs
// up at a slope of one in three from (0, 10), and the part below that split
// again at x = 65. The slope meets the right wall at y = 52.667, where the
// map's split point is rounded to (128, 53), and crosses x = 65 at
// y = 31.667 (2,075,306.67 in 16.16, so cutting the fraction off instead of
// rounding shows), a corner of two subsectors that is no vertex of the map. The
// top wall is two collinear lines meeting at (64, 128).
//   subsector 0: below the slope, right of x = 65: closed by the two
//                partitions on two sides
//   subsector 1: below the slope, left of x = 65
//   subsector 2: above the slope, with the collinear segs
// With degenerate, the line x = 65 is two partitions of opposite direction,
// and the cell between them, with a seg of the bottom wall, has no area.
MiniMap DiagonalRoom(bool degenerate)
{
    MiniMap m;
    m.vertexes = {{0, 0}, {0, 128}, {128, 128}, {128, 0}, {0, 10}, {128, 53}, {65, 0}, {64, 128}};
    m.lines = {{0, 1}, {1, 7}, {7, 2}, {2, 3}, {3, 0}};
    m.segs = {{5, 3, 3, 0}, {3, 6, 4, 0}, {6, 0, 4, 0}, {0, 4, 0, 0},
              {4, 1, 0, 0}, {1, 7, 1, 0}, {7, 2, 2, 0}, {2, 5, 3, 0}};
    m.subs = {{2, 0}, {2, 2}, {4, 4}};
    const int ss = kSubsector;
    if (!degenerate)
    {
        m.nodes = {{65, 0, 0, 32, {ss | 0, ss | 1}}, {0, 10, 96, 32, {0, ss | 2}}};
        return m;
    }
    m.vertexes.push_back({72, 0});
    m.segs[1].v2 = 8;
    m.segs.push_back({8, 6, 4, 0});
    m.subs.push_back({1, 8});
    m.nodes = {{65, 0, 0, -32, {ss | 3, ss | 0}},
               {65, 0, 0, 32, {0, ss | 1}},
               {0, 10, 96, 32, {1, ss | 2}}};
    return m;
}

// The 16.16 value nearest to num / den units.
int64_t NearestFixed(int64_t num, int64_t den)
{
    if (den < 0)
    {
        num = -num;
        den = -den;
    }
    num *= 65536;
    int64_t q = num / den, r = num % den;
    if (r < 0)
    {
        q--;
        r += den;
    }
    return 2 * r >= den ? q + 1 : q;
}

// The nearest 16.16 point to where the partitions of nodes a and b cross,
// from exact integer arithmetic on their whole-unit lines.
std::pair<int64_t, int64_t> Crossing(const NodeRec& a, const NodeRec& b)
{
    int64_t den = (int64_t)a.dx * b.dy - (int64_t)a.dy * b.dx;
    int64_t num = (int64_t)(b.x - a.x) * b.dy - (int64_t)(b.y - a.y) * b.dx;
    return {NearestFixed((int64_t)a.x * den + num * a.dx, den),
            NearestFixed((int64_t)a.y * den + num * a.dy, den)};
}

// -LEAFS on a hand-made map that must give leaves: the run, its output
// parsed, and the general checks of every leaf.
struct MiniRun
{
    LeafsRun run;
    MapData out;
    LeafStats stats;
};

MiniRun RunMini(const MiniMap& m)
{
    MiniRun r;
    r.run = RunLeafs(MiniWad(m));
    EXPECT_EQ(r.run.r.status, 1);
    EXPECT_EQ(r.run.r.out, kPrompt);
    std::string why = ReadMap(r.run.out, &r.out, true);
    EXPECT_EQ(why, "");
    if (why.empty())
    {
        CheckLeafs(r.out, m.vertexes.size(), "map", &r.stats);
        for (const std::string& s : r.stats.messages)
        {
            ADD_FAILURE() << s;
        }
    }
    return r;
}

bool Fractional(int64_t v)
{
    return (v & 0xFFFF) != 0;
}

} // namespace

// A partition that is no axis makes corners off the integer grid: the
// crossing of the two partitions is appended once, as the nearest 16.16
// point to the true crossing, and shared by both subsectors that have it.
TEST(Leafs, DiagonalPartitionCornerOffTheGrid)
{
    MiniMap m = DiagonalRoom(false);
    MiniRun r = RunMini(m);
    ASSERT_EQ(r.out.leafs.size(), 3u);
    ASSERT_EQ(r.out.vx.size(), m.vertexes.size() + 2) << "two corners appended";
    int corner = (int)m.vertexes.size();
    std::pair<int64_t, int64_t> want = Crossing(m.nodes[1], m.nodes[0]);
    EXPECT_EQ(r.out.vx[(size_t)corner], want.first);
    EXPECT_EQ(r.out.vy[(size_t)corner], want.second);
    EXPECT_TRUE(Fractional(r.out.vy[(size_t)corner])) << r.out.vy[(size_t)corner];
    for (int ss : {0, 1})
    {
        int uses = 0;
        for (const EdgeRec& e : r.out.leafs[(size_t)ss])
        {
            uses += e.vertex == corner;
        }
        EXPECT_EQ(uses, 1) << "leaf " << ss;
    }
    EXPECT_EQ(WithoutConsoleLines(r.run.err), "");
    // Where the slope meets the right wall, the map's rounded split point
    // (128, 53) lies above it. Subsector 0 below takes it for its corner,
    // reaching that far over the slope; subsector 2 above keeps the
    // crossing (128, 52.667), appended second, and joins the seg's end to
    // it by a short edge: the two leaves meet with no gap between them.
    EXPECT_EQ(r.out.leafs[0][0].vertex, 5);
    EXPECT_EQ(r.out.vx[(size_t)corner + 1], 128 * 65536);
    EXPECT_EQ(r.out.vy[(size_t)corner + 1], NearestFixed(10 * 3 + 128, 3));
}

// Subsector 0 is closed by its two segs and two partitions: two edges of
// no seg, one along each partition, meeting at the appended corner. The
// others have two each: subsector 1 along the partitions, subsector 2 along
// the slope and the short one from the right wall's split point down to
// where the slope crosses the wall.
TEST(Leafs, SubsectorClosedByTwoPartitions)
{
    MiniMap m = DiagonalRoom(false);
    MiniRun r = RunMini(m);
    ASSERT_EQ(r.out.leafs.size(), 3u);
    const Leaf& leaf = r.out.leafs[0];
    ASSERT_EQ(leaf.size(), 4u);
    std::vector<std::pair<int, int>> none; // the -1 edges, as vertex pairs
    for (size_t k = 0; k < leaf.size(); k++)
    {
        if (leaf[k].seg == -1)
        {
            none.push_back({leaf[k].vertex, leaf[(k + 1) % leaf.size()].vertex});
        }
    }
    int corner = (int)m.vertexes.size();
    // From the split of the bottom wall up x = 65 to the corner, then along
    // the slope to the right wall's split point.
    EXPECT_EQ(none, (std::vector<std::pair<int, int>>{{6, corner}, {corner, 5}}));
    for (int ss : {1, 2})
    {
        int edges = 0;
        for (const EdgeRec& e : r.out.leafs[(size_t)ss])
        {
            edges += e.seg == -1;
        }
        EXPECT_EQ(edges, 2) << "leaf " << ss;
    }
}

// Two collinear segs, the two halves of the top wall: two edges meeting at
// the vertex between them, not one edge and not a corner dropped.
TEST(Leafs, CollinearSegs)
{
    MiniMap m = DiagonalRoom(false);
    MiniRun r = RunMini(m);
    ASSERT_EQ(r.out.leafs.size(), 3u);
    const Leaf& leaf = r.out.leafs[2];
    std::vector<std::pair<int, int>> edges;
    for (const EdgeRec& e : leaf)
    {
        edges.push_back({e.vertex, e.seg});
    }
    int crossing = (int)m.vertexes.size() + 1;
    EXPECT_EQ(edges, (std::vector<std::pair<int, int>>{
                         {4, 4}, {1, 5}, {7, 6}, {2, 7}, {5, -1}, {crossing, -1}}));
}

// The cell between two partitions on one line has no area: its leaf is its
// seg from v1 to v2 and back (n = 2), the run says so on stderr and still
// writes the map, and every other leaf is as before.
TEST(Leafs, DegenerateSubsector)
{
    MiniMap m = DiagonalRoom(true);
    MiniRun r = RunMini(m);
    ASSERT_EQ(r.out.leafs.size(), 4u);
    EXPECT_EQ(WithoutConsoleLines(r.run.err), DegenerateLine(1));
    std::vector<std::pair<int, int>> edges;
    for (const EdgeRec& e : r.out.leafs[3])
    {
        edges.push_back({e.vertex, e.seg});
    }
    EXPECT_EQ(edges, (std::vector<std::pair<int, int>>{{8, 8}, {6, -1}}));
    EXPECT_EQ(r.stats.degenerate, 1);
    // The bottom wall between x = 65 and 72 is the degenerate cell's seg;
    // subsector 0 is closed along it by an edge of no seg.
    EXPECT_EQ(r.out.leafs[0].size(), 5u);
}

// A map of one convex room needs no node: its one leaf is the room's four
// walls.
TEST(Leafs, OneRoomWithoutNodes)
{
    MiniMap m;
    m.vertexes = {{0, 0}, {0, 64}, {96, 64}, {96, 0}};
    m.lines = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    m.segs = {{0, 1, 0, 0}, {1, 2, 1, 0}, {2, 3, 2, 0}, {3, 0, 3, 0}};
    m.subs = {{4, 0}};
    MiniRun r = RunMini(m);
    ASSERT_EQ(r.out.leafs.size(), 1u);
    std::vector<std::pair<int, int>> edges;
    for (const EdgeRec& e : r.out.leafs[0])
    {
        edges.push_back({e.vertex, e.seg});
    }
    EXPECT_EQ(edges, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    EXPECT_EQ(r.out.vx.size(), 4u);
    EXPECT_EQ(WithoutConsoleLines(r.run.err), "");
}

// A subsector that no node holds, which the map checks let pass, still gets
// its leaf: with no partition above it, the map's box cut by its seg's
// linedef, the seg once from its v1 to its v2; the leaves of the others are
// those of the map without it.
TEST(Leafs, SubsectorThatNoNodeHolds)
{
    MiniMap m = DiagonalRoom(false);
    MiniRun plain = RunMini(m);
    m.subs.push_back({1, 3}); // seg 3, (0, 0) to (0, 10) on the west wall
    LeafsRun run = RunLeafs(MiniWad(m));
    EXPECT_EQ(run.r.status, 1);
    EXPECT_EQ(run.r.out, kPrompt);
    EXPECT_EQ(WithoutConsoleLines(run.err), "");
    MapData out;
    ASSERT_EQ(ReadMap(run.out, &out, true), "");
    ASSERT_EQ(out.leafs.size(), 4u);
    ASSERT_EQ(plain.out.leafs.size(), 3u);
    for (size_t ss = 0; ss < 3; ss++)
    {
        ASSERT_EQ(out.leafs[ss].size(), plain.out.leafs[ss].size()) << "leaf " << ss;
        for (size_t k = 0; k < out.leafs[ss].size(); k++)
        {
            EXPECT_EQ(out.leafs[ss][k].vertex, plain.out.leafs[ss][k].vertex) << ss << " " << k;
            EXPECT_EQ(out.leafs[ss][k].seg, plain.out.leafs[ss][k].seg) << ss << " " << k;
        }
    }
    const Leaf& leaf = out.leafs[3];
    ASSERT_GE(leaf.size(), 4u) << "the box: the seg and edges of no seg";
    int segat = -1;
    for (size_t k = 0; k < leaf.size(); k++)
    {
        if (leaf[k].seg == 3)
        {
            segat = (int)k;
        }
        else
        {
            EXPECT_EQ(leaf[k].seg, -1);
        }
    }
    ASSERT_GE(segat, 0);
    EXPECT_EQ(leaf[(size_t)segat].vertex, 0);
    EXPECT_EQ(leaf[(size_t)(segat + 1) % leaf.size()].vertex, 4);
}

namespace
{

// The lumps of the diagonal room with lump k's bytes replaced, as a WAD.
std::string WithLump(int k, const std::string& data, const MiniMap& m = DiagonalRoom(false))
{
    std::vector<Lump> lumps = MiniLumps(m);
    lumps[(size_t)k].data = data;
    return BuildWad(lumps, "IWAD");
}

// The diagonal room with its vertices padded up to count by unused ones at
// the origin, inside the room's box.
MiniMap Padded(size_t count)
{
    MiniMap m = DiagonalRoom(false);
    while (m.vertexes.size() < count)
    {
        m.vertexes.push_back({0, 0});
    }
    return m;
}

} // namespace

// Inputs that -LEAFS refuses, each with one line, exit 1, nothing written and
// an old MAPOUT kept.
TEST(Leafs, RefusedInputs)
{
    const MiniMap room = DiagonalRoom(false);
    const std::vector<Lump> lumps = MiniLumps(room);
    const std::string good = MiniWad(room);
    const int ss = kSubsector;
    auto nodes = [&](std::vector<NodeRec> n)
    {
        MiniMap m = room;
        m.nodes = n;
        return MiniWad(m);
    };
    auto segs = [&](size_t i, SegRec s)
    {
        MiniMap m = room;
        m.segs[i] = s;
        return MiniWad(m);
    };
    auto line = [&](size_t i, int v1, int v2)
    {
        MiniMap m = room;
        m.lines[i] = {v1, v2};
        return MiniWad(m);
    };
    auto subs = [&](size_t i, SubRec s)
    {
        MiniMap m = room;
        m.subs[i] = s;
        return MiniWad(m);
    };
    std::string pcvertexes;
    for (auto v : room.vertexes)
    {
        pcvertexes += LE16(v.first) + LE16(v.second);
    }
    const std::string v = lumps[L_VERTEXES].data;
    std::vector<Lump> twelve(lumps.begin(), lumps.begin() + 12);
    const std::string range = " usa un indice fuera de rango\n";
    const std::vector<Refusal> cases = {
        {"12 entries", BuildWad(twelve, "IWAD"),
         "El archivo in.wad tiene 12 lumps y el modo -LEAFS necesita 13\n"},
        {"compressed SEGS", MarkEntry(good, L_SEGS), "Lump SEGS comprimido, use -DECODE antes\n"},
        {"compressed NODES", MarkEntry(good, L_NODES),
         "Lump NODES comprimido, use -DECODE antes\n"},
        // A PSX map (entry 11 is LEAFS) is read as one: 4-byte vertices are
        // half as many 8-byte ones, and a linedef reaches past them.
        {"PC-form VERTEXES", WithLump(L_VERTEXES, pcvertexes),
         "Lump LINEDEFS: el registro 1 usa un indice fuera de rango\n"},
        {"VERTEXES four bytes short", WithLump(L_VERTEXES, v.substr(0, v.size() - 4)),
         "Lump VERTEXES de " + std::to_string(v.size() - 4) +
             " bytes no es de registros enteros de 8 bytes\n"},
        {"VERTEXES", WithLump(L_VERTEXES, v + "abc"),
         "Lump VERTEXES de 67 bytes no es de registros enteros de 8 bytes\n"},
        {"SEGS", WithLump(L_SEGS, lumps[L_SEGS].data + "x"),
         "Lump SEGS de 97 bytes no es de registros enteros de 12 bytes\n"},
        {"SSECTORS", WithLump(L_SSECTORS, lumps[L_SSECTORS].data + "x"),
         "Lump SSECTORS de 13 bytes no es de registros enteros de 4 bytes\n"},
        {"NODES", WithLump(L_NODES, lumps[L_NODES].data + "x"),
         "Lump NODES de 57 bytes no es de registros enteros de 28 bytes\n"},
        {"LINEDEFS", WithLump(L_LINEDEFS, lumps[L_LINEDEFS].data + "x"),
         "Lump LINEDEFS de 71 bytes no es de registros enteros de 14 bytes\n"},
        {"node child past the subsectors",
         nodes({{64, 0, 0, 32, {ss | 0, ss | 1}}, {0, 10, 96, 32, {0, ss | 3}}}),
         "Lump NODES: el registro 1" + range},
        {"node child past the nodes",
         nodes({{64, 0, 0, 32, {2, ss | 1}}, {0, 10, 96, 32, {0, ss | 2}}}),
         "Lump NODES: el registro 0" + range},
        {"seg range past the segs", subs(2, {5, 4}), "Lump SSECTORS: el registro 2" + range},
        {"seg vertex", segs(3, {8, 4, 0, 0}), "Lump SEGS: el registro 3" + range},
        {"seg linedef", segs(0, {5, 3, 5, 0}), "Lump SEGS: el registro 0" + range},
        {"seg side", segs(7, {2, 5, 3, 2}), "Lump SEGS: el registro 7" + range},
        {"linedef vertex", line(4, 3, 100), "Lump LINEDEFS: el registro 4" + range},
        {"linedef vertex -1", line(0, -1, 1), "Lump LINEDEFS: el registro 0" + range},
        {"cycle at the root",
         nodes({{64, 0, 0, 32, {ss | 0, ss | 1}}, {0, 10, 96, 32, {1, ss | 2}}}),
         "Lump NODES: el nodo 1 se alcanza mas de una vez\n"},
        {"node reached twice", nodes({{64, 0, 0, 32, {ss | 0, ss | 1}}, {0, 10, 96, 32, {0, 0}}}),
         "Lump NODES: el nodo 0 se alcanza mas de una vez\n"},
        {"subsector reached twice",
         nodes({{64, 0, 0, 32, {ss | 0, ss | 0}}, {0, 10, 96, 32, {0, ss | 2}}}),
         "Lump NODES: el subsector 0 se alcanza mas de una vez\n"},
        {"no nodes for 3 subsectors", WithLump(L_NODES, ""),
         "Lump NODES vacio con 3 subsectores\n"},
        {"32769 vertices", MiniWad(Padded(32769)), "El mapa tiene 32769 vertices, mas de 32768\n"},
        {"32767 vertices and two corners", MiniWad(Padded(32767)),
         "El mapa tendria 32769 vertices, mas de 32768\n"},
    };
    for (const Refusal& c : cases)
    {
        ExpectRefused("-LEAFS", c);
    }
}

// The largest map that fits: 32766 vertices of its own and the two corners
// it needs.
TEST(Leafs, AsManyVerticesAsIndicesReach)
{
    LeafsRun run = RunLeafs(MiniWad(Padded(32766)));
    EXPECT_EQ(run.r.out, kPrompt);
    MapData m;
    ASSERT_EQ(ReadMap(run.out, &m, true), "");
    EXPECT_EQ(m.vx.size(), 32768u);
}

// A node that the root never reaches may still be a cycle, with a subsector
// below it: the run must end, refused with one line about NODES, and write
// nothing.
TEST(Leafs, CycleOutsideTheTree)
{
    MiniMap m = DiagonalRoom(false);
    const int ss = kSubsector;
    m.subs.push_back({1, 0});
    m.nodes = {{0, 64, 32, 0, {0, ss | 3}},
               {64, 0, 0, 32, {ss | 0, ss | 1}},
               {0, 10, 96, 32, {1, ss | 2}}};
    TempDir tmp = InputFolder(MiniWad(m));
    RunOptions o;
    o.hangseconds = 20;
    o.stdinpath = KeysPath();
    RunResult r = RunVorlan(tmp.path, {"-LEAFS", "in.wad", "out.wad"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.out.compare(0, 5, "Lump "), 0) << r.out;
    EXPECT_FALSE(FileExists(tmp.path + "/out.wad"));
}

// MAPOUT may be MAPIN: the output is written beside it and moved into its
// place, and is what a run into another file gives.
TEST(Leafs, OutputOverItsInput)
{
    std::string wad = MiniWad(DiagonalRoom(false));
    LeafsRun other = RunLeafs(wad);
    ASSERT_FALSE(other.out.empty());
    TempDir tmp = InputFolder(wad);
    RunResult r = RunVorlan(tmp.path, {"-LEAFS", "in.wad", "in.wad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kPrompt);
    EXPECT_EQ(ReadFile(tmp.path + "/in.wad"), other.out);
    EXPECT_EQ(ListDir(tmp.path), (std::vector<std::string>{"FLATS.txt", "TEXTURES.txt", "in.wad"}));
}

namespace
{

// A room of strips, strips * kStripWidth units wide and centred on x = 0
// (32,001 strips still fit NODES' int16): its floor is a line per strip,
// each its strip's one seg, facing up, and a vertex kStripHeight up at its
// left makes the map's box the room. The strips are parted by
// vertical partitions, as a chain (each node keeps one strip on its left
// and the rest on its right: as deep as there are nodes) or as a balanced
// tree; strip i is subsector i either way. The nodes come children first,
// the root last.
const int kStripWidth = 2;
const int kStripHeight = 64;

// Where strip i begins.
int StripX(int strips, int i)
{
    return (i - strips / 2) * kStripWidth;
}

// The nodes of a balanced tree of strips lo to hi (a subsector when one),
// appended to m.
int StripTree(MiniMap* m, int strips, int lo, int hi)
{
    if (hi - lo == 1)
    {
        return kSubsector | lo;
    }
    int mid = (lo + hi) / 2;
    int right = StripTree(m, strips, mid, hi);
    int left = StripTree(m, strips, lo, mid);
    m->nodes.push_back({StripX(strips, mid), 0, 0, kStripHeight, {right, left}});
    return (int)m->nodes.size() - 1;
}

MiniMap Strips(int strips, bool chain)
{
    MiniMap m;
    for (int i = 0; i <= strips; i++)
    {
        m.vertexes.push_back({StripX(strips, i), 0});
    }
    m.vertexes.push_back({StripX(strips, 0), kStripHeight});
    for (int i = 0; i < strips; i++)
    {
        m.lines.push_back({i + 1, i});
        m.segs.push_back({i + 1, i, i, 0});
        m.subs.push_back({1, i});
    }
    if (chain)
    {
        // Built from the deep end, so that no recursion here is as deep.
        int below = kSubsector | (strips - 1);
        for (int k = strips - 1; k >= 1; k--)
        {
            m.nodes.push_back(
                {StripX(strips, k), 0, 0, kStripHeight, {below, kSubsector | (k - 1)}});
            below = (int)m.nodes.size() - 1;
        }
    }
    else
    {
        StripTree(&m, strips, 0, strips);
    }
    return m;
}

// The builder's leaves of m, called directly; *work the corners it cut.
int BuildDirect(const MiniMap& m, long long* work, mleafs_t* copy = nullptr)
{
    std::vector<mvertex_t> vertexes;
    for (const auto& v : m.vertexes)
    {
        vertexes.push_back({v.first * 65536, v.second * 65536});
    }
    std::vector<mline_t> lines;
    for (const auto& l : m.lines)
    {
        lines.push_back({l.first, l.second, 1, 0, 0, {(int)lines.size(), -1}});
    }
    std::vector<mseg_t> segs;
    for (const SegRec& s : m.segs)
    {
        segs.push_back({s.v1, s.v2, 0, s.linedef, s.side, 0});
    }
    std::vector<msubsector_t> subs;
    for (const SubRec& s : m.subs)
    {
        subs.push_back({s.count, s.first});
    }
    std::vector<mnode_t> nodes;
    for (const NodeRec& n : m.nodes)
    {
        mnode_t r = {};
        r.x = n.x;
        r.y = n.y;
        r.dx = n.dx;
        r.dy = n.dy;
        r.children[0] = n.child[0];
        r.children[1] = n.child[1];
        nodes.push_back(r);
    }
    map_t map = {};
    map.vertexes = vertexes.data();
    map.numvertexes = (int)vertexes.size();
    map.lines = lines.data();
    map.numlines = (int)lines.size();
    map.segs = segs.data();
    map.numsegs = (int)segs.size();
    map.subsectors = subs.data();
    map.numsubsectors = (int)subs.size();
    map.nodes = nodes.data();
    map.numnodes = (int)nodes.size();
    bspleafs_t out;
    int status = B_BuildLeafs(&map, &out);
    *work = out.numcutcorners;
    int degenerate = out.numdegenerate;
    if (status == BSP_OK && copy != nullptr)
    {
        *copy = out.leafs;
        out.leafs = {};
    }
    B_FreeLeafs(&out);
    return status == BSP_OK ? degenerate : -1;
}

} // namespace

// The work of the leaf builder grows with the map, not with the tree's
// depth: a chain of 32,000 nodes is cut about as often as a balanced tree of
// as many subsectors (each subsector's path cut again from the root would
// cut half a billion corners).
TEST(Leafs, DeepChainCostsWhatABalancedTreeDoes)
{
    const int strips = 32001;
    long long chainwork = 0, balancedwork = 0;
    ASSERT_EQ(BuildDirect(Strips(strips, true), &chainwork), 0);
    ASSERT_EQ(BuildDirect(Strips(strips, false), &balancedwork), 0);
    RecordProperty("chain_cut_corners", std::to_string(chainwork));
    RecordProperty("balanced_cut_corners", std::to_string(balancedwork));
    EXPECT_GT(balancedwork, 0);
    EXPECT_LE(chainwork, 2 * balancedwork);
    // A node's polygon is cut once for each side: a handful of corners.
    EXPECT_LE(chainwork, 16LL * strips);
}

// Through the binary, a chain as deep as a map's vertices allow gives the
// leaves of the balanced tree, each its strip whole.
TEST(Leafs, DeepChainLeaves)
{
    const int strips = 16000;
    LeafsRun chain = RunLeafs(MiniWad(Strips(strips, true)));
    LeafsRun balanced = RunLeafs(MiniWad(Strips(strips, false)));
    ASSERT_FALSE(chain.out.empty()) << chain.err;
    ASSERT_FALSE(balanced.out.empty()) << balanced.err;
    Wad c = ParseWad(chain.out), b = ParseWad(balanced.out);
    EXPECT_TRUE(Lumpdata(chain.out, c, L_LEAFS) == Lumpdata(balanced.out, b, L_LEAFS));
    EXPECT_TRUE(Lumpdata(chain.out, c, L_VERTEXES) == Lumpdata(balanced.out, b, L_VERTEXES));
    MapData m;
    ASSERT_EQ(ReadMap(chain.out, &m, true), "");
    ASSERT_EQ(m.leafs.size(), (size_t)strips);
    int wrong = 0;
    for (int i = 0; i < strips; i++)
    {
        // Clockwise from the seg: along the floor to the left, up, right
        // along the box's top, down.
        const Leaf& leaf = m.leafs[(size_t)i];
        double x1 = StripX(strips, i), x2 = StripX(strips, i + 1);
        std::vector<std::pair<double, double>> want = {
            {x2, 0}, {x1, 0}, {x1, kStripHeight}, {x2, kStripHeight}};
        bool ok = leaf.size() == 4 && leaf[0].seg == i;
        for (size_t k = 0; ok && k < 4; k++)
        {
            Pt p = Vertex(m, leaf[k].vertex);
            ok = p.x == want[k].first && p.y == want[k].second && (k == 0 || leaf[k].seg == -1);
        }
        wrong += !ok;
    }
    EXPECT_EQ(wrong, 0);
}

namespace
{

// wad with the bytes of its lump k replaced.
std::string ReplaceLump(const std::string& wad, int k, const std::string& data)
{
    Wad w = ParseWad(wad);
    std::vector<Lump> lumps;
    for (size_t i = 0; i < w.entries.size(); i++)
    {
        lumps.push_back({w.entries[i].name, (int)i == k ? data : Lumpdata(wad, w, (int)i)});
    }
    return BuildWad(lumps, "IWAD");
}

// The byte offset of leaf i's count in a LEAFS lump.
size_t LeafOffset(const std::string& lump, size_t i)
{
    size_t at = 0;
    for (size_t k = 0; k < i; k++)
    {
        at += 2 + 4 * (size_t)U16(lump, at);
    }
    return at;
}

} // namespace

// A LEAFS that cannot be read whole still has its corners dropped: what the
// leaves before the damage use shows where the appended vertices begin, and
// the run rebuilds the same map as from the undamaged one.
TEST(Leafs, DamagedLeafsLoseTheirCornersToo)
{
    std::string game = FreedoomPath("freedoom2.wad");
    if (game.empty())
    {
        SKIP_OR_FAIL_IN_CI(kNoFreedoom);
    }
    std::string pc;
    for (const MapWad& m : ExtractMaps(ReadFile(game)))
    {
        pc = m.name == "MAP07" ? m.wad : pc;
    }
    ASSERT_FALSE(pc.empty());
    LeafStats st;
    std::string psx = ToPsx(pc, "MAP07", &st);
    ASSERT_FALSE(psx.empty());
    LeafsRun built = RunLeafs(psx);
    ASSERT_FALSE(built.out.empty());
    Wad w = ParseWad(built.out);
    std::string leafs = Lumpdata(built.out, w, L_LEAFS);
    std::string vertexes = Lumpdata(built.out, w, L_VERTEXES);
    size_t numleafs = (size_t)w.entries[L_SSECTORS].size / 4;
    ASSERT_GT(vertexes.size(), Lumpdata(psx, ParseWad(psx), L_VERTEXES).size());
    auto count = [&](size_t leaf)
    {
        std::string d = leafs;
        size_t at = LeafOffset(d, leaf);
        d[at] = (char)0xFF;
        d[at + 1] = 0x7F;
        return d;
    };
    struct Case
    {
        const char* what;
        std::string lump;
    } cases[] = {
        {"two stray bytes", leafs + std::string("\x01\x02", 2)},
        {"a count of 32767 halfway", count(numleafs / 2)},
        {"a count of 32767 in the last leaf", count(numleafs - 1)},
        {"cut short by a leaf's edge", leafs.substr(0, LeafOffset(leafs, numleafs - 3) + 6)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string damaged = ReplaceLump(built.out, L_LEAFS, c.lump);
        LeafsRun again = RunLeafs(damaged);
        ASSERT_FALSE(again.out.empty());
        Wad a = ParseWad(again.out);
        EXPECT_EQ(Lumpdata(again.out, a, L_VERTEXES).size(), vertexes.size());
        EXPECT_TRUE(again.out == built.out);
    }
}

namespace
{

// Runs program with args (found on PATH), its output to /dev/null: its exit
// status, or -1 when it cannot start or is killed.
int RunProgram(const std::vector<std::string>& args)
{
    std::vector<std::string> words = args;
    std::vector<char*> argv = ExecArgv(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
    {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
    {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// zdbsp's GL subsectors: each a closed clockwise polygon of segs, the ones
// on a linedef (linedef >= 0) and the minisegs along partitions (-1).
struct GlSeg
{
    Pt v1;
    int linedef, side;
};

struct GlNodes
{
    std::vector<std::vector<GlSeg>> subs;
};

// Parses GL_VERT, GL_SEGS and GL_SSECT of the GL nodes of versions 2 and 5
// (magic "gNd2", "gNd5" at the start of GL_VERT); vertexes are the map's
// own, in whole units. "" or what is wrong.
std::string ReadGlNodes(const std::string& vert, const std::string& segs, const std::string& ssect,
                        const std::vector<Pt>& vertexes, GlNodes* gl)
{
    bool v5 = vert.compare(0, 4, "gNd5") == 0;
    if (!v5 && vert.compare(0, 4, "gNd2") != 0)
    {
        return "GL_VERT of magic " + vert.substr(0, 4);
    }
    std::vector<Pt> glv;
    for (size_t at = 4; at + 8 <= vert.size(); at += 8)
    {
        glv.push_back({GetLE32(vert, at) / kFrac, GetLE32(vert, at + 4) / kFrac});
    }
    auto point = [&](uint32_t v, Pt* p)
    {
        uint32_t glbit = v5 ? 0x80000000u : 0x8000u;
        size_t index = v & ~glbit;
        const std::vector<Pt>& from = (v & glbit) ? glv : vertexes;
        if (index >= from.size())
        {
            return false;
        }
        *p = from[index];
        return true;
    };
    std::vector<GlSeg> all;
    size_t seglen = v5 ? 16 : 10;
    for (size_t at = 0; at + seglen <= segs.size(); at += seglen)
    {
        uint32_t v1 = v5 ? (uint32_t)GetLE32(segs, at) : (uint32_t)U16(segs, at);
        int line = U16(segs, at + (v5 ? 8 : 4));
        int side = U16(segs, at + (v5 ? 10 : 6));
        GlSeg s = {{0, 0}, line == 0xFFFF ? -1 : line, side};
        if (!point(v1, &s.v1))
        {
            return "GL seg vertex out of range";
        }
        all.push_back(s);
    }
    size_t sublen = v5 ? 8 : 4;
    for (size_t at = 0; at + sublen <= ssect.size(); at += sublen)
    {
        size_t count = v5 ? (uint32_t)GetLE32(ssect, at) : (size_t)U16(ssect, at);
        size_t first = v5 ? (uint32_t)GetLE32(ssect, at + 4) : (size_t)U16(ssect, at + 2);
        if (first + count > all.size())
        {
            return "GL subsector out of range";
        }
        gl->subs.push_back(
            std::vector<GlSeg>(all.begin() + (long)first, all.begin() + (long)(first + count)));
    }
    return "";
}

// Distance from v to the boundary of polygon p.
double ToBoundary(const std::vector<Pt>& p, Pt v)
{
    double best = INFINITY;
    for (size_t k = 0; k < p.size(); k++)
    {
        Pt a = p[k];
        Pt b = p[(k + 1) % p.size()];
        double dx = b.x - a.x, dy = b.y - a.y;
        double len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? ((v.x - a.x) * dx + (v.y - a.y) * dy) / len2 : 0;
        t = std::max(0.0, std::min(1.0, t));
        best = std::min(best, std::hypot(a.x + t * dx - v.x, a.y + t * dy - v.y));
    }
    return best;
}

double Perimeter(const std::vector<Pt>& p)
{
    double sum = 0;
    for (size_t k = 0; k < p.size(); k++)
    {
        sum += std::hypot(p[(k + 1) % p.size()].x - p[k].x, p[(k + 1) % p.size()].y - p[k].y);
    }
    return sum;
}

struct GlStats
{
    Worst corner;    // a corner of one polygon off the other's boundary
    Worst area;      // |area difference| / the GL polygon's perimeter
    Worst areashare; // |area difference| / the GL polygon's area
    long long leaves = 0;
    long long compared = 0;
    long long skipped = 0;         // degenerate leaves, not compared
    Worst skippedarea;             // the GL area of those
    long long skippedwide = 0;     // of those, GL polygons 2 units wide or more
    long long split = 0;           // subsectors split since, not compared
    std::vector<std::string> lost; // those
    std::vector<std::string> faults;
};

// One map through zdbsp -G, then -PC2PSX and -LEAFS on zdbsp's map; leaf i
// against GL subsector i.
void CompareWithZdbsp(const std::string& pc, const std::string& name, GlStats* st)
{
    TempDir tmp;
    WriteFile(tmp.path + "/in.wad", pc);
    if (RunProgram({"zdbsp", "-G", "-o", tmp.path + "/z.wad", tmp.path + "/in.wad"}) != 0)
    {
        st->faults.push_back(name + ": zdbsp failed");
        return;
    }
    std::string z = ReadFile(tmp.path + "/z.wad");
    Wad zw = ParseWad(z);
    std::map<std::string, std::string> gllumps;
    std::vector<Lump> map;
    for (size_t k = 0; k < zw.entries.size(); k++)
    {
        std::string n = EntryName(zw.entries[k]);
        if (k < 11)
        {
            map.push_back({n, EntryData(z, zw.entries[k])});
        }
        else
        {
            gllumps[n] = EntryData(z, zw.entries[k]);
        }
    }
    LeafStats ls;
    std::string psx = ToPsx(BuildWad(map), name, &ls);
    if (psx.empty())
    {
        st->faults.push_back(name + ": -PC2PSX of zdbsp's map failed");
        return;
    }
    LeafsRun run = RunLeafs(psx);
    MapData m;
    std::string why = ReadMap(run.out, &m, true);
    if (!why.empty())
    {
        st->faults.push_back(name + ": " + why);
        return;
    }
    std::vector<Pt> own;
    for (size_t v = 0; v < m.vx.size(); v++)
    {
        own.push_back(Vertex(m, (int)v));
    }
    GlNodes gl;
    why = ReadGlNodes(gllumps["GL_VERT"], gllumps["GL_SEGS"], gllumps["GL_SSECT"], own, &gl);
    // Subsectors whose leaves are split have parts behind the others.
    if (!why.empty() || gl.subs.size() > m.subs.size())
    {
        st->faults.push_back(name + ": " + why + " " + std::to_string(gl.subs.size()) +
                             " GL subsectors for " + std::to_string(m.subs.size()));
        return;
    }
    size_t ownvertexes = Lumpdata(psx, ParseWad(psx), L_VERTEXES).size() / 8;
    LeafStats one;
    CheckLeafs(m, ownvertexes, name, &one);
    std::vector<std::vector<std::pair<int, int>>> paths = Paths(m);
    for (size_t i = 0; i < gl.subs.size(); i++)
    {
        std::string at = name + " leaf " + std::to_string(i);
        st->leaves++;
        const SubRec& sub = m.subs[i];
        // The GL segs on linedefs are the normal segs.
        std::vector<std::pair<int, int>> real, normal;
        std::vector<Pt> glpoly;
        for (const GlSeg& s : gl.subs[i])
        {
            glpoly.push_back(s.v1);
            if (s.linedef >= 0)
            {
                real.push_back({s.linedef, s.side});
            }
        }
        for (int k = 0; k < sub.count; k++)
        {
            const SegRec& s = m.segs[(size_t)(sub.first + k)];
            normal.push_back({s.linedef, s.side});
        }
        // The same segs, perhaps begun elsewhere round the polygon.
        std::sort(real.begin(), real.end());
        std::sort(normal.begin(), normal.end());
        if (real != normal && m.subs.size() > gl.subs.size())
        {
            st->split++; // split, and so no longer zdbsp's cell
            continue;
        }
        if (real != normal)
        {
            st->faults.push_back(at + ": GL subsector's segs are other linedefs or sides");
            continue;
        }
        std::set<int> segs;
        std::vector<Pt> ours;
        for (const EdgeRec& e : m.leafs[i])
        {
            ours.push_back(Vertex(m, e.vertex));
            if (e.seg >= 0)
            {
                segs.insert(e.seg);
            }
        }
        if ((int)segs.size() != sub.count || *segs.begin() != sub.first ||
            *segs.rbegin() != sub.first + sub.count - 1)
        {
            st->faults.push_back(at + ": leaf's segs are not the GL subsector's");
        }
        double area = PolygonArea(ours);
        double glarea = PolygonArea(glpoly);
        // Leaves that are no polygon, and regions thinner than a unit, which
        // the tool takes as none.
        if (ours.size() < 3 || area > -kDegenerateArea || Concavity(m, m.leafs[i]) > kConvexity ||
            PolygonWidth(glpoly) < 1)
        {
            st->skipped++;
            st->skippedarea.See(-glarea, at);
            // A cell that zdbsp finds 2 units wide or more is one that the
            // tool's region (the same lines, exact) has too.
            if (PolygonWidth(glpoly) >= 2)
            {
                st->skippedwide++;
                st->lost.push_back(at + ": no polygon of " + std::to_string(ours.size()) +
                                   " vertices for a GL cell of " + std::to_string(-glarea) +
                                   " unit², " + std::to_string(PolygonWidth(glpoly)) +
                                   " units wide");
            }
            continue;
        }
        st->compared++;
        double worst = 0;
        for (Pt p : ours)
        {
            worst = std::max(worst, ToBoundary(glpoly, p));
        }
        for (Pt p : glpoly)
        {
            worst = std::max(worst, ToBoundary(ours, p));
        }
        st->corner.See(worst, at);
        double diff = std::fabs(area - glarea);
        st->area.See(diff / Perimeter(glpoly), at);
        st->areashare.See(diff / std::max(1.0, -glarea), at);
        if (worst > kGlCorner || diff > kGlCorner * Perimeter(glpoly))
        {
            st->faults.push_back(at + ": " + std::to_string(worst) + " units off, area " +
                                 std::to_string(-area) + " against GL " + std::to_string(-glarea));
        }
    }
}

} // namespace

// zdbsp -G builds GL nodes that match the normal nodes it writes: on maps it
// rebuilt, leaf i of -LEAFS must be GL subsector i, the same segs and within
// kGlCorner of the same boundary (the PSX map's segs use zdbsp's normal
// vertices, cut to whole units; its GL vertices keep the fraction).
TEST(Leafs, MatchesZdbspGlSubsectors)
{
    if (RunProgram({"zdbsp", "--version"}) < 0)
    {
        SKIP_OR_FAIL_IN_CI("zdbsp is not installed (Debian package zdbsp)");
    }
    const std::map<std::string, std::set<std::string>> chosen = {
        {"freedoom1.wad", {"E1M1", "E2M4", "E3M7", "E4M7"}},
        {"freedoom2.wad", {"MAP01", "MAP12", "MAP20"}}};
    std::vector<std::pair<std::string, std::string>> maps;
    ForEachFreedoomWad(
        [&](const GameWad& game)
        {
            for (MapWad& m : ExtractMaps(ReadFile(game.path)))
            {
                if (chosen.at(game.file).count(m.name))
                {
                    maps.push_back({game.file + " " + m.name, m.wad});
                }
            }
        });
    if (maps.empty())
    {
        return;
    }
    ASSERT_EQ(maps.size(), 7u);
    std::vector<GlStats> stats(maps.size());
    ParallelFor(maps.size(), 2, 16,
                [&](size_t i) { CompareWithZdbsp(maps[i].second, maps[i].first, &stats[i]); });
    GlStats all;
    for (const GlStats& s : stats)
    {
        all.corner.See(s.corner.value, s.corner.where);
        all.area.See(s.area.value, s.area.where);
        all.areashare.See(s.areashare.value, s.areashare.where);
        all.skippedarea.See(s.skippedarea.value, s.skippedarea.where);
        all.leaves += s.leaves;
        all.compared += s.compared;
        all.skipped += s.skipped;
        all.skippedwide += s.skippedwide;
        all.split += s.split;
        for (size_t k = 0; k < s.faults.size() && k < 30; k++)
        {
            ADD_FAILURE() << s.faults[k];
        }
        for (const std::string& l : s.lost)
        {
            ::testing::Test::RecordProperty("lost_cell", l);
        }
    }
    RecordWorst("worst_corner", all.corner);
    RecordWorst("worst_area_per_perimeter", all.area);
    RecordWorst("worst_area_share", all.areashare);
    RecordWorst("worst_skipped_gl_area", all.skippedarea);
    ::testing::Test::RecordProperty("leaves", std::to_string(all.leaves));
    ::testing::Test::RecordProperty("compared", std::to_string(all.compared));
    ::testing::Test::RecordProperty("skipped", std::to_string(all.skipped));
    ::testing::Test::RecordProperty("skipped_wide", std::to_string(all.skippedwide));
    ::testing::Test::RecordProperty("split", std::to_string(all.split));
    EXPECT_GT(all.compared, 15000);
    // Cells that zdbsp finds 2 units wide or more and the tool leaves as its
    // segs alone or bends: where a seg's rounded ends run against its cell
    // (a seg of 1 to 5 units across a corner, or one whose ends lie on the
    // cell's far edges). 12 of the 15,131 compared (E3M7, E4M7, MAP12); at
    // most one in a thousand may be.
    EXPECT_LE(all.skippedwide * 1000, all.compared);
}

// The shipped sample through -PC2PSX and -LEAFS, its LEAFS read the way the
// console's loader reads it (a count per subsector in SSECTORS order, then
// that many vertex and seg pairs, each index checked against its lump), and
// every leaf walked round: each edge from its vertex to the next, the last
// back to the first, every seg edge one of the subsector's own segs.
TEST(Leafs, SampleLoadsAsTheConsoleReadsIt)
{
    const std::string samples = std::string(VORLAN_SOURCE_DIR) + "/samples";
    TempDir tmp;
    WriteFile(tmp.path + "/TEXTURES.txt", ReadFile(samples + "/TEXTURES.txt"));
    WriteFile(tmp.path + "/FLATS.txt", ReadFile(samples + "/FLATS.txt"));
    WriteFile(tmp.path + "/square.wad", ReadFile(samples + "/square.wad"));
    RunResult r = RunVorlan(tmp.path, {"-PC2PSX", "square.wad", "psx.wad"});
    ASSERT_EQ(r.out, kPrompt);
    r = RunVorlan(tmp.path, {"-LEAFS", "psx.wad", "psx.wad"});
    ASSERT_EQ(r.out, kPrompt);
    std::string wad = ReadFile(tmp.path + "/psx.wad");
    ASSERT_EQ(wad.substr(0, 4), "IWAD");
    Wad w = ParseWad(wad);
    ASSERT_EQ(w.entries.size(), 13u);
    // The console takes a lump's length from the next entry's position.
    auto bytes = [&](int k)
    {
        return wad.substr(
            (size_t)w.entries[(size_t)k].filepos,
            (size_t)(w.entries[(size_t)k + 1].filepos - w.entries[(size_t)k].filepos));
    };
    size_t numvertexes = bytes(L_VERTEXES).size() / 8;
    size_t numsegs = bytes(L_SEGS).size() / 12;
    std::string ssectors = bytes(L_SSECTORS);
    std::string leafs = bytes(L_LEAFS);
    EXPECT_EQ(leafs.size(), (size_t)w.entries[L_LEAFS].size);
    std::vector<Leaf> loaded;
    ASSERT_EQ(ReadLeafs(leafs, ssectors.size() / 4, numvertexes, numsegs, &loaded), "");
    ASSERT_EQ(loaded.size(), 1u);
    std::string segs = bytes(L_SEGS);
    for (size_t i = 0; i < loaded.size(); i++)
    {
        int count = U16(ssectors, 4 * i), first = U16(ssectors, 4 * i + 2);
        const Leaf& leaf = loaded[i];
        ASSERT_GE(leaf.size(), 3u);
        for (size_t k = 0; k < leaf.size(); k++)
        {
            int to = leaf[(k + 1) % leaf.size()].vertex;
            if (leaf[k].seg >= 0)
            {
                EXPECT_GE(leaf[k].seg, first);
                EXPECT_LT(leaf[k].seg, first + count);
                EXPECT_EQ(U16(segs, 12 * (size_t)leaf[k].seg), leaf[k].vertex);
                EXPECT_EQ(U16(segs, 12 * (size_t)leaf[k].seg + 2), to);
            }
        }
    }
    // The 256-unit room, its four walls, clockwise.
    MapData m;
    ASSERT_EQ(ReadMap(wad, &m, true), "");
    EXPECT_EQ(m.leafs[0].size(), 4u);
    EXPECT_DOUBLE_EQ(LeafArea(m, m.leafs[0]), -256.0 * 256.0);
}
