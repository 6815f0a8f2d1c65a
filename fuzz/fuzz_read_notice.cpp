// Reading a notice: raw file bytes -> encoding detection and decoding ->
// line splitting. Every line must be well-formed UTF-8 without CR, LF or NUL,
// and the lines must not hold more text than the bytes could give.

#include "notice_file.h"
#include "utf8_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const std::string text = notices::DecodeNoticeBytes(bytes);
    if (!fuzzcheck::IsWellFormedUtf8(text))
        fuzzcheck::Fail("decoded text is not well-formed UTF-8", text);
    if (text.find('\0') != std::string::npos)
        fuzzcheck::Fail("decoded text holds a NUL", text);
    // One input byte gives at most one U+FFFD or one 3-byte character.
    if (text.size() > 3 * size)
        fuzzcheck::Fail("decoded text is out of proportion to the input", text);

    const notices::LineList lines = notices::SplitNoticeLines(text);
    size_t total = 0;
    for (const std::string &line : lines) {
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            fuzzcheck::Fail("a line holds CR, LF or NUL", line);
        if (!fuzzcheck::IsWellFormedUtf8(line))
            fuzzcheck::Fail("a line is not well-formed UTF-8", line);
        total += line.size() + 1;
    }
    if (total > text.size() + 1)
        fuzzcheck::Fail("the lines hold more than the text", text);
    // Splitting the raw bytes directly must not fail either (the splitter
    // sees whatever a caller hands it).
    (void)notices::SplitNoticeLines(bytes);
    return 0;
}
