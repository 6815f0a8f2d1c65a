#pragma once
// The Windows half of system_calls.h: the POSIX calls the notice units make,
// built on the Win32 file API. Paths are UTF-8 and turned into UTF-16 (UNC
// paths such as \\server\share\今日の連絡 too); descriptors are the C
// runtime's, over handles opened with every sharing mode, so that a look at a
// notice never keeps another PC from replacing it. errno tells what failed.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <ctime>
#include <fcntl.h>
#include <io.h>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_DIRECT
#define O_DIRECT 0
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0x200000
#endif
#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif
#ifndef AT_SYMLINK_NOFOLLOW
#define AT_SYMLINK_NOFOLLOW 0x100
#endif
#ifndef AT_EACCESS
#define AT_EACCESS 0x200
#endif
#ifndef S_IFLNK
#define S_IFLNK 0120000
#endif
#ifndef S_ISLNK
#define S_ISLNK(mode) (((mode) & S_IFMT) == S_IFLNK)
#endif
#ifndef W_OK
#define W_OK 2
#endif

namespace notices::sys {

// What a look at a file tells, in the form the notice units read.
struct Attributes {
    unsigned st_mode = 0; // S_IFREG or S_IFDIR, 0444, and 0222 unless read-only, hidden or system
    unsigned st_uid = 0;
    unsigned st_gid = 0;
    int64_t st_size = 0;
    struct timespec st_mtim {};
    dev_t st_dev = 0;     // the volume's serial number
    uint64_t st_ino = 0;  // the file's index on its volume
};

struct DirEntry {
    std::string name;
    const char *d_name = "";
};
struct Dir;

// Opens a notice to read it so that the open fails while another program
// writes it, as Windows programs share files.
constexpr int kDenyWriters = 0x400000;

// An open to read an existing file waits out a sharing violation for about
// a second: another PC's save holds the notice alone while it moves it
// aside, and for writing while it flushes it.
int open(const char *path, int flags, int mode = 0);
int openat(int folder, const char *name, int flags, int mode = 0);
int close(int fd);
long long read(int fd, void *buffer, size_t size);
long long write(int fd, const void *buffer, size_t size);
long long lseek(int fd, long long offset, int whence);
int fsync(int fd);
int fstat(int fd, Attributes *info);
int stat(const char *path, Attributes *info);
int lstat(const char *path, Attributes *info);
int fstatat(int folder, const char *name, Attributes *info, int flags);
int faccessat(int folder, const char *path, int mode, int flags);
int fchmod(int fd, unsigned mode);
int fchown(int fd, unsigned uid, unsigned gid);
int rename(const char *from, const char *to);
int unlink(const char *path);
int unlinkat(int folder, const char *name, int flags);
long long readlink(const char *path, char *buffer, size_t size);
Dir *opendir(const char *path);
DirEntry *readdir(Dir *dir);
int closedir(Dir *dir);
char *getcwd(char *buffer, size_t size);
unsigned geteuid();
int getpid();
int kill(int pid, int signal);

// Paths: "\" and "/" separate their parts, and "C:\" is a drive's root,
// its own parent.
constexpr const char *kPathSeparators = "\\/";
constexpr bool kDriveRoots = true;

// The path of name in folder, joined by one backslash as the folder is:
// C:\\2010-04-09.TXT at a drive's root, as earlier Windows tools named it.
inline std::string joinedPath(std::string folder, std::string_view name) { return (folder += '\\').append(name); }

// True for a working directory that the system could name.
inline bool isNamedDirectory(const std::string &directory) { return !directory.empty(); }

// Windows and its shares find "2010-04-09.txt" by the name "2010-04-09.TXT":
// a listing matches names without case too.
constexpr bool kNamesIgnoreCase = true;

// Renames without replacing: EEXIST when to is there. A sharing violation
// or "access denied" (a scan of the file just closed) is tried again for a
// second.
int renameNoReplace(int folder, const char *from, const char *to);

// Makes to a hard link of from, in one step that the server refuses when
// to is there (EEXIST); Samba makes it with link(2), which is atomic where
// its no-replace rename is a look and a rename. ENOTSUP where the file
// system has no hard links (FAT, exFAT, some servers). Retried as
// renameNoReplace is.
int hardLink(int folder, const char *from, const char *to);

// Renames a notice aside to a new name, but never while another program
// holds it open (one writing it would go on writing the file moved aside):
// as Windows replaces no open file, such a notice is tried again for a second.
int moveAside(const char *from, const char *to);

// Makes a rename that ended at path survive a power cut: the file's data
// and its entry are flushed through to the disk (FlushFileBuffers).
int flushRenamed(const char *path);

// Runs work here: Windows has no fork.
inline void runApart(const std::function<void()> &work) { work(); }

// Milliseconds since boot, time asleep (suspend, hibernation) included.
long long bootMilliseconds();

// The type of the file system of the volume with this serial number, as
// fstat last saw it: "ntfs", or "remote.<name>" for a network share.
std::string fileSystemOf(dev_t volume);

// Threads, their results and waits.
template <class T> using Future = std::future<T>;
template <class T> using SharedFuture = std::shared_future<T>;
template <class T> using Promise = std::promise<T>;
using std::async;
using Thread = std::thread;
using Mutex = std::mutex;
using SteadyClock = std::chrono::steady_clock;

inline void sleepFor(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

// A seed for a thread's random numbers.
inline unsigned long long randomSeed() { return std::random_device{}(); }

// One value for the whole process, made by make on first use.
template <class T, class Make> T &perProcess(Make make)
{
    static T value = make();
    return value;
}

} // namespace notices::sys
