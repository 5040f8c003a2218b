// SPDX-License-Identifier: MIT
// Leaf polygons of the subsectors, from the node tree and the segs.
//
// The region of a subsector is convex: the map's bounding box cut by the
// half-plane of each partition on the path from the root down to it, and
// by the front half-plane of each of its segs, taken along the seg's
// linedef. The linedef and not the seg itself: a seg's vertices are split
// points rounded to whole units, and on a short seg that rounding tilts
// its line by degrees. A cut that would take only what lies past the
// linedef's ends takes nothing: there the line is no wall. b_regions.cpp
// cuts the polygons and says why its arithmetic holds; b_corners.cpp makes
// the segs edges of them.
//
// The walk. Each node's polygon is cut by its partition once, into its two
// children's, depth first, on a stack of its own rather than the program's:
// a tree may be a chain as deep as it has nodes. A subsector's child is made
// a leaf at once; of two nodes the smaller goes first and the larger waits,
// so no more than log2 of the nodes' polygons wait at a time. The work is
// one cut per node and side, whatever the tree's shape.
//
// The vertices. Leaves are made in the walk's order and their corners kept
// as points; once all are made, the corners become vertices in SSECTORS
// order, each the nearest 16.16 point, one that a linedef or seg uses
// already or a new one behind the map's, shared by every leaf that has it.

#include "bsp/b_leafs.h"

#include "bsp/b_local.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// A node waiting on the walk's stack, its polygon in the arena.
typedef struct
{
    int node;
    int at;
    int n;
} waiting_t;

// What the builder works with, taken once for the whole map.
typedef struct
{
    const map_t* map;
    bspleafs_t* out;
    int polymax;       // corners a polygon can have
    corner_t* cut[2];  // a node's polygon cut for its two children
    corner_t* leaf[2]; // a subsector's polygon through its segs' cuts
    fitwork_t fit;
    // The walk: nodes waiting, their polygons in a stack of their own.
    waiting_t* waiting;
    int numwaiting;
    corner_t* arena;
    int arenamax;
    int* size; // per node: the nodes below it and itself
    // Leaves in the walk's order: leaf ss at edges[edgeat[ss]], its kept
    // corners as vertex -1 - their index in points.
    medge_t* edges;
    long long numedges;
    long long edgesmax;
    long long* edgeat;
    vec2_t* points;
    int numpoints;
    int pointsmax;
    // The vertices a corner may be: the map's own that a linedef or a seg
    // uses, and the corners added so far, by their 16.16 point.
    uint32_t* slots; // vertex index + 1, or 0
    uint32_t slotmask;
    int numslotted;
    int addedmax;
} builder_t;

static const mvertex_t* Vertex(const builder_t* b, int index)
{
    int own = b->map->numvertexes;
    return index < own ? &b->map->vertexes[index] : &b->out->added[index - own];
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

// The vertex at the 16.16 point nearest to corner v: one that is there
// already, or a new one added behind the map's vertices. -1 when memory ran
// out.
static int CornerVertex(builder_t* b, vec2_t v)
{
    mvertex_t p = B_Fixed(v);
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

// Makes room for want more of what *items holds (*max of size bytes each).
static bool Room(void** items, long long* max, long long used, long long want, size_t size)
{
    if (used + want <= *max)
    {
        return true;
    }
    long long more = *max ? *max : 1024;
    while (more < used + want)
    {
        more *= 2;
    }
    void* p = realloc(*items, (size_t)more * size);
    if (p == nullptr)
    {
        return false;
    }
    *items = p;
    *max = more;
    return true;
}

static bool RoomInt(void** items, int* max, int used, int want, size_t size)
{
    long long m = *max;
    bool ok = Room(items, &m, used, want, size);
    *max = (int)m;
    return ok;
}

// The area of the leaf of count edges, its kept corners those of poly:
// negative clockwise.
static double Area(const builder_t* b, const corner_t* poly, const medge_t* edges, int count)
{
    double area = 0;
    for (int i = 0; i < count; i++)
    {
        int u = edges[i].vertex;
        int v = edges[(i + 1) % count].vertex;
        vec2_t p = u < 0 ? poly[-1 - u].v : B_Point(&b->map->vertexes[u]);
        vec2_t q = v < 0 ? poly[-1 - v].v : B_Point(&b->map->vertexes[v]);
        area += p.x * q.y - q.x * p.y;
    }
    return area / 2;
}

// The leaf of subsector ss from the region of its path, poly of n corners
// (n < 3 for none): cut by its segs, fitted, and kept in the walk's order.
// False when memory ran out.
static bool Leaf(builder_t* b, int ss, const corner_t* poly, int n)
{
    const map_t* map = b->map;
    const msubsector_t* sub = &map->subsectors[ss];
    n = n < 3 ? 0 : n;
    const corner_t* in = poly;
    for (int k = 0; k < sub->numsegs && n >= 3; k++)
    {
        b->out->numcutcorners += n;
        corner_t* to = b->leaf[k % 2];
        n = B_CutBySeg(map, sub->firstseg + k, in, n, to, b->polymax);
        in = to;
    }
    double width = n >= 3 ? B_Width(in, n) : 0;
    n = width >= EMPTY_UNITS ? n : 0;
    if (!Room((void**)&b->edges, &b->edgesmax, b->numedges, 2LL * sub->numsegs + n + 1,
              sizeof(medge_t)) ||
        !RoomInt((void**)&b->points, &b->pointsmax, b->numpoints, n, sizeof(vec2_t)))
    {
        return false;
    }
    medge_t* edges = b->edges + b->numedges;
    // A region with room for a floor has one: where its segs do not lie on
    // its boundary as they should, they are still put where they come
    // nearest to it, unless the rounded seg ends, further off than it is
    // wide, turn its leaf inside out.
    int count = 0;
    for (int strict = 1; strict >= 0 && count < 3 && n > 0 && sub->numsegs > 0; strict--)
    {
        count = B_FitLeaf(map, ss, in, n, strict == 1, &b->fit, edges);
        count = count >= 3 && Area(b, in, edges, count) <= -LEAF_AREA ? count : 0;
    }
    if (count < 3)
    {
        // Corners all taken by the segs: no polygon either.
        b->out->numdegenerate++;
        count = B_SegsAlone(map, ss, edges);
    }
    else
    {
        for (int i = 0; i < count; i++)
        {
            if (edges[i].vertex < 0)
            {
                b->points[b->numpoints] = in[-1 - edges[i].vertex].v;
                edges[i].vertex = -1 - b->numpoints++;
            }
        }
    }
    b->edgeat[ss] = b->numedges;
    b->out->leafs.counts[ss] = count;
    b->numedges += count;
    return true;
}

// Puts node on the stack with its polygon of n corners.
static bool Wait(builder_t* b, int node, const corner_t* poly, int n)
{
    int at = b->numwaiting ? b->waiting[b->numwaiting - 1].at + b->waiting[b->numwaiting - 1].n : 0;
    if (!RoomInt((void**)&b->arena, &b->arenamax, at, n, sizeof(corner_t)))
    {
        return false;
    }
    memcpy(b->arena + at, poly, (size_t)n * sizeof(corner_t));
    b->waiting[b->numwaiting++] = {node, at, n};
    return true;
}

// How many nodes each node's subtree holds: the nodes in the order a walk
// from the root reaches them, then each added to its parent, children
// before parents. False when memory ran out.
static bool Sizes(builder_t* b)
{
    const map_t* map = b->map;
    int* order = (int*)malloc((size_t)map->numnodes * sizeof(int));
    int* up = (int*)malloc((size_t)map->numnodes * sizeof(int));
    if (order == nullptr || up == nullptr)
    {
        free(order);
        free(up);
        return false;
    }
    int count = 0;
    order[count++] = map->numnodes - 1;
    up[map->numnodes - 1] = -1;
    for (int i = 0; i < count; i++)
    {
        for (int side = 0; side < 2; side++)
        {
            int child = map->nodes[order[i]].children[side];
            if (!Md_IsSubsector(child))
            {
                up[child] = order[i];
                order[count++] = child;
            }
        }
    }
    for (int i = 0; i < count; i++)
    {
        b->size[order[i]] = 1;
    }
    for (int i = count - 1; i > 0; i--)
    {
        b->size[up[order[i]]] += b->size[order[i]];
    }
    free(order);
    free(up);
    return true;
}

// Every subsector's leaf, the tree walked from the root's box.
static bool Walk(builder_t* b, const corner_t* box)
{
    const map_t* map = b->map;
    if (map->numnodes == 0)
    {
        return map->numsubsectors == 0 || Leaf(b, 0, box, 4);
    }
    if (!Wait(b, map->numnodes - 1, box, 4))
    {
        return false;
    }
    while (b->numwaiting > 0)
    {
        waiting_t w = b->waiting[--b->numwaiting];
        const mnode_t* node = &map->nodes[w.node];
        int n[2];
        for (int side = 0; side < 2; side++)
        {
            hline_t h = B_NodeCut(map, w.node, side);
            b->out->numcutcorners += w.n;
            n[side] = w.n < 3 ? 0 : B_Cut(b->arena + w.at, w.n, &h, b->cut[side], b->polymax);
        }
        // The larger node waits below the smaller; a subsector is a leaf now.
        int first = 0;
        int c0 = node->children[0];
        int c1 = node->children[1];
        if (!Md_IsSubsector(c0) && !Md_IsSubsector(c1) && b->size[c0] > b->size[c1])
        {
            first = 1;
        }
        for (int k = 0; k < 2; k++)
        {
            int side = k == 0 ? 1 - first : first;
            int child = node->children[side];
            bool ok = Md_IsSubsector(child) ? Leaf(b, Md_ChildIndex(child), b->cut[side], n[side])
                                            : Wait(b, child, b->cut[side], n[side]);
            if (!ok)
            {
                return false;
            }
        }
    }
    return true;
}

static void FreeBuilder(builder_t* b)
{
    free(b->cut[0]);
    free(b->cut[1]);
    free(b->leaf[0]);
    free(b->leaf[1]);
    free(b->fit.at);
    free(b->fit.order);
    free(b->fit.slot);
    free(b->fit.placed);
    free(b->waiting);
    free(b->arena);
    free(b->size);
    free(b->edges);
    free(b->edgeat);
    free(b->points);
    free(b->slots);
}

// The leaf of every subsector that the walk did not reach (no node holds
// it, which the loader allows): no path, so the box cut by its segs alone,
// as for a map of one subsector.
static bool Unreached(builder_t* b, const corner_t* box)
{
    for (int ss = 0; ss < b->map->numsubsectors; ss++)
    {
        if (b->out->leafs.counts[ss] < 0 && !Leaf(b, ss, box, 4))
        {
            return false;
        }
    }
    return true;
}

// The leaves in SSECTORS order into out, their corners made vertices.
static bool Resolve(builder_t* b)
{
    bspleafs_t* out = b->out;
    out->leafs.edges = (medge_t*)malloc(((size_t)b->numedges + 1) * sizeof(medge_t));
    if (out->leafs.edges == nullptr)
    {
        return false;
    }
    for (int ss = 0; ss < b->map->numsubsectors; ss++)
    {
        const medge_t* from = b->edges + b->edgeat[ss];
        medge_t* to = out->leafs.edges + out->leafs.numedges;
        for (int i = 0; i < out->leafs.counts[ss]; i++)
        {
            to[i] = from[i];
            if (to[i].vertex < 0)
            {
                to[i].vertex = CornerVertex(b, b->points[-1 - to[i].vertex]);
                if (to[i].vertex < 0)
                {
                    return false;
                }
            }
        }
        out->leafs.numedges += out->leafs.counts[ss];
    }
    return true;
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
    for (int i = 0; i < 2; i++)
    {
        b.cut[i] = (corner_t*)malloc((size_t)b.polymax * sizeof(corner_t));
        b.leaf[i] = (corner_t*)malloc((size_t)b.polymax * sizeof(corner_t));
    }
    b.fit.at = (double*)malloc((size_t)b.polymax * 2 * sizeof(double));
    b.fit.order = (int*)malloc((size_t)b.polymax * sizeof(int));
    b.fit.slot = (int*)malloc((size_t)b.polymax * sizeof(int));
    b.fit.placed = (placed_t*)malloc(((size_t)maxsegs + 1) * sizeof(placed_t));
    b.waiting = (waiting_t*)malloc(((size_t)map->numnodes + 1) * sizeof(waiting_t));
    b.size = (int*)malloc(((size_t)map->numnodes + 1) * sizeof(int));
    b.edgeat = (long long*)malloc(((size_t)map->numsubsectors + 1) * sizeof(long long));
    out->leafs.numleafs = map->numsubsectors;
    out->leafs.counts = (int*)malloc(((size_t)map->numsubsectors + 1) * sizeof(int));
    // Corners may be the map's vertices that a linedef or a seg uses. Not
    // the others: a vertex that only leaves use is one a builder appended,
    // which a later run drops and makes again in the same place.
    bool ok = b.cut[0] != nullptr && b.cut[1] != nullptr && b.leaf[0] != nullptr &&
              b.leaf[1] != nullptr && b.fit.at != nullptr && b.fit.order != nullptr &&
              b.fit.slot != nullptr && b.fit.placed != nullptr && b.waiting != nullptr &&
              b.size != nullptr && b.edgeat != nullptr && out->leafs.counts != nullptr &&
              GrowSlots(&b, map->numvertexes + 1);
    if (ok)
    {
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
        corner_t box[4];
        B_Box(map, box);
        for (int i = 0; i < map->numsubsectors; i++)
        {
            out->leafs.counts[i] = -1;
        }
        ok =
            (map->numnodes == 0 || Sizes(&b)) && Walk(&b, box) && Unreached(&b, box) && Resolve(&b);
    }
    FreeBuilder(&b);
    if (!ok)
    {
        B_FreeLeafs(out);
        return BSP_NOMEMORY;
    }
    return BSP_OK;
}

void B_FreeLeafs(bspleafs_t* out)
{
    free(out->leafs.counts);
    free(out->leafs.edges);
    free(out->added);
    memset(out, 0, sizeof(*out));
}
