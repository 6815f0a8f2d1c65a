#include "notice_listing.h"

#include "file_io.h"
#include "notice_lock.h"
#include "notice_recovery.h"
#include "notice_replace.h"
#include "system_calls.h"
#include "temporary_name.h"

#include <cerrno>

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace notices {
namespace {

std::string upperCase(std::string_view name)
{
    std::string upper(name);
    for (char &character : upper)
        if (character >= 'a' && character <= 'z')
            character = static_cast<char>(character - 'a' + 'A');
    return upper;
}

} // namespace

std::vector<bool> NoticesPresent(const std::string &directory, const std::vector<std::string> &names)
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
    // Where names match without case, a notice's entry is matched by its
    // name in upper case, as the notices are named.
    std::unordered_map<std::string, std::vector<size_t>> wantedWithoutCase;
    if (sys::kNamesIgnoreCase)
        for (size_t i = 0; i < names.size(); ++i)
            wantedWithoutCase[upperCase(names[i])].push_back(i);

    std::unordered_map<std::string, std::vector<std::string>> temporaries; // by notice name
    std::unordered_set<std::string> locked; // a save may be at work: between its move aside and its put, or just past them
    const io::Listing listed = io::ListFolder(directory, [&](std::string_view entryName) {
        if (entryName.front() == '.') {
            std::string notice = NoticeNameOfTemporary(entryName);
            if (!notice.empty() && wanted.count(notice) != 0)
                temporaries[std::move(notice)].emplace_back(entryName);
            notice = NoticeNameOfLock(entryName);
            if (!notice.empty() && wanted.count(notice) != 0) {
                auto &ofNotice = temporaries[notice]; // a lock, perhaps of a killed save
                if (IsMovedAsideLock(entryName))
                    ofNotice.emplace_back(entryName);
                else
                    locked.insert(std::move(notice));
            }
            return;
        }
        if (sys::kNamesIgnoreCase) {
            const auto match = wantedWithoutCase.find(upperCase(entryName));
            if (match != wantedWithoutCase.end())
                for (const size_t index : match->second)
                    present[index] = true;
            return;
        }
        const auto match = wanted.find(entryName);
        if (match != wanted.end())
            for (const size_t index : match->second)
                present[index] = true;
    });
    // A folder that is gone, or whose name cannot be there, holds nothing.
    if (listed == io::Listing::CannotOpen && (errno == ENOENT || io::NameFindsNothing(errno)))
        return present;
    if (listed != io::Listing::Done)
        throw NoticeError(CannotOpenMessage(directory));

    for (const auto &[notice, ofNotice] : temporaries) {
        const std::vector<size_t> &indexes = wanted.find(notice)->second;
        // Beside a notice, leftovers and a stale lock go. Beside none, a
        // stale lock stays while a temporary may be a cut-off replace's: it
        // tells whose replace was the last.
        if (present[indexes.front()] || (ofNotice.empty() && locked.count(notice) == 0)) {
            RemoveLeftoverTemporaries(directory, notice, ofNotice);
            continue;
        }
        bool marked = false;
        for (const std::string &temporary : ofNotice) {
            if (TemporaryHoldsNotice(directory, temporary)) {
                marked = true;
                break;
            }
        }
        // A save may have put its text in place since the listing, and
        // removed the notice it moved aside: the notice is looked for once
        // more, by an open the server answers.
        if (!marked) {
            const std::string path = FolderEntry{directory, notice}.Path();
            const io::FileDescriptor again(sys::open(path.c_str(), io::kLookFlags | O_NOFOLLOW));
            if (!again.valid() && errno != ENOENT)
                throw NoticeError(CannotOpenMessage(directory));
            marked = again.valid();
        }
        if (marked)
            for (const size_t index : indexes)
                present[index] = true;
    }
    return present;
}

} // namespace notices
