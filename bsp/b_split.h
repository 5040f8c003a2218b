// SPDX-License-Identifier: MIT
// Splitting the subsectors whose leaves the console cannot clip. Its
// renderer copies a leaf into a buffer of 20 edges and clips it against the
// near plane and both sides of the view, each clip adding up to one edge, so
// a leaf of more edges than BSP_MAXEDGES can overflow it. Such a subsector
// becomes a small subtree of new nodes whose leaves keep within the limit.
// Geometry on a loaded map's arrays alone, as the leaf builder's.

#ifndef B_SPLIT_H
#define B_SPLIT_H

#include "bsp/b_leafs.h"

// The most edges a leaf may have for every view the console can take of it.
#define BSP_MAXEDGES 17

typedef struct
{
    int split; // subsectors of the input that were split
    int nodes; // nodes added
    int cuts;  // segs cut in two, each at a vertex appended to the map's
    int over;  // leaves left with more than BSP_MAXEDGES edges
} bspsplit_t;

// Splits every subsector of map whose leaf in built (what B_BuildLeafs gave
// for map) has more than BSP_MAXEDGES edges, by changing the map's arrays:
// nodes inserted before the root (the root stays the last node), the parts
// behind the subsectors (one part keeps the subsector's index), the segs
// rewritten in subsector order, each subsector's back to back (only when
// something is split), the vertices of cut segs appended. Then builds the
// leaves of the new tree into built, again while a leaf is over the limit
// (a few rounds at most). Returns BSP_OK or a negative code; on BSP_NOMEMORY
// built holds nothing and the map may be half changed.
int B_SplitLeafs(map_t* map, bspleafs_t* built, bspsplit_t* split);

#endif
