// SPDX-License-Identifier: MIT
// What the workers need of the system, on Windows.

#include "sys/sys_thread.h"

#include <windows.h>

int Sys_CpuCount(void)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? (int)info.dwNumberOfProcessors : 1;
}

void Sys_PrepareWorkers(void) {}
