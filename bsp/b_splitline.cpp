// SPDX-License-Identifier: MIT
// The choice of a line across a leaf over the limit.
//
// A leaf is a convex polygon, and a line across it cuts it into two convex
// parts. The line must be a partition as NODES holds one: a point and a
// direction in whole units of 16 bits. The best line joins two corners of
// the leaf that lie on whole units (a diagonal): it crosses no seg, since
// the segs are edges of the leaf, and makes no corner that is not there
// already. Where no diagonal will do (the corners are off the grid, or those
// on it lie too close together), the line runs through whole-unit points
// near the edges, one that crosses edges along no seg if there is one; a
// seg that it crosses is cut in two where it crosses.
//
// Each part must keep a seg (the game takes a subsector's sector from its
// first seg, and a subsector of none stops it), at least 3 edges, and a
// width that the leaf builder does not take for no region; a part of more
// than BSP_MAXEDGES edges is split again, the most balanced way first.
//
// The arithmetic. The leaf's corners are 16.16 points and the line has
// whole units, so on which side of the line a corner lies is an exact
// 64-bit integer (a direction below 2^16 times a 16.16 difference below
// 2^34: products below 2^50, exact in a double too). Where the line crosses
// an edge is computed from those exact sides in doubles, off by about 1e-11
// units, and rounded to the nearest 16.16 point, which is where a cut seg
// gets its new vertex. Distances (how near a corner is to the line, how
// wide a part is) are doubles and only compared with margins of half a
// unit and more.

#include "bsp/b_split_local.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// A corner nearer to the line than this, in units, and not on it: the line
// would leave an edge of next to no length there.
#define LINE_NEAR 0.5

// A crossing is no nearer than this to the ends of the edge it crosses.
#define END_NEAR 1.0

// The least width of a part. The leaf builder takes a region thinner than a
// unit for none.
#define PART_WIDTH 2.0

// How far from a seg's end on the line, or from where the line cuts a seg,
// the line may cross the seg's linedef: the leaf's edge runs along the
// linedef, and the leaf builder lets a corner within a unit of a seg's end
// be that end.
#define LINEDEF_NEAR 0.75

// Parts of up to this many edges are as good as any: a part that the leaf
// builder gives an edge more than planned is still within the limit.
#define GOOD_EDGES (BSP_MAXEDGES - 2)

// The length of (x, y), correctly rounded everywhere (std::hypot is not).
double B_SplitLength(double x, double y)
{
    return std::sqrt(x * x + y * y);
}

static bool Whole(point_t p)
{
    return (p.x & 0xFFFF) == 0 && (p.y & 0xFFFF) == 0;
}

static point_t Coords(const mvertex_t* v)
{
    point_t p = {v->x, v->y};
    return p;
}

// A vertex of a leaf in built: the map's own or one the builder appended.
point_t B_LeafPoint(const splitter_t* s, int vertex)
{
    if (vertex < s->ownvertexes)
    {
        return Coords(&s->map->vertexes[vertex]);
    }
    return Coords(&s->built->added[vertex - s->ownvertexes]);
}

static long long Gcd(long long a, long long b)
{
    while (b != 0)
    {
        long long t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The least width of the convex polygon of n points (x, y pairs): over its
// edges, the greatest distance of a point from the edge's line.
static double Width(const double* pts, int n)
{
    double width = INFINITY;
    for (int i = 0; i < n; i++)
    {
        double ax = pts[2 * i], ay = pts[2 * i + 1];
        double dx = pts[2 * ((i + 1) % n)] - ax, dy = pts[2 * ((i + 1) % n) + 1] - ay;
        double len = B_SplitLength(dx, dy);
        if (len == 0)
        {
            continue;
        }
        double far = 0;
        for (int k = 0; k < n; k++)
        {
            double d = std::fabs(dx * (pts[2 * k + 1] - ay) - dy * (pts[2 * k] - ax)) / len;
            far = d > far ? d : far;
        }
        width = far < width ? far : width;
    }
    return width;
}

// Whether the line through (x, y) along (dx, dy), whole units, crosses the
// linedef of seg within LINEDEF_NEAR units of p (16.16).
static bool NearLinedef(const map_t* map, const mseg_t* seg, const choice_t* c, point_t p)
{
    const mline_t* l = &map->lines[seg->linedef];
    double ax = map->vertexes[l->v1].x / FRACUNIT, ay = map->vertexes[l->v1].y / FRACUNIT;
    double ex = map->vertexes[l->v2].x / FRACUNIT - ax, ey = map->vertexes[l->v2].y / FRACUNIT - ay;
    double den = (double)c->dx * ey - (double)c->dy * ex;
    if (den == 0)
    {
        return false;
    }
    // Along the linedef from its v1 to where the line crosses it.
    double u = ((double)c->dx * (c->y - ay) - (double)c->dy * (c->x - ax)) / den;
    double qx = ax + u * ex, qy = ay + u * ey;
    return B_SplitLength(qx - p.x / FRACUNIT, qy - p.y / FRACUNIT) <= LINEDEF_NEAR;
}

// Where the line crosses edge k of poly, from the exact sides of its ends.
static point_t CrossPoint(const pcorner_t* poly, int n, const int64_t* sides, int k)
{
    point_t a = poly[k].p, b = poly[(k + 1) % n].p;
    double t = (double)sides[k] / ((double)sides[k] - (double)sides[(k + 1) % n]);
    point_t x = {std::llround(a.x + t * (double)(b.x - a.x)),
                 std::llround(a.y + t * (double)(b.y - a.y))};
    return x;
}

// The points of the part of poly from meet a round to meet b into pts (x, y
// pairs); returns their count.
static int PartPoints(const pcorner_t* poly, int n, const meet_t* a, const meet_t* b, double* pts)
{
    int m = 0;
    point_t start = a->cross ? a->p : poly[a->k].p;
    pts[2 * m] = start.x / FRACUNIT;
    pts[2 * m++ + 1] = start.y / FRACUNIT;
    int last = b->cross ? b->k : (b->k + n - 1) % n;
    for (int j = (a->k + 1) % n;; j = (j + 1) % n)
    {
        pts[2 * m] = poly[j].p.x / FRACUNIT;
        pts[2 * m++ + 1] = poly[j].p.y / FRACUNIT;
        if (j == last)
        {
            break;
        }
    }
    point_t end = b->cross ? b->p : poly[b->k].p;
    pts[2 * m] = end.x / FRACUNIT;
    pts[2 * m++ + 1] = end.y / FRACUNIT;
    return m;
}

// On which side of c's line p lies, exactly: below 0 on its right.
int64_t B_Side(const choice_t* c, point_t p)
{
    return (int64_t)c->dx * (p.y - (int64_t)c->y * 65536) -
           (int64_t)c->dy * (p.x - (int64_t)c->x * 65536);
}

// Whether choice c is better than best (null: none yet): fewer segs cut,
// then parts nearer GOOD_EDGES, then corners farther from the line.
static bool Better(const choice_t* c, const choice_t* best)
{
    if (best == nullptr)
    {
        return true;
    }
    if (c->cuts != best->cuts)
    {
        return c->cuts < best->cuts;
    }
    int big = c->size[0] > c->size[1] ? c->size[0] : c->size[1];
    int bestbig = best->size[0] > best->size[1] ? best->size[0] : best->size[1];
    big = big < GOOD_EDGES ? GOOD_EDGES : big;
    bestbig = bestbig < GOOD_EDGES ? GOOD_EDGES : bestbig;
    if (big != bestbig)
    {
        return big < bestbig;
    }
    double margin = c->margin < 16 ? c->margin : 16;
    double bestmargin = best->margin < 16 ? best->margin : 16;
    return margin > bestmargin;
}

// The line through whole-unit points a and b over poly, of n corners, into
// *c when it splits poly into two parts that a leaf can be made of and is
// better than *best (found says whether *best holds one). The sides of the
// corners are left in s->sides.
static bool Consider(splitter_t* s, const pcorner_t* poly, int n, point_t a, point_t b,
                     const choice_t* best, choice_t* c)
{
    long long dx = (b.x - a.x) >> 16, dy = (b.y - a.y) >> 16;
    long long ax = a.x >> 16, ay = a.y >> 16;
    if ((dx == 0 && dy == 0) || ax < -32768 || ax > 32767 || ay < -32768 || ay > 32767)
    {
        return false;
    }
    // The longest direction that fits: the console compares products of the
    // direction with positions in whole units, so a longer one tells the
    // sides apart more finely.
    if (dx < -32768 || dx > 32767 || dy < -32768 || dy > 32767)
    {
        long long g = Gcd(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
        dx /= g;
        dy /= g;
        if (dx < -32768 || dx > 32767 || dy < -32768 || dy > 32767)
        {
            return false;
        }
    }
    c->x = (int)ax;
    c->y = (int)ay;
    c->dx = (int)dx;
    c->dy = (int)dy;
    double len = B_SplitLength((double)dx, (double)dy) * FRACUNIT;
    int64_t* sides = s->sides;
    int count[2] = {0, 0};
    c->margin = INFINITY;
    for (int k = 0; k < n; k++)
    {
        int64_t side = dx * (poly[k].p.y - a.y) - dy * (poly[k].p.x - a.x);
        sides[k] = side;
        if (side != 0)
        {
            double d = std::fabs((double)side) / len;
            if (d < LINE_NEAR)
            {
                return false;
            }
            c->margin = d < c->margin ? d : c->margin;
            count[side < 0 ? 0 : 1]++;
        }
    }
    if (count[0] == 0 || count[1] == 0)
    {
        return false;
    }
    int meets = 0;
    c->cuts = 0;
    for (int k = 0; k < n; k++)
    {
        int next = (k + 1) % n;
        bool on = sides[k] == 0;
        bool cross = !on && sides[next] != 0 && (sides[k] < 0) != (sides[next] < 0);
        if (!on && !cross)
        {
            continue;
        }
        if (meets == 2)
        {
            return false;
        }
        meet_t* m = &c->meet[meets++];
        m->k = k;
        m->cross = cross;
        m->p = poly[k].p;
        if (cross)
        {
            m->p = CrossPoint(poly, n, sides, k);
            point_t p = poly[k].p, q = poly[next].p;
            double len1 = B_SplitLength((double)(m->p.x - p.x), (double)(m->p.y - p.y)) / FRACUNIT;
            double len2 = B_SplitLength((double)(m->p.x - q.x), (double)(m->p.y - q.y)) / FRACUNIT;
            if (len1 < END_NEAR || len2 < END_NEAR)
            {
                return false;
            }
            if (poly[k].piece >= 0)
            {
                c->cuts++;
                if (!NearLinedef(s->map, &s->pieces[poly[k].piece].seg, c, m->p))
                {
                    return false;
                }
            }
        }
        else
        {
            // The edges into and out of a corner on the line: along a seg,
            // the leaf's corner there is where the line crosses its linedef.
            int in = poly[(k + n - 1) % n].piece;
            int out = poly[k].piece;
            if ((in >= 0 && !NearLinedef(s->map, &s->pieces[in].seg, c, m->p)) ||
                (out >= 0 && !NearLinedef(s->map, &s->pieces[out].seg, c, m->p)))
            {
                return false;
            }
        }
    }
    if (meets != 2)
    {
        return false;
    }
    c->size[0] = count[0] + 2;
    c->size[1] = count[1] + 2;
    // A seg on each side: a seg the line cuts is on both.
    bool hasseg[2] = {false, false};
    for (int k = 0; k < n; k++)
    {
        if (poly[k].piece < 0)
        {
            continue;
        }
        int64_t s1 = sides[k], s2 = sides[(k + 1) % n];
        if ((s1 < 0 && s2 > 0) || (s1 > 0 && s2 < 0))
        {
            hasseg[0] = hasseg[1] = true;
        }
        else
        {
            hasseg[(s1 != 0 ? s1 : s2) < 0 ? 0 : 1] = true;
        }
    }
    if (!hasseg[0] || !hasseg[1] || !Better(c, best))
    {
        return false;
    }
    for (int half = 0; half < 2; half++)
    {
        int m = PartPoints(poly, n, &c->meet[half], &c->meet[1 - half], s->points);
        if (Width(s->points, m) < PART_WIDTH)
        {
            return false;
        }
    }
    return true;
}

// The best line to split poly (n corners) by into *best; false when there
// is none. Diagonals first; lines through points along the edges only when
// no diagonal will do.
bool B_ChooseLine(splitter_t* s, const pcorner_t* poly, int n, choice_t* best)
{
    bool found = false;
    choice_t c;
    for (int i = 0; i < n; i++)
    {
        if (!Whole(poly[i].p))
        {
            continue;
        }
        for (int j = i + 2; j < n; j++)
        {
            if ((i == 0 && j == n - 1) || !Whole(poly[j].p))
            {
                continue;
            }
            if (Consider(s, poly, n, poly[i].p, poly[j].p, found ? best : nullptr, &c))
            {
                *best = c;
                found = true;
            }
        }
    }
    if (found)
    {
        return true;
    }
    // Whole-unit points: the corners on the grid, and points spread along
    // each edge (its owner recorded, so that no line joins two of one edge).
    point_t* pts = s->anchors;
    int* owners = s->owners;
    int numpts = 0;
    for (int k = 0; k < n; k++)
    {
        point_t p = poly[k].p, q = poly[(k + 1) % n].p;
        if (Whole(p))
        {
            pts[numpts] = p;
            owners[numpts++] = -1 - k;
        }
        double len = B_SplitLength((double)(q.x - p.x), (double)(q.y - p.y)) / FRACUNIT;
        for (int i = 1; len >= 2 * (EDGE_POINTS + 1) && i <= EDGE_POINTS; i++)
        {
            double t = (double)i / (EDGE_POINTS + 1);
            point_t w = {std::llround((p.x + t * (double)(q.x - p.x)) / FRACUNIT) * 65536,
                         std::llround((p.y + t * (double)(q.y - p.y)) / FRACUNIT) * 65536};
            pts[numpts] = w;
            owners[numpts++] = k;
        }
    }
    for (int i = 0; i < numpts; i++)
    {
        for (int j = i + 1; j < numpts; j++)
        {
            if (owners[i] >= 0 && owners[i] == owners[j])
            {
                continue;
            }
            if (Consider(s, poly, n, pts[i], pts[j], found ? best : nullptr, &c))
            {
                *best = c;
                found = true;
            }
        }
    }
    return found;
}
