// Naming notice files and finding them in the working directory.

#include "notice_file.h"
#include "notice_testing.h"
#include "system_calls.h"

#include <cerrno>
#include <climits>

namespace notices {

// Turns at most the first two slashes into hyphens, so "2024/05/01" gives "2024-05-01.TXT"; a date
// text with fewer slashes just gets the suffix.
std::string NoticeFileName(std::string_view dateText)
{
    std::string name(dateText);
    size_t from = 0;
    for (int replaced = 0; replaced < 2; ++replaced) {
        const size_t slash = name.find('/', from);
        if (slash == std::string::npos)
            break;
        name[slash] = '-';
        // The next search starts past the slash just replaced.
        from = slash + 1;
    }
    return name + ".TXT";
}

std::string MakeNoticePath(std::string_view workingDirectory, std::string_view dateText)
{
    return sys::joinedPath(std::string(workingDirectory), NoticeFileName(dateText));
}

// Returns an empty string when getcwd fails for any reason but a short buffer; callers must check
// for that before joining a name to it.
std::string CurrentWorkingDirectory()
{
    std::string buffer(PATH_MAX, '\0');
    while (sys::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return {};
        // ERANGE means that the path did not fit, so the buffer doubles and getcwd is asked again.
        buffer.resize(buffer.size() * 2);
    }
    // Cuts the string at getcwd's terminator; otherwise the unused zero bytes would stay part of
    // the path.
    buffer.resize(buffer.find('\0'));
    return buffer;
}

std::optional<std::string> NoticePathInWorkingDirectory(std::string_view dateText)
{
    const std::string directory = CurrentWorkingDirectory();
    // Also catches a failed getcwd, whose empty result IsExistingDirectory rejects.
    if (!IsExistingDirectory(directory))
        return std::nullopt;
    return MakeNoticePath(directory, dateText);
}

std::string NoticePathToWrite(std::string_view dateText, const std::string &viewedPath)
{
    // getcwd fails once the working directory has been removed; the message
    // then names the path View opened, the one the user knows.
    const std::string directory = CurrentWorkingDirectory();
    if (!sys::isNamedDirectory(directory)) {
        // Without a viewed path, the message names the bare file name.
        const std::string named = viewedPath.empty() ? NoticeFileName(dateText) : viewedPath;
        throw NoticeError("ﾌｧｲﾙ " + named + " を作成できません");
    }
    return MakeNoticePath(directory, dateText);
}

bool IsExistingDirectory(const std::string &path)
{
    sys::Attributes info;
    return !path.empty() && sys::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace notices
