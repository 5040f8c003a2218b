// SPDX-License-Identifier: MIT
// Loading a map's lumps whole, parsing and checking its records, and writing
// its lumps back.

#include "map/m_map.h"
#include "map/m_check.h"
#include "sys/sys_console.h"
#include "sys/sys_msg.h"
#include "wad/w_endian.h"
#include "wad/w_wad.h"

#include <cstdlib>
#include <cstring>

// The records' sizes and fields are mapdata/md_lumps.h's.

static void BadLump(const char* fmt, int lump, int n)
{
    char name[9];
    W_LumpName(lump, name);
    Sys_Error(fmt, name, n);
}

// The record count of a lump of records of len bytes; ends the run when the
// lump is not made of whole ones.
static int Records(const map_t* map, int lump, int len)
{
    int32_t size = map->size[lump];
    if (size % len != 0)
    {
        char name[9];
        W_LumpName(lump, name);
        Sys_Error(MSG_NOT_WHOLE_RECORDS, name, (int)size, len);
    }
    return size / len;
}

static void OutOfRange(int lump, int record)
{
    BadLump(MSG_INDEX_OUT_OF_RANGE, lump, record);
}

static bool InRange(int index, int count)
{
    return index >= 0 && index < count;
}

static void ParseVertexes(map_t* map)
{
    int lump = ML_VERTEXES;
    const unsigned char* p = map->data[lump];
    bool pc = map->numlumps == PCMAPLUMPS;
    int len = pc ? VERTEX_PC : VERTEX_PSX;
    map->numvertexes = Records(map, lump, len);
    if (map->numvertexes > MAP_VERTEXES_MAX)
    {
        Sys_Error(MSG_TOO_MANY_VERTEXES, map->numvertexes, MAP_VERTEXES_MAX);
    }
    map->vertexes = (mvertex_t*)W_Alloc((long long)map->numvertexes * (long long)sizeof(mvertex_t));
    for (int i = 0; i < map->numvertexes; i++, p += len)
    {
        if (pc)
        {
            // Whole units in the high half, as the conversion to PSX gives.
            map->vertexes[i].x = (int32_t)((uint32_t)(int32_t)ReadLE16(p + VERTEX_X) << 16);
            map->vertexes[i].y = (int32_t)((uint32_t)(int32_t)ReadLE16(p + VERTEX_PC_Y) << 16);
        }
        else
        {
            map->vertexes[i].x = ReadLE32(p + VERTEX_X);
            map->vertexes[i].y = ReadLE32(p + VERTEX_PSX_Y);
        }
    }
}

static void ParseLinedefs(map_t* map)
{
    const unsigned char* p = map->data[ML_LINEDEFS];
    map->numlines = Records(map, ML_LINEDEFS, LINEDEF_SIZE);
    map->lines = (mline_t*)W_Alloc((long long)map->numlines * (long long)sizeof(mline_t));
    for (int i = 0; i < map->numlines; i++, p += LINEDEF_SIZE)
    {
        mline_t* l = &map->lines[i];
        l->v1 = ReadLE16(p + LINEDEF_V1);
        l->v2 = ReadLE16(p + LINEDEF_V2);
        l->flags = (uint16_t)ReadLE16(p + LINEDEF_FLAGS);
        l->special = ReadLE16(p + LINEDEF_SPECIAL);
        l->tag = ReadLE16(p + LINEDEF_TAG);
        l->sidenum[0] = ReadLE16(p + LINEDEF_SIDENUM);
        l->sidenum[1] = ReadLE16(p + LINEDEF_SIDENUM + 2);
        if (l->v1 < 0 || l->v2 < 0)
        {
            OutOfRange(ML_LINEDEFS, i);
        }
    }
}

static void ParseSegs(map_t* map)
{
    const unsigned char* p = map->data[ML_SEGS];
    map->numsegs = Records(map, ML_SEGS, SEG_SIZE);
    map->segs = (mseg_t*)W_Alloc((long long)map->numsegs * (long long)sizeof(mseg_t));
    for (int i = 0; i < map->numsegs; i++, p += SEG_SIZE)
    {
        mseg_t* s = &map->segs[i];
        s->v1 = ReadLE16(p + SEG_V1);
        s->v2 = ReadLE16(p + SEG_V2);
        s->angle = ReadLE16(p + SEG_ANGLE);
        s->linedef = ReadLE16(p + SEG_LINEDEF);
        s->side = ReadLE16(p + SEG_SIDE);
        s->offset = ReadLE16(p + SEG_OFFSET);
        if (!InRange(s->v1, map->numvertexes) || !InRange(s->v2, map->numvertexes) ||
            !InRange(s->linedef, map->numlines) || (s->side != 0 && s->side != 1))
        {
            OutOfRange(ML_SEGS, i);
        }
    }
}

static void ParseSubsectors(map_t* map)
{
    const unsigned char* p = map->data[ML_SSECTORS];
    map->numsubsectors = Records(map, ML_SSECTORS, SSECTOR_SIZE);
    map->subsectors =
        (msubsector_t*)W_Alloc((long long)map->numsubsectors * (long long)sizeof(msubsector_t));
    for (int i = 0; i < map->numsubsectors; i++, p += SSECTOR_SIZE)
    {
        msubsector_t* ss = &map->subsectors[i];
        ss->numsegs = (uint16_t)ReadLE16(p + SSECTOR_NUMSEGS);
        ss->firstseg = (uint16_t)ReadLE16(p + SSECTOR_FIRSTSEG);
        if ((long long)ss->firstseg + ss->numsegs > map->numsegs)
        {
            OutOfRange(ML_SSECTORS, i);
        }
    }
}

static bool ChildInRange(const map_t* map, int child)
{
    if (Md_IsSubsector(child))
    {
        return Md_ChildIndex(child) < map->numsubsectors;
    }
    return child < map->numnodes;
}

static void ParseNodes(map_t* map)
{
    const unsigned char* p = map->data[ML_NODES];
    map->numnodes = Records(map, ML_NODES, NODE_SIZE);
    map->nodes = (mnode_t*)W_Alloc((long long)map->numnodes * (long long)sizeof(mnode_t));
    for (int i = 0; i < map->numnodes; i++, p += NODE_SIZE)
    {
        mnode_t* n = &map->nodes[i];
        n->x = ReadLE16(p + NODE_X);
        n->y = ReadLE16(p + NODE_Y);
        n->dx = ReadLE16(p + NODE_DX);
        n->dy = ReadLE16(p + NODE_DY);
        for (int c = 0; c < 2; c++)
        {
            for (int k = 0; k < 4; k++)
            {
                n->bbox[c][k] = ReadLE16(p + NODE_BBOX + 8 * c + 2 * k);
            }
            n->children[c] = (uint16_t)ReadLE16(p + NODE_CHILDREN + 2 * c);
            if (!ChildInRange(map, n->children[c]))
            {
                OutOfRange(ML_NODES, i);
            }
        }
    }
}

// The tree from the root, the last node, must reach every node at most once
// (a node reached twice is a cycle or a shared subtree, and the region of
// what lies below it is not one convex cell), and so every subsector.
static void CheckTree(const map_t* map)
{
    if (map->numnodes == 0)
    {
        // A map of one subsector needs no partition.
        if (map->numsubsectors > 1)
        {
            BadLump(MSG_NO_NODES, ML_NODES, map->numsubsectors);
        }
        return;
    }
    bool* seen = (bool*)W_Alloc((long long)(map->numnodes + map->numsubsectors));
    memset(seen, 0, (size_t)(map->numnodes + map->numsubsectors));
    // Each node pushes its two children once, so the stack never holds more
    // than one entry per node and subsector.
    int* stack =
        (int*)W_Alloc((long long)(map->numnodes + map->numsubsectors + 1) * (long long)sizeof(int));
    int depth = 0;
    stack[depth++] = map->numnodes - 1;
    while (depth > 0)
    {
        int child = stack[--depth];
        bool sub = Md_IsSubsector(child);
        int index = sub ? map->numnodes + Md_ChildIndex(child) : child;
        if (seen[index])
        {
            free(stack);
            free(seen);
            BadLump(sub ? MSG_SUBSECTOR_TWICE : MSG_NODE_TWICE, ML_NODES, Md_ChildIndex(child));
        }
        seen[index] = true;
        if (!sub)
        {
            stack[depth++] = map->nodes[child].children[0];
            stack[depth++] = map->nodes[child].children[1];
        }
    }
    // A node that the root does not reach is no part of the map's tree, and
    // following parents up from below it need not end.
    for (int i = 0; i < map->numnodes; i++)
    {
        if (!seen[i])
        {
            free(stack);
            free(seen);
            BadLump(MSG_NODE_UNREACHED, ML_NODES, i);
        }
    }
    free(stack);
    free(seen);
}

void M_LoadMap(map_t* map, int numlumps)
{
    // What a run that ended half way through left in it goes first.
    M_FreeMap(map);
    map->numlumps = numlumps;
    for (int lump = 0; lump < numlumps; lump++)
    {
        map->data[lump] = W_ReadLump(lump);
        map->size[lump] = lumpinfo[lump].size > 0 ? lumpinfo[lump].size : 0;
    }
    // LINEDEFS first: the vertices it uses tell the form of VERTEXES.
    ParseLinedefs(map);
    ParseVertexes(map);
    for (int i = 0; i < map->numlines; i++)
    {
        if (map->lines[i].v1 >= map->numvertexes || map->lines[i].v2 >= map->numvertexes)
        {
            OutOfRange(ML_LINEDEFS, i);
        }
    }
    ParseSegs(map);
    ParseSubsectors(map);
    ParseNodes(map);
    CheckTree(map);
}

int M_SideForm(const map_t* map)
{
    return M_SideFormOf(map->data[ML_LINEDEFS], map->size[ML_LINEDEFS], map->data[ML_SIDEDEFS],
                        map->size[ML_SIDEDEFS]);
}

int M_SectorForm(const map_t* map, const int* forms, int count)
{
    if (map->sides == nullptr || map->sidelen <= 0)
    {
        return 0;
    }
    return M_SectorFormOf(map->data[ML_SIDEDEFS], map->size[ML_SIDEDEFS], map->sidelen,
                          map->data[ML_SECTORS], map->size[ML_SECTORS], forms, count);
}

void M_LoadSides(map_t* map, int len)
{
    const unsigned char* p = map->data[ML_SIDEDEFS];
    map->sidelen = len;
    map->numsides = Records(map, ML_SIDEDEFS, len);
    map->sides = (mside_t*)W_Alloc((long long)map->numsides * (long long)sizeof(mside_t));
    for (int i = 0; i < map->numsides; i++, p += len)
    {
        map->sides[i].xoffset = ReadLE16(p + SIDE_XOFFSET);
        map->sides[i].yoffset = ReadLE16(p + SIDE_YOFFSET);
        // The sector number ends both forms.
        map->sides[i].sector = ReadLE16(p + SIDE_SECTOR(len));
        if (map->sides[i].sector < 0)
        {
            OutOfRange(ML_SIDEDEFS, i);
        }
    }
    for (int i = 0; i < map->numlines; i++)
    {
        for (int s = 0; s < 2; s++)
        {
            int side = map->lines[i].sidenum[s];
            if (side < -1 || side >= map->numsides)
            {
                OutOfRange(ML_LINEDEFS, i);
            }
        }
    }
}

void M_LoadSectors(map_t* map, int len)
{
    const unsigned char* p = map->data[ML_SECTORS];
    map->sectorlen = len;
    map->numsectors = Records(map, ML_SECTORS, len);
    map->sectors = (msector_t*)W_Alloc((long long)map->numsectors * (long long)sizeof(msector_t));
    for (int i = 0; i < map->numsectors; i++, p += len)
    {
        msector_t* s = &map->sectors[i];
        s->floorheight = ReadLE16(p + SECTOR_FLOORHEIGHT);
        s->ceilingheight = ReadLE16(p + SECTOR_CEILINGHEIGHT);
        // The name forms put the two flat names before the light, the
        // number form two flat numbers.
        s->light = ReadLE16(p + SECTOR_LIGHT(len));
        s->special = ReadLE16(p + SECTOR_SPECIAL(len));
        s->tag = ReadLE16(p + SECTOR_TAG(len));
        s->flags = len == SECTOR_PC ? 0 : p[SECTOR_FLAGS(len)];
        s->vol = len == SECTOR_PC ? 0 : p[SECTOR_VOL(len)];
    }
    for (int i = 0; i < map->numsides; i++)
    {
        if (map->sides[i].sector >= map->numsectors)
        {
            OutOfRange(ML_SIDEDEFS, i);
        }
    }
}

// Reads LEAFS as far as it goes (M_ReadLeafs) and returns how many leaves
// came whole with every vertex in range; *exact tells whether the lump is
// that, one leaf per subsector, every seg index in range or -1, no byte
// left over.
static int ReadLeafs(const map_t* map, mleafs_t* leafs, bool* exact)
{
    memset(leafs, 0, sizeof(*leafs));
    const unsigned char* p = map->numlumps > ML_LEAFS ? map->data[ML_LEAFS] : nullptr;
    long long size = map->numlumps > ML_LEAFS ? map->size[ML_LEAFS] : 0;
    *exact = map->numlumps > ML_LEAFS;
    leafs->numleafs = map->numsubsectors;
    leafs->counts = (int*)W_Alloc((long long)leafs->numleafs * (long long)sizeof(int));
    // No more edges than the lump has room for.
    leafs->edges = (medge_t*)W_Alloc(size / LEAF_EDGE_SIZE * (long long)sizeof(medge_t));
    int whole = 0;
    long long at = 0;
    for (int i = 0; i < map->numsubsectors; i++)
    {
        leafs->counts[i] = 0;
        if (at + LEAF_COUNT_SIZE > size)
        {
            *exact = false;
            continue;
        }
        int n = ReadLE16(p + at);
        at += LEAF_COUNT_SIZE;
        if (n < 0 || at + (long long)n * LEAF_EDGE_SIZE > size)
        {
            *exact = false;
            at = size;
            continue;
        }
        medge_t* e = leafs->edges + leafs->numedges;
        bool inrange = true;
        for (int k = 0; k < n; k++, at += LEAF_EDGE_SIZE)
        {
            e[k].vertex = ReadLE16(p + at + LEAF_EDGE_VERTEX);
            e[k].seg = ReadLE16(p + at + LEAF_EDGE_SEG);
            inrange = inrange && InRange(e[k].vertex, map->numvertexes);
            if (!InRange(e[k].seg, map->numsegs))
            {
                *exact = *exact && e[k].seg == -1;
                e[k].seg = -1;
            }
        }
        *exact = *exact && inrange;
        if (inrange)
        {
            leafs->counts[i] = n;
            leafs->numedges += n;
            whole++;
        }
    }
    *exact = *exact && at == size;
    return whole;
}

bool M_ParseLeafs(const map_t* map, mleafs_t* leafs)
{
    bool exact;
    ReadLeafs(map, leafs, &exact);
    if (!exact)
    {
        M_FreeLeafs(leafs);
    }
    return exact;
}

int M_ReadLeafs(const map_t* map, mleafs_t* leafs)
{
    bool exact;
    return ReadLeafs(map, leafs, &exact);
}

unsigned char* M_LeafsLump(const mleafs_t* leafs, int32_t* size)
{
    long long n =
        (long long)leafs->numleafs * LEAF_COUNT_SIZE + (long long)leafs->numedges * LEAF_EDGE_SIZE;
    unsigned char* data = (unsigned char*)W_Alloc(n);
    unsigned char* p = data;
    const medge_t* e = leafs->edges;
    for (int i = 0; i < leafs->numleafs; i++)
    {
        WriteLE16(p, leafs->counts[i]);
        p += LEAF_COUNT_SIZE;
        for (int k = 0; k < leafs->counts[i]; k++, e++, p += LEAF_EDGE_SIZE)
        {
            WriteLE16(p + LEAF_EDGE_VERTEX, e->vertex);
            WriteLE16(p + LEAF_EDGE_SEG, e->seg);
        }
    }
    *size = (int32_t)n;
    return data;
}

void M_FreeLeafs(mleafs_t* leafs)
{
    free(leafs->counts);
    free(leafs->edges);
    memset(leafs, 0, sizeof(*leafs));
}

int M_OwnVertexes(const map_t* map)
{
    mleafs_t leafs;
    bool exact;
    if (ReadLeafs(map, &leafs, &exact) == 0)
    {
        // No leaf could be read: nothing was appended for them that could be
        // told apart.
        M_FreeLeafs(&leafs);
        return map->numvertexes;
    }
    // 1: a linedef or a seg uses it, 2: only a leaf does.
    unsigned char* use = (unsigned char*)W_Alloc(map->numvertexes);
    memset(use, 0, (size_t)map->numvertexes);
    for (int i = 0; i < leafs.numedges; i++)
    {
        use[leafs.edges[i].vertex] = 2;
    }
    for (int i = 0; i < map->numlines; i++)
    {
        use[map->lines[i].v1] = 1;
        use[map->lines[i].v2] = 1;
    }
    for (int i = 0; i < map->numsegs; i++)
    {
        use[map->segs[i].v1] = 1;
        use[map->segs[i].v2] = 1;
    }
    int own = map->numvertexes;
    if (exact)
    {
        while (own > 0 && use[own - 1] == 2)
        {
            own--;
        }
    }
    else
    {
        // The leaves behind the damage are not read, and the corners only
        // they use look unused. A builder appends corners leaf by leaf, in
        // SSECTORS order, so those come after the ones the leaves read use:
        // the trailing vertices that no linedef and no seg uses go from the
        // first of them that a leaf read uses.
        int run = own;
        while (run > 0 && use[run - 1] != 1)
        {
            run--;
        }
        for (int i = run; i < map->numvertexes; i++)
        {
            if (use[i] == 2)
            {
                own = i;
                break;
            }
        }
    }
    free(use);
    M_FreeLeafs(&leafs);
    return own;
}

void M_SetLump(map_t* map, int lump, unsigned char* data, int32_t size)
{
    free(map->data[lump]);
    map->data[lump] = data;
    map->size[lump] = size;
}

void M_StoreVertexes(map_t* map, const mvertex_t* added, int numadded)
{
    long long n = ((long long)map->numvertexes + numadded) * VERTEX_PSX;
    unsigned char* data = (unsigned char*)W_Alloc(n);
    unsigned char* p = data;
    for (int i = 0; i < map->numvertexes + numadded; i++, p += VERTEX_PSX)
    {
        const mvertex_t* v =
            i < map->numvertexes ? &map->vertexes[i] : &added[i - map->numvertexes];
        WriteLE32(p + VERTEX_X, v->x);
        WriteLE32(p + VERTEX_PSX_Y, v->y);
    }
    M_SetLump(map, ML_VERTEXES, data, (int32_t)n);
}

void M_StoreTree(map_t* map)
{
    long long n = (long long)map->numsegs * SEG_SIZE;
    unsigned char* data = (unsigned char*)W_Alloc(n);
    unsigned char* p = data;
    for (int i = 0; i < map->numsegs; i++, p += SEG_SIZE)
    {
        const mseg_t* s = &map->segs[i];
        WriteLE16(p + SEG_V1, s->v1);
        WriteLE16(p + SEG_V2, s->v2);
        WriteLE16(p + SEG_ANGLE, s->angle);
        WriteLE16(p + SEG_LINEDEF, s->linedef);
        WriteLE16(p + SEG_SIDE, s->side);
        WriteLE16(p + SEG_OFFSET, s->offset);
    }
    M_SetLump(map, ML_SEGS, data, (int32_t)n);

    n = (long long)map->numsubsectors * SSECTOR_SIZE;
    data = (unsigned char*)W_Alloc(n);
    p = data;
    for (int i = 0; i < map->numsubsectors; i++, p += SSECTOR_SIZE)
    {
        WriteLE16(p + SSECTOR_NUMSEGS, map->subsectors[i].numsegs);
        WriteLE16(p + SSECTOR_FIRSTSEG, map->subsectors[i].firstseg);
    }
    M_SetLump(map, ML_SSECTORS, data, (int32_t)n);

    n = (long long)map->numnodes * NODE_SIZE;
    data = (unsigned char*)W_Alloc(n);
    p = data;
    for (int i = 0; i < map->numnodes; i++, p += NODE_SIZE)
    {
        const mnode_t* node = &map->nodes[i];
        WriteLE16(p + NODE_X, node->x);
        WriteLE16(p + NODE_Y, node->y);
        WriteLE16(p + NODE_DX, node->dx);
        WriteLE16(p + NODE_DY, node->dy);
        for (int c = 0; c < 2; c++)
        {
            for (int k = 0; k < 4; k++)
            {
                WriteLE16(p + NODE_BBOX + 8 * c + 2 * k, node->bbox[c][k]);
            }
            WriteLE16(p + NODE_CHILDREN + 2 * c, node->children[c]);
        }
    }
    M_SetLump(map, ML_NODES, data, (int32_t)n);
}

// A 16.16 coordinate to the nearest whole unit, halves away from zero, kept
// within the 16-bit range of a PC vertex.
static int WholeUnit(int32_t c)
{
    long long v = c;
    long long whole = v >= 0 ? (v + 0x8000) >> 16 : -((-v + 0x8000) >> 16);
    return whole > INT16_MAX ? INT16_MAX : (int)whole;
}

int M_StorePcVertexes(map_t* map)
{
    long long n = (long long)map->numvertexes * VERTEX_PC;
    unsigned char* data = (unsigned char*)W_Alloc(n);
    unsigned char* p = data;
    int fractional = 0;
    for (int i = 0; i < map->numvertexes; i++, p += VERTEX_PC)
    {
        const mvertex_t* v = &map->vertexes[i];
        if ((v->x & 0xFFFF) != 0 || (v->y & 0xFFFF) != 0)
        {
            fractional++;
        }
        WriteLE16(p + VERTEX_X, WholeUnit(v->x));
        WriteLE16(p + VERTEX_PC_Y, WholeUnit(v->y));
    }
    M_SetLump(map, ML_VERTEXES, data, (int32_t)n);
    return fractional;
}

int M_StorePcSectors(map_t* map)
{
    long long n = (long long)map->numsectors * SECTOR_PC;
    unsigned char* data = (unsigned char*)W_Alloc(n);
    int lost = 0;
    for (int i = 0; i < map->numsectors; i++)
    {
        // The PC record is the PSX one up to its flags and value.
        memcpy(data + (long long)i * SECTOR_PC, map->data[ML_SECTORS] + (long long)i * SECTOR_PSX,
               SECTOR_PC);
        if (map->sectors[i].flags != 0 || map->sectors[i].vol != 0)
        {
            lost++;
        }
    }
    M_SetLump(map, ML_SECTORS, data, (int32_t)n);
    return lost;
}

void M_WriteMap(const map_t* map)
{
    for (int lump = 0; lump < map->numlumps; lump++)
    {
        W_PutLump(lump, map->data[lump], map->size[lump]);
    }
}

void M_FreeMap(map_t* map)
{
    for (int lump = 0; lump < map->numlumps; lump++)
    {
        free(map->data[lump]);
    }
    free(map->vertexes);
    free(map->lines);
    free(map->segs);
    free(map->subsectors);
    free(map->nodes);
    free(map->sides);
    free(map->sectors);
    memset(map, 0, sizeof(*map));
}
