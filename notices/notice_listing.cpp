#include "notice_listing.h"

#include <dirent.h>

#include <string_view>
#include <unordered_map>

namespace notices {

std::vector<bool> EntriesPresent(const std::string &directory, const std::vector<std::string> &names)
{
    std::vector<bool> present(names.size(), false);
    if (names.empty())
        return present;
    // The few wanted names are looked up for each entry, so a folder of
    // thousands of notices costs one pass with no copy of any entry's name.
    std::unordered_map<std::string_view, std::vector<size_t>> wanted;
    wanted.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        wanted[names[i]].push_back(i);

    DIR *listing = ::opendir(directory.c_str());
    if (!listing)
        return present;
    size_t found = 0;
    while (const dirent *entry = ::readdir(listing)) {
        const auto match = wanted.find(std::string_view(entry->d_name));
        if (match == wanted.end())
            continue;
        for (const size_t index : match->second) {
            if (!present[index]) {
                present[index] = true;
                ++found;
            }
        }
        if (found == names.size())
            break;
    }
    ::closedir(listing);
    return present;
}

} // namespace notices
