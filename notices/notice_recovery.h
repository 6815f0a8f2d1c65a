#pragma once
// What a look at a folder puts right: a replace that was cut off after the
// notice was moved aside is finished, and what killed saves left behind is
// removed (notice_recovery.cpp). View's look, the calendar's listing and a
// save that finds no notice use it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace notices {

class NoticeLock;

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

// For a folder listing. The notice name that a save's temporary entryName
// belongs to; empty when it is no temporary of a save.
std::string NoticeNameOfTemporary(std::string_view entryName);

// True when entryName in directory is a committed temporary that recovery
// may put in place: a save's text that is complete (the text its name
// describes), or a notice moved aside, which is always a whole text. Throws
// "ﾌｧｲﾙ %s は開けません" naming the folder when it cannot be read.
bool TemporaryHoldsNotice(const std::string &directory, const std::string &entryName);

// Removes those of a notice's temporaries that killed or failed saves left
// behind, under the notice's lock and while the notice itself exists, so
// that none of them is its only copy or a save's that is still at work.
void RemoveLeftoverTemporaries(const std::string &directory, const std::string &noticeName,
                               const std::vector<std::string> &temporaries);

} // namespace notices
