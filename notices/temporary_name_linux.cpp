// The Linux half of temporary_name.cpp: the id of this machine.

#include "system_calls.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace notices {

// The first 8 hex digits of the kernel's boot id, and the pid namespace's
// inode as 8 more. Host names are no good here: cloned staff-room PCs often
// share one, and a sandboxed copy of the program sees other pids.
std::string machineId()
{
    std::string boot;
    if (FILE *file = sys::fopen("/proc/sys/kernel/random/boot_id", "re")) {
        for (int c; (c = std::fgetc(file)) != EOF && boot.size() < 8;)
            if (std::isxdigit(c))
                boot += static_cast<char>(std::tolower(c));
        sys::fclose(file);
    }
    char link[64] = {};
    const ssize_t length = sys::readlink("/proc/self/ns/pid", link, sizeof link - 1);
    unsigned long long inode = 0;
    if (boot.size() != 8 || length <= 0 || std::sscanf(link, "pid:[%llu]", &inode) != 1)
        return {};
    char id[17];
    std::snprintf(id, sizeof id, "%s%08llx", boot.c_str(), inode & 0xFFFFFFFFull);
    return id;
}

} // namespace notices
