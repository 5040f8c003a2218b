// SPDX-License-Identifier: MIT
// The one fatal-exit path, the notes on standard error, batch mode and its
// summary, the same on every system; the key wait and the handling of
// ending signals are in sys_console_posix.cpp and sys_console_win32.cpp.

#include "sys/sys_console.h"
#include "sys/sys_file.h"
#include "sys/sys_local.h"
#include "sys/sys_msg.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void (*sys_exit_hook)(void);
bool sys_batch;

// The note that the next Sys_Error prints on stderr; empty when none. Notes
// name a path, a lump and a reason: twice a long path is ample.
#define NOTE_CHARS 8192
static char note[NOTE_CHARS];

static void (*summaryfunc)(bool written);
static long long started;

void Sys_SetExitHook(void (*hook)(void))
{
    sys_exit_hook = hook;
}

void Sys_InitShared(void)
{
    const char* batch = getenv("VORLAN_BATCH");
    sys_batch = batch != nullptr && strcmp(batch, "1") == 0;
    note[0] = '\0';
    started = Sys_Clock();
}

bool Sys_Batch(void)
{
    return sys_batch;
}

// The line of Sys_Report and Sys_Note into out: the prefix, the file, the
// text.
static void FormatLine(char* out, size_t n, const char* file, const char* fmt, va_list args)
{
    int at =
        file != nullptr ? snprintf(out, n, "vorlan: %s: ", file) : snprintf(out, n, "vorlan: ");
    if (at < 0 || (size_t)at >= n)
    {
        // A path too long for the line: its start, and the text behind it.
        at = (int)n / 2;
        out[at - 1] = ' ';
    }
    vsnprintf(out + at, n - (size_t)at, fmt, args);
}

void Sys_Note(const char* file, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    FormatLine(note, sizeof(note), file, fmt, args);
    va_end(args);
}

void Sys_Report(const char* file, const char* fmt, ...)
{
    static char line[NOTE_CHARS];
    fflush(stdout);
    va_list args;
    va_start(args, fmt);
    FormatLine(line, sizeof(line), file, fmt, args);
    va_end(args);
    fputs(line, stderr);
    // Standard error into a file is buffered on Windows: flushed line by
    // line, the reports keep their place among stdout's lines there too.
    fflush(stderr);
}

const char* Sys_ErrorText(int err)
{
    switch (err)
    {
    case SYS_ENOTREG:
        return MSG_NOT_REGULAR;
    case SYS_ESHORT:
        return MSG_FILE_ENDS_EARLY;
    case 0:
        return MSG_UNKNOWN_ERROR;
    default:
        return strerror(err);
    }
}

void Sys_SetSummary(void (*summary)(bool written))
{
    summaryfunc = summary;
}

int Sys_EndStatus(bool written)
{
    if (!sys_batch)
    {
        return 1;
    }
    fflush(stdout);
    if (summaryfunc != nullptr)
    {
        summaryfunc(written);
    }
    return written ? 0 : 1;
}

long long Sys_Milliseconds(void)
{
    return Sys_Clock() - started;
}

void Sys_Error(const char* fmt, ...)
{
    Sys_StopWriteback();
    // The partial output goes first: by the time the line can be read, and
    // all through the key wait, no half-written file lies beside MAPOUT.
    Sys_DiscardOutput();
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    if (note[0] != '\0')
    {
        fflush(stdout);
        fputs(note, stderr);
        fflush(stderr);
        note[0] = '\0';
    }
    Sys_WaitKey();
    Sys_EndStatus(false);
    if (sys_exit_hook != nullptr)
    {
        sys_exit_hook();
    }
    exit(1);
}
