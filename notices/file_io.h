#pragma once
// Small pieces of file handling shared by the notice units: an owned
// descriptor, whole writes and reads, paths, and attributes fetched fresh
// from a network server. Internal to notices/.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include "client_abilities.h"
#include "system_calls.h"

#include <cerrno>

namespace notices::io {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1);
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Flags that open any entry for a look at it: a FIFO does not block, a
// terminal does not become the controlling one.
constexpr int kLookFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

bool WriteAll(int fd, std::string_view bytes);

// Everything from the file's current position to its end into bytes;
// sizeHint avoids regrowing. False when a read fails (then errno tells why),
// or when the file holds more than limit bytes (errno EFBIG).
bool ReadAll(int fd, size_t sizeHint, size_t limit, std::string &bytes);

// Reads the open regular file whole from its start, again when it changed
// while being read (its length differs from the fresh attributes in info,
// which are then refreshed). False, with errno, when a read fails, the file
// is larger than limit (EFBIG) or keeps changing (EAGAIN).
bool ReadWhole(int fd, sys::Attributes &info, size_t limit, std::string &bytes);

// Fresh attributes first, then the whole text of the open file against
// them (ReadWhole). False, with errno, when a read fails or it is no regular
// file (EISDIR).
bool ReadRegularFile(int fd, sys::Attributes &info, size_t limit, std::string &bytes);

// The whole text of an open regular file as the server has it, read as
// ReadWhole does; info gets what is known of its attributes (its type and
// size at least). False, with errno, when a read fails or it is no regular
// file (EISDIR). client: the file's, when known.
bool ReadFresh(int fd, sys::Attributes &info, size_t limit, std::string &bytes,
               const ClientAbilities *client = nullptr);

// How a rename without replacing went.
enum class Put {
    Done,       // from is now at to
    DoneLinked, // to is a hard link of from, whose name is left for the caller to remove
    Exists,     // something is at to: nothing changed
    NotAtomic,  // the file system cannot refuse an existing target in one step
    Failed,     // errno tells why
};

// Puts from at to in the folder open as folder (or AT_FDCWD) unless an entry
// is at to, in one step that the server itself refuses when one is:
// renameat2's RENAME_NOREPLACE, or a hard link where a client lacks that
// (sshfs). A rename that arrives late therefore never replaces anything.
// client, when known, spares asking for what it lacks: sshfs has no
// RENAME_NOREPLACE, smbnetfs neither that nor hard links.
Put PutWithoutReplacing(int folder, const char *from, const char *to, const ClientAbilities &client = {});

// As PutWithoutReplacing, with a look first and a plain rename where the
// file system has no such step; the name from is gone when it returns true.
bool RenameWithoutReplacing(int folder, const char *from, const char *to);

// How a listing of a folder went; errno tells why it did not.
enum class Listing {
    Done,
    CannotOpen, // nothing was listed
    CannotRead, // the entries before the failure were listed
};

// Calls each with the name of every entry of directory, "." and ".." too.
Listing ListFolder(const std::string &directory, const std::function<void(std::string_view)> &each);

std::string ParentDirectory(const std::string &path);
std::string BaseName(const std::string &path);

// Attributes fetched from the file system now, not from a cache; through the
// open file fd when it is valid, else by path. False when there is no entry
// or it cannot be asked.
bool FreshAttributes(int fd, const char *path, sys::Attributes &info);

// Makes a rename that ended at target survive a power cut: the folder is
// synced on a local disk (a network client keeps no rename waiting, and
// smbnetfs would list the folder again); on Windows the renamed file is
// flushed through.
void MakeRenameDurable(const std::string &target, const ClientAbilities &client);

// The file system type of a device ("ext4", "fuse.sshfs", ...), from the
// mount table: asking the file system itself would cost a round trip on a
// network mount. Empty when unknown.
std::string FileSystemType(dev_t device);

// The type of the file system that one save works on, looked up once: the
// save's lock and its temporary are made on two threads, in one folder
// unless the notice is a link into another.
class FileSystemOnce {
public:
    std::string Of(dev_t device)
    {
        std::call_once(m_once, [this, device] {
            m_device = device;
            m_type = FileSystemType(device);
        });
        return device == m_device ? m_type : FileSystemType(device);
    }

private:
    std::once_flag m_once;
    dev_t m_device = 0;
    std::string m_type;
};

// True for a look's errno that means the name cannot be there at all: too
// long, a folder on the way that is a file, or a name the file system
// refuses. Such a notice is not found; an I/O error is no such answer.
inline bool NameFindsNothing(int error)
{
    return error == ENAMETOOLONG || error == ENOTDIR || error == EINVAL || error == EILSEQ;
}

} // namespace notices::io
