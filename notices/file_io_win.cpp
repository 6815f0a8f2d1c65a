// The Windows half of file_io.cpp: puts that never replace, attributes and
// the file system type, through system_calls_win.cpp.

#include "file_io.h"

#include <mutex>
#include <set>
#include <thread>

namespace notices::io {

namespace {

// The folders whose file system made no hard link: FAT and exFAT, and
// servers without them. Remembered so that each save there asks once.
std::mutex noLinksLock;
std::set<std::string> &foldersWithoutLinks()
{
    static std::set<std::string> folders;
    return folders;
}

bool knownWithoutLinks(const std::string &folder, const ClientAbilities &client)
{
    if (!client.hardLinks)
        return true;
    const std::lock_guard<std::mutex> guard(noLinksLock);
    return foldersWithoutLinks().count(folder) != 0;
}

} // namespace

Put PutWithoutReplacing(int folder, const char *from, const char *to, const ClientAbilities &client)
{
    // A hard link first: a Windows server refuses an existing target
    // atomically for both calls, but Samba answers MoveFileExW without
    // MOVEFILE_REPLACE_EXISTING by a look and then a plain rename, and a
    // hard link by link(2), which is atomic. The caller removes the
    // temporary's name afterwards.
    const std::string where = folder == AT_FDCWD ? ParentDirectory(to) : std::string(); // a folder by name
    if (!knownWithoutLinks(where, client)) {
        if (sys::hardLink(folder, from, to) == 0)
            return Put::DoneLinked;
        if (errno == EEXIST)
            return Put::Exists;
        // Refused for a second on end: a server's file system that forbids
        // hard links answers "access denied" (Samba maps link(2)'s EPERM so).
        if (errno != ENOTSUP && errno != EACCES)
            return Put::Failed;
        if (!where.empty()) {
            const std::lock_guard<std::mutex> guard(noLinksLock);
            foldersWithoutLinks().insert(where);
        }
    }
    // Without hard links: MoveFileExW without MOVEFILE_REPLACE_EXISTING,
    // which a Windows server refuses atomically when a notice is there.
    if (sys::renameNoReplace(folder, from, to) == 0)
        return Put::Done;
    return errno == EEXIST ? Put::Exists : Put::Failed;
}

bool RenameWithoutReplacing(int folder, const char *from, const char *to)
{
    switch (PutWithoutReplacing(folder, from, to)) {
    case Put::Done:
        return true;
    case Put::DoneLinked:
        // Its old name goes, also where a reader holds the file for a moment.
        for (int attempt = 0; attempt < 20 && sys::unlinkat(folder, from, 0) != 0 && (errno == EBUSY || errno == EACCES);
             ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
    default:
        return false;
    }
}

// Windows asks a share's server for an open file's attributes; the SMB
// client keeps none of its own for long.
bool FreshAttributes(int fd, const char *path, sys::Attributes &info)
{
    return (fd >= 0 ? sys::fstat(fd, &info) : sys::stat(path, &info)) == 0;
}

std::string FileSystemType(dev_t device) { return sys::fileSystemOf(device); }

// Windows asks a share's server for an open file's text.
bool ReadFresh(int fd, sys::Attributes &info, size_t limit, std::string &bytes, const ClientAbilities *)
{
    return ReadRegularFile(fd, info, limit, bytes);
}

void MakeRenameDurable(const std::string &target, const ClientAbilities &)
{
    // MOVEFILE_WRITE_THROUGH only waits for moves made as copy and delete.
    sys::flushRenamed(target.c_str());
}

} // namespace notices::io
