// SPDX-License-Identifier: MIT
// The tool in scripts and pipes: a stdout whose reader leaves, the reasons
// on stderr behind the Spanish lines, batch mode (VORLAN_BATCH=1) with the
// README's loop over a pipe of file names, --help and --version, and the
// check of the compressed lumps (-TEST MAPIN -).

#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// A run with its stderr, which goes to a file outside the run's folder.
struct ErrRun
{
    RunResult r;
    std::string err;
};

ErrRun RunWithErr(const std::string& dir, const std::vector<std::string>& args,
                  RunOptions options = RunOptions())
{
    static const TempDir errdir;
    options.stderrpath = errdir.path + "/stderr";
    ErrRun run;
    run.r = RunVorlan(dir, args, options);
    // The Windows build writes CR LF line ends there too.
    run.err = StdoutText(ReadFile(options.stderrpath));
    return run;
}

RunOptions Batch(RunOptions options = RunOptions())
{
    options.env.push_back("VORLAN_BATCH=1");
    return options;
}

// Whether a report ends in a time: a number, " ms" and the line end.
bool EndsInTime(const std::string& err)
{
    const std::string ms = " ms\n";
    return err.size() > ms.size() && err.compare(err.size() - ms.size(), ms.size(), ms) == 0 &&
           err[err.size() - ms.size() - 1] >= '0' && err[err.size() - ms.size() - 1] <= '9';
}

// The reports with every time ("12 ms" at a line's end) as "T ms".
std::string WithoutTimes(const std::string& err)
{
    std::string out;
    size_t begin = 0;
    for (size_t nl = err.find('\n'); nl != std::string::npos; nl = err.find('\n', begin))
    {
        std::string line = err.substr(begin, nl - begin);
        size_t digits = line.size() >= 3 && line.compare(line.size() - 3, 3, " ms") == 0
                            ? line.size() - 3
                            : std::string::npos;
        size_t first = digits;
        while (first != std::string::npos && first > 0 && line[first - 1] >= '0' &&
               line[first - 1] <= '9')
        {
            first--;
        }
        if (first != std::string::npos && first < digits)
        {
            line = line.substr(0, first) + "T ms";
        }
        out += line + "\n";
        begin = nl + 1;
    }
    return out + err.substr(begin);
}

// A sidedef of the name form with three texture names.
std::string NamedSidedef(const std::string& upper, const std::string& lower,
                         const std::string& middle)
{
    return LE16(0) + LE16(0) + Name8(upper) + Name8(lower) + Name8(middle) + LE16(0);
}

// A PSX map whose -DOOM2FINAL trace is far longer than a pipe and stdout's
// buffer hold: 3 lookups in each of count sidedefs.
std::string LongTraceMap(int count)
{
    std::string sides;
    for (int i = 0; i < count; i++)
    {
        sides += NamedSidedef("STARTAN3", "SUPPORT2", "STARTAN3");
    }
    return BuildWad(MapLumps(true, sides, std::string(16, 'v'), std::string(56, 'e')));
}

// A stream of 8 literals without its terminator: it runs past any entry
// that holds just those bytes.
const std::string kCutStream = std::string(1, '\0') + "ABCDEFGH";

// A stream whose first token is a code, which reaches back before the start.
const std::string kEarlyCode = std::string("\x01\x00\x21\x00\x00", 5);

// A folder pc/ of PC maps (two good ones and, with bad, one cut short), the
// name files, and the -PC2PSX output of each good map as a run outside it
// writes it.
struct MapsFolder
{
    TempDir dir = NamesFolder();
    std::vector<std::pair<std::string, std::string>> expect; // psx/NAME.wad, bytes
};

MapsFolder PcMaps(bool bad)
{
    MapsFolder m;
    const std::string& dir = m.dir.path;
    mkdir((dir + "/pc").c_str(), 0777);
    for (const char* name : {"e1m1", "map07"})
    {
        std::vector<Lump> lumps = RecordMapLumps("-PC2PSX");
        lumps[1].data = name; // each map its own THINGS
        std::string wad = BuildWad(lumps);
        WriteFile(dir + "/pc/" + name + ".wad", wad);
        TempDir solo = InputFolder(wad);
        RunResult r = RunVorlan(solo.path, {"-PC2PSX", "in.wad", "out.wad"});
        EXPECT_EQ(r.status, 1);
        m.expect.push_back({std::string("psx/") + name + ".wad", ReadFile(solo.path + "/out.wad")});
    }
    if (bad)
    {
        WriteFile(dir + "/pc/cut.wad", BuildWad(RecordMapLumps("-PC2PSX")).substr(0, 40));
    }
    return m;
}

} // namespace

// A reader of the messages that leaves early (vorlan ... | head -1) costs
// the text, not the output: the run goes on to its end, exits as it would
// and commits MAPOUT with the bytes of a run whose stdout is a file. The
// trace of 12,000 lookups fills the pipe and stdout's buffer many times.
TEST(Scripts, ClosedStdoutLosesTextNotTheOutput)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "a closed pipe does not reach the tool the same way through a runner";
    }
    std::string wad = LongTraceMap(4000);
    TempDir tmp = InputFolder(wad);
    const std::string& dir = tmp.path;
    TempDir logs;
    RunOptions tofile;
    tofile.stdoutpath = logs.path + "/out.txt";
    ASSERT_EQ(RunVorlan(dir, {"-DOOM2FINAL", "in.wad", "ref.wad"}, tofile).status, 1);
    std::string ref = ReadFile(dir + "/ref.wad");
    ASSERT_GT(ReadFile(tofile.stdoutpath).size(), 256u * 1024);

    for (bool batch : {false, true})
    {
        SCOPED_TRACE(batch ? "batch" : "plain");
        unlink((dir + "/out.wad").c_str());
        RunOptions options = batch ? Batch() : RunOptions();
        options.stderrpath = logs.path + "/err.txt";
        RunningVorlan run;
        ASSERT_TRUE(StartVorlan(dir, {"-DOOM2FINAL", "in.wad", "out.wad"}, options, &run));
        const std::string first = "Texture (STARTAN3 -> ,0)\n";
        ASSERT_EQ(ReadOutputUntil(&run, first).compare(0, first.size(), first), 0);
        close(run.out);
        run.out = -1;
        RunResult r = FinishVorlan(&run);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, batch ? 0 : 1);
        EXPECT_EQ(ReadFile(dir + "/out.wad"), ref);
        EXPECT_EQ(ListDir(dir).size(), 5u); // names, in.wad, ref.wad, out.wad
    }

    // The pipeline of the shell, as a user types it.
    if (access("/usr/bin/head", X_OK) == 0)
    {
        unlink((dir + "/out.wad").c_str());
        EXPECT_EQ(Shell(dir, "vorlan -DOOM2FINAL in.wad out.wad </dev/null | head -1 >/dev/null; "
                             "exit ${PIPESTATUS:-0}"),
                  0);
        EXPECT_EQ(ReadFile(dir + "/out.wad"), ref);
    }
}

// Every refusal keeps its Spanish line on stdout, byte for byte, and adds
// on stderr what the system said or where the fault lies. Both streams are
// compared whole.
TEST(Scripts, ReasonsGoToStderr)
{
    struct Case
    {
        const char* label;
        std::vector<std::string> args;
        std::string line;
        std::string err;
        void (*setup)(const std::string& dir);
        RunOptions options;
        // Only on the host: a folder as MAPIN is "not found" on Windows, and
        // a runner passes on neither limits nor users.
        bool hostonly;
    };
    std::vector<Lump> lumps = {{"PLAIN", "plain bytes"},
                               {"LINEDEFS", Compress(std::string(50, 'f')), 50},
                               {"LINEDEFS", kCutStream, 8},
                               {"LINEDEFS", Compress(std::string(60, 'g')), 60}};
    lumps[1].name = std::string(MarkedName("LINEDEFS"));
    lumps[2].name = std::string(MarkedName("LINEDEFS"));
    lumps[3].name = std::string(MarkedName("LINEDEFS"));
    std::string bad = BuildWad(lumps);
    std::vector<Lump> early = lumps;
    early[2].data = kEarlyCode;
    early[2].size = 4;
    std::string distance = BuildWad(early);
    const std::string cut = "su flujo no termina dentro de los bytes que da su entrada\n";

    RunOptions small;
    small.fsizelimit = 5000;
    RunOptions nobody;
    nobody.unprivileged = true;
    const std::vector<Case> cases = {
        {"MAPIN missing",
         {"-DECODE", "none.wad", "out.wad"},
         "No encuentra el archivo none.wad\n",
         "vorlan: none.wad: No such file or directory\n",
         nullptr,
         RunOptions(),
         false},
        {"MAPIN a folder",
         {"-DECODE", "dir.wad", "out.wad"},
         "No puede leer el archivo dir.wad\n",
         "vorlan: dir.wad: Is a directory\n",
         [](const std::string& dir) { mkdir((dir + "/dir.wad").c_str(), 0777); },
         RunOptions(),
         true},
        {"MAPIN a pipe",
         {"-DECODE", "fifo.wad", "out.wad"},
         "No puede leer el archivo fifo.wad\n",
         "vorlan: fifo.wad: no es un archivo normal\n",
         [](const std::string& dir) { mkfifo((dir + "/fifo.wad").c_str(), 0666); },
         RunOptions(),
         false},
        {"MAPOUT in no folder",
         {"-DECODE", "in.wad", "no/out.wad"},
         "No puede crear el archivo no/out.wad\n",
         "vorlan: no/out.wad: No such file or directory\n",
         nullptr,
         RunOptions(),
         false},
        {"MAPOUT a folder",
         {"-DECODE", "in.wad", "out.wad"},
         "No puede crear el archivo out.wad\n",
         "vorlan: out.wad: Is a directory\n",
         [](const std::string& dir) { mkdir((dir + "/out.wad").c_str(), 0777); },
         RunOptions(),
         false},
        {"MAPOUT read-only",
         {"-DECODE", "in.wad", "ro.wad"},
         "No puede crear el archivo ro.wad\n",
         "vorlan: ro.wad: Permission denied\n",
         [](const std::string& dir)
         {
             WriteFile(dir + "/ro.wad", kOldOutput);
             chmod((dir + "/ro.wad").c_str(), 0444);
             chmod(dir.c_str(), 0755); // nobody may go in
         },
         nobody,
         true},
        {"file size limit",
         {"-DECODE", "in.wad", "out.wad"},
         "No puede escribir el archivo out.wad\n",
         "vorlan: out.wad: File too large\n",
         [](const std::string& dir) {
             WriteFile(dir + "/in.wad", BuildWad({{"BIG", Noise(20000, 3)}}));
         },
         small,
         true},
        {"bad stream, -DECODE",
         {"-DECODE", "in.wad", "out.wad"},
         "Lump LINEDEFS comprimido no valido\n",
         "vorlan: in.wad: entrada 2 (LINEDEFS): " + cut,
         nullptr,
         RunOptions(),
         false},
        {"bad stream, -ENCODE",
         {"-ENCODE", "in.wad", "out.wad"},
         "Lump LINEDEFS comprimido no valido\n",
         "vorlan: in.wad: entrada 2 (LINEDEFS): " + cut,
         nullptr,
         RunOptions(),
         false},
        {"code before the start",
         {"-DECODE", "in2.wad", "out.wad"},
         "Lump LINEDEFS comprimido no valido\n",
         "vorlan: in2.wad: entrada 2 (LINEDEFS): un codigo de su flujo apunta antes del inicio del "
         "lump\n",
         nullptr,
         RunOptions(),
         false},
        {"lump outside",
         {"-DECODE", "out3.wad", "out.wad"},
         "Lump PLAIN fuera del archivo\n",
         "",
         nullptr,
         RunOptions(),
         false},
        {"long name on line 4",
         {"-DECODE", "in.wad", "out.wad"},
         "Nombre demasiado largo en TEXTURES.txt: TOOLONGNAME\n",
         "vorlan: TEXTURES.txt: linea 4: un nombre de mas de 8 caracteres\n",
         [](const std::string& dir) {
             WriteFile(dir + "/TEXTURES.txt", "STARTAN3\r\nSUPPORT2\r\n\r\n  TOOLONGNAME\r\nX\r\n");
         },
         RunOptions(),
         false},
        {"long name on line 2",
         {"-DECODE", "in.wad", "out.wad"},
         "Nombre demasiado largo en FLATS.txt: CEIL3_5CEIL3_5\n",
         "vorlan: FLATS.txt: linea 2: un nombre de mas de 8 caracteres\n",
         [](const std::string& dir) { WriteFile(dir + "/FLATS.txt", "A B\nC CEIL3_5CEIL3_5 D\n"); },
         RunOptions(),
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        if (c.hostonly && HasRunner())
        {
            continue;
        }
        if (c.options.unprivileged && !NobodyCanRun())
        {
            continue;
        }
        if (c.options.fsizelimit >= 0 && ThreadSanitized())
        {
            continue; // ThreadSanitizer kills a run at the limit
        }
        TempDir tmp = InputFolder(bad);
        const std::string& dir = tmp.path;
        WriteFile(dir + "/in2.wad", distance);
        std::string outside = SetEntry(bad, 0, 100000, 10);
        WriteFile(dir + "/out3.wad", outside);
        if (c.setup != nullptr)
        {
            c.setup(dir);
        }
        bool early = c.line.compare(0, 6, "Nombre") == 0;
        std::string expect = (early ? "" : Progress(c.args[0], c.args[1], c.args[2])) + c.line;
        std::string err = c.err;
        if (std::string(c.label) == "lump outside")
        {
            err = "vorlan: out3.wad: entrada 0 (PLAIN): bytes 100000 a 100010, en un archivo de " +
                  std::to_string(outside.size()) + " bytes\n";
        }
        std::vector<std::string> before = ListDir(dir);
        ErrRun run = RunWithErr(dir, c.args, c.options);
        EXPECT_EQ(run.r.status, 1);
        EXPECT_EQ(run.r.out, expect);
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(ListDir(dir), before);
    }
}

// With VORLAN_BATCH=1 every mode runs without a key wait and without reading
// stdin, prints on stdout what a plain run prints, writes the same MAPOUT,
// exits 0, and sums the run up on stderr; without it, the same run waits
// and exits 1.
TEST(Scripts, BatchModeWritesTheSameAndTellsByStatus)
{
    struct Case
    {
        const char* mode;
        std::string wad;
        std::string summary; // the start of the summary behind "vorlan: out.wad: escrito: "
    };
    std::string game = BuildWad({{"A", std::string(3000, 'a')}, {"B", Noise(500, 1)}, {"C", ""}});
    const Case cases[] = {
        {"-PC2PSX", BuildWad(RecordMapLumps("-PC2PSX")),
         "6 registros convertidos, 0 busquedas, 0 sin nombre, "},
        {"-DOOM2FINAL", BuildWad(RecordMapLumps("-DOOM2FINAL")),
         "4 registros convertidos, 10 busquedas, 10 sin nombre, "},
        {"-FINAL2DOOM", BuildWad(RecordMapLumps("-FINAL2DOOM")),
         "8 registros convertidos, 0 busquedas, 0 sin nombre, "},
        {"-ENCODE", game, "3 lumps, "},
        {"-DECODE", game, "3 lumps, "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        TempDir plaindir = InputFolder(c.wad);
        RunOptions keys;
        keys.stdinpath = KeysPath();
        RunResult plain = RunVorlan(plaindir.path, {c.mode, "in.wad", "out.wad"}, keys);
        EXPECT_EQ(plain.status, 1);
        EXPECT_GT(plain.stdinoffset, 0);

        TempDir dir = InputFolder(c.wad);
        ErrRun batch = RunWithErr(dir.path, {c.mode, "in.wad", "out.wad"}, Batch(keys));
        EXPECT_EQ(batch.r.status, 0);
        EXPECT_EQ(batch.r.stdinoffset, 0);
        // No prompt: nothing waits for a key.
        ASSERT_GE(plain.out.size(), kPrompt.size());
        EXPECT_EQ(plain.out.substr(plain.out.size() - kPrompt.size()), kPrompt);
        EXPECT_EQ(batch.r.out, plain.out.substr(0, plain.out.size() - kPrompt.size()));
        std::string out = ReadFile(dir.path + "/out.wad");
        EXPECT_EQ(out, ReadFile(plaindir.path + "/out.wad"));
        std::string want = "vorlan: out.wad: escrito: " + c.summary;
        if (c.summary == "3 lumps, ")
        {
            want += std::to_string(c.wad.size()) + " bytes de entrada, " +
                    std::to_string(out.size()) + " de salida, razon ";
        }
        // The summary is the last line; the console report of the map
        // modes may stand before it.
        size_t last =
            batch.err.size() < 2 ? std::string::npos : batch.err.rfind('\n', batch.err.size() - 2);
        std::string summary = last == std::string::npos ? batch.err : batch.err.substr(last + 1);
        EXPECT_EQ(summary.compare(0, want.size(), want), 0) << batch.err;
        EXPECT_TRUE(EndsInTime(batch.err)) << batch.err;
    }

    // A run that writes nothing: status 1, still no wait, and the summary
    // says so.
    struct Failed
    {
        const char* label;
        std::vector<std::string> args;
        std::string err;
    };
    const Failed failed[] = {
        {"no MAPIN", {"-DECODE", "none.wad", "out.wad"}, "vorlan: out.wad: sin escribir, "},
        {"bad mode", {"-pc2psx", "in.wad", "out.wad"}, "vorlan: nada escrito, "},
        {"the banner", {"-PC2PSX"}, "vorlan: nada escrito, "},
    };
    for (const Failed& f : failed)
    {
        SCOPED_TRACE(f.label);
        TempDir dir = InputFolder(game);
        RunOptions keys;
        keys.stdinpath = KeysPath();
        ErrRun run = RunWithErr(dir.path, f.args, Batch(keys));
        EXPECT_EQ(run.r.status, 1);
        EXPECT_EQ(run.r.stdinoffset, 0);
        EXPECT_NE(run.err.find(f.err), std::string::npos) << run.err;
        EXPECT_FALSE(FileExists(dir.path + "/out.wad"));
    }

    // Only "1" turns it on.
    for (const char* value : {"0", "", "yes", "11"})
    {
        SCOPED_TRACE(std::string("VORLAN_BATCH=") + value);
        TempDir dir = InputFolder(game);
        RunOptions keys;
        keys.stdinpath = KeysPath();
        keys.env.push_back(std::string("VORLAN_BATCH=") + value);
        ErrRun run = RunWithErr(dir.path, {"-ENCODE", "in.wad", "out.wad"}, keys);
        EXPECT_EQ(run.r.status, 1);
        EXPECT_EQ(run.r.stdinoffset, 1);
        EXPECT_EQ(run.err, "");
    }
}

// The shell loop of the README reads the map names from a pipe: a run that
// read stdin would eat the names behind its own. Every good map is
// converted, and the bad one is named on stderr.
TEST(Scripts, ReadmeShellLoop)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "the shell runs the tool directly, not through a runner";
    }
    std::string loop = ReadmeBlock("sh", "while read");
    ASSERT_NE(loop, "") << "README.md has no ```sh block with a while read loop";
    MapsFolder m = PcMaps(true);
    const std::string& dir = m.dir.path;
    WriteFile(dir + "/loop.sh", loop);
    EXPECT_EQ(Shell(dir, "sh loop.sh >loop.out 2>loop.err"), 0) << ReadFile(dir + "/loop.err");
    for (const auto& e : m.expect)
    {
        EXPECT_EQ(ReadFile(dir + "/" + e.first), e.second) << e.first;
    }
    std::string err = ReadFile(dir + "/loop.err");
    EXPECT_NE(err.find("pc/cut.wad"), std::string::npos) << err;
    EXPECT_EQ(err.find("pc/e1m1.wad"), std::string::npos) << err;
    EXPECT_FALSE(FileExists(dir + "/psx/cut.wad"));
}

// --help and -h print the banner and the help behind it, --version the
// project's version; all three exit 0 without reading stdin. Any other
// single argument still gets the banner, the prompt and status 1.
TEST(Scripts, HelpAndVersion)
{
    TempDir dir; // no name files: neither needs them
    RunOptions keys;
    keys.stdinpath = KeysPath();
    ErrRun bannerrun = RunWithErr(dir.path, {}, keys);
    std::string banner = bannerrun.r.out;
    ASSERT_GT(banner.size(), kPrompt.size());
    banner = banner.substr(0, banner.size() - kPrompt.size());
    // The modes that follow the banner on stderr, added since it was made.
    std::vector<std::string> added;
    const std::string& err = bannerrun.err;
    for (size_t at = err.find("(-"); at != std::string::npos; at = err.find("(-", at + 1))
    {
        size_t end = at + 2;
        while (end < err.size() &&
               ((err[end] >= 'A' && err[end] <= 'Z') || (err[end] >= '0' && err[end] <= '9')))
        {
            end++;
        }
        if (end > at + 2 && end < err.size() && err[end] == ')')
        {
            added.push_back(err.substr(at + 1, end - at - 1));
        }
    }
    EXPECT_GE(added.size(), 2u) << bannerrun.err;

    for (const char* arg : {"--help", "-h"})
    {
        SCOPED_TRACE(arg);
        RunResult r = RunVorlan(dir.path, {arg}, keys);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.stdinoffset, 0);
        ASSERT_EQ(r.out.compare(0, banner.size(), banner), 0);
        std::string help = r.out.substr(banner.size());
        for (const std::string& mode : added)
        {
            EXPECT_NE(help.find("  " + mode + " "), std::string::npos) << mode;
        }
        for (const char* word :
             {"-TEST", "-LEAFS   construye el lump LEAFS de un mapa de PSX", "--version",
              "TEXTURES.txt", "FLATS.txt", "carpeta de trabajo", "VORLAN_THREADS", "VORLAN_BATCH=1",
              "Estado de salida", "0 cuando se escribio MAPOUT", "nunca lee",
              "Los leen los modos -ENCODE, -DECODE, -PC2PSX, -DOOM2FINAL, -FINAL2DOOM,"})
        {
            EXPECT_NE(help.find(word), std::string::npos) << word;
        }
        EXPECT_EQ(help.find(kPrompt), std::string::npos);
    }

    RunResult v = RunVorlan(dir.path, {"--version"}, keys);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.stdinoffset, 0);
    EXPECT_EQ(v.out, std::string("vorlan ") + VORLAN_VERSION + "\n");
    EXPECT_TRUE(MatchesFormat(v.out, "vorlan 1.%d.%d\n"));

    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--HELP"}, {"-help"}, {"--version", "x"}, {"help"}})
    {
        SCOPED_TRACE(args[0]);
        RunResult r = RunVorlan(dir.path, args, keys);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner + kPrompt);
        EXPECT_EQ(r.stdinoffset, 1);
    }
}

// -TEST MAPIN - expands each marked lump in memory and reports on stderr
// the bad ones, by index and name, in index order, with any number of
// workers; it writes nothing, and in batch mode its status tells.
TEST(Scripts, CheckReportsBadEntries)
{
    std::vector<Lump> lumps = {
        {"PLAIN", "plain bytes"},
        {MarkedName("GOOD"), Compress(std::string(5000, 'g')), 5000},
        {MarkedName("CUT"), kCutStream, 8},
        {MarkedName("SHORT"), Compress(std::string(40, 's')), 41},
        {MarkedName("LONG"), Compress(std::string(40, 'l')), 39},
        {MarkedName("HUGE"), Compress("x"), 1000000},
        {MarkedName("EMPTY"), "", 0},
        {"NOISE", Noise(3000, 9)},
        {MarkedName("GOOD2"), Compress(Noise(300, 4) + std::string(300, 'z')), 600},
    };
    for (Lump& l : lumps)
    {
        l.name = TrimName(l.name);
    }
    std::string wad = BuildWad(lumps);
    const std::string reports =
        "vorlan: in.wad: entrada 2 (CUT): su flujo no termina dentro de los bytes que da su "
        "entrada\n"
        "vorlan: in.wad: entrada 3 (SHORT): su flujo da 40 bytes, su tamano en el directorio es "
        "41\n"
        "vorlan: in.wad: entrada 4 (LONG): su flujo da mas bytes que su tamano en el directorio\n"
        "vorlan: in.wad: entrada 5 (HUGE): su flujo da 1 bytes, su tamano en el directorio es "
        "1000000\n";
    for (const char* threads : {"1", "4"})
    {
        for (bool batch : {false, true})
        {
            SCOPED_TRACE(std::string("threads ") + threads + (batch ? " batch" : ""));
            TempDir tmp = InputFolder(wad);
            std::vector<std::string> before = ListDir(tmp.path);
            RunOptions options;
            options.stdinpath = KeysPath();
            options.env.push_back(std::string("VORLAN_THREADS=") + threads);
            ErrRun run =
                RunWithErr(tmp.path, {"-TEST", "in.wad", "-"}, batch ? Batch(options) : options);
            EXPECT_EQ(run.r.status, 1);
            EXPECT_EQ(run.r.out, batch ? "" : kPrompt);
            EXPECT_EQ(run.r.stdinoffset, batch ? 0 : 1);
            ASSERT_EQ(run.err.compare(0, reports.size(), reports), 0) << run.err;
            const std::string count = "vorlan: in.wad: 6 lumps comprimidos comprobados, 4 malos, ";
            EXPECT_EQ(run.err.substr(reports.size(), count.size()), count);
            EXPECT_EQ(ListDir(tmp.path), before);
            EXPECT_EQ(ReadFile(tmp.path + "/in.wad"), wad);
        }
    }

    // A sound WAD: the output of -ENCODE passes, with status 0 in batch
    // mode.
    TempDir tmp = InputFolder(BuildWad({{"A", std::string(9000, 'a')},
                                        {"B", Noise(900, 2)},
                                        {"C", "cc"},
                                        {"D", std::string(40000, 'd')}}));
    ASSERT_EQ(RunVorlan(tmp.path, {"-ENCODE", "in.wad", "z.wad"}).status, 1);
    std::vector<std::string> before = ListDir(tmp.path);
    ErrRun good = RunWithErr(tmp.path, {"-TEST", "z.wad", "-"}, Batch());
    EXPECT_EQ(good.r.status, 0);
    EXPECT_EQ(good.r.out, ""); // batch mode: no prompt
    const std::string passed = "vorlan: z.wad: 2 lumps comprimidos comprobados, 0 malos, ";
    EXPECT_EQ(good.err.compare(0, passed.size(), passed), 0) << good.err;
    EXPECT_EQ(ListDir(tmp.path), before);

    // MAPOUT must be "-": a name is refused before MAPIN is read, and no
    // file is made.
    Refusal named;
    named.label = "MAPOUT named";
    named.wad = wad;
    named.line = "El modo -TEST no escribe archivos, MAPOUT debe ser -\n";
    ExpectRefused("-TEST", named);
}

// Every game WAD's -ENCODE output passes the check, on the default workers,
// as its -DECODE would. With the stream of its second compressed LINEDEFS
// cut short (the WADs hold dozens of lumps of that name), -DECODE names the
// entry by its index on stderr, and -TEST reports that entry alone.
TEST(Scripts, CheckOnGameWads)
{
    ForEachFreedoomWad(
        [](const GameWad& g)
        {
            TempDir tmp = NamesFolder();
            ASSERT_EQ(RunVorlan(tmp.path, {"-ENCODE", g.path, "z.wad"}).status, 1);
            ErrRun run = RunWithErr(tmp.path, {"-TEST", "z.wad", "-"}, Batch());
            EXPECT_EQ(run.r.status, 0) << run.err;
            EXPECT_TRUE(MatchesFormat(run.err, "vorlan: z.wad: %d lumps comprimidos comprobados, "
                                               "0 malos, %d ms\n"))
                << run.err;

            std::string z = ReadFile(tmp.path + "/z.wad");
            Wad wad = ParseWad(z);
            int seen = 0;
            int cut = -1;
            for (size_t i = 0; i < wad.entries.size() && cut < 0; i++)
            {
                std::string name = EntryName(wad.entries[i]);
                if (!name.empty() && (unsigned char)name[0] == ('L' | WADIMAGE_MARK) &&
                    name.substr(1) == "INEDEFS" && wad.entries[i].size > 16 && ++seen == 2)
                {
                    cut = (int)i;
                }
            }
            ASSERT_GE(cut, 0) << "no second compressed LINEDEFS";
            WriteFile(tmp.path + "/bad.wad", SetEntrySize(z, cut, 2));
            const std::string note = "vorlan: bad.wad: entrada " + std::to_string(cut) +
                                     " (LINEDEFS): su flujo no termina dentro de los bytes que da "
                                     "su entrada\n";
            ErrRun decode = RunWithErr(tmp.path, {"-DECODE", "bad.wad", "out.wad"}, Batch());
            EXPECT_EQ(decode.r.status, 1);
            EXPECT_EQ(decode.r.out,
                      Progress("-DECODE", "bad.wad") + "Lump LINEDEFS comprimido no valido\n");
            EXPECT_EQ(decode.err.compare(0, note.size(), note), 0) << decode.err;
            EXPECT_FALSE(FileExists(tmp.path + "/out.wad"));

            ErrRun check = RunWithErr(tmp.path, {"-TEST", "bad.wad", "-"}, Batch());
            EXPECT_EQ(check.r.status, 1);
            EXPECT_EQ(check.err.compare(0, note.size(), note), 0) << check.err;
            EXPECT_NE(check.err.find(" comprobados, 1 malos, "), std::string::npos) << check.err;
        });
}

// -TEST under an address space limit, on the pool whose workers go without
// their memory when it runs short: from 1 MiB above the least limit under
// which one thread checks every lump (found by bisection, to 64 KiB; the
// MiB is for the pool's own arrays) up to 32 MiB above it, 3 and 64 workers
// report the same entries and the same counts as one thread does without a
// limit, and end with the same status; at that least limit itself, a run
// with them ends with a line, never by a signal.
TEST(Scripts, CheckUnderShortMemory)
{
    if (HasRunner() || ToolSanitized())
    {
        GTEST_SKIP() << "no address space limit under a runner or the sanitizers";
    }
    std::vector<Lump> lumps;
    for (int i = 0; i < 60; i++)
    {
        std::string data =
            Noise(200, (unsigned)i) + std::string(4000 + (size_t)i * 300, 'a' + i % 26);
        std::string name = "L" + std::to_string(i);
        if (i % 3 == 0)
        {
            lumps.push_back({name, data});
        }
        else
        {
            // Every seventh marked lump claims one byte too many.
            int32_t size = (int32_t)data.size() + (i % 7 == 1 ? 1 : 0);
            lumps.push_back({TrimName(MarkedName(name)), Compress(data), size});
        }
    }
    TempDir tmp = InputFolder(BuildWad(lumps));
    // The reports without their time.
    auto run = [&](const char* threads, long long limit)
    {
        RunOptions o = Batch();
        o.env.push_back(std::string("VORLAN_THREADS=") + threads);
        o.aslimit = limit;
        ErrRun r = RunWithErr(tmp.path, {"-TEST", "in.wad", "-"}, o);
        r.err = WithoutTimes(r.err);
        return r;
    };
    ErrRun ref = run("1", -1);
    ASSERT_EQ(ref.r.status, 1);
    ASSERT_NE(ref.err.find("40 lumps comprimidos comprobados, 6 malos, T ms\n"), std::string::npos)
        << ref.err;
    auto same = [&](const ErrRun& r)
    { return r.r.status == ref.r.status && r.r.out == ref.r.out && r.err == ref.err; };
    const long long kStep = 64 << 10;
    long long lo = 0;
    long long hi = 1LL << 30;
    ASSERT_TRUE(same(run("1", hi)));
    while (hi - lo > kStep)
    {
        long long mid = (lo + hi) / 2 / kStep * kStep;
        (same(run("1", mid)) ? hi : lo) = mid;
    }
    for (long long extra : {0LL, 1LL << 20, 2LL << 20, 4LL << 20, 8LL << 20, 32LL << 20})
    {
        for (const char* threads : {"3", "64"})
        {
            SCOPED_TRACE(std::string("VORLAN_THREADS=") + threads + ", limit " +
                         std::to_string(hi + extra));
            ErrRun r = run(threads, hi + extra);
            EXPECT_EQ(r.r.signal, 0);
            EXPECT_EQ(r.r.status, 1);
            if (extra > 0)
            {
                EXPECT_TRUE(same(r)) << r.r.out << r.err;
            }
        }
    }
}
