// SPDX-License-Identifier: MIT
// The console: the key wait that ends every run and follows every name
// lookup, and the one fatal-exit path of the tool.

#ifndef SYS_CONSOLE_H
#define SYS_CONSOLE_H

// Opens the standard descriptors that are closed on the null device, and
// installs the handlers that put the terminal back and remove an unfinished
// output file when a signal ends the run. Call once, first thing in main.
void Sys_Init(void);

// Flushes stdout, then waits for one key press without echo. When stdin is not
// a terminal, consumes exactly one byte of it instead, and returns at once at
// end of input or on a read error, so redirected runs never block.
void Sys_WaitKey(void);

// Prints one message line, waits for a key, removes the unfinished output and
// ends the process with status 1.
[[noreturn]] void Sys_Error(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#ifdef VORLAN_FUZZ
// Fuzz builds run many inputs in one process: the harness defines this and
// takes over the end of a failed run instead of the process ending.
[[noreturn]] void Fuzz_Exit(void);
#endif

#endif
