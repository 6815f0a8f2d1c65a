// What a look at the folder puts right: a replace cut off after its client
// removed the old notice is finished, and temporaries that killed saves left
// behind are removed. Guarantees: only committed complete texts are put in
// place, only under the notice's lock, and never over a notice; nothing is
// removed that is a notice's only copy or a temporary of a save at work.

#include "notice_recovery.h"

#include "file_io.h"
#include "notice_lock.h"
#include "notice_replace.h"
#include "notice_testing.h"
#include "temporary_name.h"

#include <cerrno>
#include <memory>

namespace notices {
namespace {

using io::FileDescriptor;

// Older than this by the share's clock, a temporary is a leftover: no save
// takes a day.
constexpr time_t kClearlyOld = 24 * 60 * 60;

// The text of a committed temporary in the open folder, with its time;
// nullopt when it is too large, no regular file or gone. *complete tells
// whether it is the text its name describes: a save commits only complete
// texts, so one that is not, named as a notice moved aside, was moved by a
// move aside that arrived late and holds the notice that stood then. Throws
// failure when it cannot be looked at or read: then nobody can tell whether
// it holds a notice's only copy.
std::optional<std::string> committedText(int folder, const std::string &entryName, struct timespec *changed,
                                         bool *complete, const std::string &failure)
{
    const auto parsed = ParseTemporaryName(entryName);
    if (!parsed || !parsed->committed || !parsed->length)
        return std::nullopt;
    FileDescriptor file(sys::openat(folder, entryName.c_str(), io::kLookFlags | O_NOFOLLOW));
    if (!file.valid() && (errno == ENOENT || errno == ELOOP))
        return std::nullopt;
    sys::Attributes info;
    if (!file.valid() || !io::FreshAttributes(file.get(), nullptr, info))
        throw NoticeError(failure);
    if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kMaxNoticeBytes)
        return std::nullopt;
    std::string bytes;
    if (!io::ReadWhole(file.get(), info, kMaxNoticeBytes, bytes))
        throw NoticeError(failure);
    *complete = bytes.size() == *parsed->length && Crc32(bytes) == parsed->crc;
    if (changed)
        *changed = info.st_mtim;
    return bytes;
}

bool later(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool ownedBy(const TemporaryName &temporary, const std::optional<LockOwner> &owner)
{
    return owner && KnownMachine(owner->machine) && temporary.machine == owner->machine && temporary.pid == owner->pid;
}

// The names in directory of the temporaries of notice name. Throws failure
// when the folder cannot be read; a folder that is gone holds none.
std::vector<std::string> temporariesOf(const std::string &directory, const std::string &name,
                                       const std::string &failure)
{
    std::vector<std::string> found;
    const io::Listing listed = io::ListFolder(directory, [&](std::string_view entryName) {
        if (entryName.front() == '.' && NoticeNameOfTemporary(entryName) == name)
            found.emplace_back(entryName);
    });
    if (listed == io::Listing::CannotOpen && errno == ENOENT)
        return {};
    if (listed != io::Listing::Done)
        throw NoticeError(failure);
    return found;
}

// The whole text of the file at path; nullopt when it cannot be read.
std::optional<std::string> textAt(int folder, const char *path)
{
    FileDescriptor file(sys::openat(folder, path, io::kLookFlags | O_NOFOLLOW));
    sys::Attributes info;
    std::string bytes;
    if (!file.valid() || !io::ReadRegularFile(file.get(), info, kMaxNoticeBytes, bytes) || !S_ISREG(info.st_mode))
        return std::nullopt;
    return bytes;
}

// A notice moved aside by a late move, found while the notice exists (under
// the lock): the notice was put in place after that move, so the text aside
// is an older one, and recovery, which puts such a text back first, must no
// longer see it. It is removed when the notice holds the same text (a
// put-back that linked it and could not remove its name), else renamed out
// of the temporaries' names, ".NAME.kept-<random>~", for a person to read.
// True when entryName was such an aside and is gone from its name.
bool setAsideLateMove(int folder, const std::string &entryName, const std::string &noticePath)
{
    bool complete = true;
    std::optional<std::string> text;
    try {
        text = committedText(folder, entryName, nullptr, &complete, {});
    } catch (const NoticeError &) {
        return false;
    }
    if (!text || complete)
        return false;
    const std::optional<std::string> notice = textAt(AT_FDCWD, noticePath.c_str());
    if (!notice)
        return false; // the notice cannot be read now: recovery may still need the aside
    if (*notice == *text)
        return sys::unlinkat(folder, entryName.c_str(), 0) == 0;
    const std::string kept = "." + io::BaseName(noticePath) + ".kept-" + RandomToken() + "~";
    return io::RenameWithoutReplacing(folder, entryName.c_str(), kept.c_str());
}

// Removes the leftovers among a notice's temporaries, under its lock.
// afterRecovery: a recovery has just put the newest text in place, so every
// other complete committed text is superseded. Removed at once, none is left
// as the source of a plain rename that a Samba client still holds back (a
// failed save's put-back, a stalled put), which would replace the notice.
void removeLeftovers(const std::string &directory, const std::string &noticeName,
                     const std::vector<std::string> &temporaries, const NoticeLock &lock, bool afterRecovery = false)
{
    if (temporaries.empty())
        return;
    const std::optional<struct timespec> shareNow = lock.ShareTime();
    FileDescriptor folder(sys::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return;
    const std::string noticePath = FolderEntry{directory, noticeName}.Path();
    for (const std::string &temporary : temporaries) {
        sys::Attributes info;
        if (const std::optional<LockOwner> taker = MovedAsideBy(temporary)) {
            // A takeover cut off between moving a stale lock aside and removing it.
            if (NoticeNameOfLock(temporary) == noticeName &&
                sys::fstatat(folder.get(), temporary.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                (ProcessGone(taker->machine, taker->pid) ||
                 (shareNow && shareNow->tv_sec - info.st_mtim.tv_sec > kStaleAfter.count())))
                sys::unlinkat(folder.get(), temporary.c_str(), 0);
            continue;
        }
        const auto parsed = ParseTemporaryName(temporary);
        if (!parsed || parsed->notice != noticeName ||
            sys::fstatat(folder.get(), temporary.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (parsed->aside && parsed->length && setAsideLateMove(folder.get(), temporary, noticePath))
            continue;
        bool leftover = ownedBy(*parsed, lock.StaleOwner()) || ProcessGone(parsed->machine, parsed->pid) ||
                        (shareNow && shareNow->tv_sec - info.st_mtim.tv_sec > kClearlyOld) ||
                        (afterRecovery && parsed->committed);
        // A committed temporary that is not the text its name describes holds
        // a text cut short: it is kept, for a person to read.
        if (leftover && parsed->committed && parsed->length) {
            bool complete = false;
            try {
                leftover = committedText(folder.get(), temporary, nullptr, &complete, {}) && complete;
            } catch (const NoticeError &) {
                leftover = false;
            }
        }
        // The notice must still be there, fresh from the server, right now:
        // then this temporary is not its only copy.
        sys::Attributes notice;
        if (leftover && io::FreshAttributes(-1, noticePath.c_str(), notice))
            sys::unlinkat(folder.get(), temporary.c_str(), 0);
    }
}

} // namespace

Recovered RecoverInterruptedReplace(const std::string &target, const std::string &failure, NoticeLock *held)
{
    const std::string directory = io::ParentDirectory(target);
    const std::string name = io::BaseName(target);
    Recovered recovered;
    const std::vector<std::string> temporaries = temporariesOf(directory, name, failure);
    if (temporaries.empty())
        return recovered;

    std::unique_ptr<NoticeLock> taken;
    std::optional<LockOwner> lastHolder;
    if (held) {
        lastHolder = held->StaleOwner();
    } else {
        taken = NoticeLock::Take(directory, name, NoticeLock::Wait::No);
        lastHolder = taken ? taken->StaleOwner() : LockHolder(directory, name);
    }

    FileDescriptor folder(sys::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        throw NoticeError(failure);
    // A notice moved aside by a move that arrived late (its text is not the
    // one its name describes) stood in the notice's place when the move
    // landed, after every save that had held the lock until then: it is the
    // newest text there is, whether or not its save lives to put it back.
    // Else the lock's holder committed last: every save recovers before it
    // commits. Of its texts, the one it committed beats the notice it moved
    // aside (which keeps its own, older time; a client may tell times in
    // seconds). A save's own text is put in place only when complete: one
    // that is not what its name describes was cut short.
    std::string newest;
    struct timespec newestTime {};
    int newestRank = -1;
    for (const std::string &temporary : temporaries) {
        const auto parsed = ParseTemporaryName(temporary);
        struct timespec changed {};
        bool complete = false;
        std::optional<std::string> text = committedText(folder.get(), temporary, &changed, &complete, failure);
        if (!text || !(complete || parsed->aside))
            continue;
        const bool owned = ownedBy(*parsed, lastHolder);
        const int rank = !complete ? 3 : owned ? (parsed->aside ? 1 : 2) : 0;
        if (rank > newestRank ||
            (rank == newestRank &&
             (later(changed, newestTime) || (!later(newestTime, changed) && temporary > newest)))) {
            newest = temporary;
            newestTime = changed;
            newestRank = rank;
            recovered.text = std::move(text);
        }
    }
    if (newest.empty() || !(held || taken))
        return recovered;
    recovered.inPlace = io::RenameWithoutReplacing(folder.get(), newest.c_str(), name.c_str());
    if (!recovered.inPlace) {
        sys::Attributes info;
        recovered.inPlace = sys::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (recovered.inPlace)
            recovered.text.reset(); // another notice came first: that one counts
    }
    if (recovered.inPlace) // the lock is held and the listing made: tidy up at once
        removeLeftovers(directory, name, temporaries, held ? *held : *taken, recovered.text.has_value());
    return recovered;
}

bool NoticeExists(const std::string &path)
{
    sys::Attributes info;
    if (sys::lstat(path.c_str(), &info) == 0)
        return true;
    if (io::NameFindsNothing(errno))
        return false;
    if (errno != ENOENT)
        throw NoticeError(CannotOpenMessage(path));
    const Recovered recovered = RecoverInterruptedReplace(path, CannotOpenMessage(path));
    return recovered.inPlace || recovered.text;
}

std::string NoticeNameOfTemporary(std::string_view entryName)
{
    const auto parsed = ParseTemporaryName(entryName);
    return parsed ? parsed->notice : std::string();
}

bool TemporaryHoldsNotice(const std::string &directory, const std::string &entryName)
{
    FileDescriptor folder(sys::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        throw NoticeError(CannotOpenMessage(directory));
    bool complete = false;
    const auto parsed = ParseTemporaryName(entryName);
    return committedText(folder.get(), entryName, nullptr, &complete, CannotOpenMessage(directory)) &&
           (complete || parsed->aside);
}

void RemoveLeftoverTemporaries(const std::string &directory, const std::string &noticeName,
                               const std::vector<std::string> &temporaries)
{
    const std::unique_ptr<NoticeLock> lock = NoticeLock::Take(directory, noticeName, NoticeLock::Wait::No);
    if (lock) // else a save is at work, or the folder cannot be written: next time
        removeLeftovers(directory, noticeName, temporaries, *lock);
}

} // namespace notices
