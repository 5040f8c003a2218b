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

#include "oracle.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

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
                    std::string s = OracleStream(lump);
                    marked[i] = s.size() <= lump.size();
                    stored[i] = marked[i] ? s : lump;
                });
    std::string data, dir;
    for (size_t i = 0; i < w.entries.size(); i++)
    {
        const WadEntry& e = w.entries[i];
        std::string name = marked[i] ? MarkedName(e.name) : e.name;
        dir += LE32((int32_t)(12 + data.size())) + LE32(e.size > 0 ? e.size : 0) + name;
        data += stored[i];
    }
    return w.ident + LE32(w.numlumps) + LE32((int32_t)(12 + data.size())) + data + dir;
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
    std::vector<Lump> lumps;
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
            lumps.push_back({MarkedName(LumpName(i)), std::string("\x01\x00\x02\x00\x00", 5),
                             (int32_t)data.size()});
        }
        else if (i % 2 == 1)
        {
            lumps.push_back({MarkedName(LumpName(i)), OracleStream(data), (int32_t)data.size()});
        }
        else
        {
            lumps.push_back({LumpName(i), data});
        }
    }
    return BuildWad(lumps);
}

// A folder with the name files, MAPIN and an old MAPOUT.
TempDir Folder(const std::string& wad)
{
    TempDir dir = InputFolder(wad);
    WriteFile(dir.path + "/out.wad", kOldOutput);
    return dir;
}

// Runs mode on wad with every thread count, set up as setup says, as a
// refused run (ExpectRefused): the line is the same as with one thread.
// Unsets VORLAN_THREADS when it goes out of scope, so that an ASSERT that
// ends a test early leaves no thread count behind for the next one.
struct ThreadsReset
{
    ~ThreadsReset()
    {
        unsetenv("VORLAN_THREADS");
    }
};

void ExpectRefusedAtEveryCount(const std::string& label, const std::string& mode,
                               const std::string& wad, const std::string& line,
                               const RunOptions& setup = RunOptions())
{
    ThreadsReset reset;
    for (const char* threads : kThreads)
    {
        SetThreads(threads);
        Refusal c = {label + " VORLAN_THREADS=" + threads, wad, line};
        c.setup = setup;
        ExpectRefused(mode, c);
    }
}

} // namespace

// Both Freedoom WADs through -ENCODE and -DECODE with 1, 2, 3 and the
// default number of threads: the same files every time, the encoded one
// equal to the reference compressor's streams and the decoded one giving
// back every lump.
TEST(Parallel, SameBytesWhateverTheThreadCount)
{
    ThreadsReset reset;
    ForEachFreedoomWad(
        [&](const GameWad& game)
        {
            const std::string& path = game.path;
            std::string orig = ReadFile(path);
            std::string expect = ReferenceEncode(orig);
            TempDir tmp;
            const std::string& dir = tmp.path;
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
        });
}

// The many-lump WAD goes through every count with the same bytes, and a
// value of VORLAN_THREADS that is not a positive integer is ignored.
TEST(Parallel, ManyLumpsAndOddThreadValues)
{
    ThreadsReset reset;
    std::string wad = ManyLumps({});
    TempDir tmp = Folder(wad);
    const std::string& dir = tmp.path;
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
}

// The pool lends each lump its buffers from two rings of a few MiB and reads
// lumps that follow one another with one read. Lumps around those edges go
// through every count with the bytes of the one-thread run (which uses
// neither): a plain lump longer than the input ring and an expansion longer
// than the output ring, which go alone; lumps with a few bytes of no lump
// between them, which are read at once; a marked lump whose stream runs on
// past the next entry's start, so that its first read comes short; entries
// that share bytes or lie out of file order, which must not be read as one;
// and a stream that expands to less than its directory size, which -TEST
// reports.
TEST(Parallel, LumpsAtTheEdgesOfThePoolsBuffers)
{
    ThreadsReset reset;
    std::vector<Lump> lumps;
    std::vector<std::string> expanded; // what each lump expands to, or is
    auto add = [&](const std::string& name, const std::string& data, bool marked)
    {
        if (marked)
        {
            lumps.push_back({MarkedName(name), OracleStream(data), (int32_t)data.size()});
        }
        else
        {
            lumps.push_back({name, data});
        }
        expanded.push_back(data);
    };
    add("FIRST", Text(3000, 1), false);
    add("RUNSON", Text(200000, 2), true);
    add("INSIDE", Text(500, 3), false); // moved into RUNSON's stream below
    for (int i = 0; i < 120; i++)
    {
        add(LumpName(i), Text(1000 + (size_t)(i * 7919) % 30000, (unsigned)i + 10), i % 2 == 1);
        if (i % 2 == 0)
        {
            // A few bytes of no lump behind it, as when lumps are aligned.
            lumps.back().size = (int32_t)lumps.back().data.size() - 1 - i % 3;
        }
    }
    add("BIGPLAIN", Text(9 << 20, 4), false);
    add("BIGEXP", std::string(13 << 20, '\0'), true);
    add("SHORTER", Text(4000, 5), true);
    lumps.back().size = 5000; // expands to 4000
    add("SHARES", "", false);
    add("BEFORE", "", false);
    add("LAST", Text(2000, 6), false);
    std::string wad = BuildWad(lumps);
    Wad w = ParseWad(wad);
    const int inside = 2, shorter = (int)lumps.size() - 4, shares = shorter + 1;
    wad = SetEntry(wad, inside, w.entries[1].filepos + 10, 500);
    wad = SetEntry(wad, shares, w.entries[5].filepos, w.entries[5].size);
    wad = SetEntry(wad, shares + 1, w.entries[4].filepos, w.entries[4].size);

    TempDir tmp = Folder(wad);
    const std::string& dir = tmp.path;
    std::string enc1, dec1, test1;
    for (const char* threads : kThreads)
    {
        SCOPED_TRACE(std::string("VORLAN_THREADS=") + threads);
        SetThreads(threads);
        RunResult r = RunVorlan(dir, {"-ENCODE", "in.wad", "enc.wad"});
        EXPECT_EQ(r.out, "Comprimiendo enc.wad...\n" + kPrompt);
        r = RunVorlan(dir, {"-DECODE", "in.wad", "dec.wad"});
        EXPECT_EQ(r.out, "Decomprimiendo in.wad...\n" + kPrompt);
        RunOptions o;
        o.stderrpath = dir + "/test.txt";
        RunVorlan(dir, {"-TEST", "in.wad", "-"}, o);
        std::string enc = ReadFile(dir + "/enc.wad");
        std::string dec = ReadFile(dir + "/dec.wad");
        // The report's lines by entry; the last line tells the time.
        std::string test;
        std::istringstream report(ReadFile(dir + "/test.txt"));
        for (std::string line; std::getline(report, line);)
        {
            if (line.find(": entrada ") != std::string::npos)
            {
                test += line + "\n";
            }
        }
        if (enc1.empty())
        {
            enc1 = enc;
            dec1 = dec;
            test1 = test;
            Wad d = ParseWad(dec);
            ASSERT_EQ(d.entries.size(), lumps.size());
            for (size_t i : {(size_t)1, lumps.size() - 6, lumps.size() - 5, (size_t)shorter})
            {
                EXPECT_TRUE(EntryData(dec, d.entries[i]) == expanded[i]) << EntryName(d.entries[i]);
            }
            EXPECT_NE(test.find("(SHORTER): su flujo da 4000 bytes, su tamano en el directorio "
                                "es 5000"),
                      std::string::npos)
                << test;
            continue;
        }
        EXPECT_TRUE(enc == enc1) << "-ENCODE differs from the one-thread run's";
        EXPECT_TRUE(dec == dec1) << "-DECODE differs from the one-thread run's";
        EXPECT_EQ(test, test1);
    }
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
    const Case cases[] = {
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
                                      "Lump " + LumpName(c.named) + " comprimido no valido\n");
        }
    }
}

// A file size limit that the output reaches while workers hold lumps: the
// write error of the one-thread run, and nothing left behind.
TEST(Parallel, WriteErrorWhileWorkersAreBusy)
{
    ThreadsReset reset;
    if (HasRunner() || ThreadSanitized())
    {
        GTEST_SKIP() << "the file size limit is not passed through a runner or ThreadSanitizer";
    }
    std::string wad = ManyLumps({});
    for (const char* mode : {"-ENCODE", "-DECODE"})
    {
        long long full;
        {
            TempDir dir = Folder(wad);
            SetThreads("1");
            RunVorlan(dir.path, {mode, "in.wad", "full.wad"});
            full = (long long)ReadFile(dir.path + "/full.wad").size();
        }
        ASSERT_GT(full, 1000000);
        for (long long limit : {0LL, 12LL, full / 3, full * 2 / 3, full - 16LL * kLumps, full - 1})
        {
            RunOptions l;
            l.fsizelimit = limit;
            ExpectRefusedAtEveryCount("limit " + std::to_string(limit), mode, wad,
                                      "No puede escribir el archivo out.wad\n", l);
        }
    }
}

// Memory that runs out in a worker: lumps whose expansions take 16 MB each,
// or whose compressions take 8 MB, under an address space limit that the
// read of one fits in but not its work beside it. Without the limit the same
// inputs go through.
TEST(Parallel, MemoryRunsOutInAWorker)
{
    if (HasRunner() || ToolSanitized())
    {
        GTEST_SKIP() << "no address space limit under a runner or the sanitizers";
    }
    const int size = 16 << 20;
    std::string zeros((size_t)size, '\0');
    std::string stream = OracleStream(zeros);
    std::vector<Lump> packed, plain;
    for (int i = 0; i < 4; i++)
    {
        packed.push_back({MarkedName(LumpName(i)), stream, size});
        plain.push_back({LumpName(i), Text(1 << 20, (unsigned)i)});
    }
    RunOptions l;
    l.aslimit = 20LL << 20;
    ExpectRefusedAtEveryCount("expansions", "-DECODE", BuildWad(packed), "Memoria insuficiente\n",
                              l);
    plain[2].data = Text(8 << 20, 99);
    ExpectRefusedAtEveryCount("compressions", "-ENCODE", BuildWad(plain), "Memoria insuficiente\n",
                              l);

    TempDir tmp = Folder(BuildWad(packed));
    const std::string& dir = tmp.path;
    RunResult r = RunVorlan(dir, {"-DECODE", "in.wad", "out.wad"});
    EXPECT_EQ(r.out, "Decomprimiendo in.wad...\n" + kPrompt);
    WriteFile(dir + "/in.wad", BuildWad(plain));
    r = RunVorlan(dir, {"-ENCODE", "in.wad", "out.wad"});
    EXPECT_EQ(r.out, "Comprimiendo out.wad...\n" + kPrompt);
}

// Workers whose memory runs out: under an address space limit a run that
// asks for 64 workers goes on with those that got their memory, down to
// none (the calling thread alone, as with VORLAN_THREADS=1). Wherever the
// run on one thread gets through, with 1 MiB to spare for the pool's own
// arrays, the run with 64 gets through too, with the same bytes; further
// up, where some workers get their windows and others do not, with 3 and
// 64. Below that, down to the least limit under which the tool starts at
// all, every run with 64 ends with its line, never by a signal: where the
// pool's own arrays cannot be had, too. Each limit is found by bisection,
// to 64 KiB, on this machine.
TEST(Parallel, WorkersThatCannotGetTheirMemory)
{
    ThreadsReset reset;
    if (HasRunner() || ToolSanitized())
    {
        GTEST_SKIP() << "no address space limit under a runner or the sanitizers";
    }
    std::vector<Lump> lumps;
    for (int i = 0; i < 100; i++)
    {
        std::string data = Text(5000 + (size_t)(i * 7919) % 15000, (unsigned)i + 7);
        if (i % 2 == 1)
        {
            lumps.push_back({MarkedName(LumpName(i)), OracleStream(data), (int32_t)data.size()});
        }
        else
        {
            lumps.push_back({LumpName(i), data});
        }
    }
    const std::string wad = BuildWad(lumps);
    const long long kStep = 64 << 10;
    for (const char* mode : {"-ENCODE", "-DECODE"})
    {
        SCOPED_TRACE(mode);
        TempDir tmp = InputFolder(wad);
        const std::string& dir = tmp.path;
        SetThreads("1");
        RunVorlan(dir, {mode, "in.wad", "out.wad"});
        const std::string expect = ReadFile(dir + "/out.wad");
        ASSERT_GT(expect.size(), 12u);
        const std::string done = Progress(mode) + kPrompt;
        auto run = [&](const char* threads, long long limit)
        {
            unlink((dir + "/out.wad").c_str());
            SetThreads(threads);
            RunOptions o;
            o.aslimit = limit;
            o.stderrpath = "/dev/null"; // the loader's complaints, far down
            return RunVorlan(dir, {mode, "in.wad", "out.wad"}, o);
        };
        auto through = [&](const RunResult& r)
        { return r.out == done && ReadFile(dir + "/out.wad") == expect; };
        auto started = [](const RunResult& r) { return r.status == 1 && r.signal == 0; };
        // The least limit that passes: the one given fails, hi passes.
        auto least = [&](long long lo, long long hi, const std::function<bool(long long)>& passes)
        {
            while (hi - lo > kStep)
            {
                long long mid = (lo + hi) / 2 / kStep * kStep;
                (passes(mid) ? hi : lo) = mid;
            }
            return hi;
        };
        const long long top = 1LL << 30;
        ASSERT_TRUE(through(run("1", top)));
        long long alone = least(0, top, [&](long long l) { return through(run("1", l)); });
        long long start = least(0, alone, [&](long long l) { return started(run("1", l)); });
        for (long long limit = start; limit <= alone + (2 << 20); limit += kStep)
        {
            SCOPED_TRACE("limit " + std::to_string(limit) + ", one thread gets through from " +
                         std::to_string(alone));
            RunResult r = run("64", limit);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, 1);
            if (limit >= alone + (1 << 20) || r.out == done)
            {
                EXPECT_TRUE(through(r)) << r.out;
            }
        }
        // Higher up, some workers get their windows and others do not.
        for (long long extra : {4, 8, 16, 32})
        {
            for (const char* threads : {"3", "64"})
            {
                SCOPED_TRACE(std::string("VORLAN_THREADS=") + threads + ", limit " +
                             std::to_string(extra) + " MiB above one thread's");
                RunResult r = run(threads, alone + (extra << 20));
                EXPECT_TRUE(through(r)) << r.out;
            }
        }
    }
}

// Bytes of the one file in dir that before does not list, or -1 when there
// is none.
static long long TemporaryOutputSize(const std::string& dir, const std::vector<std::string>& before)
{
    for (const std::string& name : ListDir(dir))
    {
        if (std::find(before.begin(), before.end(), name) == before.end())
        {
            struct stat st;
            return stat((dir + "/" + name).c_str(), &st) == 0 ? (long long)st.st_size : -1;
        }
    }
    return -1;
}

// SIGINT while the workers run: the run ends by the signal, the temporary
// output goes, and MAPOUT keeps its old bytes.
TEST(Parallel, InterruptLeavesNothing)
{
    ThreadsReset reset;
    if (HasRunner())
    {
        GTEST_SKIP() << "signals are not delivered the same way through a runner";
    }
    // 120 MB: the pool writes its first bytes once a worker's first run of
    // jobs is done, and under ThreadSanitizer on a loaded machine 40 MB had
    // been finished before the signal could reach the run.
    std::vector<Lump> lumps;
    for (int i = 0; i < 600; i++)
    {
        lumps.push_back({LumpName(i), Text(200000, (unsigned)i)});
    }
    std::string wad = BuildWad(lumps);
    for (const char* threads : {"3", ""})
    {
        for (int sig : {SIGINT, SIGTERM})
        {
            SCOPED_TRACE(std::string(strsignal(sig)) + " VORLAN_THREADS=" + threads);
            SetThreads(threads);
            TempDir tmp = Folder(wad);
            const std::string& dir = tmp.path;
            std::vector<std::string> before = ListDir(dir);
            RunningVorlan run;
            ASSERT_TRUE(StartVorlan(dir, {"-ENCODE", "in.wad", "out.wad"}, RunOptions(), &run));
            // Until the temporary output holds lump bytes: the workers are
            // busy then, with most of the 120 MB still ahead. Waiting a
            // fixed time instead let a fast build finish first.
            long long written = 0;
            for (int wait = 0; wait < 20000 && written <= 12; wait++)
            {
                written = TemporaryOutputSize(dir, before);
                if (written <= 12)
                {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
            EXPECT_GT(written, 12);
            kill(run.pid, sig);
            RunResult r = FinishVorlan(&run);
            EXPECT_EQ(r.signal, sig);
            // The progress line may still be in the tool's buffer.
            EXPECT_EQ(std::string("Comprimiendo out.wad...\n").compare(0, r.out.size(), r.out), 0)
                << r.out;
            EXPECT_TRUE(ReadFile(dir + "/in.wad") == wad);
            EXPECT_EQ(ReadFile(dir + "/out.wad"), kOldOutput);
            EXPECT_EQ(ListDir(dir), before);
        }
    }
}
