// rename_fault: preloaded into notice_helper to make rename() fail the way
// file systems really do, chosen by KELVORO_RENAME_FAULT:
//   fails                   rename fails, the target stays (EIO)
//   drops-target            rename removes the target, then fails (EBUSY),
//                           as an SMB client does on a sharing violation
//   drops-target-once       the same, for the first rename only
//   exists-once             the first rename fails with EEXIST, as when a
//                           client that removes and renames loses a race
// or cuts the process off (exit status 9) at a point of a save, as a crash does:
//   cut-while-writing       after writing part of a file's bytes
//   cut-before-rename       at the rename
//   cut-after-remove        after removing the rename's target, as an SMB
//                           client that removes and then renames

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

bool is(const char *name)
{
    const char *value = std::getenv("KELVORO_RENAME_FAULT");
    return value != nullptr && std::strcmp(value, name) == 0;
}

int renames = 0;

constexpr int kCutOff = 9;

} // namespace

extern "C" ssize_t write(int fd, const void *bytes, size_t count)
{
    using Write = ssize_t (*)(int, const void *, size_t);
    const auto next = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
    if (fd > 2 && count > 1 && is("cut-while-writing")) {
        next(fd, bytes, count / 2);
        ::_exit(kCutOff);
    }
    return next(fd, bytes, count);
}

extern "C" int rename(const char *from, const char *to)
{
    ++renames;
    if (is("fails")) {
        errno = EIO;
        return -1;
    }
    if (is("cut-before-rename"))
        ::_exit(kCutOff);
    if (is("cut-after-remove")) {
        ::unlink(to);
        ::_exit(kCutOff);
    }
    if (is("exists-once") && renames == 1) {
        errno = EEXIST;
        return -1;
    }
    if (is("drops-target") || (is("drops-target-once") && renames == 1)) {
        ::unlink(to);
        errno = EBUSY;
        return -1;
    }
    using Rename = int (*)(const char *, const char *);
    return reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"))(from, to);
}
