// SPDX-License-Identifier: MIT
// The shared frame of the in-process map targets (fuzz_wad.h).

#include "fuzz/fuzz_wad.h"
#include "sys/sys_console.h"
#include "testlib/wadimage.h"
#include "wad/w_wad.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Runs steps of the program inside the fuzzing process and survives their fatal ends. FuzzSetUp
// installs EndStep as exit hook and enters a run folder; FuzzTry then marks its stack frame in
// stepjump, and EndStep jumps back there. FuzzOpenWad relies on both, since in.wad is a relative
// name.
static jmp_buf stepjump;

static void EndStep(void)
{
    // Valid only while FuzzTry is still running its step, because stepjump refers to that frame.
    longjmp(stepjump, 1);
}

static char rundir[4096];

static void RemoveRunFolder(void)
{
    // Goes first: the name is relative to the run folder, and rmdir removes only an empty one.
    unlink("in.wad");
    if (chdir("/") == 0)
    {
        rmdir(rundir);
    }
}

void FuzzFail(const char* target, const char* what)
{
    fprintf(stderr, "%s: %s\n", target, what);
    abort();
}

void FuzzSetUp(void)
{
    Sys_SetExitHook(EndStep);
    const char* base = getenv("FUZZ_RUN_DIR");
    snprintf(rundir, sizeof(rundir), "%s/vorlan-fuzz-XXXXXX", base ? base : "/dev/shm");
    // mkdtemp fills in the X's in place, so rundir then holds the real path for chdir and rmdir.
    if (mkdtemp(rundir) == nullptr)
    {
        snprintf(rundir, sizeof(rundir), "/tmp/vorlan-fuzz-XXXXXX");
        if (mkdtemp(rundir) == nullptr)
        {
            FuzzFail("fuzz", "no folder for the runs");
        }
    }
    if (chdir(rundir) != 0)
    {
        FuzzFail("fuzz", "cannot enter the run folder");
    }
    atexit(RemoveRunFolder);
    // The key wait of a refused input reads nothing, and its message is
    // shown only with FUZZ_SHOW set, to see why an input was refused.
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 ||
        (getenv("FUZZ_SHOW") == nullptr && dup2(null, STDOUT_FILENO) < 0))
    {
        FuzzFail("fuzz", "cannot open the null device");
    }
    close(null);
}

bool FuzzTry(void (*step)(void))
{
    // Gives 0 when the mark is set, and 1 when EndStep jumps here.
    if (setjmp(stepjump) != 0)
    {
        return false;
    }
    step();
    return true;
}

void FuzzCloseWad(void)
{
    W_Reset();
}

static void OpenInput(void)
{
    Read_MapWad("in.wad");
}

bool FuzzOpenWad(const std::string& bytes)
{
    FuzzCloseWad();
    unlink("in.wad");
    if (!WriteBytes("in.wad", bytes.data(), bytes.size()))
    {
        FuzzFail("fuzz", "cannot write in.wad");
    }
    return FuzzTry(OpenInput);
}
