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
#include "job/j_pool.h"
#include "map/m_check.h"
#include "map/m_console.h"
#include "map/m_map.h"
#include "png/png_picture.h"
#include "sys/sys_args.h"
#include "sys/sys_console.h"
#include "sys/sys_file.h"
#include "sys/sys_msg.h"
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

#ifndef VORLAN_VERSION
#error "VORLAN_VERSION is the project version of CMakeLists.txt"
#endif

// What a mode reads: any WAD, or a map of one form at the start of MAPIN.
typedef enum
{
    READS_WAD,
    READS_PC_MAP,
    READS_PSX_DOOM_MAP,
    READS_PSX_FINAL_MAP,
    READS_PSX_MAP, // PSX Doom's or PSX Final Doom's
    READS_ANY_MAP  // PC, PSX Doom or PSX Final Doom
} modereads_t;

// What a mode writes into MAPOUT.
typedef enum
{
    WRITES_WAD,         // a WAD of the input's lumps, rewritten
    WRITES_CONSOLE_MAP, // a PSX map: the console's loader is asked about it
    WRITES_PNG,         // a picture, no WAD
    WRITES_NOTHING      // MAPOUT must be "-"
} modewrites_t;

// Which name files a mode reads, and when.
typedef enum
{
    NAMES_NONE,
    NAMES_FIRST // both, before the mode is looked at: the tool's first modes
} modenames_t;

// What a batch run's summary tells, in the mode's own terms.
typedef enum
{
    SUMMARY_CODEC,   // lumps, bytes in and out, their ratio
    SUMMARY_RECORDS, // records converted, lookups, names not found
    SUMMARY_LEAFS,   // leaves built, vertices added
    SUMMARY_PC_MAP,  // the map's lumps, vertices rounded
    SUMMARY_PNG,     // the picture's size
    SUMMARY_CHECK,   // compressed lumps checked, bad ones
    SUMMARY_EXTRACT  // the map taken out, its lumps
} modesummary_t;

// How the entries behind a plan (all of them, for a plan of none) reach the
// output: the flags Decode and Encode of CopyLump.
typedef enum
{
    COPY_PLAIN,
    COPY_DECODE,
    COPY_ENCODE
} modecopy_t;

// The lump writers that a plan names, as the converters have always been
// called: ConvertSidefs(lump, mode), ConvertSectors(lump, mode),
// ConvertVertexes(lump), and CopyLump(lump, false, false) for the rest.
typedef enum
{
    WRITE_COPY,
    WRITE_SIDEDEFS,
    WRITE_SECTORS,
    WRITE_VERTEXES
} lumpwriter_t;

typedef struct
{
    lumpwriter_t writer;
    convmode_t mode; // for WRITE_SIDEDEFS and WRITE_SECTORS
} planstep_t;

// A map plan: for each of the map's lump indices the writer that rewrites
// it; indices past those given are plain copies. Indices: 0 marker, 1
// THINGS, 2 LINEDEFS, 3 SIDEDEFS, 4 VERTEXES, 5 SEGS, 6 SSECTORS, 7 NODES, 8
// SECTORS, 9 REJECT, 10 BLOCKMAP, 11 LEAFS, 12 ENDOFWAD. Lumps are found by
// index alone, never by name.
typedef planstep_t plan_t[PSXMAPLUMPS];

static const plan_t pc2psx = {
    {}, {}, {}, {}, {WRITE_VERTEXES, PC_TO_PSX}, {}, {}, {}, {WRITE_SECTORS, PC_TO_PSX},
};
static const plan_t doom2final = {
    {}, {}, {}, {WRITE_SIDEDEFS, TO_NUMBERS}, {}, {}, {}, {}, {WRITE_SECTORS, TO_NUMBERS},
};
static const plan_t final2doom = {
    {}, {}, {}, {WRITE_SIDEDEFS, TO_NAMES}, {}, {}, {}, {}, {WRITE_SECTORS, TO_NAMES},
};

struct modeinfo_s;
typedef struct modeinfo_s modeinfo_t;

// What a run did, for the batch summary.
typedef struct
{
    bool written; // MAPOUT is in place (-TEST: no compressed lump is bad)
    bool done;    // -TEST has checked every entry
    int lumps;    // entries written
    char map[9];  // -MAP07 and the like: the map taken out
    mapresult_t map_result;
} runresult_t;

// A mode as the driver runs it: the row's own function does the run.
typedef void (*moderun_t)(const modeinfo_t* mode, char** argv, runresult_t* result);

static void RunPlan(const modeinfo_t* mode, char** argv, runresult_t* result);
static void RunWholeMap(const modeinfo_t* mode, char** argv, runresult_t* result);
static void RunCheck(const modeinfo_t* mode, char** argv, runresult_t* result);
static void RunExtract(const modeinfo_t* mode, char** argv, runresult_t* result);

// One mode: everything the driver, --help and the banner's later lines know
// of it. A new mode is a row here and the function it names.
struct modeinfo_s
{
    const char* name; // the MODO argument, compared whole and case-sensitively
    bool markers;     // the row takes every map marker name (-MAP01, -E1M1, ...)
    modereads_t reads;
    modewrites_t writes;
    modenames_t names;
    modesummary_t summary;
    moderun_t run;
    const char* progress; // printed before the input is opened, or null
    bool progressout;     // the progress line names MAPOUT, not MAPIN
    const plan_t* plan;   // the map's lumps; null: none, every entry copied
    modecopy_t copy;
    bool psxentries;    // Finish_MapWad adds LEAFS and ENDOFWAD
    mapmode_t wholemap; // RunWholeMap's work on the loaded map
    const char* later;  // its line behind the banner, which lists the first modes
    const char* help;   // its lines in --help, or null for a mode of the banner
};

static const modeinfo_t modes[] = {
    {
        .name = "-ENCODE",
        .markers = false,
        .reads = READS_WAD,
        .writes = WRITES_WAD,
        .names = NAMES_FIRST,
        .summary = SUMMARY_CODEC,
        .run = RunPlan,
        .progress = MSG_ENCODING,
        .progressout = true,
        .plan = nullptr,
        .copy = COPY_ENCODE,
        .psxentries = false,
        .wholemap = nullptr,
        .later = nullptr,
        .help = nullptr,
    },
    {
        .name = "-DECODE",
        .markers = false,
        .reads = READS_WAD,
        .writes = WRITES_WAD,
        .names = NAMES_FIRST,
        .summary = SUMMARY_CODEC,
        .run = RunPlan,
        .progress = MSG_DECODING,
        .progressout = false,
        .plan = nullptr,
        .copy = COPY_DECODE,
        .psxentries = false,
        .wholemap = nullptr,
        .later = nullptr,
        .help = nullptr,
    },
    {
        .name = "-PC2PSX",
        .markers = false,
        .reads = READS_PC_MAP,
        .writes = WRITES_CONSOLE_MAP,
        .names = NAMES_FIRST,
        .summary = SUMMARY_RECORDS,
        .run = RunPlan,
        .progress = nullptr,
        .progressout = false,
        .plan = &pc2psx,
        .copy = COPY_PLAIN,
        .psxentries = true,
        .wholemap = nullptr,
        .later = nullptr,
        .help = nullptr,
    },
    {
        .name = "-DOOM2FINAL",
        .markers = false,
        .reads = READS_PSX_DOOM_MAP,
        .writes = WRITES_CONSOLE_MAP,
        .names = NAMES_FIRST,
        .summary = SUMMARY_RECORDS,
        .run = RunPlan,
        .progress = nullptr,
        .progressout = false,
        .plan = &doom2final,
        .copy = COPY_PLAIN,
        .psxentries = false,
        .wholemap = nullptr,
        .later = nullptr,
        .help = nullptr,
    },
    {
        .name = "-FINAL2DOOM",
        .markers = false,
        .reads = READS_PSX_FINAL_MAP,
        .writes = WRITES_CONSOLE_MAP,
        .names = NAMES_FIRST,
        .summary = SUMMARY_RECORDS,
        .run = RunPlan,
        .progress = nullptr,
        .progressout = false,
        .plan = &final2doom,
        .copy = COPY_PLAIN,
        .psxentries = false,
        .wholemap = nullptr,
        .later = nullptr,
        .help = nullptr,
    },
    {
        .name = "-LEAFS",
        .markers = false,
        .reads = READS_PSX_MAP,
        .writes = WRITES_CONSOLE_MAP,
        .names = NAMES_NONE,
        .summary = SUMMARY_LEAFS,
        .run = RunWholeMap,
        .progress = nullptr,
        .progressout = false,
        .plan = nullptr,
        .copy = COPY_PLAIN,
        .psxentries = false,
        .wholemap = D_BuildLeafs,
        .later = "(-LEAFS) Construye las hojas (LEAFS) de un mapa Psx Doom o Psx FinalDoom",
        .help = "  -LEAFS   construye el lump LEAFS de un mapa de PSX (los poligonos de las\n"
                "           hojas) y ordena el archivo como lo carga la consola",
    },
    {
        .name = "-PSX2PC",
        .markers = false,
        .reads = READS_PSX_DOOM_MAP,
        .writes = WRITES_WAD,
        .names = NAMES_NONE,
        .summary = SUMMARY_PC_MAP,
        .run = RunWholeMap,
        .progress = nullptr,
        .progressout = false,
        .plan = nullptr,
        .copy = COPY_PLAIN,
        .psxentries = false,
        .wholemap = D_PsxToPc,
        .later = "(-PSX2PC) Convierte Mapa Psx Doom a Pc Doom",
        .help = "  -PSX2PC  convierte un mapa de PSX Doom en uno de PC Doom",
    },
    {
        .name = "-TEST",
        .markers = false,
        .reads = READS_WAD,
        .writes = WRITES_NOTHING,
        .names = NAMES_NONE,
        .summary = SUMMARY_CHECK,
        .run = RunCheck,
        .progress = nullptr,
        .progressout = false,
        .plan = nullptr,
        .copy = COPY_DECODE,
        .psxentries = false,
        .wholemap = nullptr,
        .later = "(-TEST) Comprueba los lumps comprimidos de MAPIN: VORLAN -TEST MAPIN -",
        .help = "  -TEST    comprueba cada lump comprimido de MAPIN, como vorlan -TEST MAPIN -:\n"
                "           cada flujo debe terminar dentro de los bytes de su entrada y dar\n"
                "           su tamano del directorio; las entradas malas salen en stderr por\n"
                "           indice y nombre, y no se escribe nada",
    },
    {
        .name = "-PNG",
        .markers = false,
        .reads = READS_ANY_MAP,
        .writes = WRITES_PNG,
        .names = NAMES_NONE,
        .summary = SUMMARY_PNG,
        .run = RunWholeMap,
        .progress = nullptr,
        .progressout = false,
        .plan = nullptr,
        .copy = COPY_PLAIN,
        .psxentries = false,
        .wholemap = D_DrawPng,
        .later = "(-PNG) Dibuja un mapa Pc, Psx Doom o Psx FinalDoom en una imagen PNG",
        .help = "  -PNG     dibuja un mapa de PC Doom, PSX Doom o PSX Final Doom en una\n"
                "           imagen PNG, MAPOUT, que no puede ser MAPIN",
    },
    {
        .name = "-MAP01",
        .markers = true,
        .reads = READS_WAD,
        .writes = WRITES_WAD,
        .names = NAMES_NONE,
        .summary = SUMMARY_EXTRACT,
        .run = RunExtract,
        .progress = nullptr,
        .progressout = false,
        .plan = nullptr,
        .copy = COPY_PLAIN,
        .psxentries = false,
        .wholemap = nullptr,
        .later = "(-MAP01, -E1M1, ...) Saca ese mapa a un WAD propio",
        .help = "  -MAP01 ... -MAP99, -E1M1 ... -E9M9\n"
                "           saca el mapa de ese marcador (el ultimo, si hay varios), su\n"
                "           marcador y sus entradas, de un WAD de muchos mapas a un PWAD\n"
                "           propio; los modos de mapa leen el mapa del principio de su\n"
                "           entrada y rechazan un WAD de mas de uno",
    },
};

// The entries of a map that a mode of that input reads (the plan's length):
// 11 for a PC map, 13 for a PSX one; -PNG takes a PSX map where entry 11 is
// named LEAFS. 0 for a mode that reads any WAD.
static int MapLumps(const modeinfo_t* mode)
{
    switch (mode->reads)
    {
    case READS_WAD:
        return 0;
    case READS_PC_MAP:
        return PCMAPLUMPS;
    case READS_ANY_MAP:
        return M_EntryIs(ML_LEAFS, M_MapLumpName(ML_LEAFS)) ? PSXMAPLUMPS : PCMAPLUMPS;
    default:
        return PSXMAPLUMPS;
    }
}

static const modeinfo_t* FindMode(const char* arg)
{
    for (const modeinfo_t& m : modes)
    {
        if (m.markers ? D_MapMarkerMode(arg) : strcmp(arg, m.name) == 0)
        {
            return &m;
        }
    }
    return nullptr;
}

// The general part of --help, behind the modes' own lines; one line each,
// printed with the newline behind it. NAMESLIST stands for the modes that
// read the name files, from the table.
static const char* const helptext[] = {
    "",
    "  vorlan --help, vorlan -h   este texto",
    "  vorlan --version           la version",
    "",
    "Archivos de nombres: TEXTURES.txt y FLATS.txt, de la carpeta de trabajo (en la",
    "que se ejecuta vorlan). Los leen los modos NAMESLIST, antes de mirar el modo,",
    "y la ejecucion para si falta alguno; los demas modos no los leen. Los nombres",
    "van separados por espacios, de 8 caracteres como mucho, 2048 como mucho de",
    "cada archivo; la posicion de un nombre, desde 0, es su numero en los mapas de",
    "PSX Final Doom.",
    "",
    "Entorno:",
    "  VORLAN_THREADS=N  hilos de -ENCODE, -DECODE y -TEST (por defecto: uno por",
    "                    procesador, uno menos por encima de 8, 16 como mucho;",
    "                    1 no arranca ninguno)",
    "  VORLAN_BATCH=1    para scripts, make y CI: no espera ninguna tecla, nunca lee",
    "                    stdin, y al final deja un resumen en stderr",
    "",
    "Estado de salida: 1 tras cada ejecucion, tambien tras una que termina bien,",
    "como la herramienta hizo siempre; los scripts escritos para ella cuentan con",
    "ello y reconocen el exito por MAPOUT y la falta de una linea de error. Con",
    "VORLAN_BATCH=1: 0 cuando se escribio MAPOUT (con -TEST: cuando ningun lump",
    "comprimido esta mal), 1 si no. --help, -h y --version salen con 0.",
};

// The modes of the table in one line, as the help and the unknown-mode note
// give them: the first modes of the banner, then the later ones.
static void ModeList(char* out, size_t n, bool namesonly)
{
    size_t at = 0;
    out[0] = '\0';
    for (const modeinfo_t& m : modes)
    {
        if (namesonly && m.names == NAMES_NONE)
        {
            continue;
        }
        const char* shown = m.markers ? "-MAP01 ... -E9M9" : m.name;
        int k = snprintf(out + at, n - at, at == 0 ? "%s" : ", %s", shown);
        at += k > 0 && (size_t)k < n - at ? (size_t)k : 0;
    }
}

// Prints the help text or the version for --help, -h and --version, and the
// mode table's names, one a line, for --modes (which the tests and the
// fuzzer's list are held to); false for any other argument.
static bool PrintHelp(const char* arg)
{
    if (strcmp(arg, "--version") == 0)
    {
        printf("vorlan %s\n", VORLAN_VERSION);
        return true;
    }
    if (strcmp(arg, "--modes") == 0)
    {
        for (const modeinfo_t& m : modes)
        {
            fputs(m.name, stdout);
            fputc('\n', stdout);
        }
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
    fputs("Modos que el recuadro no lista:", stdout);
    fputc('\n', stdout);
    for (const modeinfo_t& m : modes)
    {
        if (m.help != nullptr)
        {
            fputs(m.help, stdout);
            fputc('\n', stdout);
        }
    }
    char names[256];
    ModeList(names, sizeof(names), true);
    for (const char* line : helptext)
    {
        const char* mark = strstr(line, "NAMESLIST");
        if (mark != nullptr)
        {
            fwrite(line, 1, (size_t)(mark - line), stdout);
            fputs(names, stdout);
            fputs(mark + strlen("NAMESLIST"), stdout);
        }
        else
        {
            fputs(line, stdout);
        }
        fputc('\n', stdout);
    }
    return true;
}

// The writer's record form of a plan step, for the bytes it writes; null
// for a plain copy.
static const recordform_t* StepForm(const planstep_t* step)
{
    switch (step->writer)
    {
    case WRITE_SIDEDEFS:
        return &sidefsforms[step->mode];
    case WRITE_SECTORS:
        return &sectorsforms[step->mode];
    case WRITE_VERTEXES:
        return &vertexesform;
    default:
        return nullptr;
    }
}

// Runs the writer of a plan step on lump.
static void RunStep(const planstep_t* step, int lump)
{
    switch (step->writer)
    {
    case WRITE_SIDEDEFS:
        ConvertSidefs(lump, step->mode);
        break;
    case WRITE_SECTORS:
        ConvertSectors(lump, step->mode);
        break;
    case WRITE_VERTEXES:
        ConvertVertexes(lump);
        break;
    default:
        CopyLump(lump, false, false);
        break;
    }
}

static bool Decodes(const modeinfo_t* mode)
{
    return mode->copy == COPY_DECODE;
}

static bool Encodes(const modeinfo_t* mode)
{
    return mode->copy == COPY_ENCODE;
}

// Where the output's lump data will end at least: exactly, for the plans of
// plain copies and conversions. A lump that is compressed, or a marked one
// that is expanded, counts nothing, since only its stream tells its length.
static long long PlannedEnd(const modeinfo_t* mode, int planlen)
{
    long long end = WAD_HEADER_SIZE;
    int lump = 0;
    for (; mode->plan != nullptr && lump < planlen; lump++)
    {
        const recordform_t* form = StepForm(&(*mode->plan)[lump]);
        int32_t size = lumpinfo[lump].size;
        end += form != nullptr ? W_RewrittenSize(size, form) : size > 0 ? size : 0;
    }
    return end + W_CopiedSize(lump, Decodes(mode), Encodes(mode));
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
        Sys_Error(MSG_NOT_A_MAP_TAKE, mapin, lump, found, M_MapLumpName(lump), name);
    }
    Sys_Error(MSG_NOT_A_MAP, mapin, lump, found, M_MapLumpName(lump));
}

// Ends the run on a WAD of more than one map: the map modes read the map at
// its start and copy what lies behind it, so a second map there would go out
// where no console and no editor looks for it. The line names the mode that
// takes the first map out.
static void CheckOneMap(const char* mapin)
{
    int second = M_FirstMap(1);
    if (second > 0)
    {
        char first[9];
        char found[9];
        W_LumpName(0, first);
        W_LumpName(second, found);
        Sys_Error(MSG_MANY_MAPS, mapin, second, found, first);
    }
}

// The PSX form the mode reads against the record forms of SIDEDEFS and
// SECTORS (M_PsxForms); a lump whose form is not told is converted as the
// mode says, and a map whose two lumps are of different forms is refused by
// both conversions.
static void CheckPsxForm(const modeinfo_t* mode, const char* mapin)
{
    bool final = mode->reads == READS_PSX_FINAL_MAP;
    int sides;
    int sectors;
    M_PsxForms(final ? SIDE_NUMBERED : SIDE_NAMED, &sides, &sectors);
    if (mode->reads == READS_PSX_DOOM_MAP && (sides == SIDE_NUMBERED || sectors == SECTOR_FINAL))
    {
        Sys_Error(MSG_FINAL_MAP, mapin);
    }
    if (final && (sides == SIDE_NAMED || sectors == SECTOR_PSX))
    {
        Sys_Error(MSG_DOOM_MAP, mapin);
    }
}

// What a map mode's input must be, checked before anything is written; the
// lumps are still read by index. Returns how many entries behind the map
// the run leaves out: -PC2PSX drops the GL nodes that follow BLOCKMAP, since
// the console reads entry 11 as LEAFS.
static int CheckMapInput(const modeinfo_t* mode, const char* mapin, int planlen)
{
    int strange = M_StrangeEntry(PCMAPLUMPS);
    if (strange != 0)
    {
        NotAMap(mapin, strange);
    }
    CheckOneMap(mapin);
    if (planlen == PSXMAPLUMPS)
    {
        if (!M_EntryIs(ML_LEAFS, M_MapLumpName(ML_LEAFS)))
        {
            Sys_Error(MSG_PC_MAP, mapin);
        }
        strange = M_StrangeEntry(PSXMAPLUMPS);
        if (strange != 0)
        {
            NotAMap(mapin, strange);
        }
        CheckPsxForm(mode, mapin);
    }
    if (mode->reads != READS_PC_MAP)
    {
        return 0;
    }
    // It rewrites only VERTEXES and SECTORS: a PSX map without either has
    // nothing that it would spoil.
    if (M_EntryIs(ML_LEAFS, M_MapLumpName(ML_LEAFS)) &&
        (lumpinfo[ML_VERTEXES].size > 0 || lumpinfo[ML_SECTORS].size > 0))
    {
        Sys_Error(MSG_PSX_MAP, mapin);
    }
    int gl = M_GLEntries(PCMAPLUMPS);
    for (int i = PCMAPLUMPS; i < PCMAPLUMPS + gl; i++)
    {
        W_DropEntry(i);
    }
    if (gl > 0)
    {
        Sys_Report(mapin, MSG_GL_LEFT_OUT, gl);
    }
    return gl;
}

// THINGS as the input has it (every map mode copies it), for the report of
// the modes that write a console map; kept where a run that ends half way
// leaves it reachable.
static unsigned char* things;

// The map of a whole-map mode, loaded by the driver and handed to the mode;
// kept where a run that ends half way leaves it reachable, and freed at the
// start of the next run.
static map_t loaded;

// What every mode but -TEST and the marker names checks of its input before
// it writes: the map's entries, their marks, the lumps inside the file, the
// size of a WAD output. Returns the map's lump count (0 for a mode of any
// WAD) and in *leftout the entries behind the map that the run leaves out.
static int CheckInput(const modeinfo_t* mode, char** argv, int* leftout)
{
    *leftout = 0;
    int planlen = MapLumps(mode);
    if (numlumps < planlen)
    {
        if (planlen == PSXMAPLUMPS && numlumps >= PCMAPLUMPS && M_StrangeEntry(PCMAPLUMPS) == 0)
        {
            // The count stays the error; the way on follows it on stderr.
            Sys_Note(argv[1], MSG_PC_MAP_HINT);
        }
        Sys_Error(MSG_TOO_FEW_LUMPS, argv[1], (int)numlumps, mode->name, planlen);
    }
    // A map's own lumps must be plain records; a compressed one is named
    // before anything else about it, as its expanded size would otherwise
    // read as a lump running out of the file.
    W_CheckUncompressed(0, planlen);
    // The entries a mode reads must lie in the file: all of them, but for a
    // picture, which reads the map alone.
    int reads = mode->writes == WRITES_PNG ? planlen : (int)numlumps;
    W_CheckLumpBounds(0, reads, mode->copy != COPY_PLAIN);
    // Entries may share their data, so an output far larger than MAPIN is
    // refused before gigabytes of it are written.
    if (mode->writes == WRITES_WAD || mode->writes == WRITES_CONSOLE_MAP)
    {
        W_CheckOutputSize(argv[2], PlannedEnd(mode, planlen));
    }
    if (planlen > 0)
    {
        *leftout = CheckMapInput(mode, argv[1], planlen);
    }
    if (mode->writes == WRITES_PNG && Sys_SameFile(argv[1], argv[2]))
    {
        Sys_Error(MSG_OUTPUT_IS_INPUT, argv[2], mode->name);
    }
    if (mode->writes == WRITES_CONSOLE_MAP)
    {
        things = W_ReadLump(ML_THINGS);
    }
    return planlen;
}

// The end of a run that wrote a WAD: the entries behind the map's own lumps
// carried over (as plain copies, or compressed or expanded by a codec mode),
// so that every entry of the output points at its own data; the directory;
// the reports on what was written.
static void FinishWad(const modeinfo_t* mode, char** argv, int from, runresult_t* result)
{
    J_CopyLumps(from, Decodes(mode), Encodes(mode));
    Finish_MapWad(mode->psxentries);
    result->written = true;
    result->lumps = (int)numlumps - result->map_result.dropped;
    if (mode->writes == WRITES_CONSOLE_MAP)
    {
        M_ReportConsole(argv[2], things, lumpinfo[ML_THINGS].size, MapLumps(mode));
    }
}

// The plan of a map mode or a codec mode, lump by lump.
static void RunPlan(const modeinfo_t* mode, char** argv, runresult_t* result)
{
    if (mode->progress != nullptr)
    {
        printf(mode->progress, argv[mode->progressout ? 2 : 1]);
    }
    Read_MapWad(argv[1]);
    int leftout;
    int planlen = CheckInput(mode, argv, &leftout);
    int32_t thingsize = things != nullptr ? lumpinfo[ML_THINGS].size : 0;
    Create_MapWad(argv[2]);
    int lump = 0;
    for (; mode->plan != nullptr && lump < planlen; lump++)
    {
        RunStep(&(*mode->plan)[lump], lump);
    }
    J_CopyLumps(lump + leftout, Decodes(mode), Encodes(mode));
    Finish_MapWad(mode->psxentries);
    result->written = true;
    result->lumps = (int)numlumps;
    if (things != nullptr)
    {
        M_ReportConsole(argv[2], things, thingsize, planlen);
    }
    C_ReportMisses(argv[1]);
}

// A mode that works on the whole map: the map loaded, the output created
// (so that a MAPOUT that cannot be written stops the run before the work),
// the mode's function, and for a WAD the entries behind the map.
static void RunWholeMap(const modeinfo_t* mode, char** argv, runresult_t* result)
{
    Read_MapWad(argv[1]);
    int leftout;
    int planlen = CheckInput(mode, argv, &leftout);
    M_LoadMap(&loaded, planlen);
    if (mode->writes == WRITES_PNG)
    {
        W_CreateFile(argv[2]);
    }
    else
    {
        Create_MapWad(argv[2]);
    }
    result->map_result = mode->wholemap(&loaded, argv[2]);
    M_FreeMap(&loaded);
    if (mode->writes == WRITES_PNG)
    {
        result->written = true;
        return;
    }
    FinishWad(mode, argv, planlen + leftout, result);
}

// -TEST MAPIN -: every marked lump expanded in memory on the workers of the
// codec modes and checked; nothing is written, so MAPOUT must be "-". Reads
// what -DECODE would read of MAPIN and nothing more.
static void RunCheck(const modeinfo_t* mode, char** argv, runresult_t* result)
{
    if (strcmp(argv[2], "-") != 0)
    {
        Sys_Error(MSG_NO_OUTPUT, mode->name);
    }
    Read_MapWad(argv[1]);
    W_CheckLumpBounds(0, numlumps, true);
    J_TestLumps();
    result->done = true;
    result->written = badlumps == 0;
    if (!Sys_Batch())
    {
        Sys_Report(argv[1], MSG_CHECKED, checkedlumps, badlumps, Sys_Milliseconds());
    }
}

// -MAP07 and the like.
static void RunExtract(const modeinfo_t* mode, char** argv, runresult_t* result)
{
    (void)mode;
    result->lumps = D_ExtractMap(argv);
    snprintf(result->map, sizeof(result->map), "%s", argv[0] + 1);
    result->written = true;
}

// The run as the batch summary tells it: its mode once known, MAPIN and
// MAPOUT, and what it did.
static const modeinfo_t* runmode;
static const char* runin;
static const char* runout;
static runresult_t runresult;

// The summary of a batch run on stderr, told whether MAPOUT was written.
static void Summary(bool written)
{
    long long ms = Sys_Milliseconds();
    const runresult_t* r = &runresult;
    if (runmode == nullptr)
    {
        Sys_Report(nullptr, MSG_NOTHING_WRITTEN, ms);
        return;
    }
    if (runmode->summary == SUMMARY_CHECK)
    {
        if (r->done)
        {
            Sys_Report(runin, MSG_CHECKED, checkedlumps, badlumps, ms);
        }
        else
        {
            Sys_Report(runin, MSG_NOT_CHECKED, ms);
        }
        return;
    }
    if (!written)
    {
        Sys_Report(runout, MSG_NOT_WRITTEN, ms);
        return;
    }
    const mapresult_t* m = &r->map_result;
    switch (runmode->summary)
    {
    case SUMMARY_CODEC:
    {
        // Output over input, in thousandths.
        long long ratio =
            mapinlength > 0 ? (mapoutlength * 1000 + mapinlength / 2) / mapinlength : 0;
        Sys_Report(runout, MSG_SUM_CODEC, r->lumps, mapinlength, mapoutlength, ratio / 1000,
                   ratio % 1000, ms);
        break;
    }
    case SUMMARY_RECORDS:
        Sys_Report(runout, MSG_SUM_RECORDS, numrecords, numlookups, lookupsmissed, ms);
        break;
    case SUMMARY_LEAFS:
        Sys_Report(runout, MSG_SUM_LEAFS, m->leaves, m->added, ms);
        break;
    case SUMMARY_PC_MAP:
        Sys_Report(runout, MSG_SUM_PC_MAP, r->lumps, m->rounded, ms);
        break;
    case SUMMARY_PNG:
        Sys_Report(runout, MSG_SUM_PNG, m->width, m->height, m->bytes, ms);
        break;
    default:
        Sys_Report(runout, MSG_SUM_EXTRACT, r->map, r->lumps, ms);
        break;
    }
}

// The banner, for a wrong count of arguments, and behind it on stderr the
// modes added since: the frame lists the modes the tool was first made with,
// and stays as it was, which leaves the banner's output as scripts have
// always seen it.
static void PrintBanner(void)
{
    for (const char* line : banner)
    {
        fputs(line, stdout);
    }
    for (const modeinfo_t& m : modes)
    {
        if (m.later != nullptr)
        {
            Sys_Report(nullptr, MSG_LATER_MODE, m.later);
        }
    }
}

// A run of MODO MAPIN MAPOUT (argv from the mode on). The name files come
// first for the tool's first modes and for a mode that is none of the
// table's, as they always have; the later modes do not read them.
static void RunArguments(char** argv)
{
    const modeinfo_t* mode = FindMode(argv[0]);
    if (mode == nullptr || mode->names == NAMES_FIRST)
    {
        LoadNameTables();
    }
    if (mode == nullptr)
    {
        char list[256];
        ModeList(list, sizeof(list), false);
        Sys_Note(nullptr, MSG_MODES, list);
        Sys_Error(MSG_UNKNOWN_MODE, argv[0]);
    }
    runmode = mode;
    runin = argv[1];
    runout = argv[2];
    mode->run(mode, argv, &runresult);
    free(lumpinfo);
    lumpinfo = nullptr;
}

int main(int argc, char** argv)
{
    Sys_Init();
    Sys_Args(&argc, &argv);
    Sys_SetSummary(Summary);
    runmode = nullptr;
    runout = nullptr;
    runresult = runresult_t();
    free(things);
    things = nullptr;
    M_FreeMap(&loaded);

    if (argc == 2 && PrintHelp(argv[1]))
    {
        fflush(stdout);
        return 0;
    }
    if (argc != 4)
    {
        PrintBanner();
    }
    else
    {
        RunArguments(argv + 1);
    }
    // A script's run (batch mode) waits for no key, and is not asked for one.
    if (!Sys_Batch())
    {
        printf(MSG_PROMPT);
    }
    Sys_WaitKey();
    return Sys_EndStatus(runresult.written);
}
