// SPDX-License-Identifier: MIT
// Key wait and the handling of Ctrl-C and a closed console, on Windows.
//
// The tool talks to its user through the console alone: every message is
// followed by a key press, so a double-clicked console window stays open long
// enough to be read. Redirected runs (scripts, tests) must never block, so
// when stdin is not a console a "key" is one byte of it, and end of input
// counts as a key pressed.

#include "sys/sys_console.h"
#include "sys/sys_file.h"
#include "sys/sys_local.h"

#include <conio.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// Set once stdin has reported end of input or an error; every later wait then
// returns at once without asking it again.
static bool stdin_done;

// The console's output code page as it was before the run, so that the
// console the user typed the command in gets it back; 0 when unchanged.
static UINT saved_output_cp;

static void RestoreConsole(void)
{
    if (saved_output_cp != 0)
    {
        SetConsoleOutputCP(saved_output_cp);
        saved_output_cp = 0;
    }
}

// Ctrl-C, Ctrl-Break and closing the console window. Runs on a thread of its
// own while the run goes on; the default handler that follows ends the
// process.
static BOOL WINAPI CtrlHandler(DWORD event)
{
    (void)event;
    Sys_DiscardOutput();
    RestoreConsole();
    return FALSE;
}

void Sys_Init(void)
{
    Sys_InitShared();
    // A harness that runs many inputs in one process owns the ending of the
    // process itself.
    if (sys_exit_hook == nullptr)
    {
        SetConsoleCtrlHandler(CtrlHandler, TRUE);
    }

    // Paths are UTF-8 inside the program (sys_args.h), and the messages print
    // them as they are. A console shows them right only in the UTF-8 code
    // page, and only if the bytes reach it untouched: in text mode the C
    // runtime may translate a console's output through the locale's code
    // page byte by byte. Binary mode writes the bytes as they are, and the
    // console starts a new line on LF alone, so it shows the same lines.
    // Redirected output stays in text mode, with the CR LF line ends of any
    // Windows console program, and the same UTF-8 bytes.
    DWORD mode;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode))
    {
        UINT cp = GetConsoleOutputCP();
        if (cp != 0 && cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        {
            saved_output_cp = cp;
            atexit(RestoreConsole);
        }
        fflush(stdout);
        _setmode(_fileno(stdout), _O_BINARY);
        // Whole messages reach the console in one write, never a character
        // split between two; every key wait flushes them.
        setvbuf(stdout, nullptr, _IOFBF, 16384);
    }
}

// Puts stdout on the null device once a write to it has failed (the pipe
// of a console whose reader has gone, a full disk): the text is lost either
// way, and the writes that follow then cost nothing and fail nothing.
static void LoseStdout(void)
{
    int fd = _open("NUL", _O_WRONLY | _O_BINARY);
    if (fd >= 0 && fd != _fileno(stdout))
    {
        _dup2(fd, _fileno(stdout));
        _close(fd);
    }
    clearerr(stdout);
    fflush(stdout);
    clearerr(stdout);
}

long long Sys_Clock(void)
{
    return (long long)GetTickCount64();
}

void Sys_WaitKey(void)
{
    // Once nothing is awaited, the text leaves when the buffer is full: a
    // flush per lookup would cost a write each.
    if (stdin_done || sys_batch)
    {
        if (ferror(stdout))
        {
            LoseStdout();
        }
        return;
    }
    if (fflush(stdout) != 0)
    {
        LoseStdout();
    }

    // A console, not merely a character device: the null device is one too,
    // and a run with stdin from NUL must not wait on the console window.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode))
    {
        int c = _getch();
        // A function or arrow key comes as two codes; both belong to this
        // key press, or the next wait would return at once.
        if ((c == 0 || c == 0xE0) && _kbhit())
        {
            _getch();
        }
        // _getch reads Ctrl-C as a character; it still means stop.
        if (c == 3)
        {
            Sys_DiscardOutput();
            RestoreConsole();
            ExitProcess(STATUS_CONTROL_C_EXIT);
        }
        return;
    }

    // Exactly one byte, past the C runtime, whose text mode would take a CR
    // LF pair as one character and a Ctrl-Z as the end of input.
    unsigned char c;
    DWORD n = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE || !ReadFile(in, &c, 1, &n, nullptr) || n != 1)
    {
        stdin_done = true;
    }
}

bool Sys_KeysAnswered(void)
{
    return !stdin_done && !sys_batch;
}
