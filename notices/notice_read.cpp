// Reading a notice file.

#include "notice_file.h"

#include "file_io.h"
#include "notice_replace.h"
#include "temporary_name.h"

#include <cerrno>

namespace notices {
namespace {

// The whole text of the open entry; throws unless it is a regular file read whole.
std::string readOpened(const io::FileDescriptor &file, const std::string &path)
{
    struct stat info;
    std::string bytes;
    if (!io::FreshAttributes(file.get(), nullptr, info) || !S_ISREG(info.st_mode) ||
        !io::ReadWhole(file.get(), info, kMaxNoticeBytes, bytes))
        throw NoticeError(CannotOpenMessage(path));
    return bytes;
}

} // namespace

std::string CannotOpenMessage(const std::string &path) { return "ﾌｧｲﾙ " + path + " は開けません"; }

std::string ReadNoticeFile(const std::string &path)
{
    // Only regular files are read; a FIFO at the path does not block.
    const io::FileDescriptor file(::open(path.c_str(), io::kLookFlags));
    if (!file.valid())
        throw NoticeError(CannotOpenMessage(path));
    return readOpened(file, path);
}

FoundNotice FindNotice(const std::string &path)
{
    // One open answers both whether the notice is there and what it holds.
    const io::FileDescriptor file(::open(path.c_str(), io::kLookFlags));
    if (file.valid())
        return {true, readOpened(file, path)};
    if (errno != ENOENT)
        throw NoticeError(CannotOpenMessage(path));
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0)
        throw NoticeError(CannotOpenMessage(path)); // a link to nothing: an entry that cannot be read
    if (errno != ENOENT)
        throw NoticeError(CannotOpenMessage(path));
    const Recovered recovered = RecoverInterruptedReplace(path, CannotOpenMessage(path));
    if (recovered.text)
        return {true, *recovered.text};
    if (recovered.inPlace)
        return {true, ReadNoticeFile(path)};
    return {};
}

LineList ReadNoticeLines(const std::string &path) { return SplitNoticeLines(DecodeNoticeBytes(ReadNoticeFile(path))); }

} // namespace notices
