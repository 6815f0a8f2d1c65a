#pragma once
// Saving a notice without ever losing one, on a local disk or on a staff-room
// share, whichever client reaches it, also when PCs save at once; see
// notice_replace.cpp for the steps and notice_recovery.h for what a look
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

std::string CannotCreateMessage(const std::string &path);
std::string WriteErrorMessage();

} // namespace notices
