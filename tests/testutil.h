// SPDX-License-Identifier: MIT
// Helpers shared by the test programs: temporary folders, byte files, WAD
// images built in memory (on top of testlib/wadimage.h), and runs of the real
// binary as a subprocess. Made in three units: testutil.cpp (constants, the
// machine, files and folders, text), testrun.cpp (runs of the binary and the
// checks of refused ones), testmaps.cpp (the maps the tests build and the
// layout of a map mode's output).

#ifndef TESTUTIL_H
#define TESTUTIL_H

#include "testlib/wadimage.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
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

// A fresh empty folder under the system's temporary folder ($TMPDIR or
// /tmp), removed with everything in it when the holder goes out of scope, so
// that a test that stops at a failed ASSERT leaves nothing behind either.
struct TempDir
{
    std::string path;
    TempDir();
    // The same under base instead (another filesystem, say); none, with
    // path "", when base is "" or no folder can be made there.
    explicit TempDir(const std::string& base);
    TempDir(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
};

// The key prompt, the line of every key wait.
extern const std::string kPrompt;

// What an old MAPOUT holds before a run that must leave it as it was.
extern const std::string kOldOutput;

// The modes the tool was first made with (the banner's, which read both
// name files before the mode is looked at), the modes added since (which do
// not read them; -MAP01 stands for every marker name), in the mode table's
// order (modes_test.cpp holds both lists to vorlan --modes), and the three
// that convert a map.
extern const char* const kFirstModes[5];
extern const char* const kLaterModes[5];
extern const char* const kMapModes[3];

// Name files that hold the names the tests' maps use.
extern const std::string kTexturesFile;
extern const std::string kFlatsFile;

// The line a mode prints before it starts: "-ENCODE" names MAPOUT, "-DECODE"
// MAPIN, the map modes print none.
std::string Progress(const std::string& mode, const std::string& mapin = "in.wad",
                     const std::string& mapout = "out.wad");

// Whether the test programs, and so the tool they run, are built with
// AddressSanitizer (which takes over the fault signals), or with
// ThreadSanitizer (which takes all signals over, so that a file size limit
// kills a run with SIGXFSZ although the tool ignores it).
bool AddressSanitized();
bool ThreadSanitized();
// Whether the tool runs with a sanitizer's runtime, which needs a large
// address space of its own and runs several times slower: built so here, or
// VORLAN_SANITIZED set by the sanitizer scripts.
bool ToolSanitized();

// Bytes of memory the machine can still give, from /proc/meminfo; 0 when
// unknown.
long long MemoryAvailable();

// Writes a file of length bytes that holds pieces (offset, bytes) and zeros
// elsewhere, the zeros as a hole that costs no disk space; false when any
// step fails.
bool WriteSparseFile(const std::string& path,
                     const std::vector<std::pair<long long, std::string>>& pieces,
                     long long length);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// Names of the entries of a folder, sorted.
std::vector<std::string> ListDir(const std::string& dir);

// Parses header and directory (testlib's ParseWadImage); fails the current
// test on a malformed image.
Wad ParseWad(const std::string& bytes);

struct RunResult
{
    int status = -1;            // exit status, or -1 when killed by a signal
    int signal = 0;             // the signal that ended it, if any
    std::string out;            // everything written to stdout
    long long stdinoffset = -1; // where stdin's file offset stood at the end
};

// How a run of the binary is set up beyond its folder and arguments.
struct RunOptions
{
    // The file stdin reads; RunResult::stdinoffset is its offset at the end.
    std::string stdinpath = "/dev/null";
    // Instead, stdin is a pipe whose write end the test holds
    // (RunningVorlan::keys): a key wait blocks until the test writes a byte.
    bool keypipe = false;
    long long fsizelimit = -1; // RLIMIT_FSIZE in bytes, -1 for none
    long long aslimit = -1;    // RLIMIT_AS in bytes, -1 for none
    // As root, run as nobody (a copy of the binary that nobody can reach),
    // so that permission bits count.
    bool unprivileged = false;
    std::vector<std::string> env; // NAME=VALUE, added to the run's environment
    // Linux, as root: the run gets a mount namespace of its own in which the
    // file bindsource is mounted on the existing file bindtarget, as a
    // container mounts a single file; the mount goes with the run. Where the
    // mount cannot be made, the run ends with status kNoMount before the tool
    // starts.
    std::string bindsource;
    std::string bindtarget;
    // The far side of a terminal: stdin and stdout on it, in a session of
    // its own (so a typed Ctrl-C reaches the run), stderr to /dev/null; the
    // test reads and types on the terminal's master.
    std::string terminal;
    // stdout into this file, created or emptied, instead of a pipe that the
    // test reads (RunResult::out then stays empty); stderr into this file
    // instead of the test program's stderr.
    std::string stdoutpath;
    std::string stderrpath;
    // The standard descriptors that the run starts with closed.
    bool closestdin = false;
    bool closestdout = false;
    bool closestderr = false;
    // Seconds after which a run that has not ended is taken to hang: killed,
    // with a test failure. 0 for no limit.
    int hangseconds = 0;
};

// The status of a run whose RunOptions::bindsource mount was not allowed.
const int kNoMount = 124;

// A run that has been started and not yet finished.
struct RunningVorlan
{
    pid_t pid = -1;
    int out = -1;           // read end of stdout's pipe; -1 on a terminal
    int keys = -1;          // write end of stdin's pipe with keypipe, else -1
    int in = -1;            // the stdin file, kept open to read its offset
    long long deadline = 0; // with RunOptions::hangseconds, when it hangs
};

// Starts the tool with args in folder dir. The binary is VORLAN_BIN, or
// $VORLAN_EXE when set; $VORLAN_RUNNER (for example "wine") is put in front
// of it when set. The run starts with every signal at its default action and
// none blocked, whatever the test program inherited, and writes no core
// file. False, with a test failure, when it cannot be started.
bool StartVorlan(const std::string& dir, const std::vector<std::string>& args,
                 const RunOptions& options, RunningVorlan* run);

// What the run writes to stdout until it has written want, or until stdout
// closes: want itself when the run got there with nothing before it.
std::string ReadOutputUntil(RunningVorlan* run, const std::string& want);

// Reads the rest of stdout (behind out, read before), closes the test's ends
// and waits for the run's end.
RunResult FinishVorlan(RunningVorlan* run, const std::string& out = "");

// Starts a run and finishes it.
RunResult RunVorlan(const std::string& dir, const std::vector<std::string>& args,
                    const RunOptions& options);
RunResult RunVorlan(const std::string& dir, const std::vector<std::string>& args,
                    const std::string& stdinpath = "/dev/null");

// A finished run of mode on wad (as in.wad, into out.wad) in a folder of its
// own with these name files and stdin from KeysPath: its result, the
// output's bytes and the folder's entries after it. A run that changes MAPIN
// fails the current test.
struct WadRun
{
    RunResult r;
    std::string out;
    std::vector<std::string> listing;
};
WadRun RunOnWad(const std::string& mode, const std::string& wad, const std::string& textures,
                const std::string& flats);

// A run that must be refused: what its folder holds, and the one line it
// prints (behind the mode's progress line unless early).
struct Refusal
{
    std::string label;
    std::string wad; // MAPIN's bytes
    std::string line;
    bool early = false; // refused before the mode's progress line
    std::string textures = kTexturesFile;
    std::string flats = kFlatsFile;
    bool notextures = false; // no TEXTURES.txt
    bool noflats = false;    // no FLATS.txt
    bool noinput = false;    // no MAPIN
    std::string mapout = "out.wad";
    RunOptions setup = RunOptions();
    // Writes MAPIN instead of wad (a sparse file); false when it cannot.
    bool (*makeinput)(const std::string& path) = nullptr;
};

// A refusal for one mode.
typedef std::pair<std::string, Refusal> ModeRefusal;

// Runs a refused case twice, with MAPOUT absent and with an old MAPOUT, and
// checks everything a refused run must leave as it was: the line, exit 1,
// exactly one key wait, MAPIN's bytes, an old MAPOUT's bytes, and the
// folder's listing (so no temporary file either).
void ExpectRefused(const std::string& mode, const Refusal& c);
void ExpectRefused(const std::vector<ModeRefusal>& cases);

// What a refused or interrupted run must leave as it was: MAPIN's bytes, an
// old MAPOUT's bytes when there was one, and the folder's listing.
void ExpectLeftAsItWas(const std::string& dir, const std::string& wad, bool oldout,
                       const std::vector<std::string>& before);

// Whether runs go through $VORLAN_RUNNER, which does not pass on resource
// limits, signals, permissions or the host's special files.
bool HasRunner();

// Whether runs as nobody (RunOptions::unprivileged) can work here: not as
// root, or with temporary folders inside a folder that nobody can reach.
bool NobodyCanRun();

// A run's stdout in the form the tests expect, the Linux one. The Windows
// build ($VORLAN_EXE ending in ".exe") writes CR LF line ends, as Windows
// console programs do; they go back to LF, and an LF without its CR fails the
// current test. RunVorlan applies this; a test that starts the binary by
// other means must apply it too.
std::string StdoutText(const std::string& out);

// The lines of text, without their newlines.
std::vector<std::string> Lines(const std::string& text);

// A line of the tool's stderr as it prints each one: "vorlan: FILE: text\n",
// or "vorlan: text\n" for a line about no file (file empty). text without
// its newline.
std::string ReportLine(const std::string& file, const std::string& text);

// Whether an stderr line (with or without its newline) is one of the
// console readiness report's, which most tests leave to reports_test.cpp.
bool IsConsoleLine(const std::string& line);

// stderr less the lines of the console readiness report.
std::string WithoutConsoleLines(const std::string& err);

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

// A fresh folder holding TEXTURES.txt and FLATS.txt with kTexturesFile and
// kFlatsFile, and InputFolder the same with wad as in.wad: the folder of a
// run on MAPIN in.wad.
TempDir NamesFolder();
TempDir InputFolder(const std::string& wad);

// A finished -LEAFS run on psx in a fresh folder: its status and stdout,
// its stderr (CR LF read as LF), and MAPOUT ("" when none was written).
struct LeafsRun
{
    RunResult r;
    std::string err;
    std::string out;
};

LeafsRun RunLeafs(const std::string& psx);

// Path of a Freedoom WAD (freedoom1.wad, freedoom2.wad) or "" when it is not
// installed.
std::string FreedoomPath(const std::string& file);

// A game WAD of Freedoom's, for the tests that run over both of them.
struct GameWad
{
    std::string file; // freedoom1.wad, freedoom2.wad
    std::string path;
};

// freedoom1.wad and freedoom2.wad with their paths, or nothing unless both
// are installed; a test then ends with SKIP_OR_FAIL_IN_CI(kNoFreedoom).
std::vector<GameWad> FreedoomWads();
extern const char* const kNoFreedoom;

// Runs body on each of FreedoomWads() under a trace of its file name, or
// skips the test (fails it in CI) when they are not installed. An ASSERT in
// body ends that WAD's turn.
void ForEachFreedoomWad(const std::function<void(const GameWad&)>& body);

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

// MapLumps with records in the three converted lumps, in the form that mode
// reads: 60 bytes of sidedefs, 16 of vertexes, and two whole sectors.
std::vector<Lump> RecordMapLumps(const std::string& mode);

// Path of a file of many bytes, to be the stdin of runs whose key waits are
// counted: each wait consumes one byte, so the offset after the run is the
// number of waits.
std::string KeysPath();

// The bytes that lzlib's encode gives for data.
std::string Compress(const std::string& data);

// n bytes that do not compress, from seed.
std::string Noise(size_t n, unsigned seed);

// The argument vector for execvp, pointing into args, null-terminated. Built
// before a fork: a child of a program with threads may only make
// async-signal-safe calls before exec, and an allocation there can deadlock
// on a lock that another thread held at the fork (it does under
// AddressSanitizer).
std::vector<char*> ExecArgv(std::vector<std::string>& args);

// Whether text matches a printf format whole: each conversion (%s, %d,
// %lld, %5.3f, ...) stands for one or more characters that are no blank or
// line end, with digits only for %d, %i and %u (a minus sign allowed first)
// and %f (a point allowed) unless anyword; "%%" stands for a percent sign,
// every other character for itself.
bool MatchesFormat(const std::string& text, const std::string& format, bool anyword = false);
// The blocks of README.md fenced as ```lang, in order, and the one of them
// that holds marker ("" when none does).
std::vector<std::string> ReadmeBlocks(const std::string& lang);
std::string ReadmeBlock(const std::string& lang, const std::string& marker);
// Runs a shell command line (sh -c) in dir with the binary under test on
// the PATH as "vorlan"; its exit status, or -1 when a signal ended it.
int Shell(const std::string& dir, const std::string& command);
// Calls work(i) for every i below count, on minworkers to maxworkers threads
// (as many as the machine has cores, within those bounds).
void ParallelFor(size_t count, unsigned minworkers, unsigned maxworkers,
                 const std::function<void(size_t)>& work);

#endif
