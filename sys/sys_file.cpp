// File access for the WAD units.
//
// The output is never written in place: it goes to a temporary file in the
// destination's folder and is renamed onto the destination only when it is
// complete. A run that fails or is interrupted therefore leaves the old file
// untouched, and "vorlan -ENCODE x.wad x.wad" can read its input while it
// writes the replacement.

#include "sys/sys_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Path of the temporary output while it exists; empty otherwise. Fixed
// storage, because the signal handlers read it.
static char temp_path[4096];
static volatile int temp_exists;

#ifndef _WIN32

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
    // An existing destination must be a file we may write, as it would be if
    // it were opened for writing directly; the rename alone would happily
    // replace a read-only file.
    struct stat st;
    mode_t mode;
    if (stat(path, &st) == 0)
    {
        if (S_ISDIR(st.st_mode) || access(path, W_OK) != 0)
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
    return _filelengthi64(_fileno(f));
}

bool Sys_Seek(FILE* f, long long offset)
{
    return _fseeki64(f, offset, SEEK_SET) == 0;
}

FILE* Sys_CreateOutput(const char* path)
{
    if (strlen(path) + 16 > sizeof(temp_path))
    {
        return nullptr;
    }
    for (int attempt = 0; attempt < 100; attempt++)
    {
        snprintf(temp_path, sizeof(temp_path), "%s.tmp%lu%02d", path,
                 (unsigned long)GetCurrentProcessId(), attempt);
        FILE* f = fopen(temp_path, "wbx");
        if (f != nullptr)
        {
            temp_exists = 1;
            return f;
        }
        if (errno != EEXIST)
        {
            break;
        }
    }
    temp_path[0] = '\0';
    return nullptr;
}

bool Sys_CommitOutput(FILE* f, const char* path)
{
    bool ok = fflush(f) == 0 && !ferror(f);
    ok = ok && _commit(_fileno(f)) == 0;
    ok = (fclose(f) == 0) && ok;
    ok = ok && MoveFileExA(temp_path, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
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
        DeleteFileA(temp_path);
    }
}

#endif
