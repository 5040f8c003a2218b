// SPDX-License-Identifier: MIT
// The command line as UTF-8 strings on every system.

#ifndef SYS_ARGS_H
#define SYS_ARGS_H

// On Windows, replaces the arguments that main received, which the C runtime
// has squeezed into the ANSI code page (a character outside it becomes '?'),
// by the command line as typed, in UTF-8, the form in which the file functions
// of sys_file.h take paths. Elsewhere the arguments already are what the user
// typed and are left alone. Call once, at the start of main.
void Sys_Args(int* argc, char*** argv);

#endif
