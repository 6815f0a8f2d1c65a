#pragma once
// Which of a set of names are present in a directory, found by one listing
// of it: names only, no entry is opened or examined. The date picker's
// calendar marks the days that have a notice this way, every time it opens,
// so that notices saved from another computer show up too.

#include <string>
#include <vector>

namespace notices {

// present[i] is true when the directory holds an entry (of any kind) named
// exactly names[i]. A directory that cannot be listed holds nothing.
std::vector<bool> EntriesPresent(const std::string &directory, const std::vector<std::string> &names);

} // namespace notices
