// SPDX-License-Identifier: MIT
// Runs of the binary under test as a subprocess (the runner, its limits, its
// terminal and mounts, the Windows build's text), and the checks of what a
// refused run leaves as it was.
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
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
#include <unistd.h>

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

LeafsRun RunLeafs(const std::string& psx)
{
    TempDir tmp = InputFolder(psx);
    RunOptions o;
    o.stderrpath = tmp.path + "/err.txt";
    LeafsRun run;
    run.r = RunVorlan(tmp.path, {"-LEAFS", "in.wad", "out.wad"}, o);
    // A Windows build ends its stderr lines with CR LF as it does stdout.
    run.err = StdoutText(ReadFile(tmp.path + "/err.txt"));
    run.out = FileExists(tmp.path + "/out.wad") ? ReadFile(tmp.path + "/out.wad") : "";
    return run;
}
