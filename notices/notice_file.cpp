// Naming, finding, reading and safely replacing notice files.

#include "notice_file.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <csignal>
#include <ctime>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace notices {
namespace {

std::string CannotOpenMessage(const std::string &path) { return "ﾌｧｲﾙ " + path + " は開けません"; }
std::string CannotCreateMessage(const std::string &path) { return "ﾌｧｲﾙ " + path + " を作成できません"; }
std::string WriteErrorMessage() { return "ｽﾄﾘｰﾑへの書き込みｴﾗｰ"; }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

std::string parentDirectory(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// This machine and this boot, as 16 hex digits of the kernel's boot id; empty
// when unknown. Host names are no good here: cloned staff-room PCs often share one.
const std::string &thisBoot()
{
    static const std::string boot = [] {
        std::string hex;
        if (FILE *file = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
            for (int c; (c = std::fgetc(file)) != EOF && hex.size() < 16;)
                if (std::isxdigit(c))
                    hex += static_cast<char>(std::tolower(c));
            std::fclose(file);
        }
        return hex.size() == 16 ? hex : std::string();
    }();
    return boot;
}

// A name for the temporary file beside the notice: hidden, unique for this
// attempt, and saying which boot and process made it, so that a leftover can
// be told from another PC's save in progress.
std::string temporaryName(const std::string &directory, const std::string &name)
{
    static std::mt19937_64 generator{std::random_device{}()};
    const std::string &boot = thisBoot();
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%s-%ld-%08llx~", boot.empty() ? "0000000000000000" : boot.c_str(),
                  static_cast<long>(::getpid()), static_cast<unsigned long long>(generator() & 0xFFFFFFFFull));
    return directory + "/." + name + suffix;
}

bool isHex(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A temporary that a killed or failed save left behind, rather than one that
// a save, here or on another PC sharing the folder, is still writing: made
// by a process of this boot that no longer runs, or clearly old. Earlier
// versions named temporaries ".NAME.<12 hex>~"; those go by age alone.
bool isLeftover(std::string_view suffix, const struct stat &info)
{
    constexpr time_t kClearlyOld = 24 * 60 * 60; // no save takes a day, whatever the clock skew between PCs
    const bool old = ::time(nullptr) - info.st_mtime > kClearlyOld;
    if (suffix.size() == 12 && isHex(suffix))
        return old;
    // <16 hex boot>-<pid>-<8 hex>
    const size_t firstDash = suffix.find('-');
    const size_t lastDash = suffix.rfind('-');
    if (firstDash != 16 || lastDash == firstDash || suffix.size() - lastDash - 1 != 8 ||
        !isHex(suffix.substr(0, 16)) || !isHex(suffix.substr(lastDash + 1)))
        return false;
    const std::string_view pidText = suffix.substr(firstDash + 1, lastDash - firstDash - 1);
    if (pidText.empty() || pidText.size() > 9 || pidText.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    if (old)
        return true;
    if (thisBoot().empty() || suffix.substr(0, 16) != thisBoot())
        return false;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(pidText)));
    return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes this notice's leftover temporaries. Locks are no help here: a lock
// taken through a network mount is not seen by another PC. Nothing is removed
// while the notice itself is missing, since a leftover may then hold the
// only copy of its text.
void removeLeftoverTemporaries(const std::string &directory, const std::string &name)
{
    struct stat notice;
    if (::lstat((directory + "/" + name).c_str(), &notice) != 0)
        return;
    const std::string prefix = "." + name + ".";
    DIR *folder = ::opendir(directory.c_str());
    if (folder == nullptr)
        return;
    while (const dirent *entry = ::readdir(folder)) {
        const std::string_view entryName(entry->d_name);
        if (entryName.size() <= prefix.size() + 1 || entryName.substr(0, prefix.size()) != prefix ||
            entryName.back() != '~')
            continue;
        const std::string_view suffix = entryName.substr(prefix.size(), entryName.size() - prefix.size() - 1);
        struct stat info;
        if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            isLeftover(suffix, info))
            ::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
    ::closedir(folder);
}

// The file a save must write: path itself, or, when path is a symbolic link,
// the file it finally points to, so that the link stays. Empty for a loop.
std::string followLinks(const std::string &path)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size())
            return {};
        target.resize(static_cast<size_t>(length));
        current = target.front() == '/' ? target : parentDirectory(current) + "/" + target;
    }
    return {};
}

// Attributes fetched from the file system now, not from a cache: a network
// mount may otherwise report a notice writable that another PC has just made
// read-only. FUSE file systems honour the forced sync.
//
// Asked through an open file where possible: sshfs keeps attributes of a path
// in a cache of its own for about 20 s, which even a forced sync by path
// does not pass, but it asks the server for an open file's. The answer also
// refreshes the size the kernel holds, so that a read gets the whole file.
bool freshAttributes(int fd, const char *path, struct stat &info)
{
    constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_SIZE;
    struct statx fresh;
    const int asked = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, kWanted, &fresh)
                              : ::statx(AT_FDCWD, path, AT_STATX_FORCE_SYNC, kWanted, &fresh);
    if (asked != 0) {
        if (errno != ENOSYS && errno != EINVAL)
            return false;
        return (fd >= 0 ? ::fstat(fd, &info) : ::stat(path, &info)) == 0;
    }
    info = {};
    info.st_mode = fresh.stx_mode;
    info.st_uid = fresh.stx_uid;
    info.st_gid = fresh.stx_gid;
    info.st_size = static_cast<off_t>(fresh.stx_size);
    return true;
}

// Flags that open any entry for a look at it: a FIFO does not block, a
// terminal does not become the controlling one.
constexpr int kLookFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Fresh attributes of the entry at path, through an open file when it can be
// opened for reading; false when there is no entry.
bool freshAttributes(const std::string &path, struct stat &info)
{
    FileDescriptor file(::open(path.c_str(), kLookFlags));
    return freshAttributes(file.get(), path.c_str(), info);
}

// Writes bytes into a new file at path that must not exist yet, and flushes it.
bool writeNewFile(const std::string &path, std::string_view bytes, mode_t mode)
{
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!file.valid())
        return false;
    if (writeAll(file.get(), bytes) && ::fsync(file.get()) == 0)
        return true;
    file.reset();
    ::unlink(path.c_str());
    return false;
}

} // namespace


std::string NoticeFileName(std::string_view dateText)
{
    std::string name(dateText);
    size_t from = 0;
    for (int replaced = 0; replaced < 2; ++replaced) {
        const size_t slash = name.find('/', from);
        if (slash == std::string::npos)
            break;
        name[slash] = '-';
        from = slash + 1;
    }
    return name + ".TXT";
}

std::string MakeNoticePath(std::string_view workingDirectory, std::string_view dateText)
{
    std::string path(workingDirectory);
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + NoticeFileName(dateText);
}

std::string CurrentWorkingDirectory()
{
    std::string buffer(PATH_MAX, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    return buffer;
}

std::optional<std::string> NoticePathInWorkingDirectory(std::string_view dateText)
{
    const std::string directory = CurrentWorkingDirectory();
    if (!IsExistingDirectory(directory))
        return std::nullopt;
    return MakeNoticePath(directory, dateText);
}

std::string NoticePathToWrite(std::string_view dateText)
{
    std::optional<std::string> path = NoticePathInWorkingDirectory(dateText);
    if (!path)
        throw NoticeError(CannotCreateMessage(NoticeFileName(dateText)));
    return std::move(*path);
}

bool IsExistingDirectory(const std::string &path)
{
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool NoticeEntryExists(const std::string &path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

std::string ReadNoticeFile(const std::string &path)
{
    // Only regular files are read; a FIFO at the path does not block.
    FileDescriptor file(::open(path.c_str(), kLookFlags));
    struct stat info;
    if (!file.valid() || !freshAttributes(file.get(), path.c_str(), info) || !S_ISREG(info.st_mode))
        throw NoticeError(CannotOpenMessage(path));

    std::string bytes;
    bytes.resize(static_cast<size_t>(info.st_size) + 1);
    size_t filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // end of file; a failed read keeps what was read so far
        filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

LineList ReadNoticeLines(const std::string &path) { return SplitNoticeLines(DecodeNoticeBytes(ReadNoticeFile(path))); }

bool NoticeChangedSince(const std::string &path, const std::optional<std::string> &asRead,
                        std::string_view newBytes)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return asRead.has_value();
    std::string now;
    try {
        now = ReadNoticeFile(path);
    } catch (const NoticeError &) {
        return false;
    }
    return (!asRead || now != *asRead) && now != newBytes;
}

void WriteNoticeLines(const std::string &path, const LineList &lines)
{
    // Encode first: a character CP932 cannot hold stops the save before any file is touched.
    WriteNoticeBytes(path, EncodeNoticeLines(lines));
}

void WriteNoticeBytes(const std::string &path, std::string_view bytes)
{
    const std::string target = followLinks(path);
    if (target.empty())
        throw NoticeError(CannotCreateMessage(path));

    struct stat old;
    const bool replacing = freshAttributes(target, old);
    if (replacing) {
        // A notice without any write bit is read-only, also for root, who
        // would otherwise be allowed to replace it.
        if (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0 ||
            ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            throw NoticeError(CannotCreateMessage(path));
    }

    const std::string directory = parentDirectory(target);
    const std::string name = baseName(target);

    // Preferably an unnamed file, which a crash cannot leave behind. It gets
    // its name through /proc/self/fd, so without /proc a named one is used.
    // New files get 0666 less the umask, as any file the user makes.
    const bool unnamedPossible = ::access("/proc/self/fd", X_OK) == 0;
    FileDescriptor file;
    if (unnamedPossible)
        file.reset(::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    std::string temporary;
    if (!file.valid()) {
        if (unnamedPossible && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw NoticeError(CannotCreateMessage(path));
        for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
            temporary = temporaryName(directory, name);
            file.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
            if (!file.valid() && errno != EEXIST)
                break;
        }
        if (!file.valid())
            throw NoticeError(CannotCreateMessage(path));
    }
    const auto discard = [&] {
        file.reset();
        if (!temporary.empty())
            ::unlink(temporary.c_str());
    };

    if (!writeAll(file.get(), bytes) || ::fsync(file.get()) != 0) {
        discard();
        throw NoticeError(WriteErrorMessage());
    }
    if (replacing) {
        ::fchmod(file.get(), old.st_mode & 07777);
        if (::geteuid() == 0) {
            // Root keeps the owner of the notice it replaces; failure is harmless.
            [[maybe_unused]] const int ignored = ::fchown(file.get(), old.st_uid, old.st_gid);
        }
    }

    // The text is complete and on disk. The unnamed file gets a hidden name and
    // is renamed over the notice straight away: a kill between these two calls
    // is the only way a temporary can stay behind; a later save removes it.
    if (temporary.empty()) {
        const std::string procPath = "/proc/self/fd/" + std::to_string(file.get());
        for (int attempt = 0; attempt < 100; ++attempt) {
            temporary = temporaryName(directory, name);
            if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0)
                break;
            const bool taken = errno == EEXIST;
            temporary.clear();
            if (!taken)
                break;
        }
        if (temporary.empty()) {
            discard();
            throw NoticeError(CannotCreateMessage(path));
        }
    }
    // Closed before the rename: an SMB server refuses to rename a file that
    // is still open, and its client may by then have removed the old notice.
    // fsync has already reported any write error.
    file.reset();
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        struct stat now;
        if (!replacing || ::lstat(target.c_str(), &now) == 0) {
            ::unlink(temporary.c_str());
            throw NoticeError(CannotCreateMessage(path));
        }
        // The rename removed the old notice and then failed. The temporary
        // holds the complete new text: put it in the notice's place before
        // the failure is reported. Should that fail too, the temporary stays,
        // as the only copy, and no later save removes it while the notice is missing.
        if (::rename(temporary.c_str(), target.c_str()) != 0 &&
            writeNewFile(target, bytes, old.st_mode & 07777))
            ::unlink(temporary.c_str());
        throw NoticeError(CannotCreateMessage(path));
    }
    removeLeftoverTemporaries(directory, name);

    // Make the rename itself durable.
    FileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        ::fsync(folder.get());
}

} // namespace notices
