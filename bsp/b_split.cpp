// SPDX-License-Identifier: MIT
// Subsectors split into parts whose leaves the console can clip.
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
//
// The parts are not taken for the leaves: the leaves of the new tree are
// the builder's, as a later run on the output builds them. Only the parts'
// are built again, on a map of the nodes above them alone, and merged with
// the others', their corners numbered as the builder numbers them; where a
// seg was cut (its vertex may be a corner of any leaf) every leaf is built
// again. A leaf that the rounding of seg ends has left over the limit is
// split in the next round.

#include "bsp/b_split.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#define FRACUNIT 65536.0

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

// Whole-unit points taken along each edge, beside its corners, for lines
// where no diagonal will do.
#define EDGE_POINTS 3

// Rounds of splitting and building the leaves again.
#define ROUNDS 4

// Indices that the lumps hold in 16 bits: seg numbers in LEAFS are signed,
// node and subsector numbers share a child field with NF_SUBSECTOR.
#define INDEX_MAX 32767

// A 16.16 point.
typedef struct
{
    int64_t x;
    int64_t y;
} point_t;

// A seg of a part: its record, where the seg it comes from stands among its
// subsector's segs, and how far along that seg (units) it starts.
typedef struct
{
    mseg_t seg;
    int order;
    double along;
} piece_t;

// A corner of a polygon being split, and what the edge that leaves it runs
// along: a piece, or -1 for no seg.
typedef struct
{
    point_t p;
    int piece;
} pcorner_t;

// Where a line meets a polygon's boundary: at corner k, or across edge k
// (from corner k to corner k + 1) at p.
typedef struct
{
    int k;
    bool cross;
    point_t p;
} meet_t;

// A line through a polygon and what it makes of it.
typedef struct
{
    int x, y, dx, dy; // the partition, whole units
    meet_t meet[2];   // in boundary order
    int cuts;         // segs it crosses
    int size[2];      // edges of the part on its right, on its left
    double margin;    // least distance of a corner off the line from it
} choice_t;

// A polygon waiting to be split, and where its subtree goes: child side of
// new node parent (-1: the top of the subtree).
typedef struct
{
    int at;
    int count;
    int parent;
    int side;
} work_t;

// A subsector split this round, and the new node at the top of its subtree.
typedef struct
{
    int ss;
    int top;
} splitleaf_t;

// What a round of splitting works with.
typedef struct
{
    map_t* map;
    const bspleafs_t* built;
    int ownvertexes; // the map's vertex count when built was made
    int* leafat;     // per subsector: where its leaf's edges start
    int* parent;     // per subsector: parent node * 2 + side, or -1
    // New nodes in the order made; a child below 0 is new node -1 - child.
    mnode_t* nodes;
    int numnodes, maxnodes;
    splitleaf_t* splits;
    int numsplits, maxsplits;
    // Per subsector, old and new: where its segs start in partsegs, or -1
    // for its own.
    int* partat;
    int* partcount;
    int** origin; // per subsector: the input's subsector it is part of
    int maxsubs;
    int numsubsectors;
    mseg_t* partsegs;
    int numpartsegs, maxpartsegs;
    mvertex_t* cutvertexes;
    int numcuts, maxcuts;
    // One leaf at a time: its pieces, the polygons of its plan, the parts
    // waiting to be split, and scratch for up to maxcorners corners.
    piece_t* pieces;
    int numpieces, maxpieces;
    pcorner_t* pool;
    int poolused, maxpool;
    work_t* work;
    int numwork, maxwork;
    int maxcorners;
    int64_t* sides;   // per corner: its side of the line, exact
    double* points;   // x, y pairs of a part's corners
    point_t* anchors; // whole-unit points along the edges
    int* owners;      // per anchor: its edge, or -1 - its corner
    int* chosen;      // a part's pieces
} splitter_t;

// Room in *array, of *max elements, for want of them.
template <typename T> static bool Room(T** array, int* max, long long want)
{
    if (want <= *max)
    {
        return true;
    }
    if (want > INT32_MAX / 2)
    {
        return false;
    }
    int more = *max > 0 ? *max : 16;
    while (more < want)
    {
        more *= 2;
    }
    T* p = (T*)realloc(*array, (size_t)more * sizeof(T));
    if (p == nullptr)
    {
        return false;
    }
    *array = p;
    *max = more;
    return true;
}

// The length of (x, y), correctly rounded everywhere (std::hypot is not).
static double Length(double x, double y)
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
static point_t LeafPoint(const splitter_t* s, int vertex)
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
        double len = Length(dx, dy);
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
    return Length(qx - p.x / FRACUNIT, qy - p.y / FRACUNIT) <= LINEDEF_NEAR;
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
static int64_t Side(const choice_t* c, point_t p)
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
    double len = Length((double)dx, (double)dy) * FRACUNIT;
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
            double len1 = Length((double)(m->p.x - p.x), (double)(m->p.y - p.y)) / FRACUNIT;
            double len2 = Length((double)(m->p.x - q.x), (double)(m->p.y - q.y)) / FRACUNIT;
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
static bool Choose(splitter_t* s, const pcorner_t* poly, int n, choice_t* best)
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
        double len = Length((double)(q.x - p.x), (double)(q.y - p.y)) / FRACUNIT;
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

// Appends the part of the polygon at at (n corners) from meet a round to
// meet b to the pool: a's point with the rest of its edge (second: the
// piece behind a cut), the corners between, b's point with an edge along the
// line back to a's. Up to a cut, the piece keeps its index. Returns the
// part's corner count; the pool has room for n + 2 more.
static int Part(splitter_t* s, int at, int n, const meet_t* a, const meet_t* b, int second)
{
    pcorner_t* out = s->pool + s->poolused;
    const pcorner_t* poly = s->pool + at;
    int m = 0;
    if (a->cross)
    {
        out[m++] = {a->p, second};
    }
    else
    {
        out[m++] = poly[a->k];
    }
    int last = b->cross ? b->k : (b->k + n - 1) % n;
    for (int j = (a->k + 1) % n;; j = (j + 1) % n)
    {
        out[m++] = poly[j];
        if (j == last)
        {
            break;
        }
    }
    out[m++] = {b->cross ? b->p : poly[b->k].p, -1};
    s->poolused += m;
    return m;
}

// Pieces in the order of the segs they come from, and along each.
static int ByOrder(const void* a, const void* b)
{
    const piece_t* p = (const piece_t*)a;
    const piece_t* q = (const piece_t*)b;
    if (p->order != q->order)
    {
        return p->order - q->order;
    }
    return p->along < q->along ? -1 : (p->along > q->along ? 1 : 0);
}

// Cuts the seg of piece where meet m crosses it: the piece keeps the part up to the crossing, a new
// piece (its index returned, -1 when memory ran out) takes the rest, which starts at a new vertex
// there and keeps the seg's linedef, side and angle, its offset the seg's plus the whole units from
// the seg's v1 to the new vertex.
static int Cut(splitter_t* s, int piece, const meet_t* m)
{
    const map_t* map = s->map;
    if (!Room(&s->cutvertexes, &s->maxcuts, s->numcuts + 1LL) ||
        !Room(&s->pieces, &s->maxpieces, s->numpieces + 1LL))
    {
        return -1;
    }
    int vertex = map->numvertexes + s->numcuts;
    mvertex_t v = {(int32_t)m->p.x, (int32_t)m->p.y};
    s->cutvertexes[s->numcuts++] = v;
    piece_t* before = &s->pieces[piece];
    const mvertex_t* v1 = before->seg.v1 < map->numvertexes
                              ? &map->vertexes[before->seg.v1]
                              : &s->cutvertexes[before->seg.v1 - map->numvertexes];
    double along = Length((double)v.x - v1->x, (double)v.y - v1->y) / FRACUNIT;
    piece_t behind = *before;
    behind.seg.v1 = vertex;
    behind.seg.offset = before->seg.offset + (int)std::lround(along);
    behind.along = before->along + along;
    before->seg.v2 = vertex;
    s->pieces[s->numpieces] = behind;
    return s->numpieces++;
}

// Room in the scratch arrays for polygons of n corners.
static bool Scratch(splitter_t* s, int n)
{
    if (n <= s->maxcorners)
    {
        return true;
    }
    int more = n * 2;
    free(s->sides);
    free(s->points);
    free(s->anchors);
    free(s->owners);
    free(s->chosen);
    s->sides = (int64_t*)malloc((size_t)more * sizeof(int64_t));
    s->points = (double*)malloc((size_t)more * 2 * sizeof(double));
    s->anchors = (point_t*)malloc((size_t)more * (EDGE_POINTS + 1) * sizeof(point_t));
    s->owners = (int*)malloc((size_t)more * (EDGE_POINTS + 1) * sizeof(int));
    s->chosen = (int*)malloc((size_t)more * sizeof(int));
    s->maxcorners = more;
    if (s->sides == nullptr || s->points == nullptr || s->anchors == nullptr ||
        s->owners == nullptr || s->chosen == nullptr)
    {
        s->maxcorners = 0;
        return false;
    }
    return true;
}

// Room for want subsectors in the arrays kept per subsector.
static bool GrowSubsectors(splitter_t* s, int want)
{
    if (want <= s->maxsubs)
    {
        return true;
    }
    int more = s->maxsubs > 0 ? s->maxsubs : 16;
    while (more < want)
    {
        more *= 2;
    }
    int** arrays[3] = {&s->partat, &s->partcount, s->origin};
    for (int** a : arrays)
    {
        int* p = (int*)realloc(*a, (size_t)more * sizeof(int));
        if (p == nullptr)
        {
            return false;
        }
        *a = p;
    }
    for (int i = s->maxsubs; i < more; i++)
    {
        s->partat[i] = -1;
    }
    s->maxsubs = more;
    return true;
}

// Makes the polygon of w, split no further, a subsector: index ss when first,
// else one behind the others, of the pieces along its edges in their segs'
// order. False when memory ran out.
static bool Subsector(splitter_t* s, int ss, const work_t* w, bool first)
{
    int index = first ? ss : s->numsubsectors++;
    if (!GrowSubsectors(s, s->numsubsectors) ||
        !Room(&s->partsegs, &s->maxpartsegs, s->numpartsegs + (long long)w->count) ||
        !Room(&s->pieces, &s->maxpieces, s->numpieces + (long long)w->count))
    {
        return false;
    }
    if (!first)
    {
        (*s->origin)[index] = (*s->origin)[ss];
    }
    s->nodes[w->parent].children[w->side] = NF_SUBSECTOR | index;
    int count = 0;
    for (int k = 0; k < w->count; k++)
    {
        if (s->pool[w->at + k].piece >= 0)
        {
            s->chosen[count++] = s->pool[w->at + k].piece;
        }
    }
    piece_t* sorted = s->pieces + s->numpieces;
    for (int k = 0; k < count; k++)
    {
        sorted[k] = s->pieces[s->chosen[k]];
    }
    qsort(sorted, (size_t)count, sizeof(piece_t), ByOrder);
    s->partat[index] = s->numpartsegs;
    s->partcount[index] = count;
    for (int k = 0; k < count; k++)
    {
        s->partsegs[s->numpartsegs++] = sorted[k].seg;
    }
    return true;
}

// Plans the split of subsector ss, whose leaf is over the limit: its
// subtree of new nodes, its parts, the cuts of its segs. Plans nothing when
// its leaf is not a polygon with each of its segs once as an edge, when no
// line splits it, or when the lumps' indices would not reach the parts.
// False when memory ran out.
static bool PlanLeaf(splitter_t* s, int ss)
{
    const map_t* map = s->map;
    const msubsector_t* sub = &map->subsectors[ss];
    const medge_t* edges = s->built->leafs.edges + s->leafat[ss];
    int n = s->built->leafs.counts[ss];
    s->numpieces = 0;
    s->poolused = 0;
    s->numwork = 0;
    if (!Room(&s->pieces, &s->maxpieces, (long long)sub->numsegs + n + 1) ||
        !Room(&s->pool, &s->maxpool, 4LL * n + 16) || !Room(&s->work, &s->maxwork, n + 1LL) ||
        !Scratch(s, n + 2))
    {
        return false;
    }
    for (int k = 0; k < sub->numsegs; k++)
    {
        s->pieces[s->numpieces++] = {map->segs[sub->firstseg + k], k, 0};
    }
    int used = 0;
    for (int i = 0; i < n; i++)
    {
        int seg = edges[i].seg;
        bool own = seg >= sub->firstseg && seg < sub->firstseg + sub->numsegs;
        if (seg != -1 && !own)
        {
            return true;
        }
        s->pool[i] = {LeafPoint(s, edges[i].vertex), own ? seg - sub->firstseg : -1};
        used += own;
    }
    if (used != sub->numsegs)
    {
        return true;
    }
    s->poolused = n;

    // What the plan adds, put back when it is dropped.
    int numnodes = s->numnodes;
    int numsubsectors = s->numsubsectors;
    int numpartsegs = s->numpartsegs;
    int numcuts = s->numcuts;

    s->work[s->numwork++] = {0, n, -1, 0};
    bool first = true;
    int top = -1;
    while (s->numwork > 0)
    {
        work_t w = s->work[--s->numwork];
        choice_t c;
        if (w.count > BSP_MAXEDGES && Choose(s, s->pool + w.at, w.count, &c))
        {
            int second[2] = {-1, -1};
            for (int m = 0; m < 2; m++)
            {
                int piece = s->pool[w.at + c.meet[m].k].piece;
                if (c.meet[m].cross && piece >= 0)
                {
                    second[m] = Cut(s, piece, &c.meet[m]);
                    if (second[m] < 0)
                    {
                        return false;
                    }
                }
            }
            if (!Room(&s->pool, &s->maxpool, s->poolused + 2LL * w.count + 8) ||
                !Room(&s->work, &s->maxwork, s->numwork + 2LL) ||
                !Room(&s->nodes, &s->maxnodes, s->numnodes + 1LL))
            {
                return false;
            }
            // The part from the first meet round to the second lies on the
            // side of the corner behind the first meet.
            int behind = Side(&c, s->pool[w.at + (c.meet[0].k + 1) % w.count].p) < 0 ? 0 : 1;
            work_t part[2];
            part[behind].at = s->poolused;
            part[behind].count = Part(s, w.at, w.count, &c.meet[0], &c.meet[1], second[0]);
            part[1 - behind].at = s->poolused;
            part[1 - behind].count = Part(s, w.at, w.count, &c.meet[1], &c.meet[0], second[1]);
            int node = s->numnodes++;
            mnode_t* nd = &s->nodes[node];
            memset(nd, 0, sizeof(*nd));
            nd->x = c.x;
            nd->y = c.y;
            nd->dx = c.dx;
            nd->dy = c.dy;
            if (w.parent >= 0)
            {
                s->nodes[w.parent].children[w.side] = -1 - node;
            }
            else
            {
                top = node;
            }
            // Child 0 lies on the right of the line. The right part is taken
            // first and so keeps the subsector's index.
            for (int side = 1; side >= 0; side--)
            {
                part[side].parent = node;
                part[side].side = side;
                s->work[s->numwork++] = part[side];
            }
            if (!Scratch(s, part[0].count + part[1].count))
            {
                return false;
            }
            continue;
        }
        if (w.parent < 0)
        {
            return true; // no line splits it
        }
        if (!Subsector(s, ss, &w, first))
        {
            return false;
        }
        first = false;
    }
    long long segs = (long long)map->numsegs + s->numcuts;
    if (map->numnodes + s->numnodes > INDEX_MAX || s->numsubsectors > INDEX_MAX ||
        segs > INDEX_MAX || (long long)map->numvertexes + s->numcuts > MAP_VERTEXES_MAX)
    {
        s->numnodes = numnodes;
        s->numsubsectors = numsubsectors;
        s->numpartsegs = numpartsegs;
        s->numcuts = numcuts;
        s->partat[ss] = -1;
        return true;
    }
    if (!Room(&s->splits, &s->maxsplits, s->numsplits + 1LL))
    {
        return false;
    }
    s->splits[s->numsplits++] = {ss, top};
    return true;
}

// The new tree, subsectors, segs and vertices of the round's plans into the
// map. False when memory ran out (the map is then as it was).
static bool Commit(splitter_t* s)
{
    map_t* map = s->map;
    int oldnodes = map->numnodes;
    int added = s->numnodes;
    // The new nodes go before the root, in the reverse of the order they
    // were made, so that each subtree's top comes behind its nodes, and a
    // map that had no node gets its root last.
    int base = oldnodes > 0 ? oldnodes - 1 : 0;
    int numnodes = oldnodes + added;
    int numsubsectors = s->numsubsectors;
    // SEGS in subsector order, each subsector's back to back, then any seg
    // that no subsector holds, as it was. Nothing but SSECTORS and LEAFS,
    // built anew, holds seg numbers.
    bool* held = (bool*)calloc((size_t)map->numsegs + 1, sizeof(bool));
    mnode_t* nodes = (mnode_t*)malloc(((size_t)numnodes + 1) * sizeof(mnode_t));
    msubsector_t* subsectors =
        (msubsector_t*)malloc(((size_t)numsubsectors + 1) * sizeof(msubsector_t));
    mvertex_t* vertexes = (mvertex_t*)realloc(
        map->vertexes, ((size_t)map->numvertexes + s->numcuts + 1) * sizeof(mvertex_t));
    if (vertexes != nullptr)
    {
        map->vertexes = vertexes;
    }
    long long numsegs = 0;
    for (int i = 0; i < numsubsectors; i++)
    {
        numsegs += s->partat[i] >= 0 ? s->partcount[i] : map->subsectors[i].numsegs;
    }
    for (int i = 0; i < map->numsubsectors && held != nullptr; i++)
    {
        const msubsector_t* sub = &map->subsectors[i];
        for (int k = 0; k < sub->numsegs; k++)
        {
            held[sub->firstseg + k] = true;
        }
    }
    for (int i = 0; i < map->numsegs && held != nullptr; i++)
    {
        numsegs += !held[i];
    }
    mseg_t* segs = (mseg_t*)malloc(((size_t)numsegs + 1) * sizeof(mseg_t));
    if (held == nullptr || nodes == nullptr || subsectors == nullptr || vertexes == nullptr ||
        segs == nullptr)
    {
        free(held);
        free(nodes);
        free(subsectors);
        free(segs);
        return false;
    }

    // (memcpy is given no null pointer, not even for no bytes.)
    if (base > 0)
    {
        memcpy(nodes, map->nodes, (size_t)base * sizeof(mnode_t));
    }
    for (int c = 0; c < added; c++)
    {
        mnode_t* nd = &nodes[base + added - 1 - c];
        *nd = s->nodes[c];
        for (int side = 0; side < 2; side++)
        {
            if (nd->children[side] < 0)
            {
                nd->children[side] = base + added - 1 - (-1 - nd->children[side]);
            }
        }
    }
    int root = base + added;
    if (oldnodes > 0)
    {
        nodes[root] = map->nodes[oldnodes - 1];
    }
    for (int i = 0; i < s->numsplits; i++)
    {
        const splitleaf_t* split = &s->splits[i];
        int up = s->parent[split->ss];
        if (up >= 0)
        {
            int node = up / 2 == oldnodes - 1 ? root : up / 2;
            nodes[node].children[up % 2] = base + added - 1 - split->top;
        }
    }

    int at = 0;
    for (int i = 0; i < numsubsectors; i++)
    {
        subsectors[i].firstseg = at;
        if (s->partat[i] >= 0)
        {
            subsectors[i].numsegs = s->partcount[i];
            memcpy(segs + at, s->partsegs + s->partat[i], (size_t)s->partcount[i] * sizeof(mseg_t));
        }
        else
        {
            const msubsector_t* sub = &map->subsectors[i];
            subsectors[i].numsegs = sub->numsegs;
            memcpy(segs + at, map->segs + sub->firstseg, (size_t)sub->numsegs * sizeof(mseg_t));
        }
        at += subsectors[i].numsegs;
    }
    for (int i = 0; i < map->numsegs; i++)
    {
        if (!held[i])
        {
            segs[at++] = map->segs[i];
        }
    }
    free(held);

    if (s->numcuts > 0)
    {
        memcpy(map->vertexes + map->numvertexes, s->cutvertexes,
               (size_t)s->numcuts * sizeof(mvertex_t));
    }
    map->numvertexes += s->numcuts;
    free(map->nodes);
    map->nodes = nodes;
    map->numnodes = numnodes;
    free(map->subsectors);
    map->subsectors = subsectors;
    map->numsubsectors = numsubsectors;
    free(map->segs);
    map->segs = segs;
    map->numsegs = (int)numsegs;
    return true;
}

static void FreeSplitter(splitter_t* s)
{
    free(s->leafat);
    free(s->parent);
    free(s->nodes);
    free(s->splits);
    free(s->partat);
    free(s->partcount);
    free(s->partsegs);
    free(s->cutvertexes);
    free(s->pieces);
    free(s->pool);
    free(s->work);
    free(s->sides);
    free(s->points);
    free(s->anchors);
    free(s->owners);
    free(s->chosen);
}

// Codes of the partial builds beside the builder's: leaves that cannot be
// told from the whole map's, so the whole map is built instead.
#define PART_WHOLE 1

// Builds the leaves of the subsectors of map flagged in want alone, as the
// whole map's builder makes them: on a map of the same vertices, lines and
// segs, the nodes above those subsectors (in their order, so the root stays
// last) and in place of every other child a subsector of no seg, whose
// leaf is none. The wanted subsectors come first in their order, *numwant of
// them, and *degenerate counts those of no polygon; with counting, that
// count is all that is wanted, and the leaves' vertices may differ. Returns BSP_OK, a
// negative code, or PART_WHOLE when a stand-in's leaf is not empty.
static int BuildSome(const map_t* map, const bool* want, bool counting, bspleafs_t* some,
                     int* numwant, int* degenerate)
{
    memset(some, 0, sizeof(*some));
    int numnodes = map->numnodes;
    int* index = (int*)malloc(((size_t)numnodes + map->numsubsectors + 1) * sizeof(int));
    int* parent = (int*)malloc(((size_t)numnodes + map->numsubsectors + 1) * sizeof(int));
    mnode_t* nodes = (mnode_t*)malloc(((size_t)numnodes + 1) * sizeof(mnode_t));
    // At most one stand-in per side of a node, and the wanted ones.
    msubsector_t* subs = (msubsector_t*)malloc(((size_t)2 * numnodes + map->numsubsectors + 1) *
                                               sizeof(msubsector_t));
    if (index == nullptr || parent == nullptr || nodes == nullptr || subs == nullptr)
    {
        free(index);
        free(parent);
        free(nodes);
        free(subs);
        return BSP_NOMEMORY;
    }
    // Parents, then the nodes above a wanted subsector marked (index 0).
    for (int i = 0; i < numnodes + map->numsubsectors; i++)
    {
        parent[i] = -1;
        index[i] = -1;
    }
    for (int i = 0; i < numnodes; i++)
    {
        for (int side = 0; side < 2; side++)
        {
            int child = map->nodes[i].children[side];
            parent[Md_IsSubsector(child) ? numnodes + Md_ChildIndex(child) : child] = i;
        }
    }
    int count = 0;
    for (int ss = 0; ss < map->numsubsectors; ss++)
    {
        if (want[ss])
        {
            subs[count] = map->subsectors[ss];
            index[numnodes + ss] = count++;
            for (int up = parent[numnodes + ss]; up >= 0 && index[up] < 0; up = parent[up])
            {
                index[up] = 0;
            }
        }
    }
    *numwant = count;
    int kept = 0;
    for (int i = 0; i < numnodes; i++)
    {
        if (index[i] >= 0)
        {
            index[i] = kept++;
        }
    }
    int standins = 0;
    for (int i = 0; i < numnodes; i++)
    {
        if (index[i] < 0)
        {
            continue;
        }
        mnode_t* nd = &nodes[index[i]];
        *nd = map->nodes[i];
        for (int side = 0; side < 2; side++)
        {
            int child = nd->children[side];
            int at = Md_IsSubsector(child) ? numnodes + Md_ChildIndex(child) : child;
            if (index[at] >= 0)
            {
                nd->children[side] = child & NF_SUBSECTOR ? NF_SUBSECTOR | index[at] : index[at];
            }
            else
            {
                subs[count + standins].numsegs = 0;
                subs[count + standins].firstseg = 0;
                nd->children[side] = NF_SUBSECTOR | (count + standins++);
            }
        }
    }
    map_t part = *map;
    part.nodes = nodes;
    part.numnodes = kept;
    part.subsectors = subs;
    part.numsubsectors = count + standins;
    // Counting, the wanted subsectors' segs and lines alone: a leaf is a
    // polygon or not whatever vertices its corners become.
    mseg_t* segs = nullptr;
    mline_t* lines = nullptr;
    int code = BSP_OK;
    if (counting)
    {
        long long numsegs = 0;
        for (int i = 0; i < count; i++)
        {
            numsegs += subs[i].numsegs;
        }
        segs = (mseg_t*)malloc(((size_t)numsegs + 1) * sizeof(mseg_t));
        lines = (mline_t*)malloc(((size_t)numsegs + 1) * sizeof(mline_t));
        code = segs == nullptr || lines == nullptr ? BSP_NOMEMORY : BSP_OK;
        for (int i = 0, at = 0; i < count && code == BSP_OK; i++)
        {
            for (int k = 0; k < subs[i].numsegs; k++, at++)
            {
                segs[at] = map->segs[subs[i].firstseg + k];
                lines[at] = map->lines[segs[at].linedef];
                segs[at].linedef = at;
            }
            subs[i].firstseg = at - subs[i].numsegs;
        }
        part.segs = segs;
        part.numsegs = (int)numsegs;
        part.lines = lines;
        part.numlines = (int)numsegs;
    }
    code = code == BSP_OK ? B_BuildLeafs(&part, some) : code;
    free(segs);
    free(lines);
    free(index);
    free(parent);
    free(nodes);
    free(subs);
    if (code != BSP_OK)
    {
        return code;
    }
    for (int i = count; i < count + standins; i++)
    {
        if (some->leafs.counts[i] != 0)
        {
            B_FreeLeafs(some);
            return PART_WHOLE;
        }
    }
    // A leaf of no edge is one of no polygon to the builder.
    *degenerate = some->numdegenerate - standins;
    return BSP_OK;
}

// A slot of the table of corners made vertices: the vertex index + 1, or 0.
typedef struct
{
    uint32_t* slots;
    uint32_t mask;
} pointtable_t;

static uint32_t PointHash(int32_t x, int32_t y)
{
    uint64_t k = ((uint64_t)(uint32_t)x << 32) | (uint32_t)y;
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    return (uint32_t)k;
}

// The leaves of map's new tree into *built from the leaves of its old one
// (for the subsectors not flagged fresh, which keep their leaves and
// numbers, their segs moved from firstseg to where they are now) and from some (made by BuildSome
// for the fresh ones, in their order): the corners that are no vertex of the map made vertices
// again in SSECTORS order, each point once, as the builder makes them. numdegenerate is what the
// caller gives. Returns BSP_OK or BSP_NOMEMORY (*built then as it was).
static int Merge(const map_t* map, bspleafs_t* built, const bspleafs_t* some, const bool* fresh,
                 const int* firstseg, int numdegenerate)
{
    int own = map->numvertexes;
    long long numedges = 0;
    int* oldat = (int*)malloc(((size_t)built->leafs.numleafs + 1) * sizeof(int));
    int* someat = (int*)malloc(((size_t)some->leafs.numleafs + 1) * sizeof(int));
    if (oldat == nullptr || someat == nullptr)
    {
        free(oldat);
        free(someat);
        return BSP_NOMEMORY;
    }
    for (int i = 0, at = 0; i < built->leafs.numleafs; i++)
    {
        oldat[i] = at;
        at += built->leafs.counts[i];
    }
    for (int i = 0, at = 0; i < some->leafs.numleafs; i++)
    {
        someat[i] = at;
        at += some->leafs.counts[i];
    }
    for (int ss = 0, k = 0; ss < map->numsubsectors; ss++)
    {
        numedges += fresh[ss] ? some->leafs.counts[k++] : built->leafs.counts[ss];
    }
    bspleafs_t out;
    memset(&out, 0, sizeof(out));
    out.leafs.numleafs = map->numsubsectors;
    out.leafs.counts = (int*)malloc(((size_t)map->numsubsectors + 1) * sizeof(int));
    out.leafs.edges = (medge_t*)malloc(((size_t)numedges + 1) * sizeof(medge_t));
    out.added = (mvertex_t*)malloc(((size_t)numedges + 1) * sizeof(mvertex_t));
    uint32_t size = 1024;
    while ((long long)size < numedges * 2)
    {
        size *= 2;
    }
    pointtable_t table = {(uint32_t*)calloc(size, sizeof(uint32_t)), size - 1};
    if (out.leafs.counts == nullptr || out.leafs.edges == nullptr || out.added == nullptr ||
        table.slots == nullptr)
    {
        free(oldat);
        free(someat);
        free(table.slots);
        B_FreeLeafs(&out);
        return BSP_NOMEMORY;
    }
    for (int ss = 0, k = 0; ss < map->numsubsectors; ss++)
    {
        const bspleafs_t* from = fresh[ss] ? some : built;
        int leaf = fresh[ss] ? k++ : ss;
        const medge_t* e = from->leafs.edges + (fresh[ss] ? someat[leaf] : oldat[leaf]);
        int n = from->leafs.counts[leaf];
        out.leafs.counts[ss] = n;
        medge_t* to = out.leafs.edges + out.leafs.numedges;
        // A kept leaf's segs have moved with their subsector's.
        int moved = fresh[ss] ? 0 : map->subsectors[ss].firstseg - firstseg[ss];
        for (int i = 0; i < n; i++)
        {
            to[i] = e[i];
            to[i].seg = e[i].seg >= 0 ? e[i].seg + moved : -1;
            if (e[i].vertex < own)
            {
                continue;
            }
            mvertex_t p = from->added[e[i].vertex - own];
            uint32_t h = PointHash(p.x, p.y) & table.mask;
            for (; table.slots[h] != 0; h = (h + 1) & table.mask)
            {
                const mvertex_t* q = &out.added[table.slots[h] - 1];
                if (q->x == p.x && q->y == p.y)
                {
                    break;
                }
            }
            if (table.slots[h] == 0)
            {
                out.added[out.numadded++] = p;
                table.slots[h] = (uint32_t)out.numadded;
            }
            to[i].vertex = own + (int)table.slots[h] - 1;
        }
        out.leafs.numedges += n;
    }
    out.numdegenerate = numdegenerate;
    out.numcutcorners = built->numcutcorners + some->numcutcorners;
    free(oldat);
    free(someat);
    free(table.slots);
    B_FreeLeafs(built);
    *built = out;
    return BSP_OK;
}

// What a round leaves for building the new leaves: the subsectors whose
// leaves are to be made (none: the whole map is built), and how many of
// the subsectors split had leaves of no polygon.
typedef struct
{
    bool changed;
    bool* fresh;
    int* firstseg; // per subsector of the old tree: its first seg there
    int degenerate;
} roundout_t;

// One round: plans the split of every leaf over the limit and puts the
// plans into the map.
static int Round(map_t* map, const bspleafs_t* built, int** origin, bspsplit_t* split,
                 roundout_t* out)
{
    splitter_t s;
    memset(&s, 0, sizeof(s));
    s.map = map;
    s.built = built;
    s.ownvertexes = map->numvertexes;
    s.origin = origin;
    s.numsubsectors = map->numsubsectors;
    memset(out, 0, sizeof(*out));
    s.leafat = (int*)malloc(((size_t)map->numsubsectors + 1) * sizeof(int));
    s.parent = (int*)malloc(((size_t)map->numsubsectors + 1) * sizeof(int));
    if (s.leafat == nullptr || s.parent == nullptr || !GrowSubsectors(&s, map->numsubsectors + 1))
    {
        FreeSplitter(&s);
        return BSP_NOMEMORY;
    }
    for (int i = 0, at = 0; i < map->numsubsectors; i++)
    {
        s.leafat[i] = at;
        at += built->leafs.counts[i];
        s.parent[i] = -1;
    }
    for (int i = 0; i < map->numnodes; i++)
    {
        for (int side = 0; side < 2; side++)
        {
            int child = map->nodes[i].children[side];
            if (Md_IsSubsector(child))
            {
                s.parent[Md_ChildIndex(child)] = i * 2 + side;
            }
        }
    }
    for (int ss = 0; ss < map->numsubsectors; ss++)
    {
        if (built->leafs.counts[ss] > BSP_MAXEDGES && !PlanLeaf(&s, ss))
        {
            FreeSplitter(&s);
            return BSP_NOMEMORY;
        }
    }
    if (s.numsplits == 0)
    {
        FreeSplitter(&s);
        return BSP_OK;
    }
    // Only the leaves of the parts are new, where no seg is cut (a cut's
    // vertex may be a corner of any leaf) and the map had a node: those of
    // the split subsectors on the old tree tell how many of them were of no
    // polygon.
    int code = BSP_OK;
    if (s.numcuts == 0 && map->numnodes > 0)
    {
        bool* split = (bool*)calloc((size_t)map->numsubsectors + 1, sizeof(bool));
        out->fresh = (bool*)calloc((size_t)s.numsubsectors + 1, sizeof(bool));
        if (split == nullptr || out->fresh == nullptr)
        {
            code = BSP_NOMEMORY;
        }
        for (int i = 0; i < s.numsplits && code == BSP_OK; i++)
        {
            split[s.splits[i].ss] = true;
        }
        for (int i = 0; i < s.numsubsectors && code == BSP_OK; i++)
        {
            out->fresh[i] = s.partat[i] >= 0;
        }
        out->firstseg = (int*)malloc(((size_t)map->numsubsectors + 1) * sizeof(int));
        for (int i = 0; i < map->numsubsectors && out->firstseg != nullptr; i++)
        {
            out->firstseg[i] = map->subsectors[i].firstseg;
        }
        code = out->firstseg == nullptr ? BSP_NOMEMORY : code;
        bspleafs_t old;
        int numsplit;
        code =
            code == BSP_OK ? BuildSome(map, split, true, &old, &numsplit, &out->degenerate) : code;
        if (code == BSP_OK)
        {
            B_FreeLeafs(&old);
        }
        free(split);
        if (code != BSP_OK)
        {
            free(out->fresh);
            free(out->firstseg);
            out->fresh = nullptr;
            out->firstseg = nullptr;
        }
        code = code == PART_WHOLE ? BSP_OK : code;
    }
    if (code == BSP_OK && !Commit(&s))
    {
        code = BSP_NOMEMORY;
    }
    if (code != BSP_OK)
    {
        free(out->fresh);
        free(out->firstseg);
        out->fresh = nullptr;
        out->firstseg = nullptr;
        FreeSplitter(&s);
        return code;
    }
    split->nodes += s.numnodes;
    split->cuts += s.numcuts;
    out->changed = true;
    FreeSplitter(&s);
    return BSP_OK;
}

// The leaves of the map's new tree into built after a round: the parts'
// alone where the round allows, every leaf otherwise. That the parts' alone
// will do holds while the builder makes each leaf from its path and its
// segs alone (and the vertices that lines and segs use); a builder whose
// leaves looked at their neighbours' would need every leaf built again,
// and the tests that run -LEAFS on its own output would say so.
static int Rebuild(const map_t* map, bspleafs_t* built, roundout_t* round)
{
    if (round->fresh != nullptr)
    {
        bspleafs_t some;
        int count, degenerate;
        int code = BuildSome(map, round->fresh, false, &some, &count, &degenerate);
        if (code == BSP_OK)
        {
            code = Merge(map, built, &some, round->fresh, round->firstseg,
                         built->numdegenerate - round->degenerate + degenerate);
            B_FreeLeafs(&some);
        }
        free(round->fresh);
        free(round->firstseg);
        round->fresh = nullptr;
        round->firstseg = nullptr;
        if (code != PART_WHOLE)
        {
            return code;
        }
    }
    B_FreeLeafs(built);
    return B_BuildLeafs(map, built);
}

int B_SplitLeafs(map_t* map, bspleafs_t* built, bspsplit_t* split)
{
    memset(split, 0, sizeof(*split));
    int* origin = (int*)malloc(((size_t)map->numsubsectors + 1) * sizeof(int));
    if (origin == nullptr)
    {
        B_FreeLeafs(built);
        return BSP_NOMEMORY;
    }
    int input = map->numsubsectors;
    for (int i = 0; i < input; i++)
    {
        origin[i] = i;
    }
    for (int round = 0; round < ROUNDS; round++)
    {
        roundout_t out;
        int code = Round(map, built, &origin, split, &out);
        bool changed = out.changed;
        if (code == BSP_OK && changed)
        {
            code = Rebuild(map, built, &out);
        }
        if (code != BSP_OK)
        {
            free(origin);
            B_FreeLeafs(built);
            return code;
        }
        if (!changed)
        {
            break;
        }
    }
    // The input's subsectors that have parts now.
    bool* parted = (bool*)calloc((size_t)input + 1, sizeof(bool));
    if (parted == nullptr)
    {
        free(origin);
        B_FreeLeafs(built);
        return BSP_NOMEMORY;
    }
    for (int i = input; i < map->numsubsectors; i++)
    {
        split->split += !parted[origin[i]];
        parted[origin[i]] = true;
    }
    for (int i = 0; i < built->leafs.numleafs; i++)
    {
        split->over += built->leafs.counts[i] > BSP_MAXEDGES;
    }
    free(parted);
    free(origin);
    return BSP_OK;
}
