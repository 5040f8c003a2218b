// SPDX-License-Identifier: MIT
// What the units of sys/ share among themselves; no other folder includes it.

#ifndef SYS_LOCAL_H
#define SYS_LOCAL_H

// Every temporary output is named TEMP_PREFIX, six characters, TEMP_SUFFIX:
// a name of fixed length, so that it fits wherever MAPOUT's own name does.
#define TEMP_PREFIX "vorlan-"
#define TEMP_SUFFIX ".tmp"
#define TEMP_RANDOM 6
#define TEMP_NAME_LEN (sizeof(TEMP_PREFIX) - 1 + TEMP_RANDOM + sizeof(TEMP_SUFFIX) - 1)

// The hook that Sys_SetExitHook set, or null: Sys_Error calls it in place of
// exit(1), and Sys_Init leaves the signals to the harness that set it.
extern void (*sys_exit_hook)(void);

// Whether the run is in batch mode (Sys_Batch).
extern bool sys_batch;

// What Sys_Init does on every system: reads VORLAN_BATCH, forgets an old
// note and starts the clock.
void Sys_InitShared(void);

// A clock that only goes forward, in milliseconds from some fixed moment;
// the C library's would take in the C++ runtime, whose loading alone costs
// a map run a third more instructions.
long long Sys_Clock(void);

#endif
