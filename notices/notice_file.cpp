// Naming, finding, reading and safely replacing notice files.

#include "notice_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace notices {
namespace {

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

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A name for the temporary file beside the notice; hidden, and unique for this attempt.
std::string temporaryName(const std::string &directory, const std::string &name)
{
    static std::mt19937_64 generator{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx~",
                  static_cast<unsigned long long>(generator() & 0xFFFFFFFFFFFFull));
    return directory + "/." + name + suffix;
}

// Temporaries of this notice that a killed save left behind: named as by
// temporaryName() and no longer locked by the save that made them (a save
// holds an flock on its temporary until it is renamed or removed).
void removeStaleTemporaries(const std::string &directory, const std::string &name)
{
    const std::string prefix = "." + name + ".";
    DIR *folder = ::opendir(directory.c_str());
    if (folder == nullptr)
        return;
    while (const dirent *entry = ::readdir(folder)) {
        const std::string_view entryName(entry->d_name);
        if (entryName.size() != prefix.size() + 13 || entryName.substr(0, prefix.size()) != prefix ||
            entryName.back() != '~' ||
            entryName.substr(prefix.size(), 12).find_first_not_of("0123456789abcdef") != std::string_view::npos)
            continue;
        // Opened only to test the lock; write-only when the mode allows no reading.
        constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        FileDescriptor temporary(::openat(::dirfd(folder), entry->d_name, O_RDONLY | kFlags));
        if (!temporary.valid())
            temporary.reset(::openat(::dirfd(folder), entry->d_name, O_WRONLY | kFlags));
        struct stat info;
        if (temporary.valid() && ::fstat(temporary.get(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::flock(temporary.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
    ::closedir(folder);
}

} // namespace

std::string CannotOpenMessage(const std::string &path) { return "ﾌｧｲﾙ " + path + " は開けません"; }
std::string CannotCreateMessage(const std::string &path) { return "ﾌｧｲﾙ " + path + " を作成できません"; }
std::string WriteErrorMessage() { return "ｽﾄﾘｰﾑへの書き込みｴﾗｰ"; }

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

LineList ReadNoticeLines(const std::string &path)
{
    // O_NONBLOCK keeps a FIFO at the path from blocking the program; only
    // regular files are read.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info;
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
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
    file.reset();
    return SplitNoticeLines(DecodeNoticeBytes(bytes));
}

void WriteNoticeLines(const std::string &path, const LineList &lines)
{
    // Encode first: a character CP932 cannot hold stops the save before any file is touched.
    const std::string bytes = EncodeNoticeLines(lines);

    struct stat old;
    const bool replacing = ::stat(path.c_str(), &old) == 0;
    if (replacing) {
        // A notice without any write bit is read-only, also for root, who
        // would otherwise be allowed to replace it.
        if (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0 ||
            ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            throw NoticeError(CannotCreateMessage(path));
    }

    const std::string directory = parentDirectory(path);
    const std::string name = baseName(path);
    const mode_t mode = replacing ? (old.st_mode & 07777) : newFileMode();

    // Preferably an unnamed file, which a crash cannot leave behind. It gets
    // its name through /proc/self/fd, so without /proc a named one is used.
    const bool unnamedPossible = ::access("/proc/self/fd", X_OK) == 0;
    FileDescriptor file;
    if (unnamedPossible)
        file.reset(::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    std::string temporary;
    if (!file.valid()) {
        if (unnamedPossible && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw NoticeError(CannotCreateMessage(path));
        for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
            temporary = temporaryName(directory, name);
            file.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (!file.valid() && errno != EEXIST)
                break;
        }
        if (!file.valid())
            throw NoticeError(CannotCreateMessage(path));
    }
    // Marks the temporary as in use, so that no other save takes it for stale.
    ::flock(file.get(), LOCK_EX);
    const auto discard = [&] {
        file.reset();
        if (!temporary.empty())
            ::unlink(temporary.c_str());
    };

    if (!writeAll(file.get(), bytes) || ::fsync(file.get()) != 0) {
        discard();
        throw NoticeError(WriteErrorMessage());
    }
    ::fchmod(file.get(), mode);
    if (replacing && ::geteuid() == 0) {
        // Root keeps the owner of the notice it replaces; failure is harmless.
        [[maybe_unused]] const int ignored = ::fchown(file.get(), old.st_uid, old.st_gid);
    }

    // The text is complete and on disk. The unnamed file gets a hidden name and
    // is renamed over the notice straight away: a kill between these two calls
    // is the only way a temporary can stay behind; the next save removes it.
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
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        discard();
        throw NoticeError(CannotCreateMessage(path));
    }
    // fsync has already reported any write error; the notice is saved whatever close says.
    file.reset();
    removeStaleTemporaries(directory, name);

    // Make the rename itself durable.
    FileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        ::fsync(folder.get());
}

} // namespace notices
