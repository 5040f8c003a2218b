// SPDX-License-Identifier: MIT
// Inputs that a careless or hostile user may hand the tool: a map whose lumps
// are still compressed, a name file without end, names full of control bytes,
// and a small WAD whose entries add up to more than the format can hold.
//
// A refused run prints one line, waits for one key, ends with status 1,
// leaves MAPIN as it was, leaves MAPOUT absent or with its old bytes, and
// leaves no temporary file behind. Names that come from a file's contents
// reach the console with every byte outside printable ASCII shown as '?'.

#include "lzlib/lzlib.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

const std::string kPrompt = "Presione una tecla para continuar ...\n";
const std::string kOldOutput = "the output of an earlier run";
const std::string kTextures = "STARTAN3\nSUPPORT2\n";
const std::string kFlats = "FLOOR4_8\nCEIL3_5\n";

const char* const kMapModes[] = {"-PC2PSX", "-DOOM2FINAL", "-FINAL2DOOM"};

std::string Progress(const std::string& mode)
{
    if (mode == "-ENCODE")
    {
        return "Comprimiendo out.wad...\n";
    }
    if (mode == "-DECODE")
    {
        return "Decomprimiendo in.wad...\n";
    }
    return "";
}

std::string Compress(const std::string& data)
{
    int olen = 0;
    unsigned char* out = encode((unsigned char*)data.data(), (int)data.size(), &olen);
    std::string s((const char*)out, (size_t)olen);
    free(out);
    return s;
}

// Offset of entry i's 16 bytes in a WAD image.
size_t EntryAt(const std::string& wad, int i)
{
    return (size_t)GetLE32(wad, 8) + 16 * (size_t)i;
}

// Sets the compressed mark of entry i.
std::string Mark(std::string wad, int i)
{
    size_t at = EntryAt(wad, i) + 8;
    wad[at] = (char)((unsigned char)wad[at] | 0x80);
    return wad;
}

std::string SetName(std::string wad, int i, const std::string& name8)
{
    wad.replace(EntryAt(wad, i) + 8, 8, name8);
    return wad;
}

std::string SetSize(std::string wad, int i, int32_t size)
{
    wad.replace(EntryAt(wad, i) + 4, 4, LE32(size));
    return wad;
}

// A map whose converted lumps hold records, in the form that mode reads.
std::vector<Lump> MapFor(const std::string& mode)
{
    bool psx = mode != "-PC2PSX";
    std::string sides = std::string(60, 's');
    std::string sectors = psx ? std::string(56, 'e') : std::string(52, 'e');
    return MapLumps(psx, sides, std::string(16, 'v'), sectors);
}

// What a refused run must leave: MAPIN unchanged (compared by fingerprint,
// its length, change time and first bytes, so that sparse inputs of
// gigabytes need not be read), MAPOUT absent or as it was, nothing else in
// the folder.
struct Fingerprint
{
    long long size = -1;
    long long mtime = -1;
    long long mtimens = -1;
    std::string head;
};

Fingerprint FingerprintOf(const std::string& path)
{
    Fingerprint f;
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
    {
        f.size = (long long)st.st_size;
        f.mtime = (long long)st.st_mtim.tv_sec;
        f.mtimens = (long long)st.st_mtim.tv_nsec;
    }
    int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0)
    {
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0)
        {
            f.head.assign(buf, (size_t)n);
        }
        close(fd);
    }
    return f;
}

void ExpectSameFile(const Fingerprint& a, const Fingerprint& b)
{
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.mtime, b.mtime);
    EXPECT_EQ(a.mtimens, b.mtimens);
    EXPECT_EQ(a.head, b.head);
}

struct Refusal
{
    std::string label;
    std::string mode;
    std::string line;
    std::string textures = kTextures;
    std::string flats = kFlats;
    bool early = false; // refused before the mode's progress line
    // Writes MAPIN into the folder; the default writes wad.
    std::string wad;
    bool (*makeinput)(const std::string& path) = nullptr;
};

// Runs a refused case with MAPOUT absent and with an old MAPOUT.
void ExpectRefused(const Refusal& c)
{
    for (int withold = 0; withold < 2; withold++)
    {
        SCOPED_TRACE(c.label + " " + c.mode + (withold ? " (old MAPOUT)" : " (no MAPOUT)"));
        std::string dir = MakeTempDir();
        WriteFile(dir + "/TEXTURES.txt", c.textures);
        WriteFile(dir + "/FLATS.txt", c.flats);
        if (c.makeinput != nullptr)
        {
            if (!c.makeinput(dir + "/in.wad"))
            {
                RemoveTree(dir);
                SKIP_OR_FAIL_IN_CI("cannot make a sparse input file");
            }
        }
        else
        {
            WriteFile(dir + "/in.wad", c.wad);
        }
        if (withold)
        {
            WriteFile(dir + "/out.wad", kOldOutput);
        }
        std::vector<std::string> before = ListDir(dir);
        Fingerprint in = FingerprintOf(dir + "/in.wad");

        RunResult r = RunVorlan(dir, {c.mode, "in.wad", "out.wad"}, KeysPath());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, (c.early ? "" : Progress(c.mode)) + c.line);
        EXPECT_EQ(r.stdinoffset, 1) << "one key wait";
        ExpectSameFile(FingerprintOf(dir + "/in.wad"), in);
        if (c.makeinput == nullptr)
        {
            EXPECT_EQ(ReadFile(dir + "/in.wad"), c.wad);
        }
        if (withold)
        {
            EXPECT_EQ(ReadFile(dir + "/out.wad"), kOldOutput);
        }
        EXPECT_EQ(ListDir(dir), before) << "MAPOUT created or a temporary file left";
        RemoveTree(dir);
    }
}

// A finished run of mode on wad with the given name files.
struct Finished
{
    RunResult r;
    std::string out;
};

Finished RunToTheEnd(const std::string& mode, const std::string& wad,
                     const std::string& textures = kTextures, const std::string& flats = kFlats)
{
    std::string dir = MakeTempDir();
    WriteFile(dir + "/TEXTURES.txt", textures);
    WriteFile(dir + "/FLATS.txt", flats);
    WriteFile(dir + "/in.wad", wad);
    Finished f;
    f.r = RunVorlan(dir, {mode, "in.wad", "out.wad"}, KeysPath());
    f.out = ReadFile(dir + "/out.wad");
    EXPECT_EQ(ReadFile(dir + "/in.wad"), wad);
    RemoveTree(dir);
    return f;
}

} // namespace

// A lump of the map's plan that carries the compressed mark is refused before
// MAPOUT is touched, whichever writer would take it: a plain copy (THINGS,
// REJECT, LEAFS), or a converter, which would read the stream as records.
// The first marked lump in index order is named. A marked lump's size is its
// expanded length and may run past the end of the file: it is still named as
// compressed, not as a lump outside the file.
TEST(InputSafety, CompressedLumpOfTheMapIsRefused)
{
    struct Case
    {
        std::string label;
        std::vector<int> marked;
        std::string line;
        int32_t pastend = -1; // entry whose size is set to run past the end
        bool psxonly = false;
    };
    const std::vector<Case> cases = {
        {"THINGS", {1}, "Lump THINGS comprimido, use -DECODE antes\n"},
        {"SIDEDEFS", {3}, "Lump SIDEDEFS comprimido, use -DECODE antes\n"},
        {"VERTEXES", {4}, "Lump VERTEXES comprimido, use -DECODE antes\n"},
        {"SECTORS", {8}, "Lump SECTORS comprimido, use -DECODE antes\n"},
        {"BLOCKMAP", {10}, "Lump BLOCKMAP comprimido, use -DECODE antes\n"},
        {"LEAFS", {11}, "Lump LEAFS comprimido, use -DECODE antes\n", -1, true},
        {"the first of three", {9, 2, 5}, "Lump LINEDEFS comprimido, use -DECODE antes\n"},
        {"REJECT past the end", {9}, "Lump REJECT comprimido, use -DECODE antes\n", 9},
    };
    for (const Case& k : cases)
    {
        for (const char* mode : kMapModes)
        {
            if (k.psxonly && std::string(mode) == "-PC2PSX")
            {
                continue;
            }
            std::string wad = BuildWad(MapFor(mode));
            for (int i : k.marked)
            {
                wad = Mark(wad, i);
            }
            if (k.pastend >= 0)
            {
                wad = SetSize(wad, k.pastend, (int32_t)wad.size());
            }
            Refusal c;
            c.label = k.label;
            c.mode = mode;
            c.wad = wad;
            c.line = k.line;
            ExpectRefused(c);
        }
    }
}

// The user's own path to the fault: a map compressed by -ENCODE, then given
// to a map mode, is refused with the name of its first compressed lump;
// after -DECODE the same map converts as the original does.
TEST(InputSafety, EncodedMapIsRefusedUntilDecoded)
{
    for (const char* mode : kMapModes)
    {
        SCOPED_TRACE(mode);
        std::string map = BuildWad(MapFor(mode));
        Finished enc = RunToTheEnd("-ENCODE", map);
        Wad w = ParseWad(enc.out);
        std::string first;
        for (const WadEntry& e : w.entries)
        {
            if (e.size > 0 && ((unsigned char)e.name[0] & 0x80))
            {
                std::string n = e.name;
                n[0] = (char)((unsigned char)n[0] & 0x7F);
                first = EntryName({0, 0, n});
                break;
            }
        }
        ASSERT_FALSE(first.empty()) << "no lump of the map compressed";

        Refusal c;
        c.label = "encoded map";
        c.mode = mode;
        c.wad = enc.out;
        c.line = "Lump " + first + " comprimido, use -DECODE antes\n";
        ExpectRefused(c);

        Finished dec = RunToTheEnd("-DECODE", enc.out);
        Finished direct = RunToTheEnd(mode, map);
        Finished after = RunToTheEnd(mode, dec.out);
        EXPECT_EQ(after.r.out, direct.r.out);
        EXPECT_EQ(after.out, direct.out);
    }
}

// Marks that put no compressed bytes into the map pass: an empty lump of the
// plan keeps its marked name, and an entry behind the map is copied as today,
// a marked one with its stored stream and its mark.
TEST(InputSafety, MarksOutsideTheMapsRecordsPass)
{
    const std::string extra = std::string(200, 'x') + "tail";
    const std::string stream = Compress(extra);
    ASSERT_LT(stream.size(), extra.size());
    for (const char* mode : kMapModes)
    {
        SCOPED_TRACE(mode);
        std::vector<Lump> lumps = MapFor(mode);
        // The stored stream, with the expanded size in the directory; the
        // expanded size still lies inside the file, which the plain copy
        // needs.
        lumps.push_back({"EXTRA", stream});
        lumps.push_back({"PAD", std::string(extra.size(), 'p')});
        std::string wad = BuildWad(lumps);
        int extraat = (int)lumps.size() - 2;
        wad = Mark(Mark(wad, 0), extraat);
        wad = SetSize(wad, extraat, (int32_t)extra.size());
        // A marked entry of negative size is no lump at all.
        wad = Mark(SetSize(wad, 5, -7), 5);

        Finished f = RunToTheEnd(mode, wad);
        EXPECT_EQ(f.r.status, 1);
        EXPECT_EQ(f.r.out.substr(f.r.out.size() - kPrompt.size()), kPrompt);
        Wad o = ParseWad(f.out);
        Wad in = ParseWad(wad);
        ASSERT_GE(o.entries.size(), lumps.size());
        EXPECT_EQ(o.entries[0].name, in.entries[0].name);
        EXPECT_EQ(o.entries[5].name, in.entries[5].name);
        EXPECT_EQ(o.entries[5].size, 0);
        EXPECT_EQ(o.entries[(size_t)extraat].name, in.entries[(size_t)extraat].name);
        EXPECT_EQ(o.entries[(size_t)extraat].size, (int32_t)extra.size());
        EXPECT_EQ(EntryData(f.out, o.entries[(size_t)extraat]),
                  wad.substr((size_t)in.entries[(size_t)extraat].filepos, extra.size()));
    }
}

// A name of more than 8 characters is refused at its ninth, however long the
// token: the message shows it up to 64 bytes, with every byte outside
// printable ASCII, a NUL included, shown as '?'. The reader keeps no count of
// the token beyond that cut, so a name file of gigabytes without white space
// (or a device without end) cannot overflow it.
TEST(InputSafety, LongNamesAreRefusedAtTheirNinthCharacter)
{
    struct Case
    {
        std::string label;
        std::string textures;
        std::string flats;
        std::string line;
    };
    const std::string big(3 << 20, 'A');
    const std::string zeros(3 << 20, '\0');
    const std::vector<Case> cases = {
        {"3 MB token", "STARTAN3\n" + big, kFlats,
         "Nombre demasiado largo en TEXTURES.txt: " + std::string(64, 'A') + "\n"},
        {"3 MB of zero bytes", kTextures, zeros,
         "Nombre demasiado largo en FLATS.txt: " + std::string(64, '?') + "\n"},
        {"a NUL inside", std::string("AB\0CDEFGHIJ\n", 12), kFlats,
         "Nombre demasiado largo en TEXTURES.txt: AB?CDEFGHIJ\n"},
        {"escape sequences", kTextures, "FLOOR4_8\n\x1b[2J\x1b[HGOTCHA\n",
         "Nombre demasiado largo en FLATS.txt: ?[2J?[HGOTCHA\n"},
        {"bytes above ASCII",
         "\x7f\x80\xff\xc3\xb1"
         "ABCD\n",
         kFlats, "Nombre demasiado largo en TEXTURES.txt: ?????ABCD\n"},
        {"8 characters and a control byte", "STARTAN3\x01\n", kFlats,
         "Nombre demasiado largo en TEXTURES.txt: STARTAN3?\n"},
    };
    for (const Case& k : cases)
    {
        for (const char* mode : {"-ENCODE", "-DOOM2FINAL"})
        {
            Refusal c;
            c.label = k.label;
            c.mode = mode;
            c.wad = BuildWad(MapFor(mode));
            c.textures = k.textures;
            c.flats = k.flats;
            c.line = k.line;
            c.early = true;
            ExpectRefused(c);
        }
    }
}

// Texture and flat names from map records print with every byte outside
// printable ASCII as '?', up to their terminator or all 8 bytes, in the
// trace lines' usual form; the lookups still compare the raw bytes, so a name
// file that lists a name with control bytes gives it its number.
TEST(InputSafety, TraceLinesShowNamesPrintably)
{
    const std::string textures = std::string("STARTAN3\n\x1b[2J\nA\x7f\x80\xff") + "B\n";
    const std::string flats = "FLOOR4_8\n\x1b]0;pwn\x07\n";
    auto side = [](const std::string& up, const std::string& low, const std::string& mid)
    { return LE16(1) + LE16(2) + Name8(up) + Name8(low) + Name8(mid) + LE16(3); };
    std::string sides = side("\x1b[2J", "-",
                             "A\x7f\x80\xff"
                             "B") +
                        side(std::string("AB\nCD\r\x01\x1f", 8), "-", "-") +
                        side(std::string("OK\0\x1b[2J\n", 8), "STARTAN3", "-");
    auto sector = [](const std::string& floor, const std::string& ceil)
    {
        return LE16(0) + LE16(128) + Name8(floor) + Name8(ceil) + LE16(160) + LE16(0) + LE16(0) +
               std::string(2, '\0');
    };
    std::string sectors = sector("\x1b]0;pwn\x07", "FLOOR4_8") +
                          sector(std::string("\xff\xfe\x00\x1b", 4), "\n\n\n\n\n\n\n\n");
    std::vector<Lump> lumps = MapLumps(true, sides, std::string(16, 'v'), sectors);

    Finished f = RunToTheEnd("-DOOM2FINAL", BuildWad(lumps), textures, flats);
    EXPECT_EQ(f.r.status, 1);
    EXPECT_EQ(f.r.out, "Texture (?[2J -> ,1)\n"
                       "Texture (A???B -> ,2)\n"
                       "Texture (AB?CD??? -> ,2048)\n"
                       "Texture (OK -> ,2048)\n"
                       "Texture (STARTAN3 -> ,0)\n"
                       "Flat (?]0;pwn? -> ,1)\n"
                       "Flat (FLOOR4_8 -> ,0)\n"
                       "Flat (?? -> ,2048)\n"
                       "Flat (???????? -> ,2048)\n" +
                           kPrompt);
    EXPECT_EQ(f.r.stdinoffset, 10);

    // The numbers come from the raw bytes.
    Wad o = ParseWad(f.out);
    ASSERT_EQ(o.entries.size(), 13u);
    std::string s = EntryData(f.out, o.entries[3]);
    ASSERT_EQ(s.size(), 36u);
    EXPECT_EQ(GetLE16(s, 4), 1);
    EXPECT_EQ(GetLE16(s, 6), -1);
    EXPECT_EQ(GetLE16(s, 8), 2);
    EXPECT_EQ(GetLE16(s, 12 + 4), 2048);
    EXPECT_EQ(GetLE16(s, 24 + 4), 2048);
    EXPECT_EQ(GetLE16(s, 24 + 6), 0);
    std::string e = EntryData(f.out, o.entries[8]);
    ASSERT_EQ(e.size(), 32u);
    EXPECT_EQ(GetLE16(e, 4), 1);
    EXPECT_EQ(GetLE16(e, 6), 0);
    EXPECT_EQ(GetLE16(e, 16 + 4), 2048);
}

// Lump names in messages show their bytes the same way, the mark stripped.
TEST(InputSafety, LumpNamesInMessagesArePrintable)
{
    for (const char* mode : kMapModes)
    {
        std::string wad = BuildWad(MapFor(mode));
        Refusal c;
        c.label = "marked lump with control bytes";
        c.mode = mode;
        c.wad = SetName(wad, 3, std::string("\x9b[2J\x07\n\0\x01", 8));
        c.line = "Lump ?[2J?? comprimido, use -DECODE antes\n";
        ExpectRefused(c);
        c.label = "lump with control bytes outside the file";
        c.wad = SetSize(SetName(wad, 2, Name8("\x1b[1mX\x7f\x80\x01")), 2, (int32_t)wad.size());
        c.line = "Lump ?[1mX??? fuera del archivo\n";
        ExpectRefused(c);
    }
}

namespace
{

// Sparse inputs: a WAD of a few small lumps and one large lump of zero bytes
// at the end of the file, which costs no disk space until it is read.
struct SparseWad
{
    std::vector<WadEntry> entries; // filepos < 0: the large lump
    long long biglen;
};

bool WriteSparse(const std::string& path, const SparseWad& s)
{
    std::string small;
    std::vector<int32_t> pos;
    int32_t dirlen = 16 * (int32_t)s.entries.size();
    for (const WadEntry& e : s.entries)
    {
        if (e.filepos < 0)
        {
            pos.push_back(-1);
        }
        else
        {
            pos.push_back(12 + dirlen + (int32_t)small.size());
            small += std::string((size_t)e.size, (char)('a' + pos.size() % 26));
        }
    }
    long long bigat = 12 + dirlen + (long long)small.size();
    std::string dir;
    for (size_t i = 0; i < s.entries.size(); i++)
    {
        int32_t p = pos[i] < 0 ? (int32_t)bigat : pos[i];
        dir += LE32(p) + LE32(s.entries[i].size) + Name8(s.entries[i].name);
    }
    WriteFile(path, "PWAD" + LE32((int32_t)s.entries.size()) + LE32(12) + dir + small);
    return truncate(path.c_str(), (off_t)(bigat + s.biglen)) == 0;
}

const int32_t kBig = 200 << 20; // 200 MiB: eleven copies pass 2 GB

// A map whose lumps are small, with the entry at bigindex (or, with -1,
// count entries behind the map) pointing at the large lump of biglen bytes.
SparseWad MapWithBig(bool psx, int bigindex, long long biglen, int behind)
{
    static const char* const names[] = {"MAP01",    "THINGS",   "LINEDEFS", "SIDEDEFS", "VERTEXES",
                                        "SEGS",     "SSECTORS", "NODES",    "SECTORS",  "REJECT",
                                        "BLOCKMAP", "LEAFS",    "ENDOFWAD"};
    SparseWad s;
    s.biglen = biglen;
    int count = psx ? 13 : 11;
    for (int k = 0; k < count; k++)
    {
        if (k == bigindex)
        {
            s.entries.push_back({-1, (int32_t)biglen, names[k]});
        }
        else
        {
            s.entries.push_back({0, k == 0 || k == 12 ? 0 : 120, names[k]});
        }
    }
    for (int i = 0; i < behind; i++)
    {
        s.entries.push_back({-1, (int32_t)biglen, "SHARED"});
    }
    return s;
}

bool SharedMapPsx(const std::string& path)
{
    return WriteSparse(path, MapWithBig(true, -1, kBig, 11));
}

bool SharedMapPc(const std::string& path)
{
    return WriteSparse(path, MapWithBig(false, -1, kBig, 11));
}

// Only the entries behind the map share the large lump, unmarked.
bool SharedLumps(const std::string& path)
{
    SparseWad s;
    s.biglen = kBig;
    s.entries.push_back({0, 100, "FIRST"});
    for (int i = 0; i < 11; i++)
    {
        s.entries.push_back({-1, kBig, "SHARED"});
    }
    return WriteSparse(path, s);
}

// Lumps that pass 2 GB only as converted: 1.1 GB of PC vertexes double, 900
// MB of 12-byte sidedefs become 30-byte ones, 1.3 GB of 16-byte sectors
// become 28-byte ones.
bool BigVertexes(const std::string& path)
{
    return WriteSparse(path, MapWithBig(false, 4, 1100LL << 20, 0));
}

bool BigNumberedSidedefs(const std::string& path)
{
    return WriteSparse(path, MapWithBig(true, 3, 900LL << 20, 0));
}

bool BigNumberedSectors(const std::string& path)
{
    return WriteSparse(path, MapWithBig(true, 8, 1300LL << 20, 0));
}

} // namespace

// An output that the plan already knows to pass 2 GB is refused before
// MAPOUT is touched, instead of after gigabytes of temporary file: entries
// that share one large lump, and lumps that the conversions make larger. In
// -DECODE every unmarked lump is a plain copy of known size.
TEST(InputSafety, OutputPastTwoGigabytesIsRefusedBeforeWriting)
{
    const std::string line = "El archivo out.wad pasaria de 2 GB\n";
    struct Case
    {
        std::string label;
        std::string mode;
        bool (*make)(const std::string& path);
    };
    const std::vector<Case> cases = {
        {"11 entries behind the map share 200 MiB", "-DOOM2FINAL", SharedMapPsx},
        {"11 entries behind the map share 200 MiB", "-FINAL2DOOM", SharedMapPsx},
        {"11 entries behind the map share 200 MiB", "-PC2PSX", SharedMapPc},
        {"11 entries share 200 MiB", "-DECODE", SharedLumps},
        {"1.1 GB of PC vertexes", "-PC2PSX", BigVertexes},
        {"900 MB of numbered sidedefs", "-FINAL2DOOM", BigNumberedSidedefs},
        {"1.3 GB of numbered sectors", "-FINAL2DOOM", BigNumberedSectors},
    };
    for (const Case& k : cases)
    {
        Refusal c;
        c.label = k.label;
        c.mode = k.mode;
        c.makeinput = k.make;
        c.line = line;
        ExpectRefused(c);
    }
}
