// The Windows half of file_io.cpp: renames that never replace, attributes
// and the file system type, through system_calls_win.cpp.

#include "file_io.h"

namespace notices::io {

Put PutWithoutReplacing(int folder, const char *from, const char *to, const std::string &)
{
    // MoveFileExW without MOVEFILE_REPLACE_EXISTING refuses an existing
    // target on the server itself, on a local disk and over SMB alike.
    if (sys::renameNoReplace(folder, from, to) == 0)
        return Put::Done;
    return errno == EEXIST ? Put::Exists : Put::Failed;
}

bool RenameWithoutReplacing(int folder, const char *from, const char *to)
{
    return PutWithoutReplacing(folder, from, to) == Put::Done;
}

// Windows asks a share's server for an open file's attributes; the SMB
// client keeps none of its own for long.
bool FreshAttributes(int fd, const char *path, sys::Attributes &info)
{
    return (fd >= 0 ? sys::fstat(fd, &info) : sys::stat(path, &info)) == 0;
}

std::string FileSystemType(dev_t device) { return sys::fileSystemOf(device); }

// Windows asks a share's server for an open file's text.
bool ReadFresh(int fd, sys::Attributes &info, size_t limit, std::string &bytes, const std::string *)
{
    return ReadRegularFile(fd, info, limit, bytes);
}

void MakeRenameDurable(const std::string &target, const std::string &)
{
    // MOVEFILE_WRITE_THROUGH only waits for moves made as copy and delete.
    sys::flushRenamed(target.c_str());
}

} // namespace notices::io
