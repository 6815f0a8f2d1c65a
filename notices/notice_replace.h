#pragma once
// Saving a notice without ever losing one, on a local disk or on a staff-room
// share, whichever client reaches it, also when PCs save at once; see
// notice_replace.cpp for the steps and notice_recovery.cpp for what a look
// at a folder puts right.

#include "notice_file.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include "system_calls.h"
#include <vector>

namespace notices {

class NoticeLock;
struct LockWaiting;

// What is at a notice path now.
struct NoticeLook {
    std::string target;               // the file a save writes: the path, or the final target of its links
    bool exists = false;              // an entry is at target
    sys::Attributes attributes {};        // fresh from the file system, when it exists
    std::optional<std::string> bytes; // its whole text, when it is a regular file that was read
};

// True when the notice as it is now no longer holds what was read from it
// (asRead; nullopt when there was none) and does not already hold newBytes:
// it was saved elsewhere in between. A notice whose text is not known counts
// as changed.
bool NoticeChangedSince(const NoticeLook &now, const std::optional<std::string> &asRead, std::string_view newBytes);

// Save: writes bytes as the notice at path, unless the notice was changed
// elsewhere since asRead and confirmOverwrite() answers false; then nothing
// is written and it returns false. Asks again when it changes once more
// while the user is asked. Throws NoticeError when the save fails or the
// notice cannot be checked; the notice then holds its complete old or new text.
// waiting, when given, hears whether another save's lock is waited for, and
// its givenUp stops the save while it waits (returning false, nothing written).
bool SaveNotice(const std::string &path, const std::optional<std::string> &asRead, std::string_view bytes,
                const std::function<bool()> &confirmOverwrite, LockWaiting *waiting = nullptr);

// Replaces the notice at path with bytes, whatever it holds now.
void WriteNoticeBytes(const std::string &path, std::string_view bytes);

// EncodeNoticeLines, then WriteNoticeBytes.
void WriteNoticeLines(const std::string &path, const LineList &lines);

// What a look at a missing notice found of a replace that was cut off after
// its old text was removed.
struct Recovered {
    bool inPlace = false;             // a notice is at target now
    std::optional<std::string> text;  // the text put (or, when the lock was busy, to be put) in place
};

// Finishes a replace of the notice at target that was cut off after its old
// text was removed: its newest complete committed temporary is renamed into
// place, under the notice's lock (held, or taken when free or stale). When
// another save holds the lock, the text is only returned. Throws
// NoticeError(failure) when the folder cannot be listed.
Recovered RecoverInterruptedReplace(const std::string &target, const std::string &failure, NoticeLock *held = nullptr);

// View's look-up: true when any directory entry (file, directory, link, ...)
// exists at path, or the text of a cut-off replace of it. Throws
// "ﾌｧｲﾙ %s は開けません" when the look-up itself fails.
bool NoticeExists(const std::string &path);

// For a folder listing. The notice name that a save's temporary entryName
// belongs to; empty when it is no temporary of a save.
std::string NoticeNameOfTemporary(std::string_view entryName);

// True when entryName in directory is a committed temporary that holds the
// complete text its name describes: a text that may be put in place. Throws
// "ﾌｧｲﾙ %s は開けません" naming the folder when it cannot be read.
bool TemporaryIsComplete(const std::string &directory, const std::string &entryName);

// Removes those of a notice's temporaries that killed or failed saves left
// behind, under the notice's lock and while the notice itself exists, so
// that none of them is its only copy or a save's that is still at work.
void RemoveLeftoverTemporaries(const std::string &directory, const std::string &noticeName,
                               const std::vector<std::string> &temporaries);

std::string CannotCreateMessage(const std::string &path);
std::string WriteErrorMessage();

} // namespace notices
