// The safe replace of a notice NAME in its folder, as every PC sharing the
// folder performs it. Guarantees:
// - a save either shows an error or leaves the notice holding its new text;
// - a crash anywhere leaves the complete old or new text;
// - a save never overwrites a text it could not check, or one saved
//   elsewhere since its editor read the notice, without asking its user;
// - no file call of a save that reaches the server late (after its lock was
//   taken over, or after its process died) destroys a text: the save never
//   renames over the notice. It moves the notice aside to a name of its own
//   and puts its text in the free place with a rename that the server itself
//   refuses when a notice is there again;
// - a save whose check found no notice never replaces one that exists,
//   whatever a client's cache said.
//
// Files beside the notice (temporary_name.h, notice_lock.h):
//   .NAME.<id>-<length>-<crc32>.w~   a save's new text, before its check
//   .NAME.<id>-<length>-<crc32>~     committed: a complete text that recovery
//                                    may put in place. Also the notice moved
//                                    aside, named after the text its save's
//                                    check read.
//   .NAME.lock~                      held from a save's check to its rename
//
// Steps of a save, and what a crash (power, kill, lost network) at each leaves:
//
// 1. Look: open the notice once, through its links, for its folder and mode.
//    A read-only notice, or one that cannot be looked at, ends the save with
//    an error. Crash: nothing has changed.
// 2. On two threads at once:
//    a. write the uncommitted temporary beside the notice: made exclusively
//       with the notice's mode, written, flushed, closed;
//    b. take the lock (waiting while another save holds it, taking over a
//       stale one), then open the notice and read it whole, with attributes
//       fresh from the server. A notice found missing is first recovered
//       (below). A notice found read-only ends the save with an error.
//       Over sshfs, whose cached sizes a concurrent write of the same client
//       keeps stale, the notice is opened only after 2a's writes, and read
//       with O_DIRECT past the size it is told; the lock is read back beside
//       it (notice_lock.h).
//    Crash: the old notice, an uncommitted temporary, maybe the lock. That
//    temporary is never put in place; it and the lock go as leftovers.
// 3. Check, under the lock: the notice as now read must hold what the editor
//    read, or already what is saved. Otherwise the temporary is removed, the
//    lock released, and the user asked; はい starts again at 1, with the text
//    now read as the one the user agreed to overwrite. A notice that cannot
//    be read whole ends the save with an error. Nothing is renamed once the
//    lock has been held for kHoldLimit. Crash: as in 2.
// 4. Aside, once both threads are done (the temporary written, flushed and
//    closed; the check passed): rename the notice to a committed temporary's
//    name of its own that describes the text the check read. No rename over
//    anything: the name is new. What the move took is read back and
//    compared with what the check read: a lock that two PCs held at once
//    (a late or failed call of a third PC, a client that told two PCs they
//    made it) then costs no text, and a check that found no notice (a
//    client's cache may have hidden one) learns what is there. A text the
//    user has not agreed to is put back and asked about as in 3; when it
//    cannot go back, or this save's temporary cannot be removed, the save
//    ends with an error instead of asking. The notice is missing from its
//    name only from this move to the put (6): the move, that read (one
//    round trip for a notice of a few KiB, plus a look-up and an open on a
//    FUSE client) and, on Samba's clients, the commit.
//    Crash: no notice, the old text aside (committed) and the uncommitted
//    temporary: the next look puts the old text back.
// 5. Commit, only where the client's rename may remove a target it meets
//    (Samba's client library, in GVfs and smbnetfs, which have no hard links
//    and no RENAME_NOREPLACE of their own): rename the temporary to its
//    committed name, so that a PC that finds the notice missing puts this
//    text in place itself.
//    Crash: no notice, the old text aside and the new one committed: the next
//    look puts the new text in place (it was committed last).
// 6. Put: into the free place without replacing: renameat2 RENAME_NOREPLACE;
//    where a client lacks it (sshfs), a hard link, whose temporary name is
//    removed later; on Samba's clients a plain rename of the committed
//    temporary, which finds no target to remove. A place taken meanwhile
//    puts the old text back and tries 4 to 6 once more.
//    Crash: as in 4 or 5; or the new notice, with the old text aside.
// 7. Make the rename durable: a folder fsync on a local disk; on Windows a
//    flush of the renamed notice (FlushFileBuffers). Then remove the old text
//    moved aside and release the lock; on a network share the save reports
//    first and these go on a thread of their own. Crash: the new notice, and
//    leftovers that go with the next listing.
//
// A save whose call stalls (a laptop's Wi-Fi drops with the call queued, a
// lid closed, a PC swapping) and arrives after kStaleAfter, when another PC
// (B) has taken the lock over and saved. The holder's clock counts the time
// asleep, so every step after the stalled call sees the hold limit passed,
// puts back what it moved aside and reports an error. By stalled call:
// - the check's read: it reads B's text; the user is asked, or the save ends.
// - 4, the move aside: it moves B's saved text aside; the save puts it back.
// - 5, the commit: names only its own temporary.
// - 6, the put: B found the notice missing and put back the text aside (or,
//   on Samba's clients, the committed new text) before it saved; the late put
//   then finds B's notice in the place and is refused by the server, or finds
//   its committed temporary gone and moves nothing.
// - 7 and the lock's release: remove only this save's own files; the lock
//   is moved to a name of this holder's own and removed only when it holds
//   this holder's line, else put back (notice_lock.h).
// B's saved text is thus never lost unless its user answered はい over it.
// A late move aside whose save never puts it back (its process ended during
// the stall, its PC lost power, the put-back failed) leaves B's text under a
// name that describes another text: recovery puts exactly such a text back
// first (below), so View shows B's text and the calendar marks the day.
//
// Recovery, wherever a notice is found missing (View, Save; the calendar
// marks the day): the newest text beside the notice is put back. View shows
// it, and, under the lock, it is renamed into the notice's place, never over
// a notice that has appeared meanwhile. The newest is, in turn: a notice
// moved aside by a late move (its text is not the one its name describes: it
// stood in the notice's place after every save before the move); the
// committed text of the lock's holder, live or stale (it was committed last:
// every save recovers before it commits); the notice that holder moved
// aside; else the complete committed text with the latest time. A notice
// moved aside keeps its own time, older than its save's committed text.
// Once that text is in place, every other complete committed text beside
// the notice is removed at once: each is older, and none stays as the source
// of a plain rename that a Samba client still holds back (a failed save's
// put-back, a stalled put), which would otherwise land over the notice.
//
// Overlaps between PCs running this program:
// - Two saves: the lock puts their checks and renames one after the other;
//   the later save's check reads the earlier one's text and asks its user.
// - A save and a recovery: a recovery renames only under the lock and only
//   committed temporaries, which exist only past a check that passed and
//   when the user was asked, after はい, or as a notice moved aside.
// - Leftovers are removed by the calendar's listing, under the lock, while
//   the notice exists (looked at again before each removal): the temporaries
//   of a stale lock's holder, of a process of this boot and pid namespace
//   that no longer runs, and any a day older than the share's clock, read
//   from the lock it has just made, says. No PC's own clock decides. A
//   committed temporary is read first, and kept unless it is the text its
//   name describes.
// Versions before the move aside take the same lock and rename over the
// notice; they read a notice moved aside as a committed temporary and
// recover it, and their own late rename is what this protocol cannot stop.
// Versions before the lock never put an uncommitted temporary in place and
// never remove one.

#include "notice_replace.h"

#include "file_io.h"
#include "notice_lock.h"
#include "notice_recovery.h"
#include "notice_testing.h"
#include "system_calls.h"
#include "temporary_name.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace notices {
namespace {

using io::FileDescriptor;

// The file a save must write: path itself, or, when path is a symbolic link,
// the file it finally points to, so that the link stays. Empty for a loop.
std::string followLinks(const std::string &path)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        sys::Attributes info;
        if (sys::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = sys::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size())
            return {};
        target.resize(static_cast<size_t>(length));
        current = target.front() == '/' ? target : sys::joinedPath(io::ParentDirectory(current), target);
    }
    return {};
}

// Step 1: where the notice's file is and what it is, with one open when it
// is a plain notice. Opening it also has sshfs ask the server for it afresh
// rather than keep answering from its own cache. Throws on anything but "no
// such file".
NoticeLook lookAt(const std::string &path)
{
    NoticeLook look;
    look.target = path;
    FileDescriptor file(sys::open(path.c_str(), io::kLookFlags | O_NOFOLLOW));
    if (!file.valid() && errno == ELOOP) {
        look.target = followLinks(path);
        if (look.target.empty())
            throw NoticeError(CannotCreateMessage(path));
        file.reset(sys::open(look.target.c_str(), io::kLookFlags | O_NOFOLLOW));
    }
    if (!file.valid()) {
        if (errno == ENOENT)
            return look;
        // A notice that may be written but not read: its attributes by path.
        if (errno != EACCES || !io::FreshAttributes(-1, look.target.c_str(), look.attributes))
            throw NoticeError(CannotCreateMessage(path));
        look.exists = true;
        return look;
    }
    if (!io::FreshAttributes(file.get(), nullptr, look.attributes))
        throw NoticeError(CannotCreateMessage(path));
    look.exists = true;
    return look;
}

// A notice without any write bit is read-only, also for root, who would
// otherwise be allowed to replace it.
bool writable(const std::string &target, const sys::Attributes &attributes)
{
    const mode_t mode = attributes.st_mode;
    return S_ISREG(mode) && (mode & 0222) != 0 &&
           (sys::geteuid() == 0 || sys::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0);
}

void checkWritable(const std::string &path, const NoticeLook &now)
{
    if (now.exists && !writable(now.target, now.attributes))
        throw NoticeError(CannotCreateMessage(path));
}

// A written and closed temporary, and what the client of its folder can do.
struct Temporary {
    std::string path;
    io::ClientAbilities client;
};

// The save's new text on its way to the notice's place: its temporary, the
// bytes it holds, and the save's own files that go once it is in place.
struct NewText {
    Temporary temporary;
    std::string_view bytes;
    std::vector<std::string> leftovers;
};

// What a save's check expects the notice to hold: nothing is checked
// (whatever is there is replaced), no notice (the user read none), or the
// text the user read.
class Expectation {
public:
    static Expectation Unchecked() { return Expectation(false, std::nullopt); }
    static Expectation NoNotice() { return Expectation(true, std::nullopt); }
    static Expectation Text(std::string asRead) { return Expectation(true, std::move(asRead)); }
    // NoNotice or Text: what the user read, nullopt when there was no notice.
    static Expectation Read(std::optional<std::string> asRead)
    {
        return asRead ? Text(std::move(*asRead)) : NoNotice();
    }

    // False when whatever the notice holds is replaced.
    bool Checked() const { return m_checked; }
    // True when the notice as it is now holds neither what the user read
    // nor newBytes (NoticeChangedSince). Only for a checked save.
    bool ChangedIn(const NoticeLook &now, std::string_view newBytes) const
    {
        return NoticeChangedSince(now, m_asRead, newBytes);
    }

private:
    Expectation(bool checked, std::optional<std::string> asRead) : m_checked(checked), m_asRead(std::move(asRead)) {}

    bool m_checked;
    std::optional<std::string> m_asRead;
};

// What a pass of a save found: its text put in place, or the notice changed
// elsewhere (its text, or no notice), which the user is asked about.
class Found {
public:
    static Found Saved() { return Found(true, std::nullopt); }
    static Found Changed(std::optional<std::string> notice) { return Found(false, std::move(notice)); }

    bool WasSaved() const { return m_saved; }
    // The check of a save that the user agreed to: it overwrites exactly the
    // notice found.
    Expectation Agreed() && { return Expectation::Read(std::move(m_notice)); }

private:
    Found(bool saved, std::optional<std::string> notice) : m_saved(saved), m_notice(std::move(notice)) {}

    bool m_saved;
    std::optional<std::string> m_notice;
};

// Set once a save's own writes are done, on whatever path, true when its
// text was written: the check waits for it over sshfs.
class WritesDone {
public:
    WritesDone() : m_done(m_promise.get_future().share()) {}
    ~WritesDone() { Set(false); }
    void Set(bool written)
    {
        if (!m_set) {
            m_set = true;
            m_promise.set_value(written);
        }
    }
    sys::SharedFuture<bool> Future() const { return m_done; }

private:
    sys::Promise<bool> m_promise;
    sys::SharedFuture<bool> m_done;
    bool m_set = false;
};

// Step 2a. Throws when the temporary cannot be written. writesDone is set
// once its text is written: what follows (flush, mode, close) writes no data.
Temporary writeTemporary(const std::string &path, const NoticeLook &before, std::string_view bytes,
                         WritesDone &writesDone, io::FileSystemOnce &fileSystem)
{
    const FolderEntry notice = FolderEntry::At(before.target);
    // Made with the notice's permissions, so the new text is never readable
    // by more people than the old; a new notice gets 0666 less the umask.
    const mode_t wanted = before.exists ? (before.attributes.st_mode & 07777) : 0666;
    FileDescriptor file;
    Temporary temporary;
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temporary.path = notice.Beside(MakeTemporaryName(notice.name, bytes, TemporaryKind::Uncommitted)).Path();
        file.reset(sys::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, wanted & 0777));
        if (!file.valid() && errno != EEXIST)
            break;
    }
    if (!file.valid())
        throw NoticeError(CannotCreateMessage(path));

    // Asked before writing, while the attributes from the creation are still
    // fresh in the kernel, so this costs no round trip on a network mount.
    sys::Attributes made {};
    sys::fstat(file.get(), &made);
    temporary.client = io::AbilitiesOf(fileSystem.Of(made.st_dev));
    const bool textWritten = io::WriteAll(file.get(), bytes);
    writesDone.Set(textWritten);
    if (!textWritten || sys::fsync(file.get()) != 0) {
        file.reset();
        sys::unlink(temporary.path.c_str());
        throw NoticeError(WriteErrorMessage());
    }
    // Only what the creation did not already give costs a call: the umask may
    // have narrowed who can read and write it, and root keeps the notice's
    // owner. Execute bits, which mean nothing for a text and which Samba's
    // clients derive from DOS attributes, are left as the creation made
    // them. Failures are harmless: some clients can set neither.
    if (before.exists) {
        if ((made.st_mode & 07666) != (wanted & 07666))
            sys::fchmod(file.get(), wanted);
        if (sys::geteuid() == 0 && (made.st_uid != before.attributes.st_uid || made.st_gid != before.attributes.st_gid)) {
            [[maybe_unused]] const int ignored = sys::fchown(file.get(), before.attributes.st_uid, before.attributes.st_gid);
        }
    }
    // Closed before the rename: an SMB server refuses to rename a file that
    // is still open, and a FUSE mount hides one renamed while open.
    if (sys::close(file.release()) != 0) {
        sys::unlink(temporary.path.c_str());
        throw NoticeError(WriteErrorMessage());
    }
    return temporary;
}

// Thrown where a save that the user gave up stops: before the notice is touched.
struct GivenUp {};

// What step 2b found, under the lock.
struct Checked {
    std::unique_ptr<NoticeLock> lock;
    NoticeLook now;
};

// How often the check opens the notice again while a client's cached size
// disagrees with what it reads (about 1.2 s of pauses in all).
constexpr int kReopensForCachedSize = 5;

// Where step 4 moves the notice at target: a committed temporary's name
// that describes expected, the text the check read.
std::string asideName(const std::string &target, std::string_view expected)
{
    const FolderEntry notice = FolderEntry::At(target);
    return notice.Beside(MakeTemporaryName(notice.name, expected, TemporaryKind::Aside)).Path();
}

// Step 2b. Throws when the lock cannot be made or the notice cannot be read
// whole. Without a check, only the lock is taken.
Checked lockAndRead(const std::string &path, const Expectation &expectation,
                    sys::SharedFuture<bool> temporaryWritten, LockWaiting *waiting, io::FileSystemOnce *fileSystem)
{
    const bool reading = expectation.Checked();
    Checked checked;
    int error = 0;
    checked.lock = NoticeLock::Take(io::ParentDirectory(path), io::BaseName(path), NoticeLock::Wait::UntilFreeOrStale,
                                    &error, waiting, fileSystem);
    if (!checked.lock && error == ECANCELED)
        throw GivenUp();
    if (!checked.lock)
        throw NoticeError(CannotCreateMessage(path));
    if (waiting && waiting->GivenUp())
        throw GivenUp(); // the lock came as the user gave up: nothing is touched yet
    // sshfs answers a look from its own cache (20 s) when another write of
    // this client raced the refresh that its open makes, and the kernel then
    // reads no further than that cached size: a text that only grew would
    // read as the old one. There the check opens the notice only once the
    // lock's and the temporary's writes are done, reads past the size it is
    // told with O_DIRECT, which asks the server, and opens the notice again
    // until the two agree (another program may write through the client).
    const bool cachedSizes = checked.lock->Client().cachedSizes;
    if (cachedSizes && reading) {
        checked.lock->Named();
        temporaryWritten.wait();
        // The lock is read back beside the check: both then overlap the
        // temporary's flush and close, which the rename waits for anyway.
        checked.lock->ReadBackBeside();
    }
    int reopened = 0;
    for (int attempt = 0; reading && attempt < 2; ++attempt) {
        NoticeLook &now = checked.now;
        now = {};
        now.target = path;
        // Through the notice's links: their final file holds the text.
        const int flags = io::kLookFlags | (cachedSizes ? O_DIRECT : 0);
        FileDescriptor file(sys::open(path.c_str(), flags | O_NOFOLLOW));
        const bool linked = !file.valid() && errno == ELOOP;
        if (linked)
            file.reset(sys::open(path.c_str(), flags));
        if (file.valid()) {
            std::string bytes;
            if (!io::FreshAttributes(file.get(), nullptr, now.attributes) || !S_ISREG(now.attributes.st_mode))
                throw NoticeError(CannotCreateMessage(path));
            if (!io::ReadWhole(file.get(), now.attributes, kMaxNoticeBytes, bytes)) {
                if (errno == EAGAIN && cachedSizes && ++reopened <= kReopensForCachedSize) {
                    file.reset();
                    sys::sleepFor(std::chrono::milliseconds(20 << reopened));
                    --attempt;
                    continue;
                }
                throw NoticeError(CannotCreateMessage(path));
            }
            now.exists = true;
            now.bytes = std::move(bytes);
            return checked;
        }
        if (errno != ENOENT)
            throw NoticeError(CannotCreateMessage(path));
        // Missing: a replace cut off after its client removed the notice is
        // finished first, so that its text is what this save checks against.
        const std::string target = followLinks(path);
        if (target.empty() || attempt > 0)
            return checked;
        const Recovered recovered = RecoverInterruptedReplace(target, CannotCreateMessage(path), checked.lock.get());
        // A text to put back that did not go in place (an SMB server refused
        // while another PC read it): saving as if there were no notice would
        // let its late put, or a later recovery, replace this save's text.
        if (recovered.text && !recovered.inPlace)
            throw NoticeError(CannotCreateMessage(path));
        if (!recovered.inPlace)
            return checked;
    }
    return checked;
}

// True when the file at path holds exactly bytes.
bool holds(const std::string &path, std::string_view bytes)
{
    FileDescriptor file(sys::open(path.c_str(), io::kLookFlags));
    sys::Attributes info;
    std::string now;
    return file.valid() && io::FreshAttributes(file.get(), nullptr, info) && S_ISREG(info.st_mode) &&
           io::ReadWhole(file.get(), info, kMaxNoticeBytes, now) && now == bytes;
}

bool gone(const std::string &path)
{
    sys::Attributes info;
    return sys::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// Step 5: the committed name of an uncommitted temporary, which a PC that
// finds the notice missing puts in its place.
bool commit(Temporary &temporary)
{
    const FolderEntry uncommitted = FolderEntry::At(temporary.path);
    const std::string committed = uncommitted.Beside(CommittedName(uncommitted.name)).Path();
    if (committed == temporary.path)
        return true;
    if (sys::rename(temporary.path.c_str(), committed.c_str()) != 0)
        return false;
    temporary.path = committed;
    return true;
}

// Puts a notice moved aside back in its place, never over one that has
// appeared meanwhile: then it stays where it is, a committed temporary that
// recovery and the leftover removal read before anything is done with it.
// False when it stayed aside.
bool putBack(const std::string &aside, const std::string &target)
{
    return aside.empty() || io::RenameWithoutReplacing(AT_FDCWD, aside.c_str(), target.c_str());
}

// Removes a save's own temporary, tried again for a second: an SMB server
// refuses while another PC has it open. False when it is still there.
bool removeTemporary(const std::string &path)
{
    for (int attempt = 0;; ++attempt) {
        if (sys::unlink(path.c_str()) == 0 || errno == ENOENT)
            return true;
        if (attempt >= 20)
            return false;
        sys::sleepFor(std::chrono::milliseconds(50));
    }
}

// The text a file moved aside holds; nullopt when it cannot be read whole.
std::optional<std::string> textOf(const std::string &path)
{
    FileDescriptor file(sys::open(path.c_str(), io::kLookFlags | O_NOFOLLOW));
    sys::Attributes info;
    std::string bytes;
    if (!file.valid() || !io::ReadFresh(file.get(), info, kMaxNoticeBytes, bytes) || !S_ISREG(info.st_mode))
        return std::nullopt;
    return bytes;
}

// Steps 4 to 6: the notice moved aside, what that move found, and the new
// text put in the free place without replacing. Returns Saved when the text
// is in place; else what the move found, which the user is asked about.
// Throws when the save cannot go on.
Found replaceNotice(const std::string &path, const std::string &target, const Expectation &expectation,
                    Checked &checked, NewText &text)
{
    NoticeLock &lock = *checked.lock;
    Temporary &temporary = text.temporary;
    const std::string_view bytes = text.bytes;
    const auto fail = [&](const std::string &aside) -> Found {
        putBack(aside, target);
        removeTemporary(temporary.path);
        throw NoticeError(CannotCreateMessage(path));
    };
    // Replacing whatever is there (unchecked), the check read nothing.
    const std::string expected = checked.now.bytes      ? *checked.now.bytes
                                 : expectation.Checked() ? std::string()
                                                         : textOf(target).value_or(std::string());
    // A place that another notice took between the move and the put (a
    // client that removes and renames lost a race) is tried once more.
    for (int round = 0;; ++round) {
        // Step 4: aside, under a name that describes the text the check read,
        // once the temporary is closed: the notice is missing only between
        // this move and the put. A late move takes whatever is there then,
        // which is put back.
        std::string aside = asideName(target, expected);
        if (sys::moveAside(target.c_str(), aside.c_str()) != 0) {
            if (errno != ENOENT)
                return fail({});
            aside.clear();
        }
        if (!lock.InTime())
            return fail(aside);
        if (expectation.Checked()) {
            // What the move took is read, not assumed to be what the check
            // read: a lock that two PCs held at once (a late or failed call
            // of a third, a client that said "created" to two) then costs
            // no text, only a question. A check that found no notice may
            // have been told so by a client's cache, and the move finds what
            // came since.
            NoticeLook moved;
            moved.exists = !aside.empty();
            if (moved.exists)
                moved.bytes = textOf(aside);
            if (moved.exists && !moved.bytes)
                return fail(aside);
            if (expectation.ChangedIn(moved, bytes)) {
                // The user is asked only once nothing of this save is left
                // that could come in place: else it ends in an error.
                if (!putBack(aside, target) || !removeTemporary(temporary.path))
                    throw NoticeError(CannotCreateMessage(path));
                return Found::Changed(std::move(moved.bytes));
            }
        }
        // Step 5, where the client's own rename may replace (Samba's, also
        // where GVfs makes RENAME_NOREPLACE of a look and a rename): committed
        // first, so that a PC that finds the notice missing puts this text in
        // place itself, and a rename that arrives after that finds nothing to move.
        if (temporary.client.renameMayReplace && (!commit(temporary) || !lock.InTime()))
            return fail(aside);
        // Step 6: into the free place, in one step that the server refuses
        // when another notice has appeared there.
        io::Put put = io::PutWithoutReplacing(AT_FDCWD, temporary.path.c_str(), target.c_str(), temporary.client);
        if (put == io::Put::NotAtomic) {
            if (!commit(temporary) || !lock.InTime())
                return fail(aside);
            put = sys::rename(temporary.path.c_str(), target.c_str()) == 0 ? io::Put::Done : io::Put::Failed;
        }
        if ((put == io::Put::Exists || put == io::Put::Failed) && gone(temporary.path) && holds(target, bytes))
            put = io::Put::Done; // another PC put this very text in place from the committed temporary
        if (put == io::Put::Done || put == io::Put::DoneLinked) {
            if (put == io::Put::DoneLinked)
                text.leftovers.push_back(temporary.path);
            if (!aside.empty())
                text.leftovers.push_back(aside);
            return Found::Saved();
        }
        // A place taken between the move and the put: once more, unless the
        // notice moved aside could not go back (a second round would find no
        // notice, and ask about it).
        if (!putBack(aside, target) || round > 0 || gone(temporary.path) || !lock.InTime())
            return fail({});
    }
}

// One pass of steps 1 to 7. Returns Saved when saved; else what the check
// found.
Found attempt(const std::string &path, const Expectation &expectation, std::string_view bytes,
              LockWaiting *waiting = nullptr)
{
    // 2b starts first: taking the lock overlaps the look and the writing.
    std::optional<NoticeLook> looked;
    std::optional<Temporary> written;
    WritesDone writesDone;
    io::FileSystemOnce fileSystem; // of the folder, looked up by whichever file is made first
    auto checking = sys::async(std::launch::async, lockAndRead, path, std::cref(expectation), writesDone.Future(),
                               waiting, &fileSystem);
    try {
        looked = lookAt(path);
        checkWritable(path, *looked);
        written = writeTemporary(path, *looked, bytes, writesDone, fileSystem);
    } catch (...) {
        writesDone.Set(false); // the check may be waiting for it
        try {
            checking.get();
        } catch (...) { // the check's own error: the save's error is reported
        }
        throw;
    }
    const NoticeLook &before = *looked;
    NewText text{std::move(*written), bytes, {}};
    Temporary &temporary = text.temporary;
    Checked checked;
    try {
        checked = checking.get();
        if (!expectation.Checked())
            checked.now = before;
        checkWritable(path, checked.now);
    } catch (...) {
        sys::unlink(temporary.path.c_str());
        throw;
    }
    // A check that found no notice is settled by what the move aside finds.
    if (expectation.Checked() && checked.now.exists && expectation.ChangedIn(checked.now, bytes)) {
        sys::unlink(temporary.path.c_str());
        return Found::Changed(std::move(checked.now.bytes));
    }
    if (!checked.lock->MayStillRename()) {
        sys::unlink(temporary.path.c_str());
        throw NoticeError(CannotCreateMessage(path));
    }
    Found found = replaceNotice(path, before.target, expectation, checked, text);
    if (!found.WasSaved())
        return found;
    io::MakeRenameDurable(before.target, temporary.client); // step 7
    NoticeLock::ReleaseAfterwards(std::move(checked.lock), std::move(text.leftovers));
    return found;
}

} // namespace

std::string CannotCreateMessage(const std::string &path) { return "ﾌｧｲﾙ " + path + " を作成できません"; }

std::string WriteErrorMessage() { return "ｽﾄﾘｰﾑへの書き込みｴﾗｰ"; }

bool NoticeChangedSince(const NoticeLook &now, const std::optional<std::string> &asRead, std::string_view newBytes)
{
    if (!now.exists)
        return asRead.has_value();
    if (!now.bytes)
        return true; // what cannot be read cannot be said to be unchanged
    return (!asRead || *now.bytes != *asRead) && *now.bytes != newBytes;
}

bool SaveNotice(const std::string &path, const std::optional<std::string> &asRead, std::string_view bytes,
                const std::function<bool()> &confirmOverwrite, LockWaiting *waiting)
{
    Expectation agreed = Expectation::Read(asRead);
    for (;;) {
        std::optional<Found> found;
        try {
            found = attempt(path, agreed, bytes, waiting);
        } catch (const GivenUp &) {
            return false;
        }
        if (found->WasSaved())
            return true;
        // Asked without the lock; the answer covers only the text now found.
        if (!confirmOverwrite())
            return false;
        agreed = std::move(*found).Agreed();
    }
}

void WriteNoticeBytes(const std::string &path, std::string_view bytes)
{
    attempt(path, Expectation::Unchecked(), bytes);
}

void WriteNoticeLines(const std::string &path, const LineList &lines)
{
    // Encode first: a character CP932 cannot hold stops the save before any file is touched.
    WriteNoticeBytes(path, EncodeNoticeLines(lines));
}

} // namespace notices
