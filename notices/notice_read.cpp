// Reading a notice file.

#include "notice_file.h"

#include "file_io.h"

namespace notices {

std::string ReadNoticeFile(const std::string &path)
{
    // Only regular files are read; a FIFO at the path does not block.
    const io::FileDescriptor file(::open(path.c_str(), io::kLookFlags));
    struct stat info;
    if (!file.valid() || !io::FreshAttributes(file.get(), path.c_str(), info) || !S_ISREG(info.st_mode))
        throw NoticeError("ﾌｧｲﾙ " + path + " は開けません");
    return io::ReadToEnd(file.get(), static_cast<size_t>(info.st_size));
}

LineList ReadNoticeLines(const std::string &path) { return SplitNoticeLines(DecodeNoticeBytes(ReadNoticeFile(path))); }

} // namespace notices
