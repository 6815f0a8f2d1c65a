// fault_shim: preloaded (LD_PRELOAD) into notice_helper to make file calls
// fail the way file systems really do, to hold a save at one of its steps
// while a test looks or another process acts, to set the clock ahead or back,
// and to act as an SMB client. Each part is chosen by environment variables;
// without them every call goes straight through.
//
// KELVORO_RENAME_FAULT makes rename() fail:
//   fails                   rename fails, the target stays (EIO)
//   drops-target            rename removes the target, then fails (EBUSY),
//                           as an SMB client does on a sharing violation
//   drops-target-once       the same, for the first rename only
//   exists-once             the first rename fails with EEXIST, as when a
//                           client that removes and renames loses a race
// or cuts the process off (exit status 9) at a point of a save, as a crash does:
//   cut-while-writing       after writing part of a file's bytes
//   cut-before-rename       at the rename
//   cut-after-remove        after removing the rename's target, as an SMB
//                           client that removes and then renames
//   cut-after-aside         after a rename moved a notice aside (a name not
//                           starting with "." to a temporary)
// "The rename" puts a save's text in the notice's place: a rename() (not
// renameat) over a name that does not start with ".", or a renameat2 or
// linkat of an uncommitted temporary to such a name; a temporary being
// committed, a notice moved aside or a lock taken over is left alone; "a file's bytes" are written to
// a temporary (a name starting with "." and ending with "~"), not to the
// lock. These faults write nothing to stderr.
//
// KELVORO_FAULT="CALL:N:WHAT[;CALL:N:WHAT...]" fails the N-th call (from 1)
// of kind CALL in this process. CALL:
//   open      open, open64, openat, openat64, __open_2, __open64_2,
//             __openat_2, __openat64_2
//   read      read, __read_chk, pread, pread64, __pread_chk, __pread64_chk
//   write     write
//   fsync     fsync, fdatasync
//   close     close (a failed close still frees the descriptor, as Linux does)
//   rename    rename, renameat, renameat2, link, linkat
//   unlink    unlink, unlinkat
//   stat      statx, stat, fstat, lstat, fstatat, their 64 forms, and the
//             __xstat forms of programs built before glibc 2.33
//   opendir   opendir, fdopendir
//   readdir   readdir, readdir64
//   mkdir     mkdir, mkdirat
//   any       all the calls above, counted together in the order they happen
// Calls on descriptors 0 to 2 are neither counted nor failed, nor are the
// shim's own (it makes them as raw system calls). WHAT is an errno name (EIO,
// ENOTCONN, ENOSPC, EACCES, EAGAIN, ESTALE, EROFS, EBUSY, EEXIST, ENOENT and
// a few more, see kErrors): the call is not made and returns -1 (NULL for
// opendir, fdopendir and readdir) with that errno. Or WHAT is short: a read
// or write moves only half the bytes asked for (at least 1) and returns that
// count; any other call fails with EIO. Each fault writes one line to stderr:
//   fault-shim: CALL#N WHAT (function, path or fd N)
// KELVORO_FAULT_TRACE=1 writes a line for every counted call, faulted or not:
//   fault-shim: call any#K CALL#N function path-or-fd
// so that a test can list the calls of an operation and pick one.
//
// KELVORO_PAUSE_AT="POINT[,POINT...]" with KELVORO_PAUSE_DIR=FOLDER holds the
// process at those points: it creates the empty file FOLDER/paused-POINT,
// waits (polling every 2 ms) until FOLDER/go-POINT exists, removes its
// paused-POINT file and carries on. A point pauses the first time it is
// reached in the process; written POINT#K, at its K-th time, and its files
// are then paused-POINT#K and go-POINT#K. A call that KELVORO_FAULT fails
// reaches no point. Names are told by their base names: a temporary starts
// with "." and ends with "~", an uncommitted one ends with ".w~", the lock
// ends with ".lock~". The points:
//   locked           after an open with O_CREAT|O_EXCL of the lock succeeded
//   lock-busy        after such an open failed with EEXIST
//   probe            after an open with O_CREAT|O_EXCL and mode 0600 of an
//                    uncommitted temporary returned (the share's clock read
//                    by a save that waits for a lock)
//   unlock           before unlink or unlinkat of the lock, or a rename of it
//                    (a release, or a takeover, moving it to a name of its own)
//   commit           before a rename, renameat or renameat2 of an uncommitted
//                    temporary to a committed one
//   aside            before a rename or renameat of a name not starting with
//                    "." to a temporary (the notice moved aside)
//   rename           before a rename or renameat of a temporary to a name not
//                    starting with ".", or a renameat2 or linkat of an
//                    uncommitted one (a save putting its text in place)
//   recover          before a renameat2 with RENAME_NOREPLACE or a linkat of
//                    a committed temporary to a name not starting with "."
//                    (a recovery putting a temporary back)
//   smb-deleted      in the SMB rename below, after it removed the target
//   remove-leftover  before an unlinkat (not unlink) of a temporary
//   written          after an fsync or fdatasync succeeded
//   read-notice      after a read reached the end of a file whose name does
//                    not start with "." (not in /proc)
//   listed           after readdir or readdir64 reached the end of a folder
//   call             before every call that KELVORO_FAULT counts (call#K: the
//                    K-th, as KELVORO_FAULT_TRACE numbers them "any#K")
// KELVORO_PAUSE_SLEEPS=SECONDS has each pause count as that long asleep:
// CLOCK_BOOTTIME (and CLOCK_BOOTTIME_ALARM) jump ahead by SECONDS when the
// process goes on; CLOCK_MONOTONIC, which stops in suspend, does not.
//
// KELVORO_CLOCK_OFFSET=SECONDS (may be negative) adds SECONDS to the time of
// day: time, gettimeofday, and clock_gettime for CLOCK_REALTIME and
// CLOCK_REALTIME_COARSE. Monotonic clocks, and the times the kernel gives
// files, stay as they are: a PC whose clock runs ahead of the file server's.
//
// KELVORO_CLIENT="CLIENT[,CLIENT]" acts as a network file system client:
//   smb              as Samba's client library (GVfs, smbnetfs): rename and
//                    renameat (and renameat2 without flags) first rename
//                    without replacing; when the target exists they remove it
//                    and rename again, a gap in which a crash leaves no
//                    target. KELVORO_SMB_CUT=1 cuts the process off (exit
//                    status 9) in that gap. The mount table read from
//                    /proc/self/mountinfo (fopen or open) shows every mount
//                    as fuse.smbnetfs. renameat2 with RENAME_NOREPLACE from
//                    the program itself goes straight through.
//                    Samba's clients make no hard links: link and linkat
//                    fail with EPERM.
//   no-noreplace     a client without RENAME_NOREPLACE: renameat2 with any
//                    flags fails with EINVAL; with smb, the SMB rename looks
//                    whether the target exists and then uses plain renameat.
//   misses           a client that answers "no such file" from its cache:
//                    opens (without O_CREAT) and the stat family by path of a
//                    regular file named as a notice (YYYY-MM-DD.TXT) fail with
//                    ENOENT, and listings leave such files out. Renames and
//                    links reach the folder as they are.
//
// A value the shim cannot understand ends the process as it starts, with a
// line on stderr and exit status 125.

// The wrappers below define the plain functions; fortified or 64-bit-offset
// headers would rename or inline them.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <type_traits>
#include <unistd.h>

namespace {

bool is(const char *name)
{
    const char *value = std::getenv("KELVORO_RENAME_FAULT");
    return value != nullptr && std::strcmp(value, name) == 0;
}

std::atomic<int> renames{0};

constexpr int kCutOff = 9;
constexpr int kBadSetting = 125;

// The real functions, after this library in the lookup order.
struct Real {
    int (*open)(const char *, int, ...);
    int (*open64)(const char *, int, ...);
    int (*open_2)(const char *, int);
    int (*open64_2)(const char *, int);
    int (*openat)(int, const char *, int, ...);
    int (*openat64)(int, const char *, int, ...);
    int (*openat_2)(int, const char *, int);
    int (*openat64_2)(int, const char *, int);
    ssize_t (*read)(int, void *, size_t);
    ssize_t (*read_chk)(int, void *, size_t, size_t);
    ssize_t (*pread)(int, void *, size_t, off_t);
    ssize_t (*pread64)(int, void *, size_t, off64_t);
    ssize_t (*pread_chk)(int, void *, size_t, off_t, size_t);
    ssize_t (*pread64_chk)(int, void *, size_t, off64_t, size_t);
    ssize_t (*write)(int, const void *, size_t);
    int (*fsync)(int);
    int (*fdatasync)(int);
    int (*close)(int);
    int (*rename)(const char *, const char *);
    int (*renameat)(int, const char *, int, const char *);
    int (*renameat2)(int, const char *, int, const char *, unsigned int);
    int (*link)(const char *, const char *);
    int (*linkat)(int, const char *, int, const char *, int);
    int (*unlink)(const char *);
    int (*unlinkat)(int, const char *, int);
    int (*statx)(int, const char *, int, unsigned int, struct statx *);
    int (*fstat)(int, struct stat *);
    int (*fstat64)(int, struct stat64 *);
    int (*fstatat)(int, const char *, struct stat *, int);
    int (*fstatat64)(int, const char *, struct stat64 *, int);
    int (*stat)(const char *, struct stat *);
    int (*stat64)(const char *, struct stat64 *);
    int (*lstat)(const char *, struct stat *);
    int (*lstat64)(const char *, struct stat64 *);
    int (*xstat)(int, const char *, struct stat *);
    int (*xstat64)(int, const char *, struct stat64 *);
    int (*lxstat)(int, const char *, struct stat *);
    int (*lxstat64)(int, const char *, struct stat64 *);
    int (*fxstat)(int, int, struct stat *);
    int (*fxstat64)(int, int, struct stat64 *);
    int (*fxstatat)(int, int, const char *, struct stat *, int);
    int (*fxstatat64)(int, int, const char *, struct stat64 *, int);
    DIR *(*opendir)(const char *);
    DIR *(*fdopendir)(int);
    struct dirent *(*readdir)(DIR *);
    struct dirent64 *(*readdir64)(DIR *);
    int (*mkdir)(const char *, mode_t);
    int (*mkdirat)(int, const char *, mode_t);
    FILE *(*fopen)(const char *, const char *);
    FILE *(*fopen64)(const char *, const char *);
    time_t (*time)(time_t *);
    int (*clock_gettime)(clockid_t, struct timespec *);
    int (*gettimeofday)(struct timeval *, void *);
};

// A line to stderr in one raw write, so that lines of two threads do not mix.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...)
{
    const int saved = errno;
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0)
        length = 0;
    if (static_cast<size_t>(length) >= sizeof line) {
        length = sizeof line - 1;
        line[length - 1] = '\n';
    }
    for (int done = 0; done < length;) {
        const long written = ::syscall(SYS_write, 2, line + done, static_cast<size_t>(length - done));
        if (written <= 0)
            break;
        done += static_cast<int>(written);
    }
    errno = saved;
}

[[noreturn]] void badSetting(const char *variable, const std::string &value)
{
    say("fault-shim: cannot use %s=\"%s\"\n", variable, value.c_str());
    ::_exit(kBadSetting);
}

const Real &real()
{
    static const Real functions = [] {
        Real next{};
        const auto find = [](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(RTLD_NEXT, name));
            if (function == nullptr)
                say("fault-shim: no %s after this library\n", name);
        };
        find(next.open, "open");
        find(next.open64, "open64");
        find(next.open_2, "__open_2");
        find(next.open64_2, "__open64_2");
        find(next.openat, "openat");
        find(next.openat64, "openat64");
        find(next.openat_2, "__openat_2");
        find(next.openat64_2, "__openat64_2");
        find(next.read, "read");
        find(next.read_chk, "__read_chk");
        find(next.pread, "pread");
        find(next.pread64, "pread64");
        find(next.pread_chk, "__pread_chk");
        find(next.pread64_chk, "__pread64_chk");
        find(next.write, "write");
        find(next.fsync, "fsync");
        find(next.fdatasync, "fdatasync");
        find(next.close, "close");
        find(next.rename, "rename");
        find(next.renameat, "renameat");
        find(next.renameat2, "renameat2");
        find(next.link, "link");
        find(next.linkat, "linkat");
        find(next.unlink, "unlink");
        find(next.unlinkat, "unlinkat");
        find(next.statx, "statx");
        find(next.fstat, "fstat");
        find(next.fstat64, "fstat64");
        find(next.fstatat, "fstatat");
        find(next.fstatat64, "fstatat64");
        find(next.stat, "stat");
        find(next.stat64, "stat64");
        find(next.lstat, "lstat");
        find(next.lstat64, "lstat64");
        find(next.xstat, "__xstat");
        find(next.xstat64, "__xstat64");
        find(next.lxstat, "__lxstat");
        find(next.lxstat64, "__lxstat64");
        find(next.fxstat, "__fxstat");
        find(next.fxstat64, "__fxstat64");
        find(next.fxstatat, "__fxstatat");
        find(next.fxstatat64, "__fxstatat64");
        find(next.opendir, "opendir");
        find(next.fdopendir, "fdopendir");
        find(next.readdir, "readdir");
        find(next.readdir64, "readdir64");
        find(next.mkdir, "mkdir");
        find(next.mkdirat, "mkdirat");
        find(next.fopen, "fopen");
        find(next.fopen64, "fopen64");
        find(next.time, "time");
        find(next.clock_gettime, "clock_gettime");
        find(next.gettimeofday, "gettimeofday");
        return next;
    }();
    return functions;
}

// The kinds of calls that KELVORO_FAULT counts, and their names there.
enum Kind { Open, Read, Write, Fsync, Close, Rename, Unlink, Stat, Opendir, Readdir, Mkdir, Any, kKinds };
const char *const kKindNames[kKinds] = {"open", "read",    "write",   "fsync", "close", "rename",
                                        "unlink", "stat", "opendir", "readdir", "mkdir", "any"};

// The points of KELVORO_PAUSE_AT.
enum Point { Locked, LockBusy, Probe, Unlock, Commit, Aside, RenameOver, Recover, SmbDeleted, RemoveLeftover,
             Written, ReadNotice, Listed, Call, kPoints };
const char *const kPointNames[kPoints] = {"locked",  "lock-busy",   "probe",  "unlock",          "commit",  "aside",
                                          "rename",  "recover",     "smb-deleted",     "remove-leftover",
                                          "written", "read-notice", "listed",          "call"};

struct ErrorName {
    const char *name;
    int value;
};
const ErrorName kErrors[] = {
    {"EIO", EIO},       {"ENOTCONN", ENOTCONN}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EAGAIN", EAGAIN},
    {"ESTALE", ESTALE}, {"EROFS", EROFS},       {"EBUSY", EBUSY},   {"EEXIST", EEXIST}, {"ENOENT", ENOENT},
    {"EPERM", EPERM},   {"EINTR", EINTR},       {"EINVAL", EINVAL}, {"EXDEV", EXDEV},   {"EDQUOT", EDQUOT},
    {"EFBIG", EFBIG},   {"ETIMEDOUT", ETIMEDOUT}, {"ENOTEMPTY", ENOTEMPTY}, {"ECONNABORTED", ECONNABORTED},
};

// What counted() tells a read or write to do instead of failing.
constexpr int kShort = -1;

struct Rule {
    Kind kind;
    long number;  // the N-th call of the kind
    int error;    // errno, or kShort
    char what[16];
};

struct Pause {
    Point point;
    long occurrence;
    char label[48];  // as written in KELVORO_PAUSE_AT, for the file names
};

struct Config {
    Rule rules[32];
    int ruleCount = 0;
    bool trace = false;
    Pause pauses[32];
    int pauseCount = 0;
    bool pausing[kPoints] = {};
    std::string pauseDir;
    long long clockOffset = 0;
    long long pauseSleeps = 0;
    bool smb = false;
    bool misses = false;
    bool noNoreplace = false;
    bool smbCut = false;
};

std::string variable(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The parts of text between the separators, empty ones left out.
template <typename Use>
void eachPart(const std::string &text, char separator, Use use)
{
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = trimmed(text.substr(start, end - start));
        if (!part.empty())
            use(part);
        start = end + 1;
    }
}

bool number(const std::string &text, long long &value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

void readFaults(Config &config)
{
    const char *name = "KELVORO_FAULT";
    eachPart(variable(name), ';', [&](const std::string &entry) {
        const size_t first = entry.find(':');
        const size_t second = first == std::string::npos ? first : entry.find(':', first + 1);
        if (second == std::string::npos || config.ruleCount == 32)
            badSetting(name, entry);
        const std::string call = trimmed(entry.substr(0, first));
        const std::string what = trimmed(entry.substr(second + 1));
        long long count = 0;
        Rule &rule = config.rules[config.ruleCount];
        rule.kind = kKinds;
        for (int kind = 0; kind < kKinds; ++kind)
            if (call == kKindNames[kind])
                rule.kind = static_cast<Kind>(kind);
        if (rule.kind == kKinds || !number(trimmed(entry.substr(first + 1, second - first - 1)), count) ||
            count < 1)
            badSetting(name, entry);
        rule.number = static_cast<long>(count);
        rule.error = 0;
        if (what == "short")
            rule.error = kShort;
        for (const ErrorName &error : kErrors)
            if (what == error.name)
                rule.error = error.value;
        if (rule.error == 0)
            badSetting(name, entry);
        std::snprintf(rule.what, sizeof rule.what, "%s", what.c_str());
        ++config.ruleCount;
    });
    config.trace = variable("KELVORO_FAULT_TRACE") == "1";
}

void readPauses(Config &config)
{
    const char *name = "KELVORO_PAUSE_AT";
    eachPart(variable(name), ',', [&](const std::string &entry) {
        const size_t hash = entry.find('#');
        const std::string point = entry.substr(0, hash);
        long long occurrence = 1;
        if (config.pauseCount == 32 || entry.size() >= sizeof config.pauses[0].label ||
            (hash != std::string::npos && (!number(entry.substr(hash + 1), occurrence) || occurrence < 1)))
            badSetting(name, entry);
        Pause &pause = config.pauses[config.pauseCount];
        pause.point = kPoints;
        for (int known = 0; known < kPoints; ++known)
            if (point == kPointNames[known])
                pause.point = static_cast<Point>(known);
        if (pause.point == kPoints)
            badSetting(name, entry);
        pause.occurrence = static_cast<long>(occurrence);
        std::snprintf(pause.label, sizeof pause.label, "%s", entry.c_str());
        config.pausing[pause.point] = true;
        ++config.pauseCount;
    });
    config.pauseDir = variable("KELVORO_PAUSE_DIR");
    const std::string sleeps = trimmed(variable("KELVORO_PAUSE_SLEEPS"));
    if (!sleeps.empty() && (!number(sleeps, config.pauseSleeps) || config.pauseSleeps < 0))
        badSetting("KELVORO_PAUSE_SLEEPS", sleeps);
    if (config.pauseCount > 0 && config.pauseDir.empty())
        badSetting("KELVORO_PAUSE_DIR", config.pauseDir);
}

void readClock(Config &config)
{
    const std::string offset = trimmed(variable("KELVORO_CLOCK_OFFSET"));
    if (!offset.empty() && !number(offset, config.clockOffset))
        badSetting("KELVORO_CLOCK_OFFSET", offset);
}

void readClient(Config &config)
{
    const char *name = "KELVORO_CLIENT";
    eachPart(variable(name), ',', [&](const std::string &client) {
        if (client == "smb")
            config.smb = true;
        else if (client == "no-noreplace")
            config.noNoreplace = true;
        else if (client == "misses")
            config.misses = true;
        else
            badSetting(name, client);
    });
    config.smbCut = variable("KELVORO_SMB_CUT") == "1";
}

// Read once, at the first call that needs it; never freed, so that calls
// made while the process exits still find it.
const Config &config()
{
    static const Config *const settings = [] {
        const int saved = errno;
        auto *read = new Config;
        readFaults(*read);
        readPauses(*read);
        readClock(*read);
        readClient(*read);
        errno = saved;
        return read;
    }();
    return *settings;
}

// As the library is loaded: the real functions and the settings, so that a
// bad setting ends the process at once. A call made earlier, from another
// library's constructor, sets them up itself.
__attribute__((constructor)) void setUp()
{
    real();
    config();
}

std::atomic<long> counts[kKinds];
std::atomic<long> reached[kPoints];
// Seconds that pauses added to the boot clock (KELVORO_PAUSE_SLEEPS).
std::atomic<long long> slept{0};

void reach(Point point);

// What a call names: a path (and a second one for renames), or a descriptor.
struct Subject {
    const char *path = nullptr;
    const char *to = nullptr;
    int fd = -1;
};

Subject onPath(const char *path) { return {path != nullptr ? path : "(null)", nullptr, -1}; }
Subject onPaths(const char *from, const char *to)
{
    return {from != nullptr ? from : "(null)", to != nullptr ? to : "(null)", -1};
}
Subject onDescriptor(int fd) { return {nullptr, nullptr, fd}; }

void describe(const Subject &subject, char *text, size_t size)
{
    if (subject.to != nullptr)
        std::snprintf(text, size, "%s -> %s", subject.path, subject.to);
    else if (subject.path != nullptr)
        std::snprintf(text, size, "%s", subject.path);
    else
        std::snprintf(text, size, "fd %d", subject.fd);
}

// Counts a call of the kind and says whether KELVORO_FAULT fails it: 0 when
// not, else the errno to fail with, or kShort for a read or write.
int counted(Kind kind, const char *function, const Subject &subject)
{
    const Config &settings = config();
    const long number = ++counts[kind];
    const long any = ++counts[Any];
    reach(Call);
    if (!settings.trace && settings.ruleCount == 0)
        return 0;
    char text[PATH_MAX * 2 + 8];
    describe(subject, text, sizeof text);
    if (settings.trace)
        say("fault-shim: call any#%ld %s#%ld %s %s\n", any, kKindNames[kind], number, function, text);
    for (int i = 0; i < settings.ruleCount; ++i) {
        const Rule &rule = settings.rules[i];
        if (rule.kind == Any ? rule.number != any : rule.kind != kind || rule.number != number)
            continue;
        say("fault-shim: %s#%ld %s (%s, %s)\n", kKindNames[rule.kind], rule.number, rule.what, function, text);
        if (rule.error == kShort)
            return kind == Read || kind == Write ? kShort : EIO;
        return rule.error;
    }
    return 0;
}

int failWith(int error)
{
    errno = error;
    return -1;
}

// Half of count, at least 1 byte: what a short read or write moves.
size_t shortened(size_t count) { return count > 1 ? count / 2 : count; }

// Holds the process at a pause point of KELVORO_PAUSE_AT until its go- file
// appears; errno stays as the call left it.
void reach(Point point)
{
    const Config &settings = config();
    if (!settings.pausing[point])
        return;
    const long occurrence = ++reached[point];
    for (int i = 0; i < settings.pauseCount; ++i) {
        const Pause &pause = settings.pauses[i];
        if (pause.point != point || pause.occurrence != occurrence)
            continue;
        const int saved = errno;
        char paused[PATH_MAX];
        char go[PATH_MAX];
        std::snprintf(paused, sizeof paused, "%s/paused-%s", settings.pauseDir.c_str(), pause.label);
        std::snprintf(go, sizeof go, "%s/go-%s", settings.pauseDir.c_str(), pause.label);
        const long marker = ::syscall(SYS_openat, AT_FDCWD, paused, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (marker < 0) {
            say("fault-shim: cannot create %s (%s), not pausing\n", paused, ::strerrorname_np(errno));
            errno = saved;
            continue;
        }
        ::syscall(SYS_close, marker);
        struct stat info;
        const struct timespec poll = {0, 2 * 1000 * 1000};
        while (::syscall(SYS_newfstatat, AT_FDCWD, go, &info, 0) != 0)
            ::nanosleep(&poll, nullptr);
        ::syscall(SYS_unlinkat, AT_FDCWD, paused, 0);
        slept += settings.pauseSleeps;
        errno = saved;
    }
}

const char *baseName(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool endsWith(const char *text, const char *end)
{
    const size_t length = std::strlen(text);
    const size_t endLength = std::strlen(end);
    return length >= endLength && std::strcmp(text + length - endLength, end) == 0;
}

bool isTemporary(const char *name) { return name[0] == '.' && endsWith(name, "~"); }
bool isLock(const char *name) { return endsWith(name, ".lock~"); }
bool isUncommitted(const char *name) { return endsWith(name, ".w~"); }

// A save putting its text in the notice's place without replacing: a
// renameat2 or linkat of an uncommitted temporary to a name not starting with ".".
bool putsUncommitted(const char *from, const char *to)
{
    return from != nullptr && to != nullptr && isUncommitted(baseName(from)) && baseName(to)[0] != '.';
}

// The points before a rename or link: commit, aside, and rename or recover.
void beforeRename(const char *from, const char *to, bool plain, bool noReplace)
{
    if (from == nullptr || to == nullptr)
        return;
    const char *source = baseName(from);
    const char *target = baseName(to);
    if (isLock(source))
        reach(Unlock);
    if (isUncommitted(source) && isTemporary(target) && !isUncommitted(target))
        reach(Commit);
    if (plain && source[0] != '.' && isTemporary(target) && !isLock(target))
        reach(Aside);
    if ((plain && isTemporary(source) && target[0] != '.') || (!plain && putsUncommitted(from, to)))
        reach(RenameOver);
    else if (noReplace && target[0] != '.')
        reach(Recover);
}

// A regular file named as a notice (YYYY-MM-DD.TXT), which KELVORO_CLIENT=misses hides.
bool looksLikeNotice(const char *name)
{
    if (std::strlen(name) != 14 || std::strcmp(name + 10, ".TXT") != 0)
        return false;
    for (int i = 0; i < 10; ++i)
        if ((i == 4 || i == 7) ? name[i] != '-' : (name[i] < '0' || name[i] > '9'))
            return false;
    return true;
}

bool missedByCache(int dir, const char *path)
{
    if (!config().misses || path == nullptr || !looksLikeNotice(baseName(path)))
        return false;
    struct stat info;
    const int saved = errno;
    const bool file = ::syscall(SYS_newfstatat, dir, path, &info, 0) == 0 && S_ISREG(info.st_mode);
    errno = saved;
    return file;
}

void beforeUnlink(const char *path, bool at)
{
    if (path == nullptr)
        return;
    const char *name = baseName(path);
    if (isLock(name))
        reach(Unlock);
    else if (at && isTemporary(name))
        reach(RemoveLeftover);
}

bool needsMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

bool isMountTable(const char *path)
{
    return path != nullptr &&
           (std::strcmp(path, "/proc/self/mountinfo") == 0 || std::strcmp(path, "/proc/thread-self/mountinfo") == 0);
}

// The mount table as a client of smbnetfs would see it: every mount's file
// system type fuse.smbnetfs and its source smbnetfs. A memory file of its
// own, which closing frees; -1 with errno when the table cannot be read.
int fakeMountTable(bool closeOnExec)
{
    const long table = ::syscall(SYS_openat, AT_FDCWD, "/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (table < 0)
        return -1;
    std::string mounts;
    char block[4096];
    for (;;) {
        const long got = ::syscall(SYS_read, table, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        mounts.append(block, static_cast<size_t>(got));
    }
    ::syscall(SYS_close, table);
    std::string faked;
    eachPart(mounts, '\n', [&](const std::string &line) {
        // ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER_OPTIONS
        const size_t separator = line.find(" - ");
        const size_t type = separator == std::string::npos ? separator : separator + 3;
        const size_t source = type == std::string::npos ? type : line.find(' ', type);
        const size_t rest = source == std::string::npos ? source : line.find(' ', source + 1);
        if (rest == std::string::npos)
            faked += line;
        else
            faked += line.substr(0, type) + "fuse.smbnetfs smbnetfs" + line.substr(rest);
        faked += '\n';
    });
    const long file = ::syscall(SYS_memfd_create, "mountinfo", closeOnExec ? MFD_CLOEXEC : 0u);
    if (file < 0)
        return -1;
    for (size_t done = 0; done < faked.size();) {
        const long written = ::syscall(SYS_write, file, faked.data() + done, faked.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = errno;
            ::syscall(SYS_close, file);
            return failWith(written < 0 ? error : EIO);
        }
        done += static_cast<size_t>(written);
    }
    ::syscall(SYS_lseek, file, 0, SEEK_SET);
    return static_cast<int>(file);
}

// What every open variant does around the real call, made by open().
template <typename Open>
int opened(const char *function, const char *path, int flags, Open open, mode_t mode = 0)
{
    if (const int fault = counted(Kind::Open, function, onPath(path)))
        return failWith(fault);
    if (!(flags & O_CREAT) && missedByCache(AT_FDCWD, path))
        return failWith(ENOENT);
    if (config().smb && isMountTable(path) && (flags & O_ACCMODE) == O_RDONLY)
        return fakeMountTable((flags & O_CLOEXEC) != 0);
    const int fd = open();
    if (path != nullptr && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && isLock(baseName(path))) {
        if (fd >= 0)
            reach(Locked);
        else if (errno == EEXIST)
            reach(LockBusy);
    }
    if (path != nullptr && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && mode == 0600 &&
        isUncommitted(baseName(path)))
        reach(Probe);
    return fd;
}

#define MODE_OF(flags)                              \
    mode_t mode = 0;                                \
    if (needsMode(flags)) {                         \
        va_list arguments;                          \
        va_start(arguments, flags);                 \
        mode = va_arg(arguments, mode_t);           \
        va_end(arguments);                          \
    }

// The path open as fd, from /proc; false when it cannot be told.
bool pathOf(int fd, char (&path)[PATH_MAX])
{
    const int saved = errno;
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long length = ::syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof path - 1);
    errno = saved;
    if (length <= 0)
        return false;
    path[length] = '\0';
    return true;
}

// Whether fd is open on a temporary of a save, not on the lock.
bool writesTemporary(int fd)
{
    char path[PATH_MAX];
    if (!pathOf(fd, path))
        return false;
    const char *name = baseName(path);
    return isTemporary(name) && !isLock(name);
}

// The end of a file whose name does not start with "." is the read-notice point.
void afterEndOfFile(int fd)
{
    char target[PATH_MAX];
    if (!config().pausing[ReadNotice] || !pathOf(fd, target))
        return;
    if (target[0] == '/' && std::strncmp(target, "/proc/", 6) != 0 && std::strncmp(target, "/memfd:", 7) != 0 &&
        baseName(target)[0] != '.')
        reach(ReadNotice);
}

// What every read variant does around the real call, made by transfer(count).
template <typename Transfer>
ssize_t readIn(const char *function, int fd, size_t count, Transfer transfer)
{
    if (fd <= 2)
        return transfer(count);
    const int fault = counted(Kind::Read, function, onDescriptor(fd));
    if (fault > 0)
        return failWith(fault);
    const ssize_t got = transfer(fault == kShort ? shortened(count) : count);
    if (got == 0)
        afterEndOfFile(fd);
    return got;
}

// fsync and fdatasync.
int synced(const char *function, int fd, int (*sync)(int))
{
    if (fd <= 2)
        return sync(fd);
    if (const int fault = counted(Kind::Fsync, function, onDescriptor(fd)))
        return failWith(fault);
    const int result = sync(fd);
    if (result == 0)
        reach(Written);
    return result;
}

// A rename that does not replace an existing target, as the emulated client
// can make it: with RENAME_NOREPLACE, or with a look first.
int renameWithoutReplacing(int fromDir, const char *from, int toDir, const char *to)
{
    if (!config().noNoreplace) {
        const int result = real().renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE);
        if (result == 0 || errno != EINVAL)
            return result;
        // The file system below has no RENAME_NOREPLACE.
    }
    struct stat info;
    if (::syscall(SYS_newfstatat, toDir, to, &info, AT_SYMLINK_NOFOLLOW) == 0)
        return failWith(EEXIST);
    if (errno != ENOENT)
        return -1;
    return real().renameat(fromDir, from, toDir, to);
}

// A rename as Samba's client library makes it: without replacing; when the
// target exists, remove it and rename again. It opens the source first, so a
// source that is gone fails the rename before the target is touched.
int smbRename(int fromDir, const char *from, int toDir, const char *to)
{
    struct stat source;
    if (::syscall(SYS_newfstatat, fromDir, from, &source, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (renameWithoutReplacing(fromDir, from, toDir, to) == 0)
        return 0;
    if (errno != EEXIST)
        return -1;
    if (::syscall(SYS_unlinkat, toDir, to, 0) != 0)
        return -1;
    reach(SmbDeleted);
    if (config().smbCut)
        ::_exit(kCutOff);
    return renameWithoutReplacing(fromDir, from, toDir, to);
}

// The stat family: counted, then the real call.
template <typename Call>
int looked(const char *function, const Subject &subject, Call call)
{
    if (subject.path == nullptr && subject.fd <= 2)
        return call();
    if (const int fault = counted(Kind::Stat, function, subject))
        return failWith(fault);
    if (subject.path != nullptr && missedByCache(AT_FDCWD, subject.path))
        return failWith(ENOENT);
    return call();
}

// fopen and fopen64: the mount table under KELVORO_CLIENT=smb, else straight through.
FILE *openedStream(const char *path, const char *mode, FILE *(*open)(const char *, const char *))
{
    if (!config().smb || !isMountTable(path) || mode == nullptr || mode[0] != 'r' || std::strchr(mode, '+'))
        return open(path, mode);
    const int fd = fakeMountTable(true);
    if (fd < 0)
        return nullptr;
    FILE *stream = ::fdopen(fd, "r");
    if (stream == nullptr) {
        const int error = errno;
        ::syscall(SYS_close, fd);
        errno = error;
    }
    return stream;
}

// "The rename", with KELVORO_RENAME_FAULT's faults around put().
template <typename Put>
int theRename(const char *to, Put put)
{
    const int renamed = ++renames;
    if (is("fails"))
        return failWith(EIO);
    if (is("cut-before-rename"))
        ::_exit(kCutOff);
    if (is("cut-after-remove")) {
        ::syscall(SYS_unlinkat, AT_FDCWD, to, 0);
        ::_exit(kCutOff);
    }
    if (is("exists-once") && renamed == 1)
        return failWith(EEXIST);
    if (is("drops-target") || (is("drops-target-once") && renamed == 1)) {
        ::syscall(SYS_unlinkat, AT_FDCWD, to, 0);
        return failWith(EBUSY);
    }
    return put();
}

} // namespace

// open and its variants.

extern "C" int open(const char *path, int flags, ...)
{
    MODE_OF(flags)
    return opened("open", path, flags, [&] {
        return needsMode(flags) ? real().open(path, flags, mode) : real().open(path, flags);
    }, mode);
}

extern "C" int open64(const char *path, int flags, ...)
{
    MODE_OF(flags)
    return opened("open64", path, flags, [&] {
        return needsMode(flags) ? real().open64(path, flags, mode) : real().open64(path, flags);
    }, mode);
}

extern "C" int __open_2(const char *path, int flags)
{
    return opened("__open_2", path, flags, [&] { return real().open_2(path, flags); });
}

extern "C" int __open64_2(const char *path, int flags)
{
    return opened("__open64_2", path, flags, [&] { return real().open64_2(path, flags); });
}

extern "C" int openat(int dir, const char *path, int flags, ...)
{
    MODE_OF(flags)
    return opened("openat", path, flags, [&] {
        return needsMode(flags) ? real().openat(dir, path, flags, mode) : real().openat(dir, path, flags);
    }, mode);
}

extern "C" int openat64(int dir, const char *path, int flags, ...)
{
    MODE_OF(flags)
    return opened("openat64", path, flags, [&] {
        return needsMode(flags) ? real().openat64(dir, path, flags, mode) : real().openat64(dir, path, flags);
    }, mode);
}

extern "C" int __openat_2(int dir, const char *path, int flags)
{
    return opened("__openat_2", path, flags, [&] { return real().openat_2(dir, path, flags); });
}

extern "C" int __openat64_2(int dir, const char *path, int flags)
{
    return opened("__openat64_2", path, flags, [&] { return real().openat64_2(dir, path, flags); });
}

// read and its variants.

extern "C" ssize_t read(int fd, void *bytes, size_t count)
{
    return readIn("read", fd, count, [&](size_t wanted) { return real().read(fd, bytes, wanted); });
}

extern "C" ssize_t __read_chk(int fd, void *bytes, size_t count, size_t size)
{
    return readIn("__read_chk", fd, count, [&](size_t wanted) { return real().read_chk(fd, bytes, wanted, size); });
}

extern "C" ssize_t pread(int fd, void *bytes, size_t count, off_t offset)
{
    return readIn("pread", fd, count, [&](size_t wanted) { return real().pread(fd, bytes, wanted, offset); });
}

extern "C" ssize_t pread64(int fd, void *bytes, size_t count, off64_t offset)
{
    return readIn("pread64", fd, count, [&](size_t wanted) { return real().pread64(fd, bytes, wanted, offset); });
}

extern "C" ssize_t __pread_chk(int fd, void *bytes, size_t count, off_t offset, size_t size)
{
    return readIn("__pread_chk", fd, count,
                  [&](size_t wanted) { return real().pread_chk(fd, bytes, wanted, offset, size); });
}

extern "C" ssize_t __pread64_chk(int fd, void *bytes, size_t count, off64_t offset, size_t size)
{
    return readIn("__pread64_chk", fd, count,
                  [&](size_t wanted) { return real().pread64_chk(fd, bytes, wanted, offset, size); });
}

extern "C" ssize_t write(int fd, const void *bytes, size_t count)
{
    const auto next = real().write;
    if (fd > 2) {
        const int fault = counted(Kind::Write, "write", onDescriptor(fd));
        if (fault > 0)
            return failWith(fault);
        if (fault == kShort)
            count = shortened(count);
    }
    if (fd > 2 && count > 1 && is("cut-while-writing") && writesTemporary(fd)) {
        next(fd, bytes, count / 2);
        ::_exit(kCutOff);
    }
    return next(fd, bytes, count);
}

extern "C" int fsync(int fd) { return synced("fsync", fd, real().fsync); }

extern "C" int fdatasync(int fd) { return synced("fdatasync", fd, real().fdatasync); }

extern "C" int close(int fd)
{
    if (fd > 2) {
        if (const int fault = counted(Kind::Close, "close", onDescriptor(fd))) {
            real().close(fd);
            return failWith(fault);
        }
    }
    return real().close(fd);
}

// rename and its variants.

extern "C" int rename(const char *from, const char *to) noexcept
{
    if (const int fault = counted(Kind::Rename, "rename", onPaths(from, to)))
        return failWith(fault);
    beforeRename(from, to, true, false);
    if (to == nullptr || baseName(to)[0] == '.') {
        const int result = config().smb ? smbRename(AT_FDCWD, from, AT_FDCWD, to) : real().rename(from, to);
        if (result == 0 && is("cut-after-aside") && from != nullptr && baseName(from)[0] != '.' &&
            isTemporary(baseName(to)) && !isLock(baseName(to)))
            ::_exit(kCutOff);
        return result;
    }
    return theRename(to, [&] {
        if (config().smb)
            return smbRename(AT_FDCWD, from, AT_FDCWD, to);
        return real().rename(from, to);
    });
}

extern "C" int renameat(int fromDir, const char *from, int toDir, const char *to) noexcept
{
    if (const int fault = counted(Kind::Rename, "renameat", onPaths(from, to)))
        return failWith(fault);
    beforeRename(from, to, true, false);
    if (config().smb)
        return smbRename(fromDir, from, toDir, to);
    return real().renameat(fromDir, from, toDir, to);
}

extern "C" int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags) noexcept
{
    if (const int fault = counted(Kind::Rename, "renameat2", onPaths(from, to)))
        return failWith(fault);
    if (config().noNoreplace && flags != 0)
        return failWith(EINVAL); // refused before anything is asked of the folder
    beforeRename(from, to, false, (flags & RENAME_NOREPLACE) != 0);
    if (config().smb && flags == 0)
        return smbRename(fromDir, from, toDir, to);
    if (putsUncommitted(from, to))
        return theRename(to, [&] { return real().renameat2(fromDir, from, toDir, to, flags); });
    return real().renameat2(fromDir, from, toDir, to, flags);
}

extern "C" int linkat(int fromDir, const char *from, int toDir, const char *to, int flags) noexcept
{
    if (const int fault = counted(Kind::Rename, "linkat", onPaths(from, to)))
        return failWith(fault);
    if (config().smb)
        return failWith(EPERM);
    beforeRename(from, to, false, true);
    if (putsUncommitted(from, to))
        return theRename(to, [&] { return real().linkat(fromDir, from, toDir, to, flags); });
    return real().linkat(fromDir, from, toDir, to, flags);
}

extern "C" int link(const char *from, const char *to) noexcept { return linkat(AT_FDCWD, from, AT_FDCWD, to, 0); }

extern "C" int unlink(const char *path) noexcept
{
    if (const int fault = counted(Kind::Unlink, "unlink", onPath(path)))
        return failWith(fault);
    beforeUnlink(path, false);
    return real().unlink(path);
}

extern "C" int unlinkat(int dir, const char *path, int flags) noexcept
{
    if (const int fault = counted(Kind::Unlink, "unlinkat", onPath(path)))
        return failWith(fault);
    beforeUnlink(path, true);
    return real().unlinkat(dir, path, flags);
}

// The stat family.

extern "C" int statx(int dir, const char *path, int flags, unsigned int mask, struct statx *info) noexcept
{
    const bool ofDescriptor = (flags & AT_EMPTY_PATH) != 0 && path != nullptr && path[0] == '\0';
    return looked("statx", ofDescriptor ? onDescriptor(dir) : onPath(path),
                  [&] { return real().statx(dir, path, flags, mask, info); });
}

extern "C" int fstat(int fd, struct stat *info) noexcept
{
    return looked("fstat", onDescriptor(fd), [&] { return real().fstat(fd, info); });
}

extern "C" int fstat64(int fd, struct stat64 *info) noexcept
{
    return looked("fstat64", onDescriptor(fd), [&] { return real().fstat64(fd, info); });
}

extern "C" int fstatat(int dir, const char *path, struct stat *info, int flags) noexcept
{
    return looked("fstatat", onPath(path), [&] { return real().fstatat(dir, path, info, flags); });
}

extern "C" int fstatat64(int dir, const char *path, struct stat64 *info, int flags) noexcept
{
    return looked("fstatat64", onPath(path), [&] { return real().fstatat64(dir, path, info, flags); });
}

extern "C" int stat(const char *path, struct stat *info) noexcept
{
    return looked("stat", onPath(path), [&] { return real().stat(path, info); });
}

extern "C" int stat64(const char *path, struct stat64 *info) noexcept
{
    return looked("stat64", onPath(path), [&] { return real().stat64(path, info); });
}

extern "C" int lstat(const char *path, struct stat *info) noexcept
{
    return looked("lstat", onPath(path), [&] { return real().lstat(path, info); });
}

extern "C" int lstat64(const char *path, struct stat64 *info) noexcept
{
    return looked("lstat64", onPath(path), [&] { return real().lstat64(path, info); });
}

// The stat family of programs built before glibc 2.33.

extern "C" int __xstat(int version, const char *path, struct stat *info)
{
    return looked("__xstat", onPath(path), [&] { return real().xstat(version, path, info); });
}

extern "C" int __xstat64(int version, const char *path, struct stat64 *info)
{
    return looked("__xstat64", onPath(path), [&] { return real().xstat64(version, path, info); });
}

extern "C" int __lxstat(int version, const char *path, struct stat *info)
{
    return looked("__lxstat", onPath(path), [&] { return real().lxstat(version, path, info); });
}

extern "C" int __lxstat64(int version, const char *path, struct stat64 *info)
{
    return looked("__lxstat64", onPath(path), [&] { return real().lxstat64(version, path, info); });
}

extern "C" int __fxstat(int version, int fd, struct stat *info)
{
    return looked("__fxstat", onDescriptor(fd), [&] { return real().fxstat(version, fd, info); });
}

extern "C" int __fxstat64(int version, int fd, struct stat64 *info)
{
    return looked("__fxstat64", onDescriptor(fd), [&] { return real().fxstat64(version, fd, info); });
}

extern "C" int __fxstatat(int version, int dir, const char *path, struct stat *info, int flags)
{
    return looked("__fxstatat", onPath(path), [&] { return real().fxstatat(version, dir, path, info, flags); });
}

extern "C" int __fxstatat64(int version, int dir, const char *path, struct stat64 *info, int flags)
{
    return looked("__fxstatat64", onPath(path), [&] { return real().fxstatat64(version, dir, path, info, flags); });
}

// Folders.

extern "C" DIR *opendir(const char *path)
{
    if (const int fault = counted(Kind::Opendir, "opendir", onPath(path))) {
        errno = fault;
        return nullptr;
    }
    return real().opendir(path);
}

extern "C" DIR *fdopendir(int fd)
{
    if (fd > 2) {
        if (const int fault = counted(Kind::Opendir, "fdopendir", onDescriptor(fd))) {
            errno = fault;
            return nullptr;
        }
    }
    return real().fdopendir(fd);
}

extern "C" struct dirent *readdir(DIR *listing)
{
    if (const int fault = counted(Kind::Readdir, "readdir", onDescriptor(::dirfd(listing)))) {
        errno = fault;
        return nullptr;
    }
    struct dirent *entry = real().readdir(listing);
    while (entry != nullptr && config().misses && entry->d_type == DT_REG && looksLikeNotice(entry->d_name))
        entry = real().readdir(listing);
    if (entry == nullptr)
        reach(Listed);
    return entry;
}

extern "C" struct dirent64 *readdir64(DIR *listing)
{
    if (const int fault = counted(Kind::Readdir, "readdir64", onDescriptor(::dirfd(listing)))) {
        errno = fault;
        return nullptr;
    }
    struct dirent64 *entry = real().readdir64(listing);
    while (entry != nullptr && config().misses && entry->d_type == DT_REG && looksLikeNotice(entry->d_name))
        entry = real().readdir64(listing);
    if (entry == nullptr)
        reach(Listed);
    return entry;
}

extern "C" int mkdir(const char *path, mode_t mode) noexcept
{
    if (const int fault = counted(Kind::Mkdir, "mkdir", onPath(path)))
        return failWith(fault);
    return real().mkdir(path, mode);
}

extern "C" int mkdirat(int dir, const char *path, mode_t mode) noexcept
{
    if (const int fault = counted(Kind::Mkdir, "mkdirat", onPath(path)))
        return failWith(fault);
    return real().mkdirat(dir, path, mode);
}

extern "C" FILE *fopen(const char *path, const char *mode) { return openedStream(path, mode, real().fopen); }

extern "C" FILE *fopen64(const char *path, const char *mode) { return openedStream(path, mode, real().fopen64); }

// The time of day, shifted by KELVORO_CLOCK_OFFSET; the boot clock, by the
// pauses' KELVORO_PAUSE_SLEEPS.

extern "C" time_t time(time_t *now) noexcept
{
    const time_t shifted = real().time(nullptr) + static_cast<time_t>(config().clockOffset);
    if (now != nullptr)
        *now = shifted;
    return shifted;
}

extern "C" int gettimeofday(struct timeval *now, void *zone) noexcept
{
    const int result = real().gettimeofday(now, zone);
    if (result == 0)
        now->tv_sec += static_cast<time_t>(config().clockOffset);
    return result;
}

extern "C" int clock_gettime(clockid_t clock, struct timespec *now) noexcept
{
    const int result = real().clock_gettime(clock, now);
    if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
        now->tv_sec += static_cast<time_t>(config().clockOffset);
    if (result == 0 && (clock == CLOCK_BOOTTIME || clock == CLOCK_BOOTTIME_ALARM))
        now->tv_sec += static_cast<time_t>(slept.load());
    return result;
}
