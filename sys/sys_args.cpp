// SPDX-License-Identifier: MIT
// Command-line arguments in UTF-8.

#include "sys/sys_args.h"

#ifdef _WIN32

#include <cstdlib>
#include <windows.h>

#include <shellapi.h>

void Sys_Args(int* argc, char*** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
    {
        return;
    }
    // The strings live until the process ends, like the runtime's own.
    char** args = (char**)calloc((size_t)count + 1, sizeof(char*));
    if (args == nullptr)
    {
        LocalFree(wide);
        return;
    }
    for (int i = 0; i < count; i++)
    {
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        args[i] = bytes > 0 ? (char*)malloc((size_t)bytes) : nullptr;
        if (args[i] == nullptr ||
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, args[i], bytes, nullptr, nullptr) == 0)
        {
            // Keep what the runtime made of it rather than half a command line.
            for (int k = 0; k <= i; k++)
            {
                free(args[k]);
            }
            free(args);
            LocalFree(wide);
            return;
        }
    }
    LocalFree(wide);
    *argc = count;
    *argv = args;
}

#else

void Sys_Args(int* argc, char*** argv)
{
    (void)argc;
    (void)argv;
}

#endif
