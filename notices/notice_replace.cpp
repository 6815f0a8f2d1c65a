// The safe replace of a notice NAME in its folder.
//
// Steps of a save, and what a crash (power, kill, lost network) at each leaves:
//
// 1. Look: open the notice once, through its links; read its attributes fresh
//    from the server (read-only?) and, while step 2 runs, its bytes (changed
//    elsewhere? Then the temporary is removed before the user is asked).
//    If it is missing, first finish a cut-off replace (step 4).
//    Crash: nothing has changed.
// 2. Write the temporary ".NAME.<boot>-<pid>-<random>-<length>-<crc32>~"
//    beside the notice: made exclusively with the notice's mode, written,
//    flushed, closed. Its name says how long its text is and what its CRC-32
//    is, so the file proves by itself whether it is complete.
//    Crash: the old notice, and a temporary that may be incomplete. It is
//    never restored, and goes as a leftover (below).
// 3. Rename the temporary over the notice. On a local disk and over sshfs
//    the rename is atomic. Samba's client library (GVfs, smbnetfs) removes the
//    notice first and then renames: a crash between the two leaves no notice
//    and the complete temporary. An SMB client may also fail after removing
//    the notice; then the temporary stays, complete, and the save reports failure.
//    Crash: the old notice and a complete temporary; or no notice and a
//    complete temporary; or the new notice.
// 4. Recover, wherever a notice is found missing (View, Save, the calendar
//    marks the day too): the newest complete temporary of the notice is
//    renamed into its place, never over a notice that has appeared meanwhile.
//    Crash: as in step 3; the next look recovers again.
//
// Leftovers: temporaries of a save that did not finish are removed only while
// the notice itself exists, so none is ever the only copy of its text: those
// of a process of this boot that no longer runs, and any over a day old. The
// calendar's folder listing finds them at no extra cost; a save does not list
// the folder.

#include "notice_replace.h"

#include "file_io.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <random>
#include <stdio.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace notices {
namespace {

using io::FileDescriptor;

std::string CannotCreateMessage(const std::string &path) { return "ﾌｧｲﾙ " + path + " を作成できません"; }
std::string WriteErrorMessage() { return "ｽﾄﾘｰﾑへの書き込みｴﾗｰ"; }

uint32_t crc32(std::string_view bytes)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> entries{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 1) != 0 ? 0xEDB88320u ^ (value >> 1) : value >> 1;
            entries[i] = value;
        }
        return entries;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes)
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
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

bool isHex(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool isDecimal(std::string_view text, size_t maxDigits)
{
    return !text.empty() && text.size() <= maxDigits && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The part of a temporary's name between ".NAME." and "~":
// <16 hex boot>-<pid>-<8 hex random>, then -<length>-<8 hex crc32> when the
// name describes its text (saves before this version left names without).
struct TemporarySuffix {
    std::string_view boot;
    pid_t pid = 0;
    std::optional<uint64_t> length;
    uint32_t crc = 0;
};

std::optional<TemporarySuffix> parseSuffix(std::string_view suffix)
{
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t dash = suffix.find('-', start);
        parts.push_back(suffix.substr(start, dash == std::string_view::npos ? dash : dash - start));
        if (dash == std::string_view::npos)
            break;
        start = dash + 1;
    }
    if ((parts.size() != 3 && parts.size() != 5) || parts[0].size() != 16 || !isHex(parts[0]) ||
        !isDecimal(parts[1], 9) || parts[2].size() != 8 || !isHex(parts[2]))
        return std::nullopt;
    TemporarySuffix parsed;
    parsed.boot = parts[0];
    parsed.pid = static_cast<pid_t>(std::stol(std::string(parts[1])));
    if (parts.size() == 5) {
        if (!isDecimal(parts[3], 19) || parts[4].size() != 8 || !isHex(parts[4]))
            return std::nullopt;
        parsed.length = std::stoull(std::string(parts[3]));
        parsed.crc = static_cast<uint32_t>(std::stoul(std::string(parts[4]), nullptr, 16));
    }
    return parsed;
}

// Splits ".NAME.<suffix>~" into NAME and its parsed suffix.
std::optional<std::pair<std::string_view, TemporarySuffix>> parseTemporary(std::string_view entryName)
{
    if (entryName.size() < 4 || entryName.front() != '.' || entryName.back() != '~')
        return std::nullopt;
    const std::string_view inner = entryName.substr(1, entryName.size() - 2);
    const size_t dot = inner.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    const std::optional<TemporarySuffix> suffix = parseSuffix(inner.substr(dot + 1));
    if (!suffix)
        return std::nullopt;
    return std::make_pair(inner.substr(0, dot), *suffix);
}

// A name for the temporary of a save of bytes, unique for this attempt.
std::string temporaryName(const std::string &name, std::string_view bytes)
{
    static std::mt19937_64 generator{std::random_device{}()};
    const std::string &boot = thisBoot();
    char suffix[96];
    std::snprintf(suffix, sizeof suffix, ".%s-%ld-%08llx-%zu-%08x~", boot.empty() ? "0000000000000000" : boot.c_str(),
                  static_cast<long>(::getpid()), static_cast<unsigned long long>(generator() & 0xFFFFFFFFull),
                  bytes.size(), crc32(bytes));
    return "." + name + suffix;
}

// A temporary that a killed or failed save left behind, rather than one that
// a save, here or on another PC sharing the folder, is still writing: made
// by a process of this boot that no longer runs, or clearly old.
bool isLeftover(const TemporarySuffix &suffix, const struct stat &info)
{
    constexpr time_t kClearlyOld = 24 * 60 * 60; // no save takes a day, whatever the clock skew between PCs
    if (::time(nullptr) - info.st_mtime > kClearlyOld)
        return true;
    if (thisBoot().empty() || suffix.boot != thisBoot())
        return false;
    return suffix.pid > 0 && suffix.pid != ::getpid() && ::kill(suffix.pid, 0) != 0 && errno == ESRCH;
}

// The complete text of a temporary in the open folder, with its change time;
// nullopt when it is incomplete, altered or no regular file.
std::optional<std::string> completeText(int folder, const std::string &entryName, struct timespec *changed)
{
    const auto parsed = parseTemporary(entryName);
    if (!parsed || !parsed->second.length)
        return std::nullopt;
    FileDescriptor file(::openat(folder, entryName.c_str(), io::kLookFlags | O_NOFOLLOW));
    struct stat info;
    if (!file.valid() || !io::FreshAttributes(file.get(), nullptr, info) || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) != *parsed->second.length)
        return std::nullopt;
    std::string bytes = io::ReadToEnd(file.get(), static_cast<size_t>(info.st_size));
    if (bytes.size() != *parsed->second.length || crc32(bytes) != parsed->second.crc)
        return std::nullopt;
    if (changed)
        *changed = info.st_mtim;
    return bytes;
}

// Renames from to to in folder unless an entry is at to already.
bool renameWithoutReplacing(int folder, const char *from, const char *to)
{
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // This file system cannot refuse by itself: look first.
    struct stat info;
    if (::fstatat(folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return false;
    return ::renameat(folder, from, folder, to) == 0;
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
        current = target.front() == '/' ? target : io::ParentDirectory(current) + "/" + target;
    }
    return {};
}

// One open of target: fresh attributes, and the bytes when wanted. A link
// at target is reported as one, unfollowed. The open file is handed to
// *opened when that is given.
NoticeLook lookAt(std::string target, bool withBytes, FileDescriptor *opened = nullptr)
{
    NoticeLook look;
    look.target = std::move(target);
    FileDescriptor file(::open(look.target.c_str(), io::kLookFlags | O_NOFOLLOW));
    if (!file.valid() && errno == ENOENT)
        return look;
    if (!file.valid() && errno == ELOOP) {
        look.exists = true;
        look.attributes.st_mode = S_IFLNK;
        return look;
    }
    look.exists = io::FreshAttributes(file.get(), look.target.c_str(), look.attributes);
    if (look.exists && withBytes && file.valid() && S_ISREG(look.attributes.st_mode))
        look.bytes = io::ReadToEnd(file.get(), static_cast<size_t>(look.attributes.st_size));
    if (opened)
        opened->reset(file.release());
    return look;
}

// Step 1, with step 4 when the notice is missing.
NoticeLook look(const std::string &path, bool withBytes, FileDescriptor *opened = nullptr)
{
    // Open first, so that a plain notice costs one open; links are followed
    // only when the open meets one.
    NoticeLook now = lookAt(path, withBytes, opened);
    if (now.exists && S_ISLNK(now.attributes.st_mode)) {
        std::string target = followLinks(path);
        if (target.empty())
            throw NoticeError(CannotCreateMessage(path));
        now = lookAt(std::move(target), withBytes, opened);
    }
    if (!now.exists && RecoverInterruptedReplace(now.target))
        now = lookAt(now.target, withBytes, opened);
    return now;
}

// A notice without any write bit is read-only, also for root, who would
// otherwise be allowed to replace it.
bool writable(const NoticeLook &now)
{
    const mode_t mode = now.attributes.st_mode;
    return S_ISREG(mode) && (mode & 0222) != 0 &&
           (::geteuid() == 0 || ::faccessat(AT_FDCWD, now.target.c_str(), W_OK, AT_EACCESS) == 0);
}

// A written and closed temporary, and the device it lies on.
struct Temporary {
    std::string path;
    dev_t device = 0;
};

// Step 2. Throws when the temporary cannot be written.
Temporary writeTemporary(const std::string &path, const NoticeLook &now, std::string_view bytes)
{
    const std::string directory = io::ParentDirectory(now.target);
    const std::string name = io::BaseName(now.target);
    // Made with the notice's permissions, so the new text is never readable
    // by more people than the old; a new notice gets 0666 less the umask.
    const mode_t wanted = now.exists ? (now.attributes.st_mode & 07777) : 0666;
    FileDescriptor file;
    Temporary temporary;
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temporary.path = directory + "/" + temporaryName(name, bytes);
        file.reset(::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, wanted & 0777));
        if (!file.valid() && errno != EEXIST)
            break;
    }
    if (!file.valid())
        throw NoticeError(CannotCreateMessage(path));

    // Asked before writing, while the attributes from the creation are still
    // fresh in the kernel, so this costs no round trip on a network mount.
    struct stat made {};
    ::fstat(file.get(), &made);
    temporary.device = made.st_dev;
    if (!io::WriteAll(file.get(), bytes) || ::fsync(file.get()) != 0) {
        file.reset();
        ::unlink(temporary.path.c_str());
        throw NoticeError(WriteErrorMessage());
    }
    // Only what the creation did not already give costs a call: the umask may
    // have narrowed the mode, and root keeps the notice's owner. Failures are
    // harmless: some clients can set neither.
    if (now.exists) {
        if ((made.st_mode & 07777) != wanted)
            ::fchmod(file.get(), wanted);
        if (::geteuid() == 0 && (made.st_uid != now.attributes.st_uid || made.st_gid != now.attributes.st_gid)) {
            [[maybe_unused]] const int ignored = ::fchown(file.get(), now.attributes.st_uid, now.attributes.st_gid);
        }
    }
    // Closed before the rename: an SMB server refuses to rename a file that
    // is still open. fsync has already reported any write error.
    return temporary;
}

// True when the file at path holds exactly bytes.
bool holds(const std::string &path, std::string_view bytes)
{
    const NoticeLook now = lookAt(path, true);
    return now.bytes && *now.bytes == bytes;
}

// True when the device is a FUSE mount (sshfs, GVfs, smbnetfs), told from
// the mount table: asking the file system itself would cost a round trip.
bool onFuse(dev_t device)
{
    FILE *table = std::fopen("/proc/self/mountinfo", "re");
    if (table == nullptr)
        return false;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, " %u:%u ", major(device), minor(device));
    bool fuse = false;
    char *line = nullptr;
    size_t capacity = 0;
    while (::getline(&line, &capacity, table) > 0) {
        const std::string_view entry(line);
        if (entry.find(wanted) == std::string_view::npos)
            continue;
        const size_t separator = entry.find(" - ");
        fuse = separator != std::string_view::npos && entry.substr(separator + 3, 4) == "fuse";
        break;
    }
    std::free(line);
    std::fclose(table);
    return fuse;
}

// Step 3.
void renameIntoPlace(const std::string &path, const NoticeLook &now, const std::string &temporary,
                     std::string_view bytes)
{
    const std::string &target = now.target;
    for (int attempt = 0;; ++attempt) {
        if (::rename(temporary.c_str(), target.c_str()) == 0)
            return;
        const int failure = errno;
        struct stat info;
        const bool temporaryGone = ::lstat(temporary.c_str(), &info) != 0 && errno == ENOENT;
        if (temporaryGone) {
            // Another PC found the notice missing while this client was between
            // removing and renaming, and put this temporary in place itself.
            if (holds(target, bytes))
                return;
            throw NoticeError(CannotCreateMessage(path));
        }
        const bool targetGone = ::lstat(target.c_str(), &info) != 0 && errno == ENOENT;
        // Two PCs renaming at the same instant: a client that removes and
        // then renames may find the other's notice in place (EEXIST), or fail
        // after its removal. Once more is enough to settle such a race.
        if (attempt == 0 && (failure == EEXIST || targetGone))
            continue;
        // The temporary is kept only as the complete text of a notice whose
        // old text is gone; the next look recovers it.
        if (!(targetGone && now.exists))
            ::unlink(temporary.c_str());
        throw NoticeError(CannotCreateMessage(path));
    }
}

// Makes the rename durable on a local disk. A network client does not keep
// a rename waiting, and smbnetfs would list the folder again.
void makeDurable(const std::string &target, const Temporary &temporary)
{
    if (onFuse(temporary.device))
        return;
    FileDescriptor folder(::open(io::ParentDirectory(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        ::fsync(folder.get());
}

void checkWritable(const std::string &path, const NoticeLook &now)
{
    if (now.target.empty() || (now.exists && !writable(now)))
        throw NoticeError(CannotCreateMessage(path));
}

// Steps 2 and 3 after a look.
void replace(const std::string &path, const NoticeLook &now, std::string_view bytes)
{
    checkWritable(path, now);
    const Temporary temporary = writeTemporary(path, now, bytes);
    renameIntoPlace(path, now, temporary.path, bytes);
    makeDurable(now.target, temporary);
}

} // namespace

NoticeLook LookAtNotice(const std::string &path, bool withBytes) { return look(path, withBytes); }

bool NoticeExists(const std::string &path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT && RecoverInterruptedReplace(path);
    if (S_ISLNK(info.st_mode)) {
        // The link is an entry; the notice it points to may have been cut off.
        const std::string target = followLinks(path);
        if (!target.empty() && ::lstat(target.c_str(), &info) != 0 && errno == ENOENT)
            RecoverInterruptedReplace(target);
    }
    return true;
}

bool NoticeChangedSince(const NoticeLook &now, const std::optional<std::string> &asRead, std::string_view newBytes)
{
    if (!now.exists)
        return asRead.has_value();
    if (!now.bytes)
        return false;
    return (!asRead || *now.bytes != *asRead) && *now.bytes != newBytes;
}

bool SaveNotice(const std::string &path, const std::optional<std::string> &asRead, std::string_view bytes,
                const std::function<bool()> &confirmOverwrite)
{
    FileDescriptor opened;
    NoticeLook now = look(path, false, &opened);
    if (now.exists && opened.valid() && S_ISREG(now.attributes.st_mode)) {
        checkWritable(path, now);
        // While the notice's bytes come in for the check, the temporary is
        // written: on a network share that hides the read's round trips.
        // Closed as soon as it is read: a FUSE mount hides a file that is
        // still open when it is renamed over, at the cost of more round trips.
        auto reading = std::async(std::launch::async, [&opened, size = static_cast<size_t>(now.attributes.st_size)] {
            std::string old = io::ReadToEnd(opened.get(), size);
            opened.reset();
            return old;
        });
        const Temporary temporary = writeTemporary(path, now, bytes);
        now.bytes = reading.get();
        if (!NoticeChangedSince(now, asRead, bytes)) {
            renameIntoPlace(path, now, temporary.path, bytes);
            makeDurable(now.target, temporary);
            return true;
        }
        // Not left waiting for the answer: a PC that found the notice missing
        // meanwhile would take it for a cut-off save and put it in place.
        ::unlink(temporary.path.c_str());
    } else if (!NoticeChangedSince(now, asRead, bytes)) {
        replace(path, now, bytes);
        return true;
    }
    if (!confirmOverwrite())
        return false;
    replace(path, look(path, false), bytes); // the question took time: look again
    return true;
}

void WriteNoticeBytes(const std::string &path, std::string_view bytes) { replace(path, look(path, false), bytes); }

void WriteNoticeLines(const std::string &path, const LineList &lines)
{
    // Encode first: a character CP932 cannot hold stops the save before any file is touched.
    WriteNoticeBytes(path, EncodeNoticeLines(lines));
}

bool RecoverInterruptedReplace(const std::string &target)
{
    const std::string directory = io::ParentDirectory(target);
    const std::string name = io::BaseName(target);
    DIR *listing = ::opendir(directory.c_str());
    if (listing == nullptr)
        return false;
    const int folder = ::dirfd(listing);
    std::vector<std::string> temporaries;
    while (const dirent *entry = ::readdir(listing)) {
        const std::string_view entryName(entry->d_name);
        if (NoticeNameOfTemporary(entryName) == name)
            temporaries.emplace_back(entryName);
    }
    std::string newest;
    struct timespec newestTime {};
    for (const std::string &temporary : temporaries) {
        struct timespec changed {};
        if (!completeText(folder, temporary, &changed))
            continue;
        if (newest.empty() || changed.tv_sec > newestTime.tv_sec ||
            (changed.tv_sec == newestTime.tv_sec && changed.tv_nsec > newestTime.tv_nsec)) {
            newest = temporary;
            newestTime = changed;
        }
    }
    if (!newest.empty())
        renameWithoutReplacing(folder, newest.c_str(), name.c_str());
    struct stat info;
    const bool present = ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    ::closedir(listing);
    if (present)
        RemoveLeftoverTemporaries(directory, name, temporaries);
    return present;
}

std::string NoticeNameOfTemporary(std::string_view entryName)
{
    const auto parsed = parseTemporary(entryName);
    return parsed ? std::string(parsed->first) : std::string();
}

bool TemporaryIsComplete(const std::string &directory, const std::string &entryName)
{
    FileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.valid() && completeText(folder.get(), entryName, nullptr).has_value();
}

void RemoveLeftoverTemporaries(const std::string &directory, const std::string &noticeName,
                               const std::vector<std::string> &temporaries)
{
    FileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat notice;
    if (!folder.valid() || ::fstatat(folder.get(), noticeName.c_str(), &notice, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    for (const std::string &temporary : temporaries) {
        const auto parsed = parseTemporary(temporary);
        struct stat info;
        if (parsed && parsed->first == noticeName &&
            ::fstatat(folder.get(), temporary.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            isLeftover(parsed->second, info))
            ::unlinkat(folder.get(), temporary.c_str(), 0);
    }
}

} // namespace notices
