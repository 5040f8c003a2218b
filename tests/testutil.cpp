// SPDX-License-Identifier: MIT
// The test programs' shared constants, the environment they run in (the
// sanitizers, memory, Freedoom), files and folders, and text matching.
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
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Supplies the fixtures and checks that test programs share. A TempDir owns one folder on disk and
// hands it on by move, so the folder builders below can fill it with files and return it, and its
// destructor empties it through ListDir. File helpers that cannot do their work record a non-fatal
// test failure and carry on, while probes such as MemoryAvailable and FreedoomPath give 0 or ""
// for the caller to judge. The text half compares program output with expected lines, and printf
// formats are cut into pieces first and then matched with backtracking.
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
    // Only the variable's presence counts here: VORLAN_SANITIZED set to an empty value or to 0
    // still gives true.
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
        // sscanf returns 1 only on the line whose label matches and whose number was read; other
        // lines give 0 and are passed over. If none matches, kb stays 0, which is the answer for
        // unknown. A value of 2048 kB comes back as 2097152.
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
        // Once a step has failed, ok keeps the later writes from running. A short write counts as
        // a failure too, since the count must equal the piece's size.
        ok = ok && pwrite(fd, p.second.data(), p.second.size(), (off_t)p.first) ==
                       (ssize_t)p.second.size();
    }
    // Sets the final size whatever the pieces reached: a longer length adds a hole at the end, a
    // shorter one cuts off what was written behind it.
    ok = ok && ftruncate(fd, (off_t)length) == 0;
    // close stands first so that the descriptor is released even when ok is already false; the
    // other way round, && would skip it.
    return close(fd) == 0 && ok;
}

// Removes a folder and everything in it, read-only folders included.
static void RemoveTree(const std::string& dir)
{
    // A folder that a test made read-only must be writable to be emptied.
    chmod(dir.c_str(), 0700);
    // ListDir has read all the names and closed the folder before the first one is removed, so
    // deleting does not disturb the listing.
    for (const std::string& n : ListDir(dir))
    {
        std::string p = dir + "/" + n;
        struct stat st;
        // lstat looks at a symbolic link itself, so a link to a folder is unlinked and the folder
        // it points to keeps its contents.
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
    // mkdtemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated copy of the pattern.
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

// Without the test for an empty base, the pattern would start with a slash and the folder would be
// made in the filesystem's root.
TempDir::TempDir(const std::string& base) : path(base.empty() ? "" : NewTempDir(base)) {}

TempDir::TempDir(TempDir&& other) noexcept : path(std::move(other.path))
{
    // A moved-from string may still hold text. Clearing it leaves one owner; otherwise this
    // holder's destructor would delete the folder that the new one is using.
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
        // A folder that cannot be opened gives the same empty list as an empty one.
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
    // readdir promises no order, so sorting is what lets two listings of one folder be compared
    // directly.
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
    // The folder passes from holder to holder by move, so it lasts as long as the TempDir that the
    // caller keeps.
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
            // One missing file drops the other as well, so callers see both WADs or none.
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
        // Both outcomes of the macro return from this function, so the loop below is not reached
        // with an empty list.
        SKIP_OR_FAIL_IN_CI(kNoFreedoom);
    }
    for (const GameWad& game : wads)
    {
        SCOPED_TRACE(game.file);
        body(game);
    }
}

std::string KeysPath()
{
    // dir must be initialised before path, whose initialiser writes into it. Both are static, so
    // the file is made once, on the first call, and removed when the program exits.
    static const TempDir dir;
    static const std::string path = []
    {
        std::string p = dir.path + "/keys";
        WriteFile(p, std::string(64 * 1024, 'k'));
        return p;
    }();
    return path;
}

void ParallelFor(size_t count, unsigned minworkers, unsigned maxworkers,
                 const std::function<void(size_t)>& work)
{
    std::atomic<size_t> next(0);
    unsigned workers = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown, which the lower bound turns
    // into minworkers. With bounds 2 and 8, 0 cores give 2 workers and 16 give 8.
    workers = workers < minworkers ? minworkers : (workers > maxworkers ? maxworkers : workers);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < workers; t++)
    {
        pool.emplace_back(
            [&]
            {
                // The atomic increment hands each index to one worker, in no fixed order across
                // threads, so work must bear concurrent calls. Each worker stops at the first
                // index it draws that is not below count.
                for (size_t i; (i = next++) < count;)
                {
                    work(i);
                }
            });
    }
    // The workers hold references to next, count and work, so all of them must end before this
    // function returns.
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
    // The buffer from encode belongs to this function; its olen bytes are in s by now.
    free(out);
    return s;
}

std::string Noise(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
    {
        seed = seed * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after short periods, so the byte comes
        // from bits 23 to 30. Seed 1 becomes 1103527590, whose first byte is 131. The same seed
        // gives the same bytes on each run.
        s[i] = (char)(seed >> 23);
    }
    return s;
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
    // The search starts behind the 8-character prefix, so it finds the separator after the file
    // name. In "vorlan: in.wad: Consola: x" that is position 14, and the word is compared from 16.
    // A line without a file name does not count as a console line.
    size_t colon = line.find(": ", 8);
    return colon != std::string::npos && line.compare(colon + 2, 9, "Consola: ") == 0;
}

std::string WithoutConsoleLines(const std::string& err)
{
    std::string kept;
    for (size_t at = 0; at < err.size();)
    {
        size_t end = err.find('\n', at);
        // Each line keeps its newline, so the kept text is joined unchanged; a last line without
        // one runs to the end of err.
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
        // A percent sign at the very end has nothing to convert and stands for itself.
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
        // Passes over flags, width, precision and length, so that k lands on the conversion
        // letter: for "%5.3f" it stops at the f, and setting i to k below drops the whole
        // conversion.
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
        // Hexadecimal output and %c can hold letters, so they are matched as words, as %s is.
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
    // This is a test of single characters, not of a number's form: "-" alone passes for 'd', and
    // "1.2.3" passes for 'f'.
    return (c >= '0' && c <= '9') || (first && c == '-') || (conv == 'f' && c == '.');
}

static bool MatchPieces(const std::string& text, size_t at, const std::vector<FormatPiece>& pieces,
                        size_t p)
{
    if (p == pieces.size())
    {
        // Running out of pieces is a match only at the end of the text, so trailing characters
        // make it fail.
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
    // Stopping before end reaches at keeps one character for each conversion. For "%d%d" on "123",
    // the first takes all three, the second finds nothing, and backing off to "12" leaves "3" for
    // it.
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
            // A block whose closing fence is absent is left out.
            break;
        }
        // The block starts behind the opening fence's line and keeps the newline of its own last
        // line.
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

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // A final newline adds no empty line, while blank lines inside count: "a\n\nb\n" gives "a", ""
    // and "b".
    while (std::getline(in, line))
    {
        lines.push_back(line);
    }
    return lines;
}
