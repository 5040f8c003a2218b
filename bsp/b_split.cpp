// SPDX-License-Identifier: MIT
// Subsectors split into parts whose leaves the console can clip: rounds of
// splitting (the line in b_splitline.cpp, its application to the map's
// arrays in b_splitapply.cpp) and the building of the new leaves.
//
// The parts are not taken for the leaves: the leaves of the new tree are
// the builder's, as a later run on the output builds them. Only the parts'
// are built again, on a map of the nodes above them alone, and merged with
// the others', their corners numbered as the builder numbers them; where a
// seg was cut (its vertex may be a corner of any leaf) every leaf is built
// again. A leaf that the rounding of seg ends has left over the limit is
// split in the next round.

#include "bsp/b_split_local.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Rounds of splitting and building the leaves again.
#define ROUNDS 4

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
    if (s.leafat == nullptr || s.parent == nullptr || !B_GrowSubsectors(&s, map->numsubsectors + 1))
    {
        B_FreeSplitter(&s);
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
        if (built->leafs.counts[ss] > BSP_MAXEDGES && !B_PlanLeaf(&s, ss))
        {
            B_FreeSplitter(&s);
            return BSP_NOMEMORY;
        }
    }
    if (s.numsplits == 0)
    {
        B_FreeSplitter(&s);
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
    if (code == BSP_OK && !B_CommitSplits(&s))
    {
        code = BSP_NOMEMORY;
    }
    if (code != BSP_OK)
    {
        free(out->fresh);
        free(out->firstseg);
        out->fresh = nullptr;
        out->firstseg = nullptr;
        B_FreeSplitter(&s);
        return code;
    }
    split->nodes += s.numnodes;
    split->cuts += s.numcuts;
    out->changed = true;
    B_FreeSplitter(&s);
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
