#pragma once
// The names of a save's temporaries, and what a temporary proves by itself;
// the paths of the files beside a notice.
//
// A temporary of the notice NAME is ".NAME.<machine>-<pid>-<random>-<length>-<crc32>",
// followed by ".w~" while its save has not yet passed its changed-elsewhere
// check, and by "~" alone once it has (committed). <machine> is 16 hex digits
// that tell this boot of this PC and its pid namespace apart from every other;
// <length> and <crc32> describe the text, so a temporary proves by itself
// that it is complete. Only committed temporaries are ever put in a notice's
// place; earlier versions of the program read the committed form too, and
// pass over the other. A save moves the notice aside under a committed name
// too, one that describes the text its check read; its <random> part starts
// with 8 to f, a save's own text's with 0 to 7.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace notices {

// Nothing larger is read as a notice or a temporary: 128 MiB, far above any
// real notice (a few KiB) and above what the editor can show in comfort.
constexpr uint64_t kMaxNoticeBytes = 128ull * 1024 * 1024;

struct TemporaryName {
    std::string notice;           // NAME
    std::string machine;          // 16 hex digits
    pid_t pid = 0;
    std::optional<uint64_t> length; // absent in names of versions before the checksum
    uint32_t crc = 0;
    bool committed = true;
    bool aside = false;           // a notice a save moved aside (as far as its name tells)
};

// A file in a notice's folder, the notice's own or one beside it (a
// temporary, the lock), by folder and name.
struct FolderEntry {
    std::string folder;
    std::string name;

    // The entry at path.
    static FolderEntry At(const std::string &path);
    // The entry named entryName in this one's folder.
    FolderEntry Beside(std::string entryName) const { return {folder, std::move(entryName)}; }
    // folder and name joined by the system's separator.
    std::string Path() const;
};

// Parses a folder entry's name; nullopt when it is no temporary of a save.
std::optional<TemporaryName> ParseTemporaryName(std::string_view entryName);

enum class TemporaryKind { Uncommitted, Committed, Aside };

// A fresh name for a temporary of bytes: a save's text, uncommitted or
// committed, or the notice it moves aside.
std::string MakeTemporaryName(const std::string &notice, std::string_view bytes, TemporaryKind kind);

// The committed form of an uncommitted temporary's name.
std::string CommittedName(std::string_view uncommittedName);

// This boot of this PC and this process's pid namespace, as 16 hex digits;
// empty when unknown.
const std::string &ThisMachine();

// The machine as the names and the lock beside a notice give it: ThisMachine,
// or 16 zeros when that is unknown, which no process is taken to be of.
const std::string &MachineInNames();

// False for a machine that names nothing: empty, or MachineInNames' zeros.
bool KnownMachine(std::string_view machine);

// True when a process of this machine with that pid no longer runs.
bool ProcessGone(std::string_view machine, pid_t pid);

uint32_t Crc32(std::string_view bytes);

// A random 64-bit value as 16 hex digits.
std::string RandomToken();

} // namespace notices
