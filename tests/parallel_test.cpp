// SPDX-License-Identifier: MIT
// "-ENCODE" and "-DECODE" on several worker threads: the same bytes as on
// one, and the same end when a run fails.
//
// The thread count comes from VORLAN_THREADS, which the runs inherit from
// this program's environment; each test program runs alone, so setting it
// here reaches only these runs. Whole Freedoom WADs go through every count
// and are compared with each other and with a file built from the
// reference compressor's streams. The failing runs take a WAD of many
// lumps, so that several workers hold lumps at once: each must print the
// line of the one-thread run, wait for one key, and leave MAPIN, MAPOUT and
// the folder as they were.

#include "lzlib/lzlib.h"
#include "oracle.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOOL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOOL_SANITIZED 1
#endif
#endif
#ifndef TOOL_SANITIZED
#define TOOL_SANITIZED 0
#endif

// ThreadSanitizer's runtime takes the signals over, and a file size limit
// then kills the run with SIGXFSZ although the tool ignores it.
#if defined(__SANITIZE_THREAD__)
#define TOOL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOOL_TSAN 1
#endif
#endif
#ifndef TOOL_TSAN
#define TOOL_TSAN 0
#endif

namespace
{

const std::string kOldOutput = "the output of an earlier run";

// The counts every test runs with; "" is the default (the variable unset).
const char* const kThreads[] = {"1", "2", "3", ""};

void SetThreads(const std::string& n)
{
    if (n.empty())
    {
        unsetenv("VORLAN_THREADS");
    }
    else
    {
        setenv("VORLAN_THREADS", n.c_str(), 1);
    }
}

bool Sanitized()
{
    return TOOL_SANITIZED || getenv("VORLAN_SANITIZED") != nullptr;
}

std::string Marked(const std::string& name)
{
    std::string n = Name8(name);
    n[0] = (char)((unsigned char)n[0] | 0x80);
    return n;
}

std::string Stream(const std::string& data)
{
    std::vector<unsigned char> s;
    OracleEncode((const unsigned char*)data.data(), (int)data.size(), &s);
    return std::string(s.begin(), s.end());
}

// What "-ENCODE" must write for a WAD, from the reference compressor alone:
// each lump's stream where it is not longer than the lump, marked, else the
// lump raw, back to back from offset 12, then the directory. The WAD holds
// no marked lump.
std::string ReferenceEncode(const std::string& wad)
{
    Wad w = ParseWad(wad);
    std::vector<std::string> stored(w.entries.size());
    std::vector<char> marked(w.entries.size(), 0);
    ParallelFor(w.entries.size(), 1, 16,
                [&](size_t i)
                {
                    const WadEntry& e = w.entries[i];
                    if (e.size <= 0)
                    {
                        return;
                    }
                    std::string lump = EntryData(wad, e);
                    std::string s = Stream(lump);
                    marked[i] = s.size() <= lump.size();
                    stored[i] = marked[i] ? s : lump;
                });
    std::string data, dir;
    for (size_t i = 0; i < w.entries.size(); i++)
    {
        const WadEntry& e = w.entries[i];
        std::string name = e.name;
        if (marked[i])
        {
            name[0] = (char)((unsigned char)name[0] | 0x80);
        }
        dir += LE32((int32_t)(12 + data.size())) + LE32(e.size > 0 ? e.size : 0) + name;
        data += stored[i];
    }
    return w.ident + LE32(w.numlumps) + LE32((int32_t)(12 + data.size())) + data + dir;
}

// A lump of a test WAD: its raw name field, stored bytes and directory size.
struct RawLump
{
    std::string name8;
    std::string data;
    int32_t size;
};

std::string BuildRaw(const std::vector<RawLump>& lumps)
{
    std::string data, dir;
    for (const RawLump& l : lumps)
    {
        dir += LE32((int32_t)(12 + data.size())) + LE32(l.size) + l.name8;
        data += l.data;
    }
    return "PWAD" + LE32((int32_t)lumps.size()) + LE32((int32_t)(12 + data.size())) + data + dir;
}

// Bytes that compress a little, different for every seed.
std::string Text(size_t n, unsigned seed)
{
    static const char* const words[] = {"door", "lift", "sector",   "line", "thing", "flat",
                                        "wall", "sky",  "teleport", "key",  "blue",  "red"};
    std::string s;
    while (s.size() < n)
    {
        seed = seed * 1103515245u + 12345u;
        s += words[(seed >> 16) % 12];
        s += (char)('0' + (seed >> 8) % 10);
        s += ' ';
    }
    s.resize(n);
    return s;
}

const int kLumps = 240;

// The name of lump i of the many-lump WAD.
std::string LumpName(int i)
{
    return "L" + std::to_string(i);
}

// Many lumps of 5 to 40 KB: the even ones plain, the odd ones marked
// streams, so that both modes have work on every worker. bad lists the
// lumps that get a marked stream that is not valid instead.
std::string ManyLumps(const std::vector<int>& bad)
{
    std::vector<RawLump> lumps;
    for (int i = 0; i < kLumps; i++)
    {
        std::string data = Text(5000 + (size_t)(i * 7919) % 35000, (unsigned)i + 1);
        bool isbad = false;
        for (int b : bad)
        {
            isbad = isbad || b == i;
        }
        if (isbad)
        {
            // A code that reaches back before the start of the output.
            lumps.push_back({Marked(LumpName(i)), std::string("\x01\x00\x02\x00\x00", 5),
                             (int32_t)data.size()});
        }
        else if (i % 2 == 1)
        {
            lumps.push_back({Marked(LumpName(i)), Stream(data), (int32_t)data.size()});
        }
        else
        {
            lumps.push_back({Name8(LumpName(i)), data, (int32_t)data.size()});
        }
    }
    return BuildRaw(lumps);
}

struct Limits
{
    long long fsize = -1; // RLIMIT_FSIZE in bytes, -1 for none
    long long as = -1;    // RLIMIT_AS in bytes, -1 for none
};

// Starts the tool in dir with stdin from stdinfd and stdout into a pipe whose
// read end goes to *outfd.
pid_t Start(const std::string& dir, const std::vector<std::string>& args, int stdinfd, int* outfd,
            const Limits& limits)
{
    std::vector<std::string> argvs = VorlanCommand(VorlanBinary(), args);
    std::vector<char*> cargv = ExecArgv(argvs);
    int p[2];
    if (pipe(p) != 0)
    {
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0)
    {
        close(p[0]);
        struct rlimit rl;
        if (limits.fsize >= 0)
        {
            rl.rlim_cur = rl.rlim_max = (rlim_t)limits.fsize;
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            {
                _exit(125);
            }
        }
        if (limits.as >= 0)
        {
            rl.rlim_cur = rl.rlim_max = (rlim_t)limits.as;
            if (setrlimit(RLIMIT_AS, &rl) != 0)
            {
                _exit(125);
            }
        }
        if (chdir(dir.c_str()) != 0)
        {
            _exit(127);
        }
        dup2(stdinfd, 0);
        dup2(p[1], 1);
        close(stdinfd);
        close(p[1]);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    close(p[1]);
    *outfd = p[0];
    return pid;
}

RunResult Finish(pid_t pid, int outfd)
{
    RunResult r;
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(outfd, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
    {
        if (n > 0)
        {
            out.append(buf, (size_t)n);
        }
    }
    close(outfd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
    {
        r.status = WEXITSTATUS(status);
    }
    else if (WIFSIGNALED(status))
    {
        r.signal = WTERMSIG(status);
    }
    r.out = StdoutText(out);
    return r;
}

RunResult RunLimited(const std::string& dir, const std::vector<std::string>& args,
                     const Limits& limits)
{
    int in = open(KeysPath().c_str(), O_RDONLY);
    int outfd = -1;
    pid_t pid = Start(dir, args, in, &outfd, limits);
    RunResult r = Finish(pid, outfd);
    r.stdinoffset = lseek(in, 0, SEEK_CUR);
    close(in);
    return r;
}

std::string Progress(const std::string& mode)
{
    return mode == "-ENCODE" ? "Comprimiendo out.wad...\n" : "Decomprimiendo in.wad...\n";
}

// A folder with the name files, MAPIN and an old MAPOUT.
std::string Folder(const std::string& wad)
{
    std::string dir = MakeTempDir();
    WriteNameFiles(dir, {"STARTAN3"}, {"FLOOR4_8"});
    WriteFile(dir + "/in.wad", wad);
    WriteFile(dir + "/out.wad", kOldOutput);
    return dir;
}

// Runs mode on wad with every thread count, under limits, and checks what a
// refused run must do: the line (the same as with one thread), exit 1, one
// key wait, MAPIN and the old MAPOUT unchanged, no temporary file.
void ExpectRefusedAtEveryCount(const std::string& label, const std::string& mode,
                               const std::string& wad, const std::string& line,
                               const Limits& limits)
{
    std::string dir = Folder(wad);
    std::vector<std::string> before = ListDir(dir);
    for (const char* threads : kThreads)
    {
        SCOPED_TRACE(label + " " + mode + " VORLAN_THREADS=" + threads);
        SetThreads(threads);
        RunResult r = RunLimited(dir, {mode, "in.wad", "out.wad"}, limits);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, Progress(mode) + line);
        EXPECT_EQ(r.stdinoffset, 1) << "one key wait";
        EXPECT_TRUE(ReadFile(dir + "/in.wad") == wad) << "MAPIN changed";
        EXPECT_EQ(ReadFile(dir + "/out.wad"), kOldOutput);
        EXPECT_EQ(ListDir(dir), before);
    }
    unsetenv("VORLAN_THREADS");
    RemoveTree(dir);
}

} // namespace

// Both Freedoom WADs through -ENCODE and -DECODE with 1, 2, 3 and the
// default number of threads: the same files every time, the encoded one
// equal to the reference compressor's streams and the decoded one giving
// back every lump.
TEST(Parallel, SameBytesWhateverTheThreadCount)
{
    int found = 0;
    for (const char* file : {"freedoom1.wad", "freedoom2.wad"})
    {
        std::string path = FreedoomPath(file);
        if (path.empty())
        {
            continue;
        }
        found++;
        SCOPED_TRACE(file);
        std::string orig = ReadFile(path);
        std::string expect = ReferenceEncode(orig);
        std::string dir = MakeTempDir();
        WriteNameFiles(dir, {"STARTAN3"}, {"FLOOR4_8"});
        ASSERT_EQ(symlink(path.c_str(), (dir + "/in.wad").c_str()), 0);
        std::string decoded;
        for (const char* threads : kThreads)
        {
            SCOPED_TRACE(std::string("VORLAN_THREADS=") + threads);
            SetThreads(threads);
            RunResult r = RunVorlan(dir, {"-ENCODE", "in.wad", "enc.wad"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "Comprimiendo enc.wad...\n" + kPrompt);
            EXPECT_TRUE(ReadFile(dir + "/enc.wad") == expect) << "not the reference streams";

            r = RunVorlan(dir, {"-DECODE", "enc.wad", "dec.wad"});
            EXPECT_EQ(r.out, "Decomprimiendo enc.wad...\n" + kPrompt);
            std::string dec = ReadFile(dir + "/dec.wad");
            if (decoded.empty())
            {
                decoded = dec;
                Wad o = ParseWad(orig);
                Wad d = ParseWad(dec);
                ASSERT_EQ(d.entries.size(), o.entries.size());
                for (size_t i = 0; i < o.entries.size(); i++)
                {
                    ASSERT_EQ(d.entries[i].name, o.entries[i].name) << i;
                    ASSERT_TRUE(EntryData(dec, d.entries[i]) == EntryData(orig, o.entries[i]))
                        << EntryName(o.entries[i]);
                }
            }
            EXPECT_TRUE(dec == decoded) << "decoded file differs from the one-thread run's";
        }
        unsetenv("VORLAN_THREADS");
        RemoveTree(dir);
    }
    if (found < 2)
    {
        SKIP_OR_FAIL_IN_CI(
            "freedoom1.wad and freedoom2.wad are not installed (Debian package freedoom)");
    }
}

// The many-lump WAD goes through every count with the same bytes, and a
// value of VORLAN_THREADS that is not a positive integer is ignored.
TEST(Parallel, ManyLumpsAndOddThreadValues)
{
    std::string wad = ManyLumps({});
    std::string dir = Folder(wad);
    SetThreads("1");
    RunVorlan(dir, {"-ENCODE", "in.wad", "enc1.wad"});
    RunVorlan(dir, {"-DECODE", "in.wad", "dec1.wad"});
    std::string enc = ReadFile(dir + "/enc1.wad");
    std::string dec = ReadFile(dir + "/dec1.wad");
    ASSERT_FALSE(enc.empty());
    ASSERT_FALSE(dec.empty());
    for (const char* threads :
         {"2", "3", "", "0", "-4", "abc", "4x", " 2", "+3", "7", "64", "99999999999999999999"})
    {
        SCOPED_TRACE(std::string("VORLAN_THREADS=") + threads);
        SetThreads(threads);
        RunResult r = RunVorlan(dir, {"-ENCODE", "in.wad", "enc.wad"});
        EXPECT_EQ(r.out, "Comprimiendo enc.wad...\n" + kPrompt);
        EXPECT_TRUE(ReadFile(dir + "/enc.wad") == enc);
        r = RunVorlan(dir, {"-DECODE", "in.wad", "dec.wad"});
        EXPECT_EQ(r.out, "Decomprimiendo in.wad...\n" + kPrompt);
        EXPECT_TRUE(ReadFile(dir + "/dec.wad") == dec);
    }
    unsetenv("VORLAN_THREADS");
    RemoveTree(dir);
}

// A bad stream in the first, a middle or the last lump, or in two lumps at
// once: the first bad one in index order is named, whatever the workers
// did with the lumps after it.
TEST(Parallel, BadStreamsEndTheRunAsOnOneThread)
{
    struct Case
    {
        std::string label;
        std::vector<int> bad;
        int named;
    };
    const std::vector<Case> cases = {
        {"first lump", {0}, 0},
        {"a middle lump", {121}, 121},
        {"last lump", {kLumps - 1}, kLumps - 1},
        {"two lumps", {150, 97}, 97},
        {"two neighbours", {60, 61}, 60},
    };
    for (const Case& c : cases)
    {
        for (const char* mode : {"-ENCODE", "-DECODE"})
        {
            ExpectRefusedAtEveryCount(c.label, mode, ManyLumps(c.bad),
                                      "Lump " + LumpName(c.named) + " comprimido no valido\n",
                                      Limits());
        }
    }
}

// A file size limit that the output reaches while workers hold lumps: the
// write error of the one-thread run, and nothing left behind.
TEST(Parallel, WriteErrorWhileWorkersAreBusy)
{
    if (HasRunner() || TOOL_TSAN)
    {
        GTEST_SKIP() << "the file size limit is not passed through a runner or ThreadSanitizer";
    }
    std::string wad = ManyLumps({});
    for (const char* mode : {"-ENCODE", "-DECODE"})
    {
        std::string dir = Folder(wad);
        SetThreads("1");
        RunVorlan(dir, {mode, "in.wad", "full.wad"});
        long long full = (long long)ReadFile(dir + "/full.wad").size();
        RemoveTree(dir);
        ASSERT_GT(full, 1000000);
        for (long long limit : {0LL, 12LL, full / 3, full * 2 / 3, full - 16LL * kLumps, full - 1})
        {
            Limits l;
            l.fsize = limit;
            ExpectRefusedAtEveryCount("limit " + std::to_string(limit), mode, wad,
                                      "No puede escribir el archivo out.wad\n", l);
        }
    }
}

// Memory that runs out in a worker: lumps whose expansions take 12 MB each,
// or whose compressions take 6 MB, under an address space limit that the
// read of one fits in but not its work beside it. Without the limit the same
// inputs go through.
TEST(Parallel, MemoryRunsOutInAWorker)
{
    if (HasRunner() || Sanitized())
    {
        GTEST_SKIP() << "no address space limit under a runner or the sanitizers";
    }
    const int size = 12 << 20;
    std::string zeros((size_t)size, '\0');
    std::string stream = Stream(zeros);
    std::vector<RawLump> packed, plain;
    for (int i = 0; i < 4; i++)
    {
        packed.push_back({Marked(LumpName(i)), stream, size});
        plain.push_back({Name8(LumpName(i)), Text(1 << 20, (unsigned)i), 1 << 20});
    }
    Limits l;
    l.as = 20LL << 20;
    ExpectRefusedAtEveryCount("expansions", "-DECODE", BuildRaw(packed), "Memoria insuficiente\n",
                              l);
    plain[2].data = Text(6 << 20, 99);
    plain[2].size = 6 << 20;
    ExpectRefusedAtEveryCount("compressions", "-ENCODE", BuildRaw(plain), "Memoria insuficiente\n",
                              l);

    std::string dir = Folder(BuildRaw(packed));
    RunResult r = RunVorlan(dir, {"-DECODE", "in.wad", "out.wad"});
    EXPECT_EQ(r.out, "Decomprimiendo in.wad...\n" + kPrompt);
    WriteFile(dir + "/in.wad", BuildRaw(plain));
    r = RunVorlan(dir, {"-ENCODE", "in.wad", "out.wad"});
    EXPECT_EQ(r.out, "Comprimiendo out.wad...\n" + kPrompt);
    RemoveTree(dir);
}

// SIGINT while the workers run: the run ends by the signal, the temporary
// output goes, and MAPOUT keeps its old bytes.
TEST(Parallel, InterruptLeavesNothing)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "signals are not delivered the same way through a runner";
    }
    std::vector<RawLump> lumps;
    for (int i = 0; i < 200; i++)
    {
        std::string data = Text(200000, (unsigned)i);
        lumps.push_back({Name8(LumpName(i)), data, (int32_t)data.size()});
    }
    std::string wad = BuildRaw(lumps);
    for (const char* threads : {"3", ""})
    {
        for (int sig : {SIGINT, SIGTERM})
        {
            SCOPED_TRACE(std::string(strsignal(sig)) + " VORLAN_THREADS=" + threads);
            SetThreads(threads);
            std::string dir = Folder(wad);
            std::vector<std::string> before = ListDir(dir);
            int keys[2];
            ASSERT_EQ(pipe(keys), 0);
            int outfd = -1;
            pid_t pid = Start(dir, {"-ENCODE", "in.wad", "out.wad"}, keys[0], &outfd, Limits());
            close(keys[0]);
            // The temporary output appears before the first lump is read.
            bool started = false;
            for (int wait = 0; wait < 20000 && !started; wait++)
            {
                started = ListDir(dir).size() > before.size();
                if (!started)
                {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
            EXPECT_TRUE(started);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            kill(pid, sig);
            RunResult r = Finish(pid, outfd);
            close(keys[1]);
            EXPECT_EQ(r.signal, sig);
            // The progress line may still be in the tool's buffer.
            EXPECT_EQ(std::string("Comprimiendo out.wad...\n").compare(0, r.out.size(), r.out), 0)
                << r.out;
            EXPECT_TRUE(ReadFile(dir + "/in.wad") == wad);
            EXPECT_EQ(ReadFile(dir + "/out.wad"), kOldOutput);
            EXPECT_EQ(ListDir(dir), before);
            RemoveTree(dir);
        }
    }
    unsetenv("VORLAN_THREADS");
}
