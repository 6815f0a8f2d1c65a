#pragma once
// The simulated world: one in-memory share reached by a few PCs, each running
// program instances (processes) of simulated threads. Real OS threads, one
// running at a time; a seeded generator picks who goes next at every file
// call, sleep, wait and thread start, and when each issued file call lands
// on the share. Same seed, same run.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kelsim {

enum class FileSystem { Ext4, Sshfs, Smbnetfs };
const char *FileSystemName(FileSystem fs);

// How often the seed lets things go wrong (per file call), and how badly.
struct Faults {
    double fail = 0;       // answered with EIO, ENOENT from a cache, EBUSY
    double delay = 0;      // lands on the share up to maxDelay later
    double giveUp = 0;     // of the delayed: the client answers EIO, the call still lands later
    double kill = 0;       // the last call before its process is killed
    double pause = 0;      // per step: the share stops answering for a while
    double sleep = 0;      // per step: a PC sleeps (its threads stop, its boot clock goes on)
    long long maxDelay = 45000;
    // Calls whose description starts with focus ("rename", "open(", ...) are
    // delayed with focusDelay instead: a seed that stalls one kind of step.
    std::string focus;
    double focusDelay = 0;
};

struct Statistics {
    long long steps = 0;
    long long calls = 0;
    long long failed = 0;
    long long delayed = 0;
    long long givenUp = 0;
    long long kills = 0;
    long long pauses = 0;
    long long sleeps = 0;
};

// The notice's text on the share after each change (nullopt: no notice).
struct NoticeChange {
    long long at;
    std::optional<std::string> text;
};

struct World;

// Starts the world; the calling thread is the driver, which runs phases.
World &MakeWorld(uint64_t seed, FileSystem fs, bool verbose);
World &TheWorld();

struct World {
    std::mt19937_64 random;
    FileSystem fileSystem;
    Faults faults;
    bool faultsOn = true;
    bool verbose = false;
    Statistics stats;
    std::string watchedName; // the notice whose changes are recorded
    std::vector<NoticeChange> history;
    // Live locks that a process moved or removed (the lock's promise broken).
    std::vector<std::string> violations;

    // A PC: its boot id and clocks; processes run on it one after another.
    int AddPc(long long bootMilliseconds, bool faultFree = false);
    // Starts a process on pc whose main thread runs main, after delay ms.
    void StartProcess(int pc, std::function<void()> main, long long delay = 0);
    // Called for a PC whose process was killed: it may start another.
    std::function<void(int pc)> onKilled;

    // Runs until no simulated thread can go on and every issued call landed
    // (or until limits); false when a limit was hit.
    bool RunUntilQuiet(long long maxSteps, long long maxVirtualMs);

    // Adds a file to the share (setup), and the share's entries (for checks).
    void PutFile(const std::string &name, const std::string &bytes, unsigned mode = 0644);
    std::map<std::string, std::string> Entries() const;
    void AdvanceTime(long long ms);
    long long Now() const;

    // The calling simulated thread does nothing for ms (a user thinking).
    void Pause(long long ms);

    void Log(const std::string &line);
    // The pc of the calling simulated thread.
    int CurrentPc() const;
    uint64_t Draw(uint64_t bound); // a number below bound, from the seed (under the baton)
};

} // namespace kelsim
