// SPDX-License-Identifier: MIT
// What each mode checks of its input before it writes, as its row of the
// mode table says: the map at the start of MAPIN and its form, its entries
// and their marks, the lumps inside the file, the size of a WAD output, and
// MAPOUT against MAPIN for a picture.

#include "driver/d_check.h"
#include "map/m_check.h"
#include "sys/sys_console.h"
#include "sys/sys_file.h"
#include "sys/sys_msg.h"
#include "wad/w_wad.h"

// The entries of a map that a mode of that input reads (the plan's length):
// 11 for a PC map, 13 for a PSX one; -PNG takes a PSX map where entry 11 is
// named LEAFS. 0 for a mode that reads any WAD.
int D_MapLumps(const modeinfo_t* mode)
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
    return end + W_CopiedSize(lump, mode->copy == COPY_DECODE, mode->copy == COPY_ENCODE);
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

int D_CheckInput(const modeinfo_t* mode, char** argv, int* leftout)
{
    *leftout = 0;
    int planlen = D_MapLumps(mode);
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
    return planlen;
}
