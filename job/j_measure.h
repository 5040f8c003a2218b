// SPDX-License-Identifier: MIT
// The length that -ENCODE would give a WAD file, for the console report.

#ifndef J_MEASURE_H
#define J_MEASURE_H

#include "wad/w_readback.h"

// The length of the file that -ENCODE would write from file: its header,
// every entry compressed where that is not longer (a marked one stored as
// it is), the directory; -1 when -ENCODE would refuse the file (an entry
// outside it, a marked stream that is no good) or memory runs out. The
// larger lumps are compressed on a thread each, up to J_Threads().
long long J_EncodedLength(const readback_t* file);

#endif
