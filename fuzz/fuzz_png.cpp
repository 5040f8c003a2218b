// SPDX-License-Identifier: MIT
// Fuzz target for png/'s rasteriser and PNG writer, on plain arrays.
//
//   byte 0        low two bits: the change made for the second picture (see
//                 below); bits 2 to 7: its amount
//   LE16 + 8 each points: LE32 x, LE32 y (16.16)
//   LE16 + 5 each lines: LE16 v1, LE16 v2 (modulo the points), a byte whose
//                 bit 0 says two-sided
//   LE16 + 2 each leaves: a byte of point count, a byte of light (255: no
//                 sector; else the byte as signed, times 3)
//   the rest      the leaves' points, LE16 each (modulo the points; 0 when
//                 the input ends)
//
// A picture must have the size png_picture.h gives (its longer side PNG_SIDE),
// hold no colour but black, the lines' two and the greys of the leaves'
// lights, and, when it is thin, come out of its PNG bytes (read back by
// stb_image) pixel for pixel. Positions are exact, so a second picture must be the same pixels
// after one of: every point moved by the same offset, every coordinate
// doubled, the lines in the reverse order, or each leaf's points started
// one further on (the same polygon).

#include "png/png_picture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

// The shorter side of the pictures whose PNG bytes are read back.
#define PNG_SIDE_MAX (2 * PNG_MARGIN + 8)

static void Fail(const char* what)
{
    fprintf(stderr, "fuzz_png: %s\n", what);
    abort();
}

static size_t TakeCount(const uint8_t*& data, size_t& size, size_t len)
{
    size_t n = 0;
    if (size >= 2)
    {
        n = data[0] | (data[1] << 8);
        data += 2;
        size -= 2;
    }
    return n * len > size ? size / len : n;
}

static int32_t Le32(const uint8_t* p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                     (uint32_t)p[3] << 24);
}

static int Le16(const uint8_t* p)
{
    return p[0] | p[1] << 8;
}

struct scene
{
    std::vector<ppoint_t> points;
    std::vector<pline_t> lines;
    std::vector<pleaf_t> leafs;
    std::vector<int> leafpoints;
};

static int Draw(const scene& s, picture_t* pic)
{
    pmap_t m = {s.points.data(), (int)s.points.size(), s.lines.data(),     (int)s.lines.size(),
                s.leafs.data(),  (int)s.leafs.size(),  s.leafpoints.data()};
    return Png_DrawMap(&m, pic);
}

// The code and size the picture of s must have.
static int Expected(const scene& s, int* width, int* height)
{
    if (s.lines.empty())
    {
        return PIC_NOLINES;
    }
    int64_t minx = INT64_MAX, maxx = INT64_MIN, miny = INT64_MAX, maxy = INT64_MIN;
    for (const pline_t& l : s.lines)
    {
        for (int v : {l.v1, l.v2})
        {
            int64_t x = s.points[(size_t)v].x, y = s.points[(size_t)v].y;
            minx = x < minx ? x : minx;
            maxx = x > maxx ? x : maxx;
            miny = y < miny ? y : miny;
            maxy = y > maxy ? y : maxy;
        }
    }
    int64_t dx = maxx - minx, dy = maxy - miny;
    int64_t d = dx > dy ? dx : dy;
    if (d == 0)
    {
        return PIC_ONEPOINT;
    }
    int64_t span = PNG_SIDE - 2 * PNG_MARGIN;
    *width = (int)((dx * span + d - 1) / d) + 2 * PNG_MARGIN;
    *height = (int)((dy * span + d - 1) / d) + 2 * PNG_MARGIN;
    return PIC_OK;
}

static void CheckColours(const scene& s, const picture_t& pic)
{
    bool greys[256] = {true}; // black, and the leaves' greys
    for (const pleaf_t& l : s.leafs)
    {
        if (l.light != PIC_NOLIGHT)
        {
            greys[Png_Grey(l.light) & 255] = true;
        }
    }
    for (long long i = 0; i < (long long)pic.width * pic.height; i++)
    {
        const unsigned char* c = pic.rgb + 3 * i;
        bool grey = c[0] == c[1] && c[1] == c[2];
        if (grey && greys[c[0]])
        {
            continue;
        }
        if (memcmp(c, png_onesided, 3) != 0 && memcmp(c, png_twosided, 3) != 0)
        {
            Fail("a pixel of a colour that nothing drawn has");
        }
    }
}

static void CheckPng(const picture_t& pic)
{
    int size = 0;
    unsigned char* png = Png_Encode(&pic, &size);
    if (png == nullptr || size < 8 || memcmp(png, "\x89PNG\r\n\x1a\n", 8) != 0)
    {
        Fail("no PNG bytes");
    }
    int w = 0, h = 0, n = 0;
    unsigned char* back = stbi_load_from_memory(png, size, &w, &h, &n, 3);
    if (back == nullptr || w != pic.width || h != pic.height || n != 3 ||
        memcmp(back, pic.rgb, (size_t)w * (size_t)h * 3) != 0)
    {
        Fail("the PNG bytes do not give the picture's pixels back");
    }
    stbi_image_free(back);
    free(png);
}

// The scene changed in a way that leaves its picture as it is, or false
// when the change would take a coordinate out of 32 bits.
static bool Changed(const scene& s, int how, int amount, scene* out)
{
    *out = s;
    if (how == 0 || how == 1)
    {
        // Moved by an offset that the amount picks; or doubled.
        int64_t tx = (int64_t)(amount - 32) * 0x12345, ty = (int64_t)(amount * 7 - 200) * 0x10001;
        for (ppoint_t& p : out->points)
        {
            int64_t x = how == 0 ? p.x + tx : 2 * (int64_t)p.x;
            int64_t y = how == 0 ? p.y + ty : 2 * (int64_t)p.y;
            if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
            {
                return false;
            }
            p = {(int32_t)x, (int32_t)y};
        }
    }
    else if (how == 2)
    {
        std::vector<pline_t> lines(s.lines.rbegin(), s.lines.rend());
        out->lines = lines;
    }
    else
    {
        size_t at = 0;
        for (const pleaf_t& l : s.leafs)
        {
            for (int k = 0; k < l.numpoints; k++)
            {
                out->leafpoints[at + (size_t)k] =
                    s.leafpoints[at + (size_t)((k + 1) % l.numpoints)];
            }
            at += (size_t)l.numpoints;
        }
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
    {
        return 0;
    }
    int how = data[0] & 3;
    int amount = data[0] >> 2;
    data++;
    size--;
    scene s;
    size_t n = TakeCount(data, size, 8);
    for (size_t i = 0; i < n; i++, data += 8, size -= 8)
    {
        s.points.push_back({Le32(data), Le32(data + 4)});
    }
    n = TakeCount(data, size, 5);
    for (size_t i = 0; i < n && !s.points.empty(); i++, data += 5, size -= 5)
    {
        int np = (int)s.points.size();
        s.lines.push_back({Le16(data) % np, Le16(data + 2) % np, (data[4] & 1) != 0});
    }
    n = TakeCount(data, size, 2);
    for (size_t i = 0; i < n && !s.points.empty(); i++, data += 2, size -= 2)
    {
        int light = data[1] == 255 ? PIC_NOLIGHT : (int)(int8_t)data[1] * 3;
        s.leafs.push_back({data[0], light});
    }
    for (const pleaf_t& l : s.leafs)
    {
        for (int k = 0; k < l.numpoints; k++)
        {
            int v = 0;
            if (size >= 2)
            {
                v = Le16(data) % (int)s.points.size();
                data += 2;
                size -= 2;
            }
            s.leafpoints.push_back(v);
        }
    }

    int width = 0, height = 0;
    int expect = Expected(s, &width, &height);
    picture_t pic;
    int code = Draw(s, &pic);
    if (code != expect)
    {
        Fail("Png_DrawMap's code");
    }
    if (code != PIC_OK)
    {
        if (pic.rgb != nullptr)
        {
            Fail("a failed picture holds pixels");
        }
        return 0;
    }
    if (pic.width != width || pic.height != height || (width > height ? width : height) != PNG_SIDE)
    {
        Fail("the picture's size");
    }
    CheckColours(s, pic);
    // The PNG writer's deflate takes most of a second on a square picture
    // under the fuzzer's instrumentation: only the thin ones go through it.
    if ((width < height ? width : height) <= PNG_SIDE_MAX)
    {
        CheckPng(pic);
    }

    scene other;
    if (Changed(s, how, amount, &other))
    {
        picture_t again;
        if (Draw(other, &again) != PIC_OK || again.width != pic.width ||
            again.height != pic.height ||
            memcmp(again.rgb, pic.rgb, (size_t)pic.width * (size_t)pic.height * 3) != 0)
        {
            Fail(how == 0   ? "moving every point changed the picture"
                 : how == 1 ? "doubling every coordinate changed the picture"
                 : how == 2 ? "the lines in another order changed the picture"
                            : "a leaf started at another point changed the picture");
        }
        Png_FreePicture(&again);
    }
    Png_FreePicture(&pic);
    return 0;
}
