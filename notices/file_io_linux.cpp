// The Linux half of file_io.cpp: reads past a FUSE client's cache, renames
// that never replace, fresh attributes and the file system's type.

#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/sysmacros.h>

namespace notices::io {

namespace {

// A text that comes back shorter than this from one direct read came in one
// answer of the client, from one read on the server.
constexpr size_t kOneAnswer = 16 * 1024;

// What the kernel holds of the open file, without asking a network client.
bool heldAttributes(int fd, struct statx &held)
{
    return sys::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_SIZE, &held) == 0;
}

} // namespace

bool ReadFresh(int fd, sys::Attributes &info, size_t limit, std::string &bytes, const ClientAbilities *client)
{
    // A FUSE client's direct read asks the server, past any size the kernel
    // holds, and a short answer is the file's end: a notice that comes back
    // whole in one answer needs no look at its attributes, which costs a
    // round trip of its own through Samba's client library. A direct read
    // that gets nothing (the kernel may hold a size of 0) or a longer text
    // is checked against fresh attributes, as on every other file system.
    struct statx held {};
    if (heldAttributes(fd, held) && S_ISREG(held.stx_mode) &&
        (client ? *client : AbilitiesOf(FileSystemType(makedev(held.stx_dev_major, held.stx_dev_minor)))).directReads) {
        const int flags = sys::fcntl(fd, F_GETFL);
        if (flags >= 0 && sys::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0) {
            bytes.resize(kOneAnswer);
            ssize_t got;
            do
                got = sys::read(fd, bytes.data(), bytes.size());
            while (got < 0 && errno == EINTR);
            if (got < 0 && errno != EINVAL) // EINVAL: no direct reads here after all
                return false;
            if (got > 0 && static_cast<size_t>(got) < bytes.size()) {
                bytes.resize(static_cast<size_t>(got));
                info = {};
                info.st_mode = held.stx_mode;
                info.st_size = got;
                return true;
            }
            if (sys::fcntl(fd, F_SETFL, flags) != 0 || sys::lseek(fd, 0, SEEK_SET) != 0)
                return false;
        }
    }
    return ReadRegularFile(fd, info, limit, bytes);
}

Put PutWithoutReplacing(int folder, const char *from, const char *to, const ClientAbilities &client)
{
    // Only what the client may answer is asked: each question it cannot
    // answer still costs a look-up of to.
    if (client.noReplaceRename) {
        if (sys::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
            return Put::Done;
        if (errno == EEXIST)
            return Put::Exists;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return Put::Failed;
    }
    if (!client.hardLinks)
        return Put::NotAtomic;
    if (sys::linkat(folder, from, folder, to, 0) == 0)
        return Put::DoneLinked;
    if (errno == EEXIST)
        return Put::Exists;
    // Samba's clients (GVfs, smbnetfs) make no hard links.
    if (errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP || errno == EXDEV || errno == EMLINK)
        return Put::NotAtomic;
    return Put::Failed;
}

bool RenameWithoutReplacing(int folder, const char *from, const char *to)
{
    switch (PutWithoutReplacing(folder, from, to)) {
    case Put::Done:
        return true;
    case Put::DoneLinked:
        sys::unlinkat(folder, from, 0);
        return true;
    case Put::NotAtomic:
        break;
    case Put::Exists:
    case Put::Failed:
        return false;
    }
    sys::Attributes info;
    if (sys::fstatat(folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return false;
    return sys::renameat(folder, from, folder, to) == 0;
}

// A network mount may otherwise report a notice writable that another PC has
// just made read-only. FUSE file systems honour the forced sync.
//
// Asked through an open file where possible. sshfs keeps attributes in a
// cache of its own for about 20 s, which a forced sync does not pass, by
// path or through an open file: after another client wrote into a file in
// place its size stays old (a save's check reads such a client's notice past
// it, notice_replace.cpp), while a file that another client renamed into
// place, as saves do, is seen afresh (share_client_calls shows both). The
// answer also refreshes the size the kernel holds, so that a read gets the
// whole file.
bool FreshAttributes(int fd, const char *path, sys::Attributes &info)
{
    constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_SIZE | STATX_MTIME;
    struct statx fresh;
    const int asked = fd >= 0 ? sys::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, kWanted, &fresh)
                                   : sys::statx(AT_FDCWD, path, AT_STATX_FORCE_SYNC, kWanted, &fresh);
    if (asked != 0) {
        if (errno != ENOSYS && errno != EINVAL)
            return false;
        return (fd >= 0 ? sys::fstat(fd, &info) : sys::stat(path, &info)) == 0;
    }
    info = {};
    info.st_mode = fresh.stx_mode;
    info.st_uid = fresh.stx_uid;
    info.st_gid = fresh.stx_gid;
    info.st_size = static_cast<off_t>(fresh.stx_size);
    info.st_mtim.tv_sec = fresh.stx_mtime.tv_sec;
    info.st_mtim.tv_nsec = fresh.stx_mtime.tv_nsec;
    return true;
}

std::string FileSystemType(dev_t device)
{
    FILE *table = sys::fopen("/proc/self/mountinfo", "re");
    if (table == nullptr)
        return {};
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, " %u:%u ", major(device), minor(device));
    std::string type;
    char *line = nullptr;
    size_t capacity = 0;
    while (sys::getline(&line, &capacity, table) > 0) {
        const std::string_view entry(line);
        if (entry.find(wanted) == std::string_view::npos)
            continue;
        const size_t separator = entry.find(" - ");
        if (separator != std::string_view::npos) {
            const std::string_view rest = entry.substr(separator + 3);
            type = std::string(rest.substr(0, rest.find(' ')));
        }
        break;
    }
    std::free(line);
    sys::fclose(table);
    return type;
}

void MakeRenameDurable(const std::string &target, const ClientAbilities &client)
{
    if (client.onNetwork)
        return;
    FileDescriptor folder(sys::open(ParentDirectory(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        sys::fsync(folder.get());
}

} // namespace notices::io
