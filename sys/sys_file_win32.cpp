// SPDX-License-Identifier: MIT
// File access for the WAD units, on Windows.
//
// The output is never written in place: it goes to a temporary file in the
// destination's folder and is moved onto the destination only when it is
// complete. A run that fails or is interrupted therefore leaves the old file
// untouched, and "vorlan -ENCODE x.wad x.wad" can read its input while it
// writes the replacement.

#include "sys/sys_file.h"
#include "sys/sys_local.h"

#include <atomic>
#include <cerrno>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// Set while the temporary output exists; its path is kept in fixed storage,
// because the interrupt handlers read it. Taken with an atomic exchange, so
// that of two handlers running at once on two threads only one removes it.
static std::atomic<int> temp_exists;

// Paths arrive as UTF-8 (see sys_args.h) and go to the wide file API, so that
// names outside the ANSI code page work. 32767 characters is the longest path
// the wide API takes.
#define WPATH_CHARS 32768

static wchar_t temp_wpath[WPATH_CHARS];

// The file that the output replaces: MAPOUT, or the file its link leads to.
static wchar_t target_wpath[WPATH_CHARS];

// The input WAD. Windows cannot replace a file that is still open, so the
// input is let go before the output takes its place; that is what makes a run
// with the same file as MAPIN and MAPOUT work.
static FILE* input_stream;

// Sets errno to the C library's nearest name for the system's last error, so
// that Sys_ErrorText can tell it; always false, for the failing branches.
static bool Win32Failed(void)
{
    switch (GetLastError())
    {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_FILENAME_EXCED_RANGE:
        errno = ENAMETOOLONG;
        break;
    case ERROR_WRITE_PROTECT:
        errno = EROFS;
        break;
    case ERROR_HANDLE_EOF:
        errno = SYS_ESHORT;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        errno = ENOMEM;
        break;
    default:
        errno = EIO;
        break;
    }
    return false;
}

// Whether wpath names a folder; a folder cannot be opened as a file, and the
// system then says only "access denied".
static bool IsFolder(const wchar_t* wpath)
{
    DWORD attrs = GetFileAttributesW(wpath);
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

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

// A stream on which every read fails: the null device, opened without the
// right to read. A device named as an input (NUL, CON, a serial port) gets
// one, so that its reader reports it as unreadable, at once.
static FILE* Unreadable(int flags, const char* mode)
{
    HANDLE h = CreateFileW(L"NUL", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
    {
        return nullptr;
    }
    return StreamFromHandle(h, flags, mode);
}

static FILE* OpenRead(const char* path, int flags, const char* mode)
{
    static wchar_t wpath[WPATH_CHARS];
    if (!Widen(path, wpath, WPATH_CHARS))
    {
        errno = ENOENT;
        return nullptr;
    }
    HANDLE h =
        CreateFileW(wpath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
    {
        Win32Failed();
        if (IsFolder(wpath))
        {
            errno = EISDIR;
        }
        return nullptr;
    }
    if (GetFileType(h) != FILE_TYPE_DISK)
    {
        CloseHandle(h);
        return Unreadable(flags, mode);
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
    HANDLE h = (HANDLE)_get_osfhandle(_fileno(f));
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK)
    {
        errno = SYS_ENOTREG;
        return -1;
    }
    return _filelengthi64(_fileno(f));
}

bool Sys_Seek(FILE* f, long long offset)
{
    return _fseeki64(f, offset, SEEK_SET) == 0;
}

// A read at an offset on a handle opened for plain reads still moves its
// file pointer, which the C stream's own reads go on from; the pointer is
// put back before another caller may move it.
static SRWLOCK readat_lock = SRWLOCK_INIT;

bool Sys_ReadAt(FILE* f, long long pos, void* buf, long long n)
{
    HANDLE h = (HANDLE)_get_osfhandle(_fileno(f));
    if (h == INVALID_HANDLE_VALUE || pos < 0)
    {
        return false;
    }
    AcquireSRWLockExclusive(&readat_lock);
    LARGE_INTEGER zero = {};
    LARGE_INTEGER here;
    bool ok = SetFilePointerEx(h, zero, &here, FILE_CURRENT) != 0;
    bool known = ok;
    unsigned char* at = (unsigned char*)buf;
    while (ok && n > 0)
    {
        DWORD step = n < (1LL << 30) ? (DWORD)n : (DWORD)1 << 30;
        OVERLAPPED where = {};
        where.Offset = (DWORD)pos;
        where.OffsetHigh = (DWORD)((unsigned long long)pos >> 32);
        DWORD got = 0;
        ok = ReadFile(h, at, step, &got, &where) != 0 && got > 0;
        if (!ok)
        {
            Win32Failed();
            errno = got == 0 && errno == EIO ? SYS_ESHORT : errno;
        }
        at += got;
        pos += got;
        n -= got;
    }
    if (known && SetFilePointerEx(h, here, nullptr, FILE_BEGIN) == 0)
    {
        ok = false;
    }
    ReleaseSRWLockExclusive(&readat_lock);
    return ok;
}

bool Sys_WriteGather(FILE* f, const sys_piece_t* pieces, int count)
{
    for (int i = 0; i < count; i++)
    {
        if (pieces[i].len > 0 &&
            fwrite(pieces[i].data, 1, (size_t)pieces[i].len, f) != (size_t)pieces[i].len)
        {
            return false;
        }
    }
    return true;
}

// Length of the folder part of path, its last separator included; 0 when
// path has none.
static size_t FolderLength(const wchar_t* path)
{
    size_t keep = 0;
    for (size_t i = 0; path[i] != L'\0'; i++)
    {
        if (path[i] == L'\\' || path[i] == L'/' || path[i] == L':')
        {
            keep = i + 1;
        }
    }
    return keep;
}

// Whether path ends in a name of the temporary outputs' form; the removal
// checks it, so that nothing else is ever removed.
static bool IsTempName(const wchar_t* path)
{
    size_t len = wcslen(path);
    if (len < TEMP_NAME_LEN)
    {
        return false;
    }
    size_t at = len - TEMP_NAME_LEN;
    if (FolderLength(path) != at)
    {
        return false;
    }
    for (size_t i = 0; i < sizeof(TEMP_PREFIX) - 1; i++)
    {
        if (path[at + i] != (wchar_t)TEMP_PREFIX[i])
        {
            return false;
        }
    }
    for (size_t i = 0; i < sizeof(TEMP_SUFFIX) - 1; i++)
    {
        if (path[len - (sizeof(TEMP_SUFFIX) - 1) + i] != (wchar_t)TEMP_SUFFIX[i])
        {
            return false;
        }
    }
    return true;
}

// The file that a symbolic link (or another reparse point) wpath leads to,
// into out; false when it cannot be told. The path comes in the \\?\ form,
// which the wide API takes as it is.
static bool FinalPath(const wchar_t* wpath, wchar_t* out)
{
    HANDLE h = CreateFileW(wpath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
    {
        return false;
    }
    DWORD n = GetFinalPathNameByHandleW(h, out, WPATH_CHARS, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    return n > 0 && n < WPATH_CHARS;
}

FILE* Sys_CreateOutput(const char* path)
{
    if (path[0] == '\0' || !Widen(path, target_wpath, WPATH_CHARS))
    {
        errno = ENOENT;
        return nullptr;
    }
    // A link stays a link: the output replaces the file it leads to.
    DWORD attrs = GetFileAttributesW(target_wpath);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    {
        static wchar_t final[WPATH_CHARS];
        if (!FinalPath(target_wpath, final))
        {
            Win32Failed();
            return nullptr;
        }
        wmemcpy(target_wpath, final, wcslen(final) + 1);
        attrs = GetFileAttributesW(target_wpath);
    }
    // An existing destination must be a file we may write, as it would be if
    // it were opened for writing directly; the final move would replace a
    // read-only file only to fail at the very end.
    if (attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
    {
        errno = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : EACCES;
        return nullptr;
    }

    // A last component longer than a file name may be (255 characters on
    // every Windows file system) could only fail at the final move.
    const wchar_t* last = target_wpath;
    for (const wchar_t* c = target_wpath; *c != L'\0'; c++)
    {
        if (*c == L'\\' || *c == L'/' || *c == L':')
        {
            last = c + 1;
        }
    }
    if (wcslen(last) > 255)
    {
        errno = ENAMETOOLONG;
        return nullptr;
    }

    // Nor may it be a device (NUL, CON, and so on, with any extension, in any
    // folder): the move would fail at the very end. The system's own rule
    // for such names is the one that makes their full path a device path.
    static wchar_t full[WPATH_CHARS];
    DWORD n = GetFullPathNameW(target_wpath, WPATH_CHARS, full, nullptr);
    if (n > 0 && n < WPATH_CHARS && wcsncmp(full, L"\\\\.\\", 4) == 0)
    {
        errno = SYS_ENOTREG;
        return nullptr;
    }
    HANDLE dest =
        CreateFileW(target_wpath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (dest != INVALID_HANDLE_VALUE)
    {
        DWORD type = GetFileType(dest);
        CloseHandle(dest);
        if (type != FILE_TYPE_DISK)
        {
            errno = SYS_ENOTREG;
            return nullptr;
        }
    }

    size_t folder = FolderLength(target_wpath);
    if (folder + TEMP_NAME_LEN >= WPATH_CHARS)
    {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    wmemcpy(temp_wpath, target_wpath, folder);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    unsigned long long seed = (unsigned long long)now.QuadPart ^
                              ((unsigned long long)GetCurrentProcessId() << 32) ^ GetTickCount64();
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; attempt++)
    {
        size_t len = folder;
        for (size_t i = 0; i < sizeof(TEMP_PREFIX) - 1; i++)
        {
            temp_wpath[len++] = (wchar_t)TEMP_PREFIX[i];
        }
        for (int i = 0; i < TEMP_RANDOM; i++)
        {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            temp_wpath[len++] = (wchar_t)digits[(seed >> 33) % 36];
        }
        for (size_t i = 0; i < sizeof(TEMP_SUFFIX) - 1; i++)
        {
            temp_wpath[len++] = (wchar_t)TEMP_SUFFIX[i];
        }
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
            Win32Failed();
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

void Sys_StartWriteback(FILE* f, long long n)
{
    // FlushFileBuffers would wait for the disk on every call: the sync at
    // the commit stays the only one.
    (void)f;
    (void)n;
}

void Sys_SyncAlongside(void) {}

bool Sys_StopWriteback(void)
{
    return true;
}

bool Sys_CommitOutput(FILE* f)
{
    bool ok = fflush(f) == 0 && !ferror(f);
    // The data must be on disk before the move makes it the only copy.
    ok = ok && _commit(_fileno(f)) == 0;
    ok = (fclose(f) == 0) && ok;
    // Nothing reads the input once the output is complete. The stream itself
    // stays valid (on the null device) for whoever still holds it.
    if (ok && input_stream != nullptr)
    {
        if (_wfreopen(L"NUL", L"rb", input_stream) == nullptr)
        {
            input_stream = nullptr;
        }
    }
    ok = ok && (MoveFileExW(temp_wpath, target_wpath,
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
                Win32Failed());
    if (!ok)
    {
        Sys_DiscardOutput();
        return false;
    }
    temp_exists = 0;
    return true;
}

void Sys_DiscardOutput(void)
{
    // errno is left as it was: a failed step's reason is still to be told.
    int err = errno;
    if (temp_exists.exchange(0) && IsTempName(temp_wpath))
    {
        DeleteFileW(temp_wpath);
    }
    errno = err;
}

// The volume and index of the file that path names; false when it cannot be
// opened to ask.
static bool FileIdentity(const char* path, BY_HANDLE_FILE_INFORMATION* info)
{
    static wchar_t wpath[WPATH_CHARS];
    if (!Widen(path, wpath, WPATH_CHARS))
    {
        return false;
    }
    HANDLE h = CreateFileW(wpath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
    {
        return false;
    }
    bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
}

bool Sys_SameFile(const char* a, const char* b)
{
    BY_HANDLE_FILE_INFORMATION ia;
    BY_HANDLE_FILE_INFORMATION ib;
    return FileIdentity(a, &ia) && FileIdentity(b, &ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}
