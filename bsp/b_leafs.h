// SPDX-License-Identifier: MIT
// The leaf builder: the convex polygon of every subsector, as the PSX
// releases draw floors and ceilings from them. Geometry on a loaded map's
// arrays alone: it knows nothing of files or the console and never ends the
// run; a negative code says what went wrong.

#ifndef B_LEAFS_H
#define B_LEAFS_H

#include "map/m_map.h"

// Codes of B_BuildLeafs.
#define BSP_OK 0
#define BSP_NOMEMORY -1

typedef struct
{
    mleafs_t leafs;          // one leaf per subsector, in SSECTORS order
    mvertex_t* added;        // corners that are no vertex of the map, to append
    int numadded;            // behind its numvertexes, in this order
    int numdegenerate;       // subsectors whose region came out empty, or thinner
                             // than a unit and turned inside out by the rounded
                             // seg ends: their leaves are their segs alone
    long long numcutcorners; // the work done: corners taken through a cut,
                             // summed over the cuts
} bspleafs_t;

// Builds the leaves of map, whose first numvertexes vertices are all the
// vertices a leaf may use besides the corners it adds. The polygon of a
// subsector is the map's bounding box cut by the half-plane of every
// partition on the path from the root down to it and by the front of each
// of its segs' linedefs; every seg is one edge of it, from the seg's v1 to
// its v2, and the rest of its boundary is edges along no seg. The vertices
// go clockwise (y up). Returns BSP_OK or a negative code, with nothing held.
int B_BuildLeafs(const map_t* map, bspleafs_t* out);

// Releases what B_BuildLeafs gave.
void B_FreeLeafs(bspleafs_t* out);

#endif
