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
#include "driver/d_maps.h"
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

static const modeinfo_t modes[] = {
    {"-ENCODE", "Comprimiendo %s...\n", ARG_MAPOUT, nullptr, 0, nullptr, false, true, false},
    {"-DECODE", "Decomprimiendo %s...\n", ARG_MAPIN, nullptr, 0, nullptr, true, false, false},
    {"-PC2PSX", nullptr, ARG_NONE, &pc2psx, PCMAPLUMPS, nullptr, false, false, true},
    {"-DOOM2FINAL", nullptr, ARG_NONE, &doom2final, PSXMAPLUMPS, nullptr, false, false, false},
    {"-FINAL2DOOM", nullptr, ARG_NONE, &final2doom, PSXMAPLUMPS, nullptr, false, false, false},
    {"-LEAFS", nullptr, ARG_NONE, nullptr, PSXMAPLUMPS, D_BuildLeafs, false, false, false},
    {"-PSX2PC", nullptr, ARG_NONE, nullptr, PSXMAPLUMPS, D_PsxToPc, false, false, false},
    // Checks the compressed lumps and writes nothing (RunCheck).
    {"-TEST", nullptr, ARG_NONE, nullptr, 0, nullptr, true, false, false},
    {"-PNG", nullptr, ARG_NONE, nullptr, PCMAPLUMPS, D_DrawPng, false, false, false},
};

static bool IsCheckMode(const modeinfo_t* mode)
{
    return strcmp(mode->name, "-TEST") == 0;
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
           mode->wholemap == D_BuildLeafs;
}

// The report on the map a mode has written for the console, read back from
// MAPOUT: the name checks against the name files, which the modes that
// convert names have loaded and the others find in the folder if they are
// there.
static void ReportConsole(const modeinfo_t* mode, const char* path)
{
    namelists_t names;
    names.skipped = C_TryLoadNameTables();
    names.numtextures = C_TextureCount();
    names.numflats = C_FlatCount();
    names.findtexture = C_FindTextureAnyCase;
    names.findflat = C_FindFlatAnyCase;
    M_ReportConsole(path, mode->planlen, mode->plan == &doom2final ? SIDE_NUMBERED : SIDE_NAMED,
                    &names);
}

static void RunMode(const modeinfo_t* mode, char** argv)
{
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
    if (WritesConsoleMap(mode))
    {
        ReportConsole(mode, argv[2]);
    }
    C_ReportMisses();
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
        if (mode == nullptr && !D_MapMarkerMode(argv[0]))
        {
            Sys_Error("Desconocido modo %s\n", argv[0]);
        }
        runmode = mode;
        runin = argv[1];
        runout = argv[2];
        if (mode == nullptr)
        {
            D_ExtractMap(argv);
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
