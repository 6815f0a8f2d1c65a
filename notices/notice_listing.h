#pragma once
// Which notices are in a folder, found by one listing of it. The date
// picker's calendar marks the days that have a notice this way, every time
// it opens, so that notices saved from another computer show up too.

#include <string>
#include <vector>

namespace notices {

// present[i] is true when the directory holds an entry (of any kind) named
// exactly names[i], or a save's complete temporary of names[i] while the
// notice itself is missing (a replace that was cut off, put back in place by
// the next look at the notice). Only such temporaries are opened; leftovers
// of killed saves beside a notice that exists are removed. A directory that
// is gone holds nothing; one that cannot be listed throws
// "ﾌｧｲﾙ %s は開けません" naming it.
std::vector<bool> NoticesPresent(const std::string &directory, const std::vector<std::string> &names);

} // namespace notices
