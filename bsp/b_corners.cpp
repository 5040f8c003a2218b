// SPDX-License-Identifier: MIT
// A subsector's segs as edges of its region's polygon.
//
// Each seg's ends are placed on the boundary, corners that fall on a seg or
// within a unit of its ends are taken by the seg (they are the same points,
// but for the rounding of split points), and the rest of the boundary stays
// edges along no seg. When a seg does not lie on its region's boundary (the
// region is empty, a sliver, or the seg far off its cell), the leaf is its
// segs alone.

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

int B_FitLeaf(const map_t* map, int ss, const corner_t* poly, int n, fitwork_t* w, medge_t* edges)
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
        if (d1 > SEG_NEAR || d2 > SEG_NEAR)
        {
            return 0;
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
            return 0; // the boundary between its ends goes the long way round
        }
        // The boundary between the seg's ends must follow the seg: a corner
        // it passes (a partition crossing the linedef, or one that a rounded
        // end went past) lies near it.
        for (int i = 0; i < n; i++)
        {
            double r = std::fmod(w->at[i] - t1 + perimeter, perimeter);
            if (r > 0 && r < span && SegmentDistance(poly[i].v, v1, v2) > SEG_NEAR)
            {
                return 0;
            }
        }
        if (k == 0)
        {
            origin = t1;
        }
        placed_t* p = &w->placed[k];
        p->seg = sub->firstseg + k;
        p->start = std::fmod(t1 - origin + perimeter, perimeter);
        p->span = span;
        p->lo = p->start - back;
        p->hi = p->start + span;
    }
    qsort(w->placed, (size_t)sub->numsegs, sizeof(placed_t), ByPlace);
    for (int k = 0; k < sub->numsegs; k++)
    {
        const placed_t* p = &w->placed[k];
        double next = k + 1 < sub->numsegs ? w->placed[k + 1].start : perimeter;
        if (p->start + p->span > next + SNAP_UNITS)
        {
            return 0; // segs that overlap, or one that runs past the first
        }
    }

    // Corners that no seg takes, by place; then the two lists merged.
    int corners = 0;
    for (int i = 0; i < n; i++)
    {
        double r = std::fmod(w->at[i] - origin + perimeter, perimeter);
        bool taken = false;
        for (int k = 0; k < sub->numsegs && !taken; k++)
        {
            // Just before the first seg's start is just before place 0.
            // A corner close to a seg's end is that end, also where the
            // rounded end has gone past the corner onto the next edge (near
            // along the boundary, not across a thin region).
            const placed_t* p = &w->placed[k];
            const mseg_t* seg = &map->segs[p->seg];
            vec2_t c = poly[i].v;
            vec2_t e1 = B_Point(&map->vertexes[seg->v1]);
            vec2_t e2 = B_Point(&map->vertexes[seg->v2]);
            bool close = B_Length(c.x - e1.x, c.y - e1.y) <= SNAP_UNITS ||
                         B_Length(c.x - e2.x, c.y - e2.y) <= SNAP_UNITS;
            double reach = close ? 2 * SEG_NEAR + SNAP_UNITS : SNAP_UNITS;
            for (int turn = 0; turn < 2; turn++)
            {
                double at = r - turn * perimeter;
                taken = taken || (at >= p->lo - reach && at <= p->hi + reach);
            }
        }
        if (!taken)
        {
            w->at[n + corners] = r;
            w->order[corners++] = i;
        }
    }
    // Corners in place order (insertion: a handful per leaf).
    for (int i = 1; i < corners; i++)
    {
        int c = w->order[i];
        double r = w->at[n + i];
        int j = i - 1;
        for (; j >= 0 && w->at[n + j] > r; j--)
        {
            w->order[j + 1] = w->order[j];
            w->at[n + j + 1] = w->at[n + j];
        }
        w->order[j + 1] = c;
        w->at[n + j + 1] = r;
    }

    // Each seg, then the corners up to the next seg's start. A seg's v2
    // starts an edge along no seg unless the next edge starts there anyway.
    // A corner stands in the edges as -1 - its index: the caller makes
    // vertices of them once the leaf is known to be a polygon, so that no
    // vertex is added that no leaf uses.
    int count = 0;
    int c = 0;
    for (int k = 0; k < sub->numsegs; k++)
    {
        const placed_t* p = &w->placed[k];
        const mseg_t* seg = &map->segs[p->seg];
        const mseg_t* after = &map->segs[w->placed[(k + 1) % sub->numsegs].seg];
        double end = k + 1 < sub->numsegs ? w->placed[k + 1].start : perimeter;
        Edge(edges, &count, seg->v1, p->seg);
        int last = seg->v2;
        mvertex_t lastpoint = map->vertexes[seg->v2];
        bool pending = true; // last has no edge of its own yet
        for (; c < corners && w->at[n + c] < end; c++)
        {
            mvertex_t q = B_Fixed(poly[w->order[c]].v);
            if (Same(q, lastpoint) || Same(q, map->vertexes[after->v1]))
            {
                continue; // the leaf has a vertex there already
            }
            if (pending)
            {
                Edge(edges, &count, last, -1);
                pending = false;
            }
            Edge(edges, &count, -1 - w->order[c], -1);
            lastpoint = q;
        }
        if (pending && last != after->v1)
        {
            Edge(edges, &count, last, -1);
        }
    }
    return count < 3 ? 0 : count;
}
