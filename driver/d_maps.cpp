// SPDX-License-Identifier: MIT
// The whole-map modes and the taking out of one map: each works on the map
// that the driver loaded (map/) and writes the output through wad/'s
// writers.

#include "driver/d_maps.h"
#include "bsp/b_boxes.h"
#include "bsp/b_leafs.h"
#include "bsp/b_split.h"
#include "map/m_check.h"
#include "map/m_console.h"
#include "map/m_map.h"
#include "png/png_picture.h"
#include "sys/sys_console.h"
#include "sys/sys_msg.h"
#include "wad/w_wad.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// -LEAFS: LEAFS built from the map's nodes and segs, and the file laid out
// as the console's loader reads it. The loader takes an uncompressed lump to
// be the bytes up to the next entry's position, so the lumps lie back to
// back in directory order (the writers keep to that) and ENDOFWAD, empty,
// marks where LEAFS ends; it refuses a file whose header does not say IWAD.
mapresult_t D_BuildLeafs(map_t* map, const char* mapout)
{
    mapresult_t result = {};
    // The corners an earlier run appended go, so that a run on its own
    // output builds the same leaves again.
    map->numvertexes = M_OwnVertexes(map);

    // Leaves the console cannot clip are split, and the leaves built again
    // on the new tree; the boxes then hold the final leaves.
    bspleafs_t built;
    bspsplit_t split;
    if (B_BuildLeafs(map, &built) != BSP_OK || B_SplitLeafs(map, &built, &split) != BSP_OK ||
        B_NodeBoxes(map, &built) != BSP_OK)
    {
        B_FreeLeafs(&built);
        Sys_Error(MSG_NO_MEMORY);
    }
    if ((long long)map->numvertexes + built.numadded > MAP_VERTEXES_MAX)
    {
        int numvertexes = map->numvertexes + built.numadded;
        B_FreeLeafs(&built);
        Sys_Error(MSG_WOULD_HAVE_VERTEXES, numvertexes, MAP_VERTEXES_MAX);
    }
    M_StoreTree(map);
    M_StoreVertexes(map, built.added, built.numadded);
    int32_t size;
    unsigned char* leafs = M_LeafsLump(&built.leafs, &size);
    M_SetLump(map, ML_LEAFS, leafs, size);
    result.leaves = built.leafs.numleafs;
    result.added = built.numadded;

    if (built.numdegenerate > 0)
    {
        Sys_Report(mapout, MSG_DEGENERATE, built.numdegenerate);
    }
    if (split.split > 0)
    {
        Sys_Report(mapout, MSG_SPLIT, split.split, BSP_MAXEDGES, split.nodes);
    }
    if (split.over > 0)
    {
        Sys_Report(mapout, MSG_LEAVES_OVER, split.over, BSP_MAXEDGES);
    }
    static const int bigger[] = {ML_VERTEXES, ML_SEGS, ML_SSECTORS, ML_NODES, ML_LEAFS};
    for (int lump : bigger)
    {
        if (map->size[lump] > CONSOLE_LUMP_MAX)
        {
            char name[9];
            W_LumpName(lump, name);
            Sys_Report(mapout, MSG_LUMP_TOO_BIG, name, (int)map->size[lump], CONSOLE_LUMP_MAX);
        }
    }
    B_FreeLeafs(&built);

    W_SetIdentification("IWAD");
    M_WriteMap(map);
    return result;
}

// -PSX2PC: the map written back as the PC editors and node builders read a
// single map: PWAD, 4-byte whole-unit vertices, 26-byte sectors, no LEAFS
// nor ENDOFWAD (entry 12 goes only when that is its name; any other lump
// there is the map's neighbour and stays). The corners a leaf builder
// appended go with LEAFS, so that a PC map taken through -PC2PSX (and
// -LEAFS) comes back as it was. The driver has checked the map's form.
mapresult_t D_PsxToPc(map_t* map, const char* mapout)
{
    mapresult_t result = {};
    M_LoadSides(map, SIDE_NAMED);
    M_LoadSectors(map, SECTOR_PSX);

    map->numvertexes = M_OwnVertexes(map);
    int rounded = M_StorePcVertexes(map);
    int lost = M_StorePcSectors(map);
    if (rounded > 0)
    {
        Sys_Report(mapout, MSG_ROUNDED, rounded);
    }
    if (lost > 0)
    {
        Sys_Report(mapout, MSG_SECTOR_FIELDS, lost);
    }
    result.rounded = rounded;
    static const int psxonly[] = {ML_LEAFS, ML_ENDOFWAD};
    for (int lump : psxonly)
    {
        if (lump == ML_ENDOFWAD && !M_EntryIs(lump, M_MapLumpName(lump)))
        {
            continue;
        }
        M_SetLump(map, lump, (unsigned char*)W_Alloc(0), 0);
        W_DropEntry(lump);
        result.dropped++;
    }

    W_SetIdentification("PWAD");
    M_WriteMap(map);
    return result;
}

// The record form of SIDEDEFS or SECTORS that the numbers in use tell (see
// M_SideForm), or the longer one when both hold them: read in the shorter
// one, the lump would leave more than half of its records unused.
static int Settled(int form, int longer)
{
    return form != 0 ? form : longer;
}

// -PNG: a picture of the map, PC, PSX Doom or PSX Final Doom, into MAPOUT.
// The leaves are the map's own where its LEAFS holds them, built here for a
// PC map or an empty LEAFS, and read as far as they go from a broken one, so
// that a leaf that is missing or wrong shows as a hole. The picture's
// buffers are kept where a run that ends inside leaves them reachable, and
// freed at the next one.
static struct
{
    mleafs_t leafs;
    bspleafs_t built;
    ppoint_t* points;
    pline_t* lines;
    pleaf_t* pleafs;
    int* leafpoints;
    picture_t pic;
    unsigned char* png;
} drawn;

static void FreeDrawn(void)
{
    M_FreeLeafs(&drawn.leafs);
    B_FreeLeafs(&drawn.built);
    free(drawn.points);
    free(drawn.lines);
    free(drawn.pleafs);
    free(drawn.leafpoints);
    Png_FreePicture(&drawn.pic);
    free(drawn.png);
    memset(&drawn, 0, sizeof(drawn));
}

// The light of the sector a subsector lies in, from the side of the first of
// its segs that has one.
static int SubsectorLight(const map_t* map, int ss)
{
    const msubsector_t* sub = &map->subsectors[ss];
    for (int k = 0; k < sub->numsegs; k++)
    {
        const mseg_t* seg = &map->segs[sub->firstseg + k];
        int side = map->lines[seg->linedef].sidenum[seg->side];
        if (side >= 0)
        {
            return map->sectors[map->sides[side].sector].light;
        }
    }
    return PIC_NOLIGHT;
}

mapresult_t D_DrawPng(map_t* map, const char* mapout)
{
    mapresult_t result = {};
    FreeDrawn();
    if (map->size[ML_LINEDEFS] <= 0)
    {
        Sys_Error(MSG_NO_LINEDEFS);
    }
    bool pc = map->numlumps == PCMAPLUMPS;
    M_LoadSides(map, pc ? SIDE_NAMED : Settled(M_SideForm(map), SIDE_NAMED));
    static const int psxsectors[] = {SECTOR_PSX, SECTOR_FINAL};
    int pairs = map->sidelen == SIDE_NAMED ? SECTOR_PSX : SECTOR_FINAL;
    M_LoadSectors(map, pc ? SECTOR_PC : Settled(M_SectorForm(map, psxsectors, 2), pairs));

    const mleafs_t* leafs = &drawn.leafs;
    if (!M_ParseLeafs(map, &drawn.leafs))
    {
        if (pc || map->size[ML_LEAFS] == 0)
        {
            if (B_BuildLeafs(map, &drawn.built) != BSP_OK)
            {
                Sys_Error(MSG_NO_MEMORY);
            }
            leafs = &drawn.built.leafs;
        }
        else
        {
            int read = M_ReadLeafs(map, &drawn.leafs);
            if (read < map->numsubsectors)
            {
                Sys_Report(mapout, MSG_LEAFS_READ, read, map->numsubsectors);
            }
        }
    }

    int numpoints = map->numvertexes + drawn.built.numadded;
    drawn.points = (ppoint_t*)W_Alloc((long long)numpoints * (long long)sizeof(ppoint_t));
    for (int i = 0; i < numpoints; i++)
    {
        const mvertex_t* v =
            i < map->numvertexes ? &map->vertexes[i] : &drawn.built.added[i - map->numvertexes];
        drawn.points[i] = {v->x, v->y};
    }
    drawn.lines = (pline_t*)W_Alloc((long long)map->numlines * (long long)sizeof(pline_t));
    for (int i = 0; i < map->numlines; i++)
    {
        const mline_t* l = &map->lines[i];
        drawn.lines[i] = {l->v1, l->v2, l->sidenum[1] != -1};
    }
    drawn.pleafs = (pleaf_t*)W_Alloc((long long)leafs->numleafs * (long long)sizeof(pleaf_t));
    for (int i = 0; i < leafs->numleafs; i++)
    {
        drawn.pleafs[i] = {leafs->counts[i], SubsectorLight(map, i)};
    }
    drawn.leafpoints = (int*)W_Alloc((long long)leafs->numedges * (long long)sizeof(int));
    for (int i = 0; i < leafs->numedges; i++)
    {
        drawn.leafpoints[i] = leafs->edges[i].vertex;
    }
    pmap_t pmap = {drawn.points, numpoints,       drawn.lines,     map->numlines,
                   drawn.pleafs, leafs->numleafs, drawn.leafpoints};
    int code = Png_DrawMap(&pmap, &drawn.pic);
    if (code == PIC_ONEPOINT)
    {
        Sys_Error(MSG_ONE_POINT);
    }
    int size = 0;
    drawn.png = code == PIC_OK ? Png_Encode(&drawn.pic, &size) : nullptr;
    if (drawn.png == nullptr)
    {
        Sys_Error(MSG_NO_MEMORY);
    }
    W_WriteOutput(drawn.png, size);
    result.leaves = leafs->numleafs;
    result.width = drawn.pic.width;
    result.height = drawn.pic.height;
    result.bytes = size;
    FreeDrawn();
    return result;
}

static bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool D_MapMarkerMode(const char* mode)
{
    size_t len = strlen(mode);
    if (len == 6 && strncmp(mode, "-MAP", 4) == 0)
    {
        return IsDigit(mode[4]) && IsDigit(mode[5]);
    }
    return len == 5 && mode[0] == '-' && mode[1] == 'E' && IsDigit(mode[2]) && mode[3] == 'M' &&
           IsDigit(mode[4]);
}

// -MAP07 and the like: the map of that marker, its marker and the entries
// that belong to it, copied as they are into a PWAD of its own, as every map
// mode reads the map at the start of its input. A marker is the entry of
// that name right before THINGS, empty or not (Doom never reads a marker's
// bytes); of several, the last, as Doom's W_GetNumForName finds it.
int D_ExtractMap(char** argv)
{
    Read_MapWad(argv[1]);
    const char* want = argv[0] + 1;
    int first = -1;
    int found = 0;
    for (int i = 0; i < numlumps; i++)
    {
        if (M_IsMarker(i) && M_EntryIs(i, want))
        {
            first = i;
            found++;
        }
    }
    if (first < 0)
    {
        // The maps it has, in directory order, as many as the line holds.
        static char maps[1024];
        size_t n = 0;
        for (int i = 0; i < numlumps; i++)
        {
            if (M_IsMarker(i) && n + 14 > sizeof(maps))
            {
                snprintf(maps + n, sizeof(maps) - n, " ...");
                break;
            }
            if (M_IsMarker(i))
            {
                char name[9];
                W_LumpName(i, name);
                n += (size_t)snprintf(maps + n, sizeof(maps) - n, n == 0 ? "%s" : " %s", name);
            }
        }
        Sys_Error(MSG_NO_SUCH_MAP, argv[1], want, n == 0 ? "ninguno" : maps);
    }
    if (found > 1)
    {
        char name[9];
        W_LumpName(first, name);
        Sys_Report(argv[1], MSG_LAST_MARKER, name, found, first);
    }
    int count = M_MapLength(first);
    W_CheckUncompressed(first, count);
    W_CheckLumpBounds(first, count, false);
    long long end = WAD_HEADER_SIZE;
    for (int i = first; i < first + count; i++)
    {
        end += lumpinfo[i].size > 0 ? lumpinfo[i].size : 0;
    }
    W_CheckOutputSize(argv[2], end);

    Create_MapWad(argv[2]);
    for (int i = 0; i < numlumps; i++)
    {
        if (i >= first && i < first + count)
        {
            CopyLump(i, false, false);
        }
        else
        {
            W_DropEntry(i);
        }
    }
    W_SetIdentification("PWAD");
    Finish_MapWad(false);
    free(lumpinfo);
    lumpinfo = nullptr;
    return count;
}
