#pragma once
// The system calls the notice units make, in namespace notices::sys. On Linux
// they are the C library's own; on Windows (system_calls_win.cpp) the same
// calls are made of the Win32 file API, with UTF-8 paths. Built with
// KELVORO_SIMULATED_SYSTEM, they are a simulated share's (tests/sim).
// Internal to notices/.

#ifdef _WIN32
#include "system_calls_win.h"
#else
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#ifdef KELVORO_SIMULATED_SYSTEM
#include "simulated_system.h"
#else
namespace notices::sys {

using Attributes = struct ::stat;
using Dir = DIR;
using DirEntry = struct ::dirent;

using ::close;
using ::closedir;
using ::faccessat;
using ::fchmod;
using ::fchown;
using ::fstat;
using ::fstatat;
using ::fsync;
using ::getcwd;
using ::geteuid;
using ::getpid;
using ::kill;
using ::link;
using ::lseek;
using ::lstat;
using ::open;
using ::openat;
using ::opendir;
using ::read;
using ::readdir;
using ::readlink;
using ::rename;
using ::stat;
using ::unlink;
using ::unlinkat;
using ::write;
using ::fcntl;
using ::linkat;
using ::renameat;
using ::renameat2;
using ::statx;
using ::fopen;
using ::fclose;
using ::getline;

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

// Renames a notice aside to a new name. POSIX renames a file that others
// hold open, and they go on with it under its new name.
inline int moveAside(const char *from, const char *to) { return ::rename(from, to); }

// Runs work in a child process and waits for it. A file call on a FUSE
// mount whose client stops answering holds its thread, and the kernel ends
// no process while one of its threads waits so: a call that may hang after
// the user has been answered runs apart, and this process can still end.
// The child keeps no descriptor but the standard ones. Without a child to
// spare, work runs here.
inline void runApart(const std::function<void()> &work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::close_range(3, ~0U, 0);
        work();
        ::_exit(0);
    }
    if (child < 0) {
        work();
        return;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// Milliseconds since boot, time asleep (suspend, hibernation) included.
inline long long bootMilliseconds()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace notices::sys
#endif

namespace notices::sys {

// Opens a notice to read it so that the open fails while another program
// writes it. POSIX has no such sharing: nothing.
constexpr int kDenyWriters = 0;

// Paths: the separators they hold, and whether "X:\" is a drive's root
// that is its own parent.
constexpr const char *kPathSeparators = "/";
constexpr bool kDriveRoots = false;

// The path of name in folder, joined by one "/".
inline std::string joinedPath(std::string folder, std::string_view name)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder.append(name);
}

// True for a working directory that getcwd could name: one outside the
// process's root comes back as "(unreachable)/...".
inline bool isNamedDirectory(const std::string &directory) { return !directory.empty() && directory.front() == '/'; }

// Whether the file system finds a name whatever its case; a listing then
// matches names so too. Linux's own are told apart by case.
constexpr bool kNamesIgnoreCase = false;

} // namespace notices::sys
#endif
