// SPDX-License-Identifier: MIT
// Leaf polygons of the subsectors, from the node tree and the segs.
//
// The region of a subsector is convex: the map's bounding box cut by the
// half-plane of each partition on the path from the root down to it, and
// by the front half-plane of each of its segs, taken along the seg's
// linedef. The linedef and not the seg itself: a seg's vertices are split
// points rounded to whole units, and on a short seg that rounding tilts
// its line by degrees.
//
// The arithmetic. The lines are the map's own data: partitions in whole
// units, linedefs through 16.16 vertices; each is exact in a double. Every
// corner of a polygon is computed as the crossing of the two original lines
// that meet there, never from an earlier computed corner, so errors do not
// pile up through the clips: with coordinates below 2^16 units and 53-bit
// mantissas a corner is off by about 1e-11 units, against the 16.16 grid's
// 1.5e-5. A point within ON_EPSILON of a line counts as on it. A region
// thinner than a unit is taken as empty; every other one is far wider than
// the 16.16 rounding of its corners (at most 1.1e-5 units each way), which
// therefore can neither turn it inside out nor move a corner across one of
// its lines by more than that rounding.
//
// The segs then become edges of the polygon: each seg's ends are placed on
// the boundary, corners that fall on a seg or within a unit of its ends
// are taken by the seg (they are the same points, but for the rounding of
// split points), and the rest of the boundary stays edges along no seg.
// When a seg does not lie on its region's boundary (the region is empty, a
// sliver, or the seg far off its cell), the leaf is its segs alone.

#include "bsp/b_leafs.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// A 16.16 value's units.
#define FRACUNIT 65536.0

// Closer to a line than this (in map units) is on it.
#define ON_EPSILON (1.0 / (16.0 * FRACUNIT))

// A region whose width is below this many units is no floor to draw.
#define THIN_UNITS 1.0

// How far a seg's end may lie from its region's boundary, and by how much
// the boundary between its ends may differ from its length: split points
// are rounded to whole units (up to 0.71 off their line), and a partition
// taken through rounded points is off the linedef by as much again.
#define SEG_NEAR 2.0

// A corner this close to a seg's end along the boundary is that end.
#define SNAP_UNITS 1.0

// Corners kept of the polygons on the path walked last: a path of 30
// levels of 10 corners needs 300, and a deeper one goes on uncached.
#define CACHE_CORNERS 16384

typedef struct
{
    double x;
    double y;
} vec2_t;

// A directed line; its half-plane is the side on its right (y up).
typedef struct
{
    vec2_t p;
    vec2_t d;
    double invlen; // 1 / |d|, 0 for a line of no direction
} hline_t;

// A corner of a polygon, and the line along which the edge that leaves it
// runs.
typedef struct
{
    vec2_t v;
    hline_t line;
} corner_t;

// A seg's place on its region's boundary: where its v1 lies, counted along
// the boundary clockwise from the first seg's v1, how far on its v2 is, and
// the stretch of the boundary between its ends, lo to hi (a short seg whose
// rounded ends fall the other way round has no span, and its stretch runs
// back from its start).
typedef struct
{
    int seg;
    double start;
    double span;
    double lo;
    double hi;
} placed_t;

// What the builder works with, taken once for the whole map.
typedef struct
{
    const map_t* map;
    int* parent; // per node, then per subsector: the parent node * 2 + side, or -1
    // The path down to the subsector at hand, and the one walked last with
    // its polygons: level k (after k steps) at levelat[k], levelcount[k]
    // corners, for the first numcached levels.
    int* steps;
    int* cached;
    int numcached;
    int* levelat;
    int* levelcount;
    corner_t* cache;
    corner_t* poly[2];
    int polymax;
    double* at; // per corner: its place along the boundary
    placed_t* placed;
    int* order; // corners then segs, by place
    medge_t* edges;
    int edgesmax;
    // The vertices a corner may be: the map's own that a linedef or a seg
    // uses, and the corners added so far, by their 16.16 point.
    uint32_t* slots; // vertex index + 1, or 0
    uint32_t slotmask;
    int numslotted;
    bspleafs_t* out;
    int addedmax;
} builder_t;

// The length of (x, y). Not std::hypot: C libraries round it differently in
// the last bit, and the same map must give the same leaves on every system;
// a square root is correctly rounded everywhere.
static double Length(double x, double y)
{
    return std::sqrt(x * x + y * y);
}

static vec2_t Point(const mvertex_t* v)
{
    vec2_t p = {v->x / FRACUNIT, v->y / FRACUNIT};
    return p;
}

static hline_t Line(vec2_t p, vec2_t d)
{
    hline_t h;
    h.p = p;
    h.d = d;
    double len = Length(d.x, d.y);
    h.invlen = len > 0 ? 1.0 / len : 0.0;
    return h;
}

// Signed distance of v from h: negative on its right, its half-plane.
static double Side(const hline_t* h, vec2_t v)
{
    return (h->d.x * (v.y - h->p.y) - h->d.y * (v.x - h->p.x)) * h->invlen;
}

// Where the edge from a (on line e, at distance sa from h) to b (at sb)
// crosses h: the crossing of the two lines, or, when they are too near
// parallel for that to land between a and b, the point between them.
static vec2_t Crossing(const hline_t* e, const hline_t* h, vec2_t a, vec2_t b, double sa, double sb)
{
    double den = e->d.x * h->d.y - e->d.y * h->d.x;
    if (den != 0)
    {
        double t = ((h->p.x - e->p.x) * h->d.y - (h->p.y - e->p.y) * h->d.x) / den;
        vec2_t x = {e->p.x + t * e->d.x, e->p.y + t * e->d.y};
        double slack = 1e-6;
        double lox = a.x < b.x ? a.x : b.x;
        double hix = a.x < b.x ? b.x : a.x;
        double loy = a.y < b.y ? a.y : b.y;
        double hiy = a.y < b.y ? b.y : a.y;
        if (x.x >= lox - slack && x.x <= hix + slack && x.y >= loy - slack && x.y <= hiy + slack)
        {
            return x;
        }
    }
    double f = sa / (sa - sb);
    vec2_t x = {a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)};
    return x;
}

// Cuts the polygon in (n corners) by the half-plane of h into out, which has
// room for cap corners; returns the corners left. A line of no direction
// cuts nothing. A convex polygon gains at most one corner; one that rounding
// has bent enough to cross h more than twice, and so could outgrow out, is
// taken as no region (0).
static int Cut(const corner_t* in, int n, const hline_t* h, corner_t* out, int cap)
{
    if (h->invlen == 0)
    {
        memcpy(out, in, (size_t)n * sizeof(corner_t));
        return n;
    }
    int m = 0;
    for (int i = 0; i < n; i++)
    {
        const corner_t* cur = &in[i];
        const corner_t* next = &in[(i + 1) % n];
        double sc = Side(h, cur->v);
        double sn = Side(h, next->v);
        if (m + 2 > cap)
        {
            return 0;
        }
        if (sc <= ON_EPSILON)
        {
            out[m] = *cur;
            if (sc >= -ON_EPSILON && sn > ON_EPSILON)
            {
                // On the line and leaving the half-plane: the edge runs
                // along h from here.
                out[m].line = *h;
            }
            m++;
            if (sc < -ON_EPSILON && sn > ON_EPSILON)
            {
                out[m].v = Crossing(&cur->line, h, cur->v, next->v, sc, sn);
                out[m].line = *h;
                m++;
            }
        }
        else if (sn < -ON_EPSILON)
        {
            out[m].v = Crossing(&cur->line, h, cur->v, next->v, sc, sn);
            out[m].line = cur->line;
            m++;
        }
    }
    // Corners that came out on the same point: the edge between them has no
    // length, and the one arriving at the first now arrives at the second.
    int k = 0;
    for (int i = 0; i < m; i++)
    {
        const corner_t* next = &out[(i + 1) % m];
        if (m - (i - k) > 1 && std::fabs(out[i].v.x - next->v.x) < 1e-9 &&
            std::fabs(out[i].v.y - next->v.y) < 1e-9)
        {
            continue;
        }
        out[k++] = out[i];
    }
    return k;
}

// The least width of a convex polygon: over its edges, the greatest
// distance of a corner from the edge's line.
static double Width(const corner_t* poly, int n)
{
    double width = INFINITY;
    for (int i = 0; i < n; i++)
    {
        vec2_t a = poly[i].v;
        vec2_t b = poly[(i + 1) % n].v;
        vec2_t d = {b.x - a.x, b.y - a.y};
        hline_t e = Line(a, d);
        if (e.invlen == 0)
        {
            continue;
        }
        double far = 0;
        for (int k = 0; k < n; k++)
        {
            double s = -Side(&e, poly[k].v);
            far = s > far ? s : far;
        }
        width = far < width ? far : width;
    }
    return width;
}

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
        double d = Length(qx, qy);
        if (d < best)
        {
            best = d;
            place = at[i] + t * std::sqrt(len2);
        }
    }
    *dist = best;
    return place;
}

// A point's slot: both coordinates mixed into every bit, since the table
// takes the low ones and whole-unit points have none set there.
static uint32_t Hash(int32_t x, int32_t y)
{
    uint64_t k = ((uint64_t)(uint32_t)x << 32) | (uint32_t)y;
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    k *= 0xC4CEB9FE1A85EC53ull;
    k ^= k >> 33;
    return (uint32_t)k;
}

static const mvertex_t* Vertex(const builder_t* b, int index)
{
    int own = b->map->numvertexes;
    return index < own ? &b->map->vertexes[index] : &b->out->added[index - own];
}

// Puts vertex index in the table of points; a point already there keeps
// its first vertex.
static void Slot(builder_t* b, int index)
{
    const mvertex_t* v = Vertex(b, index);
    for (uint32_t h = Hash(v->x, v->y) & b->slotmask;; h = (h + 1) & b->slotmask)
    {
        if (b->slots[h] == 0)
        {
            b->slots[h] = (uint32_t)index + 1;
            b->numslotted++;
            return;
        }
        const mvertex_t* w = Vertex(b, (int)b->slots[h] - 1);
        if (w->x == v->x && w->y == v->y)
        {
            return;
        }
    }
}

// Room in the table for at least want points at half load.
static bool GrowSlots(builder_t* b, int want)
{
    uint32_t size = b->slotmask + 1;
    if (b->slots != nullptr && (long long)want * 2 <= (long long)size)
    {
        return true;
    }
    uint32_t newsize = 1024;
    while ((long long)newsize < (long long)want * 2)
    {
        newsize *= 2;
    }
    uint32_t* slots = (uint32_t*)calloc(newsize, sizeof(uint32_t));
    if (slots == nullptr)
    {
        return false;
    }
    uint32_t* old = b->slots;
    b->slots = slots;
    b->slotmask = newsize - 1;
    b->numslotted = 0;
    if (old != nullptr)
    {
        for (uint32_t i = 0; i < size; i++)
        {
            if (old[i] != 0)
            {
                Slot(b, (int)old[i] - 1);
            }
        }
        free(old);
    }
    return true;
}

// The 16.16 point nearest to v.
static mvertex_t Fixed(vec2_t v)
{
    mvertex_t p;
    p.x = (int32_t)std::llround(v.x * FRACUNIT);
    p.y = (int32_t)std::llround(v.y * FRACUNIT);
    return p;
}

static bool Same(mvertex_t a, mvertex_t b)
{
    return a.x == b.x && a.y == b.y;
}

// The vertex at the 16.16 point nearest to corner v: one that is there
// already, or a new one added behind the map's vertices. -1 when memory ran
// out.
static int CornerVertex(builder_t* b, vec2_t v)
{
    mvertex_t p = Fixed(v);
    for (uint32_t h = Hash(p.x, p.y) & b->slotmask; b->slots[h] != 0; h = (h + 1) & b->slotmask)
    {
        const mvertex_t* w = Vertex(b, (int)b->slots[h] - 1);
        if (w->x == p.x && w->y == p.y)
        {
            return (int)b->slots[h] - 1;
        }
    }
    bspleafs_t* out = b->out;
    if (out->numadded == b->addedmax)
    {
        int more = b->addedmax ? b->addedmax * 2 : 1024;
        mvertex_t* added = (mvertex_t*)realloc(out->added, (size_t)more * sizeof(mvertex_t));
        if (added == nullptr)
        {
            return -1;
        }
        out->added = added;
        b->addedmax = more;
    }
    if (!GrowSlots(b, b->numslotted + 1))
    {
        return -1;
    }
    int index = b->map->numvertexes + out->numadded;
    out->added[out->numadded++] = p;
    Slot(b, index);
    return index;
}

// The front half-plane of seg s: along its linedef, on the side it is on.
static hline_t SegCut(const map_t* map, int s)
{
    const mseg_t* seg = &map->segs[s];
    const mline_t* l = &map->lines[seg->linedef];
    vec2_t a = Point(&map->vertexes[l->v1]);
    vec2_t z = Point(&map->vertexes[l->v2]);
    vec2_t d = {z.x - a.x, z.y - a.y};
    if (seg->side == 1)
    {
        d.x = -d.x;
        d.y = -d.y;
    }
    return Line(a, d);
}

// The half-plane of a step down the tree: node * 2 + side, side 1 the left.
static hline_t StepCut(const map_t* map, int step)
{
    const mnode_t* node = &map->nodes[step / 2];
    vec2_t p = {(double)node->x, (double)node->y};
    vec2_t d = {(double)node->dx, (double)node->dy};
    if (step % 2 == 1)
    {
        d.x = -d.x;
        d.y = -d.y;
    }
    return Line(p, d);
}

// The region of subsector ss into b->poly[0]; returns its corner count, 0
// when nothing is left of it. The box is cut by the partitions from the
// root down, then by the segs. The polygons of the path walked last are
// kept level by level, and a path that begins as that one did starts from
// the polygon where they part: node builders number the subsectors in the
// order their tree reaches them, so neighbours share all but a few levels.
// The cuts are the same ones in the same order either way.
static int Region(builder_t* b, int ss, const corner_t* box)
{
    const map_t* map = b->map;
    int nsteps = 0;
    for (int up = b->parent[map->numnodes + ss]; up >= 0; up = b->parent[up / 2])
    {
        b->steps[nsteps++] = up;
    }
    for (int i = 0, j = nsteps - 1; i < j; i++, j--)
    {
        int t = b->steps[i];
        b->steps[i] = b->steps[j];
        b->steps[j] = t;
    }
    int level = 0;
    while (level < b->numcached && level < nsteps && b->cached[level] == b->steps[level])
    {
        level++;
    }
    b->numcached = level;
    int n = 4;
    if (level == 0)
    {
        memcpy(b->poly[0], box, 4 * sizeof(corner_t));
    }
    else
    {
        n = b->levelcount[level];
        memcpy(b->poly[0], b->cache + b->levelat[level], (size_t)n * sizeof(corner_t));
    }
    for (int i = level; i < nsteps && n >= 3; i++)
    {
        hline_t h = StepCut(map, b->steps[i]);
        n = Cut(b->poly[0], n, &h, b->poly[1], b->polymax);
        corner_t* t = b->poly[0];
        b->poly[0] = b->poly[1];
        b->poly[1] = t;
        int at = i == 0 ? 0 : b->levelat[i] + b->levelcount[i];
        if (b->numcached == i && at + n <= CACHE_CORNERS)
        {
            memcpy(b->cache + at, b->poly[0], (size_t)n * sizeof(corner_t));
            b->levelat[i + 1] = at;
            b->levelcount[i + 1] = n;
            b->cached[i] = b->steps[i];
            b->numcached = i + 1;
        }
    }
    const msubsector_t* sub = &map->subsectors[ss];
    for (int k = 0; k < sub->numsegs && n >= 3; k++)
    {
        hline_t h = SegCut(map, sub->firstseg + k);
        n = Cut(b->poly[0], n, &h, b->poly[1], b->polymax);
        corner_t* t = b->poly[0];
        b->poly[0] = b->poly[1];
        b->poly[1] = t;
    }
    return n >= 3 && Width(b->poly[0], n) >= THIN_UNITS ? n : 0;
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
    return Length(a.x + t * dx - p.x, a.y + t * dy - p.y);
}

// Appends an edge to the leaf being built.
static void Edge(builder_t* b, int* count, int vertex, int seg)
{
    b->out->leafs.edges[b->out->leafs.numedges + (*count)++] = {vertex, seg};
}

// The leaf of a subsector whose region is no polygon: its segs in order,
// each from its v1 to its v2, joined by edges along no seg where one does
// not end at the next one's start.
static int SegsAlone(builder_t* b, int ss)
{
    const map_t* map = b->map;
    const msubsector_t* sub = &map->subsectors[ss];
    int count = 0;
    for (int k = 0; k < sub->numsegs; k++)
    {
        const mseg_t* seg = &map->segs[sub->firstseg + k];
        const mseg_t* next = &map->segs[sub->firstseg + (k + 1) % sub->numsegs];
        Edge(b, &count, seg->v1, sub->firstseg + k);
        if (seg->v2 != next->v1)
        {
            Edge(b, &count, seg->v2, -1);
        }
    }
    return count;
}

// The leaf of subsector ss from its region of n corners in b->poly[0];
// returns its edge count, 0 when the segs do not lie on the region's
// boundary, or -1 when memory ran out.
static int Fit(builder_t* b, int ss, int n)
{
    const map_t* map = b->map;
    const msubsector_t* sub = &map->subsectors[ss];
    const corner_t* poly = b->poly[0];
    double perimeter = 0;
    for (int i = 0; i < n; i++)
    {
        vec2_t a = poly[i].v;
        vec2_t z = poly[(i + 1) % n].v;
        b->at[i] = perimeter;
        perimeter += Length(z.x - a.x, z.y - a.y);
    }
    double origin = 0;
    for (int k = 0; k < sub->numsegs; k++)
    {
        const mseg_t* seg = &map->segs[sub->firstseg + k];
        vec2_t v1 = Point(&map->vertexes[seg->v1]);
        vec2_t v2 = Point(&map->vertexes[seg->v2]);
        double d1, d2;
        double t1 = Place(poly, n, b->at, v1, &d1);
        double t2 = Place(poly, n, b->at, v2, &d2);
        double span = std::fmod(t2 - t1 + perimeter, perimeter);
        double len = Length(v2.x - v1.x, v2.y - v1.y);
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
            double r = std::fmod(b->at[i] - t1 + perimeter, perimeter);
            if (r > 0 && r < span && SegmentDistance(poly[i].v, v1, v2) > SEG_NEAR)
            {
                return 0;
            }
        }
        if (k == 0)
        {
            origin = t1;
        }
        placed_t* p = &b->placed[k];
        p->seg = sub->firstseg + k;
        p->start = std::fmod(t1 - origin + perimeter, perimeter);
        p->span = span;
        p->lo = p->start - back;
        p->hi = p->start + span;
    }
    qsort(b->placed, (size_t)sub->numsegs, sizeof(placed_t), ByPlace);
    for (int k = 0; k < sub->numsegs; k++)
    {
        const placed_t* p = &b->placed[k];
        double next = k + 1 < sub->numsegs ? b->placed[k + 1].start : perimeter;
        if (p->start + p->span > next + SNAP_UNITS)
        {
            return 0; // segs that overlap, or one that runs past the first
        }
    }

    // Corners that no seg takes, by place; then the two lists merged.
    int corners = 0;
    for (int i = 0; i < n; i++)
    {
        double r = std::fmod(b->at[i] - origin + perimeter, perimeter);
        bool taken = false;
        for (int k = 0; k < sub->numsegs && !taken; k++)
        {
            // Just before the first seg's start is just before place 0.
            // A corner close to a seg's end is that end, also where the
            // rounded end has gone past the corner onto the next edge (near
            // along the boundary, not across a thin region).
            const placed_t* p = &b->placed[k];
            const mseg_t* seg = &map->segs[p->seg];
            vec2_t c = poly[i].v;
            vec2_t e1 = Point(&map->vertexes[seg->v1]);
            vec2_t e2 = Point(&map->vertexes[seg->v2]);
            bool close = Length(c.x - e1.x, c.y - e1.y) <= SNAP_UNITS ||
                         Length(c.x - e2.x, c.y - e2.y) <= SNAP_UNITS;
            double reach = close ? 2 * SEG_NEAR + SNAP_UNITS : SNAP_UNITS;
            for (int turn = 0; turn < 2; turn++)
            {
                double at = r - turn * perimeter;
                taken = taken || (at >= p->lo - reach && at <= p->hi + reach);
            }
        }
        if (!taken)
        {
            b->at[n + corners] = r;
            b->order[corners++] = i;
        }
    }
    // Corners in place order (insertion: a handful per leaf).
    for (int i = 1; i < corners; i++)
    {
        int c = b->order[i];
        double r = b->at[n + i];
        int j = i - 1;
        for (; j >= 0 && b->at[n + j] > r; j--)
        {
            b->order[j + 1] = b->order[j];
            b->at[n + j + 1] = b->at[n + j];
        }
        b->order[j + 1] = c;
        b->at[n + j + 1] = r;
    }

    // Each seg, then the corners up to the next seg's start. A seg's v2
    // starts an edge along no seg unless the next edge starts there anyway.
    // A corner stands in the edges as -1 - its index until the leaf is
    // known to be a polygon: only then are new vertices made for corners,
    // so that no vertex is added that no leaf uses.
    int count = 0;
    int c = 0;
    for (int k = 0; k < sub->numsegs; k++)
    {
        const placed_t* p = &b->placed[k];
        const mseg_t* seg = &map->segs[p->seg];
        const mseg_t* after = &map->segs[b->placed[(k + 1) % sub->numsegs].seg];
        double end = k + 1 < sub->numsegs ? b->placed[k + 1].start : perimeter;
        Edge(b, &count, seg->v1, p->seg);
        int last = seg->v2;
        mvertex_t lastpoint = map->vertexes[seg->v2];
        bool pending = true; // last has no edge of its own yet
        for (; c < corners && b->at[n + c] < end; c++)
        {
            mvertex_t q = Fixed(poly[b->order[c]].v);
            if (Same(q, lastpoint) || Same(q, map->vertexes[after->v1]))
            {
                continue; // the leaf has a vertex there already
            }
            if (pending)
            {
                Edge(b, &count, last, -1);
                pending = false;
            }
            Edge(b, &count, -1 - b->order[c], -1);
            lastpoint = q;
        }
        if (pending && last != after->v1)
        {
            Edge(b, &count, last, -1);
        }
    }
    if (count < 3)
    {
        return 0;
    }
    medge_t* edges = &b->out->leafs.edges[b->out->leafs.numedges];
    for (int i = 0; i < count; i++)
    {
        if (edges[i].vertex < 0)
        {
            edges[i].vertex = CornerVertex(b, poly[-1 - edges[i].vertex].v);
            if (edges[i].vertex < 0)
            {
                return -1;
            }
        }
    }
    return count;
}

// Each node's and subsector's parent, as the tree reaches them.
static void Parents(builder_t* b)
{
    const map_t* map = b->map;
    for (int i = 0; i < map->numnodes + map->numsubsectors; i++)
    {
        b->parent[i] = -1;
    }
    for (int i = 0; i < map->numnodes; i++)
    {
        for (int side = 0; side < 2; side++)
        {
            int child = map->nodes[i].children[side];
            int index = child & NF_SUBSECTOR ? map->numnodes + (child & ~NF_SUBSECTOR) : child;
            b->parent[index] = i * 2 + side;
        }
    }
}

// The map's bounding box over its own vertices, as a polygon whose edges
// run clockwise along its sides.
static void Box(const map_t* map, corner_t* box)
{
    double minx = 0, miny = 0, maxx = 0, maxy = 0;
    for (int i = 0; i < map->numvertexes; i++)
    {
        vec2_t v = Point(&map->vertexes[i]);
        if (i == 0 || v.x < minx)
            minx = v.x;
        if (i == 0 || v.x > maxx)
            maxx = v.x;
        if (i == 0 || v.y < miny)
            miny = v.y;
        if (i == 0 || v.y > maxy)
            maxy = v.y;
    }
    vec2_t c[4] = {{minx, maxy}, {maxx, maxy}, {maxx, miny}, {minx, miny}};
    for (int i = 0; i < 4; i++)
    {
        vec2_t z = c[(i + 1) % 4];
        box[i].v = c[i];
        box[i].line = Line(c[i], {z.x - c[i].x, z.y - c[i].y});
    }
}

static void FreeBuilder(builder_t* b)
{
    free(b->parent);
    free(b->steps);
    free(b->cached);
    free(b->levelat);
    free(b->levelcount);
    free(b->cache);
    free(b->poly[0]);
    free(b->poly[1]);
    free(b->at);
    free(b->placed);
    free(b->order);
    free(b->slots);
}

int B_BuildLeafs(const map_t* map, bspleafs_t* out)
{
    memset(out, 0, sizeof(*out));
    builder_t b;
    memset(&b, 0, sizeof(b));
    b.map = map;
    b.out = out;

    // A polygon has at most the box's corners and one more per cut; a path
    // is at most every node.
    int maxsegs = 0;
    for (int i = 0; i < map->numsubsectors; i++)
    {
        maxsegs = map->subsectors[i].numsegs > maxsegs ? map->subsectors[i].numsegs : maxsegs;
    }
    b.polymax = 4 + map->numnodes + maxsegs + 1;
    b.parent = (int*)malloc(((size_t)map->numnodes + map->numsubsectors + 1) * sizeof(int));
    b.steps = (int*)malloc(((size_t)map->numnodes + 1) * sizeof(int));
    b.cached = (int*)malloc(((size_t)map->numnodes + 1) * sizeof(int));
    b.levelat = (int*)malloc(((size_t)map->numnodes + 2) * sizeof(int));
    b.levelcount = (int*)malloc(((size_t)map->numnodes + 2) * sizeof(int));
    b.cache = (corner_t*)malloc((size_t)CACHE_CORNERS * sizeof(corner_t));
    b.poly[0] = (corner_t*)malloc((size_t)b.polymax * sizeof(corner_t));
    b.poly[1] = (corner_t*)malloc((size_t)b.polymax * sizeof(corner_t));
    b.at = (double*)malloc((size_t)b.polymax * 2 * sizeof(double));
    b.placed = (placed_t*)malloc(((size_t)maxsegs + 1) * sizeof(placed_t));
    b.order = (int*)malloc((size_t)b.polymax * sizeof(int));
    // A leaf has at most two edges per seg and one per corner.
    long long edgesmax = 0;
    for (int i = 0; i < map->numsubsectors; i++)
    {
        edgesmax += 2LL * map->subsectors[i].numsegs + b.polymax;
    }
    out->leafs.numleafs = map->numsubsectors;
    out->leafs.counts = (int*)malloc(((size_t)map->numsubsectors + 1) * sizeof(int));
    out->leafs.edges = (medge_t*)malloc(((size_t)edgesmax + 1) * sizeof(medge_t));
    if (b.parent == nullptr || b.steps == nullptr || b.cached == nullptr || b.levelat == nullptr ||
        b.levelcount == nullptr || b.cache == nullptr || b.poly[0] == nullptr ||
        b.poly[1] == nullptr || b.at == nullptr || b.placed == nullptr || b.order == nullptr ||
        out->leafs.counts == nullptr || out->leafs.edges == nullptr)
    {
        FreeBuilder(&b);
        B_FreeLeafs(out);
        return BSP_NOMEMORY;
    }

    // Corners may be the map's vertices that a linedef or a seg uses. Not
    // the others: a vertex that only leaves use is one a builder appended,
    // which a later run drops and makes again in the same place.
    if (!GrowSlots(&b, map->numvertexes + 1))
    {
        FreeBuilder(&b);
        B_FreeLeafs(out);
        return BSP_NOMEMORY;
    }
    for (int i = 0; i < map->numlines; i++)
    {
        Slot(&b, map->lines[i].v1);
        Slot(&b, map->lines[i].v2);
    }
    for (int i = 0; i < map->numsegs; i++)
    {
        Slot(&b, map->segs[i].v1);
        Slot(&b, map->segs[i].v2);
    }

    Parents(&b);
    corner_t box[4];
    Box(map, box);
    for (int ss = 0; ss < map->numsubsectors; ss++)
    {
        int n = Region(&b, ss, box);
        int count = n > 0 && map->subsectors[ss].numsegs > 0 ? Fit(&b, ss, n) : 0;
        if (count < 0)
        {
            FreeBuilder(&b);
            B_FreeLeafs(out);
            return BSP_NOMEMORY;
        }
        if (count < 3)
        {
            // Corners all taken by the segs: no polygon either.
            out->numdegenerate++;
            count = SegsAlone(&b, ss);
        }
        out->leafs.counts[ss] = count;
        out->leafs.numedges += count;
    }
    FreeBuilder(&b);
    return BSP_OK;
}

void B_FreeLeafs(bspleafs_t* out)
{
    free(out->leafs.counts);
    free(out->leafs.edges);
    free(out->added);
    memset(out, 0, sizeof(*out));
}
