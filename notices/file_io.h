#pragma once
// Small pieces of POSIX file handling shared by the notice units: an owned
// descriptor, whole writes and reads, paths, and attributes fetched fresh
// from a network server. Internal to notices/.

#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>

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

// Everything from the file's current position to its end; sizeHint avoids
// regrowing. A failed read keeps what was read before it.
std::string ReadToEnd(int fd, size_t sizeHint);

std::string ParentDirectory(const std::string &path);
std::string BaseName(const std::string &path);

// Attributes fetched from the file system now, not from a cache; through the
// open file fd when it is valid, else by path. False when there is no entry
// or it cannot be asked.
bool FreshAttributes(int fd, const char *path, struct stat &info);

} // namespace notices::io
