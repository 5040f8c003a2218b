// SPDX-License-Identifier: MIT
// Command-line arguments on POSIX systems: main's arguments are the bytes the
// user typed, already in the form the file functions take.

#include "sys/sys_args.h"

void Sys_Args(int* argc, char*** argv)
{
    (void)argc;
    (void)argv;
}
