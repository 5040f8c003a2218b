// SPDX-License-Identifier: MIT
// The bounding boxes of the node tree's children, from the leaves. The
// console walks a child only when its box is in view and draws floors and
// ceilings per leaf, so a box must hold every leaf below it; a PC node
// builder boxes the segs alone, and a leaf reaches past them along its
// edges of no seg.

#ifndef B_BOXES_H
#define B_BOXES_H

#include "bsp/b_leafs.h"

// Sets both child boxes of every node of map to the least box of whole
// units that holds every corner of every leaf below that child (leaves in
// built, made for map). A child whose leaves have no corner keeps its box.
// Partitions and children stay as they are. Returns BSP_OK or a negative
// code, the boxes then as they were.
int B_NodeBoxes(map_t* map, const bspleafs_t* built);

#endif
