// SPDX-License-Identifier: MIT
// The regions of the tree: convex polygons, and their cuts by the half-planes
// of partitions and of segs' linedefs.
//
// The arithmetic. The lines are the map's own data: partitions in whole
// units, linedefs through 16.16 vertices; each is exact in a double. Every
// corner of a polygon is computed as the crossing of the two original lines
// that meet there, never from an earlier computed corner, so errors do not
// pile up through the clips: with coordinates below 2^16 units and 53-bit
// mantissas a corner is off by about 1e-11 units, against the 16.16 grid's
// 1.5e-5. A point within ON_EPSILON of a line counts as on it. A region
// thinner than EMPTY_UNITS (1/64 unit) is taken as empty; every other one
// is far wider than the 16.16 rounding of its corners (at most 1.1e-5 units
// each way), which therefore can neither turn it inside out nor move a
// corner across one of its lines by more than that rounding.

#include "bsp/b_local.h"

#include <cmath>
#include <cstring>

// The length of (x, y). Not std::hypot: C libraries round it differently in
// the last bit, and the same map must give the same leaves on every system;
// a square root is correctly rounded everywhere.
double B_Length(double x, double y)
{
    return std::sqrt(x * x + y * y);
}

vec2_t B_Point(const mvertex_t* v)
{
    vec2_t p = {v->x / FRACUNIT, v->y / FRACUNIT};
    return p;
}

hline_t B_Line(vec2_t p, vec2_t d)
{
    hline_t h;
    h.p = p;
    h.d = d;
    double len = B_Length(d.x, d.y);
    h.invlen = len > 0 ? 1.0 / len : 0.0;
    return h;
}

// The 16.16 point nearest to v.
mvertex_t B_Fixed(vec2_t v)
{
    mvertex_t p;
    p.x = (int32_t)std::llround(v.x * FRACUNIT);
    p.y = (int32_t)std::llround(v.y * FRACUNIT);
    return p;
}

// Signed distance of v from h: negative on its right, its half-plane.
double B_Side(const hline_t* h, vec2_t v)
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
int B_Cut(const corner_t* in, int n, const hline_t* h, corner_t* out, int cap)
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
        double sc = B_Side(h, cur->v);
        double sn = B_Side(h, next->v);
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
double B_Width(const corner_t* poly, int n)
{
    double width = INFINITY;
    for (int i = 0; i < n; i++)
    {
        vec2_t a = poly[i].v;
        vec2_t b = poly[(i + 1) % n].v;
        vec2_t d = {b.x - a.x, b.y - a.y};
        hline_t e = B_Line(a, d);
        if (e.invlen == 0)
        {
            continue;
        }
        double far = 0;
        for (int k = 0; k < n; k++)
        {
            double s = -B_Side(&e, poly[k].v);
            far = s > far ? s : far;
        }
        width = far < width ? far : width;
    }
    return width;
}

// The map's bounding box over its own vertices, as a polygon whose edges
// run clockwise along its sides.
void B_Box(const map_t* map, corner_t* box)
{
    double minx = 0, miny = 0, maxx = 0, maxy = 0;
    for (int i = 0; i < map->numvertexes; i++)
    {
        vec2_t v = B_Point(&map->vertexes[i]);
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
        box[i].line = B_Line(c[i], {z.x - c[i].x, z.y - c[i].y});
    }
}

// The front half-plane of seg s: along its linedef, on the side it is on.
hline_t B_SegCut(const map_t* map, int s)
{
    const mseg_t* seg = &map->segs[s];
    const mline_t* l = &map->lines[seg->linedef];
    vec2_t a = B_Point(&map->vertexes[l->v1]);
    vec2_t z = B_Point(&map->vertexes[l->v2]);
    vec2_t d = {z.x - a.x, z.y - a.y};
    if (seg->side == 1)
    {
        d.x = -d.x;
        d.y = -d.y;
    }
    return B_Line(a, d);
}

// The half-plane of side (0 right, 1 left) of node's partition.
hline_t B_NodeCut(const map_t* map, int node, int side)
{
    const mnode_t* n = &map->nodes[node];
    vec2_t p = {(double)n->x, (double)n->y};
    vec2_t d = {(double)n->dx, (double)n->dy};
    if (side == 1)
    {
        d.x = -d.x;
        d.y = -d.y;
    }
    return B_Line(p, d);
}

// Where v lies along the line of seg s's linedef, in units from its v1
// toward its v2.
static double AlongLine(const map_t* map, int s, vec2_t v)
{
    const mline_t* l = &map->lines[map->segs[s].linedef];
    vec2_t a = B_Point(&map->vertexes[l->v1]);
    vec2_t z = B_Point(&map->vertexes[l->v2]);
    double len = B_Length(z.x - a.x, z.y - a.y);
    return len > 0 ? ((v.x - a.x) * (z.x - a.x) + (v.y - a.y) * (z.y - a.y)) / len : 0;
}

// Cuts in (n corners) by the front half-plane of seg s into out, as B_Cut
// does, but a cut that would take only what lies past one end of the seg's
// linedef takes nothing. Past its ends the line is no wall: the points
// there that the tree gives this cell are its floor, and no other leaf has
// them. Where the partition through a linedef's end was taken through
// rounded split points, it runs off the linedef's line beyond that end, and
// the cut would carve a sliver between them that the leaf across the
// partition does not cover either; a cell that lies wholly beyond its one
// short seg's linedef would lose its whole floor.
int B_CutBySeg(const map_t* map, int s, const corner_t* in, int n, corner_t* out, int cap)
{
    hline_t h = B_SegCut(map, s);
    int m = B_Cut(in, n, &h, out, cap);
    const mline_t* l = &map->lines[map->segs[s].linedef];
    vec2_t a = B_Point(&map->vertexes[l->v1]);
    vec2_t z = B_Point(&map->vertexes[l->v2]);
    double len = B_Length(z.x - a.x, z.y - a.y);
    // The piece taken off: the corners of in behind the line and those of
    // out on it.
    bool before = true;
    bool after = true;
    bool any = false;
    for (int i = 0; i < n; i++)
    {
        if (B_Side(&h, in[i].v) > ON_EPSILON)
        {
            double t = AlongLine(map, s, in[i].v);
            before = before && t <= ON_EPSILON;
            after = after && t >= len - ON_EPSILON;
            any = true;
        }
    }
    if (!any)
    {
        return m;
    }
    for (int i = 0; i < m; i++)
    {
        if (std::fabs(B_Side(&h, out[i].v)) <= ON_EPSILON)
        {
            double t = AlongLine(map, s, out[i].v);
            before = before && t <= ON_EPSILON;
            after = after && t >= len - ON_EPSILON;
        }
    }
    if (before || after)
    {
        memcpy(out, in, (size_t)n * sizeof(corner_t));
        return n;
    }
    return m;
}
