// SPDX-License-Identifier: MIT
// The documents against the code: every line the tool can print (the error
// messages, the progress and trace lines, the closing prompt) must be listed
// in the messages table of README.md and in the DIAGNOSTICS section of the
// man page, so that neither drifts from the sources; and every source file
// carries the licence line.
//
// The tool's printed lines are the string literals of its sources that end
// in a newline: every message goes through Sys_Error or printf as a literal
// format with its newline, and no other literal of the tool ends in one. The
// banner is the exception, and is left out here.

#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const std::string kSource = VORLAN_SOURCE_DIR;

// The folders of the tool's own code.
const char* const kToolDirs[] = {"driver", "wad", "lzlib", "convert", "map", "bsp", "sys"};

// The string literals of a C++ source, escapes decoded, adjacent literals
// joined as the compiler joins them. Comments and character literals are
// skipped.
std::vector<std::string> StringLiterals(const std::string& src)
{
    std::vector<std::string> out;
    bool joinable = false; // only blanks and comments since the last literal
    size_t i = 0;
    while (i < src.size())
    {
        char c = src[i];
        if (src.compare(i, 2, "//") == 0)
        {
            i = src.find('\n', i);
            i = i == std::string::npos ? src.size() : i;
            continue;
        }
        if (src.compare(i, 2, "/*") == 0)
        {
            i = src.find("*/", i + 2);
            i = i == std::string::npos ? src.size() : i + 2;
            continue;
        }
        if (c == '"' || c == '\'')
        {
            std::string text;
            for (i++; i < src.size() && src[i] != c; i++)
            {
                if (src[i] != '\\' || i + 1 >= src.size())
                {
                    text += src[i];
                    continue;
                }
                char e = src[++i];
                switch (e)
                {
                case 'n':
                    text += '\n';
                    break;
                case 't':
                    text += '\t';
                    break;
                case 'r':
                    text += '\r';
                    break;
                case '0':
                    text += '\0';
                    break;
                default:
                    text += e;
                    break;
                }
            }
            i++;
            if (c == '"')
            {
                if (joinable && !out.empty())
                {
                    out.back() += text;
                }
                else
                {
                    out.push_back(text);
                }
                joinable = true;
            }
            else
            {
                joinable = false;
            }
            continue;
        }
        // A macro's line continuation stands between two literals as a blank.
        bool continuation = c == '\\' && i + 1 < src.size() && src[i + 1] == '\n';
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && !continuation)
        {
            joinable = false;
        }
        i++;
    }
    return out;
}

// The formats of the lines the tool prints, without their newlines.
std::set<std::string> ToolMessages()
{
    std::set<std::string> formats;
    for (const char* dir : kToolDirs)
    {
        for (const auto& entry : std::filesystem::directory_iterator(kSource + "/" + dir))
        {
            std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h")
            {
                continue;
            }
            for (const std::string& s : StringLiterals(ReadFile(entry.path().string())))
            {
                bool banner = s.compare(0, 6, "     #") == 0 || s == "\n";
                if (s.size() > 1 && s.back() == '\n' && !banner)
                {
                    formats.insert(s.substr(0, s.size() - 1));
                }
            }
        }
    }
    return formats;
}

// The messages listed by README.md: the backquoted texts in the first column
// of the tables of its "Messages" section.
std::vector<std::string> ReadmeMessages()
{
    std::vector<std::string> found;
    bool inside = false;
    for (const std::string& line : Lines(ReadFile(kSource + "/README.md")))
    {
        if (line.compare(0, 1, "#") == 0)
        {
            inside = line.find(" Messages") != std::string::npos;
            continue;
        }
        if (!inside || line.compare(0, 1, "|") != 0)
        {
            continue;
        }
        size_t cellend = line.find('|', 1);
        std::string cell =
            line.substr(1, cellend == std::string::npos ? std::string::npos : cellend - 1);
        for (size_t open = cell.find('`'); open != std::string::npos;)
        {
            size_t close = cell.find('`', open + 1);
            if (close == std::string::npos)
            {
                break;
            }
            found.push_back(cell.substr(open + 1, close - open - 1));
            open = cell.find('`', close + 1);
        }
    }
    return found;
}

// The text of a roff line's escapes as the reader sees it: \- a minus, \e a
// backslash, font changes and \& nothing.
std::string RoffText(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++)
    {
        if (s[i] != '\\' || i + 1 >= s.size())
        {
            out += s[i];
            continue;
        }
        char e = s[++i];
        if (e == '-' || e == ' ')
        {
            out += e;
        }
        else if (e == 'e')
        {
            out += '\\';
        }
        else if (e == 'f' && i + 1 < s.size())
        {
            i++; // \fB, \fI, \fR, \fP
        }
        // \& and anything else print nothing here.
    }
    return out;
}

// The text a man macro line shows: .B and .I join their arguments with
// blanks, the alternating ones (.BI, .IB, .BR, .RB, .IR, .RI) without.
std::string MacroText(const std::string& line)
{
    size_t sp = line.find(' ');
    std::string macro = line.substr(1, sp == std::string::npos ? std::string::npos : sp - 1);
    std::vector<std::string> args;
    for (size_t i = sp == std::string::npos ? line.size() : sp; i < line.size();)
    {
        if (line[i] == ' ')
        {
            i++;
            continue;
        }
        std::string arg;
        if (line[i] == '"')
        {
            size_t close = line.find('"', i + 1);
            close = close == std::string::npos ? line.size() : close;
            arg = line.substr(i + 1, close - i - 1);
            i = close + 1;
        }
        else
        {
            size_t end = line.find(' ', i);
            end = end == std::string::npos ? line.size() : end;
            arg = line.substr(i, end - i);
            i = end;
        }
        args.push_back(RoffText(arg));
    }
    std::string text;
    for (size_t k = 0; k < args.size(); k++)
    {
        if (k > 0 && macro.size() == 1)
        {
            text += ' ';
        }
        text += args[k];
    }
    return text;
}

// The messages listed by the man page: the tag lines (those after .TP and
// .TQ) of its DIAGNOSTICS section.
std::vector<std::string> ManMessages()
{
    std::vector<std::string> found;
    bool inside = false;
    bool tag = false;
    for (const std::string& line : Lines(ReadFile(kSource + "/doc/vorlan.1")))
    {
        if (line.compare(0, 4, ".SH ") == 0)
        {
            inside = line == ".SH DIAGNOSTICS";
            continue;
        }
        if (!inside)
        {
            continue;
        }
        if (line == ".TP" || line == ".TQ")
        {
            tag = true;
            continue;
        }
        if (tag)
        {
            found.push_back(line.compare(0, 1, ".") == 0 ? MacroText(line) : RoffText(line));
            tag = false;
        }
    }
    return found;
}

// The formats that no entry of listed matches.
std::vector<std::string> Unlisted(const std::set<std::string>& formats,
                                  const std::vector<std::string>& listed)
{
    std::vector<std::string> missing;
    for (const std::string& format : formats)
    {
        // Each conversion stands for one word of the document (a
        // placeholder such as NAME or N), the rest is literal. A line of
        // stderr is listed with the shape it is printed in: "vorlan: FILE: "
        // or "vorlan: " before its text.
        bool seen = false;
        for (const std::string& entry : listed)
        {
            seen = seen || MatchesFormat(entry, format, true);
            if (!seen && entry.compare(0, 8, "vorlan: ") == 0)
            {
                std::string text = entry.substr(8);
                size_t colon = text.find(": ");
                bool file = colon != std::string::npos && text.find(' ') == colon + 1;
                seen = MatchesFormat(text, format, true) ||
                       (file && MatchesFormat(text.substr(colon + 2), format, true));
            }
        }
        if (!seen)
        {
            missing.push_back(format);
        }
    }
    return missing;
}

std::string Join(const std::vector<std::string>& items)
{
    std::string s;
    for (const std::string& item : items)
    {
        s += "\n  \"" + item + "\"";
    }
    return s;
}

// The extraction itself: it must find the messages that are known to exist,
// or an empty set would pass every comparison.
TEST(Docs, SourcesYieldTheToolsMessages)
{
    std::set<std::string> formats = ToolMessages();
    const std::string prompt = kPrompt.substr(0, kPrompt.size() - 1);
    for (const char* known : {prompt.c_str(), "Memoria insuficiente", "No encuentra el archivo %s",
                              "Desconocido modo %s", "Comprimiendo %s...", "Texture (%s -> ,%d)"})
    {
        EXPECT_EQ(formats.count(known), 1u) << known;
    }
    EXPECT_GE(formats.size(), 18u);
}

// The match of a format: placeholders for the conversions, the rest as it
// is, whole lines only; as a document shows them (a word for each
// conversion) and as a run prints them (digits for the numbers).
TEST(Docs, FormatPatternsMatchDocumentedLines)
{
    struct Case
    {
        const char* format;
        const char* line;
        bool anyword;
        bool match;
    };
    const Case cases[] = {
        {"Desconocido modo %s", "Desconocido modo MODO", true, true},
        {"Texture (%s -> ,%d)", "Texture (NAME -> ,N)", true, true},
        {"El archivo %s tiene %d lumps y el modo %s necesita %d",
         "El archivo NAME tiene N lumps y el modo MODO necesita M", true, true},
        {"Comprimiendo %s...", "Comprimiendo mapout...", true, true},
        {"Comprimiendo %s...", "Comprimiendo mapout", true, false},
        {"Lump %s comprimido no valido", "Lump NAME comprimido, use -DECODE antes", true, false},
        {"Memoria insuficiente", "Memoria insuficiente.", true, false},
        {"Memoria insuficiente", "Memoria  insuficiente", true, false},
        {"%s: %d ms\n", "z.wad: 12 ms\n", false, true},
        {"%s: %d ms\n", "z.wad: N ms\n", false, false},
        {"%s: %d ms\n", "z.wad: 12 ms", false, false},
        {"%s: %d ms\n", "two words: 12 ms\n", false, false},
        {"%lld of %5d, ratio %.3f", "-7 of 12, ratio 0.512", false, true},
        {"ratio %.3f", "ratio 0.5x", false, false},
        {"vorlan 1.%d.%d", "vorlan 1.1.0", false, true},
        {"100%% %s", "100% done", false, true},
        {"100%% %s", "100%% done", false, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(MatchesFormat(c.line, c.format, c.anyword), c.match)
            << c.format << " / " << c.line;
    }
}

// The man page's tag lines read as the reader sees them.
TEST(Docs, ManTagLinesReadAsRendered)
{
    EXPECT_EQ(MacroText(R"(.BI "Lump " name " comprimido, use \-DECODE antes")"),
              "Lump name comprimido, use -DECODE antes");
    const std::string prompt = kPrompt.substr(0, kPrompt.size() - 1);
    EXPECT_EQ(MacroText(".B " + prompt), prompt);
    EXPECT_EQ(MacroText(R"(.BI "Texture (" name " \-> ," n ))"), "Texture (name -> ,n)");
}

TEST(Docs, ReadmeListsEveryMessage)
{
    std::vector<std::string> listed = ReadmeMessages();
    ASSERT_FALSE(listed.empty()) << "README.md has no messages table under a Messages heading";
    std::vector<std::string> missing = Unlisted(ToolMessages(), listed);
    EXPECT_TRUE(missing.empty()) << "messages the tool prints that the Messages table of "
                                    "README.md does not list:"
                                 << Join(missing);
}

TEST(Docs, ManPageListsEveryMessage)
{
    std::vector<std::string> listed = ManMessages();
    ASSERT_FALSE(listed.empty()) << "doc/vorlan.1 has no tagged list under DIAGNOSTICS";
    std::vector<std::string> missing = Unlisted(ToolMessages(), listed);
    EXPECT_TRUE(missing.empty()) << "messages the tool prints that DIAGNOSTICS of doc/vorlan.1 "
                                    "does not list:"
                                 << Join(missing);
}

// The name of the temporary file as the documents give it, with X for each
// random character: the man page's tag in FILES and the backquoted name in
// README.md that holds XXXXXX.
std::vector<std::string> DocumentedTempNames()
{
    std::vector<std::string> names;
    bool files = false;
    bool tag = false;
    for (const std::string& line : Lines(ReadFile(kSource + "/doc/vorlan.1")))
    {
        if (line.compare(0, 4, ".SH ") == 0)
        {
            files = line == ".SH FILES";
        }
        else if (files && line == ".TP")
        {
            tag = true;
        }
        else if (tag)
        {
            std::string text = MacroText(line);
            if (text.find("XXXXXX") != std::string::npos)
            {
                names.push_back(text);
            }
            tag = false;
        }
    }
    const std::string readme = ReadFile(kSource + "/README.md");
    for (size_t x = readme.find("XXXXXX"); x != std::string::npos; x = readme.find("XXXXXX", x + 1))
    {
        size_t open = readme.rfind('`', x);
        size_t close = readme.find('`', x);
        if (open != std::string::npos && close != std::string::npos &&
            readme.find('\n', open) > close)
        {
            names.push_back(readme.substr(open + 1, close - open - 1));
        }
    }
    return names;
}

// The file that a run killed outright leaves behind is the one that the man
// page (FILES) and README.md tell the user to look for and delete. The run
// is killed while it waits for a key, with its temporary output open.
TEST(Docs, TemporaryFileIsTheOneDocumented)
{
    if (HasRunner())
    {
        GTEST_SKIP() << "a runner (wine) names and removes files its own way";
    }
    std::vector<std::string> names = DocumentedTempNames();
    ASSERT_EQ(names.size(), 2u) << "one name in FILES of doc/vorlan.1, one in README.md";
    TempDir tmp = InputFolder(BuildWad(RecordMapLumps("-DOOM2FINAL")));
    const std::string& dir = tmp.path;
    std::vector<std::string> before = ListDir(dir);
    RunOptions o;
    o.keypipe = true;
    o.hangseconds = 120;
    RunningVorlan run;
    ASSERT_TRUE(StartVorlan(dir, {"-DOOM2FINAL", "in.wad", "out.wad"}, o, &run));
    std::string got = ReadOutputUntil(&run, "\n");
    ASSERT_EQ(got.compare(0, 9, "Texture ("), 0) << got;
    kill(run.pid, SIGKILL);
    RunResult r = FinishVorlan(&run, got);
    EXPECT_EQ(r.signal, SIGKILL);
    std::vector<std::string> left;
    for (const std::string& name : ListDir(dir))
    {
        if (std::find(before.begin(), before.end(), name) == before.end())
        {
            left.push_back(name);
        }
    }
    ASSERT_EQ(left.size(), 1u);
    for (const std::string& documented : names)
    {
        // Each X of the documented name stands for one character.
        bool same = left[0].size() == documented.size();
        for (size_t i = 0; same && i < documented.size(); i++)
        {
            same = documented[i] == 'X' || documented[i] == left[0][i];
        }
        EXPECT_TRUE(same) << left[0] << " is not " << documented;
    }
}

// The Windows package's README.txt names every mode that the banner and
// the lines behind it name (each as "  -MODE" at the start of its line in
// the list of modes), --help and --version, and batch mode with the way to
// turn it on in cmd and in PowerShell.
TEST(Docs, WindowsReadmeListsEveryMode)
{
    TempDir dir;
    TempDir logs;
    RunOptions o;
    o.stderrpath = logs.path + "/err.txt";
    RunResult r = RunVorlan(dir.path, {}, o);
    std::string banner = r.out + StdoutText(ReadFile(o.stderrpath));
    std::vector<std::string> modes;
    for (size_t at = banner.find("(-"); at != std::string::npos; at = banner.find("(-", at + 1))
    {
        size_t end = banner.find_first_of("),", at);
        if (end != std::string::npos)
        {
            modes.push_back(banner.substr(at + 1, end - at - 1));
        }
    }
    EXPECT_GE(modes.size(), 10u) << banner;
    const std::string text = ReadFile(kSource + "/doc/README-windows.txt");
    for (const std::string& mode : modes)
    {
        EXPECT_NE(text.find("\n  " + mode + " "), std::string::npos) << mode;
    }
    for (const char* word : {"vorlan --help", "vorlan --version", "set VORLAN_BATCH=1",
                             "$env:VORLAN_BATCH=\"1\"", "TEXTURES.txt", "FLATS.txt"})
    {
        EXPECT_NE(text.find(word), std::string::npos) << word;
    }
}

// The licence line that every source file starts with: C++ sources and
// headers, shell scripts (behind their #! line), CMake files and the bash
// completion. Build folders and the git metadata are not sources.
TEST(Docs, EverySourceFileCarriesTheLicenceLine)
{
    namespace fs = std::filesystem;
    std::vector<std::string> unmarked;
    size_t checked = 0;
    fs::recursive_directory_iterator it(kSource), end;
    for (; it != end; ++it)
    {
        std::string name = it->path().filename().string();
        std::string rel = fs::relative(it->path(), kSource).generic_string();
        if (it->is_directory())
        {
            bool skip = name.compare(0, 1, ".") == 0 ||
                        (it.depth() == 0 && (name.compare(0, 5, "build") == 0 || name == "dist")) ||
                        rel.compare(0, 12, "fuzz/corpus-") == 0 || rel == "fuzz/artifacts";
            if (skip)
            {
                it.disable_recursion_pending();
            }
            continue;
        }
        std::string ext = it->path().extension().string();
        std::string want;
        if (ext == ".cpp" || ext == ".h")
        {
            want = "// SPDX-License-Identifier: MIT";
        }
        else if (ext == ".sh" || ext == ".cmake" || ext == ".mk" || ext == ".bash-completion" ||
                 name == "CMakeLists.txt")
        {
            want = "# SPDX-License-Identifier: MIT";
        }
        else
        {
            continue;
        }
        std::vector<std::string> lines = Lines(ReadFile(it->path().string()));
        size_t first = !lines.empty() && lines[0].compare(0, 2, "#!") == 0 ? 1 : 0;
        if (lines.size() <= first || lines[first] != want)
        {
            unmarked.push_back(rel);
        }
        checked++;
    }
    EXPECT_GE(checked, 40u);
    EXPECT_TRUE(unmarked.empty()) << "source files without the licence line at the top:"
                                  << Join(unmarked);
}

} // namespace
