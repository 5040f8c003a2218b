// SPDX-License-Identifier: MIT
// File access for the WAD units, on POSIX systems.
//
// The output is never written in place: it goes to a temporary file in the
// destination's folder and is renamed onto the destination only when it is
// complete. A run that fails or is interrupted therefore leaves the old file
// untouched, and "vorlan -ENCODE x.wad x.wad" can read its input while it
// writes the replacement.

#include "sys/sys_file.h"
#include "sys/sys_console.h"
#include "sys/sys_local.h"
#include "sys/sys_msg.h"
#include "sys/sys_thread.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

// Set while the temporary output exists; its path is kept in fixed storage,
// because the interrupt handlers read it. Taken with an atomic exchange, so
// that of two handlers running at once on two threads only one removes it.
static std::atomic<int> temp_exists;

#ifdef PATH_MAX
#define PATH_CHARS PATH_MAX
#else
#define PATH_CHARS 4096
#endif

// Pieces of one vectored write; POSIX lets a system take as few as 16, and
// Linux takes 1024.
#if defined(IOV_MAX) && IOV_MAX < 1024
#define GATHER_VECTORS IOV_MAX
#else
#define GATHER_VECTORS 1024
#endif

// Linux's own limit on the links followed in one path.
#define MAX_LINK_HOPS 40

static char temp_path[PATH_CHARS];

// The output's bytes are handed on to the disk in steps of this many: large
// enough that the calls cost nothing beside the data, small enough that the
// disk starts early and the sync before the rename finds little left. The
// writing-out thread takes smaller steps: a request that comes while it
// writes only waits for the next round, and the disk stays busy from the
// first MiB on (the codec modes on a game WAD ran 7 to 10 % faster with 1
// MiB than with 4). It writes out and waits, but does not sync: each sync
// flushes the disk's cache, and on a fast disk 19 of them were most of a
// -DECODE; and the writer does not write out itself, since a write-out
// waits for the file's blocks to be allocated (-ENCODE of freedoom2.wad
// took 34 ms with a thread of its own handing the steps to the disk, 41 ms
// with the writer doing it).
#define WRITEBACK_STEP (4LL << 20)

// The block in which a finished output is copied onto a target that cannot
// be replaced by a rename.
#define COPY_STEP (1 << 20)
#define SYNC_STEP (1LL << 20)

// The syncing thread's stack: it only waits and syncs. The system's default
// (8 MiB on Linux) would be address space that a run under a limit lacks.
#define SYNC_STACK (64 * 1024)

// Bytes told by Sys_StartWriteback since the last step, and the offset of
// the output up to which the writing was started.
static long long writeback_pending;
static long long writeback_done;

// The syncing thread of Sys_SyncAlongside. Only the writing thread starts
// and stops it; the lock guards the requests and the failure.
static bool sync_alongside;
static bool syncer_running;
static sys_thread_t* syncer;
static pthread_mutex_t sync_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t sync_wake = PTHREAD_COND_INITIALIZER;
static int sync_fd;
static bool sync_wanted;
static bool sync_stop;
static bool sync_failed;
static int sync_errno; // the reason of the first failed sync

// The file that the output replaces: MAPOUT, or the file at the end of its
// chain of symbolic links.
static char target_path[PATH_CHARS];

// Whether path ends in a name of the temporary outputs' form. The removal
// checks it, so that a path in storage that something has overwritten (a
// handler runs after a crash, too) never removes anything else.
static bool IsTempName(const char* path)
{
    size_t len = strlen(path);
    if (len < TEMP_NAME_LEN)
    {
        return false;
    }
    const char* name = path + len - TEMP_NAME_LEN;
    return (name == path || name[-1] == '/') &&
           memcmp(name, TEMP_PREFIX, sizeof(TEMP_PREFIX) - 1) == 0 &&
           memcmp(name + TEMP_NAME_LEN - (sizeof(TEMP_SUFFIX) - 1), TEMP_SUFFIX,
                  sizeof(TEMP_SUFFIX) - 1) == 0;
}

// A stream with no file behind it, on which every read fails and whose length
// and position cannot be told. A pipe or a device named as an input gets one:
// its reader then reports the input as unreadable, as it does a file whose
// reads fail, and nothing waits on a pipe that no one writes to, nor reads
// /dev/zero for ever. Each read leaves in errno the reason the stream was
// given for, which the cookie holds: EISDIR for a folder, else SYS_ENOTREG.
static ssize_t FailRead(void* cookie, char*, size_t)
{
    errno = (int)(intptr_t)cookie;
    return -1;
}

static FILE* Unreadable(mode_t mode)
{
    cookie_io_functions_t io = {FailRead, nullptr, nullptr, nullptr};
    int reason = S_ISDIR(mode) ? EISDIR : SYS_ENOTREG;
    return fopencookie((void*)(intptr_t)reason, "r", io);
}

// Opens path for reading. Only a regular file (or a link to one) gets a
// stream on it; anything else an unreadable stream. A device is not even
// opened, since opening some has effects of their own (a tape rewinds). The
// open itself does not wait, should the file become a pipe in between (one
// that no one writes to would block it), and a terminal must not become the
// run's controlling one.
static FILE* OpenRead(const char* path, const char* mode)
{
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode))
    {
        return Unreadable(st.st_mode);
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        return nullptr;
    }
    if (fstat(fd, &st) != 0)
    {
        st.st_mode = 0;
    }
    if (!S_ISREG(st.st_mode))
    {
        close(fd);
        return Unreadable(st.st_mode);
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
    {
        close(fd);
        return Unreadable(0);
    }
    FILE* f = fdopen(fd, mode);
    if (f == nullptr)
    {
        close(fd);
    }
    return f;
}

FILE* Sys_OpenBinary(const char* path)
{
    return OpenRead(path, "rb");
}

FILE* Sys_OpenText(const char* path)
{
    return OpenRead(path, "r");
}

long long Sys_FileLength(FILE* f)
{
    struct stat st;
    int fd = fileno(f);
    if (fd < 0)
    {
        // An unreadable stream: its read says why it is one.
        (void)getc(f);
        return -1;
    }
    if (fstat(fd, &st) != 0)
    {
        return -1;
    }
    if (!S_ISREG(st.st_mode))
    {
        errno = SYS_ENOTREG;
        return -1;
    }
    return (long long)st.st_size;
}

bool Sys_Seek(FILE* f, long long offset)
{
    return fseeko(f, (off_t)offset, SEEK_SET) == 0;
}

bool Sys_ReadAt(FILE* f, long long pos, void* buf, long long n)
{
    int fd = fileno(f);
    if (fd < 0 || pos < 0)
    {
        return false;
    }
    unsigned char* at = (unsigned char*)buf;
    while (n > 0)
    {
        // Linux moves at most about 2 GiB in one call.
        size_t step = n < (1LL << 30) ? (size_t)n : (size_t)1 << 30;
        ssize_t got = pread(fd, at, step, (off_t)pos);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            if (got == 0)
            {
                errno = SYS_ESHORT;
            }
            return false;
        }
        at += got;
        pos += got;
        n -= got;
    }
    return true;
}

bool Sys_WriteGather(FILE* f, const sys_piece_t* pieces, int count)
{
    int fd = fileno(f);
    if (fflush(f) != 0 || fd < 0)
    {
        return false;
    }
    // Pieces are handed over up to IOV_MAX at a time and at most 1 GiB per
    // call; a short write goes on from the byte where it stopped.
    int at = 0;
    long long done = 0; // bytes of pieces[at] already written
    while (at < count)
    {
        struct iovec vec[GATHER_VECTORS];
        int n = 0;
        long long total = 0;
        for (int i = at; i < count && n < GATHER_VECTORS && total < (1LL << 30); i++)
        {
            long long skip = i == at ? done : 0;
            long long len = pieces[i].len - skip;
            if (len > (1LL << 30) - total)
            {
                len = (1LL << 30) - total;
            }
            if (len <= 0)
            {
                continue;
            }
            vec[n].iov_base = (void*)((const char*)pieces[i].data + skip);
            vec[n].iov_len = (size_t)len;
            total += len;
            n++;
        }
        if (n == 0)
        {
            break;
        }
        ssize_t wrote = writev(fd, vec, n);
        if (wrote < 0 && errno == EINTR)
        {
            continue;
        }
        if (wrote <= 0)
        {
            if (wrote == 0)
            {
                errno = EIO;
            }
            return false;
        }
        // Walk past what was written.
        long long left = (long long)wrote;
        while (at < count && left >= pieces[at].len - done)
        {
            left -= pieces[at].len - done;
            done = 0;
            at++;
        }
        done += left;
    }
    return true;
}

// Length of the folder part of path, its last '/' included; 0 when path has
// none.
static size_t FolderLength(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash == nullptr ? 0 : (size_t)(slash - path) + 1;
}

// The end of path's chain of symbolic links into out (path itself when it
// is no link, and a path that does not exist yet when the last link dangles,
// as an open for writing would create it). False when the chain is longer
// than the system follows or a step does not fit in PATH_CHARS.
static bool FollowLinks(const char* path, char* out)
{
    size_t len = strlen(path);
    if (len >= PATH_CHARS)
    {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(out, path, len + 1);
    for (int hops = 0;; hops++)
    {
        struct stat st;
        if (lstat(out, &st) != 0 || !S_ISLNK(st.st_mode))
        {
            return true;
        }
        if (hops == MAX_LINK_HOPS)
        {
            errno = ELOOP;
            return false;
        }
        char link[PATH_CHARS];
        ssize_t n = readlink(out, link, sizeof(link));
        if (n <= 0 || n >= (ssize_t)sizeof(link))
        {
            errno = n < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        // A relative link is read from the folder that holds it.
        size_t keep = link[0] == '/' ? 0 : FolderLength(out);
        if (keep + (size_t)n >= PATH_CHARS)
        {
            errno = ENAMETOOLONG;
            return false;
        }
        memcpy(out + keep, link, (size_t)n);
        out[keep + (size_t)n] = '\0';
    }
}

// The signals whose handlers remove the temporary output, blocked while it
// comes into being and while it is moved away, so that none of them finds it
// made but not yet recorded.
static void BlockSignals(sigset_t* old)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, old);
}

static void RestoreSignals(const sigset_t* old)
{
    pthread_sigmask(SIG_SETMASK, old, nullptr);
}

// Gives the new file fd the owner and group of the old one (st) where this
// process may (as root), else the old group alone where the user belongs to
// it; false when neither could be given, and the new file stays the running
// user's.
static bool KeepOwner(int fd, const struct stat* st)
{
    return fchown(fd, st->st_uid, st->st_gid) == 0 || fchown(fd, (uid_t)-1, st->st_gid) == 0;
}

// The folder that holds path, into folder (room for PATH_CHARS): "." for
// a name without one.
static void FolderOf(const char* path, char* folder)
{
    size_t len = FolderLength(path);
    if (len == 0)
    {
        folder[0] = '.';
        folder[1] = '\0';
    }
    else
    {
        memcpy(folder, path, len);
        folder[len] = '\0';
    }
}

// Whether the rename at the end can put a new file at path, as far as can
// be known before: the folder must let this process add and remove names,
// a new name must fit the folder's limit on names, and in a sticky folder
// (/tmp) an existing file (st) may only be replaced by its owner, the
// folder's owner or root.
static bool RenameCanReplace(const char* path, const struct stat* st)
{
    char folder[PATH_CHARS];
    FolderOf(path, folder);
    // errno says why not: the stat's or the access's reason, or its own.
    struct stat dir;
    if (stat(folder, &dir) != 0)
    {
        return false;
    }
    if (!S_ISDIR(dir.st_mode))
    {
        errno = ENOTDIR;
        return false;
    }
    if (access(folder, W_OK | X_OK) != 0)
    {
        return false;
    }
    if (st == nullptr)
    {
        long longest = pathconf(folder, _PC_NAME_MAX);
        errno = ENAMETOOLONG;
        return longest <= 0 || strlen(path + FolderLength(path)) <= (size_t)longest;
    }
    uid_t me = geteuid();
    errno = EPERM;
    return !(dir.st_mode & S_ISVTX) || me == 0 || me == st->st_uid || me == dir.st_uid;
}

FILE* Sys_CreateOutput(const char* path)
{
    // An empty path names no file: the temporary beside it could be made,
    // but the finished output could never be moved onto it.
    if (path[0] == '\0')
    {
        errno = ENOENT;
        return nullptr;
    }
    // A link stays a link: the output replaces the file it leads to, so
    // whatever opens the link gets the new bytes.
    if (!FollowLinks(path, target_path))
    {
        return nullptr;
    }
    // An existing destination must be a file we may write, as it would be if
    // it were opened for writing directly; the rename alone would happily
    // replace a read-only file. It must also be a plain file: the rename
    // would put a plain file in place of a device or a pipe (of /dev/null,
    // say).
    struct stat st;
    bool exists = stat(target_path, &st) == 0;
    // Only a name that is not there yet may be made; any other failure (a
    // name past the folder's limit, a file where a folder should be, a
    // folder that may not be searched) means that the rename at the end
    // would fail the same way, after all the work.
    if (!exists && errno != ENOENT)
    {
        return nullptr;
    }
    if (!RenameCanReplace(target_path, exists ? &st : nullptr))
    {
        return nullptr;
    }
    mode_t mode;
    if (exists)
    {
        if (!S_ISREG(st.st_mode))
        {
            errno = S_ISDIR(st.st_mode) ? EISDIR : SYS_ENOTREG;
            return nullptr;
        }
        if (access(target_path, W_OK) != 0)
        {
            return nullptr;
        }
        // The permission bits only: a setuid or setgid bit on a file that
        // now holds a map would hand anyone who runs it the owner's rights.
        mode = st.st_mode & 0777;
    }
    else
    {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }

    size_t folder = FolderLength(target_path);
    if (folder + TEMP_NAME_LEN >= sizeof(temp_path))
    {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(temp_path, target_path, folder);
    memcpy(temp_path + folder, TEMP_PREFIX "XXXXXX" TEMP_SUFFIX, TEMP_NAME_LEN + 1);
    sigset_t old;
    BlockSignals(&old);
    int fd = mkstemps(temp_path, (int)sizeof(TEMP_SUFFIX) - 1);
    int err = errno;
    if (fd >= 0)
    {
        temp_exists = 1;
    }
    RestoreSignals(&old);
    errno = err;
    if (fd < 0)
    {
        temp_path[0] = '\0';
        return nullptr;
    }
    if (exists)
    {
        KeepOwner(fd, &st);
    }
    fchmod(fd, mode);
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr)
    {
        err = errno;
        close(fd);
        Sys_DiscardOutput();
        errno = err;
        return nullptr;
    }
    writeback_pending = 0;
    writeback_done = 0;
    return f;
}

// Writes out what the output holds so far and waits for it, without the
// flush of the disk's cache that a sync adds: the one sync before the
// rename flushes it once for the whole file. Where the system cannot write
// a file out short of a sync, a sync.
static bool WriteOut(int fd)
{
#ifdef SYNC_FILE_RANGE_WRITE
    return sync_file_range(fd, 0, 0,
                           SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                               SYNC_FILE_RANGE_WAIT_AFTER) == 0;
#else
    return fdatasync(fd) == 0;
#endif
}

// Writes the output out each time the writer asks, until it is told to
// stop. A failure is kept for the commit: Linux reports a failed write-out
// to one call only, so the final fsync would not see it again.
static void* SyncerMain(void*)
{
    pthread_mutex_lock(&sync_lock);
    for (;;)
    {
        while (!sync_wanted && !sync_stop)
        {
            pthread_cond_wait(&sync_wake, &sync_lock);
        }
        if (sync_stop)
        {
            break;
        }
        sync_wanted = false;
        pthread_mutex_unlock(&sync_lock);
        bool ok = WriteOut(sync_fd);
        int err = errno;
        pthread_mutex_lock(&sync_lock);
        if (!ok && !sync_failed)
        {
            sync_errno = err;
        }
        sync_failed = sync_failed || !ok;
    }
    pthread_mutex_unlock(&sync_lock);
    return nullptr;
}

// Hands the bytes flushed so far to the syncing thread, starting it the
// first time; false when it cannot be started.
static bool WakeSyncer(int fd)
{
    if (!syncer_running)
    {
        sync_fd = fd;
        sync_wanted = false;
        sync_stop = false;
        sync_failed = false;
        // It takes no signal (Sys_StartThread blocks them all in it): the
        // handlers run on the threads of the run.
        syncer = Sys_StartThread(SyncerMain, nullptr, SYNC_STACK);
        syncer_running = syncer != nullptr;
        if (!syncer_running)
        {
            return false;
        }
    }
    pthread_mutex_lock(&sync_lock);
    sync_wanted = true;
    pthread_cond_signal(&sync_wake);
    pthread_mutex_unlock(&sync_lock);
    return true;
}

bool Sys_StopWriteback(void)
{
    sync_alongside = false;
    if (!syncer_running)
    {
        // A failure stays until a later syncing thread starts afresh.
        return !sync_failed;
    }
    pthread_mutex_lock(&sync_lock);
    sync_stop = true;
    pthread_cond_signal(&sync_wake);
    pthread_mutex_unlock(&sync_lock);
    Sys_JoinThread(syncer);
    syncer = nullptr;
    syncer_running = false;
    if (sync_failed)
    {
        errno = sync_errno;
    }
    return !sync_failed;
}

void Sys_SyncAlongside(void)
{
    sync_alongside = true;
}

void Sys_StartWriteback(FILE* f, long long n)
{
    writeback_pending += n;
    if (writeback_pending < (sync_alongside ? SYNC_STEP : WRITEBACK_STEP))
    {
        return;
    }
    writeback_pending = 0;
    int fd = fileno(f);
    if (fflush(f) != 0 || fd < 0)
    {
        return;
    }
    if (sync_alongside && WakeSyncer(fd))
    {
        return;
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // Where the stream stands now. The header at offset 0 is written again
    // at the end; the final sync takes it with whatever is left.
    off_t end = lseek(fd, 0, SEEK_CUR);
    if (end > (off_t)writeback_done)
    {
        sync_file_range(fd, (off_t)writeback_done, end - (off_t)writeback_done,
                        SYNC_FILE_RANGE_WRITE);
        writeback_done = (long long)end;
    }
#endif
}

// Copies the finished temporary file from onto the file to, in place, and
// syncs it: for a target that no rename may replace (a file mounted on its
// own, as a container's volume). Room for the new bytes is reserved first
// where the system can, so that a full disk leaves the target as it was;
// false with *touched false then. Once the target's bytes are being
// overwritten, *touched is true, and a failure leaves it damaged.
static bool CopyOnto(const char* from, const char* to, bool* touched)
{
    *touched = false;
    char* block = (char*)malloc(COPY_STEP);
    int in = block == nullptr ? -1 : open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
    {
        free(block);
        return false;
    }
    int out = open(to, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    bool ok = out >= 0 && fstat(in, &st) == 0;
#ifdef __linux__
    if (ok && st.st_size > 0 && fallocate(out, FALLOC_FL_KEEP_SIZE, 0, st.st_size) != 0)
    {
        ok = errno != ENOSPC && errno != EFBIG && errno != EDQUOT;
    }
#endif
    long long at = 0;
    while (ok && at < (long long)st.st_size)
    {
        ssize_t got = pread(in, block, COPY_STEP, (off_t)at);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            ok = false;
            break;
        }
        for (ssize_t put = 0; ok && put < got;)
        {
            *touched = true;
            ssize_t n = pwrite(out, block + put, (size_t)(got - put), (off_t)(at + put));
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            ok = n > 0;
            put += n > 0 ? n : 0;
        }
        at += got;
    }
    if (ok)
    {
        *touched = true;
        ok = ftruncate(out, st.st_size) == 0 && fsync(out) == 0;
    }
    if (out >= 0 && close(out) != 0)
    {
        ok = false;
    }
    close(in);
    free(block);
    return ok;
}

// Syncs the folder that holds path, so that the name the rename gave is on
// the disk too. Whether it succeeds does not matter to what a crash leaves:
// the new bytes are synced before the rename, so MAPOUT is either the old
// file or the whole new one; the folder's sync only makes it the new one
// once the run has ended. Systems that cannot sync a folder refuse it.
static void SyncFolder(const char* path)
{
    char folder[PATH_CHARS];
    FolderOf(path, folder);
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        fsync(fd);
        close(fd);
    }
}

bool Sys_CommitOutput(FILE* f)
{
    // The first step that fails gives the reason.
    int err = 0;
    bool ok = Sys_StopWriteback();
    err = ok ? 0 : errno;
    if (ok && (fflush(f) != 0 || ferror(f)))
    {
        ok = false;
        err = errno != 0 ? errno : EIO;
    }
    // The data must be on disk before the rename makes it the only copy.
    if (ok && fsync(fileno(f)) != 0)
    {
        ok = false;
        err = errno;
    }
    if (fclose(f) != 0 && ok)
    {
        ok = false;
        err = errno;
    }
    if (!ok)
    {
        Sys_DiscardOutput();
        errno = err;
        return false;
    }
    // The copy in place runs with the signals blocked too: an interrupt
    // half way would leave the target neither old nor new.
    sigset_t old;
    BlockSignals(&old);
    ok = rename(temp_path, target_path) == 0;
    err = errno;
    bool busy = !ok && err == EBUSY;
    bool touched = false;
    if (busy)
    {
        ok = CopyOnto(temp_path, target_path, &touched);
        err = errno;
        if (ok)
        {
            unlink(temp_path);
        }
    }
    if (ok || touched)
    {
        // After a failed copy the temporary file is the only whole output:
        // it stays, and the user is told where.
        temp_exists = 0;
    }
    RestoreSignals(&old);
    if (ok && !busy)
    {
        SyncFolder(target_path);
    }
    if (touched && !ok)
    {
        Sys_Report(target_path, MSG_INCOMPLETE, temp_path);
    }
    errno = err;
    if (!ok)
    {
        Sys_DiscardOutput();
        return false;
    }
    if (busy)
    {
        Sys_Report(target_path, MSG_MOUNTED);
    }
    return true;
}

void Sys_DiscardOutput(void)
{
    // errno is left as it was: a signal handler must not change it, and a
    // failed step's reason is still to be told.
    int err = errno;
    if (temp_exists.exchange(0) && IsTempName(temp_path))
    {
        unlink(temp_path);
    }
    errno = err;
}

bool Sys_SameFile(const char* a, const char* b)
{
    struct stat sa;
    struct stat sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}
