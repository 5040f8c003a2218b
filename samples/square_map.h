// SPDX-License-Identifier: MIT
// The sample map shipped with vorlan: one square room in PC Doom's map
// format, small enough to read in a hex dump. make_square.cpp writes it, with
// the name files it needs, and the test suite checks that the shipped files
// are what it writes.
//
// The room is 256 by 256 map units, floor at 0 and ceiling at 128, with the
// player 1 start in its middle. Its four walls are one-sided lines whose
// front sides face into the room, so the whole room is one convex subsector
// and needs no node.

#ifndef SQUARE_MAP_H
#define SQUARE_MAP_H

#include "testlib/wadimage.h"

#include <string>
#include <vector>

namespace square
{

// The names the map uses, in the order of its name files.
inline std::vector<std::string> TextureNames()
{
    return {"STARTAN3", "STARG3", "BROWN1", "GRAY1"};
}

inline std::vector<std::string> FlatNames()
{
    return {"FLOOR4_8", "CEIL3_5"};
}

// The BLOCKMAP: a grid of 128-unit blocks from (originx, originy), and for
// each block the list of lines that touch it. All the lines run along an
// axis, so a line touches a block exactly when their boxes overlap.
inline std::string Blockmap(const int (*vertexes)[2], const int (*lines)[2], int numlines)
{
    const int block = 128;
    int minx = vertexes[0][0], maxx = minx, miny = vertexes[0][1], maxy = miny;
    for (int l = 0; l < numlines; l++)
    {
        for (int e = 0; e < 2; e++)
        {
            const int* v = vertexes[lines[l][e]];
            minx = v[0] < minx ? v[0] : minx;
            maxx = v[0] > maxx ? v[0] : maxx;
            miny = v[1] < miny ? v[1] : miny;
            maxy = v[1] > maxy ? v[1] : maxy;
        }
    }
    int originx = minx - 8, originy = miny - 8;
    int columns = (maxx - originx) / block + 1;
    int rows = (maxy - originy) / block + 1;

    // Offsets and lists count in 16-bit words from the start of the lump:
    // the 4 header words, one offset per block, then the lists.
    std::string offsets, listwords;
    int firstlist = 4 + columns * rows;
    for (int r = 0; r < rows; r++)
    {
        for (int c = 0; c < columns; c++)
        {
            int x0 = originx + c * block, x1 = x0 + block - 1;
            int y0 = originy + r * block, y1 = y0 + block - 1;
            offsets += LE16(firstlist + (int)listwords.size() / 2);
            listwords += LE16(0);
            for (int l = 0; l < numlines; l++)
            {
                const int* a = vertexes[lines[l][0]];
                const int* b = vertexes[lines[l][1]];
                int lx0 = a[0] < b[0] ? a[0] : b[0], lx1 = a[0] < b[0] ? b[0] : a[0];
                int ly0 = a[1] < b[1] ? a[1] : b[1], ly1 = a[1] < b[1] ? b[1] : a[1];
                if (lx0 <= x1 && lx1 >= x0 && ly0 <= y1 && ly1 >= y0)
                {
                    listwords += LE16(l);
                }
            }
            listwords += LE16(0xFFFF);
        }
    }
    return LE16(originx) + LE16(originy) + LE16(columns) + LE16(rows) + offsets + listwords;
}

// The whole map WAD: a PWAD of the marker MAP01 and its ten lumps, data from
// offset 12 in directory order and the directory behind it.
inline std::string BuildSquareMap()
{
    static const int vertexes[4][2] = {{0, 0}, {0, 256}, {256, 256}, {256, 0}};
    // Walking from the first vertex to the second, the room is on the right:
    // that is the side a one-sided line's front sidedef faces.
    static const int lines[4][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    // Direction of each line as a 16-bit binary angle: north, east, south,
    // west.
    static const int angles[4] = {0x4000, 0x0000, 0xC000, 0x8000};
    const std::vector<std::string> textures = TextureNames();
    const std::vector<std::string> flats = FlatNames();

    // Player 1 start in the middle, facing north, on every skill.
    std::string things = LE16(128) + LE16(128) + LE16(90) + LE16(1) + LE16(7);

    std::string linedefs, sidedefs, vertexlump, segs;
    for (int l = 0; l < 4; l++)
    {
        // Impassable, no special, no tag, front side l, no back side.
        linedefs += LE16(lines[l][0]) + LE16(lines[l][1]) + LE16(1) + LE16(0) + LE16(0) + LE16(l) +
                    LE16(0xFFFF);
        // No offsets; no upper or lower texture, which a one-sided line
        // never shows; the wall itself; sector 0.
        sidedefs +=
            LE16(0) + LE16(0) + Name8("-") + Name8("-") + Name8(textures[(size_t)l]) + LE16(0);
        vertexlump += LE16(vertexes[l][0]) + LE16(vertexes[l][1]);
        // Each wall is one seg: from its start vertex, along the line's
        // direction, front side, no offset.
        segs +=
            LE16(lines[l][0]) + LE16(lines[l][1]) + LE16(angles[l]) + LE16(l) + LE16(0) + LE16(0);
    }
    // One subsector of the four segs.
    std::string ssectors = LE16(4) + LE16(0);
    std::string nodes;
    // Floor 0, ceiling 128, light 160, no special, no tag.
    std::string sectors =
        LE16(0) + LE16(128) + Name8(flats[0]) + Name8(flats[1]) + LE16(160) + LE16(0) + LE16(0);
    // One sector sees itself: one bit, padded to a byte.
    std::string reject(1, '\0');
    std::string blockmap = Blockmap(vertexes, lines, 4);

    const std::string data[kPcMapLumps] = {"",       things, linedefs, sidedefs, vertexlump, segs,
                                           ssectors, nodes,  sectors,  reject,   blockmap};
    std::vector<Lump> lumps;
    for (int k = 0; k < kPcMapLumps; k++)
    {
        lumps.push_back({kMapEntryNames[k], data[k]});
    }
    return BuildWad(lumps);
}

} // namespace square

#endif
