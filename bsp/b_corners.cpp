// SPDX-License-Identifier: MIT
// A subsector's segs as edges of its region's polygon.
//
// Each seg's ends are placed on the boundary, and the region's corners stay
// where their lines cross, edges along no seg between the segs. A seg's end
// is the map's split point rounded to whole units, up to 0.71 units off the
// corner where its linedef meets the partition that split it. Moving the
// corner onto that end would tilt the leaf's edge off the partition, which
// the leaves across it keep: a sliver between them would belong to no leaf.
// So the corner stays on the partition and the seg's end joins it by a
// short edge, and the leaf stays convex within that rounding. Only where
// the end went past the corner, beyond the line on the corner's far side,
// does the end stand in for the corner: the leaf's edge from there passes
// over its neighbour rather than short of it, and keeping the corner would
// fold the boundary back on itself. A corner along the middle of a seg is
// the seg's, one at the same 16.16 point as a seg's end is that end, and
// one behind a short seg whose rounded ends run back against the boundary
// comes after its v2, where the boundary goes on.
//
// A fit is strict first: every seg's ends near the boundary, in order
// around it, none over another. Where it is not (a seg far off its cell,
// two linedefs on one another), the segs still go where their v1 comes
// nearest the boundary, so that a region with room for a floor has one.

#include "bsp/b_local.h"

#include <cmath>
#include <cstdlib>

// How far a seg's end may lie from its region's boundary, and by how much
// the boundary between its ends may differ from its length: split points
// are rounded to whole units (up to 0.71 off their line), and a partition
// taken through rounded points is off the linedef by as much again.
#define SEG_NEAR 2.0

// A corner this close to a seg's end along the boundary is that end.
#define SNAP_UNITS 1.0

// The place along the boundary (clockwise from corner 0) nearest to v, and
// v's distance from it.
static double Place(const corner_t* poly, int n, const double* at, vec2_t v, double* dist)
{
    double best = INFINITY;
    double place = 0;
    for (int i = 0; i < n; i++)
    {
        vec2_t a = poly[i].v;
        vec2_t b = poly[(i + 1) % n].v;
        double dx = b.x - a.x;
        double dy = b.y - a.y;
        double len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? ((v.x - a.x) * dx + (v.y - a.y) * dy) / len2 : 0;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        double qx = a.x + t * dx - v.x;
        double qy = a.y + t * dy - v.y;
        double d = B_Length(qx, qy);
        if (d < best)
        {
            best = d;
            place = at[i] + t * std::sqrt(len2);
        }
    }
    *dist = best;
    return place;
}

static bool Same(mvertex_t a, mvertex_t b)
{
    return a.x == b.x && a.y == b.y;
}

// Segs by where they start along the boundary; of two that start at one
// place, the shorter first (a seg of no length, then the one that goes on
// from there).
static int ByPlace(const void* a, const void* b)
{
    const placed_t* p = (const placed_t*)a;
    const placed_t* q = (const placed_t*)b;
    if (p->start != q->start)
    {
        return p->start < q->start ? -1 : 1;
    }
    if (p->span != q->span)
    {
        return p->span < q->span ? -1 : 1;
    }
    return p->seg - q->seg;
}

// The distance from p to the segment from a to z.
static double SegmentDistance(vec2_t p, vec2_t a, vec2_t z)
{
    double dx = z.x - a.x;
    double dy = z.y - a.y;
    double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return B_Length(a.x + t * dx - p.x, a.y + t * dy - p.y);
}

// Appends an edge to the leaf being built.
static void Edge(medge_t* edges, int* count, int vertex, int seg)
{
    edges[(*count)++] = {vertex, seg};
}

int B_SegsAlone(const map_t* map, int ss, medge_t* edges)
{
    const msubsector_t* sub = &map->subsectors[ss];
    int count = 0;
    for (int k = 0; k < sub->numsegs; k++)
    {
        const mseg_t* seg = &map->segs[sub->firstseg + k];
        const mseg_t* next = &map->segs[sub->firstseg + (k + 1) % sub->numsegs];
        Edge(edges, &count, seg->v1, sub->firstseg + k);
        if (seg->v2 != next->v1)
        {
            Edge(edges, &count, seg->v2, -1);
        }
    }
    return count;
}

// Places the segs of sub along the boundary of poly (n corners, perimeter
// long, corner i at w->at[i]) into w->placed, by place, counted from the
// first seg's v1 at *origin. Strict, false where a seg does not lie on the
// boundary: an end too far off it, the boundary between its ends the long
// way round or past a corner far off the seg, or segs that overlap. Not
// strict, every seg is placed where its v1 is nearest the boundary.
static bool PlaceSegs(const map_t* map, const msubsector_t* sub, const corner_t* poly, int n,
                      double perimeter, bool strict, fitwork_t* w, double* origin)
{
    for (int k = 0; k < sub->numsegs; k++)
    {
        const mseg_t* seg = &map->segs[sub->firstseg + k];
        vec2_t v1 = B_Point(&map->vertexes[seg->v1]);
        vec2_t v2 = B_Point(&map->vertexes[seg->v2]);
        double d1, d2;
        double t1 = Place(poly, n, w->at, v1, &d1);
        double t2 = Place(poly, n, w->at, v2, &d2);
        double span = std::fmod(t2 - t1 + perimeter, perimeter);
        double len = B_Length(v2.x - v1.x, v2.y - v1.y);
        if (strict && (d1 > SEG_NEAR || d2 > SEG_NEAR))
        {
            return false;
        }
        double back = 0;
        if (perimeter - span <= 2 * SEG_NEAR && span > len + 2 * SEG_NEAR)
        {
            // A short seg whose rounded ends fall the other way round along
            // the boundary: it lies there, with no length along it.
            back = perimeter - span;
            span = 0;
        }
        if (span > len + 2 * SEG_NEAR)
        {
            if (strict)
            {
                return false; // the boundary between its ends goes the long way round
            }
            span = 0;
        }
        // The boundary between the seg's ends must follow the seg: a corner
        // it passes (a partition crossing the linedef, or one that a rounded
        // end went past) lies near it.
        for (int i = 0; i < n && strict; i++)
        {
            double r = std::fmod(w->at[i] - t1 + perimeter, perimeter);
            if (r > 0 && r < span && SegmentDistance(poly[i].v, v1, v2) > SEG_NEAR)
            {
                return false;
            }
        }
        if (k == 0)
        {
            *origin = t1;
        }
        placed_t* p = &w->placed[k];
        p->seg = sub->firstseg + k;
        p->start = std::fmod(t1 - *origin + perimeter, perimeter);
        p->span = span;
        p->lo = p->start - back;
        p->hi = p->start + span;
    }
    qsort(w->placed, (size_t)sub->numsegs, sizeof(placed_t), ByPlace);
    for (int k = 0; k < sub->numsegs && strict; k++)
    {
        const placed_t* p = &w->placed[k];
        double next = k + 1 < sub->numsegs ? w->placed[k + 1].start : perimeter;
        if (p->start + p->span > next + SNAP_UNITS)
        {
            return false; // segs that overlap, or one that runs past the first
        }
    }
    return true;
}

// The corners the leaf keeps, into w->order by where they go: w->slot the
// seg they follow, w->at from n on their places along the boundary. Returns
// how many. A corner
// stays where its lines cross. One that a seg's rounded end went past goes
// to that end's side of the seg, so that the end joins it by a short edge:
// the leaf's other edges then lie on the partitions and linedefs, as its
// neighbours' do, and no sliver between them is left uncovered. A corner
// along the middle of a seg, or behind a short seg run back against the
// boundary, is the seg's.
static int KeptCorners(const msubsector_t* sub, int n, double perimeter, double origin,
                       fitwork_t* w)
{
    int corners = 0;
    for (int i = 0; i < n; i++)
    {
        double r = std::fmod(w->at[i] - origin + perimeter, perimeter);
        // After the last seg that starts at or before it.
        int slot = 0;
        while (slot + 1 < sub->numsegs && w->placed[slot + 1].start <= r)
        {
            slot++;
        }
        double place = r;
        bool kept = true;
        for (int k = 0; k < sub->numsegs && kept; k++)
        {
            const placed_t* p = &w->placed[k];
            for (int turn = 0; turn < 2 && kept; turn++)
            {
                double at = r - turn * perimeter;
                if (at < p->lo || at >= p->hi)
                {
                    continue;
                }
                double fromstart = at - p->start;
                double toend = p->hi - at;
                if (p->span == 0)
                {
                    // Behind a short seg run back against the boundary: the
                    // boundary goes on from its v2.
                    slot = k;
                    place = -1;
                }
                else if (fromstart > SNAP_UNITS && toend > SNAP_UNITS)
                {
                    kept = false;
                }
                else if (fromstart < toend)
                {
                    // Last after the seg before, just before this one's v1.
                    slot = (k + sub->numsegs - 1) % sub->numsegs;
                    place = k == 0 ? perimeter : p->start;
                }
                else
                {
                    slot = k; // first after its v2
                    place = -1;
                }
            }
        }
        if (kept)
        {
            w->at[n + corners] = place;
            w->slot[corners] = slot;
            w->order[corners++] = i;
        }
    }
    // By slot and place (insertion: a handful per leaf).
    for (int i = 1; i < corners; i++)
    {
        int c = w->order[i];
        int slot = w->slot[i];
        double place = w->at[n + i];
        int j = i - 1;
        for (; j >= 0 && (w->slot[j] > slot || (w->slot[j] == slot && w->at[n + j] > place)); j--)
        {
            w->order[j + 1] = w->order[j];
            w->slot[j + 1] = w->slot[j];
            w->at[n + j + 1] = w->at[n + j];
        }
        w->order[j + 1] = c;
        w->slot[j + 1] = slot;
        w->at[n + j + 1] = place;
    }
    return corners;
}

// Whether kept corner i, next to seg end e in the leaf, goes after all: e
// lies near it and on or outside the line of the edge on its far side (from
// i to the next corner when e comes before it, else from the one before), so
// that the edge from e in its place passes over the neighbour across that
// line rather than short of it, and joining e to i would only fold the
// boundary back on itself.
static bool Folds(const corner_t* poly, int n, int i, vec2_t e, bool after)
{
    vec2_t c = poly[i].v;
    const hline_t* far = after ? &poly[i].line : &poly[(i + n - 1) % n].line;
    return B_Length(c.x - e.x, c.y - e.y) <= SEG_NEAR && B_Side(far, e) > -ON_EPSILON;
}

// The leaf's edges: each seg, then the corners up to the next seg's start.
// A seg's v2 starts an edge along no seg unless the next edge starts there
// anyway. A corner stands in the edges as -1 - its index: the caller makes
// vertices of them once the leaf is known to be a polygon, so that no
// vertex is added that no leaf uses.
static int Merge(const map_t* map, const msubsector_t* sub, const corner_t* poly, int n,
                 int corners, const fitwork_t* w, medge_t* edges)
{
    int count = 0;
    int c = 0;
    for (int k = 0; k < sub->numsegs; k++)
    {
        const placed_t* p = &w->placed[k];
        const mseg_t* seg = &map->segs[p->seg];
        const mseg_t* after = &map->segs[w->placed[(k + 1) % sub->numsegs].seg];
        int first = c;
        for (; c < corners && w->slot[c] == k; c++)
        {
        }
        int last = c;
        vec2_t v2 = B_Point(&map->vertexes[seg->v2]);
        vec2_t next = B_Point(&map->vertexes[after->v1]);
        while (first < last && Folds(poly, n, w->order[first], v2, true))
        {
            first++;
        }
        while (last > first && Folds(poly, n, w->order[last - 1], next, false))
        {
            last--;
        }
        Edge(edges, &count, seg->v1, p->seg);
        mvertex_t lastpoint = map->vertexes[seg->v2];
        bool pending = true; // v2 has no edge of its own yet
        for (int i = first; i < last; i++)
        {
            mvertex_t q = B_Fixed(poly[w->order[i]].v);
            if (seg->v2 == after->v1 || Same(q, lastpoint) || Same(q, map->vertexes[seg->v2]) ||
                Same(q, map->vertexes[after->v1]))
            {
                continue; // the leaf has a vertex there already
            }
            if (pending)
            {
                Edge(edges, &count, seg->v2, -1);
                pending = false;
            }
            Edge(edges, &count, -1 - w->order[i], -1);
            lastpoint = q;
        }
        if (pending && seg->v2 != after->v1)
        {
            Edge(edges, &count, seg->v2, -1);
        }
    }
    return count < 3 ? 0 : count;
}

int B_FitLeaf(const map_t* map, int ss, const corner_t* poly, int n, bool strict, fitwork_t* w,
              medge_t* edges)
{
    const msubsector_t* sub = &map->subsectors[ss];
    double perimeter = 0;
    for (int i = 0; i < n; i++)
    {
        vec2_t a = poly[i].v;
        vec2_t z = poly[(i + 1) % n].v;
        w->at[i] = perimeter;
        perimeter += B_Length(z.x - a.x, z.y - a.y);
    }
    double origin = 0;
    if (!PlaceSegs(map, sub, poly, n, perimeter, strict, w, &origin))
    {
        return 0;
    }
    int corners = KeptCorners(sub, n, perimeter, origin, w);
    return Merge(map, sub, poly, n, corners, w, edges);
}
