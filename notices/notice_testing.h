#pragma once
// Entry points for the tests and the benchmarks, which the program does not
// call: View looks with FindNotice, Save saves with SaveNotice.

#include "notice_file.h"

#include <string>
#include <string_view>

namespace notices {

// Replaces the notice at path with bytes, whatever it holds now.
void WriteNoticeBytes(const std::string &path, std::string_view bytes);

// EncodeNoticeLines, then WriteNoticeBytes.
void WriteNoticeLines(const std::string &path, const LineList &lines);

// True when any directory entry (file, directory, link, ...) exists at
// path, or the text of a cut-off replace of it: what FindNotice answers
// without reading the notice. A name that cannot be there finds nothing.
// Throws "ﾌｧｲﾙ %s は開けません" when the look-up itself fails.
bool NoticeExists(const std::string &path);

// True when path is a directory (following links); the working directory's
// look in NoticePathInWorkingDirectory.
bool IsExistingDirectory(const std::string &path);

} // namespace notices
