// SPDX-License-Identifier: MIT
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
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

// Sanitizer builds: the sanitizers report faults from handlers of their own.
#if defined(__SANITIZE_ADDRESS__)
#define SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZER_BUILD 1
#endif
#endif
#ifndef SANITIZER_BUILD
#define SANITIZER_BUILD 0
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

// Removes the unfinished output and ends the process as the signal would
// have. Only async-signal-safe calls: the signal may arrive in the middle of
// anything, on any thread. The signal stays blocked on this thread while the
// handler runs, so the raise takes effect when it returns, with the default
// action that was just put back: the process ends with the usual status of
// that signal (and a fault that is still there ends it the same way).
static void SignalHandler(int sig)
{
    RestoreTerminal();
    Sys_DiscardOutput();
    signal(sig, SIG_DFL);
    raise(sig);
}

// The signals whose default action ends the process and which a handler may
// catch: each one must first remove the unfinished output. The real-time
// signals, which end it too, are added in Sys_Init. The faults are left to
// the sanitizers in their builds, whose reports matter more there.
static const int kEndingSignals[] = {
    // Interrupts, hang-ups and requests to stop.
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGTERM,
    SIGPIPE,
    SIGUSR1,
    SIGUSR2,
    // Timers and limits.
    SIGALRM,
    SIGVTALRM,
    SIGPROF,
    SIGXCPU,
    // Others the kernel or another process may send.
    SIGTRAP,
    SIGSYS,
    SIGABRT,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#if !SANITIZER_BUILD
    // Faults of the program itself.
    SIGILL,
    SIGBUS,
    SIGFPE,
    SIGSEGV,
#endif
};

static void CatchSignal(int sig, const sigset_t* mask)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = SignalHandler;
    sa.sa_mask = *mask;
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

// Opens each of the standard descriptors 0, 1 and 2 that is closed on the
// null device. Left closed, the next file opened would take its number: the
// key waits would then read the input WAD and the trace lines would be
// written into the output. False when the null device cannot be opened.
static bool OpenClosedStandardFiles(void)
{
    for (int fd = 0; fd <= 2; fd++)
    {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
        {
            continue;
        }
        // The lowest free number is fd itself, since those below it are open.
        int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (n < 0)
        {
            return false;
        }
        if (n != fd)
        {
            dup2(n, fd);
            close(n);
        }
    }
    return true;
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
    // Nothing can be shown without a console, and a run that went on could
    // corrupt its output: the run ends before it touches any file.
    if (!OpenClosedStandardFiles())
    {
        _exit(1);
    }

#ifndef VORLAN_FUZZ
    // While one handler runs, the others wait: a second signal must not end
    // the process before the first has removed the output. The fuzz harness
    // runs many inputs in one process and owns the signals itself (its
    // time-outs are alarms, its crash reports come from the fault handlers).
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : kEndingSignals)
    {
        sigaddset(&mask, sig);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
    {
        sigaddset(&mask, sig);
    }
    for (int sig : kEndingSignals)
    {
        CatchSignal(sig, &mask);
    }
    // The real-time signals end the process too, unless caught.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
    {
        CatchSignal(sig, &mask);
    }
#endif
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
    SetConsoleCtrlHandler(CtrlHandler, TRUE);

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

void Sys_WaitKey(void)
{
    if (stdin_done)
    {
        return;
    }
    fflush(stdout);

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

#endif

void Sys_Error(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    Sys_WaitKey();
    Sys_DiscardOutput();
#ifdef VORLAN_FUZZ
    Fuzz_Exit();
#else
    exit(1);
#endif
}
