// SPDX-License-Identifier: MIT
// What a Windows build has to get right and a Linux one must not get wrong
// either: file names with spaces and characters beyond ASCII (also outside
// the Windows ANSI code page), an output that replaces an existing file or the
// input itself, name files with CR LF line ends, and key waits that take
// exactly one byte of a redirected stdin, whatever byte it is. The tests run
// the binary, so they hold the Linux build and vorlan.exe under wine to the
// same bytes.

#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

const std::string kPrompt = "Presione una tecla para continuar ...\n";

// A WAD with lumps that compress well and lumps that do not, so that -ENCODE
// stores some marked and some plain.
std::string CodecWad()
{
    std::string text;
    for (int i = 0; i < 40; i++)
    {
        text += "Cuando pasaba por la puerta del castillo. ";
    }
    std::string noise;
    unsigned state = 12345;
    for (int i = 0; i < 700; i++)
    {
        state = state * 1103515245u + 12345u;
        noise += (char)(state >> 24);
    }
    return BuildWad({{"MAP01", ""}, {"TEXTO", text}, {"RUIDO", noise}, {"CORTO", "ab"}});
}

// The bytes that -ENCODE and -DECODE give for CodecWad under plain names, the
// reference for runs under other names.
struct Reference
{
    std::string encoded;
    std::string decoded;
};

Reference CodecReference()
{
    Reference ref;
    std::string dir = MakeTempDir();
    WriteNameFiles(dir, {"A"}, {"B"});
    WriteFile(dir + "/in.wad", CodecWad());
    RunResult r = RunVorlan(dir, {"-ENCODE", "in.wad", "enc.wad"});
    EXPECT_EQ(r.out, "Comprimiendo enc.wad...\n" + kPrompt);
    ref.encoded = ReadFile(dir + "/enc.wad");
    r = RunVorlan(dir, {"-DECODE", "enc.wad", "dec.wad"});
    EXPECT_EQ(r.out, "Decomprimiendo enc.wad...\n" + kPrompt);
    ref.decoded = ReadFile(dir + "/dec.wad");
    EXPECT_TRUE(ref.encoded.size() < CodecWad().size()) << "nothing was compressed";
    // Expanding gives back the plain WAD, which has the output's layout.
    EXPECT_TRUE(ref.decoded == CodecWad()) << "the round trip changed the WAD";
    RemoveTree(dir);
    return ref;
}

void MakeDir(const std::string& path)
{
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

} // namespace

// MAPIN and MAPOUT with spaces, Latin letters with accents, and Cyrillic and
// CJK letters that no ANSI code page of a Spanish Windows holds, in the
// working folder and in folders below it. The messages print the names as
// given, in UTF-8, and the outputs are the bytes of a run under plain names.
TEST(Platform, PathsWithSpacesAndNonAsciiNames)
{
    Reference ref = CodecReference();
    struct Case
    {
        std::string in, enc, dec;
    };
    const Case cases[] = {
        {"mapa ñ.wad", "dir con espacio/salida é.wad", "vuelta ü.wad"},
        {"dir con espacio/карта 地図.wad", "выход.wad", "dir con espacio/返り.wad"},
        {"dir con espacio/mapa ñ.wad", "dir con espacio/mapa ñ comprimido.wad",
         "dir con espacio/Ñandú ÀÉÎÕÜ.wad"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in + " -> " + c.enc + " -> " + c.dec);
        std::string dir = MakeTempDir();
        MakeDir(dir + "/dir con espacio");
        WriteNameFiles(dir, {"A"}, {"B"});
        WriteFile(dir + "/" + c.in, CodecWad());

        RunResult r = RunVorlan(dir, {"-ENCODE", c.in, c.enc});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Comprimiendo " + c.enc + "...\n" + kPrompt);
        EXPECT_TRUE(ReadFile(dir + "/" + c.enc) == ref.encoded) << "wrong output bytes";

        r = RunVorlan(dir, {"-DECODE", c.enc, c.dec});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Decomprimiendo " + c.enc + "...\n" + kPrompt);
        EXPECT_TRUE(ReadFile(dir + "/" + c.dec) == ref.decoded) << "wrong output bytes";

        // Exactly the three files, under exactly these names: no temporary
        // left behind, no name mangled into another.
        std::vector<std::string> all = ListDir(dir);
        std::vector<std::string> sub = ListDir(dir + "/dir con espacio");
        all.insert(all.end(), sub.begin(), sub.end());
        std::vector<std::string> expected = {"FLATS.txt", "TEXTURES.txt", "dir con espacio"};
        for (const std::string& name : {c.in, c.enc, c.dec})
        {
            size_t slash = name.rfind('/');
            expected.push_back(slash == std::string::npos ? name : name.substr(slash + 1));
        }
        std::sort(all.begin(), all.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(all, expected);
        RemoveTree(dir);
    }

    // A working folder with such a name: the name files are found in it.
    std::string base = MakeTempDir();
    std::string dir = base + "/carpeta ñ 地図";
    MakeDir(dir);
    WriteNameFiles(dir, {"A"}, {"B"});
    WriteFile(dir + "/mapa.wad", CodecWad());
    RunResult r = RunVorlan(dir, {"-ENCODE", "mapa.wad", "salida.wad"});
    EXPECT_EQ(r.out, "Comprimiendo salida.wad...\n" + kPrompt);
    EXPECT_TRUE(ReadFile(dir + "/salida.wad") == ref.encoded) << "wrong output bytes";
    RemoveTree(base);
}

// A missing input is named in the message as typed, and no output appears.
TEST(Platform, MissingInputWithNonAsciiName)
{
    std::string dir = MakeTempDir();
    WriteNameFiles(dir, {"A"}, {"B"});
    RunResult r = RunVorlan(dir, {"-DECODE", "no está ñ 地図.wad", "salida é.wad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Decomprimiendo no está ñ 地図.wad...\n"
                     "No encuentra el archivo no está ñ 地図.wad\n");
    EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"FLATS.txt", "TEXTURES.txt"}));
    RemoveTree(dir);
}

// MAPIN and MAPOUT naming the same file, also through two spellings of its
// path: Windows cannot replace a file that is still open, so this only works
// if the input is let go in time.
TEST(Platform, InPlaceRuns)
{
    Reference ref = CodecReference();
    struct Case
    {
        std::string in, out;
    };
    const Case cases[] = {
        {"mapa.wad", "mapa.wad"},
        {"mapa ñ 地図.wad", "./mapa ñ 地図.wad"},
        {"sub/../mapa.wad", "mapa.wad"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in + " -> " + c.out);
        std::string dir = MakeTempDir();
        MakeDir(dir + "/sub");
        WriteNameFiles(dir, {"A"}, {"B"});
        std::string file = c.out.substr(c.out.rfind('/') + 1);
        WriteFile(dir + "/" + file, CodecWad());

        RunResult r = RunVorlan(dir, {"-ENCODE", c.in, c.out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Comprimiendo " + c.out + "...\n" + kPrompt);
        EXPECT_TRUE(ReadFile(dir + "/" + file) == ref.encoded) << "wrong output bytes";

        r = RunVorlan(dir, {"-DECODE", c.out, c.in});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Decomprimiendo " + c.out + "...\n" + kPrompt);
        EXPECT_TRUE(ReadFile(dir + "/" + file) == ref.decoded) << "wrong output bytes";

        EXPECT_EQ(ListDir(dir),
                  (std::vector<std::string>{"FLATS.txt", "TEXTURES.txt", file, "sub"}));
        EXPECT_EQ(ListDir(dir + "/sub"), std::vector<std::string>{});
        RemoveTree(dir);
    }
}

// An existing MAPOUT, longer than the new output, is replaced whole: nothing
// of the old file is left behind the new one.
TEST(Platform, ReplacesAnExistingOutput)
{
    Reference ref = CodecReference();
    for (const std::string out : {"salida.wad", "salida é 地図.wad"})
    {
        SCOPED_TRACE(out);
        std::string dir = MakeTempDir();
        WriteNameFiles(dir, {"A"}, {"B"});
        WriteFile(dir + "/in.wad", CodecWad());
        WriteFile(dir + "/" + out, std::string(ref.encoded.size() * 3, 'x'));

        RunResult r = RunVorlan(dir, {"-ENCODE", "in.wad", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(ReadFile(dir + "/" + out) == ref.encoded) << "wrong output bytes";

        // And once more onto the output just written.
        r = RunVorlan(dir, {"-ENCODE", "in.wad", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(ReadFile(dir + "/" + out) == ref.encoded) << "wrong output bytes";
        EXPECT_EQ(ListDir(dir),
                  (std::vector<std::string>{"FLATS.txt", "TEXTURES.txt", "in.wad", out}));
        RemoveTree(dir);
    }
}

// Name files as a Windows editor saves them: CR LF line ends, with and
// without one after the last name. The numbers are the names' positions, so a
// CR kept as part of a name (which then matches nothing and gets 2048) or a
// CR LF counted as an empty entry shows at once.
TEST(Platform, NameFilesWithCrLfLineEnds)
{
    // Upper "TRES", lower none, middle "UNO"; then a record naming "DOS" and
    // a name that is not listed.
    std::string sides = LE16(5) + LE16(-6) + Name8("TRES") + Name8("-") + Name8("UNO") + LE16(7) +
                        LE16(0) + LE16(0) + Name8("DOS") + Name8("NADA") + Name8("-") + LE16(0);
    std::vector<Lump> lumps = MapLumps(true, sides, "", "");
    std::vector<Lump> expected = lumps;
    expected[3].data = LE16(5) + LE16(-6) + LE16(2) + LE16(-1) + LE16(0) + LE16(7) + LE16(0) +
                       LE16(0) + LE16(1) + LE16(2048) + LE16(-1) + LE16(0);
    const std::string trace = "Texture (TRES -> ,2)\n"
                              "Texture (UNO -> ,0)\n"
                              "Texture (DOS -> ,1)\n";

    const std::string files[] = {
        "UNO\r\nDOS\r\nTRES\r\n",
        "UNO\r\nDOS\r\nTRES",
        "\r\nUNO\r\n\r\n  DOS\r\nTRES\r\n\r\n",
    };
    for (const std::string& textures : files)
    {
        SCOPED_TRACE(textures);
        std::string dir = MakeTempDir();
        WriteFile(dir + "/TEXTURES.txt", textures);
        WriteFile(dir + "/FLATS.txt", "SUELO\r\nTECHO\r\n");
        WriteFile(dir + "/in.wad", BuildWad(lumps));
        RunResult r = RunVorlan(dir, {"-DOOM2FINAL", "in.wad", "out.wad"});
        EXPECT_EQ(r.status, 1);
        // The trace line of the unlisted name is left out of the comparison;
        // what it shows for the name is free, its number is not.
        size_t missing = r.out.find("Texture (", trace.size());
        ASSERT_EQ(r.out.substr(0, trace.size()), trace);
        ASSERT_NE(missing, std::string::npos);
        size_t end = r.out.find('\n', missing);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(r.out.substr(end - 6, 7), ",2048)\n");
        EXPECT_EQ(r.out.substr(end + 1), kPrompt);
        EXPECT_TRUE(ReadFile(dir + "/out.wad") == BuildOutputWad(expected, false))
            << "wrong output bytes";
        RemoveTree(dir);
    }
}

// A key wait with stdin redirected takes one byte, raw: a CR LF pair is two
// key presses and a Ctrl-Z is a key like any other, not the end of input.
TEST(Platform, KeyWaitTakesOneRawByte)
{
    std::string sides = LE16(0) + LE16(0) + Name8("UNO") + Name8("DOS") + Name8("UNO") + LE16(0);
    std::string dir = MakeTempDir();
    WriteNameFiles(dir, {"UNO", "DOS"}, {"SUELO"});
    WriteFile(dir + "/in.wad", BuildWad(MapLumps(true, sides, "", "")));
    std::string keys = MakeTempDir();
    // Three lookups and the closing prompt: four waits.
    WriteFile(keys + "/crlf", "\r\n\r\nxyz");
    WriteFile(keys + "/ctrlz", "\x1a\x1a\r\x1a\x1a\x1a");
    for (const std::string name : {"crlf", "ctrlz"})
    {
        SCOPED_TRACE(name);
        RunResult r = RunVorlan(dir, {"-DOOM2FINAL", "in.wad", "out.wad"}, keys + "/" + name);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out,
                  "Texture (UNO -> ,0)\nTexture (DOS -> ,1)\nTexture (UNO -> ,0)\n" + kPrompt);
        EXPECT_EQ(r.stdinoffset, 4);
    }
    RemoveTree(dir);
    RemoveTree(keys);
}

namespace
{

// A run on a terminal: the binary's stdin and stdout are the far side of a
// pseudo-terminal, as in a console window (under wine, the console that wine
// makes of the terminal), so the key waits read real key presses.
struct Terminal
{
    pid_t pid = -1;
    int master = -1;
    std::string seen; // everything the run has shown so far
};

bool StartOnTerminal(Terminal* t, const std::string& dir, const std::vector<std::string>& args)
{
    t->master = posix_openpt(O_RDWR | O_NOCTTY);
    if (t->master < 0 || grantpt(t->master) != 0 || unlockpt(t->master) != 0)
    {
        return false;
    }
    std::string slave = ptsname(t->master);
    std::vector<std::string> argvs = VorlanCommand(VorlanBinary(), args);
    std::vector<char*> cargv = ExecArgv(argvs);

    t->pid = fork();
    if (t->pid == 0)
    {
        // A session of its own with the terminal as its controlling one, so
        // that a typed Ctrl-C reaches it.
        setsid();
        int fd = open(slave.c_str(), O_RDWR);
        int null = open("/dev/null", O_WRONLY);
        if (fd < 0 || null < 0 || chdir(dir.c_str()) != 0)
        {
            _exit(127);
        }
        close(t->master);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(null, 2);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    return t->pid > 0;
}

// What the terminal shows, reduced to the letters: control sequences, CRs and
// blanks removed, since a console may draw a blank as a cursor move.
std::string Shown(const std::string& raw)
{
    std::string s;
    for (size_t i = 0; i < raw.size(); i++)
    {
        char c = raw[i];
        if (c == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[')
        {
            i += 2;
            while (i < raw.size() &&
                   !((unsigned char)raw[i] >= 0x40 && (unsigned char)raw[i] <= 0x7E))
            {
                i++;
            }
            continue;
        }
        if (c == '\x1b' && i + 1 < raw.size() && raw[i + 1] == ']')
        {
            while (i < raw.size() && raw[i] != '\a')
            {
                i++;
            }
            continue;
        }
        if (c != '\r' && c != ' ')
        {
            s += c;
        }
    }
    return s;
}

// Reads the terminal until it shows text (blanks left out); false when the
// run ends, or shows nothing new for two minutes, before that.
bool WaitFor(Terminal* t, const std::string& text)
{
    std::string want = Shown(text);
    while (Shown(t->seen).find(want) == std::string::npos)
    {
        struct pollfd p = {t->master, POLLIN, 0};
        if (poll(&p, 1, 120000) <= 0)
        {
            return false;
        }
        char buf[4096];
        ssize_t n = read(t->master, buf, sizeof(buf));
        if (n <= 0)
        {
            return false;
        }
        t->seen.append(buf, (size_t)n);
    }
    return true;
}

void Type(Terminal* t, const std::string& keys)
{
    ASSERT_EQ(write(t->master, keys.data(), keys.size()), (ssize_t)keys.size());
}

// Reads what is left and waits for the end of the run; the wait status.
int Finish(Terminal* t)
{
    for (;;)
    {
        struct pollfd p = {t->master, POLLIN, 0};
        if (poll(&p, 1, 120000) <= 0)
        {
            break;
        }
        char buf[4096];
        ssize_t n = read(t->master, buf, sizeof(buf));
        if (n <= 0)
        {
            break;
        }
        t->seen.append(buf, (size_t)n);
    }
    int status = 0;
    waitpid(t->pid, &status, 0);
    close(t->master);
    return status;
}

bool TerminalsAvailable()
{
    int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0)
    {
        return false;
    }
    close(fd);
    return true;
}

} // namespace

// On a console the key waits wait for real key presses, one each, and the
// messages show non-ASCII names as the user typed them.
TEST(Console, KeyWaitsReadKeyPresses)
{
    if (!TerminalsAvailable())
    {
        SKIP_OR_FAIL_IN_CI("no pseudo-terminals");
    }
    std::string sides = LE16(0) + LE16(0) + Name8("UNO") + Name8("-") + Name8("DOS") + LE16(0);
    std::vector<Lump> lumps = MapLumps(true, sides, "", "");
    std::string dir = MakeTempDir();
    WriteNameFiles(dir, {"UNO", "DOS"}, {"SUELO"});
    WriteFile(dir + "/mapa ñ.wad", BuildWad(lumps));

    Terminal t;
    ASSERT_TRUE(StartOnTerminal(&t, dir, {"-DOOM2FINAL", "mapa ñ.wad", "salida 地図.wad"}));
    ASSERT_TRUE(WaitFor(&t, "Texture (UNO -> ,0)\n")) << t.seen;
    // The run waits here for a key: the next lookup cannot have happened.
    EXPECT_EQ(Shown(t.seen).find("DOS"), std::string::npos) << t.seen;
    Type(&t, "q");
    ASSERT_TRUE(WaitFor(&t, "Texture (DOS -> ,1)\n")) << t.seen;
    EXPECT_EQ(Shown(t.seen).find("Presione"), std::string::npos) << t.seen;
    Type(&t, "w");
    ASSERT_TRUE(WaitFor(&t, kPrompt)) << t.seen;
    Type(&t, "j");
    int status = Finish(&t);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;

    std::vector<Lump> expected = lumps;
    expected[3].data = LE16(0) + LE16(0) + LE16(0) + LE16(-1) + LE16(1) + LE16(0);
    EXPECT_TRUE(ReadFile(dir + "/salida 地図.wad") == BuildOutputWad(expected, false))
        << "wrong output bytes";

    // A name the console must show as typed.
    t = Terminal();
    ASSERT_TRUE(StartOnTerminal(&t, dir, {"-ENCODE", "mapa ñ.wad", "карта 地図.wad"}));
    ASSERT_TRUE(WaitFor(&t, kPrompt)) << t.seen;
    EXPECT_NE(Shown(t.seen).find(Shown("Comprimiendo карта 地図.wad...\n")), std::string::npos)
        << t.seen;
    Type(&t, "q");
    status = Finish(&t);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    RemoveTree(dir);
}

// Ctrl-C typed at a key wait ends the run and leaves no output and no
// temporary file behind.
TEST(Console, CtrlCAtAKeyWaitLeavesNothing)
{
    if (!TerminalsAvailable())
    {
        SKIP_OR_FAIL_IN_CI("no pseudo-terminals");
    }
    std::string sides = LE16(0) + LE16(0) + Name8("UNO") + Name8("DOS") + Name8("UNO") + LE16(0);
    std::string dir = MakeTempDir();
    WriteNameFiles(dir, {"UNO", "DOS"}, {"SUELO"});
    WriteFile(dir + "/in.wad", BuildWad(MapLumps(true, sides, "", "")));
    WriteFile(dir + "/out.wad", "an earlier output");
    std::vector<std::string> before = ListDir(dir);

    Terminal t;
    ASSERT_TRUE(StartOnTerminal(&t, dir, {"-DOOM2FINAL", "in.wad", "out.wad"}));
    ASSERT_TRUE(WaitFor(&t, "Texture (UNO -> ,0)\n")) << t.seen;
    Type(&t, "q");
    ASSERT_TRUE(WaitFor(&t, "Texture (DOS -> ,1)\n")) << t.seen;
    Type(&t, "\x03");
    int status = Finish(&t);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the run went on to its end";
    EXPECT_EQ(Shown(t.seen).find("Presione"), std::string::npos) << t.seen;
    EXPECT_EQ(ListDir(dir), before);
    EXPECT_EQ(ReadFile(dir + "/out.wad"), "an earlier output");
    RemoveTree(dir);
}

// A read-only MAPOUT is refused before anything is written, as opening it for
// writing would be, and stays as it was; the run does not replace it at the
// end. Root may write such a file on Linux, and there the test has nothing to
// show; the Windows build has the read-only attribute, which binds everyone.
TEST(Platform, ReadOnlyOutputIsRefused)
{
    if (geteuid() == 0 && !WindowsBuild())
    {
        GTEST_SKIP() << "root may write a read-only file";
    }
    std::string dir = MakeTempDir();
    WriteNameFiles(dir, {"A"}, {"B"});
    WriteFile(dir + "/in.wad", CodecWad());
    WriteFile(dir + "/sólo lectura.wad", "an earlier output");
    chmod((dir + "/sólo lectura.wad").c_str(), 0444);
    std::vector<std::string> before = ListDir(dir);

    RunResult r = RunVorlan(dir, {"-ENCODE", "in.wad", "sólo lectura.wad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Comprimiendo sólo lectura.wad...\nNo puede crear el archivo sólo lectura.wad\n");
    EXPECT_EQ(ReadFile(dir + "/sólo lectura.wad"), "an earlier output");
    EXPECT_EQ(ListDir(dir), before);
    chmod((dir + "/sólo lectura.wad").c_str(), 0644);
    RemoveTree(dir);
}

// On Windows a device name, with or without an extension, names no file: such
// a MAPOUT is refused at once, as a folder is, and nothing is created.
TEST(Platform, DeviceNameAsOutputIsRefused)
{
    if (!WindowsBuild())
    {
        GTEST_SKIP() << "device names are plain file names outside Windows";
    }
    for (const std::string out : {"NUL", "nul.wad", "CON", "aux.wad"})
    {
        SCOPED_TRACE(out);
        std::string dir = MakeTempDir();
        WriteNameFiles(dir, {"A"}, {"B"});
        WriteFile(dir + "/in.wad", CodecWad());
        std::vector<std::string> before = ListDir(dir);
        RunResult r = RunVorlan(dir, {"-ENCODE", "in.wad", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Comprimiendo " + out + "...\nNo puede crear el archivo " + out + "\n");
        EXPECT_EQ(ListDir(dir), before);
        RemoveTree(dir);
    }
}
