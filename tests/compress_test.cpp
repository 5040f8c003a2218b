// SPDX-License-Identifier: MIT
// "-ENCODE" and "-DECODE" through the binary: whole Freedoom WADs there and
// back, the directory rules of compressed lumps on small WADs built for each
// rule, and the refusal of a marked lump that holds no valid stream.
//
// Each output is also checked against a model of the two modes built here
// from the rules alone: lump data back to back from offset 12 in directory
// order, a lump stored compressed (with the reference compressor's stream)
// exactly when that is not longer, a marked lump's stream kept as it is by
// "-ENCODE" and expanded by "-DECODE", sizes kept or set to the expanded
// length, and the directory behind the last lump.

#include "lzlib/lzlib.h"
#include "oracle.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

static bool IsMarked(const std::string& name8)
{
    return ((unsigned char)name8[0] & WADIMAGE_MARK) != 0;
}

static std::string Unmarked(const std::string& name8)
{
    std::string n = name8;
    n[0] = (char)((unsigned char)n[0] & ~WADIMAGE_MARK);
    return n;
}

static std::string Hex(const char* s)
{
    std::string b;
    unsigned v;
    int used;
    while (sscanf(s, " %2x%n", &v, &used) == 1)
    {
        b.push_back((char)v);
        s += used;
    }
    return b;
}

static std::string Pattern(size_t n, int period)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
    {
        s.push_back((char)('A' + (i % (size_t)period) * 7 % 26));
    }
    return s;
}

// Header, lump data back to back, directory; with dirfirst the directory
// comes right after the header and the data last, so that the last lump's
// size may run past the end of the file.
static std::string BuildRaw(const std::vector<Lump>& lumps, bool dirfirst = false)
{
    return dirfirst ? BuildWadDirectoryFirst(lumps) : BuildWad(lumps);
}

// The expected output of a run of mode on the WAD image in, from the rules.
static std::string Model(const std::string& in, bool encode)
{
    Wad w = ParseWad(in);
    std::string data, dir;
    for (const WadEntry& e : w.entries)
    {
        int32_t filepos = (int32_t)(12 + data.size());
        int32_t size = e.size > 0 ? e.size : 0;
        std::string name = e.name;
        std::string stored = in.substr((size_t)e.filepos, (size_t)size);
        if (size > 0 && encode && IsMarked(name))
        {
            // Stored as it is: its stream, up to and including the
            // terminator.
            int n = streamsize((const unsigned char*)stored.data(), (int)stored.size());
            EXPECT_GE(n, 0) << "model: no valid stream in " << EntryName(e);
            stored.resize((size_t)(n > 0 ? n : 0));
        }
        else if (size > 0 && encode)
        {
            std::string s = OracleStream(stored);
            if (s.size() <= stored.size())
            {
                stored = s;
                name[0] = (char)((unsigned char)name[0] | WADIMAGE_MARK);
            }
        }
        else if (size > 0 && IsMarked(name))
        {
            std::vector<unsigned char> out(16 * stored.size() + 16);
            int n = decode((const unsigned char*)stored.data(), (int)stored.size(), out.data(),
                           (int)out.size());
            EXPECT_GE(n, 0) << "model: no valid stream in " << EntryName(e);
            stored.assign(out.begin(), out.begin() + (n > 0 ? n : 0));
            size = (int32_t)stored.size();
            name = Unmarked(name);
        }
        dir += LE32(filepos) + LE32(size) + name;
        data += stored;
    }
    return w.ident + LE32(w.numlumps) + LE32((int32_t)(12 + data.size())) + data + dir;
}

// The bytes stored for entry i: from its filepos to the next entry's, or to
// the directory for the last. Only meaningful for outputs of this tool, whose
// lumps lie back to back.
static std::string Stored(const std::string& bytes, const Wad& w, size_t i)
{
    int32_t end = i + 1 < w.entries.size() ? w.entries[i + 1].filepos : w.infotableofs;
    int32_t start = w.entries[i].filepos;
    if (start < 12 || end < start || (size_t)end > bytes.size())
    {
        ADD_FAILURE() << "entry " << i << " at " << start << " to " << end;
        return "";
    }
    return bytes.substr((size_t)start, (size_t)(end - start));
}

static std::string Expanded(const std::string& stream, int capacity)
{
    std::vector<unsigned char> out((size_t)(capacity > 0 ? capacity : 1));
    int n = decode((const unsigned char*)stream.data(), (int)stream.size(), out.data(), capacity);
    if (n < 0)
    {
        ADD_FAILURE() << "not a valid stream: " << n;
        return "";
    }
    return std::string(out.begin(), out.begin() + n);
}

// "-ENCODE" then "-DECODE" on a whole Freedoom WAD: the encoded file holds
// each lump compressed where that is not longer, and the decoded file gives
// back every name, size and byte.
TEST(Compress, FreedoomRoundTrip)
{
    ForEachFreedoomWad(
        [&](const GameWad& game)
        {
            const std::string& path = game.path;
            TempDir tmp = NamesFolder();
            const std::string& dir = tmp.path;
            std::string orig = ReadFile(path);
            Wad ow = ParseWad(orig);

            // A link in the run's folder keeps the command line free of the
            // installed path, which a Windows build under wine would see in its
            // own form.
            ASSERT_EQ(symlink(path.c_str(), (dir + "/in.wad").c_str()), 0);
            RunResult r = RunVorlan(dir, {"-ENCODE", "in.wad", "enc.wad"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "Comprimiendo enc.wad...\n" + kPrompt);
            std::string enc = ReadFile(dir + "/enc.wad");
            Wad ew = ParseWad(enc);
            ASSERT_EQ(ew.entries.size(), ow.entries.size());
            EXPECT_EQ(ew.ident, ow.ident);
            EXPECT_EQ(ew.entries.empty() ? 12 : ew.entries[0].filepos, 12);

            int marked = 0;
            for (size_t i = 0; i < ow.entries.size(); i++)
            {
                const WadEntry& o = ow.entries[i];
                const WadEntry& e = ew.entries[i];
                std::string lump = EntryData(orig, o);
                std::string stored = Stored(enc, ew, i);
                ASSERT_EQ(Unmarked(e.name), o.name) << i;
                ASSERT_EQ(e.size, o.size) << EntryName(o);
                if (IsMarked(e.name))
                {
                    marked++;
                    ASSERT_LE(stored.size(), lump.size()) << EntryName(o);
                    // What the game's expander sees: the stream followed by
                    // whatever the file holds behind it, size bytes in all.
                    std::string window = EntryData(enc, e);
                    EXPECT_EQ(decodedsize((const unsigned char*)window.data(), (int)window.size()),
                              e.size)
                        << EntryName(o);
                    ASSERT_EQ(Expanded(window, e.size), lump) << EntryName(o);
                    ASSERT_EQ(Expanded(stored, e.size), lump) << EntryName(o);
                }
                else
                {
                    ASSERT_EQ(stored, lump) << EntryName(o);
                    // Left raw only when compressing would have lengthened it.
                    if (o.size > 0)
                    {
                        int size = 0;
                        unsigned char* s =
                            encode((unsigned char*)lump.data(), (int)lump.size(), &size);
                        ASSERT_NE(s, nullptr);
                        free(s);
                        EXPECT_GT(size, o.size) << EntryName(o);
                    }
                }
            }
            EXPECT_GT(marked, (int)ow.entries.size() / 4);

            r = RunVorlan(dir, {"-DECODE", "enc.wad", "dec.wad"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "Decomprimiendo enc.wad...\n" + kPrompt);
            std::string dec = ReadFile(dir + "/dec.wad");
            Wad dw = ParseWad(dec);
            ASSERT_EQ(dw.entries.size(), ow.entries.size());
            for (size_t i = 0; i < ow.entries.size(); i++)
            {
                const WadEntry& o = ow.entries[i];
                const WadEntry& d = dw.entries[i];
                ASSERT_EQ(d.name, o.name) << i;
                ASSERT_EQ(d.size, o.size) << EntryName(o);
                ASSERT_EQ(Stored(dec, dw, i), EntryData(orig, o)) << EntryName(o);
            }
            remove((dir + "/in.wad").c_str());
            remove((dir + "/enc.wad").c_str());
            remove((dir + "/dec.wad").c_str());
        });
}

// What each entry of the output must show: its raw name, its directory
// size, and the number of bytes stored for it (-1: the length of the
// reference stream of its input bytes).
struct Expect
{
    std::string name8;
    int32_t size;
    int32_t stored;
};

struct FormatCase
{
    const char* what;
    bool encode;
    bool dirfirst;
    std::vector<Lump> lumps;
    std::vector<Expect> expect;
};

static std::vector<FormatCase> FormatCases()
{
    std::string text = Pattern(600, 37);
    std::string abc300 = Pattern(300, 3);
    std::string abc300stream = OracleStream(abc300);
    std::string words = Pattern(400, 11);
    std::string seventeen(17, 'Q');

    return {
        {"not longer is marked, longer is raw",
         true,
         false,
         {
             {Name8("EQUAL"), "abcabcab"}, // stream 18 61 62 63 00 24 00 00
             {Name8("LONGER"), "abcabca"}, // stream of 8 bytes
             {Name8("ONE"), "X"},          // stream of 4 bytes
             {Name8("TEXT"), text},        // far shorter
             {Name8("RANDOM"), Hex("3A 91 07 C4 5E")},
         },
         {
             {MarkedName("EQUAL"), 8, 8},
             {Name8("LONGER"), 7, 7},
             {Name8("ONE"), 1, 1},
             {MarkedName("TEXT"), 600, -1},
             {Name8("RANDOM"), 5, 5},
         }},
        {"empty and negative entries",
         true,
         false,
         {
             {Name8("MAP01"), ""},
             {MarkedName("EMPTY"), ""},
             {Name8("NEG"), "", -5},
             {MarkedName("NEGMARK"), "", INT32_MIN + 1},
             {Name8("THINGS"), text},
         },
         {
             {Name8("MAP01"), 0, 0},
             {MarkedName("EMPTY"), 0, 0},
             {Name8("NEG"), 0, 0},
             {MarkedName("NEGMARK"), 0, 0},
             {MarkedName("THINGS"), 600, -1},
         }},
        // A marked lump's size is its expanded length, so its size bytes are
        // its stream and the bytes of the next lump; the stream alone is
        // stored, as it is, whatever its expansion's length.
        {"a marked lump is stored as it is",
         true,
         false,
         {
             {MarkedName("SECTORS"), abc300stream, 300},
             {Name8("WORDS"), words},
             {MarkedName("GROWS"), Hex("06 51 00 0F 00 00")},
             {MarkedName("SHRINKS"), abc300stream, 1000},
             {MarkedName("NOTHING"), Hex("01 00 00")},
         },
         {
             {MarkedName("SECTORS"), 300, (int32_t)abc300stream.size()},
             {MarkedName("WORDS"), 400, -1},
             {MarkedName("GROWS"), 6, 6},
             {MarkedName("SHRINKS"), 1000, (int32_t)abc300stream.size()},
             {MarkedName("NOTHING"), 3, 3},
         }},
        {"decode expands marked lumps only",
         false,
         false,
         {
             {Name8("MAP01"), ""},
             {MarkedName("SECTORS"), abc300stream, 300},
             {Name8("PLAIN"), abc300stream},
             {MarkedName("EMPTY"), ""},
             {MarkedName("NEG"), "", -1},
             // A stream of only a terminator: nothing written, size 0.
             {MarkedName("NOTHING"), Hex("01 00 00")},
             // A stream that expands to more than its size: the expanded
             // length becomes the size.
             {MarkedName("GROWS"), Hex("06 51 00 0F 00 00")},
             // The last lump's size runs past its stream into the directory.
             {MarkedName("TEXT"), OracleStream(text), 600},
         },
         {
             {Name8("MAP01"), 0, 0},
             {Name8("SECTORS"), 300, 300},
             {Name8("PLAIN"), (int32_t)abc300stream.size(), (int32_t)abc300stream.size()},
             {MarkedName("EMPTY"), 0, 0},
             {MarkedName("NEG"), 0, 0},
             {Name8("NOTHING"), 0, 0},
             {Name8("GROWS"), 17, 17},
             {Name8("TEXT"), 600, 600},
         }},
        {"decode of a lump whose size runs past the end of the file",
         false,
         true,
         {
             {Name8("FIRST"), seventeen},
             {MarkedName("LAST"), OracleStream(text), 600},
         },
         {
             {Name8("FIRST"), 17, 17},
             {Name8("LAST"), 600, 600},
         }},
        // Its size bytes are its stream and then nothing: the stream is
        // stored, whether it expands to the size or to less.
        {"encode of a marked lump whose size runs past the end of the file",
         true,
         true,
         {
             {Name8("FIRST"), seventeen},
             {MarkedName("LAST"), OracleStream(text), 600},
         },
         {
             {MarkedName("FIRST"), 17, -1},
             {MarkedName("LAST"), 600, (int32_t)OracleStream(text).size()},
         }},
        {"encode of a marked lump that expands to less than its size past the end",
         true,
         true,
         {
             {Name8("FIRST"), seventeen},
             {MarkedName("SECTORS"), OracleStream(Pattern(300, 7)), 301},
         },
         {
             {MarkedName("FIRST"), 17, -1},
             {MarkedName("SECTORS"), 301, (int32_t)OracleStream(Pattern(300, 7)).size()},
         }},
        {"encode of no entries", true, false, {}, {}},
        {"decode of no entries", false, false, {}, {}},
    };
}

TEST(Compress, FormatRules)
{
    for (const FormatCase& c : FormatCases())
    {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const std::string& dir = tmp.path;
        WriteNameFiles(dir, {}, {});
        std::string in = BuildRaw(c.lumps, c.dirfirst);
        WriteFile(dir + "/in.wad", in);

        WriteFile(dir + "/keys", "abc");
        const char* mode = c.encode ? "-ENCODE" : "-DECODE";
        RunResult r = RunVorlan(dir, {mode, "in.wad", "out.wad"}, dir + "/keys");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stdinoffset, 1) << "one key wait, at the end";
        EXPECT_EQ(r.out, std::string(c.encode ? "Comprimiendo out.wad...\n"
                                              : "Decomprimiendo in.wad...\n") +
                             kPrompt);
        std::string out = ReadFile(dir + "/out.wad");
        EXPECT_EQ(out, Model(in, c.encode)) << "output differs from the model";

        Wad w = ParseWad(out);
        ASSERT_EQ(w.entries.size(), c.expect.size());
        if (c.expect.empty())
        {
            EXPECT_EQ(out, "PWAD" + LE32(0) + LE32(12));
        }
        int32_t offcnt = 12;
        for (size_t i = 0; i < c.expect.size(); i++)
        {
            const Expect& x = c.expect[i];
            const WadEntry& e = w.entries[i];
            SCOPED_TRACE(EntryName(e));
            EXPECT_EQ(e.name, x.name8);
            EXPECT_EQ(e.size, x.size);
            // Each lump starts where the one before it ends.
            EXPECT_EQ(e.filepos, offcnt);
            std::string stored = Stored(out, w, i);
            if (x.stored >= 0)
            {
                EXPECT_EQ((int32_t)stored.size(), x.stored);
            }
            else
            {
                EXPECT_LT((int32_t)stored.size(), x.size);
            }
            offcnt += (int32_t)stored.size();
        }
        EXPECT_EQ(w.infotableofs, offcnt);
    }
}

// A marked lump that holds no valid stream within its size bytes is refused
// with one line naming it; the run ends there, and MAPOUT keeps what it held.
TEST(Compress, InvalidStreamIsRefused)
{
    struct BadCase
    {
        const char* what;
        std::string name8;
        std::string data;
        int32_t size;
        bool dirfirst;
        const char* shown;
    };
    const BadCase cases[] = {
        {"no terminator within size bytes", MarkedName("SECTORS"),
         Hex("00 61 62 63 64 65 66 67 68 01 00 00"), 9, false, "SECTORS"},
        {"distance before the start", MarkedName("SECTORS"), Hex("01 00 02 00 00"), LUMP_DATA_SIZE,
         false, "SECTORS"},
        {"garbage", MarkedName("ABCDEFGH"), Hex("FF FF FF FF"), LUMP_DATA_SIZE, false, "ABCDEFGH"},
        {"distance 4096 into a short output", MarkedName("X"), Hex("10 61 62 63 64 FF FF 00 00"),
         LUMP_DATA_SIZE, false, "X"},
        {"stream runs past the end of the file", MarkedName("LAST"), Hex("00 61 62 63"), 100, true,
         "LAST"},
    };
    for (const BadCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const std::string& dir = tmp.path;
        WriteNameFiles(dir, {}, {});
        // A good lump first, so that some output has been written when the
        // bad one is met.
        std::vector<Lump> lumps = {
            {MarkedName("GOOD"), OracleStream(Pattern(500, 5)), 500},
            {c.name8, c.data, c.size},
        };
        WriteFile(dir + "/in.wad", BuildRaw(lumps, c.dirfirst));
        WriteFile(dir + "/out.wad", "previous contents");
        WriteFile(dir + "/keys", "abc");
        std::vector<std::string> before = ListDir(dir);

        for (const char* mode : {"-DECODE", "-ENCODE"})
        {
            SCOPED_TRACE(mode);
            std::string progress = std::string(mode) == "-DECODE" ? "Decomprimiendo in.wad...\n"
                                                                  : "Comprimiendo out.wad...\n";
            WriteFile(dir + "/out.wad", "previous contents");
            RunResult r = RunVorlan(dir, {mode, "in.wad", "out.wad"}, dir + "/keys");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.stdinoffset, 1) << "one key wait after the message";
            EXPECT_EQ(r.out, progress + "Lump " + c.shown + " comprimido no valido\n");
            EXPECT_EQ(ListDir(dir), before) << "a file was left behind";
            EXPECT_EQ(ReadFile(dir + "/out.wad"), "previous contents");

            // Without an earlier MAPOUT, none is created.
            remove((dir + "/out.wad").c_str());
            r = RunVorlan(dir, {mode, "in.wad", "out.wad"});
            EXPECT_EQ(r.status, 1);
            EXPECT_FALSE(FileExists(dir + "/out.wad"));
            EXPECT_EQ(ListDir(dir).size(), before.size() - 1);
        }
    }
}

// "-ENCODE" on a WAD that it wrote itself stores every lump as it was: twice
// gives the bytes of once, also in place, and "-DECODE" of either gives the
// same file back.
TEST(Compress, EncodeTwiceIsEncodeOnce)
{
    ForEachFreedoomWad(
        [&](const GameWad& game)
        {
            const std::string& path = game.path;
            TempDir tmp = NamesFolder();
            const std::string& dir = tmp.path;
            ASSERT_EQ(symlink(path.c_str(), (dir + "/in.wad").c_str()), 0);
            RunResult r = RunVorlan(dir, {"-ENCODE", "in.wad", "once.wad"});
            EXPECT_EQ(r.out, "Comprimiendo once.wad...\n" + kPrompt);
            r = RunVorlan(dir, {"-ENCODE", "once.wad", "twice.wad"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "Comprimiendo twice.wad...\n" + kPrompt);
            std::string once = ReadFile(dir + "/once.wad");
            ASSERT_FALSE(once.empty());
            EXPECT_TRUE(ReadFile(dir + "/twice.wad") == once) << "twice differs from once";

            RunVorlan(dir, {"-DECODE", "once.wad", "dec1.wad"});
            RunVorlan(dir, {"-DECODE", "twice.wad", "dec2.wad"});
            std::string dec = ReadFile(dir + "/dec1.wad");
            ASSERT_FALSE(dec.empty());
            EXPECT_TRUE(ReadFile(dir + "/dec2.wad") == dec) << "decoded files differ";

            // In place, twice.
            WriteFile(dir + "/x.wad", ReadFile(path));
            for (int round = 0; round < 2; round++)
            {
                r = RunVorlan(dir, {"-ENCODE", "x.wad", "x.wad"});
                EXPECT_EQ(r.out, "Comprimiendo x.wad...\n" + kPrompt);
                EXPECT_TRUE(ReadFile(dir + "/x.wad") == once) << "round " << round;
            }
            EXPECT_EQ(ListDir(dir),
                      (std::vector<std::string>{"FLATS.txt", "TEXTURES.txt", "dec1.wad", "dec2.wad",
                                                "in.wad", "once.wad", "twice.wad", "x.wad"}));
        });
}
