// SPDX-License-Identifier: MIT
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::string MakeTempDir()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorlan-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
    {
        ADD_FAILURE() << "mkdtemp failed";
        return "/tmp";
    }
    return std::string(buf.data());
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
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

std::string LE16(int v)
{
    std::string s(2, '\0');
    s[0] = (char)(v & 0xFF);
    s[1] = (char)((v >> 8) & 0xFF);
    return s;
}

std::string LE32(int32_t v)
{
    uint32_t u = (uint32_t)v;
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
    {
        s[i] = (char)((u >> (8 * i)) & 0xFF);
    }
    return s;
}

int16_t GetLE16(const std::string& s, size_t at)
{
    return (int16_t)(uint16_t)((unsigned char)s[at] | ((unsigned char)s[at + 1] << 8));
}

int32_t GetLE32(const std::string& s, size_t at)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; i++)
    {
        u |= (uint32_t)(unsigned char)s[at + i] << (8 * i);
    }
    return (int32_t)u;
}

std::string Name8(const std::string& name)
{
    std::string s = name.substr(0, 8);
    s.resize(8, '\0');
    return s;
}

std::string BuildWad(const std::vector<Lump>& lumps, const std::string& ident)
{
    std::string data;
    std::string dir;
    for (const Lump& l : lumps)
    {
        dir += LE32((int32_t)(12 + data.size())) + LE32((int32_t)l.data.size()) + Name8(l.name);
        data += l.data;
    }
    std::string id = ident.substr(0, 4);
    id.resize(4, '\0');
    return id + LE32((int32_t)lumps.size()) + LE32((int32_t)(12 + data.size())) + data + dir;
}

Wad ParseWad(const std::string& bytes)
{
    Wad w;
    if (bytes.size() < 12)
    {
        ADD_FAILURE() << "WAD shorter than its header: " << bytes.size() << " bytes";
        return w;
    }
    w.ident = bytes.substr(0, 4);
    w.numlumps = GetLE32(bytes, 4);
    w.infotableofs = GetLE32(bytes, 8);
    if (w.numlumps < 0 || w.infotableofs < 0 ||
        (size_t)w.infotableofs + 16 * (size_t)w.numlumps > bytes.size())
    {
        ADD_FAILURE() << "directory outside the file";
        return w;
    }
    for (int i = 0; i < w.numlumps; i++)
    {
        size_t at = (size_t)w.infotableofs + 16 * (size_t)i;
        w.entries.push_back({GetLE32(bytes, at), GetLE32(bytes, at + 4), bytes.substr(at + 8, 8)});
    }
    return w;
}

std::string EntryData(const std::string& bytes, const WadEntry& e)
{
    if (e.size <= 0 || e.filepos < 0 || (size_t)e.filepos >= bytes.size())
    {
        return "";
    }
    return bytes.substr((size_t)e.filepos, (size_t)e.size);
}

std::string EntryName(const WadEntry& e)
{
    std::string n = e.name;
    size_t z = n.find('\0');
    return z == std::string::npos ? n : n.substr(0, z);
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

RunResult RunVorlan(const std::string& dir, const std::vector<std::string>& args,
                    const std::string& stdinpath)
{
    RunResult r;
    std::string outpath = dir + "/.stdout-" + std::to_string(getpid());
    std::vector<std::string> argvs = VorlanCommand(VorlanBinary(), args);

    int in = open(stdinpath.c_str(), O_RDONLY);
    if (in < 0)
    {
        ADD_FAILURE() << "cannot open stdin file " << stdinpath;
        return r;
    }
    std::vector<char*> cargv = ExecArgv(argvs);
    pid_t pid = fork();
    if (pid == 0)
    {
        int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || chdir(dir.c_str()) != 0)
        {
            _exit(127);
        }
        dup2(in, 0);
        dup2(out, 1);
        close(in);
        close(out);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.stdinoffset = lseek(in, 0, SEEK_CUR);
    close(in);
    if (WIFEXITED(status))
    {
        r.status = WEXITSTATUS(status);
    }
    else if (WIFSIGNALED(status))
    {
        r.signal = WTERMSIG(status);
    }
    r.out = ReadFile(outpath);
    unlink(outpath.c_str());
    r.out = StdoutText(r.out);
    return r;
}

void WriteNameFiles(const std::string& dir, const std::vector<std::string>& textures,
                    const std::vector<std::string>& flats)
{
    std::string t, f;
    for (const std::string& n : textures)
    {
        t += n + "\n";
    }
    for (const std::string& n : flats)
    {
        f += n + "\n";
    }
    WriteFile(dir + "/TEXTURES.txt", t);
    WriteFile(dir + "/FLATS.txt", f);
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

std::vector<MapWad> ExtractMaps(const std::string& wadbytes)
{
    static const char* const maplumps[] = {"THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES",
                                           "SEGS",   "SSECTORS", "NODES",    "SECTORS",
                                           "REJECT", "BLOCKMAP"};
    std::vector<MapWad> maps;
    Wad w = ParseWad(wadbytes);
    for (size_t i = 0; i + 10 < w.entries.size(); i++)
    {
        if (EntryName(w.entries[i + 1]) != "THINGS")
        {
            continue;
        }
        std::vector<Lump> lumps;
        lumps.push_back({EntryName(w.entries[i]), ""});
        bool ok = true;
        for (int k = 0; k < 10; k++)
        {
            const WadEntry& e = w.entries[i + 1 + k];
            if (EntryName(e) != maplumps[k])
            {
                ok = false;
                break;
            }
            lumps.push_back({EntryName(e), EntryData(wadbytes, e)});
        }
        if (ok)
        {
            maps.push_back({EntryName(w.entries[i]), BuildWad(lumps)});
        }
    }
    return maps;
}

std::vector<std::string> WadTextureNames(const std::string& wadbytes)
{
    std::vector<std::string> names;
    std::set<std::string> seen;
    Wad w = ParseWad(wadbytes);
    for (const WadEntry& e : w.entries)
    {
        std::string n = EntryName(e);
        if (n != "TEXTURE1" && n != "TEXTURE2")
        {
            continue;
        }
        std::string d = EntryData(wadbytes, e);
        if (d.size() < 4)
        {
            continue;
        }
        int count = GetLE32(d, 0);
        for (int k = 0; k < count && 4 + 4 * (size_t)k + 4 <= d.size(); k++)
        {
            size_t off = (size_t)GetLE32(d, 4 + 4 * (size_t)k);
            if (off + 8 > d.size())
            {
                continue;
            }
            std::string tn = d.substr(off, 8);
            size_t z = tn.find('\0');
            if (z != std::string::npos)
            {
                tn = tn.substr(0, z);
            }
            if (!tn.empty() && seen.insert(tn).second)
            {
                names.push_back(tn);
            }
        }
    }
    return names;
}

std::vector<std::string> WadFlatNames(const std::string& wadbytes)
{
    std::vector<std::string> names;
    std::set<std::string> seen;
    Wad w = ParseWad(wadbytes);
    bool inside = false;
    for (const WadEntry& e : w.entries)
    {
        std::string n = EntryName(e);
        if (n == "F_START" || n == "FF_START")
        {
            inside = true;
            continue;
        }
        if (n == "F_END" || n == "FF_END")
        {
            inside = false;
            continue;
        }
        if (inside && e.size > 0 && seen.insert(n).second)
        {
            names.push_back(n);
        }
    }
    return names;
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
    static const char* const names[] = {"MAP01",    "THINGS",   "LINEDEFS", "SIDEDEFS", "VERTEXES",
                                        "SEGS",     "SSECTORS", "NODES",    "SECTORS",  "REJECT",
                                        "BLOCKMAP", "LEAFS",    "ENDOFWAD"};
    std::vector<Lump> lumps;
    int count = psx ? 13 : 11;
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
        lumps.push_back({names[k], data});
    }
    return lumps;
}

// The folder of KeysPath's file, removed when the test program ends.
static std::string keysdir;

static void RemoveKeys()
{
    RemoveTree(keysdir);
}

std::string KeysPath()
{
    static const std::string path = []
    {
        keysdir = MakeTempDir();
        atexit(RemoveKeys);
        std::string p = keysdir + "/keys";
        WriteFile(p, std::string(64 * 1024, 'k'));
        return p;
    }();
    return path;
}

void RemoveTree(const std::string& dir)
{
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
