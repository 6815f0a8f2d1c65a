#pragma once
// CP932 cases that a notice meets on Linux and on Windows: the bytes of a
// file, what code page 932 itself makes of them (glibc's iconv "CP932",
// Windows' MultiByteToWideChar), what the notice library shows
// (DecodeNoticeBytes) and what it writes back (EncodeNoticeLines).
// cp932_table checks them on both systems, so that a notice saved on one
// reads the same on the other.

namespace cp932_cases {

struct Case {
    const char *name;
    const char *bytes;    // the file's bytes; nullptr: a text typed in the editor
    const char *codePage; // UTF-8 of code page 932's reading of bytes; nullptr: each system's own
    const char *text;     // UTF-8 of the notice's text: DecodeNoticeBytes(bytes), or what was typed
    const char *written;  // EncodeNoticeLines({text}) without its CR LF; nullptr: refused
};

inline constexpr Case kCases[] = {
    // Read from a file.
    {"assembly words", "\x92\xA9\x89\xEF\x82\xCD\x91\xCC\x88\xE7\x8A\xD9", "朝会は体育館", "朝会は体育館",
     "\x92\xA9\x89\xEF\x82\xCD\x91\xCC\x88\xE7\x8A\xD9"},
    // The notices' fonts show the single byte 0x5C as the yen sign.
    {"byte 0x5C is the yen sign", "\\500", "\\500", "¥500", "\\500"},
    {"trail byte 0x5C of 表 and ソ", "\x95\x5C\x83\x5C", "表ソ", "表ソ", "\x95\x5C\x83\x5C"},
    {"NEC row 13 character ①", "\x87\x40", "①", "①", "\x87\x40"},
    {"NEC ≒ is written as its JIS form", "\x87\x90", "≒", "≒", "\x81\xE0"},
    {"NEC-selected IBM ED40 is written as IBM FA5C", "\xED\x40", "纊", "纊", "\xFA\x5C"},
    {"IBM extension FA5C", "\xFA\x5C", "纊", "纊", "\xFA\x5C"},
    {"NEC-selected ⅰ EEEF is written as IBM FA40", "\xEE\xEF", "ⅰ", "ⅰ", "\xFA\x40"},
    {"half-width katakana", "\xB1\xDD\xC3\xBD", "ｱﾝﾃｽ", "ｱﾝﾃｽ", "\xB1\xDD\xC3\xBD"},
    {"full-width tilde 8160", "\x81\x60", "～", "～", "\x81\x60"},
    {"Windows forms of the look-alikes", "\x81\x7C\x81\x5C\x81\x61\x81\x91\x81\x92\x81\xCA", "－―∥￠￡￢",
     "－―∥￠￡￢", "\x81\x7C\x81\x5C\x81\x61\x81\x91\x81\x92\x81\xCA"},
    {"gaiji F040 and F9FC", "\xF0\x40\xF9\xFC", "\xEE\x80\x80\xEE\x9D\x97", "\xEE\x80\x80\xEE\x9D\x97",
     "\xF0\x40\xF9\xFC"},
    // Windows gives these bytes private characters, glibc refuses them.
    {"bytes 80, A0 and FD", "\x80\xA0\xFD", nullptr, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", nullptr},
    {"lead byte cut off", "\x82\xA8\x82", nullptr, "お\xEF\xBF\xBD", nullptr},

    // Typed, or pasted from other programs.
    {"wave dash U+301C", nullptr, nullptr, "〜", "\x81\x60"},
    {"minus sign U+2212", nullptr, nullptr, "−", "\x81\x7C"},
    {"em dash U+2014", nullptr, nullptr, "—", "\x81\x5C"},
    {"double vertical line U+2016", nullptr, nullptr, "‖", "\x81\x61"},
    {"cent, pound and not signs", nullptr, nullptr, "¢£¬", "\x81\x91\x81\x92\x81\xCA"},
    {"yen sign", nullptr, nullptr, "¥", "\\"},
    {"overline U+203E", nullptr, nullptr, "‾", "~"},
    {"e acute", nullptr, nullptr, "é", nullptr},
    {"euro sign", nullptr, nullptr, "€", nullptr},
    {"hangul", nullptr, nullptr, "한", nullptr},
    {"emoji", nullptr, nullptr, "😀", nullptr},
};

} // namespace cp932_cases
