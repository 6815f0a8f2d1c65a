#pragma once
// The lock of one notice: the file ".NAME.lock~" beside it, made with an
// exclusive create, which local disks, SFTP and SMB servers all perform
// atomically. It holds "<machine> <pid> <token>" of its holder.
//
// Guarantees:
// - While a save holds it, no other save of this program checks or replaces
//   the notice, and no recovery or leftover removal touches its temporaries.
// - It is held only from a save's check to its rename (or a recovery's
//   rename, or a leftover removal), never while the user is asked.
// - A lock is stale when its holder is a process of this machine that no
//   longer runs, or when it has stood for kStaleAfter by the share's own
//   clock (its age when first seen, from a probe file's time, plus how long
//   this process has watched it since that probe answered: a probe held up
//   by a pausing share never counts its wait twice). A holder starts no rename once it
//   has held the lock for kHoldLimit, measured from before the lock was made
//   on a clock that also counts time asleep (BootClock), and a rename that
//   returns after that may have landed after another PC took the lock over:
//   the save undoes what it can and reports an error (notice_replace.cpp).
// - A lock that names no holder (its maker died between making it and
//   writing its name) is stale after kNamelessStaleAfter. The name is
//   written while its maker goes on; a save whose name took more than half
//   of that to write renames nothing.
// - On a network share a save reads its lock back just before its rename
//   and renames nothing unless it still names it: smbnetfs reports an
//   exclusive create as done when another client made the file at the
//   same moment, and a PC may have taken the lock over by mistake.
// - Over sshfs that read-back runs beside the save's check, in the round
//   trips of its temporary's flush, which the rename waits for anyway: for
//   a notice of a few KiB it still ends as the rename starts.
// - On a network share a save reports as soon as its text is in place: its
//   lock is removed on a thread of its own, on Linux by a process apart (a
//   FUSE call that the client never answers would keep this process from
//   ending; Windows removes it in place). The next lock this process
//   takes waits for that removal up to kHoldLimit, and its exit a few
//   seconds; a removal that a hung share holds up longer is left behind,
//   and its lock goes stale.
// - On a network share, or after a long hold, a release first moves the
//   lock to a name of its holder's own and removes it there only when it
//   holds this holder's line; another holder's lock (a takeover came first)
//   is put back. A removal by name would remove a taker's lock when it
//   landed late.
// - Locks moved aside by a takeover or a release that was cut off go with
//   the leftovers.
// - Taking a stale lock over renames it to a name of its own first, so of
//   two PCs that both find it stale only one takes it; a lock that turns out
//   to be fresh is put back.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>
#include "client_abilities.h"
#include "system_calls.h"

namespace notices {

namespace io {
class FileSystemOnce;
}

// Time since boot that goes on while the PC sleeps: a lid closed mid-save
// counts, as it does on the share's clock that other PCs judge by.
struct BootClock {
    using duration = std::chrono::milliseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;
    static time_point now();
};

constexpr std::chrono::seconds kStaleAfter{30};
constexpr std::chrono::seconds kHoldLimit{20};
constexpr std::chrono::seconds kNamelessStaleAfter{5};

struct LockOwner {
    std::string machine;
    pid_t pid = 0;
    std::string token;
};

// Between a save that waits for a lock and the window that waits for the
// save: whether another save holds the lock now, and whether the user gave
// the save up (it then takes no lock and returns).
struct LockWaiting {
    const std::atomic<bool> *givenUp = nullptr;
    std::atomic<bool> busy{false};

    bool GivenUp() const { return givenUp && *givenUp; }
};

class NoticeLock {
public:
    enum class Wait { No, UntilFreeOrStale };

    // Takes the lock of notice name in directory. Returns null when a live
    // save holds it and wait is No, when it cannot be made, or when waiting
    // says the save was given up; then *error is the errno (0 when busy,
    // ECANCELED when given up).
    // fileSystem: the save's own look-up of its folder's file system.
    static std::unique_ptr<NoticeLock> Take(const std::string &directory, const std::string &name, Wait wait,
                                            int *error = nullptr, LockWaiting *waiting = nullptr,
                                            io::FileSystemOnce *fileSystem = nullptr);

    ~NoticeLock() { Release(); }
    NoticeLock(const NoticeLock &) = delete;
    NoticeLock &operator=(const NoticeLock &) = delete;

    void Release();

    // Removes the files leftovers names (a save's own, which nobody else
    // needs) and then releases lock, on a thread of its own where that costs
    // round trips (a network share). Every later Take of this process waits
    // for it, up to kHoldLimit.
    static void ReleaseAfterwards(std::unique_ptr<NoticeLock> lock, std::vector<std::string> leftovers = {});

    // Waits for the releases ReleaseAfterwards left running, for at most
    // limit: true when all have ended. One that a hung share holds up is left
    // running, and its lock goes stale.
    static bool WaitForReleases(std::chrono::milliseconds limit);

    // False once the lock has been held so long that another PC may soon
    // take it over, when its holder's name was not written in time, or, on
    // a network share, when the lock read back no longer names this holder.
    bool MayStillRename();

    // True while the lock has been held for less than kHoldLimit: a file
    // call that returned by now reached the server while the lock was this
    // holder's, so no other save overlapped it.
    bool InTime() const;

    // Starts that read-back now, beside the save's last steps before its
    // rename; MayStillRename then takes its answer.
    void ReadBackBeside();

    // The time the share gave the lock when it was made, fresh from the
    // server: the share's clock, for judging the age of its files.
    std::optional<struct timespec> ShareTime() const;

    // The holder of a stale lock that this one replaced, if any: a save that
    // died while it held the lock, whose temporaries are leftovers.
    const std::optional<LockOwner> &StaleOwner() const { return m_staleOwner; }

    // Waits until the holder's name is written: true when it was, in time.
    bool Named() { return named(); }

    // What the client of the folder the lock was made in can do.
    const io::ClientAbilities &Client() const { return m_client; }

private:
    NoticeLock(std::string path, std::string content, BootClock::time_point started)
        : m_path(std::move(path)), m_content(std::move(content)), m_started(started)
    {
    }

    // Waits until the holder's name is written; true when it was, in time.
    bool named();

    // True while the lock's file still names this holder.
    bool stillNamesHolder() const;

    // Stops holding the lock, once its name and its read-back are done; false
    // when it was no longer held.
    bool letGo();

    // Removes the lock's file unless it names another holder now.
    void removeIfOurs() const;

    std::string m_path;
    std::string m_releaseAside; // where a release moves the lock before it removes it
    std::string m_content;
    BootClock::time_point m_started;
    sys::Future<bool> m_naming;
    std::optional<bool> m_named;
    sys::Future<bool> m_readBack;
    std::optional<bool> m_stillOurs; // what the read-back found
    io::ClientAbilities m_client;
    std::optional<LockOwner> m_staleOwner;
    bool m_held = true;
};

std::string LockName(const std::string &notice);

struct FolderEntry;

// The lock beside notice.
FolderEntry LockOf(const FolderEntry &notice);

// For a folder listing: the notice whose lock entryName is, or whose lock
// a takeover moved aside under that name; empty when it is neither.
std::string NoticeNameOfLock(std::string_view entryName);

// The name a takeover by this process moves a stale lock aside to, and who
// made such a name (nullopt: entryName is none).
std::string MovedAsideName(const std::string &notice);
std::optional<LockOwner> MovedAsideBy(std::string_view entryName);
bool IsMovedAsideLock(std::string_view entryName);

// Who holds the lock of notice name in directory now, when anyone does and it says.
std::optional<LockOwner> LockHolder(const std::string &directory, const std::string &name);

} // namespace notices
