// CP932 / UTF-8 conversion of notice texts, through glibc's iconv (on
// Windows through its own code page 932): converter.h.

#include "notice_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "converter.h"

namespace notices {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kYen = "\xC2\xA5"; // U+00A5, written back as the byte 0x5C


// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF are rejected).
size_t utf8SequenceLength(std::string_view s, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    size_t length;
    unsigned char lowest = 0x80, highest = 0xBF; // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            lowest = 0xA0;
        else if (c == 0xED)
            highest = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            lowest = 0x90;
        else if (c == 0xF4)
            highest = 0x8F;
    } else {
        return 0;
    }
    if (i + length > s.size())
        return 0;
    if (byte(i + 1) < lowest || byte(i + 1) > highest)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    return length;
}

enum class Utf8Kind { Ascii, Utf8, Invalid };

bool isHalfWidthKatakana(unsigned char byte) { return byte >= 0xA1 && byte <= 0xDF; }

Utf8Kind classifyUtf8(std::string_view s)
{
    bool nonAscii = false;
    bool onlyHalfWidthKatakana = true;
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t length = utf8SequenceLength(s, i);
        if (length == 0)
            return Utf8Kind::Invalid;
        nonAscii = true;
        for (size_t k = 0; k < length; ++k)
            onlyHalfWidthKatakana = onlyHalfWidthKatakana && isHalfWidthKatakana(static_cast<unsigned char>(s[i + k]));
        i += length;
    }
    // CP932 half-width katakana in pairs such as ﾃｽ (C3 BD) also form valid
    // UTF-8; a text with no other non-ASCII byte is the CP932 the program writes.
    if (nonAscii && onlyHalfWidthKatakana)
        return Utf8Kind::Invalid;
    return nonAscii ? Utf8Kind::Utf8 : Utf8Kind::Ascii;
}

// UTF-8 with every ill-formed byte replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t length = utf8SequenceLength(s, i);
        if (length == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(s.substr(i, length));
            i += length;
        }
    }
    return out;
}

// In the Japanese fonts the notices were written with, the single byte 0x5C
// is the yen sign. iconv gives U+005C for it; the UTF-8 byte 5C can only come
// from that single byte (a trail byte 5C, as in 表 = 95 5C, is decoded with its
// lead byte), so every 5C of the decoded text becomes ¥ (C2 A5).
std::string yenForBackslash(std::string decoded)
{
    const size_t first = decoded.find('\\');
    if (first == std::string::npos)
        return decoded;
    std::string out;
    out.reserve(decoded.size() + 16);
    out.append(decoded, 0, first);
    for (size_t i = first; i < decoded.size(); ++i) {
        if (decoded[i] == '\\')
            out += kYen;
        else
            out += decoded[i];
    }
    return out;
}

std::string decodeCp932(std::string_view bytes)
{
    Converter converter("UTF-8", "CP932");
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    const char *in = bytes.data();
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        const int error = converter.convert(in, inLeft, out);
        if (error == 0)
            break;
        // An undecodable byte or a cut two-byte character: show U+FFFD and go on
        // with the next byte, so the rest of the notice stays readable.
        out += kReplacement;
        ++in;
        --inLeft;
    }
    return yenForBackslash(std::move(out));
}

std::string describeCharacter(std::string_view text, size_t offset)
{
    size_t length = utf8SequenceLength(text, offset);
    if (length == 0)
        length = 1;
    const auto b = [&](size_t k) { return static_cast<unsigned char>(text[offset + k]) & 0x3Fu; };
    unsigned codePoint = static_cast<unsigned char>(text[offset]);
    if (length == 2)
        codePoint = ((codePoint & 0x1Fu) << 6) | b(1);
    else if (length == 3)
        codePoint = ((codePoint & 0x0Fu) << 12) | (b(1) << 6) | b(2);
    else if (length == 4)
        codePoint = ((codePoint & 0x07u) << 18) | (b(1) << 12) | (b(2) << 6) | b(3);
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", codePoint);
    return "「" + std::string(text.substr(offset, length)) + "」(" + hex + ")";
}

} // namespace

std::string DecodeNoticeBytes(std::string_view bytes)
{
    bytes = bytes.substr(0, bytes.find('\0'));
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        return sanitizeUtf8(bytes.substr(kUtf8Bom.size()));
    switch (classifyUtf8(bytes)) {
    case Utf8Kind::Utf8:
        return std::string(bytes);
    case Utf8Kind::Ascii:
        // ASCII is CP932 too, the form the program writes: its 0x5C is ¥.
        return yenForBackslash(std::string(bytes));
    case Utf8Kind::Invalid:
        break;
    }
    return decodeCp932(bytes);
}

std::string EncodeNoticeLines(const LineList &lines)
{
    std::string text;
    size_t total = 0;
    for (const std::string &line : lines)
        total += line.size() + 2;
    text.reserve(total);
    for (const std::string &line : lines) {
        text += line;
        text += "\r\n";
    }
    if (classifyUtf8(text) == Utf8Kind::Ascii)
        return text;

    const auto cannotHold = [&text](size_t offset) {
        return NoticeError("文字" + describeCharacter(text, offset) +
                           " はシフトJIS (CP932) で保存できません。別の文字に置き換えてから保存してください");
    };
    // glibc's CP932 converter silently drops the tag characters U+E0000..U+E007F
    // (UTF-8 F3 A0 80 xx / F3 A0 81 xx); CP932 has no form for them.
    size_t firstTag = text.find("\xF3\xA0");
    while (firstTag != std::string::npos &&
           !(firstTag + 2 < text.size() && (text[firstTag + 2] == '\x80' || text[firstTag + 2] == '\x81')))
        firstTag = text.find("\xF3\xA0", firstTag + 1);

    // glibc's CP932 table already maps 〜 − — ‖ ¢ £ ¬ to their Windows look-alikes,
    // and ¥ (U+00A5) to 0x5C; a typed backslash U+005C is 0x5C as well.
    Converter converter("CP932", "UTF-8");
    std::string out;
    out.reserve(text.size());
    const char *in = text.data();
    size_t inLeft = text.size();
    if (converter.convert(in, inLeft, out) != 0)
        throw cannotHold(std::min(firstTag, static_cast<size_t>(in - text.data())));
    if (firstTag != std::string::npos)
        throw cannotHold(firstTag);
    return out;
}

} // namespace notices
