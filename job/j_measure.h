// SPDX-License-Identifier: MIT
// The length that -ENCODE would give a WAD file, for the console report.

#ifndef J_MEASURE_H
#define J_MEASURE_H

#include "wad/w_readback.h"

#include <cstdint>

// Lumps of the input measured ahead, on threads of their own, while the
// mode works; held by whoever started it until J_EncodedLength or
// J_EndMeasure takes it.
typedef struct ahead_s ahead_t;

// Starts measuring count lumps (bytes and sizes), copied first so that the
// caller may free or change its own, after those of before (null, or from
// J_MeasureAhead, which the result then holds); before alone when memory
// runs out (the lumps are then measured from the file at the end). A
// thread that cannot start leaves its share to the thread that takes the
// result.
ahead_t* J_MeasureAhead(ahead_t* before, const unsigned char* const* lumps, const int32_t* sizes,
                        int count);

// Stops measuring ahead (a lump begun is finished), waits for the threads
// and frees ahead and those before it (null is let be).
void J_EndMeasure(ahead_t* ahead);

// The length of the file that -ENCODE would write from file: its header,
// every entry compressed where that is not longer (a marked one stored as
// it is), the directory; -1 when -ENCODE would refuse the file (an entry
// outside it, a marked stream that is no good) or memory runs out. The
// larger lumps are compressed on a thread each, up to J_Threads(). An entry
// whose bytes equal a lump of ahead (null, or from J_MeasureAhead) takes
// the figure measured there; ahead is ended and freed.
long long J_EncodedLength(const readback_t* file, ahead_t* ahead);

#endif
