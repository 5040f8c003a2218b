// SPDX-License-Identifier: MIT
// The console: the key wait that ends every run and follows every name
// lookup, and the one fatal-exit path of the tool.
//
// One unit per system does the console work (sys_console_posix.cpp,
// sys_console_win32.cpp); what differs in a way a caller may notice is said
// under each function.

#ifndef SYS_CONSOLE_H
#define SYS_CONSOLE_H

// Prepares the console and the ending of a run by the user or the system, so
// that the unfinished output file is removed. Call once, first thing in main
// (or once per run under an exit hook, see Sys_SetExitHook).
// POSIX: opens each closed standard descriptor (0, 1, 2) on /dev/null, and
//   ends the process with status 1 before anything else when that fails.
//   Every signal whose default action ends the process and which can be
//   caught (the real-time ones too) gets a handler that puts the terminal
//   back, removes the output and raises the signal again with its default
//   action, so the run ends with that signal's usual status; SIGILL, SIGBUS,
//   SIGFPE and SIGSEGV are left to the sanitizers in their builds. SIGXFSZ is
//   ignored, so a file size limit shows up as a failed write, and so is
//   SIGPIPE: a log reader that leaves (a "| head") loses the text, not the
//   output file.
// Windows: Ctrl-C, Ctrl-Break and closing the console window remove the
//   output (on a thread of their own) before the system ends the process. A
//   console's output code page is switched to UTF-8 for the run and put back
//   at exit, and stdout to a console is written in binary mode, whole
//   messages at a time; redirected output keeps text mode (CR LF line ends).
//   A console pipe whose reader has gone fails the writes, which lose the
//   text only (see Sys_WaitKey).
// Everywhere: reads VORLAN_BATCH (Sys_Batch) and starts the clock of
// Sys_Milliseconds.
void Sys_Init(void);

// Flushes stdout, then waits for one key press without echo. When stdin is not
// a terminal, consumes exactly one byte of it instead, and returns at once at
// end of input or on a read error, so redirected runs never block; once stdin
// has ended, every later wait returns at once, and so does every wait in
// batch mode (Sys_Batch), which never reads stdin. A stdout that can no
// longer be written (a pipe whose reader has gone) is put on the null device
// here: its text is lost, the run goes on.
// POSIX: a terminal is put in raw mode for the one byte and then back.
// Windows: a console's key is read with _getch (both codes of a function or
//   arrow key), and Ctrl-C there removes the output and ends the process
//   with STATUS_CONTROL_C_EXIT. The null device is no console: from it, as
//   from a file or a pipe, one byte is read past the C runtime, so CR LF is
//   two keys and Ctrl-Z one key, not the end of input.
void Sys_WaitKey(void);

// Removes the unfinished output, prints one message line on standard output
// (the tool's texts: sys_msg.h), then the note of Sys_Note, if any, on
// stderr, waits for a key, prints the summary in batch mode and
// ends the process with status 1, or calls the exit hook instead when one
// is set.
[[noreturn]] void Sys_Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Keeps one line for standard error, printed behind the message of the next
// Sys_Error: what the system said, or where the fault lies when the message
// does not say it. The line has the shape of Sys_Report's; a later note
// replaces an earlier one. Standard output is not touched.
void Sys_Note(const char* file, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Prints one line on standard error now, behind whatever stdout holds so
// far (which is flushed first, so that the two keep their order on one
// console): "vorlan: FILE: text", FILE the file the line is about, or
// "vorlan: text" when file is null. fmt is the text (sys_msg.h), its newline
// at its end. Every line the tool puts on stderr goes through here.
void Sys_Report(const char* file, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The reason that errno value err stands for, in words: the system's text,
// or the file functions' own (sys_file.h: SYS_ENOTREG, SYS_ESHORT).
const char* Sys_ErrorText(int err);

// Whether a key wait still takes a key: the run is no batch run and stdin
// has not ended. Once it has, every wait returns at once.
bool Sys_KeysAnswered(void);

// Whether the run is a script's: VORLAN_BATCH was "1" when Sys_Init ran. No
// key is then awaited and stdin is never read, the summary goes to standard
// error at the end, and the exit status tells whether MAPOUT was written.
bool Sys_Batch(void);

// Sets the function that prints the run's summary in batch mode, told
// whether MAPOUT was written; Sys_Error calls it with false, Sys_EndStatus
// with its argument.
void Sys_SetSummary(void (*summary)(bool written));

// The exit status of a run that ends now: 1, as every run's; in batch mode
// the summary is printed first, and the status is 0 when written.
int Sys_EndStatus(bool written);

// Milliseconds since Sys_Init, for the summary.
long long Sys_Milliseconds(void);

// Makes the process a harness's that runs many inputs in one process and
// takes over the end of a failed run (a longjmp back to itself, say):
// Sys_Error calls hook, after the key wait and the removal of the output,
// instead of ending the process, and Sys_Init leaves the signals (on Windows
// the console's Ctrl events) to the harness. Null puts both back; call it
// before Sys_Init. Should hook return, the process ends with status 1 all
// the same.
void Sys_SetExitHook(void (*hook)(void));

#endif
