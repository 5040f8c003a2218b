// SPDX-License-Identifier: MIT
// The rasteriser: leaf polygons filled and lines drawn, in exact integer
// arithmetic.
//
// Coordinates. With d = max(maxx - minx, maxy - miny) in 16.16 units, a
// point's picture position is PNG_MARGIN + (x - minx) * span / d, span being
// PNG_SIDE - 2 * PNG_MARGIN. Every position is kept as twice its numerator,
// X = 2 * (PNG_MARGIN * d + (x - minx) * span), so that pixel column c spans
// [2cd, 2(c + 1)d) and its centre is (2c + 1)d, a whole number. A 16.16
// difference is below 2^32 and span below 2^10, so X is below 2^45; the
// products of two of them that a crossing needs stay below 2^92 and are
// taken in 128 bits. Nothing is rounded before the last division, which
// gives the pixel.

#include "png/png_picture.h"

#include <cstdlib>
#include <cstring>

__extension__ typedef __int128 wide_t;

const unsigned char png_onesided[3] = {255, 255, 255};
const unsigned char png_twosided[3] = {255, 128, 0};

// A point's position, in the doubled units above.
typedef struct
{
    int64_t x;
    int64_t y;
} spoint_t;

typedef struct
{
    picture_t* pic;
    int64_t d;
    spoint_t* points;
    int64_t* crossings; // room for the crossings of the longest leaf
} scene_t;

static int64_t FloorDiv(wide_t n, wide_t den)
{
    if (den < 0)
    {
        n = -n;
        den = -den;
    }
    wide_t q = n / den;
    if (n % den != 0 && n < 0)
    {
        q--;
    }
    return (int64_t)q;
}

static int64_t CeilDiv(wide_t n, wide_t den)
{
    return -FloorDiv(-n, den);
}

static int64_t Clamp(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

int Png_Grey(int light)
{
    return 32 + (int)Clamp(light, 0, 255) / 2;
}

static void Plot(const scene_t* s, int64_t column, int64_t row, const unsigned char* rgb)
{
    if (column < 0 || row < 0 || column >= s->pic->width || row >= s->pic->height)
    {
        return;
    }
    memcpy(s->pic->rgb + (row * s->pic->width + column) * 3, rgb, 3);
}

// The pixels of a line one pixel wide: along its longer extent, one pixel
// per column (or row), the one the line passes through at the column's
// centre, or at the line's end where it ends inside the column.
static void DrawLine(const scene_t* s, spoint_t a, spoint_t b, const unsigned char* rgb)
{
    int64_t dx = b.x - a.x;
    int64_t dy = b.y - a.y;
    bool alongx = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    // Along the other axis the roles of x and y swap.
    int64_t amain = alongx ? a.x : a.y;
    int64_t bmain = alongx ? b.x : b.y;
    int64_t across = alongx ? a.y : a.x;
    int64_t dmain = alongx ? dx : dy;
    int64_t dacross = alongx ? dy : dx;
    int64_t limit = alongx ? s->pic->width : s->pic->height;
    int64_t lo = amain < bmain ? amain : bmain;
    int64_t hi = amain < bmain ? bmain : amain;
    int64_t first = Clamp(FloorDiv(lo, 2 * s->d), 0, limit - 1);
    int64_t last = Clamp(FloorDiv(hi, 2 * s->d), 0, limit - 1);
    for (int64_t c = first; c <= last; c++)
    {
        int64_t at = Clamp((2 * c + 1) * s->d, lo, hi);
        int64_t other;
        if (dmain == 0)
        {
            other = FloorDiv(across, 2 * s->d);
        }
        else
        {
            other = FloorDiv((wide_t)across * dmain + (wide_t)(at - amain) * dacross,
                             (wide_t)2 * s->d * dmain);
        }
        if (alongx)
        {
            Plot(s, c, other, rgb);
        }
        else
        {
            Plot(s, other, c, rgb);
        }
    }
}

// Fills the pixels whose centres lie inside the polygon of n points: row by
// row, the columns between pairs of the crossings of the row's centre line
// with the edges, an edge counting where one of its ends lies on or above
// that line and the other below it.
static void FillLeaf(const scene_t* s, const int* index, int n, int grey)
{
    if (n < 3)
    {
        return;
    }
    int64_t top = s->points[index[0]].y;
    int64_t bottom = top;
    for (int i = 1; i < n; i++)
    {
        int64_t y = s->points[index[i]].y;
        top = y < top ? y : top;
        bottom = y > bottom ? y : bottom;
    }
    int64_t d = s->d;
    int64_t first = Clamp(CeilDiv(top - d, 2 * d), 0, s->pic->height);
    int64_t last = Clamp(FloorDiv(bottom - d, 2 * d), -1, s->pic->height - 1);
    unsigned char rgb[3] = {(unsigned char)grey, (unsigned char)grey, (unsigned char)grey};
    for (int64_t row = first; row <= last; row++)
    {
        int64_t yc = (2 * row + 1) * d;
        int count = 0;
        for (int i = 0; i < n; i++)
        {
            spoint_t a = s->points[index[i]];
            spoint_t b = s->points[index[i + 1 < n ? i + 1 : 0]];
            if ((a.y <= yc) == (b.y <= yc))
            {
                continue;
            }
            // The crossing's x is a.x + (yc - a.y)(b.x - a.x) / (b.y - a.y),
            // and the first column whose centre lies at or past it is
            // ceil((x - d) / 2d).
            wide_t dy = b.y - a.y;
            wide_t num = (wide_t)a.x * dy + (wide_t)(yc - a.y) * (b.x - a.x) - (wide_t)d * dy;
            int64_t column = Clamp(CeilDiv(num, (wide_t)2 * d * dy), 0, s->pic->width);
            // Few crossings: sorted in as they come.
            int k = count++;
            while (k > 0 && s->crossings[k - 1] > column)
            {
                s->crossings[k] = s->crossings[k - 1];
                k--;
            }
            s->crossings[k] = column;
        }
        for (int k = 0; k + 1 < count; k += 2)
        {
            for (int64_t c = s->crossings[k]; c < s->crossings[k + 1]; c++)
            {
                Plot(s, c, row, rgb);
            }
        }
    }
}

int Png_DrawMap(const pmap_t* map, picture_t* out)
{
    memset(out, 0, sizeof(*out));
    if (map->numlines == 0)
    {
        return PIC_NOLINES;
    }
    const ppoint_t* p = map->points;
    int64_t minx = p[map->lines[0].v1].x;
    int64_t maxx = minx;
    int64_t miny = p[map->lines[0].v1].y;
    int64_t maxy = miny;
    for (int i = 0; i < map->numlines; i++)
    {
        int ends[2] = {map->lines[i].v1, map->lines[i].v2};
        for (int v : ends)
        {
            minx = p[v].x < minx ? p[v].x : minx;
            maxx = p[v].x > maxx ? p[v].x : maxx;
            miny = p[v].y < miny ? p[v].y : miny;
            maxy = p[v].y > maxy ? p[v].y : maxy;
        }
    }
    int64_t w = maxx - minx;
    int64_t h = maxy - miny;
    int64_t d = w > h ? w : h;
    if (d == 0)
    {
        return PIC_ONEPOINT;
    }
    const int64_t span = PNG_SIDE - 2 * PNG_MARGIN;
    out->width = (int)((w * span + d - 1) / d) + 2 * PNG_MARGIN;
    out->height = (int)((h * span + d - 1) / d) + 2 * PNG_MARGIN;

    int longest = 0;
    for (int i = 0; i < map->numleafs; i++)
    {
        longest = map->leafs[i].numpoints > longest ? map->leafs[i].numpoints : longest;
    }
    size_t bytes = (size_t)out->width * (size_t)out->height * 3;
    out->rgb = (unsigned char*)calloc(bytes, 1);
    scene_t s = {out, d, nullptr, nullptr};
    s.points = (spoint_t*)malloc(((size_t)map->numpoints + 1) * sizeof(spoint_t));
    s.crossings = (int64_t*)malloc(((size_t)longest + 1) * sizeof(int64_t));
    if (out->rgb == nullptr || s.points == nullptr || s.crossings == nullptr)
    {
        free(s.points);
        free(s.crossings);
        Png_FreePicture(out);
        return PIC_NOMEMORY;
    }
    for (int i = 0; i < map->numpoints; i++)
    {
        s.points[i].x = 2 * (PNG_MARGIN * d + (p[i].x - minx) * span);
        s.points[i].y = 2 * (PNG_MARGIN * d + (maxy - p[i].y) * span);
    }

    const int* index = map->leafpoints;
    for (int i = 0; i < map->numleafs; i++)
    {
        const pleaf_t* leaf = &map->leafs[i];
        if (leaf->light != PIC_NOLIGHT)
        {
            FillLeaf(&s, index, leaf->numpoints, Png_Grey(leaf->light));
        }
        index += leaf->numpoints;
    }
    for (int pass = 0; pass < 2; pass++)
    {
        bool twosided = pass == 0;
        for (int i = 0; i < map->numlines; i++)
        {
            const pline_t* l = &map->lines[i];
            if (l->twosided == twosided)
            {
                DrawLine(&s, s.points[l->v1], s.points[l->v2],
                         twosided ? png_twosided : png_onesided);
            }
        }
    }
    free(s.points);
    free(s.crossings);
    return PIC_OK;
}

void Png_FreePicture(picture_t* pic)
{
    free(pic->rgb);
    memset(pic, 0, sizeof(*pic));
}
