// Cutting a notice text into lines.

#include "notice_file.h"

namespace notices {

LineList SplitNoticeLines(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    LineList lines;
    size_t start = 0;
    const size_t size = text.size();
    while (start < size) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + ((text[end] == '\r' && end + 1 < size && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

} // namespace notices
