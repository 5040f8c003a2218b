// SPDX-License-Identifier: MIT
// Times commands side by side: round after round, each command once in turn
// (A, B, A, B, ...), so that a machine that speeds up or slows down over the
// run touches every command alike.
//
//   pairtime ROUNDS COMMAND [:: COMMAND]...
//   COMMAND: [-r FILE]... [-o FILE] [-e NAME=VALUE]... PROGRAM ARGS...
//
//   -r FILE        removed before each run, outside the timing (the command's
//                  output, so no run pays for freeing the last run's file)
//   -o FILE        standard output goes to FILE, created afresh by the run
//                  (inside the timing, as a shell's "> FILE" would be)
//   -e NAME=VALUE  set in the command's environment
//
// Standard input is /dev/null, standard output /dev/null unless -o names a
// file, standard error /dev/null. The programs are started directly, with no
// shell between. One round goes untimed first, to warm the caches. Prints
// one line with two numbers per command: its median wall time in seconds,
// and the median over the rounds of the first command's time divided by this
// command's time in the same round (so the first command against a peer gives the first's
// ratio to it, and a one-worker first command gives the speed-up of the
// others). Exits 2 when a command cannot start or is killed by a signal.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

typedef struct
{
    std::vector<std::string> removes;
    std::string out; // empty: /dev/null
    std::vector<std::string> env;
    std::vector<std::string> argv;
} command_t;

static void Fail(const char* what, const std::string& detail)
{
    fprintf(stderr, "pairtime: %s: %s\n", what, detail.c_str());
    exit(2);
}

static double Now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// The environment of the run: ours, with the command's names replaced or added.
static std::vector<std::string> MakeEnv(const command_t& cmd)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++)
    {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& set : cmd.env)
        {
            size_t eq = set.find('=');
            if (entry.compare(0, eq + 1, set, 0, eq + 1) == 0)
            {
                replaced = true;
            }
        }
        if (!replaced)
        {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), cmd.env.begin(), cmd.env.end());
    return env;
}

static std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> p;
    for (std::string& s : strings)
    {
        p.push_back(&s[0]);
    }
    p.push_back(nullptr);
    return p;
}

// Wall time in seconds of one run of the command.
static double RunOnce(const command_t& cmd)
{
    for (const std::string& path : cmd.removes)
    {
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
        {
            Fail("cannot remove", path);
        }
    }
    std::vector<std::string> args = cmd.argv;
    std::vector<std::string> env = MakeEnv(cmd);
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (cmd.out.empty())
    {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    else
    {
        posix_spawn_file_actions_addopen(&actions, 1, cmd.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    double start = Now();
    pid_t pid;
    int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    if (rc != 0)
    {
        Fail("cannot start", cmd.argv[0]);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            Fail("waitpid failed for", cmd.argv[0]);
        }
    }
    double took = Now() - start;
    posix_spawn_file_actions_destroy(&actions);
    if (WIFSIGNALED(status))
    {
        Fail("killed by a signal", cmd.argv[0]);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    {
        Fail("cannot run", cmd.argv[0]);
    }
    return took;
}

static double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf(stderr, "usage: pairtime ROUNDS COMMAND [:: COMMAND]...\n"
                        "  COMMAND: [-r FILE]... [-o FILE] [-e NAME=VALUE]... PROGRAM ARGS...\n");
        return 2;
    }
    int rounds = atoi(argv[1]);
    if (rounds < 1)
    {
        Fail("bad number of rounds", argv[1]);
    }
    std::vector<command_t> commands(1);
    for (int a = 2; a < argc; a++)
    {
        command_t& cmd = commands.back();
        std::string arg = argv[a];
        if (arg == "::")
        {
            commands.emplace_back();
        }
        else if (cmd.argv.empty() && arg == "-r" && a + 1 < argc)
        {
            cmd.removes.push_back(argv[++a]);
        }
        else if (cmd.argv.empty() && arg == "-o" && a + 1 < argc)
        {
            cmd.out = argv[++a];
        }
        else if (cmd.argv.empty() && arg == "-e" && a + 1 < argc &&
                 strchr(argv[a + 1], '=') != nullptr)
        {
            cmd.env.push_back(argv[++a]);
        }
        else
        {
            cmd.argv.push_back(arg);
        }
    }
    for (const command_t& cmd : commands)
    {
        if (cmd.argv.empty())
        {
            Fail("empty command", "");
        }
        RunOnce(cmd);
    }
    std::vector<std::vector<double>> times(commands.size());
    for (int r = 0; r < rounds; r++)
    {
        for (size_t i = 0; i < commands.size(); i++)
        {
            times[i].push_back(RunOnce(commands[i]));
        }
    }
    for (size_t i = 0; i < commands.size(); i++)
    {
        std::vector<double> ratios;
        for (int r = 0; r < rounds; r++)
        {
            ratios.push_back(times[0][(size_t)r] / times[i][(size_t)r]);
        }
        printf("%s%.6f %.6f", i == 0 ? "" : " ", Median(times[i]), Median(ratios));
    }
    printf("\n");
    return 0;
}
