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
#include "driver/d_check.h"
#include "driver/d_maps.h"
#include "driver/d_mode.h"
#include "job/j_measure.h"
#include "job/j_pool.h"
#include "map/m_check.h"
#include "map/m_console.h"
#include "map/m_map.h"
#include "png/png_picture.h"
#include "sys/sys_args.h"
#include "sys/sys_console.h"
#include "sys/sys_file.h"
#include "sys/sys_msg.h"
#include "wad/w_readback.h"
#include "wad/w_wad.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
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

static const plan_t pc2psx = {
    {}, {}, {}, {}, {WRITE_VERTEXES, PC_TO_PSX}, {}, {}, {}, {WRITE_SECTORS, PC_TO_PSX},
};
static const plan_t doom2final = {
    {}, {}, {}, {WRITE_SIDEDEFS, TO_NUMBERS}, {}, {}, {}, {}, {WRITE_SECTORS, TO_NUMBERS},
};
static const plan_t final2doom = {
    {}, {}, {}, {WRITE_SIDEDEFS, TO_NAMES}, {}, {}, {}, {}, {WRITE_SECTORS, TO_NAMES},
};

static void RunPlan(const modeinfo_t* mode, char** argv, runresult_t* result);
static void RunWholeMap(const modeinfo_t* mode, char** argv, runresult_t* result);
static void RunCheck(const modeinfo_t* mode, char** argv, runresult_t* result);
static void RunExtract(const modeinfo_t* mode, char** argv, runresult_t* result);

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

// The report on the map a mode has written for the console, read back from
// MAPOUT (path): the name checks against the name files, which the modes
// that convert names have loaded and the others find in the folder if they
// are there; measured, the lumps measured ahead, is ended here.
static void ReportConsole(const char* path, int count, ahead_t* measured)
{
    namelists_t names;
    names.skipped = C_TryLoadNameTables();
    names.numtextures = C_TextureCount();
    names.numflats = C_FlatCount();
    names.findtexture = C_FindTextureAnyCase;
    names.findflat = C_FindFlatAnyCase;
    readback_t file;
    if (!W_ReadBack(path, &file))
    {
        J_EndMeasure(measured);
        M_ReportConsole(path, nullptr, -1, count, &names);
        return;
    }
    M_ReportConsole(path, &file, J_EncodedLength(&file, measured), count, &names);
    W_FreeReadBack(&file);
}

// The map of a whole-map mode, loaded by the driver and handed to the mode;
// kept where a run that ends half way leaves it reachable, and freed at the
// start of the next run.
static map_t loaded;

// The lumps of the loaded map measured for the console report: those the
// mode writes as it read them while the mode works, the ones it made while
// the file is finished and synced; kept, as loaded
// is, where a run that ends half way leaves it to be ended at the start of
// the next run, and handed to the report, which ends it.
static ahead_t* ahead;

// The lumps -LEAFS, the whole-map mode that writes a console map, leaves
// as it read them (it rewrites VERTEXES, SEGS, SSECTORS, NODES and LEAFS).
// Were one changed after all, the report would measure it from the file.
static const int unchanged[] = {ML_THINGS,  ML_LINEDEFS, ML_SIDEDEFS,
                                ML_SECTORS, ML_REJECT,   ML_BLOCKMAP};

// Starts measuring the lumps of the loaded map that the mode leaves as
// they are (made false: the others, once the mode has made and written
// them).
static void MeasureAhead(bool made)
{
    const unsigned char* lumps[PSXMAPLUMPS];
    int32_t sizes[PSXMAPLUMPS];
    int count = 0;
    for (int lump = 0; lump < loaded.numlumps; lump++)
    {
        bool kept =
            std::find(std::begin(unchanged), std::end(unchanged), lump) != std::end(unchanged);
        if (kept != made)
        {
            lumps[count] = loaded.data[lump];
            sizes[count++] = loaded.size[lump];
        }
    }
    ahead = J_MeasureAhead(ahead, lumps, sizes, count);
}

// A run that ends half way, and so the process, waits for the threads that
// measure ahead.
static void EndMeasure(void)
{
    J_EndMeasure(ahead);
    ahead = nullptr;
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
        ahead_t* measured = ahead;
        ahead = nullptr;
        ReportConsole(argv[2], D_MapLumps(mode), measured);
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
    int planlen = D_CheckInput(mode, argv, &leftout);
    Create_MapWad(argv[2]);
    int lump = 0;
    for (; mode->plan != nullptr && lump < planlen; lump++)
    {
        RunStep(&(*mode->plan)[lump], lump);
    }
    FinishWad(mode, argv, lump + leftout, result);
    C_ReportMisses(argv[1]);
}

// A mode that works on the whole map: the map loaded, the output created
// (so that a MAPOUT that cannot be written stops the run before the work),
// the mode's function, and for a WAD the entries behind the map.
static void RunWholeMap(const modeinfo_t* mode, char** argv, runresult_t* result)
{
    Read_MapWad(argv[1]);
    int leftout;
    int planlen = D_CheckInput(mode, argv, &leftout);
    M_LoadMap(&loaded, planlen);
    if (mode->writes == WRITES_CONSOLE_MAP)
    {
        EndMeasure();
        MeasureAhead(false);
    }
    if (mode->writes == WRITES_PNG)
    {
        W_CreateFile(argv[2]);
    }
    else
    {
        Create_MapWad(argv[2]);
    }
    result->map_result = mode->wholemap(&loaded, argv[2]);
    if (mode->writes == WRITES_CONSOLE_MAP)
    {
        MeasureAhead(true);
    }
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
    M_FreeMap(&loaded);
    EndMeasure();
    static bool atexitset = false;
    if (!atexitset)
    {
        atexit(EndMeasure);
        atexitset = true;
    }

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
