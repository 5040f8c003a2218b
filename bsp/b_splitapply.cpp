// SPDX-License-Identifier: MIT
// The splits of leaves over the limit applied to the map's arrays: a leaf's
// pieces split along the lines chosen into parts, the segs cut where a line
// crosses them, and the round's plans put into the map as new nodes,
// subsectors, segs and vertices.

#include "bsp/b_split_local.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Indices that the lumps hold in 16 bits: seg numbers in LEAFS are signed,
// node and subsector numbers share a child field with NF_SUBSECTOR.
#define INDEX_MAX 32767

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
    double along = B_SplitLength((double)v.x - v1->x, (double)v.y - v1->y) / FRACUNIT;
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
bool B_GrowSubsectors(splitter_t* s, int want)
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
    if (!B_GrowSubsectors(s, s->numsubsectors) ||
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
bool B_PlanLeaf(splitter_t* s, int ss)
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
        s->pool[i] = {B_LeafPoint(s, edges[i].vertex), own ? seg - sub->firstseg : -1};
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
        if (w.count > BSP_MAXEDGES && B_ChooseLine(s, s->pool + w.at, w.count, &c))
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
            int behind = B_Side(&c, s->pool[w.at + (c.meet[0].k + 1) % w.count].p) < 0 ? 0 : 1;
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
bool B_CommitSplits(splitter_t* s)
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

void B_FreeSplitter(splitter_t* s)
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
