// SPDX-License-Identifier: MIT
// Runs that must stop, and runs that replace their own input.
//
// Every refused run prints one line, waits for one key, ends with status 1,
// leaves MAPIN's bytes as they were, leaves MAPOUT absent or with its old
// bytes, and leaves no temporary file behind. The inputs are built here,
// the runs go through the real binary, some under a file size or address
// space limit, without root's rights, or killed while they wait for a key.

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
#include <grp.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The tests are built with the tool's flags, so a sanitized test program
// runs a sanitized tool, which needs a large address space of its own.
#if defined(__SANITIZE_ADDRESS__)
#define TOOL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOOL_SANITIZED 1
#endif
#endif
#ifndef TOOL_SANITIZED
#define TOOL_SANITIZED 0
#endif

namespace
{

const std::string kPrompt = "Presione una tecla para continuar ...\n";
const std::string kOldOutput = "the output of an earlier run";
const std::string kTextures = "STARTAN3\nSUPPORT2\n";
const std::string kFlats = "FLOOR4_8\nCEIL3_5\n";

// How a child run is set up beyond its arguments.
struct ChildSetup
{
    long long fsizelimit = -1; // RLIMIT_FSIZE in bytes, -1 for none
    long long aslimit = -1;    // RLIMIT_AS in bytes, -1 for none
    bool unprivileged = false; // as root, run as nobody so permissions count
};

bool HasRunner()
{
    const char* runner = getenv("VORLAN_RUNNER");
    return runner != nullptr && *runner != '\0';
}

// Removes the folder of PublicCopy's file when the test program ends.
std::string publicdir;

void RemovePublicCopy()
{
    RemoveTree(publicdir);
}

// A copy of the binary in a folder that anyone may enter, for runs as nobody:
// the build folder may lie where only root can reach it.
std::string PublicCopy(const std::string& binary)
{
    static const std::string path = [&binary]
    {
        publicdir = MakeTempDir();
        atexit(RemovePublicCopy);
        chmod(publicdir.c_str(), 0755);
        std::string p = publicdir + "/vorlan";
        WriteFile(p, ReadFile(binary));
        chmod(p.c_str(), 0755);
        return p;
    }();
    return path;
}

// Whether nobody can reach a folder: every folder on its path must let
// others pass.
bool OthersCanEnter(const std::string& dir)
{
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1))
    {
        struct stat st;
        std::string prefix = dir.substr(0, at);
        if (stat(prefix.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
        {
            return false;
        }
        if (at == std::string::npos)
        {
            return true;
        }
    }
}

// Whether runs as nobody can work here: not as root, or with temporary
// folders inside a folder that nobody can reach.
bool NobodyCanRun()
{
    if (geteuid() != 0)
    {
        return true;
    }
    std::string dir = MakeTempDir();
    bool ok = OthersCanEnter(dir.substr(0, dir.rfind('/')));
    RemoveTree(dir);
    return ok;
}

std::vector<std::string> Command(const std::vector<std::string>& args, bool unprivileged)
{
    std::string binary = VorlanBinary();
    if (unprivileged && geteuid() == 0)
    {
        binary = PublicCopy(binary);
    }
    return VorlanCommand(binary, args);
}

// Starts the tool in dir with stdin from stdinfd and stdout into a pipe whose
// read end goes to *outfd.
pid_t Start(const std::string& dir, const std::vector<std::string>& args, int stdinfd, int* outfd,
            const ChildSetup& setup)
{
    std::vector<std::string> argvs = Command(args, setup.unprivileged);
    int p[2];
    if (pipe(p) != 0)
    {
        ADD_FAILURE() << "pipe failed";
        return -1;
    }
    // Nothing may be allocated between the fork and the exec.
    std::vector<char*> cargv = ExecArgv(argvs);
    pid_t pid = fork();
    if (pid == 0)
    {
        close(p[0]);
        if (setup.fsizelimit >= 0)
        {
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = (rlim_t)setup.fsizelimit;
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            {
                _exit(125);
            }
        }
        if (setup.aslimit >= 0)
        {
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = (rlim_t)setup.aslimit;
            if (setrlimit(RLIMIT_AS, &rl) != 0)
            {
                _exit(125);
            }
        }
        if (setup.unprivileged && geteuid() == 0)
        {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            {
                _exit(126);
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

// What the tool writes to fd until it has written want, or until the pipe
// closes: want itself when the run got there with nothing before it.
static std::string ReadUntil(int fd, const std::string& want)
{
    std::string out;
    char buf[256];
    while (out.find(want) == std::string::npos)
    {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
        {
            break;
        }
        out.append(buf, (size_t)n);
    }
    return out;
}

// Reads the child's output to its end and waits for it.
RunResult Finish(pid_t pid, int outfd, std::string out)
{
    RunResult r;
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

RunResult RunChild(const std::string& dir, const std::vector<std::string>& args,
                   const ChildSetup& setup = ChildSetup())
{
    int in = open(KeysPath().c_str(), O_RDONLY);
    if (in < 0)
    {
        ADD_FAILURE() << "no keys file";
        return RunResult();
    }
    int outfd = -1;
    pid_t pid = Start(dir, args, in, &outfd, setup);
    RunResult r = Finish(pid, outfd, "");
    r.stdinoffset = lseek(in, 0, SEEK_CUR);
    close(in);
    return r;
}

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

// Overwrites entry i of the directory of a WAD image.
std::string SetEntry(std::string wad, int i, int32_t filepos, int32_t size)
{
    size_t at = (size_t)GetLE32(wad, 8) + 16 * (size_t)i;
    wad.replace(at, 8, LE32(filepos) + LE32(size));
    return wad;
}

std::string SetHeader(std::string wad, int32_t numlumps, int32_t infotableofs)
{
    wad.replace(4, 8, LE32(numlumps) + LE32(infotableofs));
    return wad;
}

// A WAD with its directory right behind the header and the lump data after
// it, so that the last lump's bytes end the file.
std::string DirectoryFirst(const std::vector<WadEntry>& entries, const std::string& data)
{
    int32_t datapos = 12 + 16 * (int32_t)entries.size();
    std::string dir;
    for (const WadEntry& e : entries)
    {
        dir += LE32(datapos + e.filepos) + LE32(e.size) + Name8(e.name);
    }
    return "PWAD" + LE32((int32_t)entries.size()) + LE32(12) + dir + data;
}

std::string Marked(const std::string& name)
{
    std::string n = Name8(name);
    n[0] = (char)((unsigned char)n[0] | 0x80);
    return n;
}

std::string Compress(const std::string& data)
{
    int olen = 0;
    unsigned char* out = encode((unsigned char*)data.data(), (int)data.size(), &olen);
    std::string s((const char*)out, (size_t)olen);
    free(out);
    return s;
}

// Bytes that do not compress: each lump must keep its length.
std::string Noise(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
    {
        seed = seed * 1103515245u + 12345u;
        s[i] = (char)(seed >> 23);
    }
    return s;
}

// Map lumps of every kind with data in the three converted ones, so that an
// entry of each writer can be damaged.
std::vector<Lump> FullMap(bool psx)
{
    return MapLumps(psx, std::string(60, 's'), std::string(16, 'v'), std::string(56, 'e'));
}

struct Refusal
{
    std::string label;
    std::string mode;
    std::string wad;
    std::string line;
    std::string textures = kTextures; // "" with notextures: no such file
    std::string flats = kFlats;
    bool notextures = false;
    bool noflats = false;
    bool early = false; // refused before the mode's progress line
    std::string mapout = "out.wad";
    ChildSetup setup;
};

// What a refused or interrupted run must leave as it was: MAPIN's bytes, an
// old MAPOUT's bytes when there was one, and the folder's listing (so no
// temporary file either).
void ExpectLeftAsItWas(const std::string& dir, const std::string& wad, bool oldout,
                       const std::vector<std::string>& before)
{
    EXPECT_EQ(ReadFile(dir + "/in.wad"), wad);
    if (oldout)
    {
        EXPECT_EQ(ReadFile(dir + "/out.wad"), kOldOutput);
    }
    EXPECT_EQ(ListDir(dir), before);
}

// Runs a refused case twice, with MAPOUT absent and with an old MAPOUT, and
// checks everything a refused run must leave as it was.
void ExpectRefused(const Refusal& c)
{
    for (int withold = 0; withold < 2; withold++)
    {
        SCOPED_TRACE(c.label + " " + c.mode + (withold ? " (old MAPOUT)" : " (no MAPOUT)"));
        std::string dir = MakeTempDir();
        if (!c.notextures)
        {
            WriteFile(dir + "/TEXTURES.txt", c.textures);
        }
        if (!c.noflats)
        {
            WriteFile(dir + "/FLATS.txt", c.flats);
        }
        WriteFile(dir + "/in.wad", c.wad);
        bool plainout = c.mapout == "out.wad";
        if (withold && plainout)
        {
            WriteFile(dir + "/out.wad", kOldOutput);
        }
        std::vector<std::string> before = ListDir(dir);

        RunResult r = RunChild(dir, {c.mode, "in.wad", c.mapout}, c.setup);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, (c.early ? "" : Progress(c.mode)) + c.line);
        EXPECT_EQ(r.stdinoffset, 1) << "one key wait";
        ExpectLeftAsItWas(dir, c.wad, withold && plainout, before);
        RemoveTree(dir);
    }
}

const char* const kAllModes[] = {"-ENCODE", "-DECODE", "-PC2PSX", "-DOOM2FINAL", "-FINAL2DOOM"};

std::string MapFor(const std::string& mode)
{
    return BuildWad(FullMap(mode != "-PC2PSX"));
}

} // namespace

// A header or directory that does not fit the file is refused in every mode
// before MAPOUT is touched. A huge count is refused before the directory is
// allocated: it would be "Memoria insuficiente" otherwise.
TEST(Failure, HeaderAndDirectory)
{
    const std::string head = "Cabecera incompleta en el archivo in.wad\n";
    const std::string dir = "Directorio no valido en el archivo in.wad\n";
    struct Case
    {
        std::string label;
        std::string wad;
        std::string line;
    };
    std::string map = BuildWad(FullMap(true));
    int32_t len = (int32_t)map.size();
    int32_t ofs = GetLE32(map, 8);
    std::vector<Case> cases = {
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
    for (const Case& k : cases)
    {
        for (const char* mode : kAllModes)
        {
            Refusal c;
            c.label = k.label;
            c.mode = mode;
            c.wad = k.wad;
            c.line = k.line;
            ExpectRefused(c);
        }
    }
}

// An entry whose data lies outside the file is refused in every mode, for
// each kind of lump writer: 2 is a plain copy everywhere, 3 the sidedef
// converter, 4 the vertex converter and 8 the sector converter in the modes
// that convert them. A size that no file could hold is refused, not
// allocated.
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
    const char* const names[] = {"", "", "LINEDEFS", "SIDEDEFS", "VERTEXES", "", "", "", "SECTORS"};
    for (const char* mode : kAllModes)
    {
        std::string map = MapFor(mode);
        int32_t len = (int32_t)map.size();
        for (int lump : lumps)
        {
            int32_t size = GetLE32(map, (size_t)GetLE32(map, 8) + 16 * (size_t)lump + 4);
            for (const Damage& d : damages)
            {
                Refusal c;
                c.label = std::string(names[lump]) + ", " + d.label;
                c.mode = mode;
                c.wad = SetEntry(map, lump, d.pastend ? len + d.filepos : d.filepos,
                                 d.size ? d.size : size);
                c.line = "Lump " + std::string(names[lump]) + " fuera del archivo\n";
                ExpectRefused(c);
            }
        }
    }

    // An entry behind the map's own lumps is copied too, so it is checked.
    std::vector<Lump> extra = FullMap(true);
    extra.push_back({"EXTRA", "extra bytes"});
    std::string wad = BuildWad(extra);
    for (const char* mode : kAllModes)
    {
        Refusal c;
        c.label = "entry behind the plan";
        c.mode = mode;
        c.wad = SetEntry(wad, 13, (int32_t)wad.size() - 4, 11);
        c.line = "Lump EXTRA fuera del archivo\n";
        ExpectRefused(c);
    }
}

// A marked lump's size is its expanded length, so under -DECODE and -ENCODE
// only its stream has to lie inside the file, and its size may run past the
// end. A stream that itself runs off the end is refused. The map modes take
// no marked lump into a map.
TEST(Failure, MarkedLumpAtTheEnd)
{
    const std::string data = std::string(300, 'a') + Noise(100, 7) + std::string(200, 'b');
    const std::string stream = Compress(data);
    ASSERT_LT(stream.size() + 16, data.size());
    std::vector<WadEntry> entries = {{0, 5, "FIRST"}, {5, (int32_t)data.size(), Marked("DATA")}};
    std::string good = DirectoryFirst(entries, "hello" + stream);

    // -DECODE expands it.
    {
        std::string dir = MakeTempDir();
        WriteNameFiles(dir, {"STARTAN3"}, {"FLOOR4_8"});
        WriteFile(dir + "/in.wad", good);
        RunResult r = RunChild(dir, {"-DECODE", "in.wad", "out.wad"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Decomprimiendo in.wad...\n" + kPrompt);
        std::string out = ReadFile(dir + "/out.wad");
        Wad w = ParseWad(out);
        ASSERT_EQ(w.entries.size(), 2u);
        EXPECT_EQ(w.entries[1].name, Name8("DATA"));
        EXPECT_EQ(EntryData(out, w.entries[1]), data);
        RemoveTree(dir);
    }
    // -ENCODE stores the stream as it is, under the same name and size.
    {
        std::string dir = MakeTempDir();
        WriteNameFiles(dir, {"STARTAN3"}, {"FLOOR4_8"});
        WriteFile(dir + "/in.wad", good);
        RunResult r = RunChild(dir, {"-ENCODE", "in.wad", "out.wad"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Comprimiendo out.wad...\n" + kPrompt);
        std::string out = ReadFile(dir + "/out.wad");
        Wad w = ParseWad(out);
        ASSERT_EQ(w.entries.size(), 2u);
        EXPECT_EQ(w.entries[1].name, Marked("DATA"));
        EXPECT_EQ(w.entries[1].size, (int32_t)data.size());
        std::string stored = out.substr((size_t)w.entries[1].filepos,
                                        (size_t)(w.infotableofs - w.entries[1].filepos));
        EXPECT_EQ(stored, stream);
        RemoveTree(dir);
    }

    const std::string cut = stream.substr(0, stream.size() - 2); // no terminator
    struct Case
    {
        std::string label;
        std::string mode;
        std::string wad;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"stream without its end", "-DECODE", DirectoryFirst(entries, "hello" + cut),
         "Lump DATA comprimido no valido\n"},
        {"stream without its end", "-ENCODE", DirectoryFirst(entries, "hello" + cut),
         "Lump DATA comprimido no valido\n"},
        {"stream of one byte", "-DECODE", DirectoryFirst(entries, "hello" + stream.substr(0, 1)),
         "Lump DATA comprimido no valido\n"},
        {"stream of one byte", "-ENCODE", DirectoryFirst(entries, "hello" + stream.substr(0, 1)),
         "Lump DATA comprimido no valido\n"},
        {"stream past the end", "-DECODE",
         SetEntry(good, 1, (int32_t)good.size(), (int32_t)data.size()),
         "Lump DATA fuera del archivo\n"},
        {"stream at a negative filepos", "-ENCODE", SetEntry(good, 1, -3, (int32_t)data.size()),
         "Lump DATA fuera del archivo\n"},
    };
    for (const Case& k : cases)
    {
        Refusal c;
        c.label = k.label;
        c.mode = k.mode;
        c.wad = k.wad;
        c.line = k.line;
        ExpectRefused(c);
    }

    // A map mode refuses the marked LINEDEFS lump for what it is, though its
    // size runs past the end.
    std::vector<Lump> lumps = FullMap(true);
    std::string map = BuildWad(lumps);
    size_t at = (size_t)GetLE32(map, 8) + 16 * 2;
    map[at + 8] = (char)((unsigned char)map[at + 8] | 0x80);
    map = SetEntry(map, 2, GetLE32(map, at), (int32_t)map.size());
    for (const char* mode : {"-DOOM2FINAL", "-FINAL2DOOM"})
    {
        Refusal c;
        c.label = "marked lump in a map mode";
        c.mode = mode;
        c.wad = map;
        c.line = "Lump LINEDEFS comprimido, use -DECODE antes\n";
        ExpectRefused(c);
    }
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
    std::vector<WadEntry> entries = {{0, INT32_MAX, Marked("BIG")}, {0, 0, "EMPTY"}};
    std::string wad = DirectoryFirst(entries, stream);
    ChildSetup s;
    if (!HasRunner() && !TOOL_SANITIZED && getenv("VORLAN_SANITIZED") == nullptr)
    {
        s.aslimit = 512LL << 20;
    }
    std::string dir = MakeTempDir();
    WriteFile(dir + "/TEXTURES.txt", kTextures);
    WriteFile(dir + "/FLATS.txt", kFlats);
    WriteFile(dir + "/in.wad", wad);
    RunResult r = RunChild(dir, {"-DECODE", "in.wad", "out.wad"}, s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Decomprimiendo in.wad...\n" + kPrompt);
    std::string out = ReadFile(dir + "/out.wad");
    Wad w = ParseWad(out);
    ASSERT_EQ(w.entries.size(), 2u);
    EXPECT_EQ(w.entries[0].name, Name8("BIG"));
    EXPECT_EQ(EntryData(out, w.entries[0]), data);
    EXPECT_EQ(w.entries[1].size, 0);
    RemoveTree(dir);

    // -ENCODE stores the stream as it is, and the size with it.
    dir = MakeTempDir();
    WriteFile(dir + "/TEXTURES.txt", kTextures);
    WriteFile(dir + "/FLATS.txt", kFlats);
    WriteFile(dir + "/in.wad", wad);
    r = RunChild(dir, {"-ENCODE", "in.wad", "out.wad"}, s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Comprimiendo out.wad...\n" + kPrompt);
    EXPECT_EQ(ReadFile(dir + "/out.wad"), "PWAD" + LE32(2) + LE32(12 + (int32_t)stream.size()) +
                                              stream + LE32(12) + LE32(INT32_MAX) + Marked("BIG") +
                                              LE32(12 + (int32_t)stream.size()) + LE32(0) +
                                              Name8("EMPTY"));
    RemoveTree(dir);
}

// Memory that runs out while a lump is held whole is reported, and the run
// cleans up: a stream that expands to 32 MB, and 32 MB to compress, under an
// address space limit of 24 MB, in both modes that hold a lump in memory.
// Without the limit the same input goes through, so it is the limit that
// stops the run.
TEST(Failure, MemoryRunsOut)
{
    if (HasRunner() || TOOL_SANITIZED || getenv("VORLAN_SANITIZED") != nullptr)
    {
        GTEST_SKIP() << "no address space limit under a runner or the sanitizers";
    }
    const int size = 32 << 20;
    const std::string stream = Compress(std::string((size_t)size, '\0'));
    ASSERT_LT(stream.size(), (size_t)size / 6);
    const std::string packed = DirectoryFirst({{0, size, Marked("ZEROS")}}, stream);
    const std::string plain = DirectoryFirst({{0, size, "ZEROS"}}, std::string((size_t)size, '\0'));
    std::string dir = MakeTempDir();
    WriteFile(dir + "/TEXTURES.txt", kTextures);
    WriteFile(dir + "/FLATS.txt", kFlats);
    WriteFile(dir + "/out.wad", kOldOutput);
    for (const char* mode : {"-DECODE", "-ENCODE"})
    {
        SCOPED_TRACE(mode);
        const std::string& wad = std::string(mode) == "-DECODE" ? packed : plain;
        WriteFile(dir + "/in.wad", wad);
        std::vector<std::string> before = ListDir(dir);
        ChildSetup s;
        s.aslimit = 24LL << 20;
        RunResult r = RunChild(dir, {mode, "in.wad", "out.wad"}, s);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, Progress(mode) + "Memoria insuficiente\n");
        EXPECT_EQ(r.stdinoffset, 1);
        ExpectLeftAsItWas(dir, wad, true, before);

        r = RunChild(dir, {mode, "in.wad", "out.wad"});
        EXPECT_EQ(r.out, Progress(mode) + kPrompt);
        WriteFile(dir + "/out.wad", kOldOutput);
    }
    RemoveTree(dir);
}

// Bytes of memory the machine can still give, from /proc/meminfo; 0 when
// unknown.
static long long MemoryAvailable()
{
    FILE* f = fopen("/proc/meminfo", "r");
    if (f == nullptr)
    {
        return 0;
    }
    char line[256];
    long long kb = 0;
    while (fgets(line, sizeof(line), f) != nullptr)
    {
        if (sscanf(line, "MemAvailable: %lld kB", &kb) == 1)
        {
            break;
        }
    }
    fclose(f);
    return kb * 1024;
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
    if (HasRunner() || TOOL_SANITIZED || getenv("VORLAN_SANITIZED") != nullptr)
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
        std::string wad =
            DirectoryFirst({{0, 5, "FIRST"}, {5, claim, Marked("HUGE")}}, "hello" + stream);
        Refusal c;
        c.label = "claim " + std::to_string(claim);
        c.mode = "-DECODE";
        c.wad = wad;
        c.line = "El archivo out.wad pasaria de 2 GB\n";
        c.setup.aslimit = 1LL << 30;
        ExpectRefused(c);
    }

    std::string wad =
        DirectoryFirst({{0, 5, "FIRST"}, {5, INT32_MAX, Marked("HUGE")}}, "hello" + stream);
    std::string dir = MakeTempDir();
    WriteFile(dir + "/TEXTURES.txt", kTextures);
    WriteFile(dir + "/FLATS.txt", kFlats);
    WriteFile(dir + "/in.wad", wad);
    ChildSetup s;
    s.aslimit = 1LL << 30;
    RunResult r = RunChild(dir, {"-ENCODE", "in.wad", "out.wad"}, s);
    EXPECT_EQ(r.out, "Comprimiendo out.wad...\n" + kPrompt);
    std::string out = ReadFile(dir + "/out.wad");
    Wad w = ParseWad(out);
    ASSERT_EQ(w.entries.size(), 2u);
    EXPECT_EQ(w.entries[1].name, Marked("HUGE"));
    EXPECT_EQ(w.entries[1].size, INT32_MAX);
    EXPECT_EQ(w.infotableofs - w.entries[1].filepos, (int32_t)stream.size());
    EXPECT_TRUE(out.compare((size_t)w.entries[1].filepos, stream.size(), stream) == 0);
    RemoveTree(dir);
}

// A lump of almost 2 GB, past the size at which its worst-case stream no
// longer fits an int, is compressed while memory is there, and "-DECODE"
// gives it back. The input is a sparse file of zeros. The run takes a few
// GB and tens of seconds, so it needs a machine with memory to spare.
TEST(Failure, LumpNearTwoGigabytesIsCompressed)
{
    if (TOOL_SANITIZED || getenv("VORLAN_SANITIZED") != nullptr)
    {
        GTEST_SKIP() << "too slow under the sanitizers";
    }
    if (MemoryAvailable() < (8LL << 30))
    {
        GTEST_SKIP() << "needs 8 GB of free memory";
    }
    const int32_t size = 2000000000; // LZ_BOUND of this passes INT_MAX
    ASSERT_GT((long long)size + size / 8 + 3, (long long)INT32_MAX);
    std::string dir = MakeTempDir();
    WriteFile(dir + "/TEXTURES.txt", kTextures);
    WriteFile(dir + "/FLATS.txt", kFlats);
    {
        std::string head = "PWAD" + LE32(1) + LE32(12 + size);
        std::string entry = LE32(12) + LE32(size) + Name8("ZEROS");
        int fd = open((dir + "/in.wad").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, head.data(), head.size()), (ssize_t)head.size());
        ASSERT_EQ(pwrite(fd, entry.data(), entry.size(), 12 + (off_t)size), (ssize_t)entry.size());
        close(fd);
    }
    RunResult r = RunChild(dir, {"-ENCODE", "in.wad", "enc.wad"});
    EXPECT_EQ(r.out, "Comprimiendo enc.wad...\n" + kPrompt);
    std::string enc = ReadFile(dir + "/enc.wad");
    Wad w = ParseWad(enc);
    ASSERT_EQ(w.entries.size(), 1u);
    EXPECT_EQ(w.entries[0].name, Marked("ZEROS"));
    EXPECT_EQ(w.entries[0].size, size);
    EXPECT_LT(w.infotableofs, size / 4);
    enc.clear();
    unlink((dir + "/in.wad").c_str());

    r = RunChild(dir, {"-DECODE", "enc.wad", "dec.wad"});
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
    RemoveTree(dir);
}

// The map modes need the whole map in the directory.
TEST(Failure, DirectoryShorterThanThePlan)
{
    struct Case
    {
        std::string mode;
        bool psx;
        int entries;
        int needed;
    };
    const std::vector<Case> cases = {
        {"-PC2PSX", false, 10, 11},
        {"-DOOM2FINAL", true, 12, 13},
        {"-FINAL2DOOM", true, 12, 13},
        {"-DOOM2FINAL", false, 11, 13},
    };
    for (const Case& k : cases)
    {
        std::vector<Lump> lumps = FullMap(k.psx);
        lumps.resize((size_t)k.entries);
        Refusal c;
        c.label = std::to_string(k.entries) + " entries";
        c.mode = k.mode;
        c.wad = BuildWad(lumps);
        c.line = "El archivo in.wad tiene " + std::to_string(k.entries) + " lumps y el modo " +
                 k.mode + " necesita " + std::to_string(k.needed) + "\n";
        ExpectRefused(c);
    }
}

// Name files are read first, in every mode: a missing one, or a name that
// does not fit a 9-byte slot, ends the run before MAPIN is opened.
TEST(Failure, NameFiles)
{
    struct Case
    {
        std::string label;
        std::string textures;
        std::string flats;
        bool notextures;
        bool noflats;
        std::string line;
    };
    const std::string long64 = std::string(64, 'N');
    const std::vector<Case> cases = {
        {"no TEXTURES.txt", "", kFlats, true, false, "No encuentra el archivo TEXTURES.txt\n"},
        {"no FLATS.txt", kTextures, "", false, true, "No encuentra el archivo FLATS.txt\n"},
        {"neither", "", "", true, true, "No encuentra el archivo TEXTURES.txt\n"},
        {"9-character texture", "STARTAN3\nABCDEFGHI\n", kFlats, false, false,
         "Nombre demasiado largo en TEXTURES.txt: ABCDEFGHI\n"},
        {"9-character flat at the end", kTextures, "FLOOR4_8 NUKAGE1xx", false, false,
         "Nombre demasiado largo en FLATS.txt: NUKAGE1xx\n"},
        {"long name is shown cut", kTextures, long64 + "TAIL\n", false, false,
         "Nombre demasiado largo en FLATS.txt: " + long64 + "\n"},
        {"both too long", "TEXTURE99\n", "FLAT12345\n", false, false,
         "Nombre demasiado largo en TEXTURES.txt: TEXTURE99\n"},
    };
    for (const Case& k : cases)
    {
        for (const char* mode : kAllModes)
        {
            Refusal c;
            c.label = k.label;
            c.mode = mode;
            c.wad = MapFor(mode);
            c.textures = k.textures;
            c.flats = k.flats;
            c.notextures = k.notextures;
            c.noflats = k.noflats;
            c.early = true;
            c.line = k.line;
            ExpectRefused(c);
        }
    }
}

// MAPOUT that cannot be created: a missing folder, a path under a file, a
// folder in its place. Nothing is left anywhere.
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
    };
    for (const char* mode : kAllModes)
    {
        for (const Case& k : cases)
        {
            SCOPED_TRACE(std::string(mode) + " " + k.mapout);
            std::string dir = MakeTempDir();
            WriteFile(dir + "/TEXTURES.txt", kTextures);
            WriteFile(dir + "/FLATS.txt", kFlats);
            std::string wad = MapFor(mode);
            WriteFile(dir + "/in.wad", wad);
            if (k.asfolder)
            {
                mkdir((dir + "/" + k.mapout).c_str(), 0755);
            }
            std::vector<std::string> before = ListDir(dir);
            RunResult r = RunChild(dir, {mode, "in.wad", k.mapout});
            EXPECT_EQ(r.status, 1);
            std::string progress = std::string(mode) == "-ENCODE"
                                       ? "Comprimiendo " + k.mapout + "...\n"
                                       : Progress(mode);
            EXPECT_EQ(r.out, progress + "No puede crear el archivo " + k.mapout + "\n");
            EXPECT_EQ(r.stdinoffset, 1);
            EXPECT_EQ(ReadFile(dir + "/in.wad"), wad);
            EXPECT_EQ(ListDir(dir), before);
            if (k.asfolder)
            {
                EXPECT_EQ(ListDir(dir + "/" + k.mapout), std::vector<std::string>());
            }
            RemoveTree(dir);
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
    for (const char* mode : kAllModes)
    {
        for (const Case& k : cases)
        {
            SCOPED_TRACE(std::string(mode) + " " + k.label);
            std::string dir = MakeTempDir();
            WriteFile(dir + "/TEXTURES.txt", kTextures);
            WriteFile(dir + "/FLATS.txt", kFlats);
            std::string wad = MapFor(mode);
            WriteFile(dir + "/in.wad", wad);
            std::string node = dir + "/node";
            if (k.device)
            {
                // Making a device node needs root.
                if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                {
                    RemoveTree(dir);
                    continue;
                }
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
            RunResult r = RunChild(dir, {mode, "in.wad", mapout});
            EXPECT_EQ(r.status, 1);
            std::string progress = std::string(mode) == "-ENCODE"
                                       ? "Comprimiendo " + mapout + "...\n"
                                       : Progress(mode);
            EXPECT_EQ(r.out, progress + "No puede crear el archivo " + mapout + "\n");
            EXPECT_EQ(ListDir(dir), before);
            struct stat st;
            ASSERT_EQ(lstat(node.c_str(), &st), 0);
            EXPECT_TRUE(k.device ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode));
            if (k.link)
            {
                ASSERT_EQ(lstat((dir + "/out.wad").c_str(), &st), 0);
                EXPECT_TRUE(S_ISLNK(st.st_mode));
            }
            RemoveTree(dir);
        }
    }
}

// Without write permission on MAPOUT's folder, or on an existing MAPOUT, the
// run is refused and MAPOUT keeps its bytes. Root is not stopped by
// permission bits, so as root the tool runs as nobody.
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
    };
    const std::vector<Case> cases = {
        {"read-only folder", 0555, false, 0},
        {"read-only folder, old MAPOUT", 0555, true, 0644},
        {"read-only MAPOUT", 0777, true, 0444},
    };
    for (const char* mode : {"-ENCODE", "-PC2PSX"})
    {
        for (const Case& k : cases)
        {
            SCOPED_TRACE(std::string(mode) + " " + k.label);
            std::string dir = MakeTempDir();
            WriteFile(dir + "/TEXTURES.txt", kTextures);
            WriteFile(dir + "/FLATS.txt", kFlats);
            std::string wad = MapFor(mode);
            WriteFile(dir + "/in.wad", wad);
            if (k.oldout)
            {
                WriteFile(dir + "/out.wad", kOldOutput);
                chmod((dir + "/out.wad").c_str(), k.outmode);
            }
            chmod(dir.c_str(), k.folder);
            std::vector<std::string> before = ListDir(dir);
            ChildSetup s;
            s.unprivileged = true;
            RunResult r = RunChild(dir, {mode, "in.wad", "out.wad"}, s);
            chmod(dir.c_str(), 0700);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, Progress(mode) + "No puede crear el archivo out.wad\n");
            ExpectLeftAsItWas(dir, wad, k.oldout, before);
            RemoveTree(dir);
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
    for (const char* mode : kAllModes)
    {
        SCOPED_TRACE(mode);
        std::string dir = MakeTempDir();
        WriteFile(dir + "/TEXTURES.txt", kTextures);
        WriteFile(dir + "/FLATS.txt", kFlats);
        mkdir((dir + "/in.wad").c_str(), 0755);
        WriteFile(dir + "/out.wad", kOldOutput);
        std::vector<std::string> before = ListDir(dir);
        struct stat st;
        ASSERT_EQ(stat((dir + "/in.wad").c_str(), &st), 0);
        // A folder's length depends on its filesystem; one shorter than a
        // header is refused as such before anything is read.
        std::string line = st.st_size < 12 ? "Cabecera incompleta en el archivo in.wad\n"
                                           : "No puede leer el archivo in.wad\n";
        RunResult r = RunChild(dir, {mode, "in.wad", "out.wad"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, Progress(mode) + line);
        EXPECT_EQ(r.stdinoffset, 1);
        EXPECT_EQ(ReadFile(dir + "/out.wad"), kOldOutput);
        EXPECT_EQ(ListDir(dir), before);
        RemoveTree(dir);
    }
    // Name files that open but cannot be read.
    for (const char* file : {"TEXTURES.txt", "FLATS.txt"})
    {
        SCOPED_TRACE(file);
        std::string dir = MakeTempDir();
        WriteFile(dir + "/TEXTURES.txt", kTextures);
        WriteFile(dir + "/FLATS.txt", kFlats);
        unlink((dir + "/" + file).c_str());
        mkdir((dir + "/" + file).c_str(), 0755);
        std::string wad = MapFor("-DOOM2FINAL");
        WriteFile(dir + "/in.wad", wad);
        WriteFile(dir + "/out.wad", kOldOutput);
        std::vector<std::string> before = ListDir(dir);
        RunResult r = RunChild(dir, {"-DOOM2FINAL", "in.wad", "out.wad"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "No puede leer el archivo " + std::string(file) + "\n");
        EXPECT_EQ(r.stdinoffset, 1);
        ExpectLeftAsItWas(dir, wad, true, before);
        RemoveTree(dir);
    }
    if (!NobodyCanRun())
    {
        SKIP_OR_FAIL_IN_CI("the temporary folder is out of nobody's reach; set TMPDIR");
    }
    for (const char* mode : kAllModes)
    {
        SCOPED_TRACE(std::string(mode) + " unreadable");
        std::string dir = MakeTempDir();
        WriteFile(dir + "/TEXTURES.txt", kTextures);
        WriteFile(dir + "/FLATS.txt", kFlats);
        std::string wad = MapFor(mode);
        WriteFile(dir + "/in.wad", wad);
        chmod((dir + "/in.wad").c_str(), 0);
        chmod(dir.c_str(), 0755);
        std::vector<std::string> before = ListDir(dir);
        ChildSetup s;
        s.unprivileged = true;
        RunResult r = RunChild(dir, {mode, "in.wad", "out.wad"}, s);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, Progress(mode) + "No encuentra el archivo in.wad\n");
        EXPECT_EQ(ListDir(dir), before);
        chmod((dir + "/in.wad").c_str(), 0644);
        EXPECT_EQ(ReadFile(dir + "/in.wad"), wad);
        RemoveTree(dir);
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
    std::string dir = MakeTempDir();
    WriteFile(dir + "/TEXTURES.txt", kTextures);
    WriteFile(dir + "/FLATS.txt", kFlats);
    WriteFile(dir + "/in.wad", wad);
    WriteFile(dir + "/out.wad", kOldOutput);

    // The full output of each mode, without a limit.
    struct Mode
    {
        std::string mode;
        long long full;
    };
    std::vector<Mode> modes = {{"-ENCODE", 0}, {"-DECODE", 0}, {"-PC2PSX", 0}};
    for (Mode& m : modes)
    {
        RunResult r = RunChild(dir, {m.mode, "in.wad", "full.wad"});
        EXPECT_EQ(r.out, (m.mode == "-ENCODE" ? "Comprimiendo full.wad...\n" : Progress(m.mode)) +
                             kPrompt);
        m.full = (long long)ReadFile(dir + "/full.wad").size();
        unlink((dir + "/full.wad").c_str());
    }
    std::vector<std::string> before = ListDir(dir);

    for (const Mode& m : modes)
    {
        ASSERT_GT(m.full, 500000);
        const long long dirsize = 16LL * (m.mode == "-PC2PSX" ? 13 : 11);
        const long long limits[] = {0,          11,        12, 1000, 400000, m.full - dirsize,
                                    m.full - 8, m.full - 1};
        for (long long limit : limits)
        {
            SCOPED_TRACE(m.mode + " limit " + std::to_string(limit));
            ChildSetup s;
            s.fsizelimit = limit;
            RunResult r = RunChild(dir, {m.mode, "in.wad", "out.wad"}, s);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.out, Progress(m.mode) + "No puede escribir el archivo out.wad\n");
            EXPECT_EQ(r.stdinoffset, 1);
            ExpectLeftAsItWas(dir, wad, true, before);
        }
        ChildSetup s;
        s.fsizelimit = m.full;
        RunResult r = RunChild(dir, {m.mode, "in.wad", "out.wad"}, s);
        EXPECT_EQ(r.out, Progress(m.mode) + kPrompt);
        EXPECT_EQ((long long)ReadFile(dir + "/out.wad").size(), m.full);
        WriteFile(dir + "/out.wad", kOldOutput);

        // In place: the input stays whole.
        s.fsizelimit = 400000;
        r = RunChild(dir, {m.mode, "in.wad", "in.wad"}, s);
        EXPECT_EQ(r.out, (m.mode == "-ENCODE" ? "Comprimiendo in.wad...\n" : Progress(m.mode)) +
                             "No puede escribir el archivo in.wad\n");
        EXPECT_EQ(ReadFile(dir + "/in.wad"), wad);
        EXPECT_EQ(ListDir(dir), before);
    }
    RemoveTree(dir);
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
        std::string dir = MakeTempDir();
        WriteNameFiles(dir, {"A"}, {"B"});
        WriteFile(dir + "/in.wad", BuildWad(packed));
        RunChild(dir, {"-ENCODE", "in.wad", "out.wad"});
        packedwad = ReadFile(dir + "/out.wad");
        RemoveTree(dir);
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
        std::string dir = MakeTempDir();
        WriteFile(dir + "/TEXTURES.txt", kTextures);
        WriteFile(dir + "/FLATS.txt", kFlats);
        WriteFile(dir + "/map.wad", in.wad);
        RunResult r = RunChild(dir, {in.mode, "map.wad", "other.wad"});
        std::string expect = ReadFile(dir + "/other.wad");
        ASSERT_FALSE(expect.empty()) << in.mode << ": " << r.out;
        ASSERT_NE(expect, in.wad) << in.mode;
        std::string progress = in.mode == "-ENCODE"   ? "Comprimiendo other.wad...\n"
                               : in.mode == "-DECODE" ? "Decomprimiendo map.wad...\n"
                                                      : "";
        std::string expectout = r.out.substr(progress.size());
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
            r = RunChild(dir, {in.mode, mapin, mapout});
            EXPECT_EQ(r.status, 1);
            std::string prog = in.mode == "-ENCODE"   ? "Comprimiendo " + mapout + "...\n"
                               : in.mode == "-DECODE" ? "Decomprimiendo " + mapin + "...\n"
                                                      : "";
            EXPECT_EQ(r.out, prog + expectout);
            EXPECT_EQ(ReadFile(dir + "/" + mapout), expect);
            EXPECT_EQ(ListDir(dir), before);
            unlink((dir + "/link.wad").c_str());
        }
        RemoveTree(dir);
    }
}

// A run whose console goes away (its stdout a pipe that the reader closed)
// is ended by the next line it prints, and cleans up like an interrupted run.
TEST(InPlace, ClosedConsoleLeavesNothing)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "signals are not delivered the same way through a runner";
    }
    std::vector<Lump> psx = FullMap(true);
    psx[3].data = LE16(0) + LE16(0) + Name8("STARTAN3") + Name8("-") + Name8("-") + LE16(0);
    std::string wad = BuildWad(psx);
    std::string dir = MakeTempDir();
    WriteFile(dir + "/TEXTURES.txt", kTextures);
    WriteFile(dir + "/FLATS.txt", kFlats);
    WriteFile(dir + "/in.wad", wad);
    WriteFile(dir + "/out.wad", kOldOutput);
    std::vector<std::string> before = ListDir(dir);

    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    int outfd = -1;
    pid_t pid = Start(dir, {"-DOOM2FINAL", "in.wad", "out.wad"}, keys[0], &outfd, ChildSetup());
    close(keys[0]);
    const std::string trace = "Texture (STARTAN3 -> ,0)\n";
    ASSERT_EQ(ReadUntil(outfd, trace), trace);
    // The reader goes; the key lets the run go on to its next trace line.
    close(outfd);
    ASSERT_EQ(write(keys[1], "k", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    close(keys[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    ExpectLeftAsItWas(dir, wad, true, before);
    RemoveTree(dir);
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
            std::string dir = MakeTempDir();
            WriteFile(dir + "/TEXTURES.txt", kTextures);
            WriteFile(dir + "/FLATS.txt", kFlats);
            WriteFile(dir + "/in.wad", wad);
            std::string mapout = inplace ? "in.wad" : "out.wad";
            if (!inplace)
            {
                WriteFile(dir + "/out.wad", kOldOutput);
            }
            std::vector<std::string> before = ListDir(dir);

            int keys[2];
            ASSERT_EQ(pipe(keys), 0);
            int outfd = -1;
            pid_t pid =
                Start(dir, {"-DOOM2FINAL", "in.wad", mapout}, keys[0], &outfd, ChildSetup());
            close(keys[0]);
            const std::string trace = "Texture (STARTAN3 -> ,0)\n";
            std::string out = ReadUntil(outfd, trace);
            ASSERT_EQ(out, trace);
            // The temporary output is there now, holding the first lumps.
            EXPECT_EQ(ListDir(dir).size(), before.size() + 1);
            kill(pid, sig);
            RunResult r = Finish(pid, outfd, out);
            close(keys[1]);
            EXPECT_EQ(r.signal, sig);
            EXPECT_EQ(r.out, trace);
            ExpectLeftAsItWas(dir, wad, !inplace, before);
            RemoveTree(dir);
        }
    }
}
