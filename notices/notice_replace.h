#pragma once
// Saving a notice without ever losing one, on a local disk or on a staff-room
// share, whichever client reaches it; see notice_replace.cpp for the steps.

#include "notice_file.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace notices {

// What is at a notice path now, found with one open of it.
struct NoticeLook {
    std::string target;               // the file a save writes: the path, or the final target of its links
    bool exists = false;              // an entry is at target
    struct stat attributes {};        // fresh from the file system, when it exists
    std::optional<std::string> bytes; // its bytes, when it is a regular file that could be read
};

// Looks at the notice at path, following its links; when the notice is
// missing, first finishes a replace that was cut off there. withBytes also
// reads its bytes. Throws "ﾌｧｲﾙ %s を作成できません" for a loop of links.
NoticeLook LookAtNotice(const std::string &path, bool withBytes);

// View's look-up: true when any directory entry (file, directory, link, ...)
// exists at path, after finishing a replace that was cut off there.
bool NoticeExists(const std::string &path);

// True when the notice as it is now no longer holds what was read from it
// (asRead; nullopt when there was none) and does not already hold newBytes:
// it was saved elsewhere in between. An entry that cannot be read is left for
// the save itself to report.
bool NoticeChangedSince(const NoticeLook &now, const std::optional<std::string> &asRead, std::string_view newBytes);

// Save: writes bytes as the notice at path, unless the notice was changed
// elsewhere since asRead and confirmOverwrite() answers false; then nothing
// is written and it returns false. Throws NoticeError when the save fails;
// the notice then holds its complete old or new text.
bool SaveNotice(const std::string &path, const std::optional<std::string> &asRead, std::string_view bytes,
                const std::function<bool()> &confirmOverwrite);

// Replaces the notice at path with bytes, whatever it holds now.
void WriteNoticeBytes(const std::string &path, std::string_view bytes);

// EncodeNoticeLines, then WriteNoticeBytes.
void WriteNoticeLines(const std::string &path, const LineList &lines);

// Finishes a replace of the notice at target that was cut off after its old
// text was removed: the newest temporary that holds a complete text is put in
// its place. True when a notice is at target afterwards.
bool RecoverInterruptedReplace(const std::string &target);

// For a folder listing. The notice name that a save's temporary entryName
// belongs to; empty when it is no temporary of a save.
std::string NoticeNameOfTemporary(std::string_view entryName);

// True when the temporary in directory holds the complete text that its name describes.
bool TemporaryIsComplete(const std::string &directory, const std::string &entryName);

// Removes those of a notice's temporaries that killed or failed saves left
// behind, while the notice itself exists: then none of them is its only copy.
void RemoveLeftoverTemporaries(const std::string &directory, const std::string &noticeName,
                               const std::vector<std::string> &temporaries);

} // namespace notices
