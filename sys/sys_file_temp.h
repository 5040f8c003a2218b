// SPDX-License-Identifier: MIT
// The temporary output's name, the same on every system. Private to the
// file units of sys/.

#ifndef SYS_FILE_TEMP_H
#define SYS_FILE_TEMP_H

// Every temporary output is named TEMP_PREFIX, six characters, TEMP_SUFFIX:
// a name of fixed length, so that it fits wherever MAPOUT's own name does.
#define TEMP_PREFIX "vorlan-"
#define TEMP_SUFFIX ".tmp"
#define TEMP_RANDOM 6
#define TEMP_NAME_LEN (sizeof(TEMP_PREFIX) - 1 + TEMP_RANDOM + sizeof(TEMP_SUFFIX) - 1)

#endif
