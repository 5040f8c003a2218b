// SPDX-License-Identifier: MIT
// Helpers shared by the test programs: temporary folders, byte files, WAD
// images built in memory, and runs of the real binary as a subprocess.

#ifndef TESTUTIL_H
#define TESTUTIL_H

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// Ends the current test when something it needs is missing from the
// machine: a skip on a developer's machine, a failure under CI (the CI
// variable set), where everything the suite needs is installed. why is what
// follows << in the message.
#define SKIP_OR_FAIL_IN_CI(why)                                                                    \
    do                                                                                             \
    {                                                                                              \
        if (getenv("CI") != nullptr)                                                               \
        {                                                                                          \
            FAIL() << why;                                                                         \
        }                                                                                          \
        GTEST_SKIP() << why;                                                                       \
    } while (0)

// A fresh empty folder under the system's temporary folder.
std::string MakeTempDir();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// Names of the entries of a folder, sorted.
std::vector<std::string> ListDir(const std::string& dir);

// Little-endian fields, as the WAD formats store them.
std::string LE16(int v);
std::string LE32(int32_t v);
int16_t GetLE16(const std::string& s, size_t at);
int32_t GetLE32(const std::string& s, size_t at);

// An 8-byte zero-padded lump or texture name field.
std::string Name8(const std::string& name);

struct Lump
{
    std::string name; // up to 8 bytes, padded with zeros
    std::string data;
};

// A WAD image: header, the lumps' data back to back from offset 12, then the
// directory.
std::string BuildWad(const std::vector<Lump>& lumps, const std::string& ident = "PWAD");

struct WadEntry
{
    int32_t filepos;
    int32_t size;
    std::string name; // the 8 raw name bytes
};

struct Wad
{
    std::string ident;
    int32_t numlumps = 0;
    int32_t infotableofs = 0;
    std::vector<WadEntry> entries;
};

// Parses header and directory; fails the current test on a malformed image.
Wad ParseWad(const std::string& bytes);

// The bytes an entry points at (its stored bytes: for a marked lump, the
// stream and whatever follows it, up to size bytes or the end).
std::string EntryData(const std::string& bytes, const WadEntry& e);

// The entry's name as a string without its zero padding.
std::string EntryName(const WadEntry& e);

struct RunResult
{
    int status = -1;            // exit status, or -1 when killed by a signal
    int signal = 0;             // the signal that ended it, if any
    std::string out;            // everything written to stdout
    long long stdinoffset = -1; // where stdin's file offset stood at the end
};

// Runs the tool with args in folder dir, stdin from stdinpath. The binary is
// VORLAN_BIN, or $VORLAN_EXE when set; $VORLAN_RUNNER (for example "wine")
// is put in front of it when set.
RunResult RunVorlan(const std::string& dir, const std::vector<std::string>& args,
                    const std::string& stdinpath = "/dev/null");

// A run's stdout in the form the tests expect, the Linux one. The Windows
// build ($VORLAN_EXE ending in ".exe") writes CR LF line ends, as Windows
// console programs do; they go back to LF, and an LF without its CR fails the
// current test. RunVorlan applies this; a test that starts the binary by
// other means must apply it too.
std::string StdoutText(const std::string& out);

// Whether the binary under test is the Windows build ($VORLAN_EXE ends in
// ".exe").
bool WindowsBuild();

// The binary under test: $VORLAN_EXE when set, else VORLAN_BIN.
std::string VorlanBinary();

// The command line that runs binary with args: the words of $VORLAN_RUNNER
// first when it is set.
std::vector<std::string> VorlanCommand(const std::string& binary,
                                       const std::vector<std::string>& args);

// Writes TEXTURES.txt and FLATS.txt into dir, one name per line.
void WriteNameFiles(const std::string& dir, const std::vector<std::string>& textures,
                    const std::vector<std::string>& flats);

// Path of a Freedoom WAD (freedoom1.wad, freedoom2.wad) or "" when it is not
// installed.
std::string FreedoomPath(const std::string& file);

// The maps of a WAD: each marker with the lumps that follow it up to the next
// marker, as standalone WAD images. A marker is an empty lump followed by
// THINGS.
struct MapWad
{
    std::string name;
    std::string wad;
};
std::vector<MapWad> ExtractMaps(const std::string& wadbytes);

// The unique names of the texture and flat lumps of a WAD: its TEXTURE1 and
// TEXTURE2 entries, and the lumps between F_START and F_END.
std::vector<std::string> WadTextureNames(const std::string& wadbytes);
std::vector<std::string> WadFlatNames(const std::string& wadbytes);

// Checks the layout that every map mode gives its output: the header's count
// and directory offset, the lump data back to back from offset 12 in
// directory order, the directory right behind the last lump and ending the
// file, and with psxentries the last two entries LEAFS and ENDOFWAD, both at
// filepos 12 with size 0. Returns "" when all that holds, else the first
// fault found.
std::string CheckWadLayout(const std::string& bytes, bool psxentries);

// The image a map mode should write for these output lumps: BuildWad's layout,
// and with psxentries the LEAFS and ENDOFWAD entries added behind the
// directory and counted in the header.
std::string BuildOutputWad(const std::vector<Lump>& lumps, bool psxentries,
                           const std::string& ident = "PWAD");

// The lumps of a small map in the standard order: the marker MAP01 and the ten
// PC Doom lumps, and with psx also LEAFS and ENDOFWAD. Every lump but the
// three given is filled with bytes of its own, so a lump that lands in the
// wrong place shows.
std::vector<Lump> MapLumps(bool psx, const std::string& sidedefs, const std::string& vertexes,
                           const std::string& sectors);

// Path of a file of many bytes, to be the stdin of runs whose key waits are
// counted: each wait consumes one byte, so the offset after the run is the
// number of waits.
std::string KeysPath();

// Removes a folder made by MakeTempDir and everything in it.
void RemoveTree(const std::string& dir);

// The argument vector for execvp, pointing into args, null-terminated. Built
// before a fork: a child of a program with threads may only make
// async-signal-safe calls before exec, and an allocation there can deadlock
// on a lock that another thread held at the fork (it does under
// AddressSanitizer).
std::vector<char*> ExecArgv(std::vector<std::string>& args);

// Calls work(i) for every i below count, on minworkers to maxworkers threads
// (as many as the machine has cores, within those bounds).
void ParallelFor(size_t count, unsigned minworkers, unsigned maxworkers,
                 const std::function<void(size_t)>& work);

#endif
