// Temporary names: made, parsed, and whose process they belong to.

#include "temporary_name.h"

#include "file_io.h"
#include "system_calls.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <random>
#include <vector>
#include <zlib.h>

namespace notices {
namespace {

// Only lower-case digits pass, the form "%08x" and "%016llx" write, and empty text is refused.
bool isHex(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The limit on digits is what lets ParseTemporaryName convert the text afterwards without an
// overflow exception.
bool isDecimal(std::string_view text, size_t maxDigits)
{
    return !text.empty() && text.size() <= maxDigits && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Empty parts are kept, so "a--b" gives three parts and a doubled separator changes the count the
// caller checks. The parts are views into text, which has to outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// One generator for each thread, seeded on the thread's first use, so drawing a number needs no
// lock.
std::mt19937_64 &generator()
{
    static thread_local std::mt19937_64 random{sys::randomSeed()};
    return random;
}


} // namespace

// This PC's id for ThisMachine: temporary_name_linux.cpp, temporary_name_win.cpp.
std::string machineId();

FolderEntry FolderEntry::At(const std::string &path) { return {io::ParentDirectory(path), io::BaseName(path)}; }

std::string FolderEntry::Path() const { return sys::joinedPath(folder, name); }

uint32_t Crc32(std::string_view bytes)
{
    return static_cast<uint32_t>(
        crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef *>(bytes.data()), bytes.size()));
}

const std::string &ThisMachine()
{
    return sys::perProcess<const std::string>([] { return machineId(); });
}

const std::string &MachineInNames()
{
    return sys::perProcess<const std::string>(
        [] { return ThisMachine().empty() ? std::string(16, '0') : ThisMachine(); });
}

// An empty machine is covered too: the search finds nothing in it and gives npos.
bool KnownMachine(std::string_view machine) { return machine.find_first_not_of('0') != std::string_view::npos; }

// An empty ThisMachine is ruled out first, since it would equal an empty machine. A pid of 0 or
// below would address process groups in kill. Signal 0 only probes, and only ESRCH counts as gone:
// a process we may not signal still runs.
bool ProcessGone(std::string_view machine, pid_t pid)
{
    return !ThisMachine().empty() && machine == ThisMachine() && pid > 0 && pid != sys::getpid() &&
           sys::kill(pid, 0) != 0 && errno == ESRCH;
}

std::string RandomToken()
{
    char token[17];
    std::snprintf(token, sizeof token, "%016llx", static_cast<unsigned long long>(generator()()));
    return token;
}

std::optional<TemporaryName> ParseTemporaryName(std::string_view entryName)
{
    if (entryName.size() < 4 || entryName.front() != '.' || entryName.back() != '~')
        return std::nullopt;
    std::string_view inner = entryName.substr(1, entryName.size() - 2);
    TemporaryName parsed;
    // This goes before the search for the last dot, which would otherwise stop at the dot of ".w".
    if (inner.size() > 2 && inner.substr(inner.size() - 2) == ".w") {
        parsed.committed = false;
        inner.remove_suffix(2);
    }
    // The last dot is taken because a notice's name has dots of its own: in
    // "2010-04-09.TXT.<machine>-..." the name ends before the second one. A dot at 0 would leave
    // the name empty.
    const size_t dot = inner.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    const std::vector<std::string_view> parts = split(inner.substr(dot + 1), '-');
    // Names without length and checksum come from earlier versions only.
    if ((parts.size() != 3 && parts.size() != 5) || parts[0].size() != 16 || !isHex(parts[0]) ||
        !isDecimal(parts[1], 9) || parts[2].size() != 8 || !isHex(parts[2]) ||
        (parts.size() == 3 && !parsed.committed))
        return std::nullopt;
    parsed.notice = std::string(inner.substr(0, dot));
    // Comparing characters is enough, as '8', '9' and 'a' to 'f' follow '7' in ASCII.
    parsed.aside = parsed.committed && parts[2][0] >= '8';
    parsed.machine = std::string(parts[0]);
    // Nine digits fit a 32-bit long, so stol can't throw here.
    parsed.pid = static_cast<pid_t>(std::stol(std::string(parts[1])));
    if (parts.size() == 5) {
        // Nineteen digits stay below 2^64, so stoull can't throw either.
        if (!isDecimal(parts[3], 19) || parts[4].size() != 8 || !isHex(parts[4]))
            return std::nullopt;
        parsed.length = std::stoull(std::string(parts[3]));
        parsed.crc = static_cast<uint32_t>(std::stoul(std::string(parts[4]), nullptr, 16));
    }
    return parsed;
}

std::string MakeTemporaryName(const std::string &notice, std::string_view bytes, TemporaryKind kind)
{
    const bool committed = kind != TemporaryKind::Uncommitted;
    // The mask keeps 31 bits, so the first of the eight digits is 0 to 7. Aside sets the top bit:
    // 12345678 becomes 92345678, which ParseTemporaryName reads back as aside.
    const unsigned long long random = (generator()() & 0x7FFFFFFFull) | (kind == TemporaryKind::Aside ? 0x80000000ull : 0);
    char suffix[112];
    std::snprintf(suffix, sizeof suffix, ".%s-%ld-%08llx-%zu-%08x%s", MachineInNames().c_str(),
                  static_cast<long>(sys::getpid()), random,
                  bytes.size(), Crc32(bytes), committed ? "~" : ".w~");
    return "." + notice + suffix;
}

std::string CommittedName(std::string_view uncommittedName)
{
    // A name without the ".w~" ending comes back unchanged.
    std::string name(uncommittedName);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".w~") == 0)
        name.replace(name.size() - 3, 3, "~");
    return name;
}

} // namespace notices
