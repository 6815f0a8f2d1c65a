/*
 * Reads and writes whole files through descriptors, lists folders, splits paths and derives a
 * client's abilities from its file system type. ReadRegularFile refreshes the attributes, and
 * ReadWhole then compares their size with what ReadAll got, reading again when they differ. A file
 * over the limit, or one whose size does not settle, is refused with the reason in errno.
 */
#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace notices::io {

// The held descriptor is closed before fd is stored, so fd must not be the one already held.
void FileDescriptor::reset(int fd)
{
    if (m_fd >= 0)
        sys::close(m_fd);
    m_fd = fd;
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = sys::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        // A write may take only part of the bytes; the next round sends the rest.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool ReadAll(int fd, size_t sizeHint, size_t limit, std::string &bytes)
{
    bytes.clear();
    // The extra byte leaves room for the read that returns 0 at the end: a 100-byte file with a
    // hint of 100 fills 100 of 101 bytes and ends without growing the buffer.
    bytes.resize(std::min(sizeHint, limit) + 1);
    size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // The buffer grows to limit + 1 at most, so filling that last byte proves the file too
            // long, while a file of exactly limit bytes still passes.
            if (filled > limit) {
                errno = EFBIG;
                return false;
            }
            bytes.resize(std::min(bytes.size() * 2, limit + 1));
        }
        const ssize_t got = sys::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    return true;
}

bool ReadWhole(int fd, sys::Attributes &info, size_t limit, std::string &bytes)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (static_cast<uint64_t>(info.st_size) > limit) {
            errno = EFBIG;
            return false;
        }
        // The first attempt reads from the descriptor's current position; later ones must rewind,
        // as the one before has moved it.
        if (attempt > 0 && sys::lseek(fd, 0, SEEK_SET) != 0)
            return false;
        if (!ReadAll(fd, static_cast<size_t>(info.st_size), limit, bytes))
            return false;
        if (bytes.size() == static_cast<size_t>(info.st_size))
            return true;
        // The size differs from what was read, so the file may have changed meanwhile; the next
        // attempt is measured against new attributes.
        if (!FreshAttributes(fd, nullptr, info))
            return false;
    }
    errno = EAGAIN;
    return false;
}

bool ReadRegularFile(int fd, sys::Attributes &info, size_t limit, std::string &bytes)
{
    if (!FreshAttributes(fd, nullptr, info))
        return false;
    if (!S_ISREG(info.st_mode)) {
        // Anything but a regular file gets this errno, not just a folder.
        errno = EISDIR;
        return false;
    }
    return ReadWhole(fd, info, limit, bytes);
}

Listing ListFolder(const std::string &directory, const std::function<void(std::string_view)> &each)
{
    sys::Dir *listing = sys::opendir(directory.c_str());
    if (listing == nullptr)
        return Listing::CannotOpen;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared each round because the callback may have changed it.
        errno = 0;
        const sys::DirEntry *entry = sys::readdir(listing);
        if (entry == nullptr)
            break;
        each(entry->d_name);
    }
    // Kept across closedir, which may overwrite errno.
    const int failed = errno;
    sys::closedir(listing);
    errno = failed;
    return failed == 0 ? Listing::Done : Listing::CannotRead;
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".".
std::string ParentDirectory(const std::string &path)
{
    const size_t slash = path.find_last_of(sys::kPathSeparators);
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return path.substr(0, 1);
    if (sys::kDriveRoots && path[slash - 1] == ':') // a drive's root, C:\ (C: alone is another folder)
        return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

// A path that ends in a separator gives an empty name.
std::string BaseName(const std::string &path)
{
    const size_t slash = path.find_last_of(sys::kPathSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ClientAbilities AbilitiesOf(const std::string &fileSystemType)
{
    const bool fuse = fileSystemType.compare(0, 4, "fuse") == 0; // sshfs, GVfs, smbnetfs
    const bool sshfs = fileSystemType == "fuse.sshfs";
    const bool smbnetfs = fileSystemType == "fuse.smbnetfs";
    ClientAbilities client;
    // The kernel's own clients of SMB, NFS and their kin reach another machine too.
    static const char *const kernelNetwork[] = {"cifs", "smb3", "smbfs", "nfs", "nfs4", "9p", "ceph", "afs", "ncpfs"};
    const bool kernelClient = std::any_of(std::begin(kernelNetwork), std::end(kernelNetwork),
                                          [&](const char *type) { return fileSystemType == type; });
    client.onNetwork = fuse || kernelClient || fileSystemType.compare(0, 7, "remote.") == 0;
    client.directReads = fuse;
    client.noReplaceRename = !sshfs && !smbnetfs;
    client.hardLinks = !smbnetfs;
#ifdef _WIN32
    // Windows' names of its FAT volumes, which have no hard links.
    if (fileSystemType == "fat" || fileSystemType == "fat32" || fileSystemType == "exfat")
        client.hardLinks = false;
#endif
    // Every FUSE client but sshfs reaches the server through Samba's client
    // library; Windows' own SMB client and sshfs refuse a target on the server.
    client.renameMayReplace = fuse && !sshfs;
    client.cachedSizes = sshfs;
    return client;
}

} // namespace notices::io
