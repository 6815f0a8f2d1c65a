// Reading a notice file.

#include "notice_file.h"

#include "file_io.h"
#include "notice_lock.h"
#include "notice_recovery.h"
#include "notice_replace.h"
#include "temporary_name.h"

#include <cerrno>
#include <chrono>
#include <thread>

namespace notices {
namespace {

// The whole text of the open entry; throws unless it is a regular file read whole.
std::string readOpened(const io::FileDescriptor &file, const std::string &path)
{
    sys::Attributes info;
    std::string bytes;
    if (!io::ReadFresh(file.get(), info, kMaxNoticeBytes, bytes))
        throw NoticeError(CannotOpenMessage(path));
    return bytes;
}

// A missing notice is looked for again every kPauseWhileLocked, up to
// kLooksWhileLocked times (2 s), while a save holds its lock.
constexpr auto kPauseWhileLocked = std::chrono::milliseconds(100);
constexpr int kLooksWhileLocked = 20;

// True when something is at path; asked of the server by an open, as a
// client may answer a plain look from its cache.
bool entryExists(const std::string &path)
{
    const io::FileDescriptor file(sys::open(path.c_str(), io::kLookFlags | O_NOFOLLOW));
    return file.valid() || errno != ENOENT;
}

} // namespace

std::string CannotOpenMessage(const std::string &path) { return "ﾌｧｲﾙ " + path + " は開けません"; }

std::string ReadNoticeFile(const std::string &path)
{
    // Only regular files are read; a FIFO at the path does not block.
    const io::FileDescriptor file(sys::open(path.c_str(), io::kLookFlags | sys::kDenyWriters));
    if (!file.valid())
        throw NoticeError(CannotOpenMessage(path));
    return readOpened(file, path);
}

FoundNotice FindNotice(const std::string &path)
{
    // One open answers both whether the notice is there and what it holds.
    const io::FileDescriptor file(sys::open(path.c_str(), io::kLookFlags | sys::kDenyWriters));
    if (file.valid())
        return {true, readOpened(file, path)};
    if (io::NameFindsNothing(errno))
        return {}; // a path too long, or a name the file system refuses, finds nothing
    if (errno != ENOENT)
        throw NoticeError(CannotOpenMessage(path));
    sys::Attributes info;
    if (sys::lstat(path.c_str(), &info) == 0)
        throw NoticeError(CannotOpenMessage(path)); // a link to nothing: an entry that cannot be read
    if (errno != ENOENT)
        throw NoticeError(CannotOpenMessage(path));
    const Recovered recovered = RecoverInterruptedReplace(path, CannotOpenMessage(path));
    if (recovered.text)
        return {true, *recovered.text};
    if (recovered.inPlace)
        return {true, ReadNoticeFile(path)};
    // A save may have moved the notice aside just before the first look and
    // put its text in place, removed what it moved aside and released its
    // lock before the listing; and a client that caches listings (sshfs) may
    // not show what a save moved aside yet. The notice is looked for once
    // more, and again while a lock stands, for a moment.
    const std::string lock = LockOf(FolderEntry::At(path)).Path();
    for (int look = 0; look < kLooksWhileLocked; ++look) {
        const bool locked = entryExists(lock);
        if (locked)
            sys::sleepFor(kPauseWhileLocked);
        const io::FileDescriptor again(sys::open(path.c_str(), io::kLookFlags | sys::kDenyWriters));
        if (again.valid())
            return {true, readOpened(again, path)};
        if (errno != ENOENT)
            throw NoticeError(CannotOpenMessage(path));
        if (!locked)
            break;
    }
    return {};
}

LineList ReadNoticeLines(const std::string &path) { return SplitNoticeLines(DecodeNoticeBytes(ReadNoticeFile(path))); }

} // namespace notices
