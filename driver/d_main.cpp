// SPDX-License-Identifier: MIT
// vorlan: rewrites one Doom map between the PC Doom, PSX Doom and PSX Final
// Doom formats, or compresses and expands every lump of a WAD with the
// console releases' LZ codec.
//
// Usage: vorlan MODO MAPIN MAPOUT. Every run ends with exit status 1, a
// finished one too, and with a key wait so a console window stays readable;
// with VORLAN_BATCH=1, for scripts, without the wait, and with status 0 when
// MAPOUT was written. vorlan --help and vorlan --version exit 0.

#include "bsp/b_leafs.h"
#include "convert/c_convert.h"
#include "convert/c_names.h"
#include "map/m_check.h"
#include "map/m_console.h"
#include "map/m_map.h"
#include "png/p_picture.h"
#include "sys/sys_args.h"
#include "sys/sys_console.h"
#include "wad/w_wad.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char* const banner[] = {
    "     #######################(TOLMERAK)########################\n",
    "     #                     MAP CONVERSOR                     #\n",
    "     #           PSXDOOM A PSXFINALDOOM Y VISEVERSA          #\n",
    "     #                      VERSION 1.0                      #\n",
    "     #                                                       #\n",
    "     # MODO DE USO:                                          #\n",
    "     # (-PC2PSX)     Convierte Mapa Pc Doom a Psx Doom       #\n",
    "     # (-DOOM2FINAL) Convierte Mapa Psx Doom a Psx FinalDoom #\n",
    "     # (-FINAL2DOOM) Convierte Mapa Psx FinalDoom a Psx Doom #\n",
    "     # (-ENCODE) Encodifica todos los lumps                  #\n",
    "     # (-DECODE) Decodifica todos los lumps                  #\n",
    "     #                                                       #\n",
    "     # VORLAN MODO MAPIN MAPOUT                              #\n",
    "     #######################(TOLMERAK)########################\n",
    "\n",
};

// The modes added since the banner was made, a line each.
static const char* const newmodes[] = {
    "     (-LEAFS) Construye las hojas (LEAFS) de un mapa Psx Doom o Psx FinalDoom\n",
    "     (-PSX2PC) Convierte Mapa Psx Doom a Pc Doom\n",
    "     (-TEST) Comprueba los lumps comprimidos de MAPIN: VORLAN -TEST MAPIN -\n",
    "     (-PNG) Dibuja un mapa Pc, Psx Doom o Psx FinalDoom en una imagen PNG\n",
    "     (-MAP01, -E1M1, ...) Saca ese mapa a un WAD propio\n",
};

#ifndef VORLAN_VERSION
#error "VORLAN_VERSION is the project version of CMakeLists.txt"
#endif

// What --help prints behind the banner: the modes added since, the name
// files, the environment and the exit status. One line each, printed with
// the newline behind it.
static const char* const helptext[] = {
    "Modes beyond the banner:",
    "  -LEAFS  builds the LEAFS lump of a PSX map (leaf polygons)",
    "  -PSX2PC converts a PSX Doom map back to a PC Doom map",
    "  -PNG    draws a PC Doom, PSX Doom or PSX Final Doom map into a PNG picture,",
    "          MAPOUT",
    "  -TEST   checks every compressed lump of MAPIN, as vorlan -TEST MAPIN -:",
    "          each stream must end within the bytes of its entry and expand to",
    "          its directory size; bad entries are reported on stderr by index",
    "          and name, and nothing is written",
    "  -MAP01 ... -MAP99, -E1M1 ... -E9M9",
    "          takes the map of that marker name, its marker and its entries,",
    "          out of a WAD of many maps into a PWAD of its own; the map modes",
    "          read the map at the start of their input",
    "",
    "  vorlan --help, vorlan -h   this text",
    "  vorlan --version           the version",
    "",
    "Name files: TEXTURES.txt and FLATS.txt, read in every mode, before the mode",
    "is looked at, from the working folder (the one vorlan is run in); the run",
    "stops when either is missing. Names are separated by white space, at most 8",
    "characters long, at most 2048 of each file; a name's position, from 0, is",
    "its number in PSX Final Doom maps.",
    "",
    "Environment:",
    "  VORLAN_THREADS=N  worker threads of -ENCODE, -DECODE and -TEST (default:",
    "                    one per processor, one fewer above 8, at most 16;",
    "                    1 starts none)",
    "  VORLAN_BATCH=1    for scripts, make and CI: no key is awaited, stdin is",
    "                    never read, and a summary goes to stderr at the end",
    "",
    "Exit status: 1 after every run, a finished one too: MAPOUT and the absence",
    "of an error line tell success. With VORLAN_BATCH=1: 0 when MAPOUT was",
    "written (with -TEST: when no compressed lump is bad), 1 when not.",
    "--help, -h and --version exit 0.",
};

// Prints the help text or the version for --help, -h and --version; false
// for any other argument.
static bool PrintHelp(const char* arg)
{
    if (strcmp(arg, "--version") == 0)
    {
        printf("vorlan %s\n", VORLAN_VERSION);
        return true;
    }
    if (strcmp(arg, "--help") != 0 && strcmp(arg, "-h") != 0)
    {
        return false;
    }
    for (const char* line : banner)
    {
        fputs(line, stdout);
    }
    for (const char* line : helptext)
    {
        fputs(line, stdout);
        fputc('\n', stdout);
    }
    return true;
}

// Which argument a progress line names.
#define ARG_NONE 0
#define ARG_MAPIN 1
#define ARG_MAPOUT 2

// A map plan: for each of the map's lump indices, the record form that
// converts it, or null for a plain copy. Indices: 0 marker, 1 THINGS,
// 2 LINEDEFS, 3 SIDEDEFS, 4 VERTEXES, 5 SEGS, 6 SSECTORS, 7 NODES,
// 8 SECTORS, 9 REJECT, 10 BLOCKMAP, 11 LEAFS, 12 ENDOFWAD. Lumps are found
// by index alone, never by name.
typedef const recordform_t* plan_t[PSXMAPLUMPS];

static const plan_t pc2psx = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &vertexesform, // VERTEXES
    nullptr,
    nullptr,
    nullptr,
    &sectorsforms[PC_TO_PSX], // SECTORS
};
static const plan_t doom2final = {
    nullptr,
    nullptr,
    nullptr,
    &sidefsforms[TO_NUMBERS], // SIDEDEFS
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &sectorsforms[TO_NUMBERS], // SECTORS
};
static const plan_t final2doom = {
    nullptr,
    nullptr,
    nullptr,
    &sidefsforms[TO_NAMES], // SIDEDEFS
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &sectorsforms[TO_NAMES], // SECTORS
};

typedef struct
{
    const char* name;
    const char* progress; // printed before the input is opened, or null
    int progressarg;
    const plan_t* plan; // the map's lumps; null: none, every entry copied
    int planlen;        // the map's lumps: entries 0 to planlen - 1
    // A mode that works on the whole map instead of lump by lump: it writes
    // the map's lumps itself.
    void (*wholemap)(void);
    bool decode;
    bool encode;
    bool psxentries; // add LEAFS and ENDOFWAD to the output
} modeinfo_t;

static void BuildLeafs(void);
static void PsxToPc(void);
static void DrawPng(void);

static const modeinfo_t modes[] = {
    {"-ENCODE", "Comprimiendo %s...\n", ARG_MAPOUT, nullptr, 0, nullptr, false, true, false},
    {"-DECODE", "Decomprimiendo %s...\n", ARG_MAPIN, nullptr, 0, nullptr, true, false, false},
    {"-PC2PSX", nullptr, ARG_NONE, &pc2psx, PCMAPLUMPS, nullptr, false, false, true},
    {"-DOOM2FINAL", nullptr, ARG_NONE, &doom2final, PSXMAPLUMPS, nullptr, false, false, false},
    {"-FINAL2DOOM", nullptr, ARG_NONE, &final2doom, PSXMAPLUMPS, nullptr, false, false, false},
    {"-LEAFS", nullptr, ARG_NONE, nullptr, PSXMAPLUMPS, BuildLeafs, false, false, false},
    {"-PSX2PC", nullptr, ARG_NONE, nullptr, PSXMAPLUMPS, PsxToPc, false, false, false},
    // Checks the compressed lumps and writes nothing (RunCheck).
    {"-TEST", nullptr, ARG_NONE, nullptr, 0, nullptr, true, false, false},
    {"-PNG", nullptr, ARG_NONE, nullptr, PCMAPLUMPS, DrawPng, false, false, false},
};

static bool IsCheckMode(const modeinfo_t* mode)
{
    return strcmp(mode->name, "-TEST") == 0;
}

// -LEAFS: the map whole, its LEAFS built from its nodes and segs, and the
// file laid out as the console's loader reads it. The loader takes an
// uncompressed lump to be the bytes up to the next entry's position, so the
// lumps lie back to back in directory order (the writers keep to that) and
// ENDOFWAD, empty, marks where LEAFS ends; it refuses a file whose header
// does not say IWAD.
static map_t map;

static void BuildLeafs(void)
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
static void PsxToPc(void)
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

static void DrawPng(void)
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

// Bytes that the plan's writer of lump writes, known from the entry alone.
static long long StepSize(const modeinfo_t* mode, int lump)
{
    const recordform_t* form = (*mode->plan)[lump];
    int32_t size = lumpinfo[lump].size;
    if (form != nullptr)
    {
        return W_RewrittenSize(size, form);
    }
    return size > 0 ? size : 0;
}

// Where the output's lump data will end at least: exactly, for the plans of
// plain copies and conversions. A lump that is compressed, or a marked one
// that is expanded, counts nothing, since only its stream tells its length.
static long long PlannedEnd(const modeinfo_t* mode)
{
    long long end = WAD_HEADER_SIZE;
    int lump = 0;
    for (; mode->plan != nullptr && lump < mode->planlen; lump++)
    {
        end += StepSize(mode, lump);
    }
    return end + W_CopiedSize(lump, mode->decode, mode->encode);
}

// Ends the run on an input that is no map read by index: entry lump's name
// shows that the lumps are not where the modes read them (M_StrangeEntry).
// The message names what was found, and where the WAD holds a map further
// on, the mode that takes it out.
static void NotAMap(const char* mapin, int lump)
{
    char found[9];
    W_LumpName(lump, found);
    int map = M_FirstMap(1);
    if (map > 0)
    {
        char name[9];
        W_LumpName(map, name);
        Sys_Error("El archivo %s no es un mapa (la entrada %d es %s, no %s); saque uno con -%s\n",
                  mapin, lump, found, M_MapLumpName(lump), name);
    }
    Sys_Error("El archivo %s no es un mapa (la entrada %d es %s, no %s)\n", mapin, lump, found,
              M_MapLumpName(lump));
}

// The sidedef and sector forms that the sizes settle (highest numbers in
// use against the lumps' sizes), against those of the mode's input; a form
// the sizes leave open is converted as the mode says.
static void CheckRecordForms(const modeinfo_t* mode, const char* mapin)
{
    bool tofinal = mode->plan == &doom2final;
    int sidelen = tofinal ? SIDE_NAMED : SIDE_NUMBERED;
    unsigned char* lines = W_ReadLump(ML_LINEDEFS);
    unsigned char* sides = W_ReadLump(ML_SIDEDEFS);
    int sideform = M_SideFormOf(lines, lumpinfo[ML_LINEDEFS].size, lumpinfo[ML_SIDEDEFS].size);
    static const int sectorforms[] = {SECTOR_PSX, SECTOR_FINAL};
    int sectorform = 0;
    if (sideform == sidelen)
    {
        sectorform = M_SectorFormOf(sides, lumpinfo[ML_SIDEDEFS].size, sidelen,
                                    lumpinfo[ML_SECTORS].size, sectorforms, 2);
    }
    free(lines);
    free(sides);
    bool wrong = (sideform != 0 && sideform != sidelen) ||
                 (sectorform != 0 && sectorform != (tofinal ? SECTOR_PSX : SECTOR_FINAL));
    if (wrong && tofinal)
    {
        Sys_Error(
            "El archivo %s tiene un mapa de PSX Final Doom, no de PSX Doom: use -FINAL2DOOM\n",
            mapin);
    }
    if (wrong)
    {
        Sys_Error(
            "El archivo %s tiene un mapa de PSX Doom, no de PSX Final Doom: use -DOOM2FINAL\n",
            mapin);
    }
}

// What a map mode's input must be, checked before anything is written; the
// lumps are still read by index. Returns how many entries behind the map
// the run leaves out: -PC2PSX drops the GL nodes that follow BLOCKMAP, since
// the console reads entry 11 as LEAFS.
static int CheckMapInput(const modeinfo_t* mode, const char* mapin)
{
    if (mode->plan == nullptr && mode->wholemap == nullptr)
    {
        return 0;
    }
    int strange = M_StrangeEntry(PCMAPLUMPS);
    if (strange != 0)
    {
        NotAMap(mapin, strange);
    }
    if (mode->planlen == PSXMAPLUMPS)
    {
        if (!M_EntryIs(ML_LEAFS, M_MapLumpName(ML_LEAFS)))
        {
            Sys_Error("El archivo %s tiene un mapa de PC Doom, use -PC2PSX antes\n", mapin);
        }
        strange = M_StrangeEntry(PSXMAPLUMPS);
        if (strange != 0)
        {
            NotAMap(mapin, strange);
        }
    }
    if (mode->plan == &doom2final || mode->plan == &final2doom)
    {
        CheckRecordForms(mode, mapin);
    }
    if (!mode->psxentries)
    {
        return 0;
    }
    // It rewrites only VERTEXES and SECTORS: a PSX map without either has
    // nothing that it would spoil.
    if (M_EntryIs(ML_LEAFS, M_MapLumpName(ML_LEAFS)) &&
        (lumpinfo[ML_VERTEXES].size > 0 || lumpinfo[ML_SECTORS].size > 0))
    {
        Sys_Error("El archivo %s ya tiene un mapa de PSX (la entrada 11 es LEAFS), use -LEAFS o "
                  "-PSX2PC\n",
                  mapin);
    }
    int gl = M_GLEntries(PCMAPLUMPS);
    for (int i = PCMAPLUMPS; i < PCMAPLUMPS + gl; i++)
    {
        W_DropEntry(i);
    }
    if (gl > 0)
    {
        fprintf(stderr,
                "Sin los %d lumps GL_ de detras de BLOCKMAP: la consola lee la entrada 11 "
                "como LEAFS\n",
                gl);
    }
    return gl;
}

// Whether the mode writes a map for the console, whose loader's limits are
// reported after the run.
static bool WritesConsoleMap(const modeinfo_t* mode)
{
    return mode->psxentries || mode->plan == &doom2final || mode->plan == &final2doom ||
           mode->wholemap == BuildLeafs;
}

// THINGS as the input has it (every map mode copies it), for the report;
// kept where a run that ends half way leaves it reachable.
static unsigned char* things;

static void RunMode(const modeinfo_t* mode, char** argv)
{
    free(things);
    things = nullptr;
    if (mode->progress != nullptr)
    {
        printf(mode->progress, argv[mode->progressarg]);
    }
    Read_MapWad(argv[1]);
    if (numlumps < mode->planlen)
    {
        if (mode->planlen == PSXMAPLUMPS && numlumps >= PCMAPLUMPS &&
            M_StrangeEntry(PCMAPLUMPS) == 0)
        {
            fprintf(stderr, "El archivo %s tiene un mapa de PC Doom, use -PC2PSX antes\n", argv[1]);
        }
        Sys_Error("El archivo %s tiene %d lumps y el modo %s necesita %d\n", argv[1], (int)numlumps,
                  mode->name, mode->planlen);
    }
    // A map's own lumps must be plain records; a compressed one is named
    // before anything else about it, as its expanded size would otherwise
    // read as a lump running out of the file.
    W_CheckUncompressed(mode->planlen);
    W_CheckLumps(mode->decode || mode->encode);
    // Entries may share their data, so an output far larger than MAPIN is
    // refused before gigabytes of it are written.
    W_CheckOutputSize(argv[2], PlannedEnd(mode));
    int leftout = CheckMapInput(mode, argv[1]);
    int32_t thingsize = 0;
    if (WritesConsoleMap(mode))
    {
        things = W_ReadLump(ML_THINGS);
        thingsize = lumpinfo[ML_THINGS].size;
    }

    int lump = 0;
    if (mode->wholemap != nullptr)
    {
        mapoutname = argv[2];
        mode->wholemap();
        // A mode that put a file of its own in place (-PNG) copies nothing.
        lump = mapout != nullptr ? mode->planlen : numlumps;
    }
    else
    {
        Create_MapWad(argv[2]);
        for (; mode->plan != nullptr && lump < mode->planlen; lump++)
        {
            const recordform_t* form = (*mode->plan)[lump];
            if (form != nullptr)
            {
                W_RewriteRecords(lump, form);
            }
            else
            {
                CopyLump(lump, false, false);
            }
        }
    }
    // Entries behind a map's own lumps are carried over as plain copies, so
    // that every entry of the output points at its own data.
    W_CopyLumps(lump + leftout, mode->decode, mode->encode);

    Finish_MapWad(mode->psxentries);
    if (things != nullptr)
    {
        M_ReportConsole(things, thingsize, mode->planlen);
    }
    C_ReportMisses();
    free(lumpinfo);
    lumpinfo = nullptr;
}

// Whether mode names a map marker: "-MAP" and two digits, or "-E", a digit,
// "M" and a digit.
static bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

static bool MapMarkerMode(const char* mode)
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
static int extractedlumps;

// -MAP07 and the like: the map of that marker, its marker and the entries
// that belong to it, copied as they are into a PWAD of its own, as every map
// mode reads the map at the start of its input.
static void ExtractMap(char** argv)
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
    W_CheckLumps(true);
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

// The run as the batch summary tells it: its mode once known, MAPIN and
// MAPOUT.
static const modeinfo_t* runmode;
static const char* runin;
static const char* runout;
static bool checkdone; // -TEST has checked every entry

// The line of -TEST: how many marked lumps were checked and how many of them
// are bad.
static void CheckResult(void)
{
    Sys_Report("vorlan: %s: %d compressed lumps checked, %d bad, %lld ms\n", runin, checkedlumps,
               badlumps, Sys_Milliseconds());
}

// The summary of a batch run on stderr, told whether MAPOUT was written.
static void Summary(bool written)
{
    long long ms = Sys_Milliseconds();
    if (runout == nullptr || (runmode == nullptr && !written))
    {
        Sys_Report("vorlan: nothing written, %lld ms\n", ms);
    }
    else if (runmode == nullptr)
    {
        // -MAP07 and the like, the modes that are no row of the table.
        Sys_Report("vorlan: %s written: %d lumps of the map, %lld ms\n", runout, extractedlumps,
                   ms);
    }
    else if (IsCheckMode(runmode))
    {
        if (checkdone)
        {
            CheckResult();
        }
        else
        {
            Sys_Report("vorlan: %s not checked, %lld ms\n", runin, ms);
        }
    }
    else if (!written)
    {
        Sys_Report("vorlan: %s not written, %lld ms\n", runout, ms);
    }
    else if (runmode->plan == nullptr)
    {
        // Output over input, in thousandths.
        long long ratio =
            mapinlength > 0 ? (mapoutlength * 1000 + mapinlength / 2) / mapinlength : 0;
        Sys_Report("vorlan: %s written: %d lumps, %lld bytes in, %lld out, ratio %lld.%03lld, "
                   "%lld ms\n",
                   runout, (int)numlumps, mapinlength, mapoutlength, ratio / 1000, ratio % 1000,
                   ms);
    }
    else
    {
        Sys_Report("vorlan: %s written: %lld records converted, %lld lookups, %lld not found, "
                   "%lld ms\n",
                   runout, numrecords, numlookups, lookupsmissed, ms);
    }
}

// -TEST MAPIN -: every marked lump expanded in memory on the workers of the
// codec modes and checked; nothing is written, so MAPOUT must be "-". Reads
// what -DECODE would read of MAPIN and nothing more. True when no lump is
// bad.
static bool RunCheck(const modeinfo_t* mode, char** argv)
{
    if (strcmp(argv[2], "-") != 0)
    {
        Sys_Error("El modo %s no escribe archivos, MAPOUT debe ser -\n", mode->name);
    }
    Read_MapWad(argv[1]);
    W_CheckLumps(true);
    W_CheckLumpsOnly();
    checkdone = true;
    free(lumpinfo);
    lumpinfo = nullptr;
    if (!Sys_Batch())
    {
        CheckResult();
    }
    return badlumps == 0;
}

int main(int argc, char** argv)
{
    Sys_Init();
    Sys_Args(&argc, &argv);
    Sys_SetSummary(Summary);
    runmode = nullptr;
    runout = nullptr;
    checkdone = false;
    bool written = false;

    if (argc == 2 && PrintHelp(argv[1]))
    {
        fflush(stdout);
        return 0;
    }
    if (argc != 4)
    {
        for (const char* line : banner)
        {
            fputs(line, stdout);
        }
        // The frame lists the modes the tool was first made with, and stays
        // as it was; the later ones follow it on stderr, which leaves the
        // banner's output as scripts have always seen it.
        fflush(stdout);
        for (const char* line : newmodes)
        {
            fputs(line, stderr);
        }
    }
    else
    {
        argv++;
        argc--;
        LoadNameTables();

        const modeinfo_t* mode = nullptr;
        for (const modeinfo_t& m : modes)
        {
            if (strcmp(argv[0], m.name) == 0)
            {
                mode = &m;
                break;
            }
        }
        if (mode == nullptr && !MapMarkerMode(argv[0]))
        {
            Sys_Error("Desconocido modo %s\n", argv[0]);
        }
        runmode = mode;
        runin = argv[1];
        runout = argv[2];
        if (mode == nullptr)
        {
            ExtractMap(argv);
            written = true;
        }
        else if (IsCheckMode(mode))
        {
            written = RunCheck(mode, argv);
        }
        else
        {
            RunMode(mode, argv);
            written = true;
        }
    }

    printf("Presione una tecla para continuar ...\n");
    Sys_WaitKey();
    return Sys_EndStatus(written);
}
