// SPDX-License-Identifier: MIT
// "-PNG": the picture of a map, checked on the decoded pixels against the
// map's own records read here: every Freedoom map in its PC, PSX Doom (with
// an empty LEAFS and with built leaves) and PSX Final Doom forms gives the
// same picture, of the size the scale rule gives, with black corners, white
// one-sided linedefs and leaves filled in greys that follow their sectors'
// light and no black seam between two of them; a LEAFS that lost a leaf, or
// has one flattened, leaves a hole; bad
// maps are refused. The PNG files are read by a decoder of this test's own
// (zlib's inflate and crc32, the filters by hand), not by the library that
// writes them.

#include "samples/square_map.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include <zlib.h>

namespace
{

// The picture's longer side and its border, as the manual gives them.
const int kSide = 1024;
const int kMargin = 16;

struct Image
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;

    const unsigned char* At(int x, int y) const
    {
        return &rgb[((size_t)y * (size_t)width + (size_t)x) * 3];
    }
    bool Is(int x, int y, int r, int g, int b) const
    {
        const unsigned char* p = At(x, y);
        return p[0] == r && p[1] == g && p[2] == b;
    }
};

uint32_t BE32(const std::string& s, size_t at)
{
    return (uint32_t)(unsigned char)s[at] << 24 | (uint32_t)(unsigned char)s[at + 1] << 16 |
           (uint32_t)(unsigned char)s[at + 2] << 8 | (uint32_t)(unsigned char)s[at + 3];
}

int Paeth(int a, int b, int c)
{
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Decodes an 8-bit RGB PNG without interlacing: "" or what is wrong.
std::string DecodePng(const std::string& png, Image* img)
{
    static const std::string signature("\x89PNG\r\n\x1a\n", 8);
    if (png.compare(0, 8, signature) != 0)
    {
        return "no PNG signature";
    }
    std::string idat;
    bool header = false, end = false;
    for (size_t at = 8; !end;)
    {
        if (at + 12 > png.size())
        {
            return "chunk runs past the end";
        }
        uint32_t len = BE32(png, at);
        if (len > png.size() - at - 12)
        {
            return "chunk runs past the end";
        }
        std::string type = png.substr(at + 4, 4);
        std::string data = png.substr(at + 8, len);
        uLong crc = crc32(0, (const Bytef*)png.data() + at + 4, len + 4);
        if (crc != BE32(png, at + 8 + len))
        {
            return "bad CRC in " + type;
        }
        at += 12 + len;
        if (type == "IHDR")
        {
            if (len != 13 || data[8] != 8 || data[9] != 2 || data[10] != 0 || data[11] != 0 ||
                data[12] != 0)
            {
                return "not 8-bit RGB without interlacing";
            }
            img->width = (int)BE32(data, 0);
            img->height = (int)BE32(data, 4);
            header = true;
        }
        else if (type == "IDAT")
        {
            idat += data;
        }
        else if (type == "IEND")
        {
            end = true;
            if (at != png.size())
            {
                return "bytes behind IEND";
            }
        }
    }
    if (!header || img->width <= 0 || img->height <= 0 || img->width > 65536 || img->height > 65536)
    {
        return "no usable IHDR";
    }
    size_t stride = (size_t)img->width * 3;
    std::vector<unsigned char> raw((stride + 1) * (size_t)img->height + 1);
    uLongf rawlen = (uLongf)raw.size();
    if (uncompress(raw.data(), &rawlen, (const Bytef*)idat.data(), (uLong)idat.size()) != Z_OK ||
        rawlen != raw.size() - 1)
    {
        return "IDAT does not inflate to the image's size";
    }
    img->rgb.assign(stride * (size_t)img->height, 0);
    for (size_t y = 0; y < (size_t)img->height; y++)
    {
        int filter = raw[y * (stride + 1)];
        const unsigned char* in = &raw[y * (stride + 1) + 1];
        unsigned char* out = &img->rgb[y * stride];
        const unsigned char* up = y > 0 ? out - stride : nullptr;
        for (size_t x = 0; x < stride; x++)
        {
            int a = x >= 3 ? out[x - 3] : 0;
            int b = up != nullptr ? up[x] : 0;
            int c = x >= 3 && up != nullptr ? up[x - 3] : 0;
            int pred = 0;
            switch (filter)
            {
            case 0:
                break;
            case 1:
                pred = a;
                break;
            case 2:
                pred = b;
                break;
            case 3:
                pred = (a + b) / 2;
                break;
            case 4:
                pred = Paeth(a, b, c);
                break;
            default:
                return "unknown filter " + std::to_string(filter);
            }
            out[x] = (unsigned char)(in[x] + pred);
        }
    }
    return "";
}

// A map WAD's lumps, in order.
std::vector<Lump> Lumps(const std::string& wad)
{
    Wad w = ParseWad(wad);
    std::vector<Lump> lumps;
    for (const WadEntry& e : w.entries)
    {
        lumps.push_back({TrimName(e.name), EntryData(wad, e)});
    }
    return lumps;
}

// Whether a run's stderr holds line whole (a Windows build ends it with CR
// LF, and a runner may print lines of its own).
bool HasLine(const std::string& err, const std::string& line)
{
    std::string text = "\n";
    for (char c : err)
    {
        if (c != '\r')
        {
            text += c;
        }
    }
    return text.find("\n" + line + "\n") != std::string::npos;
}

struct PngRun
{
    RunResult r;
    std::string png;
    std::string err; // stderr
    Image img;
    std::string fault; // "" when the run wrote a PNG that decodes
};

PngRun RunPng(const std::string& wad)
{
    PngRun p;
    TempDir dir = InputFolder(wad);
    RunOptions o;
    o.stderrpath = dir.path + "/err.txt";
    p.r = RunVorlan(dir.path, {"-PNG", "in.wad", "out.png"}, o);
    p.err = ReadFile(dir.path + "/err.txt");
    if (p.r.status != 1 || p.r.out != kPrompt)
    {
        p.fault = "run ended with " + std::to_string(p.r.status) + ", printed " + p.r.out;
        return p;
    }
    if (ListDir(dir.path) !=
        std::vector<std::string>{"FLATS.txt", "TEXTURES.txt", "err.txt", "in.wad", "out.png"})
    {
        p.fault = "the folder holds other files than out.png beside the input";
        return p;
    }
    p.png = ReadFile(dir.path + "/out.png");
    p.fault = DecodePng(p.png, &p.img);
    return p;
}

// A run of a converting mode; its output, or "" with the fault in *fault.
std::string Convert(const std::string& mode, const std::string& wad, std::string* fault)
{
    TempDir dir = InputFolder(wad);
    RunOptions o;
    o.stderrpath = dir.path + "/err.txt"; // counts of degenerate leaves
    RunResult r = RunVorlan(dir.path, {mode, "in.wad", "out.wad"}, o);
    if (r.status != 1 || !FileExists(dir.path + "/out.wad"))
    {
        *fault = mode + " wrote nothing";
        return "";
    }
    return ReadFile(dir.path + "/out.wad");
}

// A PC map's records, read here from the lumps.
struct PcMap
{
    std::vector<std::pair<int, int>> vertexes;
    struct Line
    {
        int v1, v2, front, back;
    };
    std::vector<Line> lines;
    std::vector<int> sidesector;
    std::vector<int> light;
    struct Seg
    {
        int linedef, side;
    };
    std::vector<Seg> segs;
    std::vector<std::pair<int, int>> subsectors; // count, first
};

PcMap ReadPcMap(const std::vector<Lump>& l)
{
    PcMap m;
    const std::string& v = l[L_VERTEXES].data;
    for (size_t at = 0; at + 4 <= v.size(); at += 4)
    {
        m.vertexes.push_back({GetLE16(v, at), GetLE16(v, at + 2)});
    }
    const std::string& ld = l[L_LINEDEFS].data;
    for (size_t at = 0; at + 14 <= ld.size(); at += 14)
    {
        m.lines.push_back({(uint16_t)GetLE16(ld, at), (uint16_t)GetLE16(ld, at + 2),
                           GetLE16(ld, at + 10), GetLE16(ld, at + 12)});
    }
    const std::string& sd = l[L_SIDEDEFS].data;
    for (size_t at = 0; at + 30 <= sd.size(); at += 30)
    {
        m.sidesector.push_back(GetLE16(sd, at + 28));
    }
    const std::string& se = l[L_SECTORS].data;
    for (size_t at = 0; at + 26 <= se.size(); at += 26)
    {
        m.light.push_back(GetLE16(se, at + 20));
    }
    const std::string& sg = l[L_SEGS].data;
    for (size_t at = 0; at + 12 <= sg.size(); at += 12)
    {
        m.segs.push_back({GetLE16(sg, at + 6), GetLE16(sg, at + 8)});
    }
    const std::string& ss = l[L_SSECTORS].data;
    for (size_t at = 0; at + 4 <= ss.size(); at += 4)
    {
        m.subsectors.push_back({(uint16_t)GetLE16(ss, at), (uint16_t)GetLE16(ss, at + 2)});
    }
    return m;
}

// The light of a subsector's sector: that of the first of its segs that has
// a side; -1 for none.
int SubsectorLight(const PcMap& m, int ss)
{
    int count = m.subsectors[(size_t)ss].first;
    int first = m.subsectors[(size_t)ss].second;
    for (int k = 0; k < count; k++)
    {
        const PcMap::Seg& seg = m.segs[(size_t)(first + k)];
        const PcMap::Line& l = m.lines[(size_t)seg.linedef];
        int side = seg.side == 0 ? l.front : l.back;
        if (side >= 0)
        {
            return m.light[(size_t)m.sidesector[(size_t)side]];
        }
    }
    return -1;
}

// Where the picture puts map points: the scale rule over the vertices that
// linedefs use.
struct Frame
{
    double minx, maxy, scale;
    long long width, height;

    double Column(double x) const
    {
        return kMargin + (x - minx) * scale;
    }
    double Row(double y) const
    {
        return kMargin + (maxy - y) * scale;
    }
};

Frame FrameOf(const PcMap& m)
{
    long long minx = 1 << 30, maxx = -(1 << 30), miny = minx, maxy = maxx;
    for (const PcMap::Line& l : m.lines)
    {
        for (int v : {l.v1, l.v2})
        {
            minx = std::min<long long>(minx, m.vertexes[(size_t)v].first);
            maxx = std::max<long long>(maxx, m.vertexes[(size_t)v].first);
            miny = std::min<long long>(miny, m.vertexes[(size_t)v].second);
            maxy = std::max<long long>(maxy, m.vertexes[(size_t)v].second);
        }
    }
    long long d = std::max(maxx - minx, maxy - miny);
    const long long span = kSide - 2 * kMargin;
    Frame f;
    f.minx = (double)minx;
    f.maxy = (double)maxy;
    f.scale = (double)span / (double)d;
    // ceil(w * span / d), in integers.
    f.width = ((maxx - minx) * span + d - 1) / d + 2 * kMargin;
    f.height = ((maxy - miny) * span + d - 1) / d + 2 * kMargin;
    return f;
}

// The leaves of a PSX map's LEAFS, each as its points in map units.
std::vector<std::vector<std::pair<double, double>>> ReadLeafs(const std::vector<Lump>& l)
{
    const std::string& v = l[L_VERTEXES].data;
    const std::string& lf = l[L_LEAFS].data;
    std::vector<std::vector<std::pair<double, double>>> leafs;
    for (size_t at = 0; at + 2 <= lf.size();)
    {
        int n = GetLE16(lf, at);
        at += 2;
        std::vector<std::pair<double, double>> points;
        for (int k = 0; k < n && at + 4 <= lf.size(); k++, at += 4)
        {
            size_t vertex = (size_t)(uint16_t)GetLE16(lf, at);
            points.push_back(
                {GetLE32(v, vertex * 8) / 65536.0, GetLE32(v, vertex * 8 + 4) / 65536.0});
        }
        leafs.push_back(points);
    }
    return leafs;
}

// A point of a leaf at least margin pixels inside every edge, in picture
// coordinates: its centroid when it is that far in. False for a leaf too
// small or too thin.
bool InsidePoint(const Frame& f, const std::vector<std::pair<double, double>>& leaf, double margin,
                 double* px, double* py, double* depth = nullptr)
{
    size_t n = leaf.size();
    if (n < 3)
    {
        return false;
    }
    std::vector<std::pair<double, double>> p;
    for (const auto& q : leaf)
    {
        p.push_back({f.Column(q.first), f.Row(q.second)});
    }
    double area = 0, cx = 0, cy = 0;
    for (size_t i = 0; i < n; i++)
    {
        const auto& a = p[i];
        const auto& b = p[(i + 1) % n];
        double cross = a.first * b.second - b.first * a.second;
        area += cross;
        cx += (a.first + b.first) * cross;
        cy += (a.second + b.second) * cross;
    }
    if (std::fabs(area) < 1.0)
    {
        return false;
    }
    cx /= 3 * area;
    cy /= 3 * area;
    double nearest = 1e300;
    for (size_t i = 0; i < n; i++)
    {
        const auto& a = p[i];
        const auto& b = p[(i + 1) % n];
        double len = std::hypot(b.first - a.first, b.second - a.second);
        if (len == 0)
        {
            continue;
        }
        // Positive on the inside, whichever way the leaf turns.
        double side =
            ((b.first - a.first) * (cy - a.second) - (b.second - a.second) * (cx - a.first)) / len *
            (area > 0 ? 1 : -1);
        nearest = std::min(nearest, side);
    }
    *px = cx;
    *py = cy;
    if (depth != nullptr)
    {
        *depth = nearest;
    }
    return nearest >= margin;
}

bool IsGrey(const unsigned char* p)
{
    return p[0] == p[1] && p[1] == p[2] && p[0] > 0 && p[0] <= 160;
}

struct MapCheck
{
    std::string name;
    std::vector<std::string> faults;
    std::map<int, std::vector<int>> greys; // light: the greys seen for it
    int leafs = 0;                         // leaves looked into
    int seams = 0;                         // black pixels between two greys
};

// Black pixels with grey on both sides, across or up and down: a seam of no
// leaf between two floors. Where the first is, in *first.
int Seams(const Image& img, std::string* first)
{
    int seams = 0;
    for (int y = 1; y + 1 < img.height; y++)
    {
        for (int x = 1; x + 1 < img.width; x++)
        {
            if (!img.Is(x, y, 0, 0, 0))
            {
                continue;
            }
            if ((IsGrey(img.At(x - 1, y)) && IsGrey(img.At(x + 1, y))) ||
                (IsGrey(img.At(x, y - 1)) && IsGrey(img.At(x, y + 1))))
            {
                if (seams++ == 0)
                {
                    *first = std::to_string(x) + "," + std::to_string(y);
                }
            }
        }
    }
    return seams;
}

void CheckMap(MapCheck& c, const std::string& pc)
{
    PngRun base = RunPng(pc);
    if (!base.fault.empty())
    {
        c.faults.push_back("PC: " + base.fault);
        return;
    }
    std::string fault;
    std::string psx = Convert("-PC2PSX", pc, &fault);
    std::string leafs = psx.empty() ? "" : Convert("-LEAFS", psx, &fault);
    std::string final = leafs.empty() ? "" : Convert("-DOOM2FINAL", leafs, &fault);
    if (!fault.empty())
    {
        c.faults.push_back(fault);
        return;
    }
    const std::pair<const char*, const std::string*> forms[] = {
        {"-PC2PSX", &psx}, {"-PC2PSX -LEAFS", &leafs}, {"-PC2PSX -LEAFS -DOOM2FINAL", &final}};
    for (const auto& form : forms)
    {
        PngRun p = RunPng(*form.second);
        if (!p.fault.empty())
        {
            c.faults.push_back(std::string(form.first) + ": " + p.fault);
        }
        else if (p.img.width != base.img.width || p.img.height != base.img.height ||
                 p.img.rgb != base.img.rgb)
        {
            c.faults.push_back(std::string(form.first) + ": other pixels than the PC map's");
        }
        else if (p.png != base.png)
        {
            c.faults.push_back(std::string(form.first) + ": the same pixels in other bytes");
        }
    }

    std::vector<Lump> lumps = Lumps(pc);
    PcMap m = ReadPcMap(lumps);
    Frame f = FrameOf(m);
    const Image& img = base.img;
    std::string seam;
    c.seams = Seams(img, &seam);
    if (c.seams > 0)
    {
        c.faults.push_back(std::to_string(c.seams) +
                           " black pixels between two greys, the first at " + seam);
    }
    if (img.width != f.width || img.height != f.height || std::max(img.width, img.height) != kSide)
    {
        c.faults.push_back("picture of " + std::to_string(img.width) + " by " +
                           std::to_string(img.height) + ", the rule gives " +
                           std::to_string(f.width) + " by " + std::to_string(f.height));
        return;
    }
    for (int y : {0, img.height - 1})
    {
        for (int x : {0, img.width - 1})
        {
            if (!img.Is(x, y, 0, 0, 0))
            {
                c.faults.push_back("corner " + std::to_string(x) + "," + std::to_string(y) +
                                   " is not black");
            }
        }
    }
    for (size_t i = 0; i < m.lines.size(); i++)
    {
        const PcMap::Line& l = m.lines[i];
        if (l.back != -1)
        {
            continue;
        }
        const auto& a = m.vertexes[(size_t)l.v1];
        const auto& b = m.vertexes[(size_t)l.v2];
        int x = (int)std::floor(f.Column((a.first + b.first) / 2.0));
        int y = (int)std::floor(f.Row((a.second + b.second) / 2.0));
        bool white = false;
        for (int dy = -1; dy <= 1; dy++)
        {
            for (int dx = -1; dx <= 1; dx++)
            {
                int px = x + dx, py = y + dy;
                white = white || (px >= 0 && py >= 0 && px < img.width && py < img.height &&
                                  img.Is(px, py, 255, 255, 255));
            }
        }
        if (!white)
        {
            c.faults.push_back("one-sided linedef " + std::to_string(i) +
                               ": no white pixel at its midpoint");
        }
    }
    std::vector<std::vector<std::pair<double, double>>> polygons = ReadLeafs(Lumps(leafs));
    // The leaves are those of -LEAFS's own subsectors and segs, split where
    // the console could not clip a leaf.
    PcMap split = ReadPcMap(Lumps(leafs));
    m.segs = split.segs;
    m.subsectors = split.subsectors;
    if (polygons.size() != m.subsectors.size())
    {
        c.faults.push_back("-LEAFS wrote " + std::to_string(polygons.size()) + " leaves for " +
                           std::to_string(m.subsectors.size()) + " subsectors");
        return;
    }
    for (size_t i = 0; i < polygons.size(); i++)
    {
        double x, y;
        int light = SubsectorLight(m, (int)i);
        if (light < 0 || !InsidePoint(f, polygons[i], 3.0, &x, &y))
        {
            continue;
        }
        c.leafs++;
        const unsigned char* p = img.At((int)x, (int)y);
        if (!IsGrey(p))
        {
            c.faults.push_back("leaf " + std::to_string(i) + ": pixel " + std::to_string((int)x) +
                               "," + std::to_string((int)y) + " inside it is no grey up to 160");
            continue;
        }
        c.greys[light].push_back(p[0]);
    }
    if (c.leafs == 0)
    {
        c.faults.push_back("no leaf wide enough to look into");
    }
}

TEST(Png, FreedoomMapsInEveryForm)
{
    std::map<int, std::vector<int>> greys;
    int lights = 0;
    int seams = 0;
    ForEachFreedoomWad(
        [&](const GameWad& g)
        {
            std::vector<MapWad> maps = ExtractMaps(ReadFile(g.path));
            ASSERT_FALSE(maps.empty());
            // Under an emulator a few maps, each run there takes long.
            if (HasRunner() && maps.size() > 3)
            {
                maps.resize(3);
            }
            std::vector<MapCheck> checks(maps.size());
            ParallelFor(maps.size(), 2, 8,
                        [&](size_t i)
                        {
                            checks[i].name = maps[i].name;
                            CheckMap(checks[i], maps[i].wad);
                        });
            for (const MapCheck& c : checks)
            {
                for (const std::string& fault : c.faults)
                {
                    ADD_FAILURE() << g.file << " " << c.name << ": " << fault;
                }
                for (const auto& e : c.greys)
                {
                    greys[e.first].insert(greys[e.first].end(), e.second.begin(), e.second.end());
                }
                seams += c.seams;
            }
        });
    // Leaves that meet along a partition leave no gap between them: 317
    // pixels over 51 maps when corners moved onto seg ends, 3 while the line
    // of a seg's linedef, cut along past the linedef's end, took a sliver
    // off its own cell (freedoom2 MAP04 subsector 581) or a whole cell
    // beyond it (MAP09 subsector 735).
    RecordProperty("seam_pixels", std::to_string(seams));
    EXPECT_EQ(seams, 0);
    // One grey for each light, a brighter light never darker, and one
    // brighter by 16 or more brighter too.
    int lastlight = -1, lastgrey = -1;
    for (const auto& e : greys)
    {
        for (int g : e.second)
        {
            EXPECT_EQ(g, e.second[0]) << "light " << e.first << " in two greys";
        }
        int grey = e.second[0];
        if (lastlight >= 0)
        {
            EXPECT_GE(grey, lastgrey) << "light " << e.first << " darker than " << lastlight;
            if (e.first >= lastlight + 16)
            {
                EXPECT_GT(grey, lastgrey)
                    << "light " << e.first << " not brighter than " << lastlight;
            }
        }
        lastlight = e.first;
        lastgrey = grey;
        lights++;
    }
    if (!greys.empty())
    {
        EXPECT_GE(lights, 4) << "too few lights seen to compare";
    }
}

// A PSX map whose LEAFS lost one leaf, or has one flattened to a line: the
// picture has a hole where that leaf was, the rest of the floors stay.
TEST(Png, BrokenLeafIsAHole)
{
    std::string path = FreedoomPath("freedoom2.wad");
    if (path.empty())
    {
        SKIP_OR_FAIL_IN_CI(kNoFreedoom);
    }
    std::vector<MapWad> maps = ExtractMaps(ReadFile(path));
    ASSERT_FALSE(maps.empty());
    std::string fault;
    std::string psx = Convert("-PC2PSX", maps[0].wad, &fault);
    ASSERT_EQ(fault, "");
    std::string leafs = Convert("-LEAFS", psx, &fault);
    ASSERT_EQ(fault, "");
    std::vector<Lump> lumps = Lumps(leafs);
    ASSERT_EQ(lumps.size(), 13u);
    Frame f = FrameOf(ReadPcMap(Lumps(maps[0].wad)));
    std::vector<std::vector<std::pair<double, double>>> polygons = ReadLeafs(lumps);

    // The leaf that is deepest inside, and another one far from it.
    size_t hole = 0;
    double best = 0, hx = 0, hy = 0;
    for (size_t i = 0; i < polygons.size(); i++)
    {
        double x, y, depth;
        if (InsidePoint(f, polygons[i], 3.0, &x, &y, &depth) && depth > best)
        {
            best = depth, hole = i, hx = x, hy = y;
        }
    }
    ASSERT_GT(best, 5.0);
    double ox = 0, oy = 0;
    bool other = false;
    for (size_t i = 0; i < polygons.size() && !other; i++)
    {
        other = i != hole && InsidePoint(f, polygons[i], 3.0, &ox, &oy) &&
                std::hypot(ox - hx, oy - hy) > 2 * best;
    }
    ASSERT_TRUE(other);

    // The hole's bytes in LEAFS, and the same leaf as its first two edges.
    const std::string& lf = lumps[L_LEAFS].data;
    size_t at = 0;
    for (size_t i = 0; i < hole; i++)
    {
        at += 2 + 4 * (size_t)GetLE16(lf, at);
    }
    size_t len = 2 + 4 * (size_t)GetLE16(lf, at);
    struct Case
    {
        const char* label;
        std::string leaf;
        std::string err;
    } cases[] = {
        {"lost", "",
         "vorlan: out.png: Aviso: LEAFS tiene " + std::to_string(polygons.size() - 1) +
             " hojas legibles para " + std::to_string(polygons.size()) +
             " subsectores, las demas quedan en negro"},
        {"flattened", LE16(2) + lf.substr(at + 2, 8), ""},
    };
    PngRun intact = RunPng(leafs);
    ASSERT_EQ(intact.fault, "");
    ASSERT_TRUE(IsGrey(intact.img.At((int)hx, (int)hy)));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::vector<Lump> broken = lumps;
        broken[L_LEAFS].data = lf.substr(0, at) + c.leaf + lf.substr(at + len);
        PngRun p = RunPng(BuildWad(broken, "IWAD"));
        ASSERT_EQ(p.fault, "");
        if (c.err.empty())
        {
            EXPECT_EQ(p.err.find("Aviso"), std::string::npos) << p.err;
        }
        else
        {
            EXPECT_TRUE(HasLine(p.err, c.err)) << p.err;
        }
        ASSERT_EQ(p.img.width, intact.img.width);
        EXPECT_TRUE(p.img.Is((int)hx, (int)hy, 0, 0, 0)) << "the leaf's inside is not black";
        EXPECT_TRUE(IsGrey(p.img.At((int)ox, (int)oy))) << "another leaf went too";
    }
}

// The picture in README is what the tool makes of the sample map.
TEST(Png, SamplePicture)
{
    PngRun p = RunPng(ReadFile(std::string(VORLAN_SOURCE_DIR) + "/samples/square.wad"));
    ASSERT_EQ(p.fault, "");
    EXPECT_TRUE(p.png == ReadFile(std::string(VORLAN_SOURCE_DIR) + "/doc/square.png"))
        << "doc/square.png is not what -PNG makes of samples/square.wad";
    EXPECT_EQ(p.img.width, kSide);
    EXPECT_EQ(p.img.height, kSide);

    // A PC map with the next map of a game WAD behind it is refused: the
    // line names the mode that takes the first map out.
    std::vector<Lump> two = Lumps(square::BuildSquareMap());
    std::vector<Lump> again = two;
    again[L_MARKER].name = "MAP02";
    again[L_VERTEXES].data = LE16(-4096) + LE16(-4096) + again[L_VERTEXES].data.substr(4);
    two.insert(two.end(), again.begin(), again.end());
    PngRun q = RunPng(BuildWad(two));
    EXPECT_NE(q.fault.find("tiene mas de un mapa (la entrada 11 es MAP02); saque uno con -MAP01"),
              std::string::npos)
        << q.fault;
}

// The sample map's lumps with one of them changed.
std::string Square(int lump, const std::string& data)
{
    std::vector<Lump> l = Lumps(square::BuildSquareMap());
    l[(size_t)lump].data = data;
    return BuildWad(l);
}

// The sample map in PSX Doom's form, with entries LEAFS and ENDOFWAD: 16.16
// vertices and sectors of 28 bytes.
std::vector<Lump> SquarePsx(const std::string& leafs)
{
    std::vector<Lump> l = Lumps(square::BuildSquareMap());
    std::string v;
    for (size_t at = 0; at < l[L_VERTEXES].data.size(); at += 2)
    {
        v += LE32(GetLE16(l[L_VERTEXES].data, at) * 65536);
    }
    l[L_VERTEXES].data = v;
    l[L_SECTORS].data += std::string(2, '\0');
    l.push_back({"LEAFS", leafs});
    l.push_back({"ENDOFWAD", ""});
    return l;
}

TEST(Png, BadMapsRefused)
{
    std::vector<Lump> square = Lumps(square::BuildSquareMap());
    std::vector<Lump> ten(square.begin(), square.begin() + 10);
    std::vector<Lump> marked = square;
    marked[L_LINEDEFS].name = TrimName(MarkedName("LINEDEFS"));
    std::vector<Lump> psxmarked = SquarePsx(LE16(0));
    psxmarked[L_LEAFS].name = TrimName(MarkedName("LEAFS"));
    std::vector<Lump> psxshort = SquarePsx("");
    psxshort.pop_back();
    const std::string& lines = square[L_LINEDEFS].data;
    const std::string& sides = square[L_SIDEDEFS].data;
    std::vector<Lump> nolines = square;
    for (int k : {L_LINEDEFS, L_SEGS, L_SSECTORS})
    {
        nolines[(size_t)k].data = "";
    }
    ExpectRefused({
        {"-PNG",
         {"ten entries", BuildWad(ten),
          "El archivo in.wad tiene 10 lumps y el modo -PNG necesita 11\n"}},
        {"-PNG",
         {"compressed LINEDEFS", BuildWad(marked),
          "Lump LINEDEFS comprimido, use -DECODE antes\n"}},
        {"-PNG",
         {"compressed LEAFS", BuildWad(psxmarked), "Lump LEAFS comprimido, use -DECODE antes\n"}},
        {"-PNG",
         {"PSX map of 12 entries", BuildWad(psxshort),
          "El archivo in.wad tiene 12 lumps y el modo -PNG necesita 13\n"}},
        {"-PNG",
         {"LINEDEFS not whole records", Square(L_LINEDEFS, lines + "x"),
          "Lump LINEDEFS de 57 bytes no es de registros enteros de 14 bytes\n"}},
        {"-PNG",
         {"SECTORS not whole records", Square(L_SECTORS, square[L_SECTORS].data + "x"),
          "Lump SECTORS de 27 bytes no es de registros enteros de 26 bytes\n"}},
        {"-PNG",
         {"linedef vertex out of range", Square(L_LINEDEFS, LE16(0) + LE16(100) + lines.substr(4)),
          "Lump LINEDEFS: el registro 0 usa un indice fuera de rango\n"}},
        {"-PNG",
         {"side's sector out of range",
          Square(L_SIDEDEFS, sides.substr(0, 28) + LE16(5) + sides.substr(30)),
          "Lump SIDEDEFS: el registro 0 usa un indice fuera de rango\n"}},
        {"-PNG",
         {"linedef side out of range",
          Square(L_LINEDEFS, lines.substr(0, 10) + LE16(9) + lines.substr(12)),
          "Lump LINEDEFS: el registro 0 usa un indice fuera de rango\n"}},
        {"-PNG", {"no linedefs", BuildWad(nolines), "El mapa no tiene LINEDEFS\n"}},
        {"-PNG",
         {"one point", Square(L_VERTEXES, std::string(16, '\0')),
          "Los LINEDEFS del mapa no pasan de un punto\n"}},
    });
}

// The picture goes through the same output path as a WAD: a MAPOUT that
// cannot be created, or a write that fails, leaves nothing and an earlier
// MAPOUT as it was.
TEST(Png, OutputFailuresLeaveMapoutAsItWas)
{
    Refusal nofolder = {"MAPOUT in a missing folder", square::BuildSquareMap(),
                        "No puede crear el archivo none/out.png\n"};
    nofolder.mapout = "none/out.png";
    ExpectRefused("-PNG", nofolder);
    if (HasRunner())
    {
        GTEST_SKIP() << "the runner does not pass on a file size limit";
    }
    Refusal limit = {"file size limit", square::BuildSquareMap(),
                     "No puede escribir el archivo out.wad\n"};
    limit.setup.fsizelimit = 4096; // the picture takes some 30 KB
    ExpectRefused("-PNG", limit);
}

// The banner's lines of the later modes on stderr name -PNG.
TEST(Png, BannerNamesTheMode)
{
    TempDir dir = NamesFolder();
    RunOptions o;
    o.stderrpath = dir.path + "/err.txt";
    RunResult r = RunVorlan(dir.path, {}, o);
    EXPECT_EQ(r.status, 1);
    std::string err = ReadFile(dir.path + "/err.txt");
    EXPECT_TRUE(HasLine(
        err, "vorlan: (-PNG) Dibuja un mapa Pc, Psx Doom o Psx FinalDoom en una imagen PNG"))
        << err;
}

} // namespace
