// SPDX-License-Identifier: MIT
// What the in-process targets of map/ and bsp/ share: a run folder of their
// own, the input WAD written into it and opened as MAPIN, the container's
// state put back between inputs, and the fatal ends of the units caught.

#ifndef FUZZ_WAD_H
#define FUZZ_WAD_H

#include <string>

// Makes the run folder (under FUZZ_RUN_DIR, else /dev/shm or /tmp), enters
// it, sets the exit hook and puts the tool's console on the null device.
// Call from LLVMFuzzerInitialize.
void FuzzSetUp(void);

// Writes bytes as the run folder's in.wad, puts the container's state back
// to what a fresh process starts with, and opens the file as MAPIN
// (Read_MapWad). False when the run ended there.
bool FuzzOpenWad(const std::string& bytes);

// Calls step; false when it ended the run (Sys_Error), true when it
// returned. What step holds on the stack is left behind by a fatal end:
// keep its state in statics.
bool FuzzTry(void (*step)(void));

// Closes MAPIN and MAPOUT and puts all of wad/'s state back (W_Reset).
void FuzzCloseWad(void);

// Ends the process with a report: a fault that the target found.
[[noreturn]] void FuzzFail(const char* target, const char* what);

#endif
