// SPDX-License-Identifier: MIT
// A picture of a map seen from above, north up: the leaf polygons filled in
// greys by their sectors' light, the linedefs drawn over them, and the
// picture's bytes as a PNG image. Works on plain arrays that the caller
// fills and checks: it knows nothing of files, WADs or the console and never
// ends the run; a negative code says what went wrong.
//
// The picture. The scale s = (PNG_SIDE - 2 * PNG_MARGIN) / max(maxx - minx,
// maxy - miny), over the points that lines use; a map point (x, y) lands on
// pixel column PNG_MARGIN + (x - minx) * s and row PNG_MARGIN + (maxy - y) * s,
// both taken down to whole pixels; the picture is ceil((maxx - minx) * s) +
// 2 * PNG_MARGIN wide and ceil((maxy - miny) * s) + 2 * PNG_MARGIN high, so its
// longer side is PNG_SIDE. Every position is computed exactly, in integers, so
// the same points give the same pixels whatever order they come in.

#ifndef PNG_PICTURE_H
#define PNG_PICTURE_H

#include <cstdint>

// The longer side of a picture and the black border around the map.
#define PNG_SIDE 1024
#define PNG_MARGIN 16

// Codes of Png_DrawMap.
#define PIC_OK 0
#define PIC_NOMEMORY -1
#define PIC_NOLINES -2  // no line to draw
#define PIC_ONEPOINT -3 // every line's ends on one point

// A leaf of no known sector: not filled.
#define PIC_NOLIGHT INT32_MIN

// A point in 16.16 fixed point, y growing north.
typedef struct
{
    int32_t x;
    int32_t y;
} ppoint_t;

// A line between two points; twosided: a line with a sector on both sides.
typedef struct
{
    int v1;
    int v2;
    bool twosided;
} pline_t;

// A leaf: a polygon of numpoints points, taken in order from the map's
// leafpoints, and the light of its sector (or PIC_NOLIGHT).
typedef struct
{
    int numpoints;
    int light;
} pleaf_t;

// What Png_DrawMap draws. Every index lies in points (the caller checks them).
typedef struct
{
    const ppoint_t* points;
    int numpoints;
    const pline_t* lines;
    int numlines;
    const pleaf_t* leafs;
    int numleafs;
    const int* leafpoints; // the leaves' point indices, back to back
} pmap_t;

// Pixels from the top left corner row by row, three bytes (red, green, blue)
// each.
typedef struct
{
    int width;
    int height;
    unsigned char* rgb;
} picture_t;

// The grey (red = green = blue) of a leaf whose sector has light: 32 for
// light 0 and below, half a step more per step of light, 159 from 255 up.
// Never black, so that a leaf stands out from a hole.
int Png_Grey(int light);

// The colours of the lines: one-sided white, two-sided orange.
extern const unsigned char png_onesided[3];
extern const unsigned char png_twosided[3];

// Draws map into out: black, the leaves filled in index order (each pixel
// whose centre lies inside a leaf's polygon, by the even-odd rule with
// half-open edges, so two leaves that share an edge never both take a pixel
// and an empty or flat polygon takes none), then the two-sided lines and
// over them the one-sided ones, one pixel wide. Returns PIC_OK, with pixels
// the caller releases with Png_FreePicture, or a negative code with nothing
// held.
int Png_DrawMap(const pmap_t* map, picture_t* out);

// Releases the pixels of a picture.
void Png_FreePicture(picture_t* pic);

// The picture as the bytes of a PNG file (8-bit RGB), in a block from malloc
// that the caller frees; *size their count. Null when memory runs out. The
// same pixels give the same bytes.
unsigned char* Png_Encode(const picture_t* pic, int* size);

#endif
