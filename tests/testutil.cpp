// SPDX-License-Identifier: MIT
#include "testutil.h"

#include <gtest/gtest.h>

#include "lzlib/lzlib.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <csignal>
#include <ctime>
#include <set>
#include <sstream>
#include <strings.h>
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

const std::string kPrompt = kKeyPrompt;
const std::string kOldOutput = "the output of an earlier run";
const char* const kFirstModes[5] = {"-ENCODE", "-DECODE", "-PC2PSX", "-DOOM2FINAL", "-FINAL2DOOM"};
const char* const kLaterModes[5] = {"-LEAFS", "-PSX2PC", "-TEST", "-PNG", "-MAP01"};
const char* const kMapModes[3] = {"-PC2PSX", "-DOOM2FINAL", "-FINAL2DOOM"};
const std::string kTexturesFile = "STARTAN3\nSUPPORT2\n";
const std::string kFlatsFile = "FLOOR4_8\nCEIL3_5\n";

std::string Progress(const std::string& mode, const std::string& mapin, const std::string& mapout)
{
    if (mode == "-ENCODE")
    {
        return "Comprimiendo " + mapout + "...\n";
    }
    if (mode == "-DECODE")
    {
        return "Decomprimiendo " + mapin + "...\n";
    }
    return "";
}

// The test programs are built with the tool's flags: the compiler says which
// sanitizer both carry.
#if defined(__SANITIZE_ADDRESS__)
#define BUILT_WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BUILT_WITH_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define BUILT_WITH_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BUILT_WITH_TSAN 1
#endif
#endif

bool AddressSanitized()
{
#ifdef BUILT_WITH_ASAN
    return true;
#else
    return false;
#endif
}

bool ThreadSanitized()
{
#ifdef BUILT_WITH_TSAN
    return true;
#else
    return false;
#endif
}

bool ToolSanitized()
{
    return AddressSanitized() || ThreadSanitized() || getenv("VORLAN_SANITIZED") != nullptr;
}

long long MemoryAvailable()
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

bool WriteSparseFile(const std::string& path,
                     const std::vector<std::pair<long long, std::string>>& pieces, long long length)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
    {
        return false;
    }
    bool ok = true;
    for (const auto& p : pieces)
    {
        ok = ok && pwrite(fd, p.second.data(), p.second.size(), (off_t)p.first) ==
                       (ssize_t)p.second.size();
    }
    ok = ok && ftruncate(fd, (off_t)length) == 0;
    return close(fd) == 0 && ok;
}

// Removes a folder and everything in it, read-only folders included.
static void RemoveTree(const std::string& dir)
{
    // A folder that a test made read-only must be writable to be emptied.
    chmod(dir.c_str(), 0700);
    for (const std::string& n : ListDir(dir))
    {
        std::string p = dir + "/" + n;
        struct stat st;
        if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        {
            RemoveTree(p);
        }
        else
        {
            unlink(p.c_str());
        }
    }
    rmdir(dir.c_str());
}

static std::string NewTempDir(const std::string& base)
{
    std::string pattern = base + "/vorlan-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) == nullptr ? "" : std::string(buf.data());
}

static std::string SystemTempDir()
{
    const char* base = getenv("TMPDIR");
    std::string path = NewTempDir(base && *base ? base : "/tmp");
    if (path.empty())
    {
        ADD_FAILURE() << "mkdtemp failed";
    }
    return path;
}

TempDir::TempDir() : path(SystemTempDir()) {}

TempDir::TempDir(const std::string& base) : path(base.empty() ? "" : NewTempDir(base)) {}

TempDir::TempDir(TempDir&& other) noexcept : path(std::move(other.path))
{
    other.path.clear();
}

TempDir::~TempDir()
{
    if (!path.empty())
    {
        RemoveTree(path);
    }
}

std::string ReadFile(const std::string& path)
{
    return ReadBytes(path);
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    if (!WriteBytes(path, bytes.data(), bytes.size()))
    {
        ADD_FAILURE() << "cannot write " << path;
    }
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
    {
        return names;
    }
    while (struct dirent* e = readdir(d))
    {
        std::string n = e->d_name;
        if (n != "." && n != "..")
        {
            names.push_back(n);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

Wad ParseWad(const std::string& bytes)
{
    Wad w;
    std::string fault = ParseWadImage(bytes, &w);
    if (!fault.empty())
    {
        ADD_FAILURE() << fault;
    }
    return w;
}

// The Windows build writes stdout in the C runtime's text mode, as every
// Windows console program does: each "\n" goes out as "\r\n". Tests expect
// the Linux bytes, so a run of an .exe must have a CR before every LF and
// nowhere else changed; undoing that one translation gives the Linux bytes.
static bool IsWindowsBinary(const std::string& binary)
{
    return binary.size() >= 4 && strcasecmp(binary.c_str() + binary.size() - 4, ".exe") == 0;
}

static std::string FromWindowsText(const std::string& out)
{
    std::string text;
    for (size_t i = 0; i < out.size(); i++)
    {
        if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')
        {
            text += '\n';
            i++;
            continue;
        }
        if (out[i] == '\n')
        {
            ADD_FAILURE() << "LF without CR at byte " << i << " of the Windows build's stdout";
        }
        text += out[i];
    }
    return text;
}

bool WindowsBuild()
{
    const char* exe = getenv("VORLAN_EXE");
    return exe != nullptr && IsWindowsBinary(exe);
}

std::string StdoutText(const std::string& out)
{
    return WindowsBuild() ? FromWindowsText(out) : out;
}

std::string VorlanBinary()
{
    const char* exe = getenv("VORLAN_EXE");
    return (exe && *exe) ? exe : VORLAN_BIN;
}

std::vector<std::string> VorlanCommand(const std::string& binary,
                                       const std::vector<std::string>& args)
{
    std::vector<std::string> argvs;
    const char* runner = getenv("VORLAN_RUNNER");
    if (runner && *runner)
    {
        std::istringstream words(runner);
        std::string w;
        while (words >> w)
        {
            argvs.push_back(w);
        }
    }
    argvs.push_back(binary);
    argvs.insert(argvs.end(), args.begin(), args.end());
    return argvs;
}

bool HasRunner()
{
    const char* runner = getenv("VORLAN_RUNNER");
    return runner != nullptr && *runner != '\0';
}

// A copy of the binary in a folder that anyone may enter, for runs as nobody:
// the build folder may lie where only root can reach it.
static std::string PublicCopy(const std::string& binary)
{
    static const TempDir dir;
    static const std::string path = [&binary]
    {
        chmod(dir.path.c_str(), 0755);
        std::string p = dir.path + "/vorlan";
        WriteFile(p, ReadFile(binary));
        chmod(p.c_str(), 0755);
        return p;
    }();
    return path;
}

// Whether nobody can reach a folder: every folder on its path must let
// others pass.
static bool OthersCanEnter(const std::string& dir)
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

bool NobodyCanRun()
{
    if (geteuid() != 0)
    {
        return true;
    }
    TempDir dir;
    return OthersCanEnter(dir.path.substr(0, dir.path.rfind('/')));
}

// The environment of a run: the test program's, with the options' variables
// set over it.
static std::vector<std::string> RunEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++)
    {
        std::string var = *e;
        bool replaced = false;
        for (const std::string& x : extra)
        {
            size_t name = x.find('=');
            replaced = replaced ||
                       (name != std::string::npos && var.compare(0, name + 1, x, 0, name + 1) == 0);
        }
        if (!replaced)
        {
            env.push_back(var);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

static void CloseIfOpen(int fd)
{
    if (fd >= 0)
    {
        close(fd);
    }
}

// Whether a run with a hang limit is past it: then it is killed, with a
// test failure.
static bool KilledAsHanging(RunningVorlan* run)
{
    if (run->deadline == 0 || (long long)time(nullptr) <= run->deadline)
    {
        return false;
    }
    ADD_FAILURE() << "the run hangs; killed";
    kill(run->pid, SIGKILL);
    run->deadline = 0;
    return true;
}

// Waits for some of stdout with the hang limit in view: false when the run
// has been killed for hanging (whatever it wrote is still there to read).
static bool WaitForOutput(RunningVorlan* run)
{
    while (run->deadline != 0)
    {
        struct pollfd p = {run->out, POLLIN, 0};
        if (poll(&p, 1, 100) > 0)
        {
            return true;
        }
        if (KilledAsHanging(run))
        {
            return false;
        }
    }
    return true;
}

static bool SetLimit(int resource, long long bytes)
{
    if (bytes < 0)
    {
        return true;
    }
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = (rlim_t)bytes;
    return setrlimit(resource, &rl) == 0;
}

// The descriptors a run starts with: the test's ends and the child's.
struct RunFds
{
    int stdinfd = -1;
    int keys[2] = {-1, -1};
    int out[2] = {-1, -1};
    int errfile = -1;
};

static void CloseRunFds(RunFds* fds)
{
    CloseIfOpen(fds->stdinfd);
    CloseIfOpen(fds->out[0]);
    CloseIfOpen(fds->out[1]);
    CloseIfOpen(fds->errfile);
    CloseIfOpen(fds->keys[1]);
}

// Opens the files and pipes that options give the run's standard streams.
// Every descriptor is closed on exec, so that the runs that threads start
// side by side do not hold each other's pipes open; dup2 gives the child's
// own ends to it without that flag. False, with a test failure and nothing
// left open, when one cannot be had.
static bool OpenRunFds(const RunOptions& options, RunFds* fds)
{
    bool terminal = !options.terminal.empty();
    int outfile = -1;
    if (!options.stdoutpath.empty() &&
        (outfile =
             open(options.stdoutpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) < 0)
    {
        ADD_FAILURE() << "cannot open stdout file " << options.stdoutpath;
        return false;
    }
    fds->out[1] = outfile;
    if (!options.stderrpath.empty() &&
        (fds->errfile =
             open(options.stderrpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) < 0)
    {
        ADD_FAILURE() << "cannot open stderr file " << options.stderrpath;
        CloseRunFds(fds);
        return false;
    }
    if (options.keypipe)
    {
        if (pipe2(fds->keys, O_CLOEXEC) != 0)
        {
            ADD_FAILURE() << "pipe failed";
            CloseRunFds(fds);
            return false;
        }
        fds->stdinfd = fds->keys[0];
    }
    else if (!terminal && !options.closestdin)
    {
        fds->stdinfd = open(options.stdinpath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fds->stdinfd < 0)
        {
            ADD_FAILURE() << "cannot open stdin file " << options.stdinpath;
            CloseRunFds(fds);
            return false;
        }
    }
    if (!terminal && outfile < 0 && !options.closestdout && pipe2(fds->out, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << "pipe failed";
        CloseRunFds(fds);
        return false;
    }
    return true;
}

// What the child of a run does between the fork and the exec, from values
// made before the fork: nothing here may allocate.
struct ChildPlan
{
    char** argv;
    char** envp;
    const char* dir;
    const char* slave;
    const char* bindsource;
    const char* bindtarget;
    bool dropuser;
};

[[noreturn]] static void RunChild(const ChildPlan& plan, const RunOptions& options,
                                  const RunFds& fds)
{
    for (int sig = 1; sig < NSIG; sig++)
    {
        signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!SetLimit(RLIMIT_CORE, 0) || !SetLimit(RLIMIT_FSIZE, options.fsizelimit) ||
        !SetLimit(RLIMIT_AS, options.aslimit))
    {
        _exit(125);
    }
    if (*plan.bindsource != '\0')
    {
#ifdef __linux__
        // Private from the root down first, so that the mount never reaches
        // the test's own namespace.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(plan.bindsource, plan.bindtarget, nullptr, MS_BIND, nullptr) != 0)
        {
            _exit(kNoMount);
        }
#else
        _exit(kNoMount);
#endif
    }
    if (plan.dropuser && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
    {
        _exit(126);
    }
    if (*plan.slave != '\0')
    {
        // A session of its own with the terminal as its controlling one.
        setsid();
        int fd = open(plan.slave, O_RDWR);
        int null = open("/dev/null", O_WRONLY);
        if (fd < 0 || null < 0 || dup2(fd, 0) < 0 || dup2(fd, 1) < 0 || dup2(null, 2) < 0)
        {
            _exit(127);
        }
    }
    else
    {
        // stderr first, stdin last, each closed or given its end; the ends
        // all lie above 2, so no close frees a number that a later end takes.
        if ((options.closestderr && close(2) != 0) ||
            (fds.errfile >= 0 && dup2(fds.errfile, 2) < 0) ||
            (options.closestdout ? close(1) != 0 : dup2(fds.out[1], 1) < 0) ||
            (options.closestdin ? close(0) != 0 : dup2(fds.stdinfd, 0) < 0))
        {
            _exit(127);
        }
    }
    if (chdir(plan.dir) != 0)
    {
        _exit(127);
    }
    execvpe(plan.argv[0], plan.argv, plan.envp);
    _exit(127);
}

bool StartVorlan(const std::string& dir, const std::vector<std::string>& args,
                 const RunOptions& options, RunningVorlan* run)
{
    *run = RunningVorlan();
    std::string binary = VorlanBinary();
    bool dropuser = options.unprivileged && geteuid() == 0;
    if (dropuser)
    {
        binary = PublicCopy(binary);
    }
    std::vector<std::string> argvs = VorlanCommand(binary, args);
    std::vector<std::string> envs = RunEnvironment(options.env);
    RunFds fds;
    if (!OpenRunFds(options, &fds))
    {
        return false;
    }
    // Nothing may be allocated between the fork and the exec.
    std::vector<char*> cargv = ExecArgv(argvs);
    std::vector<char*> cenv = ExecArgv(envs);
    const ChildPlan plan = {cargv.data(),
                            cenv.data(),
                            dir.c_str(),
                            options.terminal.c_str(),
                            options.bindsource.c_str(),
                            options.bindtarget.c_str(),
                            dropuser};
    pid_t pid = fork();
    if (pid == 0)
    {
        RunChild(plan, options, fds);
    }
    CloseIfOpen(fds.out[1]);
    CloseIfOpen(fds.errfile);
    if (options.keypipe)
    {
        close(fds.keys[0]);
        run->keys = fds.keys[1];
    }
    else
    {
        run->in = fds.stdinfd;
    }
    run->pid = pid;
    run->out = fds.out[0];
    if (options.hangseconds > 0)
    {
        run->deadline = (long long)time(nullptr) + options.hangseconds;
    }
    if (pid < 0)
    {
        ADD_FAILURE() << "fork failed";
        FinishVorlan(run);
        return false;
    }
    return true;
}

std::string ReadOutputUntil(RunningVorlan* run, const std::string& want)
{
    std::string out;
    char buf[256];
    while (out.find(want) == std::string::npos)
    {
        WaitForOutput(run);
        ssize_t n = read(run->out, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            break;
        }
        out.append(buf, (size_t)n);
    }
    return out;
}

RunResult FinishVorlan(RunningVorlan* run, const std::string& out)
{
    RunResult r;
    std::string all = out;
    if (run->out >= 0)
    {
        char buf[4096];
        ssize_t n;
        while (WaitForOutput(run),
               (n = read(run->out, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
        {
            if (n > 0)
            {
                all.append(buf, (size_t)n);
            }
        }
        close(run->out);
    }
    if (run->pid > 0)
    {
        int status = 0;
        pid_t done = 0;
        while (run->deadline != 0 && (done = waitpid(run->pid, &status, WNOHANG)) == 0 &&
               !KilledAsHanging(run))
        {
            usleep(2000);
        }
        if (done != run->pid)
        {
            waitpid(run->pid, &status, 0);
        }
        if (WIFEXITED(status))
        {
            r.status = WEXITSTATUS(status);
        }
        else if (WIFSIGNALED(status))
        {
            r.signal = WTERMSIG(status);
        }
    }
    if (run->in >= 0)
    {
        r.stdinoffset = lseek(run->in, 0, SEEK_CUR);
        close(run->in);
    }
    if (run->keys >= 0)
    {
        close(run->keys);
    }
    *run = RunningVorlan();
    r.out = StdoutText(all);
    return r;
}

RunResult RunVorlan(const std::string& dir, const std::vector<std::string>& args,
                    const RunOptions& options)
{
    RunningVorlan run;
    if (!StartVorlan(dir, args, options, &run))
    {
        return RunResult();
    }
    return FinishVorlan(&run);
}

RunResult RunVorlan(const std::string& dir, const std::vector<std::string>& args,
                    const std::string& stdinpath)
{
    RunOptions options;
    options.stdinpath = stdinpath;
    return RunVorlan(dir, args, options);
}

WadRun RunOnWad(const std::string& mode, const std::string& wad, const std::string& textures,
                const std::string& flats)
{
    TempDir tmp;
    WriteFile(tmp.path + "/TEXTURES.txt", textures);
    WriteFile(tmp.path + "/FLATS.txt", flats);
    WriteFile(tmp.path + "/in.wad", wad);
    WadRun run;
    run.r = RunVorlan(tmp.path, {mode, "in.wad", "out.wad"}, KeysPath());
    run.out = ReadFile(tmp.path + "/out.wad");
    run.listing = ListDir(tmp.path);
    EXPECT_EQ(ReadFile(tmp.path + "/in.wad"), wad);
    return run;
}

void WriteNameFiles(const std::string& dir, const std::vector<std::string>& textures,
                    const std::vector<std::string>& flats)
{
    WriteFile(dir + "/TEXTURES.txt", NameFile(textures));
    WriteFile(dir + "/FLATS.txt", NameFile(flats));
}

TempDir NamesFolder()
{
    TempDir dir;
    WriteFile(dir.path + "/TEXTURES.txt", kTexturesFile);
    WriteFile(dir.path + "/FLATS.txt", kFlatsFile);
    return dir;
}

TempDir InputFolder(const std::string& wad)
{
    TempDir dir = NamesFolder();
    WriteFile(dir.path + "/in.wad", wad);
    return dir;
}

std::string FreedoomPath(const std::string& file)
{
    static const char* const dirs[] = {"/usr/share/games/doom", "/usr/share/doom",
                                       "/usr/local/share/games/doom"};
    for (const char* d : dirs)
    {
        std::string p = std::string(d) + "/" + file;
        if (FileExists(p))
        {
            return p;
        }
    }
    return "";
}

const char* const kNoFreedoom =
    "freedoom1.wad and freedoom2.wad are not installed (Debian package freedoom)";

std::vector<GameWad> FreedoomWads()
{
    std::vector<GameWad> wads;
    for (const char* file : {"freedoom1.wad", "freedoom2.wad"})
    {
        std::string path = FreedoomPath(file);
        if (path.empty())
        {
            return {};
        }
        wads.push_back({file, path});
    }
    return wads;
}

void ForEachFreedoomWad(const std::function<void(const GameWad&)>& body)
{
    std::vector<GameWad> wads = FreedoomWads();
    if (wads.empty())
    {
        SKIP_OR_FAIL_IN_CI(kNoFreedoom);
    }
    for (const GameWad& game : wads)
    {
        SCOPED_TRACE(game.file);
        body(game);
    }
}

std::string CheckWadLayout(const std::string& bytes, bool psxentries)
{
    if (bytes.size() < 12)
    {
        return "file of " + std::to_string(bytes.size()) + " bytes has no header";
    }
    int32_t count = GetLE32(bytes, 4);
    int32_t dirpos = GetLE32(bytes, 8);
    if (count < 0 || dirpos < 12 || (long long)dirpos + 16LL * count != (long long)bytes.size())
    {
        return "directory of " + std::to_string(count) + " entries at " + std::to_string(dirpos) +
               " does not end the file of " + std::to_string(bytes.size()) + " bytes";
    }
    int32_t plain = psxentries ? count - 2 : count;
    if (plain < 0)
    {
        return "fewer entries than LEAFS and ENDOFWAD";
    }
    long long pos = 12;
    for (int32_t i = 0; i < plain; i++)
    {
        size_t at = (size_t)dirpos + 16 * (size_t)i;
        int32_t filepos = GetLE32(bytes, at);
        int32_t size = GetLE32(bytes, at + 4);
        if (filepos != pos || size < 0)
        {
            return "entry " + std::to_string(i) + " at " + std::to_string(filepos) + " size " +
                   std::to_string(size) + ", expected at " + std::to_string(pos);
        }
        pos += size;
    }
    if (pos != dirpos)
    {
        return "lump data ends at " + std::to_string(pos) + ", directory at " +
               std::to_string(dirpos);
    }
    if (psxentries)
    {
        static const std::string tail = LE32(12) + LE32(0) + std::string("LEAFS\0\0\0", 8) +
                                        LE32(12) + LE32(0) + std::string("ENDOFWAD", 8);
        if (bytes.substr(bytes.size() - 32) != tail)
        {
            return "last two entries are not LEAFS and ENDOFWAD at 12 with size 0";
        }
    }
    return "";
}

std::string BuildOutputWad(const std::vector<Lump>& lumps, bool psxentries,
                           const std::string& ident)
{
    std::string w = BuildWad(lumps, ident);
    if (psxentries)
    {
        w.replace(4, 4, LE32((int32_t)lumps.size() + 2));
        w += LE32(12) + LE32(0) + Name8("LEAFS") + LE32(12) + LE32(0) + Name8("ENDOFWAD");
    }
    return w;
}

std::vector<Lump> MapLumps(bool psx, const std::string& sidedefs, const std::string& vertexes,
                           const std::string& sectors)
{
    std::vector<Lump> lumps;
    int count = 1 + (psx ? MAP_PSX_LUMPS : MAP_PC_LUMPS);
    for (int k = 0; k < count; k++)
    {
        std::string data;
        if (k == 3)
        {
            data = sidedefs;
        }
        else if (k == 4)
        {
            data = vertexes;
        }
        else if (k == 8)
        {
            data = sectors;
        }
        else if (k != 0 && k != 12)
        {
            for (int i = 0; i < 7 + 5 * k; i++)
            {
                data += (char)((k * 37 + i * 11) & 0xFF);
            }
        }
        lumps.push_back({k == 0 ? "MAP01" : kMapLumpNames[k - 1], data});
    }
    return lumps;
}

std::vector<Lump> RecordMapLumps(const std::string& mode)
{
    bool psx = mode != "-PC2PSX";
    // 60 bytes fit both sidedef forms: what they hold tells them apart, names
    // of 's' or texture numbers 0x0202.
    char side = mode == "-FINAL2DOOM" ? '\x02' : 's';
    return MapLumps(psx, std::string(60, side), std::string(16, 'v'),
                    std::string(psx ? 56 : 52, 'e'));
}

std::string KeysPath()
{
    static const TempDir dir;
    static const std::string path = []
    {
        std::string p = dir.path + "/keys";
        WriteFile(p, std::string(64 * 1024, 'k'));
        return p;
    }();
    return path;
}

std::vector<char*> ExecArgv(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
    {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    return argv;
}

void ParallelFor(size_t count, unsigned minworkers, unsigned maxworkers,
                 const std::function<void(size_t)>& work)
{
    std::atomic<size_t> next(0);
    unsigned workers = std::thread::hardware_concurrency();
    workers = workers < minworkers ? minworkers : (workers > maxworkers ? maxworkers : workers);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < workers; t++)
    {
        pool.emplace_back(
            [&]
            {
                for (size_t i; (i = next++) < count;)
                {
                    work(i);
                }
            });
    }
    for (std::thread& t : pool)
    {
        t.join();
    }
}

std::string Compress(const std::string& data)
{
    int olen = 0;
    unsigned char* out = encode((unsigned char*)data.data(), (int)data.size(), &olen);
    std::string s((const char*)out, (size_t)olen);
    free(out);
    return s;
}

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

// MAPIN compared by fingerprint, its length, change time and first bytes, so
// that sparse inputs of gigabytes need not be read.
struct Fingerprint
{
    long long size = -1;
    long long mtime = -1;
    long long mtimens = -1;
    std::string head;
};

static Fingerprint FingerprintOf(const std::string& path)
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

static void ExpectSameFile(const Fingerprint& a, const Fingerprint& b)
{
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.mtime, b.mtime);
    EXPECT_EQ(a.mtimens, b.mtimens);
    EXPECT_EQ(a.head, b.head);
}

void ExpectLeftAsItWas(const std::string& dir, const std::string& wad, bool oldout,
                       const std::vector<std::string>& before)
{
    EXPECT_EQ(ReadFile(dir + "/in.wad"), wad);
    if (oldout)
    {
        EXPECT_EQ(ReadFile(dir + "/out.wad"), kOldOutput);
    }
    EXPECT_EQ(ListDir(dir), before) << "MAPOUT created or a temporary file left";
}

void ExpectRefused(const std::string& mode, const Refusal& c)
{
    for (int withold = 0; withold < 2; withold++)
    {
        SCOPED_TRACE(c.label + " " + mode + (withold ? " (old MAPOUT)" : " (no MAPOUT)"));
        TempDir tmp;
        const std::string& dir = tmp.path;
        if (!c.notextures)
        {
            WriteFile(dir + "/TEXTURES.txt", c.textures);
        }
        if (!c.noflats)
        {
            WriteFile(dir + "/FLATS.txt", c.flats);
        }
        if (c.makeinput != nullptr)
        {
            if (!c.makeinput(dir + "/in.wad"))
            {
                SKIP_OR_FAIL_IN_CI("cannot make a sparse input file");
            }
        }
        else if (!c.noinput)
        {
            WriteFile(dir + "/in.wad", c.wad);
        }
        bool plainout = c.mapout == "out.wad";
        if (withold && plainout)
        {
            WriteFile(dir + "/out.wad", kOldOutput);
        }
        std::vector<std::string> before = ListDir(dir);
        Fingerprint in = FingerprintOf(dir + "/in.wad");

        RunOptions options = c.setup;
        options.stdinpath = KeysPath();
        RunResult r = RunVorlan(dir, {mode, "in.wad", c.mapout}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, (c.early ? "" : Progress(mode)) + c.line);
        EXPECT_EQ(r.stdinoffset, 1) << "one key wait";
        ExpectSameFile(FingerprintOf(dir + "/in.wad"), in);
        if (c.makeinput == nullptr && !c.noinput)
        {
            ExpectLeftAsItWas(dir, c.wad, withold && plainout, before);
        }
        else
        {
            EXPECT_EQ(ListDir(dir), before) << "MAPOUT created or a temporary file left";
        }
    }
}

void ExpectRefused(const std::vector<ModeRefusal>& cases)
{
    for (const ModeRefusal& c : cases)
    {
        ExpectRefused(c.first, c.second);
    }
}

std::string ReportLine(const std::string& file, const std::string& text)
{
    return "vorlan: " + (file.empty() ? std::string() : file + ": ") + text + "\n";
}

bool IsConsoleLine(const std::string& line)
{
    if (line.compare(0, 8, "vorlan: ") != 0)
    {
        return false;
    }
    size_t colon = line.find(": ", 8);
    return colon != std::string::npos && line.compare(colon + 2, 9, "Consola: ") == 0;
}

std::string WithoutConsoleLines(const std::string& err)
{
    std::string kept;
    for (size_t at = 0; at < err.size();)
    {
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(at, end - at);
        if (!IsConsoleLine(line))
        {
            kept += line;
        }
        at = end;
    }
    return kept;
}

// One piece of a format: a literal character, or a conversion that takes
// one or more characters of a class.
struct FormatPiece
{
    char literal; // when conv is 0
    char conv;    // 0, 'w' (a word), 'd' (digits), 'f' (digits and a point)
};

static std::vector<FormatPiece> FormatPieces(const std::string& format, bool anyword)
{
    std::vector<FormatPiece> pieces;
    for (size_t i = 0; i < format.size(); i++)
    {
        if (format[i] != '%' || i + 1 >= format.size())
        {
            pieces.push_back({format[i], 0});
            continue;
        }
        if (format[i + 1] == '%')
        {
            pieces.push_back({'%', 0});
            i++;
            continue;
        }
        size_t k = i + 1;
        while (k < format.size() && strchr("-+ #0123456789.hlzj", format[k]) != nullptr)
        {
            k++;
        }
        if (k >= format.size() || strchr("sdiuxXcf", format[k]) == nullptr)
        {
            pieces.push_back({format[i], 0}); // no conversion: the text as it is
            continue;
        }
        char c = format[k];
        char conv = anyword || strchr("sxXc", c) != nullptr ? 'w' : (c == 'f' ? 'f' : 'd');
        pieces.push_back({0, conv});
        i = k;
    }
    return pieces;
}

static bool TakesChar(char conv, char c, bool first)
{
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
    {
        return false;
    }
    if (conv == 'w')
    {
        return true;
    }
    return (c >= '0' && c <= '9') || (first && c == '-') || (conv == 'f' && c == '.');
}

static bool MatchPieces(const std::string& text, size_t at, const std::vector<FormatPiece>& pieces,
                        size_t p)
{
    if (p == pieces.size())
    {
        return at == text.size();
    }
    const FormatPiece& piece = pieces[p];
    if (piece.conv == 0)
    {
        return at < text.size() && text[at] == piece.literal &&
               MatchPieces(text, at + 1, pieces, p + 1);
    }
    // As many characters as the class takes, then back off one at a time.
    size_t end = at;
    while (end < text.size() && TakesChar(piece.conv, text[end], end == at))
    {
        end++;
    }
    for (; end > at; end--)
    {
        if (MatchPieces(text, end, pieces, p + 1))
        {
            return true;
        }
    }
    return false;
}

bool MatchesFormat(const std::string& text, const std::string& format, bool anyword)
{
    return MatchPieces(text, 0, FormatPieces(format, anyword), 0);
}

std::vector<std::string> ReadmeBlocks(const std::string& lang)
{
    std::string readme = ReadFile(std::string(VORLAN_SOURCE_DIR) + "/README.md");
    std::vector<std::string> blocks;
    const std::string open = "```" + lang + "\n";
    for (size_t at = readme.find(open); at != std::string::npos; at = readme.find(open, at))
    {
        at += open.size();
        size_t end = readme.find("```", at);
        if (end == std::string::npos)
        {
            break;
        }
        blocks.push_back(readme.substr(at, end - at));
        at = end;
    }
    return blocks;
}

std::string ReadmeBlock(const std::string& lang, const std::string& marker)
{
    for (const std::string& b : ReadmeBlocks(lang))
    {
        if (b.find(marker) != std::string::npos)
        {
            return b;
        }
    }
    return "";
}

int Shell(const std::string& dir, const std::string& command)
{
    static const TempDir bin;
    std::string link = bin.path + "/vorlan";
    if (!FileExists(link))
    {
        EXPECT_EQ(symlink(VorlanBinary().c_str(), link.c_str()), 0);
    }
    std::string line = "cd '" + dir + "' && PATH='" + bin.path + "':\"$PATH\" && " + command;
    int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
