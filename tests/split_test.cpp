// SPDX-License-Identifier: MIT
// "-LEAFS" splits the subsectors whose leaves the console cannot clip (more
// than 17 edges) and gives every node child a box that holds the leaves
// below it.
//
// Hand-made maps show the cases: round rooms split along diagonals, with no
// node above them and below a node; a room whose corners are all off the
// grid, where a seg must be cut; a leaf that reaches past its segs' box.
// Every Freedoom map through -PC2PSX and -LEAFS is held to what the tree
// must keep: no leaf over 17 edges, each part of a split with a seg and 3
// edges, every box exactly the whole-unit box of its leaves, each linedef
// side's stretch covered by the output's segs exactly once, the input's
// nodes, partitions and subsectors where they were, every node and
// subsector reached once from the root, the root last, and the same bytes
// from a second run.

#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace
{

const int kSubsector = 0x8000;
const int kMaxEdges = 17;
const double kFrac = 65536.0;

struct Seg
{
    int v1, v2, angle, linedef, side, offset;
    bool operator<(const Seg& o) const
    {
        return std::tie(v1, v2, angle, linedef, side, offset) <
               std::tie(o.v1, o.v2, o.angle, o.linedef, o.side, o.offset);
    }
    bool operator==(const Seg& o) const
    {
        return !(*this < o) && !(o < *this);
    }
};

struct Node
{
    int x, y, dx, dy;
    int box[2][4]; // top, bottom, left, right
    int child[2];
};

typedef std::vector<std::pair<int, int>> Leaf; // vertex, seg

// The records of a 13-entry PSX map that the tree is made of.
struct Tree
{
    std::vector<int64_t> vx, vy; // 16.16
    std::vector<std::pair<int, int>> lines;
    std::vector<Seg> segs;
    std::vector<std::pair<int, int>> subs; // count, first
    std::vector<Node> nodes;
    std::vector<Leaf> leafs;
    std::string lump[kPsxMapLumps];
};

int U16(const std::string& s, size_t at)
{
    return (uint16_t)GetLE16(s, at);
}

// Parses wad into t: "" or what is wrong with it.
std::string ReadTree(const std::string& wad, Tree* t)
{
    Wad w;
    std::string why = ParseWadImage(wad, &w);
    if (!why.empty() || w.entries.size() < kPsxMapLumps)
    {
        return why.empty() ? "too few entries" : why;
    }
    for (int k = 0; k < kPsxMapLumps; k++)
    {
        t->lump[k] = EntryData(wad, w.entries[(size_t)k]);
    }
    const std::string& v = t->lump[L_VERTEXES];
    for (size_t at = 0; at + 8 <= v.size(); at += 8)
    {
        t->vx.push_back(GetLE32(v, at));
        t->vy.push_back(GetLE32(v, at + 4));
    }
    const std::string& l = t->lump[L_LINEDEFS];
    for (size_t at = 0; at + 14 <= l.size(); at += 14)
    {
        t->lines.push_back({U16(l, at), U16(l, at + 2)});
    }
    const std::string& s = t->lump[L_SEGS];
    for (size_t at = 0; at + 12 <= s.size(); at += 12)
    {
        Seg g = {U16(s, at),     U16(s, at + 2), U16(s, at + 4),
                 U16(s, at + 6), U16(s, at + 8), GetLE16(s, at + 10)};
        if ((size_t)g.v1 >= t->vx.size() || (size_t)g.v2 >= t->vx.size() ||
            (size_t)g.linedef >= t->lines.size())
        {
            return "seg " + std::to_string(t->segs.size()) + " out of range";
        }
        t->segs.push_back(g);
    }
    const std::string& ss = t->lump[L_SSECTORS];
    for (size_t at = 0; at + 4 <= ss.size(); at += 4)
    {
        t->subs.push_back({U16(ss, at), U16(ss, at + 2)});
        if ((size_t)(t->subs.back().first + t->subs.back().second) > t->segs.size())
        {
            return "subsector " + std::to_string(t->subs.size() - 1) + " out of range";
        }
    }
    const std::string& n = t->lump[L_NODES];
    for (size_t at = 0; at + 28 <= n.size(); at += 28)
    {
        Node d;
        d.x = GetLE16(n, at);
        d.y = GetLE16(n, at + 2);
        d.dx = GetLE16(n, at + 4);
        d.dy = GetLE16(n, at + 6);
        for (int c = 0; c < 2; c++)
        {
            for (int k = 0; k < 4; k++)
            {
                d.box[c][k] = GetLE16(n, at + 8 + 8 * (size_t)c + 2 * (size_t)k);
            }
            d.child[c] = U16(n, at + 24 + 2 * (size_t)c);
        }
        t->nodes.push_back(d);
    }
    for (const Node& d : t->nodes)
    {
        for (int c : d.child)
        {
            bool sub = (c & kSubsector) != 0;
            if ((size_t)(c & ~kSubsector) >= (sub ? t->subs.size() : t->nodes.size()))
            {
                return "node child out of range";
            }
        }
    }
    const std::string& lf = t->lump[L_LEAFS];
    size_t at = 0;
    for (size_t i = 0; i < t->subs.size() && at + 2 <= lf.size(); i++)
    {
        int count = GetLE16(lf, at);
        at += 2;
        Leaf leaf;
        for (int k = 0; k < count && at + 4 <= lf.size(); k++, at += 4)
        {
            leaf.push_back({GetLE16(lf, at), GetLE16(lf, at + 2)});
            if (leaf.back().first < 0 || (size_t)leaf.back().first >= t->vx.size())
            {
                return "leaf " + std::to_string(i) + ": vertex out of range";
            }
        }
        t->leafs.push_back(leaf);
    }
    if (!lf.empty() && (t->leafs.size() != t->subs.size() || at != lf.size()))
    {
        return "LEAFS is not one leaf per subsector";
    }
    return "";
}

// The split line of a run that split subsectors into nodes new nodes.
std::string SplitLine(int subsectors, int nodes)
{
    return ReportLine("out.wad", std::to_string(subsectors) +
                                     " subsectores partidos para que ninguna hoja pase de 17 "
                                     "lados, " +
                                     std::to_string(nodes) + " nodos nuevos");
}

// The lines of stderr that tell of subsectors split.
std::string SplitLines(const std::string& err)
{
    std::string own;
    for (size_t at = 0; at < err.size();)
    {
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(at, end - at);
        if (line.find(" subsectores partidos ") != std::string::npos)
        {
            own += line;
        }
        at = end;
    }
    return own;
}

// What checking a run found, and what it measured.
struct Check
{
    std::string name;
    std::vector<std::string> faults;
    int split = 0; // input subsectors that have parts
    int added = 0; // nodes added
    int cuts = 0;  // segs cut
    int maxedges = 0;

    void Fault(const std::string& what)
    {
        if (faults.size() < 20)
        {
            faults.push_back(name + ": " + what);
        }
    }
};

int64_t FloorUnits(int64_t v)
{
    return v >= 0 ? v / 65536 : -((-v + 65535) / 65536);
}

int64_t CeilUnits(int64_t v)
{
    return -FloorUnits(-v);
}

// Whether the node records a and b hold the same partition and children.
bool SameLine(const Node& a, const Node& b)
{
    return a.x == b.x && a.y == b.y && a.dx == b.dx && a.dy == b.dy;
}

// Everything the split and the boxes must give on in (the PSX map given to
// -LEAFS) in out (its output, with the run's stderr err).
void CheckTree(const Tree& in, const Tree& out, const std::string& err, Check* c)
{
    size_t nin = in.nodes.size(), nout = out.nodes.size();
    size_t sin = in.subs.size(), sout = out.subs.size();
    if (nout < nin || sout < sin || out.leafs.size() != sout)
    {
        c->Fault(std::to_string(nout) + " nodes, " + std::to_string(sout) + " subsectors, " +
                 std::to_string(out.leafs.size()) + " leaves");
        return;
    }
    // Every node and subsector reached once from the root, the last node.
    std::vector<int> nodeseen(nout, 0), subseen(sout, 0);
    std::vector<int> order; // nodes from the root down
    if (nout > 0)
    {
        std::vector<int> stack = {(int)nout - 1};
        while (!stack.empty() && order.size() <= nout)
        {
            int node = stack.back();
            stack.pop_back();
            nodeseen[(size_t)node]++;
            order.push_back(node);
            for (int ch : out.nodes[(size_t)node].child)
            {
                if (ch & kSubsector)
                {
                    subseen[(size_t)(ch & ~kSubsector)]++;
                }
                else
                {
                    stack.push_back(ch);
                }
            }
        }
    }
    else if (sout == 1)
    {
        subseen[0] = 1;
    }
    for (size_t i = 0; i < nout; i++)
    {
        if (nodeseen[i] != 1)
        {
            c->Fault("node " + std::to_string(i) + " reached " + std::to_string(nodeseen[i]) +
                     " times from the root");
        }
    }
    for (size_t i = 0; i < sout; i++)
    {
        if (subseen[i] != 1)
        {
            c->Fault("subsector " + std::to_string(i) + " reached " + std::to_string(subseen[i]) +
                     " times from the root");
        }
    }
    if (!c->faults.empty())
    {
        return;
    }

    // The input's nodes keep their places (the root moves to the end),
    // partitions and children, but that a child subsector that was split is
    // a new node whose subtree holds that subsector and new ones alone.
    std::vector<char> parted(sin, 0);
    auto below = [&](int node, std::vector<int>* subs)
    {
        std::vector<int> stack = {node};
        while (!stack.empty())
        {
            int n = stack.back();
            stack.pop_back();
            for (int ch : out.nodes[(size_t)n].child)
            {
                if (ch & kSubsector)
                {
                    subs->push_back(ch & ~kSubsector);
                }
                else
                {
                    stack.push_back(ch);
                }
            }
        }
    };
    for (size_t i = 0; i < nin; i++)
    {
        size_t j = i + 1 == nin ? nout - 1 : i;
        const Node& a = in.nodes[i];
        const Node& b = out.nodes[j];
        if (!SameLine(a, b))
        {
            c->Fault("node " + std::to_string(i) + " has another partition as " +
                     std::to_string(j));
        }
        for (int side = 0; side < 2; side++)
        {
            int was = a.child[side], is = b.child[side];
            if (was == is)
            {
                continue;
            }
            std::vector<int> subs;
            bool newnode = !(is & kSubsector) && (size_t)is + 1 >= nin && (size_t)is + 1 < nout;
            if ((was & kSubsector) && newnode)
            {
                below(is, &subs);
            }
            bool holds = std::find(subs.begin(), subs.end(), was & ~kSubsector) != subs.end();
            for (int s : subs)
            {
                holds = holds && (s == (was & ~kSubsector) || (size_t)s >= sin);
            }
            if (!holds)
            {
                c->Fault("node " + std::to_string(j) + " child " + std::to_string(side) + " was " +
                         std::to_string(was) + ", is " + std::to_string(is));
                continue;
            }
            parted[(size_t)(was & ~kSubsector)] = 1;
        }
    }
    if (nin == 0 && nout > 0)
    {
        parted[0] = 1;
    }
    c->split = (int)std::count(parted.begin(), parted.end(), 1);
    c->added = (int)(nout - nin);

    // Leaves: none over the limit; the parts of a split each a polygon of
    // at least 3 edges with a seg; the others keep their segs as they were.
    for (size_t i = 0; i < sout; i++)
    {
        int edges = (int)out.leafs[i].size();
        c->maxedges = std::max(c->maxedges, edges);
        if (edges > kMaxEdges)
        {
            c->Fault("leaf " + std::to_string(i) + " has " + std::to_string(edges) + " edges");
        }
        bool part = i >= sin || parted[i];
        if (part && (edges < 3 || out.subs[i].first == 0))
        {
            c->Fault("part " + std::to_string(i) + ": " + std::to_string(edges) + " edges, " +
                     std::to_string(out.subs[i].first) + " segs");
        }
        if (!part)
        {
            std::vector<Seg> a(in.segs.begin() + in.subs[i].second,
                               in.segs.begin() + in.subs[i].second + in.subs[i].first);
            std::vector<Seg> b(out.segs.begin() + out.subs[i].second,
                               out.segs.begin() + out.subs[i].second + out.subs[i].first);
            if (a != b)
            {
                c->Fault("subsector " + std::to_string(i) + " has other segs");
            }
        }
    }

    // Boxes: each child's is the whole-unit box of the corners of every leaf
    // below it, rounded outward.
    const int64_t none = INT64_MAX;
    std::vector<std::array<int64_t, 4>> nodebox(nout, {none, none, none, none});
    auto add = [&](std::array<int64_t, 4>* b, const std::array<int64_t, 4>& o)
    {
        if (o[0] == none)
        {
            return;
        }
        if ((*b)[0] == none)
        {
            *b = o;
            return;
        }
        (*b)[0] = std::max((*b)[0], o[0]);
        (*b)[1] = std::min((*b)[1], o[1]);
        (*b)[2] = std::min((*b)[2], o[2]);
        (*b)[3] = std::max((*b)[3], o[3]);
    };
    for (size_t k = order.size(); k-- > 0;)
    {
        int node = order[k];
        for (int side = 0; side < 2; side++)
        {
            int ch = out.nodes[(size_t)node].child[side];
            std::array<int64_t, 4> box = {none, none, none, none};
            if (ch & kSubsector)
            {
                for (const auto& e : out.leafs[(size_t)(ch & ~kSubsector)])
                {
                    int64_t x = out.vx[(size_t)e.first], y = out.vy[(size_t)e.first];
                    add(&box, {y, y, x, x});
                }
            }
            else
            {
                box = nodebox[(size_t)ch];
            }
            add(&nodebox[(size_t)node], box);
            if (box[0] == none)
            {
                continue;
            }
            const int* has = out.nodes[(size_t)node].box[side];
            int64_t want[4] = {CeilUnits(box[0]), FloorUnits(box[1]), FloorUnits(box[2]),
                               CeilUnits(box[3])};
            for (int e = 0; e < 4; e++)
            {
                if (has[e] != want[e])
                {
                    c->Fault("node " + std::to_string(node) + " child " + std::to_string(side) +
                             " box " + std::to_string(has[0]) + " " + std::to_string(has[1]) + " " +
                             std::to_string(has[2]) + " " + std::to_string(has[3]) +
                             ", its leaves " + std::to_string(want[0]) + " " +
                             std::to_string(want[1]) + " " + std::to_string(want[2]) + " " +
                             std::to_string(want[3]));
                    break;
                }
            }
        }
    }

    // Segs: each one the output adds starts at a vertex the input did not
    // have, where the seg before it on the same linedef side ends; joined
    // back at those vertices, the output's segs are the input's, each once.
    size_t vin = in.vx.size();
    std::map<int, std::vector<size_t>> into, from;
    for (size_t i = 0; i < out.segs.size(); i++)
    {
        if ((size_t)out.segs[i].v2 >= vin)
        {
            into[out.segs[i].v2].push_back(i);
        }
        if ((size_t)out.segs[i].v1 >= vin)
        {
            from[out.segs[i].v1].push_back(i);
        }
    }
    std::vector<Seg> joined;
    for (size_t i = 0; i < out.segs.size(); i++)
    {
        Seg s = out.segs[i];
        if ((size_t)s.v1 >= vin)
        {
            continue;
        }
        for (size_t steps = 0; (size_t)s.v2 >= vin && steps < out.segs.size(); steps++)
        {
            int cut = s.v2;
            if (into[cut].size() != 1 || from[cut].size() != 1)
            {
                c->Fault("new vertex " + std::to_string(cut) + " ends " +
                         std::to_string(into[cut].size()) + " segs and starts " +
                         std::to_string(from[cut].size()));
                return;
            }
            const Seg& next = out.segs[from[cut][0]];
            double along = std::hypot((out.vx[(size_t)cut] - out.vx[(size_t)s.v1]) / kFrac,
                                      (out.vy[(size_t)cut] - out.vy[(size_t)s.v1]) / kFrac);
            if (next.linedef != s.linedef || next.side != s.side || next.angle != s.angle ||
                next.offset != s.offset + (int)std::lround(along))
            {
                c->Fault("seg " + std::to_string(from[cut][0]) + " behind the cut at vertex " +
                         std::to_string(cut) + " has linedef " + std::to_string(next.linedef) +
                         " side " + std::to_string(next.side) + " angle " +
                         std::to_string(next.angle) + " offset " + std::to_string(next.offset));
            }
            s.v2 = next.v2;
            c->cuts++;
        }
        joined.push_back(s);
    }
    std::vector<Seg> want = in.segs;
    std::sort(want.begin(), want.end());
    std::sort(joined.begin(), joined.end());
    if (joined != want)
    {
        c->Fault("the output's segs joined at their cuts are not the input's");
    }

    // A map that needs no split keeps SEGS and SSECTORS, and NODES but for
    // the boxes.
    if (nout == nin && sout == sin)
    {
        if (out.lump[L_SEGS] != in.lump[L_SEGS] || out.lump[L_SSECTORS] != in.lump[L_SSECTORS])
        {
            c->Fault("SEGS or SSECTORS changed with nothing split");
        }
        for (size_t i = 0; i < nin; i++)
        {
            if (!SameLine(in.nodes[i], out.nodes[i]) ||
                in.nodes[i].child[0] != out.nodes[i].child[0] ||
                in.nodes[i].child[1] != out.nodes[i].child[1])
            {
                c->Fault("node " + std::to_string(i) + " changed with nothing split");
            }
        }
    }
    std::string line = c->split > 0 ? SplitLine(c->split, c->added) : "";
    if (SplitLines(err) != line)
    {
        c->Fault("stderr \"" + err + "\", expected the line \"" + line + "\"");
    }
}

// -LEAFS on psx checked whole into c, and again on its own output.
Tree CheckRun(const std::string& psx, Check* c)
{
    Tree in, out;
    std::string why = ReadTree(psx, &in);
    if (!why.empty())
    {
        c->Fault("input: " + why);
        return out;
    }
    LeafsRun run = RunLeafs(psx);
    if (run.r.status != 1 || run.r.out != kPrompt || run.out.empty())
    {
        c->Fault("-LEAFS: status " + std::to_string(run.r.status) + ", stdout " + run.r.out);
        return out;
    }
    why = ReadTree(run.out, &out);
    if (!why.empty())
    {
        c->Fault(why);
        return out;
    }
    CheckTree(in, out, run.err, c);
    LeafsRun again = RunLeafs(run.out);
    if (again.out != run.out || SplitLines(again.err) != "")
    {
        c->Fault("-LEAFS on its own output gives other bytes or splits again");
    }
    return out;
}

// A hand-made PSX map of one sector: vertices in 16.16, one-sided lines
// facing it (sidedef i for line i), segs whose angle and offset come from
// their vertices, subsectors and nodes; a node's boxes the box of the segs
// below each child, as PC node builders make them.
struct Room
{
    std::vector<std::pair<int64_t, int64_t>> vertexes;
    std::vector<std::pair<int, int>> lines;
    std::vector<std::tuple<int, int, int>> segs; // v1, v2, linedef (side 0)
    std::vector<std::pair<int, int>> subs;       // count, first
    std::vector<Node> nodes;                     // boxes filled here
};

// The box (top, bottom, left, right) of the segs of a child, whole units.
std::array<int, 4> SegBox(const Room& r, int child)
{
    std::vector<int> subs;
    std::vector<int> stack = {child};
    while (!stack.empty())
    {
        int ch = stack.back();
        stack.pop_back();
        if (ch & kSubsector)
        {
            subs.push_back(ch & ~kSubsector);
            continue;
        }
        stack.push_back(r.nodes[(size_t)ch].child[0]);
        stack.push_back(r.nodes[(size_t)ch].child[1]);
    }
    std::array<int, 4> box = {INT16_MIN, INT16_MAX, INT16_MAX, INT16_MIN};
    for (int s : subs)
    {
        for (int k = 0; k < r.subs[(size_t)s].first; k++)
        {
            const auto& seg = r.segs[(size_t)(r.subs[(size_t)s].second + k)];
            for (int v : {std::get<0>(seg), std::get<1>(seg)})
            {
                int x = (int)FloorUnits(r.vertexes[(size_t)v].first);
                int y = (int)FloorUnits(r.vertexes[(size_t)v].second);
                box = {std::max(box[0], y), std::min(box[1], y), std::min(box[2], x),
                       std::max(box[3], x)};
            }
        }
    }
    return box;
}

std::string RoomWad(const Room& r)
{
    std::string things = LE16(0) + LE16(0) + LE16(90) + LE16(1) + LE16(7);
    std::string linedefs, sidedefs, vertexes, segs, ssectors, nodes;
    for (const auto& v : r.vertexes)
    {
        vertexes += LE32((int32_t)v.first) + LE32((int32_t)v.second);
    }
    for (size_t i = 0; i < r.lines.size(); i++)
    {
        linedefs += LE16(r.lines[i].first) + LE16(r.lines[i].second) + LE16(1) + LE16(0) + LE16(0) +
                    LE16((int)i) + LE16(-1);
        sidedefs += LE16(0) + LE16(0) + Name8("-") + Name8("-") + Name8("STARTAN3") + LE16(0);
    }
    for (const auto& s : r.segs)
    {
        auto a = r.vertexes[(size_t)std::get<0>(s)];
        auto b = r.vertexes[(size_t)std::get<1>(s)];
        auto start = r.vertexes[(size_t)r.lines[(size_t)std::get<2>(s)].first];
        int angle = (int)std::lround(
                        std::atan2((double)(b.second - a.second), (double)(b.first - a.first)) /
                        (2 * 3.14159265358979323846) * 65536.0) &
                    0xFFFF;
        int offset = (int)std::lround(
            std::hypot((a.first - start.first) / kFrac, (a.second - start.second) / kFrac));
        segs += LE16(std::get<0>(s)) + LE16(std::get<1>(s)) + LE16(angle) + LE16(std::get<2>(s)) +
                LE16(0) + LE16(offset);
    }
    for (const auto& s : r.subs)
    {
        ssectors += LE16(s.first) + LE16(s.second);
    }
    for (const Node& n : r.nodes)
    {
        nodes += LE16(n.x) + LE16(n.y) + LE16(n.dx) + LE16(n.dy);
        for (int c = 0; c < 2; c++)
        {
            for (int e : SegBox(r, n.child[c]))
            {
                nodes += LE16(e);
            }
        }
        nodes += LE16(n.child[0]) + LE16(n.child[1]);
    }
    std::string sectors = LE16(0) + LE16(128) + Name8("FLOOR4_8") + Name8("CEIL3_5") + LE16(160) +
                          LE16(0) + LE16(0) + LE16(0);
    std::string blockmap = LE16(0) + LE16(0) + LE16(1) + LE16(1) + LE16(5) + LE16(0) + LE16(-1);
    std::vector<std::string> data = {"",       things,   linedefs, sidedefs, vertexes,
                                     segs,     ssectors, nodes,    sectors,  std::string(1, '\0'),
                                     blockmap, "",       ""};
    return BuildWad(MapLumps(data), "IWAD");
}

// A room of n walls round (cx, cy) at radius r (units), clockwise, its
// corners where round gives them (16.16), one seg per wall.
Room Round(int n, double r, const std::function<int64_t(double)>& round)
{
    Room room;
    for (int k = 0; k < n; k++)
    {
        double a = -2 * 3.14159265358979323846 * k / n;
        room.vertexes.push_back({round(r * std::cos(a)), round(r * std::sin(a))});
        room.lines.push_back({k, (k + 1) % n});
        room.segs.push_back({k, (k + 1) % n, k});
    }
    return room;
}

int64_t WholeUnits(double v)
{
    return std::llround(v) * 65536;
}

void Report(const Check& c)
{
    for (const std::string& f : c.faults)
    {
        ADD_FAILURE() << f;
    }
}

// Whether the line of node d passes through two corners of room, exactly.
bool Diagonal(const Room& room, const Node& d)
{
    int on = 0;
    for (const auto& v : room.vertexes)
    {
        int64_t cross = (int64_t)d.dx * (v.second - (int64_t)d.y * 65536) -
                        (int64_t)d.dy * (v.first - (int64_t)d.x * 65536);
        on += cross == 0;
    }
    return on == 2;
}

} // namespace

// A round room of 24 walls in one subsector, and one of 40 walls halved by
// a node into two subsectors of 20 walls each: every leaf over 17 edges is
// split along diagonals between the room's corners, with no seg cut and no
// vertex added, into parts of at most 17 edges.
TEST(Split, RoundRoomsAlongDiagonals)
{
    struct Case
    {
        const char* label;
        Room room;
        int split;
        int added;
    };
    Room halved = Round(40, 1024, WholeUnits);
    // Corner 0 at (1024, 0), corner 20 at (-1024, 0): the upper half (walls
    // 20 to 39) lies on the right of the line drawn towards -x, and is
    // subsector 0.
    std::vector<std::tuple<int, int, int>> walls = halved.segs;
    halved.segs.clear();
    for (int k = 0; k < 40; k++)
    {
        halved.segs.push_back(walls[(size_t)(k + 20) % 40]);
    }
    halved.subs = {{20, 0}, {20, 20}};
    halved.nodes = {{1024, 0, -2048, 0, {}, {kSubsector | 0, kSubsector | 1}}};
    Room alone = Round(24, 256, WholeUnits);
    alone.subs = {{24, 0}};
    const Case cases[] = {{"24 walls, no node", alone, 1, 1},
                          {"40 walls below a node", halved, 2, 2}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.label);
        Check c;
        c.name = k.label;
        std::string wad = RoomWad(k.room);
        Tree out = CheckRun(wad, &c);
        Report(c);
        EXPECT_EQ(c.split, k.split);
        EXPECT_EQ(c.added, k.added);
        EXPECT_EQ(c.cuts, 0);
        EXPECT_LE(c.maxedges, kMaxEdges);
        EXPECT_EQ(out.vx.size(), k.room.vertexes.size()) << "a corner or a cut vertex added";
        size_t nin = k.room.nodes.size();
        size_t first = nin > 0 ? nin - 1 : 0;
        size_t end = nin > 0 ? out.nodes.size() - 1 : out.nodes.size();
        for (size_t i = first; i < end; i++)
        {
            EXPECT_TRUE(Diagonal(k.room, out.nodes[i])) << "node " << i;
        }
    }
}

// A room of 9 walls, each two segs, whose corners all lie off the whole-unit
// grid: no diagonal is a partition NODES can hold, so the line must cut
// segs. Each cut seg's parts keep its linedef, side and angle; the second
// starts at a vertex appended behind the map's, on the seg and on the
// partition, with the seg's offset plus the whole units from its v1.
TEST(Split, CutsSegsWhereNoDiagonalWill)
{
    Room room;
    for (int k = 0; k < 9; k++)
    {
        double a = -2 * 3.14159265358979323846 * k / 9 + 0.1;
        room.vertexes.push_back({std::llround((300.37 * std::cos(a) + 0.29) * kFrac),
                                 std::llround((300.37 * std::sin(a) + 0.61) * kFrac)});
    }
    for (int k = 0; k < 9; k++)
    {
        // The middle of each wall, a vertex of its own.
        const auto& a = room.vertexes[(size_t)k];
        const auto& b = room.vertexes[(size_t)(k + 1) % 9];
        room.vertexes.push_back({(a.first + b.first) / 2 + 3, (a.second + b.second) / 2 + 5});
        room.lines.push_back({k, (k + 1) % 9});
        room.segs.push_back({k, 9 + k, k});
        room.segs.push_back({9 + k, (k + 1) % 9, k});
    }
    for (const auto& v : room.vertexes)
    {
        ASSERT_TRUE((v.first & 0xFFFF) != 0 || (v.second & 0xFFFF) != 0);
    }
    room.subs = {{18, 0}};
    Check c;
    c.name = "room off the grid";
    std::string wad = RoomWad(room);
    Tree in;
    ASSERT_EQ(ReadTree(wad, &in), "");
    Tree out = CheckRun(wad, &c);
    Report(c);
    EXPECT_EQ(c.split, 1);
    EXPECT_GE(c.added, 1);
    EXPECT_GE(c.cuts, 2) << "a line across the room cuts two segs";
    ASSERT_GE(out.nodes.size(), 1u);
    ASSERT_GE(out.vx.size(), in.vx.size() + (size_t)c.cuts);
    // Each cut vertex on the seg it cuts (within the 16.16 rounding) and on
    // a new partition.
    for (size_t v = in.vx.size(); v < in.vx.size() + (size_t)c.cuts; v++)
    {
        const Seg* before = nullptr;
        for (const Seg& s : out.segs)
        {
            before = s.v2 == (int)v ? &s : before;
        }
        ASSERT_NE(before, nullptr) << "vertex " << v << " ends no seg";
        const Seg* whole = nullptr;
        for (const Seg& s : in.segs)
        {
            whole = s.linedef == before->linedef && s.v1 == before->v1 ? &s : whole;
        }
        ASSERT_NE(whole, nullptr);
        double ax = in.vx[(size_t)whole->v1] / kFrac, ay = in.vy[(size_t)whole->v1] / kFrac;
        double bx = in.vx[(size_t)whole->v2] / kFrac, by = in.vy[(size_t)whole->v2] / kFrac;
        double px = out.vx[v] / kFrac, py = out.vy[v] / kFrac;
        double len = std::hypot(bx - ax, by - ay);
        double off = ((bx - ax) * (py - ay) - (by - ay) * (px - ax)) / len;
        double t = ((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / (len * len);
        EXPECT_LE(std::fabs(off), 1.0 / 65536) << "vertex " << v << " off its seg";
        EXPECT_GT(t, 0) << "vertex " << v;
        EXPECT_LT(t, 1) << "vertex " << v;
        bool onpartition = false;
        for (const Node& d : out.nodes)
        {
            double l = std::hypot((double)d.dx, (double)d.dy);
            onpartition = onpartition ||
                          std::fabs((d.dx * (py - d.y) - d.dy * (px - d.x)) / l) <= 1.0 / 65536;
        }
        EXPECT_TRUE(onpartition) << "vertex " << v << " on no partition";
    }
}

// A square room whose bottom wall is the one seg of a triangle closed by
// two partitions meeting above it at (64, 64): the box that a PC builder
// gives it is the seg, a line at y = 0; the leaf's box reaches y = 64. Nothing
// is split, so SEGS and SSECTORS stay and NODES keeps all but its boxes.
TEST(Split, BoxHoldsTheLeafPastItsSegs)
{
    Room room;
    room.vertexes = {{0, 0}, {0, 128 * 65536}, {128 * 65536, 128 * 65536}, {128 * 65536, 0}};
    room.lines = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    // Subsector 0: the right wall; 1: the bottom wall; 2: the left and top.
    room.segs = {{2, 3, 2}, {3, 0, 3}, {0, 1, 0}, {1, 2, 1}};
    room.subs = {{1, 0}, {1, 1}, {2, 2}};
    room.nodes = {{128, 0, -128, 128, {}, {kSubsector | 0, kSubsector | 1}},
                  {0, 0, 128, 128, {}, {0, kSubsector | 2}}};
    std::string wad = RoomWad(room);
    Tree in;
    ASSERT_EQ(ReadTree(wad, &in), "");
    ASSERT_EQ(in.nodes[0].box[1][0], 0) << "the input's box is its seg's";
    Check c;
    c.name = "triangle";
    Tree out = CheckRun(wad, &c);
    Report(c);
    EXPECT_EQ(c.split, 0);
    ASSERT_EQ(out.nodes.size(), 2u);
    const int want[4] = {64, 0, 0, 128};
    for (int e = 0; e < 4; e++)
    {
        EXPECT_EQ(out.nodes[0].box[1][e], want[e]) << "edge " << e;
    }
}

// A room of 9 walls, each two segs, about 11 units across, its corners all
// off the grid: no diagonal is a partition NODES can hold, and no seg is
// long enough to be cut a unit from both its ends. The run splits nothing
// and says that the leaf of 18 edges is left over the limit.
TEST(Split, LeafThatNoLineSplitsIsReported)
{
    Room room;
    for (int k = 0; k < 9; k++)
    {
        double a = -2 * 3.14159265358979323846 * k / 9 + 0.1;
        room.vertexes.push_back({std::llround((5.3 * std::cos(a) + 0.29) * kFrac),
                                 std::llround((5.3 * std::sin(a) + 0.61) * kFrac)});
    }
    for (int k = 0; k < 9; k++)
    {
        const auto& a = room.vertexes[(size_t)k];
        const auto& b = room.vertexes[(size_t)(k + 1) % 9];
        room.vertexes.push_back({(a.first + b.first) / 2 + 3, (a.second + b.second) / 2 + 5});
        room.lines.push_back({k, (k + 1) % 9});
        room.segs.push_back({k, 9 + k, k});
        room.segs.push_back({9 + k, (k + 1) % 9, k});
    }
    room.subs = {{18, 0}};
    std::string wad = RoomWad(room);
    LeafsRun run = RunLeafs(wad);
    ASSERT_EQ(run.r.out, kPrompt);
    Tree in, out;
    ASSERT_EQ(ReadTree(wad, &in), "");
    ASSERT_EQ(ReadTree(run.out, &out), "");
    ASSERT_EQ(out.leafs.size(), 1u);
    EXPECT_EQ(out.leafs[0].size(), 18u);
    EXPECT_EQ(out.lump[L_SEGS], in.lump[L_SEGS]);
    EXPECT_EQ(out.lump[L_SSECTORS], in.lump[L_SSECTORS]);
    EXPECT_EQ(out.nodes.size(), 0u);
    EXPECT_EQ(SplitLines(run.err), "");
    EXPECT_NE(run.err.find(ReportLine("out.wad", "Aviso: 1 hojas de mas de 17 lados que no se "
                                                 "pueden partir: la consola se para al "
                                                 "recortarlas")),
              std::string::npos)
        << run.err;
    EXPECT_EQ(RunLeafs(run.out).out, run.out);
}

// Every Freedoom map through -PC2PSX and -LEAFS, held to everything the
// split and the boxes must give; -LEAFS again on the output gives its bytes.
TEST(Split, FreedoomMaps)
{
    std::vector<MapWad> maps;
    ForEachFreedoomWad(
        [&](const GameWad& game)
        {
            for (MapWad& m : ExtractMaps(ReadFile(game.path)))
            {
                m.name = game.file + " " + m.name;
                maps.push_back(m);
            }
        });
    if (maps.empty())
    {
        return;
    }
    std::vector<Check> checks(maps.size());
    ParallelFor(maps.size(), 2, 16,
                [&](size_t i)
                {
                    Check& c = checks[i];
                    c.name = maps[i].name;
                    TempDir tmp = InputFolder(maps[i].wad);
                    RunResult r = RunVorlan(tmp.path, {"-PC2PSX", "in.wad", "out.wad"});
                    if (r.out != kPrompt || !FileExists(tmp.path + "/out.wad"))
                    {
                        c.Fault("-PC2PSX: " + r.out);
                        return;
                    }
                    CheckRun(ReadFile(tmp.path + "/out.wad"), &c);
                });
    int split = 0, added = 0, splitmaps = 0;
    for (const Check& c : checks)
    {
        Report(c);
        split += c.split;
        added += c.added;
        splitmaps += c.split > 0;
        EXPECT_EQ(c.cuts, 0) << c.name << ": corners on whole units leave diagonals";
    }
    // 47 leaves over the limit on 23 maps, as measured before the split.
    EXPECT_GT(split, 0);
    ::testing::Test::RecordProperty("subsectors_split", std::to_string(split));
    ::testing::Test::RecordProperty("maps_split", std::to_string(splitmaps));
    ::testing::Test::RecordProperty("nodes_added", std::to_string(added));
}
