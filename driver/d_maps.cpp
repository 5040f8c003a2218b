// SPDX-License-Identifier: MIT
// The whole-map modes and the taking out of one map: each loads what it
// needs of the map (map/), works on the arrays, and writes the output through
// wad/'s writers.

#include "driver/d_maps.h"
#include "bsp/b_leafs.h"
#include "map/m_check.h"
#include "map/m_console.h"
#include "map/m_map.h"
#include "png/p_picture.h"
#include "sys/sys_console.h"
#include "wad/w_wad.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// -LEAFS: the map whole, its LEAFS built from its nodes and segs, and the
// file laid out as the console's loader reads it. The loader takes an
// uncompressed lump to be the bytes up to the next entry's position, so the
// lumps lie back to back in directory order (the writers keep to that) and
// ENDOFWAD, empty, marks where LEAFS ends; it refuses a file whose header
// does not say IWAD.
static map_t map;

void D_BuildLeafs(void)
{
    M_LoadMap(&map, PSXMAPLUMPS);
    // The corners an earlier run appended go, so that a run on its own
    // output builds the same leaves again.
    map.numvertexes = M_OwnVertexes(&map);

    bspleafs_t built;
    if (B_BuildLeafs(&map, &built) != BSP_OK)
    {
        Sys_Error("Memoria insuficiente\n");
    }
    if ((long long)map.numvertexes + built.numadded > MAP_VERTEXES_MAX)
    {
        int numvertexes = map.numvertexes + built.numadded;
        B_FreeLeafs(&built);
        Sys_Error("El mapa tendria %d vertices, mas de %d\n", numvertexes, MAP_VERTEXES_MAX);
    }
    M_StoreVertexes(&map, built.added, built.numadded);
    int32_t size;
    unsigned char* leafs = M_LeafsLump(&built.leafs, &size);
    M_SetLump(&map, ML_LEAFS, leafs, size);

    if (built.numdegenerate > 0)
    {
        fprintf(
            stderr,
            "%d subsectores sin region (vacia o de menos de una unidad): su hoja son sus segs\n",
            built.numdegenerate);
    }
    static const int bigger[] = {ML_VERTEXES, ML_LEAFS};
    for (int lump : bigger)
    {
        if (map.size[lump] > CONSOLE_LUMP_MAX)
        {
            char name[9];
            W_LumpName(lump, name);
            fprintf(stderr, "Aviso: el lump %s ocupa %d bytes, la consola solo carga %d\n", name,
                    (int)map.size[lump], CONSOLE_LUMP_MAX);
        }
    }
    B_FreeLeafs(&built);

    W_SetIdentification("IWAD");
    Create_MapWad(mapoutname);
    M_WriteMap(&map);
    M_FreeMap(&map);
}

// -PSX2PC: the map whole, written back as the PC editors and node builders
// read a single map: PWAD, 4-byte whole-unit vertices, 26-byte sectors, no
// LEAFS nor ENDOFWAD. The corners a leaf builder appended go with LEAFS, so
// that a PC map taken through -PC2PSX (and -LEAFS) comes back as it was.
void D_PsxToPc(void)
{
    M_LoadMap(&map, PSXMAPLUMPS);
    // PSX Final Doom's numbered sides or sectors, told from the highest
    // numbers in use; a form that this leaves unsettled is taken to be PSX
    // Doom's, whose loader then refuses a size that is not whole records.
    static const int sectorforms[] = {SECTOR_PSX, SECTOR_FINAL};
    bool numbered = M_SideForm(&map) == SIDE_NUMBERED;
    if (!numbered)
    {
        M_LoadSides(&map, SIDE_NAMED);
        numbered = M_SectorForm(&map, sectorforms, 2) == SECTOR_FINAL;
    }
    if (numbered)
    {
        Sys_Error("El archivo %s tiene un mapa de PSX Final Doom, use -FINAL2DOOM antes\n",
                  mapinname);
    }
    M_LoadSectors(&map, SECTOR_PSX);

    map.numvertexes = M_OwnVertexes(&map);
    int rounded = M_StorePcVertexes(&map);
    int lost = M_StorePcSectors(&map);
    if (rounded > 0)
    {
        fprintf(stderr, "%d vertices con fraccion, redondeados a la unidad mas cercana\n", rounded);
    }
    if (lost > 0)
    {
        fprintf(stderr,
                "%d sectores con flags o vol distintos de cero, que un mapa de PC no guarda\n",
                lost);
    }
    static const int psxonly[] = {ML_LEAFS, ML_ENDOFWAD};
    for (int lump : psxonly)
    {
        M_SetLump(&map, lump, (unsigned char*)W_Alloc(0), 0);
        W_DropEntry(lump);
    }

    W_SetIdentification("PWAD");
    Create_MapWad(mapoutname);
    M_WriteMap(&map);
    M_FreeMap(&map);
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
// that a leaf that is missing or wrong shows as a hole. What a run holds is
// kept where a run that ends inside leaves it reachable, and freed at the
// next one.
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
    P_FreePicture(&drawn.pic);
    free(drawn.png);
    memset(&drawn, 0, sizeof(drawn));
}

// The light of the sector a subsector lies in, from the side of the first of
// its segs that has one.
static int SubsectorLight(int ss)
{
    const msubsector_t* sub = &map.subsectors[ss];
    for (int k = 0; k < sub->numsegs; k++)
    {
        const mseg_t* seg = &map.segs[sub->firstseg + k];
        int side = map.lines[seg->linedef].sidenum[seg->side];
        if (side >= 0)
        {
            return map.sectors[map.sides[side].sector].light;
        }
    }
    return PIC_NOLIGHT;
}

void D_DrawPng(void)
{
    FreeDrawn();
    if (lumpinfo[ML_LINEDEFS].size <= 0)
    {
        Sys_Error("El mapa no tiene LINEDEFS\n");
    }
    int maplumps = M_MapLumps();
    if (maplumps > numlumps)
    {
        Sys_Error("El archivo %s tiene %d lumps y el modo %s necesita %d\n", mapinname,
                  (int)numlumps, "-PNG", maplumps);
    }
    W_CheckUncompressed(maplumps);
    M_LoadMap(&map, maplumps);
    bool pc = maplumps == PCMAPLUMPS;
    M_LoadSides(&map, pc ? SIDE_NAMED : Settled(M_SideForm(&map), SIDE_NAMED));
    static const int psxsectors[] = {SECTOR_PSX, SECTOR_FINAL};
    int pairs = map.sidelen == SIDE_NAMED ? SECTOR_PSX : SECTOR_FINAL;
    M_LoadSectors(&map, pc ? SECTOR_PC : Settled(M_SectorForm(&map, psxsectors, 2), pairs));

    const mleafs_t* leafs = &drawn.leafs;
    if (!M_ParseLeafs(&map, &drawn.leafs))
    {
        if (pc || map.size[ML_LEAFS] == 0)
        {
            if (B_BuildLeafs(&map, &drawn.built) != BSP_OK)
            {
                Sys_Error("Memoria insuficiente\n");
            }
            leafs = &drawn.built.leafs;
        }
        else
        {
            int read = M_ReadLeafs(&map, &drawn.leafs);
            fprintf(stderr,
                    "Aviso: LEAFS tiene %d hojas legibles para %d subsectores, las demas "
                    "quedan en negro\n",
                    read, map.numsubsectors);
        }
    }

    int numpoints = map.numvertexes + drawn.built.numadded;
    drawn.points = (ppoint_t*)W_Alloc((long long)numpoints * (long long)sizeof(ppoint_t));
    for (int i = 0; i < numpoints; i++)
    {
        const mvertex_t* v =
            i < map.numvertexes ? &map.vertexes[i] : &drawn.built.added[i - map.numvertexes];
        drawn.points[i] = {v->x, v->y};
    }
    drawn.lines = (pline_t*)W_Alloc((long long)map.numlines * (long long)sizeof(pline_t));
    for (int i = 0; i < map.numlines; i++)
    {
        const mline_t* l = &map.lines[i];
        drawn.lines[i] = {l->v1, l->v2, l->sidenum[1] != -1};
    }
    drawn.pleafs = (pleaf_t*)W_Alloc((long long)leafs->numleafs * (long long)sizeof(pleaf_t));
    for (int i = 0; i < leafs->numleafs; i++)
    {
        drawn.pleafs[i] = {leafs->counts[i], SubsectorLight(i)};
    }
    drawn.leafpoints = (int*)W_Alloc((long long)leafs->numedges * (long long)sizeof(int));
    for (int i = 0; i < leafs->numedges; i++)
    {
        drawn.leafpoints[i] = leafs->edges[i].vertex;
    }
    pmap_t pmap = {drawn.points, numpoints,       drawn.lines,     map.numlines,
                   drawn.pleafs, leafs->numleafs, drawn.leafpoints};
    int code = P_DrawMap(&pmap, &drawn.pic);
    if (code == PIC_ONEPOINT)
    {
        Sys_Error("Los LINEDEFS del mapa no pasan de un punto\n");
    }
    int size = 0;
    drawn.png = code == PIC_OK ? P_EncodePng(&drawn.pic, &size) : nullptr;
    if (drawn.png == nullptr)
    {
        Sys_Error("Memoria insuficiente\n");
    }
    W_WriteOutput(mapoutname, drawn.png, size);
    FreeDrawn();
    M_FreeMap(&map);
}

// Whether mode names a map marker: "-MAP" and two digits, or "-E", a digit,
// "M" and a digit.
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

// The entries that -MAP07 and the like wrote, for the summary.
int extractedlumps;

// -MAP07 and the like: the map of that marker, its marker and the entries
// that belong to it, copied as they are into a PWAD of its own, as every map
// mode reads the map at the start of its input.
void D_ExtractMap(char** argv)
{
    Read_MapWad(argv[1]);
    const char* want = argv[0] + 1;
    int first = 0;
    while (first < numlumps && !(M_IsMarker(first) && M_EntryIs(first, want)))
    {
        first++;
    }
    if (first == numlumps)
    {
        // The maps it has, in directory order, as many as the line holds.
        static char found[1024];
        size_t n = 0;
        for (int i = 0; i < numlumps; i++)
        {
            if (M_IsMarker(i) && n + 14 > sizeof(found))
            {
                snprintf(found + n, sizeof(found) - n, " ...");
                break;
            }
            if (M_IsMarker(i))
            {
                char name[9];
                W_LumpName(i, name);
                n += (size_t)snprintf(found + n, sizeof(found) - n, n == 0 ? "%s" : " %s", name);
            }
        }
        Sys_Error("El archivo %s no tiene el mapa %s; sus mapas: %s\n", argv[1], want,
                  n == 0 ? "ninguno" : found);
    }
    int count = M_MapLength(first);
    M_CheckPlainEntries(first, count);
    W_CheckLumpBounds(true);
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
    extractedlumps = count;
    free(lumpinfo);
    lumpinfo = nullptr;
}
