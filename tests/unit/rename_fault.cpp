// rename_fault: preloaded into notice_helper to make rename() fail the way
// file systems really do, chosen by KELVORO_RENAME_FAULT:
//   fails                   rename fails, the target stays (EIO)
//   drops-target            rename removes the target, then fails (EBUSY),
//                           as an SMB client does on a sharing violation
//   drops-target-once       the same, for the first rename only
//   drops-target-no-create  drops-target, and no new file can be made
//                           outside a hidden temporary's name (EACCES)

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char *fault()
{
    const char *value = std::getenv("KELVORO_RENAME_FAULT");
    return value ? value : "";
}

bool is(const char *name) { return std::strcmp(fault(), name) == 0; }

int renames = 0;

template <typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Refuses to create a file whose name does not start with "." (a notice, not a temporary).
bool refusedCreate(const char *path, int flags)
{
    if (!is("drops-target-no-create") || (flags & O_CREAT) == 0 || (flags & O_TMPFILE) == O_TMPFILE)
        return false;
    const char *slash = std::strrchr(path, '/');
    return (slash ? slash[1] : path[0]) != '.';
}

template <typename Open> int openWith(const char *name, const char *path, int flags, va_list modeArgument)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
        mode = static_cast<mode_t>(va_arg(modeArgument, int));
    if (refusedCreate(path, flags)) {
        errno = EACCES;
        return -1;
    }
    return next<Open>(name)(path, flags, mode);
}

} // namespace

extern "C" int rename(const char *from, const char *to)
{
    ++renames;
    if (is("fails")) {
        errno = EIO;
        return -1;
    }
    if (is("drops-target") || is("drops-target-no-create") || (is("drops-target-once") && renames == 1)) {
        ::unlink(to);
        errno = EBUSY;
        return -1;
    }
    return next<int (*)(const char *, const char *)>("rename")(from, to);
}

extern "C" int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openWith<int (*)(const char *, int, ...)>("open", path, flags, arguments);
    va_end(arguments);
    return fd;
}

extern "C" int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openWith<int (*)(const char *, int, ...)>("open64", path, flags, arguments);
    va_end(arguments);
    return fd;
}
