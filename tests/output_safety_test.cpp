// SPDX-License-Identifier: MIT
// Runs with hostile surroundings: closed standard streams, inputs that are
// pipes or devices, an old MAPOUT with setuid bits, a MAPOUT that is a
// symbolic link or has the longest name a folder takes, and signals of every
// kind that ends a process. Each run goes through the real binary, and each
// must leave MAPIN as it was, MAPOUT either complete or as it was, and no
// temporary file.

#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// A run that has not ended after this long is taken to hang and is killed,
// so that a fault shows as a failure rather than a test program that never
// ends.
const int kHangSeconds = 120;

// The runs here: stdin from the keys file (so the key waits are counted),
// stderr to the null device, and the hang limit.
RunOptions Watched()
{
    RunOptions o;
    o.stdinpath = KeysPath();
    o.stderrpath = "/dev/null";
    o.hangseconds = kHangSeconds;
    return o;
}

RunResult RunTool(const std::string& dir, const std::vector<std::string>& args)
{
    return RunVorlan(dir, args, Watched());
}

// A map for each mode whose converted lumps look names up (so a run has key
// waits and trace lines), and for -DECODE a WAD of marked lumps made by the
// tool itself.
std::string MapFor(const std::string& mode)
{
    if (mode == "-PC2PSX")
    {
        return BuildWad(MapLumps(false, "", LE16(-3) + LE16(77) + LE16(5) + LE16(6), ""));
    }
    if (mode == "-FINAL2DOOM")
    {
        std::vector<Lump> final = MapLumps(true, "", "", "");
        final[3].data = LE16(1) + LE16(2) + LE16(0) + LE16(-1) + LE16(1) + LE16(0);
        final[8].data =
            LE16(0) + LE16(8) + LE16(0) + LE16(1) + LE16(1) + LE16(2) + LE16(3) + "\x05\x06";
        return BuildWad(final);
    }
    std::vector<Lump> psx = MapLumps(true, "", "", "");
    psx[2].data = std::string(3000, 'l') + "linedefs";
    psx[3].data = LE16(1) + LE16(2) + Name8("STARTAN3") + Name8("-") + Name8("SUPPORT2") + LE16(0);
    psx[8].data = LE16(0) + LE16(8) + Name8("FLOOR4_8") + Name8("CEIL3_5") + LE16(1) + LE16(2) +
                  LE16(3) + "\x05\x06";
    if (mode != "-DECODE")
    {
        return BuildWad(psx);
    }
    TempDir dir;
    WriteNameFiles(dir.path, {"A"}, {"B"});
    WriteFile(dir.path + "/in.wad", BuildWad(psx));
    RunTool(dir.path, {"-ENCODE", "in.wad", "out.wad"});
    return ReadFile(dir.path + "/out.wad");
}

// A folder with the name files and MAPIN (in.wad) for mode.
TempDir MapFolder(const std::string& mode, std::string* wad)
{
    *wad = MapFor(mode);
    return InputFolder(*wad);
}

// What mode writes for in.wad into a plain new file, and what it prints.
std::string Reference(const std::string& dir, const std::string& mode, std::string* out = nullptr)
{
    RunResult r = RunTool(dir, {mode, "in.wad", "reference.wad"});
    std::string bytes = ReadFile(dir + "/reference.wad");
    unlink((dir + "/reference.wad").c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_GT(bytes.size(), 12u) << mode << ": " << r.out;
    if (out != nullptr)
    {
        std::string progress = Progress(mode, "in.wad", "reference.wad");
        EXPECT_EQ(r.out.substr(0, progress.size()), progress);
        *out = r.out.substr(progress.size());
    }
    return bytes;
}

bool IsLink(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string LinkText(const std::string& path)
{
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof(buf));
    return n < 0 ? "<no link>" : std::string(buf, (size_t)n);
}

// With any of the standard descriptors closed, a run writes the same MAPOUT
// as one with stdin and stdout on the null device: the files it opens never
// take the numbers 0, 1 or 2, so no key wait reads MAPIN and no trace line
// lands in the output.
TEST(OutputSafety, ClosedStandardStreams)
{
    if (HasRunner())
    {
        // wine itself does not start reliably without them.
        GTEST_SKIP() << "a runner needs the standard descriptors for itself";
    }
    struct Closing
    {
        const char* label;
        bool in, out, err;
    };
    const Closing closings[] = {
        {"stdin", true, false, false},           {"stdout", false, true, false},
        {"stdin and stdout", true, true, false}, {"stdin, stdout and stderr", true, true, true},
        {"stderr", false, false, true},
    };
    for (const char* mode : kFirstModes)
    {
        std::string wad;
        TempDir tmp = MapFolder(mode, &wad);
        const std::string& dir = tmp.path;
        RunOptions null = Watched();
        null.stdinpath = "/dev/null";
        null.stdoutpath = "/dev/null";
        RunResult base = RunVorlan(dir, {mode, "in.wad", "null.wad"}, null);
        EXPECT_EQ(base.status, 1);
        std::string expect = ReadFile(dir + "/null.wad");
        ASSERT_GT(expect.size(), 12u) << mode;
        unlink((dir + "/null.wad").c_str());
        std::vector<std::string> before = ListDir(dir);
        before.push_back("out.wad");
        std::sort(before.begin(), before.end());

        for (const Closing& c : closings)
        {
            SCOPED_TRACE(std::string(mode) + ", closed " + c.label);
            RunOptions closing = null;
            closing.closestdin = c.in;
            closing.closestdout = c.out;
            closing.closestderr = c.err;
            RunResult r = RunVorlan(dir, {mode, "in.wad", "out.wad"}, closing);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(ReadFile(dir + "/out.wad"), expect);
            EXPECT_EQ(ReadFile(dir + "/in.wad"), wad);
            EXPECT_EQ(ListDir(dir), before);
            unlink((dir + "/out.wad").c_str());
        }
    }
}

// MAPIN or a name file that is no regular file (a pipe with or without a
// writer, /dev/zero through a link, a folder) is refused at once as
// unreadable: no open that waits for a writer, no length taken from a pipe,
// no endless read. A link to a regular file is read as that file.
TEST(OutputSafety, InputThatIsNoRegularFile)
{
    enum Kind
    {
        PIPE,
        PIPE_WITH_WRITER,
        LINK_TO_PIPE,
        LINK_TO_ZERO,
        FOLDER,
    };
    struct Case
    {
        const char* label;
        Kind kind;
    };
    const Case cases[] = {
        {"pipe", PIPE},
        {"pipe with a writer", PIPE_WITH_WRITER},
        {"link to a pipe", LINK_TO_PIPE},
        {"link to /dev/zero", LINK_TO_ZERO},
        {"folder", FOLDER},
    };
    struct File
    {
        std::string name;
        std::vector<std::string> modes;
    };
    const std::vector<File> files = {
        {"in.wad", {kFirstModes, kFirstModes + 5}},
        {"TEXTURES.txt", {"-DOOM2FINAL", "-ENCODE"}},
        {"FLATS.txt", {"-FINAL2DOOM", "-DECODE"}},
    };
    for (const File& file : files)
    {
        for (const std::string& mode : file.modes)
        {
            for (const Case& k : cases)
            {
                for (bool oldout : {false, true})
                {
                    if (HasRunner() && k.kind != LINK_TO_ZERO)
                    {
                        // Pipes and folders of the host do not reach a
                        // runner's programs as they are.
                        continue;
                    }
                    SCOPED_TRACE(file.name + " " + mode + " " + k.label +
                                 (oldout ? " (old MAPOUT)" : ""));
                    std::string wad;
                    TempDir tmp = MapFolder(mode, &wad);
                    const std::string& dir = tmp.path;
                    std::string path = dir + "/" + file.name;
                    // What a writer would send: the file's own bytes.
                    std::string bytes = ReadFile(path);
                    unlink(path.c_str());
                    int writer = -1;
                    if (k.kind == PIPE || k.kind == PIPE_WITH_WRITER)
                    {
                        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
                    }
                    else if (k.kind == LINK_TO_PIPE)
                    {
                        ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0644), 0);
                        ASSERT_EQ(symlink("pipe", path.c_str()), 0);
                    }
                    else if (k.kind == LINK_TO_ZERO)
                    {
                        ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
                    }
                    else
                    {
                        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                    }
                    if (k.kind == PIPE_WITH_WRITER)
                    {
                        // Open for both, so that the open does not wait for
                        // a reader; the pipe takes the whole file.
                        writer = open(path.c_str(), O_RDWR);
                        ASSERT_GE(writer, 0);
                        ASSERT_LT(bytes.size(), 60000u);
                        ASSERT_EQ(write(writer, bytes.data(), bytes.size()), (ssize_t)bytes.size());
                    }
                    if (oldout)
                    {
                        WriteFile(dir + "/out.wad", kOldOutput);
                    }
                    std::vector<std::string> before = ListDir(dir);
                    RunResult r = RunTool(dir, {mode, "in.wad", "out.wad"});
                    if (writer >= 0)
                    {
                        close(writer);
                    }
                    bool namefile = file.name != "in.wad";
                    EXPECT_EQ(r.status, 1);
                    EXPECT_EQ(r.out, (namefile ? "" : Progress(mode, "in.wad", "out.wad")) +
                                         "No puede leer el archivo " + file.name + "\n");
                    EXPECT_EQ(r.stdinoffset, 1) << "one key wait";
                    EXPECT_EQ(ListDir(dir), before);
                    if (oldout)
                    {
                        EXPECT_EQ(ReadFile(dir + "/out.wad"), kOldOutput);
                    }
                    if (namefile)
                    {
                        EXPECT_EQ(ReadFile(dir + "/in.wad"), wad);
                    }
                    struct stat st;
                    ASSERT_EQ(lstat(path.c_str(), &st), 0);
                    EXPECT_TRUE(k.kind == PIPE || k.kind == PIPE_WITH_WRITER ? S_ISFIFO(st.st_mode)
                                : k.kind == FOLDER                           ? S_ISDIR(st.st_mode)
                                                                             : S_ISLNK(st.st_mode));
                }
            }
        }
    }
}

// As root, an old MAPOUT's owner, group and permission bits carry over to
// the new one, but never its setuid, setgid or sticky bit: a file that now
// holds a map must not run with its owner's rights.
TEST(OutputSafety, OldOutputsModeWithoutSpecialBits)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "permission bits and owners are not those of the host under a runner";
    }
    if (geteuid() != 0)
    {
        SKIP_OR_FAIL_IN_CI("owners can be given only as root");
    }
    const mode_t modes[] = {06755, 04755, 02750, 01777, 07777, 04000, 0640, 0600};
    for (const char* mode : {"-ENCODE", "-DOOM2FINAL"})
    {
        std::string wad;
        TempDir tmp = MapFolder(mode, &wad);
        const std::string& dir = tmp.path;
        std::string out;
        std::string expect = Reference(dir, mode, &out);
        for (mode_t m : modes)
        {
            for (bool inplace : {false, true})
            {
                char octal[16];
                snprintf(octal, sizeof(octal), "%04o", (unsigned)m);
                SCOPED_TRACE(std::string(mode) + " mode " + octal + (inplace ? " in place" : ""));
                std::string mapout = inplace ? "in.wad" : "out.wad";
                std::string path = dir + "/" + mapout;
                if (!inplace)
                {
                    WriteFile(path, kOldOutput);
                }
                ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
                ASSERT_EQ(chmod(path.c_str(), m), 0);
                std::vector<std::string> before = ListDir(dir);
                RunResult r = RunTool(dir, {mode, "in.wad", mapout});
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, Progress(mode, "in.wad", mapout) + out);
                EXPECT_EQ(ReadFile(path), expect);
                EXPECT_EQ(ListDir(dir), before);
                struct stat st;
                ASSERT_EQ(stat(path.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, m & 0777);
                EXPECT_EQ(st.st_uid, 1234u);
                EXPECT_EQ(st.st_gid, 5678u);
                if (inplace)
                {
                    WriteFile(path, wad);
                }
                else
                {
                    unlink(path.c_str());
                }
            }
        }
    }
}

// A folder on another filesystem than the temporary folder, if the machine
// has one (its path "" if not).
TempDir OtherFilesystem()
{
    TempDir probe;
    struct stat a, b;
    if (stat(probe.path.c_str(), &a) == 0 && stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev &&
        access("/dev/shm", W_OK) == 0)
    {
        return TempDir("/dev/shm");
    }
    return TempDir("");
}

// A MAPOUT that is a symbolic link stays one: the new bytes replace the file
// at the end of its chain, wherever that lies (another folder, another
// filesystem), and the temporary file is made beside that file. The same in
// place, with MAPIN and MAPOUT the same link. A link that leads nowhere gets
// the file it names, as a write through it would.
TEST(OutputSafety, OutputThatIsALink)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "host links are no Windows links under a runner";
    }
    // A folder on another filesystem than the temporary folder, if the
    // machine has one: a temporary beside the link would not rename there.
    TempDir shm = OtherFilesystem();
    const std::string& otherfs = shm.path;
    struct Case
    {
        std::string label;
        // The links to make, each as name and text, in order; MAPOUT is the
        // first one's name.
        std::vector<std::pair<std::string, std::string>> links;
        std::string target; // the file the chain ends in, from dir
        bool inplace;       // MAPIN is the link too
    };
    std::vector<Case> cases = {
        {"link beside its target", {{"link.wad", "target.wad"}}, "target.wad", false},
        {"link into a folder", {{"link.wad", "sub/target.wad"}}, "sub/target.wad", false},
        {"link from a folder", {{"sub/link.wad", "../target.wad"}}, "target.wad", false},
        {"chain of links",
         {{"l2.wad", "sub/l1.wad"}, {"sub/l1.wad", "../target.wad"}},
         "target.wad",
         false},
        {"absolute link", {{"link.wad", "@/sub/target.wad"}}, "sub/target.wad", false},
        {"link to no file yet", {{"link.wad", "new.wad"}}, "new.wad", false},
        {"in place", {{"link.wad", "sub/target.wad"}}, "sub/target.wad", true},
    };
    if (!otherfs.empty())
    {
        cases.push_back({"link to another filesystem",
                         {{"link.wad", otherfs + "/target.wad"}},
                         otherfs + "/target.wad",
                         false});
        cases.push_back({"in place on another filesystem",
                         {{"link.wad", otherfs + "/target.wad"}},
                         otherfs + "/target.wad",
                         true});
    }
    for (const char* mode : {"-ENCODE", "-PC2PSX", "-DECODE"})
    {
        for (const Case& k : cases)
        {
            SCOPED_TRACE(std::string(mode) + " " + k.label);
            std::string wad;
            TempDir tmp = MapFolder(mode, &wad);
            const std::string& dir = tmp.path;
            std::string out;
            std::string expect = Reference(dir, mode, &out);
            ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
            for (const auto& l : k.links)
            {
                std::string text = l.second;
                if (text[0] == '@')
                {
                    text = dir + text.substr(1);
                }
                ASSERT_EQ(symlink(text.c_str(), (dir + "/" + l.first).c_str()), 0);
            }
            std::string target = k.target[0] == '/' ? k.target : dir + "/" + k.target;
            bool fresh = k.label == "link to no file yet";
            if (k.inplace)
            {
                WriteFile(target, wad);
            }
            else if (!fresh)
            {
                WriteFile(target, kOldOutput);
            }
            std::vector<std::string> before = ListDir(dir);
            std::vector<std::string> subbefore = ListDir(dir + "/sub");
            std::string mapout = k.links[0].first;
            std::string mapin = k.inplace ? mapout : "in.wad";
            RunResult r = RunTool(dir, {mode, mapin, mapout});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, Progress(mode, mapin, mapout) + out);
            EXPECT_EQ(ReadFile(target), expect);
            if (fresh)
            {
                before.push_back("new.wad");
                std::sort(before.begin(), before.end());
            }
            EXPECT_EQ(ListDir(dir), before);
            EXPECT_EQ(ListDir(dir + "/sub"), subbefore);
            for (const auto& l : k.links)
            {
                std::string text = l.second[0] == '@' ? dir + l.second.substr(1) : l.second;
                EXPECT_TRUE(IsLink(dir + "/" + l.first)) << l.first;
                EXPECT_EQ(LinkText(dir + "/" + l.first), text);
            }
            if (!otherfs.empty())
            {
                EXPECT_EQ(ListDir(otherfs),
                          std::vector<std::string>(k.target[0] == '/' ? 1 : 0, "target.wad"));
                unlink((otherfs + "/target.wad").c_str());
            }
        }
    }
}

// Links that lead round in a circle name no file: the run is refused like any
// MAPOUT that cannot be created, and the links stay.
TEST(OutputSafety, OutputLinksInACircle)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "host links are no Windows links under a runner";
    }
    for (const char* mode : {"-ENCODE", "-DOOM2FINAL"})
    {
        SCOPED_TRACE(mode);
        std::string wad;
        TempDir tmp = MapFolder(mode, &wad);
        const std::string& dir = tmp.path;
        ASSERT_EQ(symlink("b.wad", (dir + "/a.wad").c_str()), 0);
        ASSERT_EQ(symlink("a.wad", (dir + "/b.wad").c_str()), 0);
        std::vector<std::string> before = ListDir(dir);
        RunResult r = RunTool(dir, {mode, "in.wad", "a.wad"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, Progress(mode, "in.wad", "a.wad") + "No puede crear el archivo a.wad\n");
        EXPECT_EQ(r.stdinoffset, 1) << "one key wait";
        EXPECT_EQ(ReadFile(dir + "/in.wad"), wad);
        EXPECT_EQ(ListDir(dir), before);
        EXPECT_EQ(LinkText(dir + "/a.wad"), "b.wad");
        EXPECT_EQ(LinkText(dir + "/b.wad"), "a.wad");
    }
}

// A hard link is a second name of the same file, not a way to it: MAPOUT's
// name gets the new file, and the other name keeps the old bytes, as the
// rename of a finished output gives.
TEST(OutputSafety, OutputWithAHardLink)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "host hard links are not shown as such under a runner";
    }
    std::string wad;
    TempDir tmp = MapFolder("-ENCODE", &wad);
    const std::string& dir = tmp.path;
    std::string out;
    std::string expect = Reference(dir, "-ENCODE", &out);
    WriteFile(dir + "/out.wad", kOldOutput);
    ASSERT_EQ(link((dir + "/out.wad").c_str(), (dir + "/other.wad").c_str()), 0);
    std::vector<std::string> before = ListDir(dir);
    RunResult r = RunTool(dir, {"-ENCODE", "in.wad", "out.wad"});
    EXPECT_EQ(r.out, Progress("-ENCODE", "in.wad", "out.wad") + out);
    EXPECT_EQ(ReadFile(dir + "/out.wad"), expect);
    EXPECT_EQ(ReadFile(dir + "/other.wad"), kOldOutput);
    EXPECT_EQ(ListDir(dir), before);
}

// The longest names a folder takes (254 and 255 bytes) work as MAPOUT, new
// or over an old file, in place too: the temporary file has a short name of
// its own.
TEST(OutputSafety, LongestOutputNames)
{
    for (const char* mode : {"-ENCODE", "-DOOM2FINAL"})
    {
        std::string wad;
        TempDir tmp = MapFolder(mode, &wad);
        const std::string& dir = tmp.path;
        std::string out;
        std::string expect = Reference(dir, mode, &out);
        for (size_t len : {254u, 255u})
        {
            if (HasRunner() && len == 255)
            {
                // wine's own name for the file it writes may take more.
                continue;
            }
            for (int how = 0; how < 3; how++)
            {
                SCOPED_TRACE(std::string(mode) + " " + std::to_string(len) + " bytes, way " +
                             std::to_string(how));
                std::string name = std::string(len - 4, 'n') + ".wad";
                std::string path = dir + "/" + name;
                std::string mapin = "in.wad";
                if (how == 1)
                {
                    WriteFile(path, kOldOutput);
                }
                else if (how == 2)
                {
                    WriteFile(path, wad);
                    mapin = name;
                }
                std::vector<std::string> before = ListDir(dir);
                if (how == 0)
                {
                    before.push_back(name);
                    std::sort(before.begin(), before.end());
                }
                RunResult r = RunTool(dir, {mode, mapin, name});
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, Progress(mode, mapin, name) + out);
                EXPECT_EQ(ReadFile(path), expect);
                EXPECT_EQ(ListDir(dir), before);
                unlink(path.c_str());
            }
        }
    }
}

// A MAPOUT that is a file mounted on its own (the usual container volume)
// cannot be replaced by a rename: the finished output is copied into it,
// in place, and stderr says so. The volume's file gets the bytes a plain
// run gives, shorter or longer than its old ones, in place too (MAPIN the
// mounted file itself); the folder keeps no temporary file, and the file
// under the mount point is never touched. Root runs each case in a mount
// namespace of its own, so nothing stays mounted.
TEST(OutputSafety, OutputMountedOnItsOwn)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "a runner does not pass the mount namespace on";
    }
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "mounting a file needs root, and these tests do not run as root";
    }
    struct Case
    {
        std::string mode;
        std::string old; // the volume's bytes before the run
        bool inplace;
    };
    const std::vector<Case> cases = {
        {"-ENCODE", kOldOutput, false}, {"-ENCODE", std::string(1 << 20, 'x'), false},
        {"-PC2PSX", kOldOutput, false}, {"-DECODE", std::string(300000, 'y'), false},
        {"-ENCODE", "", true},          {"-DOOM2FINAL", "", true},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.mode + (k.inplace ? " in place" : ""));
        std::string wad;
        TempDir tmp = MapFolder(k.mode, &wad);
        const std::string& dir = tmp.path;
        std::string out;
        std::string expect = Reference(dir, k.mode, &out);
        TempDir volume;
        const std::string vol = volume.path + "/vol.wad";
        WriteFile(vol, k.inplace ? wad : k.old);
        WriteFile(dir + "/out.wad", kOldOutput);
        std::vector<std::string> before = ListDir(dir);

        RunOptions o = Watched();
        o.stderrpath = volume.path + "/stderr";
        o.bindsource = vol;
        o.bindtarget = dir + "/out.wad";
        std::string mapin = k.inplace ? "out.wad" : "in.wad";
        RunResult r = RunVorlan(dir, {k.mode, mapin, "out.wad"}, o);
        if (r.status == kNoMount)
        {
            GTEST_SKIP() << "mount is not allowed here (no mount namespace for root): the "
                            "mounted MAPOUT is not tested";
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, Progress(k.mode, mapin, "out.wad") + out);
        EXPECT_TRUE(ReadFile(vol) == expect) << "the volume holds " << ReadFile(vol).size()
                                             << " bytes, not the " << expect.size() << " expected";
        // The mount's line first; behind it only the lines that report what
        // the console will refuse in the map modes' output (the test map's
        // lumps are filler).
        std::string err = ReadFile(volume.path + "/stderr");
        const std::string mountline =
            "vorlan: out.wad: no se puede reemplazar (montado): la salida se copio en el\n";
        EXPECT_EQ(err.substr(0, mountline.size()), mountline);
        for (size_t at = mountline.size(); at < err.size(); at = err.find('\n', at) + 1)
        {
            EXPECT_TRUE(IsConsoleLine(err.substr(at, err.find('\n', at) - at))) << err;
            if (err.find('\n', at) == std::string::npos)
            {
                ADD_FAILURE() << "stderr ends without a line end";
                break;
            }
        }
        EXPECT_EQ(ReadFile(dir + "/out.wad"), kOldOutput) << "the file under the mount point";
        EXPECT_EQ(ListDir(dir), before);
        EXPECT_EQ(ReadFile(dir + "/in.wad"), wad);
    }
}

// Every signal that a handler may catch and whose default action ends the
// process removes the temporary output before the process ends, and the
// process ends as that signal ends it. The run is stopped while it waits for
// a key with part of its output written (stdin a pipe that the test keeps
// open without writing; the trace line says the run has got there).
TEST(OutputSafety, EndingSignalsRemoveTheTemporary)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "signals are not delivered the same way through a runner";
    }
    // SIGPIPE is not among them: the run ignores it, so that a reader of its
    // text who leaves does not cost the output (Scripts tests).
    std::vector<int> signals = {SIGHUP,  SIGINT,   SIGQUIT,      SIGTERM, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGXCPU,  SIGVTALRM,    SIGPROF, SIGTRAP, SIGSYS,
                                SIGABRT, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
#ifdef SIGPOLL
    signals.push_back(SIGPOLL);
#endif
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
    if (!AddressSanitized())
    {
        for (int sig : {SIGILL, SIGBUS, SIGFPE, SIGSEGV})
        {
            signals.push_back(sig);
        }
    }
    std::string wad;
    TempDir tmp = MapFolder("-DOOM2FINAL", &wad);
    const std::string& dir = tmp.path;
    WriteFile(dir + "/out.wad", kOldOutput);
    for (int sig : signals)
    {
        for (bool inplace : {false, true})
        {
            SCOPED_TRACE(std::string(strsignal(sig)) + (inplace ? " in place" : ""));
            std::string mapout = inplace ? "in.wad" : "out.wad";
            std::vector<std::string> before = ListDir(dir);
            RunOptions keypipe = Watched();
            keypipe.keypipe = true;
            RunningVorlan run;
            ASSERT_TRUE(StartVorlan(dir, {"-DOOM2FINAL", "in.wad", mapout}, keypipe, &run));
            const std::string trace = "Texture (STARTAN3 -> ,0)\n";
            std::string got = ReadOutputUntil(&run, trace);
            EXPECT_EQ(got, trace);
            // The temporary output is there now, holding the first lumps.
            EXPECT_EQ(ListDir(dir).size(), before.size() + 1);
            kill(run.pid, sig);
            RunResult r = FinishVorlan(&run, got);
            EXPECT_EQ(r.signal, sig);
            EXPECT_EQ(ReadFile(dir + "/in.wad"), wad);
            EXPECT_EQ(ReadFile(dir + "/out.wad"), kOldOutput);
            EXPECT_EQ(ListDir(dir), before);
        }
    }
}

// A signal that arrives while the run works, not while it waits: a run of
// -ENCODE on a large WAD, stopped as soon as its temporary file shows. A run
// that ends before the signal reaches it proves nothing and counts as
// neither; one that the signal ends must leave nothing behind.
TEST(OutputSafety, SignalWhileWorking)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "signals are not delivered the same way through a runner";
    }
    std::string freedoom = FreedoomPath("freedoom2.wad");
    if (freedoom.empty())
    {
        SKIP_OR_FAIL_IN_CI("freedoom2.wad is not installed");
    }
    TempDir tmp;
    const std::string& dir = tmp.path;
    WriteNameFiles(dir, {"A"}, {"B"});
    std::string wad = ReadFile(freedoom);
    WriteFile(dir + "/in.wad", wad);
    WriteFile(dir + "/out.wad", kOldOutput);
    std::vector<std::string> before = ListDir(dir);
    int stopped = 0;
    for (int sig : {SIGXCPU, SIGALRM, SIGUSR1, SIGTERM})
    {
        SCOPED_TRACE(strsignal(sig));
        RunOptions null = Watched();
        null.stdinpath = "/dev/null";
        null.stdoutpath = "/dev/null";
        RunningVorlan run;
        ASSERT_TRUE(StartVorlan(dir, {"-ENCODE", "in.wad", "out.wad"}, null, &run));
        pid_t pid = run.pid;
        // Until the temporary file shows, or the run ends.
        siginfo_t info;
        for (;;)
        {
            memset(&info, 0, sizeof(info));
            if (ListDir(dir).size() > before.size() ||
                waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid == pid)
            {
                break;
            }
            usleep(200);
        }
        kill(pid, sig);
        RunResult r = FinishVorlan(&run);
        if (r.signal == sig)
        {
            stopped++;
            EXPECT_EQ(ReadFile(dir + "/out.wad"), kOldOutput);
        }
        else
        {
            EXPECT_EQ(r.status, 1);
            WriteFile(dir + "/out.wad", kOldOutput);
        }
        EXPECT_EQ(ReadFile(dir + "/in.wad"), wad);
        EXPECT_EQ(ListDir(dir), before);
    }
    EXPECT_GT(stopped, 0) << "no run was stopped while it worked";
}

} // namespace
