// SPDX-License-Identifier: MIT
// A plain, slow reference compressor for the LZ stream of lzlib.
//
// It keeps the window exactly as the format's own compressor does: one list
// per byte value of the positions in the last 4096 bytes, newest first, and a
// greedy parse that takes the longest match of 3 to 16 bytes, the nearest of
// equally long ones. The production encode may search any way it likes, but
// it must write the same bytes as this one for every input.

#ifndef ORACLE_H
#define ORACLE_H

#include <string>
#include <vector>

// Compresses n bytes at in (n <= 0: an empty block) and stores the stream in
// *out, replacing what it held. Keeps its window on the heap, so calls may
// run on several threads at once.
void OracleEncode(const unsigned char* in, int n, std::vector<unsigned char>* out);

// The same for a byte string: the stream as a byte string.
std::string OracleStream(const std::string& data);

#endif
