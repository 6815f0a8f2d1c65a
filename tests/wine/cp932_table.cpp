// cp932_table: checks cp932_cases.h on the system it runs on, through the
// notice library and through the system's own code page 932 (iconv on
// Linux, MultiByteToWideChar and WideCharToMultiByte on Windows).
// Prints one line a case: "ok", or "FAIL" with what differs; "note" lines
// show what the system's code page alone does where the notices differ.
// Exit code 0 when every case passes.

#include "cp932_cases.h"
#include "notice_file.h"

#include <cstdio>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace {

// Keeps a refusal apart from an empty result, so a report shows "(refused)" for the one and
// "(empty)" for the other. The bytes 0x81 0x60 come out as "81 60".
std::string hex(const std::optional<std::string> &bytes)
{
    if (!bytes)
        return "(refused)";
    std::string out;
    // Room for a space, two hex digits and the terminator. Reading each byte as unsigned char
    // keeps 0x81 from being sign-extended to FFFFFF81, which would not fit.
    char digits[4];
    for (const unsigned char c : *bytes) {
        std::snprintf(digits, sizeof digits, "%s%02X", out.empty() ? "" : " ", c);
        out += digits;
    }
    return out.empty() ? "(empty)" : out;
}

#ifdef _WIN32
const char kSystem[] = "Windows code page 932";

std::optional<std::wstring> toWide(unsigned codePage, const std::string &text)
{
    // MultiByteToWideChar fails on a length of zero, so without this an empty text would count as
    // refused.
    if (text.empty())
        return std::wstring();
    // With no output buffer the call only counts the UTF-16 units, and the second call fills a
    // string of that size. MB_ERR_INVALID_CHARS makes malformed input give 0 instead of a
    // replacement character.
    const int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    if (units <= 0)
        return std::nullopt;
    std::wstring wide(size_t(units), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), wide.data(), units);
    return wide;
}

// No best fit (é would become e) and no default character: what 932 cannot hold is refused.
std::optional<std::string> fromWide(unsigned codePage, const std::wstring &wide)
{
    if (wide.empty())
        return std::string();
    // For CP_UTF8 Windows rejects both WC_NO_BEST_FIT_CHARS and a pointer for the used-default
    // result, so they are passed for 932 alone.
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL *usedDefaultOut = codePage == CP_UTF8 ? nullptr : &usedDefault;
    const int length =
        WideCharToMultiByte(codePage, flags, wide.data(), int(wide.size()), nullptr, 0, nullptr, usedDefaultOut);
    if (length <= 0)
        return std::nullopt;
    std::string bytes(size_t(length), '\0');
    WideCharToMultiByte(codePage, flags, wide.data(), int(wide.size()), bytes.data(), length, nullptr, usedDefaultOut);
    // For UTF-8 this stays FALSE, as its address was never handed over.
    if (usedDefault)
        return std::nullopt;
    return bytes;
}

std::optional<std::string> systemDecode(const std::string &bytes)
{
    const auto wide = toWide(932, bytes);
    return wide ? fromWide(CP_UTF8, *wide) : std::nullopt;
}

// Goes through UTF-16: the UTF-8 bytes of é become U+00E9, which 932 lacks, so the second step
// refuses it.
std::optional<std::string> systemEncode(const std::string &text)
{
    const auto wide = toWide(CP_UTF8, text);
    return wide ? fromWide(932, *wide) : std::nullopt;
}

// What Windows makes of the bytes without MB_ERR_INVALID_CHARS, as UTF-16 code units.
std::string systemDecodeLenient(const std::string &bytes)
{
    // A reading longer than 64 units makes the call return 0 and the note say "(nothing)", so a
    // longer case needs a larger buffer.
    wchar_t wide[64];
    const int units = MultiByteToWideChar(932, 0, bytes.data(), int(bytes.size()), wide, 64);
    std::string out = "U+";
    char unit[8];
    for (int i = 0; i < units; ++i) {
        std::snprintf(unit, sizeof unit, "%s%04X", i == 0 ? "" : " U+", unsigned(wide[i]));
        out += unit;
    }
    return units > 0 ? out : "(nothing)";
}
#else
const char kSystem[] = "glibc iconv CP932";

std::optional<std::string> convert(const char *to, const char *from, const std::string &text)
{
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // UTF-8 can be longer than its CP932 source: four half-width katakana bytes become twelve,
    // within the 24 reserved here.
    std::string out(text.size() * 4 + 8, '\0');
    char *in = const_cast<char *>(text.data());
    size_t inLeft = text.size();
    char *outPtr = out.data();
    size_t outLeft = out.size();
    // An invalid sequence and a lead byte cut off at the end both return -1. The descriptor is
    // closed before that is tested, so neither path leaks it.
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == size_t(-1))
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

std::optional<std::string> systemDecode(const std::string &bytes) { return convert("UTF-8", "CP932", bytes); }
std::optional<std::string> systemEncode(const std::string &text) { return convert("CP932", "UTF-8", text); }
std::string systemDecodeLenient(const std::string &) { return "(refused)"; }
#endif

std::optional<std::string> noticeEncode(const std::string &text)
{
    try {
        std::string bytes = notices::EncodeNoticeLines({text});
        // Takes off the line ending that the cases leave out of their expected bytes. If it is
        // absent, the added text makes the comparison fail visibly.
        if (bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0)
            bytes.resize(bytes.size() - 2);
        else
            bytes += " (no CR LF)";
        return bytes;
    } catch (const notices::NoticeError &) {
        return std::nullopt;
    }
}

// Turns the table's nullptr into "refused", since a std::string must not be built from a null
// pointer.
std::optional<std::string> given(const char *text) { return text ? std::optional<std::string>(text) : std::nullopt; }

} // namespace

int main()
{
#ifdef _WIN32
    // The ANSI code page is printed for information; the conversions name 932 themselves.
    std::printf("system: %s (ANSI code page %u)\n", kSystem, GetACP());
#else
    std::printf("system: %s\n", kSystem);
#endif
    int failures = 0;
    for (const cp932_cases::Case &c : cp932_cases::kCases) {
        std::string problems;
        // Collects differences instead of stopping, so one case can report several. Two refusals
        // compare equal, which is how an expected refusal passes.
        const auto check = [&](const char *what, const std::optional<std::string> &got,
                               const std::optional<std::string> &expected) {
            if (got != expected)
                problems += std::string("\n    ") + what + ": got " + hex(got) + ", expected " + hex(expected);
        };
        if (c.bytes) {
            check("DecodeNoticeBytes", notices::DecodeNoticeBytes(c.bytes), given(c.text));
            if (c.codePage)
                check("code page 932 reads", systemDecode(c.bytes), given(c.codePage));
        }
        // Encodes the expected text, not the decoded one, so a decoding fault does not spill into
        // this check. The result may differ from the case's bytes: 87 90 reads as ≒ and is written
        // as 81 E0.
        check("EncodeNoticeLines", noticeEncode(c.text), given(c.written));
        if (c.codePage && c.written)
            check("code page 932 writes back", systemEncode(c.codePage), given(c.written));
        if (problems.empty()) {
            std::printf("ok    %s\n", c.name);
        } else {
            std::printf("FAIL  %s%s\n", c.name, problems.c_str());
            ++failures;
        }
        // Where the notices differ from the plain code page, what the code page does.
        if (c.bytes && !c.codePage)
            std::printf("note  %s: %s reads %s\n", c.name, kSystem, systemDecodeLenient(c.bytes).c_str());
        // Notes leave the failure count alone, so a system that differs here can still exit with
        // 0.
        if (!c.bytes && systemEncode(c.text) != given(c.written))
            std::printf("note  %s: %s writes %s\n", c.name, kSystem, hex(systemEncode(c.text)).c_str());
    }
    std::printf("%d of %zu cases failed\n", failures, std::size(cp932_cases::kCases));
    return failures == 0 ? 0 : 1;
}
