#include "notice_generator.h"

#include <random>

namespace bench {
namespace {

const char *const kPhrases[] = {
    "本日の朝会は体育館で行います。", "一年生は八時二十分までに集合してください。", "持ち物：上履き、筆記用具、連絡帳。",
    "保健室からのお知らせがあります。", "図書委員は昼休みに図書室へ集まってください。", "明日は午前授業です。",
    "給食の献立が変更になりました。", "雨天の場合、運動会は来週に延期します。", "落とし物が職員室に届いています。",
    "部活動の終了時刻は午後五時です。", "三年生の進路説明会は第二理科室で。", "交通安全週間が始まります。",
    "ﾃｽﾄ範囲は教科書の十二ページから。", "校外学習の費用は1,200円です。", "提出期限：4月9日（金）",
};

// Bytes of the line in CP932 with its CR LF: ASCII and half-width katakana
// take one byte, every other character here two.
size_t cp932Size(const std::string &line)
{
    size_t size = 2;
    for (size_t i = 0; i < line.size();) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(line[i + k]); };
        if (byte(0) < 0x80) {
            size += 1;
            i += 1;
        } else {
            const bool halfWidthKana = byte(0) == 0xEF && ((byte(1) == 0xBD && byte(2) >= 0xA1) || byte(1) == 0xBE);
            size += halfWidthKana ? 1 : 2;
            i += 3; // the phrases hold no other sequence lengths
        }
    }
    return size;
}

std::string makeLine(std::mt19937 &random, size_t minimumBytes)
{
    std::string line;
    const size_t phraseCount = sizeof kPhrases / sizeof kPhrases[0];
    while (line.size() < minimumBytes)
        line += kPhrases[random() % phraseCount];
    return line;
}

} // namespace

notices::LineList MakeNoticeLines(size_t bytes)
{
    std::mt19937 random(20100409);
    notices::LineList lines;
    size_t total = 0;
    while (total < bytes) {
        // Short lines fit on one row; every third line is a paragraph of
        // about 110 to 170 characters, three to four rows in the editor.
        const bool paragraph = lines.size() % 3 == 2;
        std::string line = makeLine(random, paragraph ? 330 + random() % 180 : 20 + random() % 30);
        total += cp932Size(line);
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace bench
