// SPDX-License-Identifier: MIT
// Runs that must stop, and runs that replace their own input.
//
// Every refused run prints one line, waits for one key, ends with status 1,
// leaves MAPIN's bytes as they were, leaves MAPOUT absent or with its old
// bytes, and leaves no temporary file behind. The refusals of each kind stand
// in one table here: the checks before the input (name files, mode, MAPIN),
// the header and directory, lumps outside the file, compressed lumps of a
// map, the directory shorter than the plan, outputs past 2 GB. The inputs
// are built here, the runs go through the real binary, some under a file size
// or address space limit, without root's rights, or killed while they wait
// for a key.

#include "lzlib/lzlib.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

// Runs with stdin from KeysPath, so that the key waits are counted.
RunOptions WithKeys()
{
    RunOptions o;
    o.stdinpath = KeysPath();
    return o;
}

// Map lumps of every kind with data in the three converted ones, so that an
// entry of each writer can be damaged.
std::vector<Lump> FullMap(bool psx)
{
    return MapLumps(psx, std::string(60, 's'), std::string(16, 'v'), std::string(56, 'e'));
}

std::string MapFor(const std::string& mode)
{
    return BuildWad(RecordMapLumps(mode));
}

// Sparse files of a header and a directory of zero entries that fill the
// rest: the smallest count that ends past 2 GB at offset 12, and 400 M.
bool EmptyEntries(const std::string& path, int32_t count)
{
    return WriteSparseFile(path, {{0, "PWAD" + LE32(count) + LE32(12)}},
                           12 + 16 * (long long)count);
}

bool DirectoryPastTwoGigabytes(const std::string& path)
{
    return EmptyEntries(path, (INT32_MAX - 12) / 16 + 1);
}

bool FourHundredMillionEntries(const std::string& path)
{
    return EmptyEntries(path, 400000000);
}

} // namespace

// The checks before any WAD is read, in their order: TEXTURES.txt, then
// FLATS.txt (each missing, or with a name that does not fit a 9-byte slot),
// then the mode, then MAPIN. A name of more than 8 characters is refused at
// its ninth, however long the token: the message shows it up to 64 bytes,
// with every byte outside printable ASCII, a NUL included, shown as '?'. The
// reader keeps no count of the token beyond that cut, so a name file of
// gigabytes without white space (or a device without end) cannot overflow
// it. Each ends the run with its line alone.
TEST(Failure, ChecksBeforeTheInput)
{
    const std::string notex = "No encuentra el archivo TEXTURES.txt\n";
    const std::string noflats = "No encuentra el archivo FLATS.txt\n";
    const std::string noinput = "No encuentra el archivo in.wad\n";
    const std::string long64 = std::string(64, 'N');
    const std::string big(3 << 20, 'A');
    const std::string zeros(3 << 20, '\0');
    for (const char* mode : kFirstModes)
    {
        std::string map = MapFor(mode);
        ExpectRefused({
            {mode, {"no TEXTURES.txt", map, notex, true, "", kFlatsFile, true}},
            {mode, {"no FLATS.txt", map, noflats, true, kTexturesFile, "", false, true}},
            {mode, {"neither", map, notex, true, "", "", true, true}},
            {mode,
             {"9-character texture", map, "Nombre demasiado largo en TEXTURES.txt: ABCDEFGHI\n",
              true, "STARTAN3\nABCDEFGHI\n"}},
            {mode,
             {"9-character flat at the end", map,
              "Nombre demasiado largo en FLATS.txt: NUKAGE1xx\n", true, kTexturesFile,
              "FLOOR4_8 NUKAGE1xx"}},
            {mode,
             {"long name is shown cut", map,
              "Nombre demasiado largo en FLATS.txt: " + long64 + "\n", true, kTexturesFile,
              long64 + "TAIL\n"}},
            {mode,
             {"both too long", map, "Nombre demasiado largo en TEXTURES.txt: TEXTURE99\n", true,
              "TEXTURE99\n", "FLAT12345\n"}},
        });
    }
    for (const char* mode : {"-ENCODE", "-DOOM2FINAL"})
    {
        std::string map = MapFor(mode);
        ExpectRefused({
            {mode,
             {"3 MB token", map,
              "Nombre demasiado largo en TEXTURES.txt: " + std::string(64, 'A') + "\n", true,
              "STARTAN3\n" + big}},
            {mode,
             {"3 MB of zero bytes", map,
              "Nombre demasiado largo en FLATS.txt: " + std::string(64, '?') + "\n", true,
              kTexturesFile, zeros}},
            {mode,
             {"a NUL inside", map, "Nombre demasiado largo en TEXTURES.txt: AB?CDEFGHIJ\n", true,
              std::string("AB\0CDEFGHIJ\n", 12)}},
            {mode,
             {"escape sequences", map, "Nombre demasiado largo en FLATS.txt: ?[2J?[HGOTCHA\n", true,
              kTexturesFile, "FLOOR4_8\n\x1b[2J\x1b[HGOTCHA\n"}},
            {mode,
             {"bytes above ASCII", map, "Nombre demasiado largo en TEXTURES.txt: ?????ABCD\n", true,
              "\x7f\x80\xff\xc3\xb1"
              "ABCD\n"}},
            {mode,
             {"8 characters and a control byte", map,
              "Nombre demasiado largo en TEXTURES.txt: STARTAN3?\n", true, "STARTAN3\x01\n"}},
        });
    }
    // The order of the checks: each row holds what the checks before its own
    // need, and lacks what the checks behind it need. The folder holds one
    // name of each kind and a PSX map.
    const std::string map = BuildWad(MapLumps(true, "", LE32(65536) + LE32(-65536), ""));
    const std::string tex = "STARTAN3\n";
    const std::string flat = "FLOOR4_8\n";
    auto order = [&](bool textures, bool flats, bool mapin, const std::string& line) -> Refusal
    { return {"in order", map, line, true, tex, flat, !textures, !flats, !mapin}; };
    ExpectRefused({
        {"-PC2PSX", order(false, true, true, notex)},
        {"-DOOM2FINAL", order(false, false, true, notex)},
        {"-pc2psx", order(false, false, false, notex)},
        {"-ENCODE", order(false, true, false, notex)},
        {"-DECODE", order(false, true, true, notex)},
        {"-FINAL2DOOM", order(true, false, true, noflats)},
        {"-bogus", order(true, false, false, noflats)},
        {"-ENCODE", order(true, false, true, noflats)},
        {"-pc2psx", order(true, true, true, "Desconocido modo -pc2psx\n")},
        {"-doom2final", order(true, true, true, "Desconocido modo -doom2final\n")},
        {"-Final2Doom", order(true, true, true, "Desconocido modo -Final2Doom\n")},
        {"PC2PSX", order(true, true, true, "Desconocido modo PC2PSX\n")},
        {"-PC2PSX ", order(true, true, true, "Desconocido modo -PC2PSX \n")},
        {"-PC2PSXX", order(true, true, true, "Desconocido modo -PC2PSXX\n")},
        {"", order(true, true, true, "Desconocido modo \n")},
        {"-encode", order(true, true, false, "Desconocido modo -encode\n")},
        {"-PC2PSX", order(true, true, false, noinput)},
        {"-DOOM2FINAL", order(true, true, false, noinput)},
        {"-FINAL2DOOM", order(true, true, false, noinput)},
        {"-DOOM2FINAL",
         {"second word of a line", map, "Nombre demasiado largo en FLATS.txt: TOOLONGNAME\n", true,
          tex, "FLOOR4_8 TOOLONGNAME\n"}},
    });
}

// A header or directory that does not fit the file is refused in every mode
// before MAPOUT is touched. A huge count is refused before the directory is
// allocated: it would be "Memoria insuficiente" otherwise.
TEST(Failure, HeaderAndDirectory)
{
    const std::string head = "Cabecera incompleta en el archivo in.wad\n";
    const std::string dir = "Directorio no valido en el archivo in.wad\n";
    std::string map = BuildWad(FullMap(true));
    int32_t len = (int32_t)map.size();
    int32_t ofs = GetLE32(map, 8);
    const std::vector<Refusal> cases = {
        {"empty file", "", head},
        {"1 byte", "P", head},
        {"11 bytes", BuildWad({}).substr(0, 11), head},
        {"count -1", SetHeader(map, -1, ofs), dir},
        {"count INT_MIN", SetHeader(map, INT32_MIN, ofs), dir},
        {"count one too many", SetHeader(map, 14, ofs), dir},
        {"count INT_MAX", SetHeader(map, INT32_MAX, ofs), dir},
        {"count INT_MAX at 12", SetHeader(map, INT32_MAX, 12), dir},
        {"directory at -16", SetHeader(map, 13, -16), dir},
        {"directory at INT_MIN", SetHeader(map, 13, INT32_MIN), dir},
        {"directory past the end", SetHeader(map, 13, len), dir},
        {"directory 8 bytes short", SetHeader(map, 13, ofs + 8), dir},
        {"directory at INT_MAX", SetHeader(map, 1, INT32_MAX), dir},
        {"no entries past the end", SetHeader(BuildWad({}), 0, 13), dir},
        {"one entry, header only", "PWAD" + LE32(1) + LE32(12), dir},
    };
    for (const Refusal& c : cases)
    {
        for (const char* mode : kFirstModes)
        {
            ExpectRefused(mode, c);
        }
    }
    // Directories inside a sparse file but past 2 GB, where no output's
    // directory could go: one entry past it, and 400 M entries (6.4 GB),
    // refused before their array (20 bytes an entry) is allocated. The runs
    // get an address space and a file size limit, which an allocation or a
    // write would meet.
    auto sparse = [&dir](const std::string& label, bool (*make)(const std::string& path))
    {
        Refusal c = {label, "", dir};
        c.makeinput = make;
        c.setup.fsizelimit = 1 << 20;
        if (!HasRunner() && !ToolSanitized())
        {
            c.setup.aslimit = 512LL << 20;
        }
        return c;
    };
    for (const char* mode : kFirstModes)
    {
        ExpectRefused(mode, sparse("directory 13 bytes past 2 GB", DirectoryPastTwoGigabytes));
        ExpectRefused(mode, sparse("400 M entries", FourHundredMillionEntries));
    }
}

// An entry whose data lies outside the file is refused in every mode, for
// each kind of lump writer: 2 is a plain copy everywhere, 3 the sidedef
// converter, 4 the vertex converter and 8 the sector converter in the modes
// that convert them. A size that no file could hold is refused, not
// allocated. An entry behind the map's own lumps is copied too, so it is
// checked. The lump's name shows its bytes outside printable ASCII as '?'.
TEST(Failure, LumpOutsideTheFile)
{
    struct Damage
    {
        std::string label;
        bool pastend; // filepos relative to the file's end
        int32_t filepos;
        int32_t size; // 0: keep the lump's size
    };
    const std::vector<Damage> damages = {
        {"negative filepos", false, -1, 0},
        {"filepos INT_MIN", false, INT32_MIN, 0},
        {"filepos at the end", true, 0, 0},
        {"filepos past the end", true, 1000, 0},
        {"one byte past the end", true, -1, 2},
        {"size INT_MAX", false, 12, INT32_MAX},
        {"filepos and size INT_MAX", false, INT32_MAX, INT32_MAX},
    };
    const int lumps[] = {2, 3, 4, 8};
    std::vector<Lump> extra = FullMap(true);
    extra.push_back({"EXTRA", "extra bytes"});
    std::string behind = BuildWad(extra);
    for (const char* mode : kFirstModes)
    {
        std::string map = MapFor(mode);
        int32_t len = (int32_t)map.size();
        for (int lump : lumps)
        {
            const std::string name = kMapEntryNames[lump];
            int32_t size = GetLE32(map, EntryOffset(map, lump) + 4);
            for (const Damage& d : damages)
            {
                ExpectRefused(mode, {name + ", " + d.label,
                                     SetEntry(map, lump, d.pastend ? len + d.filepos : d.filepos,
                                              d.size ? d.size : size),
                                     "Lump " + name + " fuera del archivo\n"});
            }
        }
        ExpectRefused(mode, {"entry behind the plan",
                             SetEntry(behind, 13, (int32_t)behind.size() - 4, 11),
                             "Lump EXTRA fuera del archivo\n"});
    }
    for (const char* mode : kMapModes)
    {
        std::string map = MapFor(mode);
        ExpectRefused(mode, {"lump with control bytes outside the file",
                             SetEntrySize(SetEntryName(map, 2, Name8("\x1b[1mX\x7f\x80\x01")), 2,
                                          (int32_t)map.size()),
                             "Lump ?[1mX??? fuera del archivo\n"});
    }
}

// A lump of the map's plan that carries the compressed mark is refused before
// MAPOUT is touched, whichever writer would take it: a plain copy (THINGS,
// REJECT, LEAFS), or a converter, which would read the stream as records.
// The first marked lump in index order is named, its mark stripped and its
// bytes outside printable ASCII shown as '?'. A marked lump's size is its
// expanded length and may run past the end of the file: it is still named as
// compressed, not as a lump outside the file.
TEST(Failure, CompressedLumpOfTheMap)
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
            std::string wad = MapFor(mode);
            for (int i : k.marked)
            {
                wad = MarkEntry(wad, i);
            }
            if (k.pastend >= 0)
            {
                wad = SetEntrySize(wad, k.pastend, (int32_t)wad.size());
            }
            ExpectRefused(mode, {k.label, wad, k.line});
        }
    }
    for (const char* mode : kMapModes)
    {
        ExpectRefused(mode, {"marked lump with control bytes",
                             SetEntryName(MapFor(mode), 3, std::string("\x9b[2J\x07\n\0\x01", 8)),
                             "Lump ?[2J?? comprimido, use -DECODE antes\n"});
    }
    // The marked LINEDEFS lump is refused for what it is, though its size
    // runs past the end.
    std::string map = MarkEntry(BuildWad(FullMap(true)), 2);
    map = SetEntry(map, 2, GetLE32(map, EntryOffset(map, 2)), (int32_t)map.size());
    for (const char* mode : {"-DOOM2FINAL", "-FINAL2DOOM"})
    {
        ExpectRefused(mode, {"marked lump in a map mode", map,
                             "Lump LINEDEFS comprimido, use -DECODE antes\n"});
    }
}

// The user's own path to the fault: a map compressed by -ENCODE, then given
// to a map mode, is refused with the name of its first compressed lump;
// after -DECODE the same map converts as the original does.
TEST(Failure, EncodedMapIsRefusedUntilDecoded)
{
    for (const char* mode : kMapModes)
    {
        SCOPED_TRACE(mode);
        std::string map = MapFor(mode);
        WadRun enc = RunOnWad("-ENCODE", map, kTexturesFile, kFlatsFile);
        Wad w = ParseWad(enc.out);
        std::string first;
        for (const WadEntry& e : w.entries)
        {
            if (e.size > 0 && ((unsigned char)e.name[0] & WADIMAGE_MARK))
            {
                std::string n = e.name;
                n[0] = (char)((unsigned char)n[0] & ~WADIMAGE_MARK);
                first = EntryName({0, 0, n});
                break;
            }
        }
        ASSERT_FALSE(first.empty()) << "no lump of the map compressed";

        ExpectRefused(
            mode, {"encoded map", enc.out, "Lump " + first + " comprimido, use -DECODE antes\n"});

        WadRun dec = RunOnWad("-DECODE", enc.out, kTexturesFile, kFlatsFile);
        WadRun direct = RunOnWad(mode, map, kTexturesFile, kFlatsFile);
        WadRun after = RunOnWad(mode, dec.out, kTexturesFile, kFlatsFile);
        EXPECT_EQ(after.r.out, direct.r.out);
        EXPECT_EQ(after.out, direct.out);
    }
}

// A marked lump's size is its expanded length, so under -DECODE and -ENCODE
// only its stream has to lie inside the file, and its size may run past the
// end. A stream that itself runs off the end is refused.
TEST(Failure, MarkedLumpAtTheEnd)
{
    const std::string data = std::string(300, 'a') + Noise(100, 7) + std::string(200, 'b');
    const std::string stream = Compress(data);
    ASSERT_LT(stream.size() + 16, data.size());
    std::vector<WadEntry> entries = {{0, 5, "FIRST"},
                                     {5, (int32_t)data.size(), MarkedName("DATA")}};
    std::string good = BuildWadDirectoryFirst(entries, "hello" + stream);

    // -DECODE expands it.
    {
        WadRun run = RunOnWad("-DECODE", good, "STARTAN3\n", "FLOOR4_8\n");
        EXPECT_EQ(run.r.status, 1);
        EXPECT_EQ(run.r.out, "Decomprimiendo in.wad...\n" + kPrompt);
        Wad w = ParseWad(run.out);
        ASSERT_EQ(w.entries.size(), 2u);
        EXPECT_EQ(w.entries[1].name, Name8("DATA"));
        EXPECT_EQ(EntryData(run.out, w.entries[1]), data);
    }
    // -ENCODE stores the stream as it is, under the same name and size.
    {
        WadRun run = RunOnWad("-ENCODE", good, "STARTAN3\n", "FLOOR4_8\n");
        EXPECT_EQ(run.r.status, 1);
        EXPECT_EQ(run.r.out, "Comprimiendo out.wad...\n" + kPrompt);
        Wad w = ParseWad(run.out);
        ASSERT_EQ(w.entries.size(), 2u);
        EXPECT_EQ(w.entries[1].name, MarkedName("DATA"));
        EXPECT_EQ(w.entries[1].size, (int32_t)data.size());
        std::string stored = run.out.substr((size_t)w.entries[1].filepos,
                                            (size_t)(w.infotableofs - w.entries[1].filepos));
        EXPECT_EQ(stored, stream);
    }

    const std::string cut = stream.substr(0, stream.size() - 2); // no terminator
    ExpectRefused({
        {"-DECODE",
         {"stream without its end", BuildWadDirectoryFirst(entries, "hello" + cut),
          "Lump DATA comprimido no valido\n"}},
        {"-ENCODE",
         {"stream without its end", BuildWadDirectoryFirst(entries, "hello" + cut),
          "Lump DATA comprimido no valido\n"}},
        {"-DECODE",
         {"stream of one byte", BuildWadDirectoryFirst(entries, "hello" + stream.substr(0, 1)),
          "Lump DATA comprimido no valido\n"}},
        {"-ENCODE",
         {"stream of one byte", BuildWadDirectoryFirst(entries, "hello" + stream.substr(0, 1)),
          "Lump DATA comprimido no valido\n"}},
        {"-DECODE",
         {"stream past the end", SetEntry(good, 1, (int32_t)good.size(), (int32_t)data.size()),
          "Lump DATA fuera del archivo\n"}},
        {"-ENCODE",
         {"stream at a negative filepos", SetEntry(good, 1, -3, (int32_t)data.size()),
          "Lump DATA fuera del archivo\n"}},
    });
}

// A map mode needs the whole map: a directory shorter than the mode's plan is
// refused before the output is created.
TEST(Failure, DirectoryShorterThanThePlan)
{
    auto shorter = [](bool psx, int entries, const std::string& mode, int needed) -> Refusal
    {
        std::vector<Lump> lumps = FullMap(psx);
        lumps.resize((size_t)entries);
        return {std::to_string(entries) + " entries", BuildWad(lumps),
                "El archivo in.wad tiene " + std::to_string(entries) + " lumps y el modo " + mode +
                    " necesita " + std::to_string(needed) + "\n"};
    };
    // The same with the lumps of a map that holds no records, and name
    // files of one name each.
    auto bare = [](int entries, const std::string& mode, int needed) -> Refusal
    {
        std::vector<Lump> lumps = MapLumps(true, "", "", "");
        lumps.resize((size_t)entries);
        return {std::to_string(entries) + " bare entries",
                BuildWad(lumps),
                "El archivo in.wad tiene " + std::to_string(entries) + " lumps y el modo " + mode +
                    " necesita " + std::to_string(needed) + "\n",
                false,
                "STARTAN3\n",
                "FLOOR4_8\n"};
    };
    ExpectRefused({
        {"-PC2PSX", shorter(false, 10, "-PC2PSX", 11)},
        {"-DOOM2FINAL", shorter(true, 12, "-DOOM2FINAL", 13)},
        {"-FINAL2DOOM", shorter(true, 12, "-FINAL2DOOM", 13)},
        {"-DOOM2FINAL", shorter(false, 11, "-DOOM2FINAL", 13)},
        {"-PC2PSX", bare(10, "-PC2PSX", 11)},
        {"-PC2PSX", bare(0, "-PC2PSX", 11)},
        {"-DOOM2FINAL", bare(12, "-DOOM2FINAL", 13)},
        {"-DOOM2FINAL", bare(11, "-DOOM2FINAL", 13)},
        {"-FINAL2DOOM", bare(12, "-FINAL2DOOM", 13)},
        {"-FINAL2DOOM", bare(1, "-FINAL2DOOM", 13)},
    });
}

namespace
{

// One linedef whose sides are 0 and 2, so that a SIDEDEFS lump needs three
// records; it holds vertices 0 and 1.
std::string LinedefUsingSide2()
{
    return LE16(0) + LE16(1) + LE16(0) + LE16(0) + LE16(0) + LE16(0) + LE16(2);
}

// Three sidedefs in the name form (30 bytes) or the number form (12 bytes),
// facing sectors 0 and 1.
std::string ThreeSides(bool named)
{
    std::string sides;
    for (int i = 0; i < 3; i++)
    {
        std::string middle =
            named ? Name8("-") + Name8("STARTAN3") + Name8("-") : LE16(-1) + LE16(0) + LE16(-1);
        sides += LE16(0) + LE16(0) + middle + LE16(i == 2 ? 1 : 0);
    }
    return sides;
}

// A map whose LINEDEFS uses side 2, with these SIDEDEFS and SECTORS.
std::string FormMap(const std::string& sides, const std::string& sectors)
{
    std::vector<Lump> lumps = MapLumps(true, sides, std::string(16, 'v'), sectors);
    lumps[2].data = LinedefUsingSide2();
    return BuildWad(lumps);
}

// The lumps of a map under marker, PC or PSX, each with bytes of its own.
std::vector<Lump> NamedMap(const std::string& marker, bool psx)
{
    std::vector<Lump> lumps = FullMap(psx);
    lumps[0].name = marker;
    return lumps;
}

std::vector<Lump> Joined(const std::vector<std::vector<Lump>>& parts)
{
    std::vector<Lump> all;
    for (const std::vector<Lump>& p : parts)
    {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

} // namespace

// What is no map, or a map of another form than the mode reads, is refused
// before anything is written, with a line that names what was found and the
// mode that reads it. The names only tell whether the input is a map; lumps
// are still read by position.
TEST(Failure, NotTheMapTheModeReads)
{
    const std::vector<Lump> other = {
        {"PLAYPAL", "palette"}, {"COLORMAP", "colours"}, {"ENDOOM", "end text"}, {"DEMO1", "demo"},
        {"DBIGFONT", "font"},   {"TITLEPIC", "title"},   {"CREDIT", "credits"},  {"HELP1", "help"},
        {"STBAR", "bar"},       {"STARMS", "arms"},      {"WIMAP0", "map"},      {"WIMAP1", "map"},
        {"WIMAP2", "map"}};
    // A game WAD laid out as the original IWADs are, its maps behind the
    // other lumps.
    const std::string game =
        BuildWad(Joined({other, NamedMap("MAP01", false), NamedMap("MAP02", false)}), "IWAD");
    const std::string nomap = BuildWad(other);
    const std::string notmap =
        "El archivo in.wad no es un mapa (la entrada 1 es COLORMAP, no THINGS)";
    // A megawad that starts with a map: the PSX modes would run on into the
    // next map's marker, and every map mode would copy the other maps behind
    // its own where nothing reads them. The line names the mode that takes
    // the first map out, in every form.
    const std::string megawad =
        BuildWad(Joined({NamedMap("MAP01", false), NamedMap("MAP02", false)}));
    const std::string psxmegawad =
        BuildWad(Joined({NamedMap("E1M1", true), NamedMap("E1M2", true)}));
    const std::string many = "El archivo in.wad tiene mas de un mapa (la entrada 11 es MAP02); "
                             "saque uno con -MAP01\n";
    const std::string psxmany = "El archivo in.wad tiene mas de un mapa (la entrada 13 es E1M2); "
                                "saque uno con -E1M1\n";
    // A PC map with entries behind it that are no map: entry 11 is not LEAFS.
    const std::string pcmapplus =
        BuildWad(Joined({NamedMap("MAP01", false), {{"DEHACKED", "patch"}, {"PAD", "x"}}}));
    const std::string pcmap = "El archivo in.wad tiene un mapa de PC Doom, use -PC2PSX antes\n";
    // A map saved without nodes: SEGS, SSECTORS and NODES missing, every
    // lump behind them one place early.
    std::vector<Lump> nonodes = FullMap(false);
    nonodes.erase(nonodes.begin() + 5, nonodes.begin() + 8);
    nonodes = Joined({nonodes, NamedMap("MAP02", false)});
    std::vector<Lump> badend = FullMap(true);
    badend[12].name = "SECTORS";
    const std::string psxmap = BuildWad(FullMap(true));
    const std::string sectors56 = std::string(56, 'e'); // two PSX Doom sectors
    const std::string sectors32 = std::string(32, 'e'); // two PSX Final Doom sectors

    ExpectRefused({
        {"-PC2PSX", {"game WAD", game, notmap + "; saque uno con -MAP01\n"}},
        {"-DOOM2FINAL", {"game WAD", game, notmap + "; saque uno con -MAP01\n"}},
        {"-LEAFS", {"game WAD", game, notmap + "; saque uno con -MAP01\n"}},
        {"-FINAL2DOOM", {"no map at all", nomap, notmap + "\n"}},
        {"-PC2PSX",
         {"map without nodes", BuildWad(nonodes),
          "El archivo in.wad no es un mapa (la entrada 5 es SECTORS, no SEGS); saque uno con "
          "-MAP02\n"}},
        {"-DOOM2FINAL",
         {"entry 12 misnamed", BuildWad(badend),
          "El archivo in.wad no es un mapa (la entrada 12 es SECTORS, no ENDOFWAD)\n"}},
        {"-PC2PSX", {"megawad", megawad, many}},
        {"-DOOM2FINAL", {"megawad", megawad, many}},
        {"-FINAL2DOOM", {"megawad", megawad, many}},
        {"-LEAFS", {"megawad", megawad, many}},
        {"-PSX2PC", {"megawad", megawad, many}},
        {"-PNG", {"megawad", megawad, many}},
        {"-DOOM2FINAL", {"PSX megawad", psxmegawad, psxmany}},
        {"-FINAL2DOOM", {"PSX megawad", psxmegawad, psxmany}},
        {"-LEAFS", {"PSX megawad", psxmegawad, psxmany}},
        {"-PSX2PC", {"PSX megawad", psxmegawad, psxmany}},
        {"-PNG", {"PSX megawad", psxmegawad, psxmany}},
        {"-DOOM2FINAL", {"PC map and more", pcmapplus, pcmap}},
        {"-FINAL2DOOM", {"PC map and more", pcmapplus, pcmap}},
        {"-LEAFS", {"PC map and more", pcmapplus, pcmap}},
        {"-PSX2PC", {"PC map and more", pcmapplus, pcmap}},
        {"-PC2PSX",
         {"PSX map", psxmap,
          "El archivo in.wad ya tiene un mapa de PSX (la entrada 11 es LEAFS), use -LEAFS o "
          "-PSX2PC\n"}},
        {"-FINAL2DOOM",
         {"PSX Doom sidedefs", FormMap(ThreeSides(true), sectors56),
          "El archivo in.wad tiene un mapa de PSX Doom, no de PSX Final Doom: use -DOOM2FINAL\n"}},
        {"-FINAL2DOOM",
         {"PSX Doom sectors", FormMap(ThreeSides(false), sectors56),
          "El archivo in.wad tiene un mapa de PSX Doom, no de PSX Final Doom: use -DOOM2FINAL\n"}},
        {"-DOOM2FINAL",
         {"PSX Final Doom sidedefs", FormMap(ThreeSides(false), sectors32),
          "El archivo in.wad tiene un mapa de PSX Final Doom, no de PSX Doom: use -FINAL2DOOM\n"}},
        {"-DOOM2FINAL",
         {"PSX Final Doom sectors", FormMap(ThreeSides(true), sectors32),
          "El archivo in.wad tiene un mapa de PSX Final Doom, no de PSX Doom: use -FINAL2DOOM\n"}},
        {"-MAP05",
         {"map not in the WAD", game,
          "El archivo in.wad no tiene el mapa MAP05; sus mapas: MAP01 MAP02\n"}},
        {"-E1M1",
         {"WAD without maps", nomap,
          "El archivo in.wad no tiene el mapa E1M1; sus mapas: ninguno\n"}},
    });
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
    return WriteSparseFile(path,
                           {{0, "PWAD" + LE32((int32_t)s.entries.size()) + LE32(12) + dir + small}},
                           bigat + s.biglen);
}

const int32_t kBig = 200 << 20; // 200 MiB: eleven copies pass 2 GB

// A map whose lumps are small, with the entry at bigindex (or, with -1,
// count entries behind the map) pointing at the large lump of biglen bytes.
SparseWad MapWithBig(bool psx, int bigindex, long long biglen, int behind)
{
    SparseWad s;
    s.biglen = biglen;
    int count = psx ? kPsxMapLumps : kPcMapLumps;
    for (int k = 0; k < count; k++)
    {
        std::string name = kMapEntryNames[k];
        if (k == bigindex)
        {
            s.entries.push_back({-1, (int32_t)biglen, name});
        }
        else
        {
            s.entries.push_back({0, k == 0 || k == 12 ? 0 : 120, name});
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
// -DECODE every unmarked lump is a plain copy of known size. Each run has a
// file size limit of 1 MiB, below the first large lump: a refusal that came
// only after writing would end with "No puede escribir" instead (and would
// write gigabytes first without the limit).
TEST(Failure, OutputPastTwoGigabytesIsRefusedBeforeWriting)
{
    const std::string line = "El archivo out.wad pasaria de 2 GB\n";
    auto sparse = [&line](const std::string& label, bool (*make)(const std::string& path))
    {
        Refusal c = {label, "", line};
        c.makeinput = make;
        c.setup.fsizelimit = 1LL << 20;
        return c;
    };
    ExpectRefused({
        {"-DOOM2FINAL", sparse("11 entries behind the map share 200 MiB", SharedMapPsx)},
        {"-FINAL2DOOM", sparse("11 entries behind the map share 200 MiB", SharedMapPsx)},
        {"-PC2PSX", sparse("11 entries behind the map share 200 MiB", SharedMapPc)},
        {"-DECODE", sparse("11 entries share 200 MiB", SharedLumps)},
        {"-PC2PSX", sparse("1.1 GB of PC vertexes", BigVertexes)},
        {"-FINAL2DOOM", sparse("900 MB of numbered sidedefs", BigNumberedSidedefs)},
        {"-FINAL2DOOM", sparse("1.3 GB of numbered sectors", BigNumberedSectors)},
    });

    // Entries that share one stream or one lump to compress, in small files:
    // each entry is written in full, so each counts, and the count must come
    // before writing, which a file size limit would stop. -DECODE walks the
    // stream to its expanded length, -ENCODE counts the shortest stream a
    // lump can have or, when that is not enough, compresses it, and keeps a
    // marked stream as long as it is. Also the directory counts: a million
    // entries of a 2040-byte lump fit in 2 GB only without their 16 MB.
    const std::string zeros = Compress(std::string(512 << 10, '\0'));
    auto shared = [&line](const std::string& label, int count, int32_t size,
                          const std::string& name8, const std::string& data)
    {
        Refusal c = {
            label,
            BuildWadDirectoryFirst(std::vector<WadEntry>((size_t)count, {0, size, name8}), data),
            line};
        c.setup.fsizelimit = 16 << 20;
        return c;
    };
    const Refusal directory =
        shared("a million entries and their directory", 1 << 20, 2040, "D", std::string(2040, 'd'));
    ExpectRefused({
        {"-DECODE", shared("4200 entries share a stream of 512 KiB", 4200, 512 << 10,
                           MarkedName("ZEROS"), zeros)},
        {"-ENCODE", shared("4000 entries share 4 MiB of zeros", 4000, 4 << 20, "ZEROS",
                           std::string(4 << 20, '\0'))},
        {"-ENCODE",
         shared("600 entries share 4 MiB of noise", 600, 4 << 20, "NOISE", Noise(4 << 20, 5))},
        {"-ENCODE", shared("32000 marked entries share a stream", 32000, 512 << 10,
                           MarkedName("ZEROS"), zeros)},
        {"-DECODE", directory},
        {"-PC2PSX", directory},
        {"-DOOM2FINAL", directory},
        {"-FINAL2DOOM", directory},
    });
}

// Entries that share a stream whose size claims far more than it expands
// to: counted at what it expands to, the output fits and is written.
TEST(Failure, SharedStreamsThatFitAreWritten)
{
    const std::string data = std::string(1000, 'x') + Noise(24, 3);
    const std::string stream = Compress(data);
    std::vector<WadEntry> entries(3000, {0, 1 << 20, MarkedName("CLAIM")});
    const std::string wad = BuildWadDirectoryFirst(entries, stream + std::string(300 << 10, '\0'));
    TempDir tmp = InputFolder(wad);
    RunOptions o;
    o.fsizelimit = 16 << 20;
    RunResult r = RunVorlan(tmp.path, {"-DECODE", "in.wad", "out.wad"}, o);
    EXPECT_EQ(r.out, Progress("-DECODE") + kPrompt);
    std::string out = ReadFile(tmp.path + "/out.wad");
    Wad w = ParseWad(out);
    ASSERT_EQ(w.entries.size(), entries.size());
    for (const WadEntry& e : {w.entries.front(), w.entries.back()})
    {
        EXPECT_EQ(e.name, Name8("CLAIM"));
        EXPECT_EQ(EntryData(out, e), data);
    }
    EXPECT_EQ(out.size(), 12 + 3000 * (data.size() + 16));
}

// A marked lump's size is only what the directory claims: memory for its
// expansion must follow from the stream that the file holds, so a small
// stream with a huge size expands to its own length. The run gets an address
// space limit far below the claimed size, except under the sanitizers, which
// need a large address space of their own.
TEST(Failure, HugeSizeOfAMarkedLumpIsNotAllocated)
{
    const std::string data = std::string(1000, 'x') + Noise(50, 9);
    const std::string stream = Compress(data);
    std::vector<WadEntry> entries = {{0, INT32_MAX, MarkedName("BIG")}, {0, 0, "EMPTY"}};
    std::string wad = BuildWadDirectoryFirst(entries, stream);
    RunOptions s = WithKeys();
    if (!HasRunner() && !ToolSanitized())
    {
        s.aslimit = 512LL << 20;
    }
    TempDir tmp = InputFolder(wad);
    const std::string& dir = tmp.path;
    RunResult r = RunVorlan(dir, {"-DECODE", "in.wad", "out.wad"}, s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Decomprimiendo in.wad...\n" + kPrompt);
    std::string out = ReadFile(dir + "/out.wad");
    Wad w = ParseWad(out);
    ASSERT_EQ(w.entries.size(), 2u);
    EXPECT_EQ(w.entries[0].name, Name8("BIG"));
    EXPECT_EQ(EntryData(out, w.entries[0]), data);
    EXPECT_EQ(w.entries[1].size, 0);

    // -ENCODE stores the stream as it is, and the size with it.
    {
        TempDir tmp2 = InputFolder(wad);
        const std::string& dir2 = tmp2.path;
        RunResult r2 = RunVorlan(dir2, {"-ENCODE", "in.wad", "out.wad"}, s);
        EXPECT_EQ(r2.status, 1);
        EXPECT_EQ(r2.out, "Comprimiendo out.wad...\n" + kPrompt);
        EXPECT_EQ(ReadFile(dir2 + "/out.wad"),
                  "PWAD" + LE32(2) + LE32(12 + (int32_t)stream.size()) + stream + LE32(12) +
                      LE32(INT32_MAX) + MarkedName("BIG") + LE32(12 + (int32_t)stream.size()) +
                      LE32(0) + Name8("EMPTY"));
    }
}

// Memory that runs out while a lump is held whole is reported, and the run
// cleans up: a stream that expands to 32 MB, and 32 MB to compress, under an
// address space limit of 24 MB, in both modes that hold a lump in memory.
// Without the limit the same input goes through, so it is the limit that
// stops the run.
TEST(Failure, MemoryRunsOut)
{
    if (HasRunner() || ToolSanitized())
    {
        GTEST_SKIP() << "no address space limit under a runner or the sanitizers";
    }
    const int size = 32 << 20;
    const std::string stream = Compress(std::string((size_t)size, '\0'));
    ASSERT_LT(stream.size(), (size_t)size / 6);
    const std::string packed = BuildWadDirectoryFirst({{0, size, MarkedName("ZEROS")}}, stream);
    const std::string plain =
        BuildWadDirectoryFirst({{0, size, "ZEROS"}}, std::string((size_t)size, '\0'));
    TempDir tmp = NamesFolder();
    const std::string& dir = tmp.path;
    WriteFile(dir + "/out.wad", kOldOutput);
    for (const char* mode : {"-DECODE", "-ENCODE"})
    {
        SCOPED_TRACE(mode);
        const std::string& wad = std::string(mode) == "-DECODE" ? packed : plain;
        WriteFile(dir + "/in.wad", wad);
        std::vector<std::string> before = ListDir(dir);
        RunOptions s = WithKeys();
        s.aslimit = 24LL << 20;
        RunResult r = RunVorlan(dir, {mode, "in.wad", "out.wad"}, s);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, Progress(mode) + "Memoria insuficiente\n");
        EXPECT_EQ(r.stdinoffset, 1);
        ExpectLeftAsItWas(dir, wad, true, before);

        r = RunVorlan(dir, {mode, "in.wad", "out.wad"}, KeysPath());
        EXPECT_EQ(r.out, Progress(mode) + kPrompt);
        WriteFile(dir + "/out.wad", kOldOutput);
    }
}

// A valid stream that expands past 2 GB: one literal, then groups of eight
// codes of 16 bytes at distance 1, 17 stream bytes for 128 output bytes, so
// about 290 MB of stream. "-DECODE" stops with the 2 GB line as soon as the
// expansion passes the room left in the output, before it takes memory for
// it: the run has an address space limit far below 2 GB. Whether the
// directory claims the most it can or only the stream's length does not
// matter. "-ENCODE"
// stores the stream as it is, whatever it expands to.
TEST(Failure, ExpansionPastTwoGigabytes)
{
    if (HasRunner() || ToolSanitized())
    {
        GTEST_SKIP() << "no address space limit under a runner or the sanitizers";
    }
    if (MemoryAvailable() < (4LL << 30))
    {
        GTEST_SKIP() << "needs 4 GB of free memory";
    }
    const long long groups = (1LL << 31) / 128 + 1;
    std::string stream;
    stream.reserve((size_t)(groups * 17 + 8));
    stream += '\x00';
    stream += std::string(8, 'Z');
    std::string group = "\xFF" + std::string("\x00\x0F\x00\x0F\x00\x0F\x00\x0F", 8) +
                        std::string("\x00\x0F\x00\x0F\x00\x0F\x00\x0F", 8);
    for (long long g = 0; g < groups; g++)
    {
        stream += group;
    }
    stream += std::string("\x01\x00\x00", 3);
    // The size bytes must hold the stream; a claim of just that is trusted
    // with memory for that much, no more.
    for (int32_t claim : {INT32_MAX, (int32_t)stream.size()})
    {
        std::string wad = BuildWadDirectoryFirst({{0, 5, "FIRST"}, {5, claim, MarkedName("HUGE")}},
                                                 "hello" + stream);
        Refusal c = {"claim " + std::to_string(claim), wad, "El archivo out.wad pasaria de 2 GB\n"};
        c.setup.aslimit = 1LL << 30;
        ExpectRefused("-DECODE", c);
    }

    std::string wad = BuildWadDirectoryFirst({{0, 5, "FIRST"}, {5, INT32_MAX, MarkedName("HUGE")}},
                                             "hello" + stream);
    TempDir tmp = InputFolder(wad);
    const std::string& dir = tmp.path;
    RunOptions s;
    s.aslimit = 1LL << 30;
    RunResult r = RunVorlan(dir, {"-ENCODE", "in.wad", "out.wad"}, s);
    EXPECT_EQ(r.out, "Comprimiendo out.wad...\n" + kPrompt);
    std::string out = ReadFile(dir + "/out.wad");
    Wad w = ParseWad(out);
    ASSERT_EQ(w.entries.size(), 2u);
    EXPECT_EQ(w.entries[1].name, MarkedName("HUGE"));
    EXPECT_EQ(w.entries[1].size, INT32_MAX);
    EXPECT_EQ(w.infotableofs - w.entries[1].filepos, (int32_t)stream.size());
    EXPECT_TRUE(out.compare((size_t)w.entries[1].filepos, stream.size(), stream) == 0);
}

// A lump of almost 2 GB, past the size at which its worst-case stream no
// longer fits an int, is compressed while memory is there, and "-DECODE"
// gives it back. The input is a sparse file of zeros. The run takes a few
// GB and tens of seconds, so it needs a machine with memory to spare.
TEST(Failure, LumpNearTwoGigabytesIsCompressed)
{
    if (ToolSanitized())
    {
        GTEST_SKIP() << "too slow under the sanitizers";
    }
    if (MemoryAvailable() < (8LL << 30))
    {
        GTEST_SKIP() << "needs 8 GB of free memory";
    }
    const int32_t size = 2000000000; // LZ_BOUND of this passes INT_MAX
    ASSERT_GT((long long)size + size / 8 + 3, (long long)INT32_MAX);
    TempDir tmp = NamesFolder();
    const std::string& dir = tmp.path;
    ASSERT_TRUE(WriteSparseFile(dir + "/in.wad",
                                {{0, "PWAD" + LE32(1) + LE32(12 + size)},
                                 {12 + (long long)size, LE32(12) + LE32(size) + Name8("ZEROS")}},
                                12 + (long long)size + 16));
    RunResult r = RunVorlan(dir, {"-ENCODE", "in.wad", "enc.wad"});
    EXPECT_EQ(r.out, "Comprimiendo enc.wad...\n" + kPrompt);
    std::string enc = ReadFile(dir + "/enc.wad");
    Wad w = ParseWad(enc);
    ASSERT_EQ(w.entries.size(), 1u);
    EXPECT_EQ(w.entries[0].name, MarkedName("ZEROS"));
    EXPECT_EQ(w.entries[0].size, size);
    EXPECT_LT(w.infotableofs, size / 4);
    enc.clear();
    unlink((dir + "/in.wad").c_str());

    r = RunVorlan(dir, {"-DECODE", "enc.wad", "dec.wad"});
    EXPECT_EQ(r.out, "Decomprimiendo enc.wad...\n" + kPrompt);
    int fd = open((dir + "/dec.wad").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> block(1 << 20);
    long long total = 0;
    bool zeros = true;
    ssize_t n;
    char head[12];
    ASSERT_EQ(read(fd, head, 12), 12);
    while (total < size && (n = read(fd, block.data(), block.size())) > 0)
    {
        size_t take = (size_t)std::min<long long>(n, size - total);
        for (size_t i = 0; i < take && zeros; i++)
        {
            zeros = block[i] == 0;
        }
        total += (long long)take;
    }
    close(fd);
    EXPECT_EQ(total, size);
    EXPECT_TRUE(zeros);
}

// The largest lump a WAD can hold with its header and one entry, 2 GiB - 29
// bytes of zeros in a sparse file: the compressor's last window of positions
// ends past INT_MAX - 4096, where it once wrapped negative and never ended.
// The stream is the shortest there is, and expands back to the lump's
// length. The run takes about 2.4 GB of memory and some 20 seconds.
TEST(Failure, LargestLumpIsCompressed)
{
    if (ToolSanitized())
    {
        GTEST_SKIP() << "too slow under the sanitizers";
    }
    if (MemoryAvailable() < (4LL << 30))
    {
        GTEST_SKIP() << "needs 4 GB of free memory";
    }
    const int32_t size = INT32_MAX - 12 - 16;
    TempDir tmp = NamesFolder();
    const std::string& dir = tmp.path;
    ASSERT_TRUE(WriteSparseFile(dir + "/in.wad",
                                {{0, "PWAD" + LE32(1) + LE32(12 + size)},
                                 {12 + (long long)size, LE32(12) + LE32(size) + Name8("ZEROS")}},
                                12 + (long long)size + 16));
    RunOptions o;
    o.hangseconds = 300;
    RunResult r = RunVorlan(dir, {"-ENCODE", "in.wad", "out.wad"}, o);
    EXPECT_EQ(r.out, "Comprimiendo out.wad...\n" + kPrompt);
    unlink((dir + "/in.wad").c_str());
    std::string out = ReadFile(dir + "/out.wad");
    const int32_t len = leaststreamsize(size);
    ASSERT_EQ(out.size(), 12 + (size_t)len + 16);
    EXPECT_EQ(out.substr(0, 12), "PWAD" + LE32(1) + LE32(12 + len));
    EXPECT_EQ(out.substr(12 + (size_t)len), LE32(12) + LE32(size) + MarkedName("ZEROS"));
    EXPECT_EQ(decodedsize((const unsigned char*)out.data() + 12, len), size);
}

// MAPOUT that cannot be created: a missing folder, a path under a file, a
// folder in its place, a name longer than a folder takes (255 bytes). Each
// is refused before the work, not when the finished output is to be renamed.
// Nothing is left anywhere.
TEST(Failure, OutputCannotBeCreated)
{
    struct Case
    {
        std::string mapout;
        bool asfolder;
    };
    const std::vector<Case> cases = {
        {"nofolder/out.wad", false},
        {"in.wad/out.wad", false},
        {"out.wad", true},
        {"", false},
        {std::string(252, 'n') + ".wad", false},
        {std::string(256, 'n') + ".wad", false},
    };
    for (const char* mode : kFirstModes)
    {
        for (const Case& k : cases)
        {
            SCOPED_TRACE(std::string(mode) + " " + k.mapout);
            TempDir tmp = NamesFolder();
            const std::string& dir = tmp.path;
            std::string wad = MapFor(mode);
            WriteFile(dir + "/in.wad", wad);
            if (k.asfolder)
            {
                mkdir((dir + "/" + k.mapout).c_str(), 0755);
            }
            std::vector<std::string> before = ListDir(dir);
            RunResult r = RunVorlan(dir, {mode, "in.wad", k.mapout}, KeysPath());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, Progress(mode, "in.wad", k.mapout) + "No puede crear el archivo " +
                                 k.mapout + "\n");
            EXPECT_EQ(r.stdinoffset, 1);
            EXPECT_EQ(ReadFile(dir + "/in.wad"), wad);
            EXPECT_EQ(ListDir(dir), before);
            if (k.asfolder)
            {
                EXPECT_EQ(ListDir(dir + "/" + k.mapout), std::vector<std::string>());
            }
        }
    }
}

// MAPOUT that is a pipe, a device (a copy of /dev/null) or a link to one: the
// finished output would be renamed over it and put a plain file in its
// place, so the run is refused and the node stays what it was.
TEST(Failure, OutputThatIsNoPlainFile)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "pipes and devices are not those of the host under a runner";
    }
    struct Case
    {
        std::string label;
        bool device;
        bool link;
    };
    const std::vector<Case> cases = {
        {"pipe", false, false},
        {"link to a pipe", false, true},
        {"device", true, false},
        {"link to a device", true, true},
    };
    // Making a device node needs root; without it the device cases cannot
    // run, and the test says so once the others have.
    bool devices;
    {
        TempDir probe;
        devices = mknod((probe.path + "/node").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    }
    for (const char* mode : kFirstModes)
    {
        for (const Case& k : cases)
        {
            if (k.device && !devices)
            {
                continue;
            }
            SCOPED_TRACE(std::string(mode) + " " + k.label);
            TempDir tmp = NamesFolder();
            const std::string& dir = tmp.path;
            std::string wad = MapFor(mode);
            WriteFile(dir + "/in.wad", wad);
            std::string node = dir + "/node";
            if (k.device)
            {
                ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
            }
            else
            {
                ASSERT_EQ(mkfifo(node.c_str(), 0666), 0);
            }
            std::string mapout = "node";
            if (k.link)
            {
                ASSERT_EQ(symlink("node", (dir + "/out.wad").c_str()), 0);
                mapout = "out.wad";
            }
            std::vector<std::string> before = ListDir(dir);
            RunResult r = RunVorlan(dir, {mode, "in.wad", mapout}, KeysPath());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, Progress(mode, "in.wad", mapout) + "No puede crear el archivo " +
                                 mapout + "\n");
            EXPECT_EQ(ListDir(dir), before);
            struct stat st;
            ASSERT_EQ(lstat(node.c_str(), &st), 0);
            EXPECT_TRUE(k.device ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode));
            if (k.link)
            {
                ASSERT_EQ(lstat((dir + "/out.wad").c_str(), &st), 0);
                EXPECT_TRUE(S_ISLNK(st.st_mode));
            }
        }
    }
    if (!devices)
    {
        GTEST_SKIP() << "the device cases need root to make a device node; the pipe cases ran";
    }
}

// Without write permission on MAPOUT's folder, or on an existing MAPOUT, the
// run is refused and MAPOUT keeps its bytes. So is an old MAPOUT of another
// user in a sticky folder (as /tmp is), which the rename at the end could
// not replace though the file itself may be written: refused before the
// work. Root is not stopped by permission bits, so as root the tool runs as
// nobody (and only then is root's file another user's).
TEST(Failure, OutputWithoutPermission)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "permissions are not those of the host under a runner";
    }
    if (!NobodyCanRun())
    {
        SKIP_OR_FAIL_IN_CI("the temporary folder is out of nobody's reach; set TMPDIR");
    }
    struct Case
    {
        std::string label;
        mode_t folder;
        bool oldout;
        mode_t outmode;
        bool asroot; // needs the tests to run as root
    };
    const std::vector<Case> cases = {
        {"read-only folder", 0555, false, 0, false},
        {"read-only folder, old MAPOUT", 0555, true, 0644, false},
        {"read-only MAPOUT", 0777, true, 0444, false},
        {"sticky folder, another user's MAPOUT", 01777, true, 0666, true},
    };
    for (const char* mode : {"-ENCODE", "-PC2PSX"})
    {
        for (const Case& k : cases)
        {
            if (k.asroot && geteuid() != 0)
            {
                continue;
            }
            SCOPED_TRACE(std::string(mode) + " " + k.label);
            TempDir tmp = NamesFolder();
            const std::string& dir = tmp.path;
            std::string wad = MapFor(mode);
            WriteFile(dir + "/in.wad", wad);
            if (k.oldout)
            {
                WriteFile(dir + "/out.wad", kOldOutput);
                chmod((dir + "/out.wad").c_str(), k.outmode);
            }
            chmod(dir.c_str(), k.folder);
            std::vector<std::string> before = ListDir(dir);
            RunOptions s = WithKeys();
            s.unprivileged = true;
            RunResult r = RunVorlan(dir, {mode, "in.wad", "out.wad"}, s);
            chmod(dir.c_str(), 0700);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, Progress(mode) + "No puede crear el archivo out.wad\n");
            ExpectLeftAsItWas(dir, wad, k.oldout, before);
        }
    }
}

// MAPIN that can be opened but not read (a folder), or not opened at all (no
// read permission, as nobody when the tests run as root), and name files
// that are folders: the run stops before MAPOUT is made.
TEST(Failure, InputCannotBeRead)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "a folder opens as a file only on POSIX hosts";
    }
    for (const char* mode : kFirstModes)
    {
        SCOPED_TRACE(mode);
        TempDir tmp = NamesFolder();
        const std::string& dir = tmp.path;
        mkdir((dir + "/in.wad").c_str(), 0755);
        WriteFile(dir + "/out.wad", kOldOutput);
        std::vector<std::string> before = ListDir(dir);
        struct stat st;
        ASSERT_EQ(stat((dir + "/in.wad").c_str(), &st), 0);
        // A folder's length depends on its filesystem; one shorter than a
        // header is refused as such before anything is read.
        std::string line = st.st_size < 12 ? "Cabecera incompleta en el archivo in.wad\n"
                                           : "No puede leer el archivo in.wad\n";
        RunResult r = RunVorlan(dir, {mode, "in.wad", "out.wad"}, KeysPath());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, Progress(mode) + line);
        EXPECT_EQ(r.stdinoffset, 1);
        EXPECT_EQ(ReadFile(dir + "/out.wad"), kOldOutput);
        EXPECT_EQ(ListDir(dir), before);
    }
    // Name files that open but cannot be read.
    for (const char* file : {"TEXTURES.txt", "FLATS.txt"})
    {
        SCOPED_TRACE(file);
        TempDir tmp = NamesFolder();
        const std::string& dir = tmp.path;
        unlink((dir + "/" + file).c_str());
        mkdir((dir + "/" + file).c_str(), 0755);
        std::string wad = MapFor("-DOOM2FINAL");
        WriteFile(dir + "/in.wad", wad);
        WriteFile(dir + "/out.wad", kOldOutput);
        std::vector<std::string> before = ListDir(dir);
        RunResult r = RunVorlan(dir, {"-DOOM2FINAL", "in.wad", "out.wad"}, KeysPath());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "No puede leer el archivo " + std::string(file) + "\n");
        EXPECT_EQ(r.stdinoffset, 1);
        ExpectLeftAsItWas(dir, wad, true, before);
    }
    if (!NobodyCanRun())
    {
        SKIP_OR_FAIL_IN_CI("the temporary folder is out of nobody's reach; set TMPDIR");
    }
    for (const char* mode : kFirstModes)
    {
        SCOPED_TRACE(std::string(mode) + " unreadable");
        TempDir tmp = NamesFolder();
        const std::string& dir = tmp.path;
        std::string wad = MapFor(mode);
        WriteFile(dir + "/in.wad", wad);
        chmod((dir + "/in.wad").c_str(), 0);
        chmod(dir.c_str(), 0755);
        std::vector<std::string> before = ListDir(dir);
        RunOptions s = WithKeys();
        s.unprivileged = true;
        RunResult r = RunVorlan(dir, {mode, "in.wad", "out.wad"}, s);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, Progress(mode) + "No encuentra el archivo in.wad\n");
        EXPECT_EQ(ListDir(dir), before);
        chmod((dir + "/in.wad").c_str(), 0644);
        EXPECT_EQ(ReadFile(dir + "/in.wad"), wad);
    }
}

// A write that fails under a real file size limit is reported, wherever it
// falls: in the header, in the first lump, in a later lump, in the directory.
// The temporary file goes and MAPOUT keeps its bytes. A limit that
// the output just fits proves that the limit is what stops the others.
TEST(Failure, WriteErrorsUnderAFileSizeLimit)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "the file size limit is not passed through a runner";
    }
    std::vector<Lump> lumps = FullMap(false);
    lumps[2].data = Noise(300000, 1);
    lumps[9].data = Noise(200000, 2);
    std::string wad = BuildWad(lumps);
    TempDir tmp = InputFolder(wad);
    const std::string& dir = tmp.path;
    WriteFile(dir + "/out.wad", kOldOutput);

    // Preconditions: the full output of each mode, without a limit.
    struct Mode
    {
        std::string mode;
        long long full;
    };
    std::vector<Mode> modes = {{"-ENCODE", 0}, {"-DECODE", 0}, {"-PC2PSX", 0}};
    for (Mode& m : modes)
    {
        RunResult r = RunVorlan(dir, {m.mode, "in.wad", "full.wad"}, KeysPath());
        ASSERT_EQ(r.out, Progress(m.mode, "in.wad", "full.wad") + kPrompt);
        m.full = (long long)ReadFile(dir + "/full.wad").size();
        unlink((dir + "/full.wad").c_str());
        ASSERT_GT(m.full, 500000);
    }
    std::vector<std::string> before = ListDir(dir);

    for (const Mode& m : modes)
    {
        const long long dirsize = 16LL * (m.mode == "-PC2PSX" ? 13 : 11);
        const long long limits[] = {0,          11,        12, 1000, 400000, m.full - dirsize,
                                    m.full - 8, m.full - 1};
        for (long long limit : limits)
        {
            SCOPED_TRACE(m.mode + " limit " + std::to_string(limit));
            RunOptions s = WithKeys();
            s.fsizelimit = limit;
            RunResult r = RunVorlan(dir, {m.mode, "in.wad", "out.wad"}, s);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.out, Progress(m.mode) + "No puede escribir el archivo out.wad\n");
            EXPECT_EQ(r.stdinoffset, 1);
            ExpectLeftAsItWas(dir, wad, true, before);
        }
        RunOptions s = WithKeys();
        s.fsizelimit = m.full;
        RunResult r = RunVorlan(dir, {m.mode, "in.wad", "out.wad"}, s);
        EXPECT_EQ(r.out, Progress(m.mode) + kPrompt);
        EXPECT_EQ((long long)ReadFile(dir + "/out.wad").size(), m.full);
        WriteFile(dir + "/out.wad", kOldOutput);

        // In place: the input stays whole.
        s.fsizelimit = 400000;
        r = RunVorlan(dir, {m.mode, "in.wad", "in.wad"}, s);
        EXPECT_EQ(r.out,
                  Progress(m.mode, "in.wad", "in.wad") + "No puede escribir el archivo in.wad\n");
        EXPECT_EQ(ReadFile(dir + "/in.wad"), wad);
        EXPECT_EQ(ListDir(dir), before);
    }
}

// A write that fails in the records of a converter that looks names up
// stops the run at that record: each record's lookup prints its line and
// takes its key only once the records before it are in the file. The limit
// lets k records of the output SIDEDEFS in (and 5 bytes of the next one, or
// none), so the run makes k + 1 lookups, not one for every record that the
// stream's buffer would have held (5,000 records, 60 KB, fit in it).
TEST(Failure, TalkingRecordsStopAtTheFirstFailedWrite)
{
    if (HasRunner() || ThreadSanitized())
    {
        GTEST_SKIP() << "the file size limit is not passed through a runner or ThreadSanitizer";
    }
    const int kSides = 5000;
    std::vector<Lump> psx = FullMap(true);
    std::string sides;
    for (int i = 0; i < kSides; i++)
    {
        sides += LE16(i) + LE16(-i) + Name8("-") + Name8("-") + Name8("STARTAN3") + LE16(0);
    }
    psx[3].data = sides;
    const std::string wad = BuildWad(psx);
    // The lumps before SIDEDEFS are copied as they are, from offset 12 on.
    long long sidespos = 12;
    for (int i = 0; i < 3; i++)
    {
        sidespos += (long long)psx[i].data.size();
    }
    const std::string trace = "Texture (STARTAN3 -> ,0)\n";
    struct Case
    {
        int fit;     // whole output records that the limit lets in
        int partial; // bytes of the next one
    };
    const Case cases[] = {{0, 0}, {0, 5}, {1, 0}, {1000, 0}, {1000, 5}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.fit) + " records and " + std::to_string(k.partial) +
                     " bytes");
        TempDir tmp = InputFolder(wad);
        const std::string& dir = tmp.path;
        std::vector<std::string> before = ListDir(dir);
        RunOptions s = WithKeys();
        s.fsizelimit = sidespos + 12LL * k.fit + k.partial;
        RunResult r = RunVorlan(dir, {"-DOOM2FINAL", "in.wad", "out.wad"}, s);
        std::string expect;
        for (int i = 0; i <= k.fit; i++)
        {
            expect += trace;
        }
        expect += "No puede escribir el archivo out.wad\n";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.signal, 0);
        EXPECT_TRUE(r.out == expect) << std::count(r.out.begin(), r.out.end(), '\n') << " lines";
        EXPECT_EQ(r.stdinoffset, k.fit + 2) << "a key wait for each lookup and for the error";
        ExpectLeftAsItWas(dir, wad, false, before);
    }
}

// MAPIN cut short while "-DOOM2FINAL" waits for a key in its SIDEDEFS, far
// behind what the run has read ahead: every record that the shorter file
// still holds whole is converted with its lookup, and the run stops right
// behind the last of them with the read error, whether the cut falls inside
// a record or between two. Nothing is left behind.
TEST(Failure, InputCutShortDuringARun)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "the run is paused through a key pipe, not given through a runner";
    }
    const int kSides = 40000;
    const int kWhole = 30000; // records before the cut
    std::vector<Lump> psx = FullMap(true);
    std::string sides;
    for (int i = 0; i < kSides; i++)
    {
        sides += LE16(i) + LE16(-i) + Name8("-") + Name8("-") + Name8("STARTAN3") + LE16(0);
    }
    psx[3].data = sides;
    const std::string wad = BuildWad(psx);
    const int32_t sidespos = ParseWad(wad).entries[3].filepos;
    const std::string trace = "Texture (STARTAN3 -> ,0)\n";
    std::string expect;
    for (int i = 0; i < kWhole; i++)
    {
        expect += trace;
    }
    expect += "No puede leer el archivo in.wad\n";

    for (int partial : {0, 17})
    {
        SCOPED_TRACE("bytes of the next record: " + std::to_string(partial));
        TempDir tmp = InputFolder(wad);
        const std::string& dir = tmp.path;
        std::vector<std::string> before = ListDir(dir);

        RunOptions keypipe;
        keypipe.keypipe = true;
        RunningVorlan run;
        ASSERT_TRUE(StartVorlan(dir, {"-DOOM2FINAL", "in.wad", "out.wad"}, keypipe, &run));
        std::string out = ReadOutputUntil(&run, trace);
        ASSERT_EQ(out, trace);
        ASSERT_EQ(truncate((dir + "/in.wad").c_str(), sidespos + 30LL * kWhole + partial), 0);
        // The key pipe closes: every later wait returns at once.
        close(run.keys);
        run.keys = -1;
        RunResult r = FinishVorlan(&run, out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.signal, 0);
        EXPECT_TRUE(r.out == expect) << "stdout of " << r.out.size() << " bytes, "
                                     << std::count(r.out.begin(), r.out.end(), '\n') << " lines";
        EXPECT_EQ(ListDir(dir), before) << "MAPOUT created or a temporary file left";
    }
}

// Writing over the input: with MAPOUT the same file as MAPIN, by the same
// name, another spelling of it, a hard link or a symbolic link, every mode
// gives the bytes it gives into a separate file.
TEST(InPlace, SameBytesAsIntoAnotherFile)
{
    struct Input
    {
        std::string mode;
        std::string wad;
    };
    std::vector<Lump> pc = MapLumps(false, "", LE16(-3) + LE16(77), "");
    std::vector<Lump> psx = MapLumps(true, "", "", "");
    psx[3].data = LE16(1) + LE16(2) + Name8("STARTAN3") + Name8("-") + Name8("SUPPORT2") + LE16(0);
    psx[8].data = LE16(0) + LE16(8) + Name8("FLOOR4_8") + Name8("CEIL3_5") + LE16(1) + LE16(2) +
                  LE16(3) + "\x05\x06";
    std::vector<Lump> final = MapLumps(true, "", "", "");
    final[3].data = LE16(1) + LE16(2) + LE16(0) + LE16(-1) + LE16(1) + LE16(0);
    final[8].data =
        LE16(0) + LE16(8) + LE16(0) + LE16(1) + LE16(1) + LE16(2) + LE16(3) + "\x05\x06";
    std::vector<Lump> packed = {{"RAW", std::string(5000, 'r') + Noise(500, 3)}, {"E", ""}};
    std::string packedwad;
    {
        // Through the tool itself: the compressed form for -DECODE.
        TempDir tmp;
        const std::string& dir = tmp.path;
        WriteNameFiles(dir, {"A"}, {"B"});
        WriteFile(dir + "/in.wad", BuildWad(packed));
        RunVorlan(dir, {"-ENCODE", "in.wad", "out.wad"}, KeysPath());
        packedwad = ReadFile(dir + "/out.wad");
    }
    const std::vector<Input> inputs = {
        {"-ENCODE", BuildWad(FullMap(true))},
        {"-DECODE", packedwad},
        {"-PC2PSX", BuildWad(pc)},
        {"-DOOM2FINAL", BuildWad(psx)},
        {"-FINAL2DOOM", BuildWad(final)},
    };
    enum
    {
        SAME,
        DOTTED,
        HARDLINK,
        SYMLINK,
        SYMLINKOUT
    };
    for (const Input& in : inputs)
    {
        TempDir tmp = NamesFolder();
        const std::string& dir = tmp.path;
        WriteFile(dir + "/map.wad", in.wad);
        RunResult r = RunVorlan(dir, {in.mode, "map.wad", "other.wad"}, KeysPath());
        std::string expect = ReadFile(dir + "/other.wad");
        ASSERT_FALSE(expect.empty()) << in.mode << ": " << r.out;
        ASSERT_NE(expect, in.wad) << in.mode;
        std::string expectout = r.out.substr(Progress(in.mode, "map.wad", "other.wad").size());
        unlink((dir + "/other.wad").c_str());

        for (int how : {SAME, DOTTED, HARDLINK, SYMLINK, SYMLINKOUT})
        {
            SCOPED_TRACE(in.mode + " way " + std::to_string(how));
            WriteFile(dir + "/map.wad", in.wad);
            std::string mapin = "map.wad";
            std::string mapout = "map.wad";
            if (how == DOTTED)
            {
                mapout = "./map.wad";
            }
            else if (how == HARDLINK)
            {
                ASSERT_EQ(link((dir + "/map.wad").c_str(), (dir + "/link.wad").c_str()), 0);
                mapout = "link.wad";
            }
            else if (how == SYMLINK)
            {
                ASSERT_EQ(symlink("map.wad", (dir + "/link.wad").c_str()), 0);
                mapin = "link.wad";
            }
            else if (how == SYMLINKOUT)
            {
                ASSERT_EQ(symlink("map.wad", (dir + "/link.wad").c_str()), 0);
                mapout = "link.wad";
            }
            std::vector<std::string> before = ListDir(dir);
            r = RunVorlan(dir, {in.mode, mapin, mapout}, KeysPath());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, Progress(in.mode, mapin, mapout) + expectout);
            EXPECT_EQ(ReadFile(dir + "/" + mapout), expect);
            EXPECT_EQ(ListDir(dir), before);
            unlink((dir + "/link.wad").c_str());
        }
    }
}

// A run whose console goes away (its stdout a pipe that the reader closed)
// loses the rest of its text, not its output: it goes on to its end, waits
// for its keys as before, and replaces MAPOUT with the finished conversion,
// the bytes of a run whose console stays.
TEST(InPlace, ClosedConsoleFinishesTheOutput)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "signals are not delivered the same way through a runner";
    }
    std::vector<Lump> psx = FullMap(true);
    psx[3].data = LE16(0) + LE16(0) + Name8("STARTAN3") + Name8("-") + Name8("-") + LE16(0);
    std::string wad = BuildWad(psx);
    TempDir ref = InputFolder(wad);
    ASSERT_EQ(RunVorlan(ref.path, {"-DOOM2FINAL", "in.wad", "out.wad"}).status, 1);
    TempDir tmp = InputFolder(wad);
    const std::string& dir = tmp.path;
    WriteFile(dir + "/out.wad", kOldOutput);
    std::vector<std::string> before = ListDir(dir);

    RunOptions keypipe;
    keypipe.keypipe = true;
    RunningVorlan run;
    ASSERT_TRUE(StartVorlan(dir, {"-DOOM2FINAL", "in.wad", "out.wad"}, keypipe, &run));
    const std::string trace = "Texture (STARTAN3 -> ,0)\n";
    ASSERT_EQ(ReadOutputUntil(&run, trace), trace);
    // The reader goes; the keys let the run go on past its next lines.
    close(run.out);
    run.out = -1;
    ASSERT_EQ(write(run.keys, "kkk", 3), 3);
    close(run.keys);
    run.keys = -1;
    RunResult r = FinishVorlan(&run);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(dir + "/out.wad"), ReadFile(ref.path + "/out.wad"));
    EXPECT_EQ(ReadFile(dir + "/in.wad"), wad);
    EXPECT_EQ(ListDir(dir), before);
}

// A run stopped by a signal while it waits for a key, with its output half
// written, leaves MAPOUT as it was and no temporary file. stdin is a pipe
// that the test keeps open without writing, so the first lookup's key wait
// blocks; the trace line on stdout says that the run has got there.
TEST(InPlace, InterruptedRunLeavesNothing)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "signals are not delivered the same way through a runner";
    }
    std::vector<Lump> psx = FullMap(true);
    psx[2].data = Noise(100000, 5); // written before the wait
    psx[3].data = LE16(0) + LE16(0) + Name8("STARTAN3") + Name8("-") + Name8("-") + LE16(0);
    std::string wad = BuildWad(psx);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
    {
        for (bool inplace : {false, true})
        {
            SCOPED_TRACE(std::string(strsignal(sig)) + (inplace ? " in place" : ""));
            TempDir tmp = InputFolder(wad);
            const std::string& dir = tmp.path;
            std::string mapout = inplace ? "in.wad" : "out.wad";
            if (!inplace)
            {
                WriteFile(dir + "/out.wad", kOldOutput);
            }
            std::vector<std::string> before = ListDir(dir);

            RunOptions keypipe;
            keypipe.keypipe = true;
            RunningVorlan run;
            ASSERT_TRUE(StartVorlan(dir, {"-DOOM2FINAL", "in.wad", mapout}, keypipe, &run));
            const std::string trace = "Texture (STARTAN3 -> ,0)\n";
            std::string out = ReadOutputUntil(&run, trace);
            ASSERT_EQ(out, trace);
            // The temporary output is there now, holding the first lumps.
            EXPECT_EQ(ListDir(dir).size(), before.size() + 1);
            kill(run.pid, sig);
            RunResult r = FinishVorlan(&run, out);
            EXPECT_EQ(r.signal, sig);
            EXPECT_EQ(r.out, trace);
            ExpectLeftAsItWas(dir, wad, !inplace, before);
        }
    }
}
