// Cutting a notice text into lines.

#include "notice_file.h"

namespace notices {

LineList SplitNoticeLines(std::string_view text)
{
    LineList lines;
    size_t start = 0;
    const size_t size = text.size();
    while (start < size) {
        // A plain scan: find_first_of calls memchr over the two line-end
        // characters for every byte, which made splitting cost as much as decoding.
        size_t end = start;
        while (end < size && text[end] != '\r' && text[end] != '\n')
            ++end;
        if (end == size) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + ((text[end] == '\r' && end + 1 < size && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

} // namespace notices
