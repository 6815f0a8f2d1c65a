#pragma once
// The notice file of one date: its name and place in the working directory,
// whether an entry exists there, and reading its lines (notice_path.cpp,
// notice_read.cpp, encoding.cpp, lines.cpp). Saving is in notice_replace.h.
//
// Everything here is plain C++ (the conversion is glibc's iconv on Linux and
// the system's code page 932 on Windows); texts are UTF-8 in memory and
// CP932 (Japanese Windows Shift_JIS) on disk. Failures are thrown as
// NoticeError, whose message is the Japanese text shown to the user.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace notices {

using LineList = std::vector<std::string>;

class NoticeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "2010/04/09" -> "2010-04-09.TXT": only the first two "/" become "-".
std::string NoticeFileName(std::string_view dateText);

// The working directory and the file name joined by one separator ("/";
// "\\" on Windows), as sys::joinedPath joins them.
std::string MakeNoticePath(std::string_view workingDirectory, std::string_view dateText);

// The process's current directory, or an empty string when it no longer exists.
std::string CurrentWorkingDirectory();

// The notice path of a date text in the process's working directory as it
// is now; nullopt when the working directory no longer exists.
std::optional<std::string> NoticePathInWorkingDirectory(std::string_view dateText);

// The same, for writing, without a look at the folder (on a network mount
// that costs a round trip; the save reports a folder that is gone). Throws
// "ﾌｧｲﾙ %s を作成できません" when the process has no working directory any
// more, naming viewedPath (the path View opened), or the file alone without it.
std::string NoticePathToWrite(std::string_view dateText, const std::string &viewedPath);

// Cuts text into lines at CR LF, lone CR or lone LF. (A NUL in a file ends
// its text already in DecodeNoticeBytes.)
LineList SplitNoticeLines(std::string_view text);

// Raw file bytes -> UTF-8 text. Stops at the first NUL byte. A UTF-8 BOM, or
// bytes that are valid UTF-8 and hold non-ASCII, are read as UTF-8; anything
// else as CP932, with undecodable bytes shown as U+FFFD.
std::string DecodeNoticeBytes(std::string_view bytes);

// Lines -> CP932 bytes with CR LF after every line. Throws NoticeError naming
// the first character that CP932 cannot hold; then nothing is produced.
std::string EncodeNoticeLines(const LineList &lines);

// The bytes of the notice file at path, as they are on disk. Throws
// "ﾌｧｲﾙ %s は開けません" when it cannot be opened (missing, a directory, not a
// regular file, no permission), cannot be read whole or is larger than any
// notice can be.
std::string ReadNoticeFile(const std::string &path);

// View's one look at a notice: whether an entry exists at path and, when it
// does, its whole text. A missing notice whose replace was cut off is found
// with the text of that replace (and put back when no save is at work).
// Throws as ReadNoticeFile for an entry that cannot be read, and when the
// look itself fails with anything but "no such file".
struct FoundNotice {
    bool exists = false;
    std::string bytes;
};
FoundNotice FindNotice(const std::string &path);

std::string CannotOpenMessage(const std::string &path);

// Reads the notice file at path and cuts it into lines; throws as ReadNoticeFile.
LineList ReadNoticeLines(const std::string &path);

} // namespace notices
