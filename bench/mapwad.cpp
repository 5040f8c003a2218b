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
//
// A map's size is the sum of its lumps' sizes. Prints what it chose.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

typedef struct
{
    int32_t filepos;
    int32_t size;
    char name[9];
} entry_t;

typedef struct
{
    std::string path;
    std::vector<unsigned char> data;
    std::vector<entry_t> dir;
} wad_t;

static const char* const maplumps[10] = {"THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES",
                                         "SEGS",   "SSECTORS", "NODES",    "SECTORS",
                                         "REJECT", "BLOCKMAP"};

static int32_t GetLE32(const unsigned char* p)
{
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
                     ((uint32_t)p[3] << 24));
}

static void PutLE32(std::vector<unsigned char>& out, int32_t v)
{
    for (int i = 0; i < 4; i++)
    {
        out.push_back((unsigned char)((uint32_t)v >> (8 * i)));
    }
}

static void Fail(const char* what, const char* path)
{
    fprintf(stderr, "mapwad: %s: %s\n", what, path);
    exit(2);
}

static void LoadWad(const char* path, wad_t* wad)
{
    FILE* f = fopen(path, "rb");
    if (f == nullptr)
    {
        Fail("cannot open", path);
    }
    unsigned char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof(block), f)) > 0)
    {
        wad->data.insert(wad->data.end(), block, block + got);
    }
    fclose(f);
    wad->path = path;
    if (wad->data.size() < 12)
    {
        Fail("not a WAD", path);
    }
    int32_t numlumps = GetLE32(&wad->data[4]);
    int32_t dirpos = GetLE32(&wad->data[8]);
    if (numlumps < 0 || dirpos < 0 || (size_t)dirpos + (size_t)numlumps * 16 > wad->data.size())
    {
        Fail("bad directory", path);
    }
    for (int32_t i = 0; i < numlumps; i++)
    {
        const unsigned char* e = &wad->data[(size_t)dirpos + (size_t)i * 16];
        entry_t entry;
        entry.filepos = GetLE32(e);
        entry.size = GetLE32(e + 4);
        memcpy(entry.name, e + 8, 8);
        entry.name[8] = '\0';
        if (entry.size < 0 || entry.filepos < 0 ||
            (size_t)entry.filepos + (size_t)entry.size > wad->data.size())
        {
            Fail("lump outside the file", path);
        }
        wad->dir.push_back(entry);
    }
}

static const unsigned char* LumpData(const wad_t* wad, size_t i)
{
    return wad->data.data() + wad->dir[i].filepos;
}

// Index of the first lump called name, or -1.
static long FindLump(const wad_t* wad, const char* name)
{
    for (size_t i = 0; i < wad->dir.size(); i++)
    {
        if (strncmp(wad->dir[i].name, name, 8) == 0)
        {
            return (long)i;
        }
    }
    return -1;
}

static void WriteWad(const char* path, const char* ident, const wad_t* src,
                     const std::vector<size_t>& lumps, long long extra)
{
    std::vector<unsigned char> out(ident, ident + 4);
    PutLE32(out, (int32_t)(lumps.size() + (extra > 0 ? 1 : 0)));
    PutLE32(out, 0); // directory offset, set below
    std::vector<int32_t> pos;
    for (size_t i : lumps)
    {
        pos.push_back((int32_t)out.size());
        out.insert(out.end(), LumpData(src, i), LumpData(src, i) + src->dir[i].size);
    }
    FILE* f = fopen(path, "wb");
    if (f == nullptr)
    {
        Fail("cannot create", path);
    }
    // The extra lump goes behind the others in blocks, so it never sits in
    // memory whole; its bytes repeat a short pattern.
    int32_t extrapos = (int32_t)out.size();
    int32_t dirpos = extrapos + (int32_t)extra;
    out[8] = (unsigned char)dirpos;
    out[9] = (unsigned char)(dirpos >> 8);
    out[10] = (unsigned char)(dirpos >> 16);
    out[11] = (unsigned char)(dirpos >> 24);
    fwrite(out.data(), 1, out.size(), f);
    unsigned char block[65536];
    for (size_t i = 0; i < sizeof(block); i++)
    {
        block[i] = (unsigned char)(i * 7 + (i >> 8));
    }
    for (long long left = extra; left > 0; left -= (long long)sizeof(block))
    {
        size_t n = left < (long long)sizeof(block) ? (size_t)left : sizeof(block);
        fwrite(block, 1, n, f);
    }
    std::vector<unsigned char> dir;
    for (size_t k = 0; k < lumps.size(); k++)
    {
        PutLE32(dir, pos[k]);
        PutLE32(dir, src->dir[lumps[k]].size);
        dir.insert(dir.end(), src->dir[lumps[k]].name, src->dir[lumps[k]].name + 8);
    }
    if (extra > 0)
    {
        static const char hugename[8] = {'H', 'U', 'G', 'E', 0, 0, 0, 0};
        PutLE32(dir, extrapos);
        PutLE32(dir, (int32_t)extra);
        dir.insert(dir.end(), hugename, hugename + 8);
    }
    fwrite(dir.data(), 1, dir.size(), f);
    if (fclose(f) != 0)
    {
        Fail("cannot write", path);
    }
}

static int CmdMap(int argc, char** argv)
{
    std::vector<wad_t> wads((size_t)(argc - 3));
    const wad_t* bestwad = nullptr;
    size_t bestmarker = 0;
    long long bestsize = -1;
    for (int a = 3; a < argc; a++)
    {
        wad_t* wad = &wads[(size_t)(a - 3)];
        LoadWad(argv[a], wad);
        for (size_t i = 0; i + 10 < wad->dir.size(); i++)
        {
            bool map = true;
            long long size = wad->dir[i].size;
            for (int k = 0; k < 10 && map; k++)
            {
                map = strncmp(wad->dir[i + 1 + (size_t)k].name, maplumps[k], 8) == 0;
                size += wad->dir[i + 1 + (size_t)k].size;
            }
            if (map && size > bestsize)
            {
                bestsize = size;
                bestwad = wad;
                bestmarker = i;
            }
        }
    }
    if (bestwad == nullptr)
    {
        Fail("no map in", argv[3]);
    }
    std::vector<size_t> lumps;
    for (size_t k = 0; k < 11; k++)
    {
        lumps.push_back(bestmarker + k);
    }
    WriteWad(argv[2], "PWAD", bestwad, lumps, 0);
    printf("%s of %s, %lld bytes of lumps\n", bestwad->dir[bestmarker].name, bestwad->path.c_str(),
           bestsize);
    return 0;
}

static void PutName(FILE* f, const unsigned char* name8)
{
    char name[9];
    memcpy(name, name8, 8);
    name[8] = '\0';
    fprintf(f, "%s\n", name);
}

static int CmdNames(char** argv)
{
    wad_t wad;
    LoadWad(argv[2], &wad);
    FILE* tex = fopen(argv[3], "w");
    FILE* flat = fopen(argv[4], "w");
    if (tex == nullptr || flat == nullptr)
    {
        Fail("cannot create", argv[3]);
    }
    int ntex = 0;
    int nflat = 0;
    const char* texlumps[2] = {"TEXTURE1", "TEXTURE2"};
    for (const char* lumpname : texlumps)
    {
        long i = FindLump(&wad, lumpname);
        if (i < 0)
        {
            continue;
        }
        const unsigned char* p = LumpData(&wad, (size_t)i);
        int32_t size = wad.dir[(size_t)i].size;
        int32_t count = size >= 4 ? GetLE32(p) : 0;
        for (int32_t t = 0; t < count && 4 + 4 * (t + 1) <= size; t++)
        {
            int32_t off = GetLE32(p + 4 + 4 * t);
            if (off >= 0 && off + 8 <= size)
            {
                PutName(tex, p + off);
                ntex++;
            }
        }
    }
    bool inflats = false;
    for (size_t i = 0; i < wad.dir.size(); i++)
    {
        const char* name = wad.dir[i].name;
        if (strcmp(name, "F_START") == 0 || strcmp(name, "FF_START") == 0)
        {
            inflats = true;
        }
        else if (strcmp(name, "F_END") == 0 || strcmp(name, "FF_END") == 0)
        {
            inflats = false;
        }
        else if (inflats && wad.dir[i].size > 0)
        {
            PutName(flat, (const unsigned char*)name);
            nflat++;
        }
    }
    fclose(tex);
    fclose(flat);
    printf("%d texture names, %d flat names\n", ntex, nflat);
    return 0;
}

static int CmdBig(char** argv)
{
    wad_t wad;
    LoadWad(argv[2], &wad);
    std::vector<size_t> lumps;
    for (size_t i = 0; i < wad.dir.size(); i++)
    {
        lumps.push_back(i);
    }
    long long mib = atoll(argv[4]);
    if (mib < 1 || mib > 1024)
    {
        Fail("size out of range", argv[4]);
    }
    WriteWad(argv[3], "PWAD", &wad, lumps, mib * 1024 * 1024);
    return 0;
}

static int CmdMany(char** argv)
{
    wad_t wad;
    LoadWad(argv[2], &wad);
    long long mib = atoll(argv[4]);
    if (mib < 1 || mib > 1024)
    {
        Fail("size out of range", argv[4]);
    }
    long long bytes = 0;
    for (const entry_t& e : wad.dir)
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
    for (size_t i = 0; total < target; i = (i + 1) % wad.dir.size())
    {
        lumps.push_back(i);
        total += wad.dir[i].size;
    }
    if (total + 16 * (long long)lumps.size() > INT32_MAX - 12)
    {
        Fail("size out of range", argv[4]);
    }
    FILE* f = fopen(argv[3], "wb");
    if (f == nullptr)
    {
        Fail("cannot create", argv[3]);
    }
    std::vector<unsigned char> head = {'P', 'W', 'A', 'D'};
    PutLE32(head, (int32_t)lumps.size());
    PutLE32(head, (int32_t)(12 + total));
    fwrite(head.data(), 1, head.size(), f);
    std::vector<unsigned char> dir;
    int32_t pos = 12;
    for (size_t i : lumps)
    {
        fwrite(LumpData(&wad, i), 1, (size_t)wad.dir[i].size, f);
        PutLE32(dir, pos);
        PutLE32(dir, wad.dir[i].size);
        dir.insert(dir.end(), wad.dir[i].name, wad.dir[i].name + 8);
        pos += wad.dir[i].size;
    }
    fwrite(dir.data(), 1, dir.size(), f);
    if (fclose(f) != 0)
    {
        Fail("cannot write", argv[3]);
    }
    printf("%zu lumps of %s, %lld bytes of lumps\n", lumps.size(), argv[2], total);
    return 0;
}

static int CmdLargest(char** argv)
{
    wad_t wad;
    LoadWad(argv[2], &wad);
    long long largest = 0;
    for (const entry_t& e : wad.dir)
    {
        if (e.size > largest)
        {
            largest = e.size;
        }
    }
    printf("%lld\n", largest);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc >= 4 && strcmp(argv[1], "map") == 0)
    {
        return CmdMap(argc, argv);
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
    fprintf(stderr, "usage: mapwad map OUT.wad IN.wad... | names IN.wad TEX.txt FLAT.txt |"
                    " big IN.wad OUT.wad MIB | many IN.wad OUT.wad MIB | largest IN.wad\n");
    return 2;
}
