// The lock of a notice; see notice_lock.h for what it guarantees.

#include "notice_lock.h"

#include "file_io.h"
#include "temporary_name.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace notices {
namespace {

using Clock = BootClock;
using io::FileDescriptor;

constexpr auto kPoll = std::chrono::milliseconds(100);
// A look at a lock that takes longer is not trusted to judge its age.
constexpr auto kSlowLook = std::chrono::seconds(1);
// Past this, a holder checks that the lock is still its own before removing it.
constexpr std::chrono::seconds kReleaseUnchecked{25};

std::optional<LockOwner> parseOwner(const std::string &content)
{
    char machine[17] = {}, token[17] = {};
    long pid = 0;
    if (std::sscanf(content.c_str(), "%16s %ld %16s", machine, &pid, token) != 3)
        return std::nullopt;
    return LockOwner{machine, static_cast<pid_t>(pid), token};
}

struct Seen {
    std::string content;
    struct timespec time {};
    bool readable = true; // else its holder is unknown, though it may name one
};

// The lock as it is now; nullopt when it is gone. A lock that is there but
// cannot be read (another user's, under a narrow umask) is seen by its time.
std::optional<Seen> readLock(const std::string &path)
{
    Seen seen;
    sys::Attributes info;
    FileDescriptor file(sys::open(path.c_str(), io::kLookFlags | O_NOFOLLOW));
    if (!file.valid() || !io::FreshAttributes(file.get(), nullptr, info) ||
        !io::ReadAll(file.get(), 256, 256, seen.content)) {
        if ((!file.valid() && errno == ENOENT) || !io::FreshAttributes(-1, path.c_str(), info))
            return std::nullopt;
        seen.readable = false;
        seen.content.clear();
    }
    seen.time = info.st_mtim;
    return seen;
}

// What tells one lock from the next: its holder's line, or its time when
// that cannot be read.
std::string identityOf(const Seen &seen)
{
    return seen.readable ? seen.content : std::to_string(seen.time.tv_sec) + "." + std::to_string(seen.time.tv_nsec);
}

// Removes path. An SMB server refuses to remove a file that another PC has
// open, as PCs waiting for a lock or listing the folder do for a moment now
// and then: it is tried again for a second.
void removeRetrying(const std::string &path)
{
    for (int attempt = 0; attempt < 20 && sys::unlink(path.c_str()) != 0 && errno != ENOENT; ++attempt)
        sys::sleepFor(std::chrono::milliseconds(50));
}

// Renames from to to, tried again for a second as removeRetrying does;
// false when it did not happen.
bool renameRetrying(const std::string &from, const std::string &to)
{
    for (int attempt = 0;; ++attempt) {
        if (sys::rename(from.c_str(), to.c_str()) == 0)
            return true;
        if (errno == ENOENT || attempt >= 20)
            return false;
        sys::sleepFor(std::chrono::milliseconds(50));
    }
}

// Puts a lock moved aside back under its name without replacing, tried
// again for a second unless another lock has the name; false with errno.
bool putBackRetrying(const std::string &aside, const std::string &path)
{
    for (int attempt = 0;; ++attempt) {
        if (io::RenameWithoutReplacing(AT_FDCWD, aside.c_str(), path.c_str()))
            return true;
        if (errno == EEXIST || errno == ENOENT || attempt >= 20)
            return false;
        sys::sleepFor(std::chrono::milliseconds(50));
    }
}

// The share's clock now: the time it gives a probe file made for the
// purpose, which is removed at once.
std::optional<struct timespec> shareNow(const std::string &directory, const std::string &notice)
{
    const std::string probe = FolderEntry{directory, MakeTemporaryName(notice, {}, TemporaryKind::Uncommitted)}.Path();
    FileDescriptor file(sys::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid())
        return std::nullopt;
    sys::Attributes info;
    const bool known = io::FreshAttributes(file.get(), nullptr, info);
    file.reset();
    removeRetrying(probe);
    if (!known)
        return std::nullopt;
    return info.st_mtim;
}

double secondsBetween(const struct timespec &from, const struct timespec &to)
{
    return static_cast<double>(to.tv_sec - from.tv_sec) + static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

// Removes the uncommitted temporaries of notice name that owner, the holder
// of a stale lock just taken over, made. A put of one that arrives late (a
// hard link, a move without replacing) then finds no source and cannot land
// in the place the taker's save frees. Committed ones stay: recovery puts
// them in place.
// A holder without a machine id (zeros) is told by its pid alone: at worst
// another such PC's save of the same pid then reports an error.
void removeUncommittedOf(const std::string &directory, const std::string &name, const LockOwner &owner)
{
    if (owner.machine.empty())
        return; // a lock that named nobody
    std::vector<std::string> theirs;
    io::ListFolder(directory, [&](std::string_view entryName) {
        const auto parsed = entryName.front() == '.' ? ParseTemporaryName(entryName) : std::nullopt;
        if (parsed && !parsed->committed && parsed->notice == name && parsed->machine == owner.machine &&
            parsed->pid == owner.pid)
            theirs.emplace_back(entryName);
    });
    for (const std::string &temporary : theirs)
        removeRetrying(FolderEntry{directory, temporary}.Path());
}

// Releases still running after their saves reported, each on a thread of
// its own that is never joined: a wait for them has a limit, and a release
// that a hung share holds up must not hold up the exit.
class PendingReleases {
public:
    ~PendingReleases() { WaitAll(std::chrono::seconds(3)); }

    // Runs release on a thread of its own; false when there is none to spare.
    bool Start(std::function<void()> release)
    {
        auto done = std::make_shared<sys::Promise<void>>();
        sys::Future<void> ended = done->get_future();
        try {
            sys::Thread([release = std::move(release), done] {
                release();
                done->set_value();
            }).detach();
        } catch (const std::system_error &) {
            return false;
        }
        const std::lock_guard<sys::Mutex> guard(m_mutex);
        m_releases.push_back(std::move(ended));
        return true;
    }

    bool WaitAll(std::chrono::milliseconds limit)
    {
        const auto deadline = sys::SteadyClock::now() + limit;
        const std::lock_guard<sys::Mutex> guard(m_mutex);
        while (!m_releases.empty()) {
            if (m_releases.back().wait_until(deadline) != std::future_status::ready)
                return false; // left running: its lock goes stale
            m_releases.pop_back();
        }
        return true;
    }

private:
    sys::Mutex m_mutex;
    std::vector<sys::Future<void>> m_releases;
};

PendingReleases &pendingReleases()
{
    return sys::perProcess<PendingReleases>([] { return PendingReleases(); });
}

} // namespace

BootClock::time_point BootClock::now() { return time_point(duration(sys::bootMilliseconds())); }

std::string LockName(const std::string &notice) { return "." + notice + ".lock~"; }

FolderEntry LockOf(const FolderEntry &notice) { return notice.Beside(LockName(notice.name)); }

std::string MovedAsideName(const std::string &notice)
{
    return "." + notice + ".lock-" + MachineInNames() + "-" + std::to_string(sys::getpid()) + "-" + RandomToken() + "~";
}

std::optional<LockOwner> MovedAsideBy(std::string_view entryName)
{
    // ".NAME.lock-<machine>-<pid>-<token>~"
    const size_t at = entryName.rfind(".lock-");
    if (entryName.size() < 3 || entryName.front() != '.' || entryName.back() != '~' || at == std::string_view::npos ||
        at == 0)
        return std::nullopt;
    const std::string_view rest = entryName.substr(at + 6, entryName.size() - at - 7);
    const size_t first = rest.find('-');
    const size_t last = rest.rfind('-');
    if (first == std::string_view::npos || first == last)
        return std::nullopt;
    const std::string pid(rest.substr(first + 1, last - first - 1));
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return LockOwner{std::string(rest.substr(0, first)), static_cast<pid_t>(std::stol(pid)),
                     std::string(rest.substr(last + 1))};
}

bool IsMovedAsideLock(std::string_view entryName) { return MovedAsideBy(entryName).has_value(); }

std::string NoticeNameOfLock(std::string_view entryName)
{
    constexpr std::string_view suffix = ".lock~";
    if (IsMovedAsideLock(entryName))
        return std::string(entryName.substr(1, entryName.rfind(".lock-") - 1));
    if (entryName.size() <= suffix.size() + 1 || entryName.front() != '.' ||
        entryName.substr(entryName.size() - suffix.size()) != suffix)
        return {};
    return std::string(entryName.substr(1, entryName.size() - suffix.size() - 1));
}

std::optional<LockOwner> LockHolder(const std::string &directory, const std::string &name)
{
    const std::optional<Seen> seen = readLock(LockOf(FolderEntry{directory, name}).Path());
    return seen ? parseOwner(seen->content) : std::nullopt;
}

std::unique_ptr<NoticeLock> NoticeLock::Take(const std::string &directory, const std::string &name, Wait wait,
                                             int *error, LockWaiting *waiting, io::FileSystemOnce *fileSystem)
{
    WaitForReleases(kHoldLimit); // this process's own lock may still be on its way out
    const FolderEntry notice{directory, name};
    const std::string path = LockOf(notice).Path();
    const std::string content = MachineInNames() + " " + std::to_string(sys::getpid()) + " " + RandomToken() + "\n";
    std::optional<LockOwner> staleOwner;

    // The lock being watched: what it holds, how old the share said it was,
    // and since when this process has watched it.
    std::optional<std::string> watched;
    double ageWhenSeen = 0;
    Clock::time_point seenSince;

    int vanished = 0;
    for (;;) {
        if (waiting && waiting->GivenUp()) {
            if (error)
                *error = ECANCELED;
            return nullptr;
        }
        const Clock::time_point making = Clock::now();
        const int made = sys::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (made >= 0) {
            std::unique_ptr<NoticeLock> lock(new NoticeLock(path, content, making));
            lock->m_releaseAside = notice.Beside(MovedAsideName(name)).Path();
            lock->m_staleOwner = std::move(staleOwner);
            const auto writeName = [made, content, making] {
                FileDescriptor file(made);
                const bool written = io::WriteAll(file.get(), content);
                file.reset();
                return written && Clock::now() - making <= kNamelessStaleAfter / 2;
            };
            // On a network share the holder's name is written while the save
            // goes on, which hides its round trips; on a local disk at once,
            // so that a crash hardly ever leaves a nameless lock.
            sys::Attributes madeOn {};
            sys::fstat(made, &madeOn);
            lock->m_client =
                io::AbilitiesOf(fileSystem ? fileSystem->Of(madeOn.st_dev) : io::FileSystemType(madeOn.st_dev));
            const bool onNetwork = lock->m_client.onNetwork;
            lock->m_naming = sys::async(onNetwork ? std::launch::async : std::launch::deferred, writeName);
            if (!onNetwork)
                lock->named();
            if (lock->m_staleOwner)
                removeUncommittedOf(directory, name, *lock->m_staleOwner);
            return lock;
        }
        // sshfs tells the loser of a race to create it EPERM rather than EEXIST.
        if (errno != EEXIST && !(errno == EPERM && readLock(path))) {
            if (error)
                *error = errno;
            return nullptr;
        }
        // Another PC made the lock first, after a takeover: the stale holder
        // is no longer the one this lock's taker would replace.
        staleOwner.reset();
        const Clock::time_point reading = Clock::now();
        const std::optional<Seen> seen = readLock(path);
        // A look that took long may tell of a lock that has gone since, and
        // make a new one at the name look as old as that: looked at again.
        if (seen && Clock::now() - reading > kSlowLook)
            continue;
        if (!seen) {
            if (++vanished > 3) // gone each time it is looked at, yet there each time it is made
                sys::sleepFor(kPoll);
            continue; // released meanwhile
        }
        const std::optional<LockOwner> owner = parseOwner(seen->content);
        const bool nameless = !owner && seen->readable;
        const std::string identity = identityOf(*seen);
        if (identity != watched) {
            watched = identity;
            ageWhenSeen = 0;
            if (!(owner && ProcessGone(owner->machine, owner->pid)))
                if (const auto now = shareNow(directory, name))
                    ageWhenSeen = secondsBetween(seen->time, *now);
            // Counted from the probe's answer: a probe that waits (a share
            // that pauses) has its wait in the share's age already, and
            // counting it here too would judge a live lock stale.
            seenSince = Clock::now();
        }
        const double age = ageWhenSeen + std::chrono::duration<double>(Clock::now() - seenSince).count();
        const bool stale = (owner && ProcessGone(owner->machine, owner->pid)) ||
                           age >= (nameless ? kNamelessStaleAfter : kStaleAfter).count();
        if (stale) {
            // Moved aside first: of two PCs taking it over, one moves it.
            const std::string aside = notice.Beside(MovedAsideName(name)).Path();
            if (sys::rename(path.c_str(), aside.c_str()) != 0) {
                if (errno == ENOENT) {
                    // Another PC took it over first; again and again, the
                    // server is not itself: the next look waits a moment.
                    if (++vanished > 3)
                        sys::sleepFor(kPoll);
                    continue;
                }
                if (error)
                    *error = errno;
                return nullptr;
            }
            const std::optional<Seen> moved = readLock(aside);
            if (moved && identityOf(*moved) == watched) {
                sys::unlink(aside.c_str());
                staleOwner = owner ? owner : LockOwner{};
            } else if (!putBackRetrying(aside, path)) {
                // A fresh lock was moved and another made meanwhile; both
                // holders now overlap, which needs three PCs at one moment.
                if (errno == EEXIST) {
                    sys::unlink(aside.c_str());
                } else {
                    // Left out of its name: this save gives up rather than
                    // make a lock beside the live one it moved.
                    if (error)
                        *error = errno;
                    return nullptr;
                }
            }
            continue;
        }
        // A nameless lock is named within a round trip, or stale soon:
        // worth waiting for also when not waiting for a busy one.
        if (wait == Wait::No && !nameless) {
            if (error)
                *error = 0;
            return nullptr;
        }
        if (waiting)
            waiting->busy = true;
        sys::sleepFor(kPoll);
    }
}

bool NoticeLock::named()
{
    if (!m_named)
        m_named = m_naming.valid() && m_naming.get();
    return *m_named;
}

bool NoticeLock::stillNamesHolder() const
{
    // Only its text counts here, which a FUSE client reads without a look
    // at its attributes.
    FileDescriptor file(sys::open(m_path.c_str(), io::kLookFlags | O_NOFOLLOW));
    sys::Attributes info;
    std::string content;
    return file.valid() && io::ReadFresh(file.get(), info, 256, content, &m_client) && content == m_content;
}

bool NoticeLock::letGo()
{
    if (!m_held)
        return false;
    m_held = false;
    named(); // removed only once its name is written, so it cannot come back
    if (m_readBack.valid())
        m_readBack.wait();
    return true;
}

void NoticeLock::Release()
{
    if (letGo())
        removeIfOurs();
}

void NoticeLock::removeIfOurs() const
{
    const auto held = Clock::now() - m_started;
    // On a local disk a lock held this briefly cannot have been taken over.
    if (!m_client.onNetwork && held < kReleaseUnchecked) {
        removeRetrying(m_path);
        return;
    }
    // Held this long, it is stale to every PC already and may be another's
    // by now; one that the read-back found taken over is another's.
    if (held >= kStaleAfter || (m_stillOurs && !*m_stillOurs))
        return;
    // Read first: a lock taken over is left alone. Then moved to a name of
    // this holder's own and read there: a removal by name could land after
    // a takeover (late, or between the read and itself) and remove the
    // taker's lock, whereas a move that lands so takes it only out of its
    // name, and it is put back at once. A save's own check reads what it
    // moves aside, so even a lock that two PCs held at once costs no text.
    if (!stillNamesHolder())
        return;
    const std::string &aside = m_releaseAside;
    if (!renameRetrying(m_path, aside))
        return; // gone already, or left to go stale
    const std::optional<Seen> moved = readLock(aside);
    if (!moved)
        return;
    if (moved->readable && moved->content == m_content) {
        removeRetrying(aside);
        return;
    }
    // Another holder's: back in place, unless a newer lock took the name;
    // then it goes with the leftovers once stale.
    putBackRetrying(aside, m_path);
}

void NoticeLock::ReleaseAfterwards(std::unique_ptr<NoticeLock> lock, std::vector<std::string> leftovers)
{
    if (!lock)
        return;
    if (!lock->m_client.onNetwork) {
        // A local removal takes microseconds.
        for (const std::string &leftover : leftovers)
            removeRetrying(leftover);
        lock->Release();
        return;
    }
    // The removals run in a process apart: a share that stops answering
    // them then holds that process, not this one, at its exit.
    const auto release = [leftovers = std::move(leftovers)](NoticeLock &held) {
        held.letGo();
        sys::runApart([&] {
            for (const std::string &leftover : leftovers)
                removeRetrying(leftover);
            held.removeIfOurs();
        });
    };
    const std::shared_ptr<NoticeLock> releasing(std::move(lock));
    if (!pendingReleases().Start([releasing, release] { release(*releasing); }))
        release(*releasing); // no thread to spare: released here
}

bool NoticeLock::WaitForReleases(std::chrono::milliseconds limit) { return pendingReleases().WaitAll(limit); }

void NoticeLock::ReadBackBeside()
{
    if (m_held && m_client.onNetwork && !m_readBack.valid() && named())
        m_readBack = sys::async(std::launch::async, [this] { return stillNamesHolder(); });
}

bool NoticeLock::InTime() const { return m_held && Clock::now() - m_started < kHoldLimit; }

bool NoticeLock::MayStillRename()
{
    if (m_readBack.valid())
        m_stillOurs = m_readBack.get();
    if (!named() || !InTime() || (m_stillOurs && !*m_stillOurs))
        return false;
    if (m_client.onNetwork && !m_stillOurs)
        m_stillOurs = stillNamesHolder(); // read back once per save
    return !m_stillOurs || *m_stillOurs;
}

std::optional<struct timespec> NoticeLock::ShareTime() const
{
    sys::Attributes info;
    if (!io::FreshAttributes(-1, m_path.c_str(), info))
        return std::nullopt;
    return info.st_mtim;
}

} // namespace notices
