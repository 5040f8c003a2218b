// SPDX-License-Identifier: MIT
// What the leaf builder's units share, and no other folder sees: points and
// lines in map units, the convex polygons of regions and their cuts
// (b_regions.cpp), and the fitting of a subsector's segs to its region
// (b_corners.cpp). b_leafs.cpp walks the tree and makes the vertices.

#ifndef B_LOCAL_H
#define B_LOCAL_H

#include "map/m_map.h"

// A 16.16 value's units.
#define FRACUNIT 65536.0

// Closer to a line than this (in map units) is on it.
#define ON_EPSILON (1.0 / (16.0 * FRACUNIT))

// A region whose width is below this many units is none: empty.
#define EMPTY_UNITS (1.0 / 64)

// A leaf is a polygon only when it comes out clockwise with at least this
// many units² in it.
#define LEAF_AREA (1.0 / 4096)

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

// Room that B_FitLeaf works in: at for twice the corners of a region,
// order and slot for as many, placed for the most segs of a subsector.
typedef struct
{
    double* at;
    int* order;
    int* slot;
    placed_t* placed;
} fitwork_t;

// The length of (x, y), the same in the last bit on every system.
double B_Length(double x, double y);

// A 16.16 vertex in map units.
vec2_t B_Point(const mvertex_t* v);

// The line through p along d.
hline_t B_Line(vec2_t p, vec2_t d);

// Signed distance of v from h: negative on its right, its half-plane.
double B_Side(const hline_t* h, vec2_t v);

// The 16.16 point nearest to v.
mvertex_t B_Fixed(vec2_t v);

// Cuts the convex polygon in (n corners) by the half-plane of h into out,
// which has room for cap corners; returns the corners left, 0 for none.
int B_Cut(const corner_t* in, int n, const hline_t* h, corner_t* out, int cap);

// The least width of a convex polygon of n corners.
double B_Width(const corner_t* poly, int n);

// The map's bounding box over its own vertices, as a 4-corner polygon.
void B_Box(const map_t* map, corner_t* box);

// The half-plane of side (0 right, 1 left) of node's partition.
hline_t B_NodeCut(const map_t* map, int node, int side);

// The front half-plane of seg s, along its linedef.
hline_t B_SegCut(const map_t* map, int s);

// Cuts in (n corners) by the front half-plane of seg s into out (room for
// cap corners), as B_Cut does; a cut that would take only what lies past
// one end of the seg's linedef takes nothing. Returns the corners left.
int B_CutBySeg(const map_t* map, int s, const corner_t* in, int n, corner_t* out, int cap);

// The edges of subsector ss's leaf from its region of n corners into edges
// (room for twice its segs and n more): a corner the leaf keeps stands as
// vertex -1 - its index in poly. Returns the edge count; strict, 0 when the
// segs do not lie on the region's boundary, else each seg goes where its
// v1 is nearest to it, and 0 only when fewer than 3 edges are left.
int B_FitLeaf(const map_t* map, int ss, const corner_t* poly, int n, bool strict, fitwork_t* w,
              medge_t* edges);

// The leaf of a subsector whose region is no polygon into edges (room for
// twice its segs): its segs in order, joined by edges along no seg where one
// does not end at the next one's start. Returns the edge count.
int B_SegsAlone(const map_t* map, int ss, medge_t* edges);

#endif
