#pragma once
// The two large notices that the kill test and its helper process save in turn.

#include "notice_file.h"

#include <cstdio>

namespace notice_texts {

// About 2 MiB of CP932 each, of different lengths, every line numbered, so that
// a cut, a mix of the two or a stale copy cannot pass as either.
inline notices::LineList LargeNotice(int which)
{
    constexpr int kLineCount = 2000;
    constexpr int kRepeats = 24;
    const std::string phrase = which == 0 ? "朝会のお知らせ：体育館に集合してください。ﾌｧｲﾙ"
                                          : "連絡事項〜全校集会は中止です。持ち物−上履き";
    std::string body;
    for (int i = 0; i < kRepeats; ++i)
        body += phrase;
    notices::LineList lines;
    lines.reserve(kLineCount);
    char number[32];
    for (int i = 0; i < kLineCount; ++i) {
        std::snprintf(number, sizeof number, "%c%06d ", which == 0 ? 'A' : 'B', i);
        lines.push_back(number + body);
    }
    return lines;
}

} // namespace notice_texts
