// Writing and reading back: lines built from the input are encoded to CP932
// and decoded and split again. The result must be the same lines, with the
// characters that CP932 stores as look-alikes replaced by what it reads back;
// or, when a character has no CP932 form, encoding must throw NoticeError
// and that character must also fail on its own.

#include "notice_file.h"
#include "utf8_check.h"

#include <cstddef>
#include <cstdint>
#include <map>

namespace {

// Characters CP932 stores as another character's bytes, and what reading gives.
const std::map<unsigned, unsigned> kLookAlikes = {
    {0x301C, 0xFF5E}, // 〜 -> ～
    {0x2212, 0xFF0D}, // − -> －
    {0x2014, 0x2015}, // — -> ―
    {0x2016, 0x2225}, // ‖ -> ∥
    {0x00A2, 0xFFE0}, // ¢ -> ￠
    {0x00A3, 0xFFE1}, // £ -> ￡
    {0x00AC, 0xFFE2}, // ¬ -> ￢
    {0x005C, 0x00A5}, // \ -> ¥ (both are 0x5C, which a CP932 notice shows as ¥)
    {0x203E, 0x007E}, // ‾ -> ~ (0x7E, the overline in JIS X 0201)
};

// Reads the input as a little program that picks characters from ranges a
// notice is likely to hold, plus anything at all.
class CharacterSource {
public:
    CharacterSource(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_position >= m_size; }
    unsigned byte() { return m_position < m_size ? m_data[m_position++] : 0; }
    unsigned number(unsigned count) // 0 .. count-1 from two bytes
    {
        const unsigned high = byte();
        return ((high << 8) | byte()) % count;
    }
    // A code point, or 0 for "end the line".
    unsigned next()
    {
        static const unsigned kLookAlikeList[] = {0x301C, 0x2212, 0x2014, 0x2016, 0x00A2,
                                                  0x00A3, 0x00AC, 0x00A5, 0x203E, 0x005C};
        switch (byte() % 16) {
        case 0: return 0;
        case 1: return 0x20 + number(0x5F);              // printable ASCII
        case 2: return 1 + number(0x7F);                 // any ASCII but NUL (CR/LF dropped below)
        case 3: return 0xFF61 + number(0x3F);            // half-width katakana
        case 4: return 0x3041 + number(0x56);            // hiragana
        case 5: return 0x30A1 + number(0x5A);            // katakana
        case 6: return 0x4E00 + number(0x5200);          // CJK ideographs
        case 7: return 0xFF01 + number(0x5E);            // full-width forms
        case 8: return 0x2000 + number(0x0C00);          // punctuation and symbols
        case 9: return kLookAlikeList[number(10)];
        case 10: return 0xA0 + number(0x60);             // Latin-1
        case 11: return 0x3000 + number(0x40);           // CJK punctuation
        case 12: return 0xE000 + number(0x1900);         // private use (user-defined area)
        case 13: return 0x1F300 + number(0x300);         // emoji
        case 14: return 0xE0000 + number(0x80);          // tags
        default: return 1 + number(0x10FFFF);            // anything
        }
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_position = 0;
};

bool isUsable(unsigned codePoint)
{
    return codePoint != '\r' && codePoint != '\n' && codePoint != 0 && codePoint <= 0x10FFFF &&
           !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
}

bool encodes(const notices::LineList &lines)
{
    try {
        (void)notices::EncodeNoticeLines(lines);
        return true;
    } catch (const notices::NoticeError &) {
        return false;
    }
}

bool holdsNonAscii(std::string_view bytes)
{
    for (unsigned char c : bytes)
        if (c >= 0x80)
            return true;
    return false;
}

// Non-ASCII bytes all in A1..DF: CP932 half-width katakana, which the reader takes as CP932.
bool onlyHalfWidthKatakana(std::string_view bytes)
{
    for (unsigned char c : bytes)
        if (c >= 0x80 && (c < 0xA1 || c > 0xDF))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    CharacterSource source(data, size);
    notices::LineList lines(1);
    notices::LineList expected(1);
    std::vector<unsigned> characters;
    while (!source.empty()) {
        const unsigned codePoint = source.next();
        if (codePoint == 0) {
            lines.emplace_back();
            expected.emplace_back();
            continue;
        }
        if (!isUsable(codePoint))
            continue;
        characters.push_back(codePoint);
        fuzzcheck::AppendUtf8(lines.back(), codePoint);
        const auto lookAlike = kLookAlikes.find(codePoint);
        fuzzcheck::AppendUtf8(expected.back(), lookAlike == kLookAlikes.end() ? codePoint : lookAlike->second);
    }

    std::string bytes;
    try {
        bytes = notices::EncodeNoticeLines(lines);
    } catch (const notices::NoticeError &error) {
        // Some single character must be the one CP932 lacks.
        for (unsigned codePoint : characters) {
            std::string single;
            fuzzcheck::AppendUtf8(single, codePoint);
            if (!encodes({single}))
                return 0;
        }
        fuzzcheck::Fail("encoding failed although every character encodes on its own", lines.front());
    }

    // Every line ends in CR LF, and nothing else is CR, LF or NUL.
    size_t lineEnds = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0')
            fuzzcheck::Fail("encoded bytes hold a NUL", bytes);
        if (bytes[i] == '\r') {
            if (i + 1 >= bytes.size() || bytes[i + 1] != '\n')
                fuzzcheck::Fail("CR without LF in the encoded bytes", bytes);
            ++lineEnds;
        } else if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
            fuzzcheck::Fail("LF without CR in the encoded bytes", bytes);
        }
    }
    if (lineEnds != lines.size())
        fuzzcheck::Fail("not one CR LF per line", bytes);

    const notices::LineList readBack = notices::SplitNoticeLines(notices::DecodeNoticeBytes(bytes));
    notices::LineList wanted = expected;
    if (fuzzcheck::IsWellFormedUtf8(bytes) && holdsNonAscii(bytes) && !onlyHalfWidthKatakana(bytes)) {
        // CP932 bytes that happen to be well-formed UTF-8 (beyond pairs of
        // half-width katakana) are read as UTF-8, as the reading rule says;
        // then the lines are those bytes as UTF-8.
        wanted.clear();
        for (size_t start = 0; start < bytes.size();) {
            const size_t end = bytes.find("\r\n", start);
            wanted.push_back(bytes.substr(start, end - start));
            start = end + 2;
        }
    }
    if (readBack != wanted) {
        std::string shown;
        for (const std::string &line : lines)
            shown += line + "|";
        fuzzcheck::Fail("lines read back differ from the lines written", shown);
    }
    return 0;
}
