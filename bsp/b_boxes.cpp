// SPDX-License-Identifier: MIT
// Node boxes that hold the leaves below them.
//
// The arithmetic is on the 16.16 corners themselves, in integers: a box
// edge is the corner's coordinate rounded outward to a whole unit (down for
// the bottom and left, up for the top and right), so that the box holds the
// corner exactly, and kept within the 16 bits a box edge has.

#include "bsp/b_boxes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// A box in 16.16 units; empty while bottom > top.
typedef struct
{
    int64_t top;
    int64_t bottom;
    int64_t left;
    int64_t right;
} fbox_t;

static const fbox_t EmptyBox = {INT64_MIN, INT64_MAX, INT64_MAX, INT64_MIN};

static bool Empty(const fbox_t* b)
{
    return b->bottom > b->top;
}

static void AddPoint(fbox_t* b, int64_t x, int64_t y)
{
    b->top = y > b->top ? y : b->top;
    b->bottom = y < b->bottom ? y : b->bottom;
    b->left = x < b->left ? x : b->left;
    b->right = x > b->right ? x : b->right;
}

static void AddBox(fbox_t* b, const fbox_t* o)
{
    if (!Empty(o))
    {
        AddPoint(b, o->left, o->bottom);
        AddPoint(b, o->right, o->top);
    }
}

static int Clamp16(int64_t units)
{
    return units < INT16_MIN ? INT16_MIN : (units > INT16_MAX ? INT16_MAX : (int)units);
}

// A 16.16 coordinate down or up to a whole unit, within 16 bits.
static int Down(int64_t v)
{
    return Clamp16(v >= 0 ? v / 65536 : -((-v + 65535) / 65536));
}

static int Up(int64_t v)
{
    return Clamp16(v >= 0 ? (v + 65535) / 65536 : -(-v / 65536));
}

int B_NodeBoxes(map_t* map, const bspleafs_t* built)
{
    int numnodes = map->numnodes;
    if (numnodes == 0)
    {
        return BSP_OK;
    }
    fbox_t* boxes = (fbox_t*)malloc((size_t)numnodes * sizeof(fbox_t));
    int* order = (int*)malloc((size_t)numnodes * sizeof(int));
    if (boxes == nullptr || order == nullptr)
    {
        free(boxes);
        free(order);
        return BSP_NOMEMORY;
    }
    // The nodes from the root down, each before its children (the tree
    // reaches each node once): taken backwards, every node comes after the
    // nodes below it, with no recursion however deep the tree is.
    int count = 0;
    order[count++] = numnodes - 1;
    for (int i = 0; i < count; i++)
    {
        for (int side = 0; side < 2; side++)
        {
            int child = map->nodes[order[i]].children[side];
            if (!Md_IsSubsector(child))
            {
                order[count++] = child;
            }
        }
    }
    const mleafs_t* leafs = &built->leafs;
    int* leafat = (int*)malloc(((size_t)leafs->numleafs + 1) * sizeof(int));
    if (leafat == nullptr)
    {
        free(boxes);
        free(order);
        return BSP_NOMEMORY;
    }
    for (int i = 0, at = 0; i < leafs->numleafs; i++)
    {
        leafat[i] = at;
        at += leafs->counts[i];
    }
    for (int i = count - 1; i >= 0; i--)
    {
        mnode_t* node = &map->nodes[order[i]];
        fbox_t all = EmptyBox;
        for (int side = 0; side < 2; side++)
        {
            int child = node->children[side];
            fbox_t box = EmptyBox;
            if (Md_IsSubsector(child))
            {
                int ss = Md_ChildIndex(child);
                const medge_t* e = leafs->edges + leafat[ss];
                for (int k = 0; k < leafs->counts[ss]; k++)
                {
                    int v = e[k].vertex;
                    const mvertex_t* p = v < map->numvertexes ? &map->vertexes[v]
                                                              : &built->added[v - map->numvertexes];
                    AddPoint(&box, p->x, p->y);
                }
            }
            else
            {
                box = boxes[child];
            }
            AddBox(&all, &box);
            if (!Empty(&box))
            {
                node->bbox[side][BOXTOP] = Up(box.top);
                node->bbox[side][BOXBOTTOM] = Down(box.bottom);
                node->bbox[side][BOXLEFT] = Down(box.left);
                node->bbox[side][BOXRIGHT] = Up(box.right);
            }
        }
        boxes[order[i]] = all;
    }
    free(leafat);
    free(boxes);
    free(order);
    return BSP_OK;
}
