// SPDX-License-Identifier: MIT
// Key wait and the handling of ending signals, on POSIX systems.
//
// The tool talks to its user through the console alone: every message is
// followed by a key press, so a double-clicked console window stays open long
// enough to be read. Redirected runs (scripts, tests) must never block, so
// when stdin is not a terminal a "key" is one byte of it, and end of input
// counts as a key pressed.

#include "sys/sys_console.h"
#include "sys/sys_file.h"
#include "sys/sys_local.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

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

// Standard output when it is not a terminal: a file or a pipe that a program
// reads. Its lines need not leave one by one, since every key wait flushes
// them, and a whole map's trace lines then go out in a few writes instead of
// a hundred of the C library's default size.
#define STDOUT_BUFFER (64 * 1024)
static char stdoutbuffer[STDOUT_BUFFER];
static bool stdout_set;

// Set once stdin has reported end of input or an error; every later wait then
// returns at once without asking it again.
static bool stdin_done;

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

// Puts SignalHandler on every ending signal. While one handler runs, the
// others wait: a second signal must not end the process before the first has
// removed the output.
static void CatchEndingSignals(void)
{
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
}

void Sys_Init(void)
{
    // Nothing can be shown without a console, and a run that went on could
    // corrupt its output: the run ends before it touches any file.
    if (!OpenClosedStandardFiles())
    {
        _exit(1);
    }

    // A harness that runs many inputs in one process owns the signals itself
    // (a fuzzer's time-outs are alarms, its crash reports come from the fault
    // handlers).
    if (sys_exit_hook == nullptr)
    {
        CatchEndingSignals();
    }
    // A file size limit must show up as a failed write that is reported and
    // cleaned up, not as a kill that leaves a half-written temporary behind.
    signal(SIGXFSZ, SIG_IGN);
    // A reader of the messages that goes away (a "| head -1") must not take
    // the output file with it: the writes to stdout fail instead, and the
    // run goes on without its text.
    signal(SIGPIPE, SIG_IGN);
    Sys_InitShared();

    // A stream's buffer may only be set before its first output; a harness
    // that runs many inputs calls this again after it has printed.
    if (!stdout_set)
    {
        stdout_set = true;
        if (!isatty(STDOUT_FILENO))
        {
            setvbuf(stdout, stdoutbuffer, _IOFBF, sizeof(stdoutbuffer));
        }
    }
}

// Puts stdout on the null device once a write to it has failed (its
// reader has gone, its disk is full): the text is lost either way, and the
// writes that follow then cost nothing and fail nothing.
static void LoseStdout(void)
{
    int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0 && fd != STDOUT_FILENO)
    {
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    clearerr(stdout);
    fflush(stdout);
    clearerr(stdout);
}

long long Sys_Clock(void)
{
    struct timespec t;
    if (clock_gettime(CLOCK_MONOTONIC, &t) != 0)
    {
        return 0;
    }
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Whether a write to stdout has failed. The waits after stdin has ended come
// once per lookup, so the test that takes no lock, where the C library has
// one; no other thread writes to stdout.
static bool StdoutFailed(void)
{
#ifdef __GLIBC__
    return ferror_unlocked(stdout) != 0;
#else
    return ferror(stdout) != 0;
#endif
}

void Sys_WaitKey(void)
{
    // Once nothing is awaited, the text leaves when the buffer is full: a
    // flush per lookup would cost a write each.
    if (stdin_done || sys_batch)
    {
        if (StdoutFailed())
        {
            LoseStdout();
        }
        return;
    }
    if (fflush(stdout) != 0)
    {
        LoseStdout();
    }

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

bool Sys_KeysAnswered(void)
{
    return !stdin_done && !sys_batch;
}
