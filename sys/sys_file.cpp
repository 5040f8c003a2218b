// SPDX-License-Identifier: MIT
// File access for the WAD units.
//
// The output is never written in place: it goes to a temporary file in the
// destination's folder and is renamed onto the destination only when it is
// complete. A run that fails or is interrupted therefore leaves the old file
// untouched, and "vorlan -ENCODE x.wad x.wad" can read its input while it
// writes the replacement.

#include "sys/sys_file.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Set while the temporary output exists; its path is kept in fixed storage,
// because the interrupt handlers read it.
static volatile int temp_exists;

#ifndef _WIN32

static char temp_path[4096];

FILE* Sys_OpenBinary(const char* path)
{
    return fopen(path, "rb");
}

FILE* Sys_OpenText(const char* path)
{
    return fopen(path, "r");
}

long long Sys_FileLength(FILE* f)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0)
    {
        return -1;
    }
    return (long long)st.st_size;
}

bool Sys_Seek(FILE* f, long long offset)
{
    return fseeko(f, (off_t)offset, SEEK_SET) == 0;
}

FILE* Sys_CreateOutput(const char* path)
{
    // An empty path names no file: the temporary beside it could be made,
    // but the finished output could never be moved onto it.
    if (path[0] == '\0')
    {
        return nullptr;
    }
    // An existing destination must be a file we may write, as it would be if
    // it were opened for writing directly; the rename alone would happily
    // replace a read-only file. It must also be a plain file: the rename
    // would put a plain file in place of a device or a pipe (of /dev/null,
    // say).
    struct stat st;
    mode_t mode;
    if (stat(path, &st) == 0)
    {
        if (!S_ISREG(st.st_mode) || access(path, W_OK) != 0)
        {
            return nullptr;
        }
        mode = st.st_mode & 07777;
    }
    else
    {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }

    if (strlen(path) + 16 > sizeof(temp_path))
    {
        return nullptr;
    }
    snprintf(temp_path, sizeof(temp_path), "%s.tmpXXXXXX", path);
    int fd = mkstemp(temp_path);
    if (fd < 0)
    {
        temp_path[0] = '\0';
        return nullptr;
    }
    temp_exists = 1;
    fchmod(fd, mode);
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr)
    {
        close(fd);
        Sys_DiscardOutput();
        return nullptr;
    }
    return f;
}

bool Sys_CommitOutput(FILE* f, const char* path)
{
    bool ok = fflush(f) == 0 && !ferror(f);
    // The data must be on disk before the rename makes it the only copy.
    ok = ok && fsync(fileno(f)) == 0;
    ok = (fclose(f) == 0) && ok;
    ok = ok && rename(temp_path, path) == 0;
    if (!ok)
    {
        Sys_DiscardOutput();
        return false;
    }
    temp_exists = 0;
    temp_path[0] = '\0';
    return true;
}

void Sys_DiscardOutput(void)
{
    if (temp_exists)
    {
        temp_exists = 0;
        unlink(temp_path);
    }
}

#else // _WIN32

// Paths arrive as UTF-8 (see sys_args.h) and go to the wide file API, so that
// names outside the ANSI code page work. 32767 characters is the longest path
// the wide API takes.
#define WPATH_CHARS 32768

static wchar_t temp_wpath[WPATH_CHARS];

// The input WAD. Windows cannot replace a file that is still open, so the
// input is let go before the output takes its place; that is what makes a run
// with the same file as MAPIN and MAPOUT work.
static FILE* input_stream;

// path as a wide string in out; false when it does not fit. Bytes that are not
// UTF-8 are taken in the ANSI code page, as the C runtime would.
static bool Widen(const char* path, wchar_t* out, int outchars)
{
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out, outchars);
    if (n == 0)
    {
        n = MultiByteToWideChar(CP_ACP, 0, path, -1, out, outchars);
    }
    return n > 0;
}

// The file's handle as a C stream; the handle is closed when that fails.
static FILE* StreamFromHandle(HANDLE h, int flags, const char* mode)
{
    int fd = _open_osfhandle((intptr_t)h, flags);
    if (fd < 0)
    {
        CloseHandle(h);
        return nullptr;
    }
    FILE* f = _fdopen(fd, mode);
    if (f == nullptr)
    {
        _close(fd);
    }
    return f;
}

static FILE* OpenRead(const char* path, int flags, const char* mode)
{
    static wchar_t wpath[WPATH_CHARS];
    if (!Widen(path, wpath, WPATH_CHARS))
    {
        return nullptr;
    }
    HANDLE h =
        CreateFileW(wpath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
    {
        return nullptr;
    }
    return StreamFromHandle(h, flags, mode);
}

FILE* Sys_OpenBinary(const char* path)
{
    FILE* f = OpenRead(path, _O_RDONLY | _O_BINARY, "rb");
    if (f != nullptr)
    {
        input_stream = f;
    }
    return f;
}

// Text mode: the C runtime turns CR LF into LF.
FILE* Sys_OpenText(const char* path)
{
    return OpenRead(path, _O_RDONLY | _O_TEXT, "r");
}

long long Sys_FileLength(FILE* f)
{
    return _filelengthi64(_fileno(f));
}

bool Sys_Seek(FILE* f, long long offset)
{
    return _fseeki64(f, offset, SEEK_SET) == 0;
}

// Appends the decimal digits of v to s at *len.
static void AppendNumber(wchar_t* s, size_t* len, unsigned long v)
{
    wchar_t digits[16];
    int n = 0;
    do
    {
        digits[n++] = (wchar_t)(L'0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
    {
        s[(*len)++] = digits[--n];
    }
}

FILE* Sys_CreateOutput(const char* path)
{
    static wchar_t wpath[WPATH_CHARS];
    if (path[0] == '\0' || !Widen(path, wpath, WPATH_CHARS))
    {
        return nullptr;
    }
    // An existing destination must be a file we may write, as it would be if
    // it were opened for writing directly; the final move would replace a
    // read-only file only to fail at the very end.
    DWORD attrs = GetFileAttributesW(wpath);
    if (attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
    {
        return nullptr;
    }

    // Nor may it be a device (NUL, CON, and so on, with any extension): the
    // move would fail at the very end.
    HANDLE dest = CreateFileW(wpath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (dest != INVALID_HANDLE_VALUE)
    {
        DWORD type = GetFileType(dest);
        CloseHandle(dest);
        if (type != FILE_TYPE_DISK)
        {
            return nullptr;
        }
    }

    size_t base = wcslen(wpath);
    if (base + 32 > WPATH_CHARS)
    {
        return nullptr;
    }
    for (unsigned long attempt = 0; attempt < 100; attempt++)
    {
        size_t len = base;
        wmemcpy(temp_wpath, wpath, base);
        wmemcpy(temp_wpath + len, L".tmp", 4);
        len += 4;
        AppendNumber(temp_wpath, &len, (unsigned long)GetCurrentProcessId());
        temp_wpath[len++] = L'-';
        AppendNumber(temp_wpath, &len, attempt);
        temp_wpath[len] = L'\0';

        // Shared for deletion, so that an interrupt can remove it while the
        // run still holds it open.
        HANDLE h = CreateFileW(temp_wpath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
        {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)
            {
                continue;
            }
            break;
        }
        temp_exists = 1;
        FILE* f = StreamFromHandle(h, _O_WRONLY | _O_BINARY, "wb");
        if (f == nullptr)
        {
            Sys_DiscardOutput();
        }
        return f;
    }
    temp_wpath[0] = L'\0';
    return nullptr;
}

bool Sys_CommitOutput(FILE* f, const char* path)
{
    static wchar_t wpath[WPATH_CHARS];
    bool ok = fflush(f) == 0 && !ferror(f);
    // The data must be on disk before the move makes it the only copy.
    ok = ok && _commit(_fileno(f)) == 0;
    ok = (fclose(f) == 0) && ok;
    ok = ok && Widen(path, wpath, WPATH_CHARS);
    // Nothing reads the input once the output is complete. The stream itself
    // stays valid (on the null device) for whoever still holds it.
    if (ok && input_stream != nullptr)
    {
        if (_wfreopen(L"NUL", L"rb", input_stream) == nullptr)
        {
            input_stream = nullptr;
        }
    }
    ok = ok && MoveFileExW(temp_wpath, wpath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
    {
        Sys_DiscardOutput();
        return false;
    }
    temp_exists = 0;
    temp_wpath[0] = L'\0';
    return true;
}

void Sys_DiscardOutput(void)
{
    if (temp_exists)
    {
        temp_exists = 0;
        DeleteFileW(temp_wpath);
    }
}

#endif
