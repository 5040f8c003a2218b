// Key wait and fatal exit.
//
// The tool talks to its user through the console alone: every message is
// followed by a key press, so a double-clicked console window stays open long
// enough to be read. Redirected runs (scripts, tests) must never block, so
// when stdin is not a terminal a "key" is one byte of it, and end of input
// counts as a key pressed.

#include "sys/sys_console.h"
#include "sys/sys_file.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <conio.h>
#include <io.h>
#else
#include <cerrno>
#include <termios.h>
#include <unistd.h>
#endif

// Set once stdin has reported end of input or an error; every later wait then
// returns at once without asking it again.
static bool stdin_done;

#ifndef _WIN32

// The terminal's settings while a raw read is in progress, so that a signal
// arriving during the wait can put them back.
static struct termios saved_tty;
static volatile sig_atomic_t tty_raw;

static void RestoreTerminal(void)
{
    if (tty_raw)
    {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_tty);
        tty_raw = 0;
    }
}

static void SignalHandler(int sig)
{
    RestoreTerminal();
    Sys_DiscardOutput();
    signal(sig, SIG_DFL);
    raise(sig);
}

// One byte from stdin, retried when a signal interrupts it; false at end of
// input or on an error.
static bool ReadOneByte(void)
{
    unsigned char c;
    for (;;)
    {
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1)
        {
            return true;
        }
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        return false;
    }
}

void Sys_Init(void)
{
    signal(SIGINT, SignalHandler);
    signal(SIGTERM, SignalHandler);
    signal(SIGHUP, SignalHandler);
    // A file size limit must show up as a failed write that is reported and
    // cleaned up, not as a kill that leaves a half-written temporary behind.
    signal(SIGXFSZ, SIG_IGN);
}

void Sys_WaitKey(void)
{
    if (stdin_done)
    {
        return;
    }
    fflush(stdout);

    struct termios tty;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &tty) == 0)
    {
        saved_tty = tty;
        tty.c_lflag &= ~(ICANON | ECHO);
        tty.c_cc[VMIN] = 1;
        tty.c_cc[VTIME] = 0;
        tty_raw = 1;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &tty) != 0)
        {
            tty_raw = 0;
        }
        bool ok = ReadOneByte();
        RestoreTerminal();
        // A terminal that reports end of input (a hung-up line) would
        // otherwise be asked again and again.
        if (!ok)
        {
            stdin_done = true;
        }
        return;
    }

    if (!ReadOneByte())
    {
        stdin_done = true;
    }
}

#else // _WIN32

static void SignalHandler(int sig)
{
    Sys_DiscardOutput();
    signal(sig, SIG_DFL);
    raise(sig);
}

void Sys_Init(void)
{
    signal(SIGINT, SignalHandler);
    signal(SIGTERM, SignalHandler);
}

void Sys_WaitKey(void)
{
    if (stdin_done)
    {
        return;
    }
    fflush(stdout);
    if (_isatty(_fileno(stdin)))
    {
        _getch();
        return;
    }
    unsigned char c;
    if (_read(_fileno(stdin), &c, 1) != 1)
    {
        stdin_done = true;
    }
}

#endif

void Sys_Error(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    Sys_WaitKey();
    Sys_DiscardOutput();
    exit(1);
}
