// SPDX-License-Identifier: MIT
// What the splitting of leaves over the limit shares among its units, and no
// other folder sees: the points, pieces and polygons of a leaf being split,
// the line chosen across it (b_splitline.cpp), and what a round of splitting
// works with as its plans are put into the map's arrays (b_splitapply.cpp).
// b_split.cpp runs the rounds and builds the new leaves.

#ifndef B_SPLIT_LOCAL_H
#define B_SPLIT_LOCAL_H

#include "bsp/b_split.h"

#include <cstdint>

// A 16.16 value's units.
#define FRACUNIT 65536.0

// Whole-unit points taken along each edge, beside its corners, for lines
// where no diagonal will do.
#define EDGE_POINTS 3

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

// The length of (x, y), correctly rounded everywhere (std::hypot is not).
double B_SplitLength(double x, double y);

// A vertex of a leaf in s->built: the map's own or one the builder appended.
point_t B_LeafPoint(const splitter_t* s, int vertex);

// On which side of c's line p lies, exactly: below 0 on its right.
int64_t B_Side(const choice_t* c, point_t p);

// The best line to split poly (n corners) by into *best; false when there
// is none. Diagonals first; lines through points along the edges only when
// no diagonal will do.
bool B_ChooseLine(splitter_t* s, const pcorner_t* poly, int n, choice_t* best);

// Room for want subsectors in the arrays kept per subsector.
bool B_GrowSubsectors(splitter_t* s, int want);

// Plans the split of subsector ss, whose leaf is over the limit: its
// subtree of new nodes, its parts, the cuts of its segs. Plans nothing when
// its leaf is not a polygon with each of its segs once as an edge, when no
// line splits it, or when the lumps' indices would not reach the parts.
// False when memory ran out.
bool B_PlanLeaf(splitter_t* s, int ss);

// The new tree, subsectors, segs and vertices of the round's plans into the
// map. False when memory ran out (the map is then as it was).
bool B_CommitSplits(splitter_t* s);

// Frees what a round of splitting holds.
void B_FreeSplitter(splitter_t* s);

#endif
