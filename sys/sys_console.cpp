// SPDX-License-Identifier: MIT
// The one fatal-exit path, the same on every system; the key wait and the
// handling of ending signals are in sys_console_posix.cpp and
// sys_console_win32.cpp.

#include "sys/sys_console.h"
#include "sys/sys_file.h"
#include "sys/sys_local.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void (*sys_exit_hook)(void);

void Sys_SetExitHook(void (*hook)(void))
{
    sys_exit_hook = hook;
}

void Sys_Error(const char* fmt, ...)
{
    Sys_StopWriteback();
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    Sys_WaitKey();
    Sys_DiscardOutput();
    if (sys_exit_hook != nullptr)
    {
        sys_exit_hook();
    }
    exit(1);
}
