// The Windows half of converter.h: CP932 through Windows' own table
// (MultiByteToWideChar and WideCharToMultiByte with code page 932), one
// character at a time, so that it stops at the first one it cannot convert
// as iconv does.

#include "converter.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace notices {
namespace {

// The bytes of the CP932 character that begins with first; 0 for the
// bytes 0x80, 0xA0 and 0xFD to 0xFF, which Windows maps to private
// characters and the Linux build refuses.
size_t cp932Length(unsigned char first)
{
    if (first >= 0xA1 && first <= 0xDF)
        return 1;
    if ((first >= 0x81 && first <= 0x9F) || (first >= 0xE0 && first <= 0xFC))
        return 2;
    return 0;
}

size_t utf8Length(unsigned char first)
{
    if (first >= 0xC2 && first <= 0xDF)
        return 2;
    if (first >= 0xE0 && first <= 0xEF)
        return 3;
    if (first >= 0xF0 && first <= 0xF4)
        return 4;
    return 0;
}

bool fromCp932(std::string_view character, std::string &out)
{
    wchar_t wide[2];
    const int units = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, character.data(),
                                          static_cast<int>(character.size()), wide, 2);
    if (units <= 0)
        return false;
    char utf8[8];
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, units, utf8, sizeof utf8, nullptr, nullptr);
    if (bytes <= 0)
        return false;
    out.append(utf8, static_cast<size_t>(bytes));
    return true;
}

bool toCp932(std::string_view character, std::string &out)
{
    wchar_t wide[2];
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, character.data(),
                                          static_cast<int>(character.size()), wide, 2);
    if (units <= 0)
        return false;
    char bytes[4];
    BOOL usedDefault = FALSE;
    const int length =
        WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide, units, bytes, sizeof bytes, nullptr, &usedDefault);
    if (length > 0 && !usedDefault) {
        out.append(bytes, static_cast<size_t>(length));
        return true;
    }
    // The look-alikes that Japanese text from other systems holds, written
    // as the Linux build writes them.
    static const struct {
        wchar_t character;
        const char *cp932;
    } lookAlikes[] = {
        {0x00A5, "\x5C"},     {0x203E, "\x7E"},     {0x301C, "\x81\x60"}, {0x2212, "\x81\x7C"},
        {0x2014, "\x81\x5C"}, {0x2016, "\x81\x61"}, {0x00A2, "\x81\x91"}, {0x00A3, "\x81\x92"},
        {0x00AC, "\x81\xCA"},
    };
    if (units != 1)
        return false;
    for (const auto &lookAlike : lookAlikes) {
        if (lookAlike.character == wide[0]) {
            out += lookAlike.cp932;
            return true;
        }
    }
    return false;
}

} // namespace

struct Converter::State {
    bool toCp932;
};

Converter::Converter(const char *to, const char *) : m_state(new State{std::strcmp(to, "CP932") == 0}) {}

Converter::~Converter() = default;

int Converter::convert(const char *&in, size_t &inLeft, std::string &out)
{
    while (inLeft > 0) {
        const unsigned char first = static_cast<unsigned char>(*in);
        if (first < 0x80) {
            out += static_cast<char>(first);
            ++in;
            --inLeft;
            continue;
        }
        const size_t length = m_state->toCp932 ? utf8Length(first) : cp932Length(first);
        if (length == 0)
            return EILSEQ;
        if (length > inLeft)
            return EINVAL;
        const bool converted = m_state->toCp932 ? toCp932(std::string_view(in, length), out)
                                         : fromCp932(std::string_view(in, length), out);
        if (!converted)
            return EILSEQ;
        in += length;
        inLeft -= length;
    }
    return 0;
}

} // namespace notices
