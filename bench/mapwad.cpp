// SPDX-License-Identifier: MIT
// Builds the inputs of the benchmark from game WADs.
//
//   mapwad map OUT.wad IN.wad...       the largest map of the inputs as a
//                                      standalone PC map WAD (marker + 10)
//   mapwad names IN.wad TEX.txt FLAT.txt
//                                      texture names of TEXTURE1/TEXTURE2 and
//                                      flat names between F_START and F_END
//   mapwad big IN.wad OUT.wad MIB      IN with one more lump of MIB MiB
//   mapwad many IN.wad OUT.wad MIB     IN's lumps over and over until MIB MiB
//                                      of lump data
//   mapwad largest IN.wad              size of the largest lump, in bytes
//   mapwad maps DIR IN.wad...          every map of the inputs as a standalone
//                                      PC map WAD, DIR/N-NAME.wad for input N
//   mapwad strips chain|balanced N OUT.wad
//                                      a PSX map of N strips side by side,
//                                      each a subsector of one seg, parted by
//                                      a chain of parallel partitions (one
//                                      strip off at every level) or by a
//                                      balanced tree; the same leaves
//
// A map's size is the sum of its lumps' sizes. Prints what it chose.

#include "testlib/wadimage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct LoadedWad
{
    std::string path;
    std::string bytes;
    Wad wad;
};

static void Fail(const char* what, const char* path)
{
    fprintf(stderr, "mapwad: %s: %s\n", what, path);
    exit(2);
}

static void LoadWad(const char* path, LoadedWad* w)
{
    w->path = path;
    w->bytes = ReadBytes(path);
    if (w->bytes.empty())
    {
        Fail("cannot open", path);
    }
    if (w->bytes.size() < WADIMAGE_HEADER)
    {
        Fail("not a WAD", path);
    }
    if (!ParseWadImage(w->bytes, &w->wad).empty())
    {
        Fail("bad directory", path);
    }
    for (const WadEntry& e : w->wad.entries)
    {
        if (e.size < 0 || e.filepos < 0 || (size_t)e.filepos + (size_t)e.size > w->bytes.size())
        {
            Fail("lump outside the file", path);
        }
    }
}

static FILE* Create(const char* path)
{
    FILE* f = fopen(path, "wb");
    if (f == nullptr)
    {
        Fail("cannot create", path);
    }
    return f;
}

static void Put(FILE* f, const std::string& bytes)
{
    fwrite(bytes.data(), 1, bytes.size(), f);
}

static void Close(FILE* f, const char* path)
{
    if (fclose(f) != 0)
    {
        Fail("cannot write", path);
    }
}

// Writes the lumps of w at the indexes in lumps, in that order, and with
// extra > 0 a lump HUGE of extra bytes behind them, written in blocks so
// that it never sits in memory whole (its bytes repeat a short pattern).
static void WriteWad(const char* path, const LoadedWad& w, const std::vector<size_t>& lumps,
                     long long extra)
{
    long long total = 0;
    for (size_t i : lumps)
    {
        total += w.wad.entries[i].size;
    }
    FILE* f = Create(path);
    Put(f, "PWAD" + LE32((int32_t)(lumps.size() + (extra > 0 ? 1 : 0))) +
               LE32((int32_t)(WADIMAGE_HEADER + total + extra)));
    std::string dir;
    int32_t pos = WADIMAGE_HEADER;
    for (size_t i : lumps)
    {
        const WadEntry& e = w.wad.entries[i];
        fwrite(w.bytes.data() + e.filepos, 1, (size_t)e.size, f);
        dir += LE32(pos) + LE32(e.size) + e.name;
        pos += e.size;
    }
    if (extra > 0)
    {
        char block[65536];
        for (size_t i = 0; i < sizeof(block); i++)
        {
            block[i] = (char)(i * 7 + (i >> 8));
        }
        for (long long left = extra; left > 0; left -= (long long)sizeof(block))
        {
            fwrite(block, 1, left < (long long)sizeof(block) ? (size_t)left : sizeof(block), f);
        }
        dir += LE32(pos) + LE32((int32_t)extra) + Name8("HUGE");
    }
    Put(f, dir);
    Close(f, path);
}

static int CmdMap(int argc, char** argv)
{
    const MapWad* best = nullptr;
    const char* bestpath = nullptr;
    long long bestsize = -1;
    std::vector<std::vector<MapWad>> maps;
    for (int a = 3; a < argc; a++)
    {
        LoadedWad w;
        LoadWad(argv[a], &w);
        maps.push_back(ExtractMaps(w.bytes));
    }
    for (size_t a = 0; a < maps.size(); a++)
    {
        for (const MapWad& m : maps[a])
        {
            // The marker is empty; the rest is header and directory.
            long long size =
                (long long)m.wad.size() - WADIMAGE_HEADER - WADIMAGE_ENTRY * kPcMapLumps;
            if (size > bestsize)
            {
                bestsize = size;
                best = &m;
                bestpath = argv[3 + a];
            }
        }
    }
    if (best == nullptr)
    {
        Fail("no map in", argv[3]);
    }
    FILE* f = Create(argv[2]);
    Put(f, best->wad);
    Close(f, argv[2]);
    printf("%s of %s, %lld bytes of lumps\n", best->name.c_str(), bestpath, bestsize);
    return 0;
}

static int CmdMaps(int argc, char** argv)
{
    int count = 0;
    for (int a = 3; a < argc; a++)
    {
        LoadedWad w;
        LoadWad(argv[a], &w);
        for (const MapWad& m : ExtractMaps(w.bytes))
        {
            std::string path =
                std::string(argv[2]) + "/" + std::to_string(a - 2) + "-" + m.name + ".wad";
            FILE* f = Create(path.c_str());
            Put(f, m.wad);
            Close(f, path.c_str());
            count++;
        }
    }
    if (count == 0)
    {
        Fail("no map in", argv[3]);
    }
    printf("%d maps\n", count);
    return 0;
}

static int CmdNames(char** argv)
{
    LoadedWad w;
    LoadWad(argv[2], &w);
    std::vector<std::string> tex = WadTextureNames(w.bytes);
    std::vector<std::string> flat = WadFlatNames(w.bytes);
    std::string texfile = NameFile(tex);
    std::string flatfile = NameFile(flat);
    if (!WriteBytes(argv[3], texfile.data(), texfile.size()) ||
        !WriteBytes(argv[4], flatfile.data(), flatfile.size()))
    {
        Fail("cannot create", argv[3]);
    }
    printf("%zu texture names, %zu flat names\n", tex.size(), flat.size());
    return 0;
}

static long long SizeArgument(const char* arg)
{
    long long mib = atoll(arg);
    if (mib < 1 || mib > 1024)
    {
        Fail("size out of range", arg);
    }
    return mib;
}

static int CmdBig(char** argv)
{
    LoadedWad w;
    LoadWad(argv[2], &w);
    std::vector<size_t> lumps;
    for (size_t i = 0; i < w.wad.entries.size(); i++)
    {
        lumps.push_back(i);
    }
    WriteWad(argv[3], w, lumps, SizeArgument(argv[4]) * 1024 * 1024);
    return 0;
}

static int CmdMany(char** argv)
{
    LoadedWad w;
    LoadWad(argv[2], &w);
    long long mib = SizeArgument(argv[4]);
    long long bytes = 0;
    for (const WadEntry& e : w.wad.entries)
    {
        bytes += e.size;
    }
    if (bytes == 0)
    {
        Fail("no lump data in", argv[2]);
    }
    // IN's lumps in order, over and over, until the lump data reaches the
    // size; the directory goes behind them.
    const long long target = mib * 1024 * 1024;
    std::vector<size_t> lumps;
    long long total = 0;
    for (size_t i = 0; total < target; i = (i + 1) % w.wad.entries.size())
    {
        lumps.push_back(i);
        total += w.wad.entries[i].size;
    }
    if (total + WADIMAGE_ENTRY * (long long)lumps.size() > INT32_MAX - WADIMAGE_HEADER)
    {
        Fail("size out of range", argv[4]);
    }
    WriteWad(argv[3], w, lumps, 0);
    printf("%zu lumps of %s, %lld bytes of lumps\n", lumps.size(), argv[2], total);
    return 0;
}

static int CmdLargest(char** argv)
{
    LoadedWad w;
    LoadWad(argv[2], &w);
    long long largest = 0;
    for (const WadEntry& e : w.wad.entries)
    {
        if (e.size > largest)
        {
            largest = e.size;
        }
    }
    printf("%lld\n", largest);
    return 0;
}

// Strip i of n begins at this x; 2 units wide, centred on 0.
static int StripX(int n, int i)
{
    return (i - n / 2) * 2;
}

// A node record of partition x = at, up, its two boxes the room's.
static std::string StripNode(int n, int at, int right, int left)
{
    std::string box = LE16(64) + LE16(0) + LE16(StripX(n, 0)) + LE16(StripX(n, n));
    return LE16(at) + LE16(0) + LE16(0) + LE16(64) + box + box + LE16(right) + LE16(left);
}

// The nodes of a balanced tree of strips lo to hi, children first; returns
// the child number of its root.
static int BalancedNodes(int n, int lo, int hi, std::string* nodes)
{
    if (hi - lo == 1)
    {
        return 0x8000 | lo;
    }
    int mid = (lo + hi) / 2;
    int right = BalancedNodes(n, mid, hi, nodes);
    int left = BalancedNodes(n, lo, mid, nodes);
    *nodes += StripNode(n, StripX(n, mid), right, left);
    return (int)(nodes->size() / 28 - 1);
}

static int CmdStrips(char** argv)
{
    bool chain = strcmp(argv[2], "chain") == 0;
    int n = atoi(argv[3]);
    if ((!chain && strcmp(argv[2], "balanced") != 0) || n < 2 || n > 16000)
    {
        Fail("chain or balanced, and 2 to 16000 strips:", argv[3]);
    }
    std::string vertexes, linedefs, sidedefs, segs, ssectors, nodes;
    for (int i = 0; i <= n; i++)
    {
        vertexes += LE32(StripX(n, i) * 65536) + LE32(0);
    }
    vertexes += LE32(StripX(n, 0) * 65536) + LE32(64 * 65536);
    for (int i = 0; i < n; i++)
    {
        linedefs += LE16(i + 1) + LE16(i) + LE16(1) + LE16(0) + LE16(0) + LE16(i) + LE16(-1);
        sidedefs += LE16(0) + LE16(0) + Name8("-") + Name8("-") + Name8("STARTAN3") + LE16(0);
        segs += LE16(i + 1) + LE16(i) + LE16(0x8000) + LE16(i) + LE16(0) + LE16(0);
        ssectors += LE16(1) + LE16(i);
    }
    if (chain)
    {
        int below = 0x8000 | (n - 1);
        for (int k = n - 1; k >= 1; k--)
        {
            nodes += StripNode(n, StripX(n, k), below, 0x8000 | (k - 1));
            below = (int)(nodes.size() / 28 - 1);
        }
    }
    else
    {
        BalancedNodes(n, 0, n, &nodes);
    }
    std::string things = LE16(StripX(n, 0) + 1) + LE16(32) + LE16(90) + LE16(1) + LE16(7);
    std::string sectors = LE16(0) + LE16(128) + Name8("FLOOR4_8") + Name8("CEIL3_5") + LE16(160) +
                          LE16(0) + LE16(0) + LE16(0);
    std::string blockmap = LE16(StripX(n, 0)) + LE16(0) + LE16(1) + LE16(1) + LE16(5) + LE16(0);
    blockmap += LE16(-1);
    std::vector<std::string> data = {"",       things,   linedefs, sidedefs, vertexes,
                                     segs,     ssectors, nodes,    sectors,  std::string(1, '\0'),
                                     blockmap, "",       ""};
    std::string wad = BuildWad(MapLumps(data), "IWAD");
    if (!WriteBytes(argv[4], wad.data(), wad.size()))
    {
        Fail("cannot create", argv[4]);
    }
    printf("%d strips, %s, %zu nodes\n", n, argv[2], nodes.size() / 28);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 5 && strcmp(argv[1], "strips") == 0)
    {
        return CmdStrips(argv);
    }
    if (argc >= 4 && strcmp(argv[1], "map") == 0)
    {
        return CmdMap(argc, argv);
    }
    if (argc >= 4 && strcmp(argv[1], "maps") == 0)
    {
        return CmdMaps(argc, argv);
    }
    if (argc == 5 && strcmp(argv[1], "names") == 0)
    {
        return CmdNames(argv);
    }
    if (argc == 5 && strcmp(argv[1], "big") == 0)
    {
        return CmdBig(argv);
    }
    if (argc == 5 && strcmp(argv[1], "many") == 0)
    {
        return CmdMany(argv);
    }
    if (argc == 3 && strcmp(argv[1], "largest") == 0)
    {
        return CmdLargest(argv);
    }
    fprintf(stderr, "usage: mapwad map OUT.wad IN.wad... | maps DIR IN.wad... |"
                    " names IN.wad TEX.txt FLAT.txt |"
                    " big IN.wad OUT.wad MIB | many IN.wad OUT.wad MIB | largest IN.wad |"
                    " strips chain|balanced N OUT.wad\n");
    return 2;
}
