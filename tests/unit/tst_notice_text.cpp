// The text side of notice files: names and paths, cutting lines, and the
// CP932 / UTF-8 conversion, without touching the disk.

#include "line_lists.h"
#include "notice_file.h"

#include <QtTest>

namespace {

// Takes the length from the view, so a NUL left in a result is copied too and makes the comparison
// fail. The bytes are copied, so a temporary string may be passed.
QByteArray bytes(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

// Qt Test runs a private slot once per row of the slot with the same name plus _data, so the two
// must be renamed together. Q_OBJECT in a .cpp file is why the .moc file is included at the end.
class TestNoticeText : public QObject {
    Q_OBJECT

private slots:
    void noticeFileName_data();
    void noticeFileName();
    void makeNoticePath_data();
    void makeNoticePath();
    void splitNoticeLines_data();
    void splitNoticeLines();
    void decodeNoticeBytes_data();
    void decodeNoticeBytes();
    void encodeNoticeLines_data();
    void encodeNoticeLines();
    void encodeRefusesCharacter_data();
    void encodeRefusesCharacter();
    void cp932RoundTrip_data();
    void cp932RoundTrip();
};

// Expected rule: the first two slashes become hyphens, everything else is kept, and .TXT is
// appended.
void TestNoticeText::noticeFileName_data()
{
    QTest::addColumn<QByteArray>("dateText");
    QTest::addColumn<QByteArray>("fileName");

    QTest::newRow("two slashes") << QByteArray("2010/04/09") << QByteArray("2010-04-09.TXT");
    QTest::newRow("one slash") << QByteArray("2010/04") << QByteArray("2010-04.TXT");
    QTest::newRow("no slash") << QByteArray("20100409") << QByteArray("20100409.TXT");
    // Only two slashes are replaced, so the result still holds a path separator: 2010/04/09/x
    // gives 2010-04-09/x.TXT.
    QTest::newRow("three slashes, the third stays") << QByteArray("2010/04/09/x") << QByteArray("2010-04-09/x.TXT");
    QTest::newRow("other separator unchanged") << QByteArray("2010.04.09") << QByteArray("2010.04.09.TXT");
    QTest::newRow("leading slashes") << QByteArray("//2010") << QByteArray("--2010.TXT");
    // Empty date text is not an error here; just the extension remains.
    QTest::newRow("empty date text") << QByteArray("") << QByteArray(".TXT");
}

void TestNoticeText::noticeFileName()
{
    QFETCH(QByteArray, dateText);
    QFETCH(QByteArray, fileName);
    QCOMPARE(QByteArray::fromStdString(notices::NoticeFileName(dateText.toStdString())), fileName);
}

// The directory rows depend on the platform because the joining rule differs: the Windows rows
// expect a backslash even after an existing one, the others add a slash only where the directory
// does not end in one.
void TestNoticeText::makeNoticePath_data()
{
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QByteArray>("dateText");
    QTest::addColumn<QByteArray>("path");

#ifdef _WIN32
    // One backslash joins them, also after a drive's root.
    QTest::newRow("folder") << QByteArray("C:\\Notices") << QByteArray("2010/04/09")
                            << QByteArray("C:\\Notices\\2010-04-09.TXT");
    // The root already ends in a backslash and still gets the joining one, so two stand before the
    // file name.
    QTest::newRow("drive root") << QByteArray("C:\\") << QByteArray("2010/04/09")
                                << QByteArray("C:\\\\2010-04-09.TXT");
    QTest::newRow("share") << QByteArray("\\\\server\\share\\今日の連絡") << QByteArray("2010/04/09")
                           << QByteArray("\\\\server\\share\\今日の連絡\\2010-04-09.TXT");
    QTest::newRow("third slash stays in the name")
        << QByteArray("D:\\srv") << QByteArray("2010/04/09/x") << QByteArray("D:\\srv\\2010-04-09/x.TXT");
#else
    QTest::newRow("folder") << QByteArray("/home/school/notices") << QByteArray("2010/04/09")
                            << QByteArray("/home/school/notices/2010-04-09.TXT");
    QTest::newRow("root folder") << QByteArray("/") << QByteArray("2010/04/09") << QByteArray("/2010-04-09.TXT");
    QTest::newRow("trailing slash gets no second one")
        << QByteArray("/home/school/") << QByteArray("2010/04/09") << QByteArray("/home/school/2010-04-09.TXT");
    QTest::newRow("third slash stays in the name")
        << QByteArray("/srv") << QByteArray("2010/04/09/x") << QByteArray("/srv/2010-04-09/x.TXT");
    QTest::newRow("japanese folder") << QByteArray("/home/朝会") << QByteArray("2010/04/09")
                                     << QByteArray("/home/朝会/2010-04-09.TXT");
#endif
}

void TestNoticeText::makeNoticePath()
{
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, dateText);
    QFETCH(QByteArray, path);
    QCOMPARE(QByteArray::fromStdString(notices::MakeNoticePath(directory.toStdString(), dateText.toStdString())),
             path);
}

// CR LF is one line end, and a CR or LF on its own is one as well. An end closes a line instead of
// separating two, so text after the last end counts as a line only if there is some.
void TestNoticeText::splitNoticeLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("lines");

    QTest::newRow("cr lf") << QByteArray("a\r\nb") << QByteArrayList{"a", "b"};
    // The first CR closes "a"; the second pairs with the LF and closes an empty line.
    QTest::newRow("cr cr lf is an empty line") << QByteArray("a\r\r\nb") << QByteArrayList{"a", "", "b"};
    QTest::newRow("empty") << QByteArray() << QByteArrayList{};
    QTest::newRow("trailing cr lf gives no extra line") << QByteArray("a\r\nb\r\n") << QByteArrayList{"a", "b"};
    QTest::newRow("trailing lone lf gives no extra line") << QByteArray("a\n") << QByteArrayList{"a"};
    QTest::newRow("trailing lone cr gives no extra line") << QByteArray("a\r") << QByteArrayList{"a"};
    QTest::newRow("lone cr") << QByteArray("a\rb") << QByteArrayList{"a", "b"};
    QTest::newRow("lone lf") << QByteArray("a\nb") << QByteArrayList{"a", "b"};
    // Only CR followed by LF forms a pair. In the opposite order each one closes a line, which
    // leaves an empty line between a and b.
    QTest::newRow("lf cr is two line ends") << QByteArray("a\n\rb") << QByteArrayList{"a", "", "b"};
    QTest::newRow("last line without end") << QByteArray("a\r\nlast") << QByteArrayList{"a", "last"};
    QTest::newRow("only a line end") << QByteArray("\r\n") << QByteArrayList{""};
    QTest::newRow("only crs") << QByteArray("\r\r\r") << QByteArrayList{"", "", ""};
    QTest::newRow("only lfs") << QByteArray("\n\n") << QByteArrayList{"", ""};
    QTest::newRow("empty lines kept") << QByteArray("\r\na\r\n\r\nb\r\n\r\n")
                                      << QByteArrayList{"", "a", "", "b", ""};
    QTest::newRow("japanese utf-8") << QByteArray("お知らせ\r\n朝会") << QByteArrayList{"お知らせ", "朝会"};
    QTest::newRow("tabs and blanks kept") << QByteArray(" \ta \r\n") << QByteArrayList{" \ta "};
}

void TestNoticeText::splitNoticeLines()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, lines);
    QCOMPARE(fromLineList(notices::SplitNoticeLines(std::string_view(text.constData(), text.size()))), lines);
}

// The rows fix the order of decisions: text stops at the first NUL, a BOM then means UTF-8, and
// without one the bytes must be well-formed UTF-8 and more than ASCII or half-width katakana
// values, otherwise they are read as CP932. Undecodable bytes become U+FFFD.
void TestNoticeText::decodeNoticeBytes_data()
{
    QTest::addColumn<QByteArray>("fileBytes");
    QTest::addColumn<QByteArray>("text"); // UTF-8

    QTest::newRow("cp932 text") << QByteArray("\x82\xA8\x92\x6D\x82\xE7\x82\xB9\r\n") << QByteArray("お知らせ\r\n");
    QTest::newRow("cp932 half-width katakana") << QByteArray("\xCC\xA7\xB2\xD9") << QByteArray("ﾌｧｲﾙ");
    // These seven codes decode to the Windows forms, for example 81 60 to U+FF5E and not to the
    // wave dash U+301C.
    QTest::newRow("cp932 look-alikes") << QByteArray("\x81\x60\x81\x7C\x81\x5C\x81\x61\x81\x91\x81\x92\x81\xCA")
                                       << QByteArray("～－―∥￠￡￢");
    QTest::newRow("utf-8 with bom") << QByteArray("\xEF\xBB\xBFお知らせ\r\n") << QByteArray("お知らせ\r\n");
    // The literal is split because a hex escape takes in every hex digit that follows; without the
    // break, abc would become part of \xBF.
    QTest::newRow("utf-8 bom of ascii") << QByteArray("\xEF\xBB\xBF" "abc") << QByteArray("abc");
    QTest::newRow("utf-8 bom alone") << QByteArray("\xEF\xBB\xBF") << QByteArray("");
    // The BOM settles the encoding, so the invalid FF costs one replacement character and does not
    // switch the text to CP932.
    QTest::newRow("utf-8 bom then invalid byte") << QByteArray("\xEF\xBB\xBF" "a\xFF" "b") << QByteArray("a\uFFFDb");
    QTest::newRow("utf-8 without bom") << QByteArray("朝会\r\n〜−\r\n") << QByteArray("朝会\r\n〜−\r\n");
    QTest::newRow("utf-8 four-byte character") << QByteArray("a😀b") << QByteArray("a😀b");
    QTest::newRow("pure ascii") << QByteArray("abc\r\ndef\r\n") << QByteArray("abc\r\ndef\r\n");
    // Pure ASCII is valid in both encodings but counts as CP932, so its 0x5C shows as ¥.
    QTest::newRow("ascii 0x5c is the yen sign") << QByteArray("\\500\r\n") << QByteArray("¥500\r\n");
    QTest::newRow("cp932 0x5c is the yen sign") << QByteArray("\x8B\xE0\\500") << QByteArray("金¥500");
    // 95 5C is one character. The yen replacement must therefore follow character boundaries;
    // replacing each 0x5C byte would destroy 表.
    QTest::newRow("trail byte 0x5c of 表 stays 表") << QByteArray("\x95\x5C") << QByteArray("表");
    QTest::newRow("trail byte 0x5c of ソ then a yen sign") << QByteArray("\x83\x5C\\") << QByteArray("ソ¥");
    QTest::newRow("lead byte before 0x5c at the end") << QByteArray("\x82\xA8\x95\\") << QByteArray("お表");
    QTest::newRow("cp932 full-width backslash") << QByteArray("\x81\x5F") << QByteArray("＼");
    // UTF-8 has separate codes for the backslash and ¥, so nothing is replaced there.
    QTest::newRow("utf-8 keeps its backslash") << QByteArray("朝会\\500") << QByteArray("朝会\\500");
    QTest::newRow("utf-8 with bom keeps its backslash") << QByteArray("\xEF\xBB\xBF" "C:\\x") << QByteArray("C:\\x");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // FF gives one U+FFFD and decoding resumes at the very next byte, so 82 B9 is still read as せ.
    QTest::newRow("invalid byte keeps the rest")
        << QByteArray("\x82\xA8\xFF\x82\xB9\r\nabc") << QByteArray("お\uFFFDせ\r\nabc");
    QTest::newRow("several invalid bytes") << QByteArray("\x80\xA0\xFD\xFE\xFF" "a")
                                           << QByteArray("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDa");
    // CR cannot be a trail byte, so only the lead byte 81 is replaced. Swallowing the CR with it
    // would damage the line end.
    QTest::newRow("lead byte before a line end") << QByteArray("\x82\xA8\x81\r\nb")
                                                 << QByteArray("お\uFFFD\r\nb");
    QTest::newRow("cp932 cut in a two-byte character") << QByteArray("\x82\xA8\x82") << QByteArray("お\uFFFD");
    // C0 AF is an overlong form that strict UTF-8 forbids, so the test for UTF-8 fails and the
    // bytes become two half-width katakana.
    QTest::newRow("overlong utf-8 read as cp932") << QByteArray("\xC0\xAF") << QByteArray("ﾀｯ");
    QTest::newRow("overlong three-byte utf-8 read as cp932") << QByteArray("\xE0\x81\xBF") << QByteArray("焉ｿ");
    QTest::newRow("surrogate utf-8 read as cp932") << QByteArray("\xED\xA0\xBF") << QByteArray("恝ｿ");
    // C3 BD and C4 B2 are also well-formed UTF-8, but all four bytes lie in the half-width
    // katakana range A1 to DF, and then CP932 wins.
    QTest::newRow("cp932 katakana pairs that look like utf-8") << QByteArray("\xC3\xBD\r\n\xC4\xB2") << QByteArray("ﾃｽ\r\nﾄｲ");
    // E2, 84 and 83 lie outside A1 to DF, so the same leading pair C3 BD is now read as UTF-8.
    QTest::newRow("utf-8 beyond katakana bytes stays utf-8") << QByteArray("\xC3\xBD\xE2\x84\x83") << QByteArray("ý℃");
    // E6 9C 9D alone would be 朝 in UTF-8, but the unfinished CC makes the whole text invalid.
    // CP932 then pairs the bytes as E6 9C and 9D CC.
    QTest::newRow("valid utf-8 beside one invalid byte is cp932")
        << QByteArray("\xE6\x9C\x9D\xCC") << QByteArray("譛變");
    // The length is given because the constructor would otherwise stop at the NUL and the row
    // would not test it.
    QTest::newRow("nul ends the text") << QByteArray("a\0b", 3) << QByteArray("a");
    QTest::newRow("nul right after a line end") << QByteArray("a\r\n\0b\r\n", 7) << QByteArray("a\r\n");
    QTest::newRow("only nuls") << QByteArray("\0\0\0", 3) << QByteArray();
    QTest::newRow("nul ends cp932 text") << QByteArray("\x82\xA8\0\xFF\x82", 5) << QByteArray("お");
    // The six bytes of 朝会 are valid UTF-8, the FF after the NUL is not. The cut must come before
    // the encoding test, or this text would be read as CP932.
    QTest::newRow("nul hides an invalid tail from the utf-8 test")
        << QByteArray("朝会\0\xFF", 8) << QByteArray("朝会");
    QTest::newRow("nul first") << QByteArray("\0\x82\xA8", 3) << QByteArray();
}

void TestNoticeText::decodeNoticeBytes()
{
    QFETCH(QByteArray, fileBytes);
    QFETCH(QByteArray, text);
    QCOMPARE(bytes(notices::DecodeNoticeBytes(std::string_view(fileBytes.constData(), fileBytes.size()))), text);
}

// Each line gets CR LF, the last one too. That keeps zero lines (no bytes) distinct from one empty
// line (just CR LF), as splitting expects.
void TestNoticeText::encodeNoticeLines_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("fileBytes");

    QTest::newRow("cr lf after every line") << QByteArrayList{"a", "b"} << QByteArray("a\r\nb\r\n");
    QTest::newRow("zero lines give zero bytes") << QByteArrayList{} << QByteArray();
    QTest::newRow("one empty line") << QByteArrayList{""} << QByteArray("\r\n");
    QTest::newRow("empty lines kept") << QByteArrayList{"", "a", ""} << QByteArray("\r\na\r\n\r\n");
    QTest::newRow("japanese") << QByteArrayList{"お知らせ", "朝会"}
                              << QByteArray("\x82\xA8\x92\x6D\x82\xE7\x82\xB9\r\n\x92\xA9\x89\xEF\r\n");
    QTest::newRow("half-width katakana") << QByteArrayList{"ﾌｧｲﾙ"} << QByteArray("\xCC\xA7\xB2\xD9\r\n");
    // This and the next six rows map a second Unicode form onto the bytes of its Windows
    // look-alike. Reading back gives the Windows form: U+301C is written as 81 60 and returns as
    // U+FF5E.
    QTest::newRow("wave dash U+301C") << QByteArrayList{"〜"} << QByteArray("\x81\x60\r\n");
    QTest::newRow("minus sign U+2212") << QByteArrayList{"−"} << QByteArray("\x81\x7C\r\n");
    QTest::newRow("em dash U+2014") << QByteArrayList{"—"} << QByteArray("\x81\x5C\r\n");
    QTest::newRow("double vertical line U+2016") << QByteArrayList{"‖"} << QByteArray("\x81\x61\r\n");
    QTest::newRow("cent sign") << QByteArrayList{"¢"} << QByteArray("\x81\x91\r\n");
    QTest::newRow("pound sign") << QByteArrayList{"£"} << QByteArray("\x81\x92\r\n");
    QTest::newRow("not sign") << QByteArrayList{"¬"} << QByteArray("\x81\xCA\r\n");
    QTest::newRow("windows forms of the look-alikes") << QByteArrayList{"～－―∥￠￡￢"}
                                                      << QByteArray("\x81\x60\x81\x7C\x81\x5C\x81\x61\x81\x91\x81\x92\x81\xCA\r\n");
    QTest::newRow("yen sign is 0x5c") << QByteArrayList{"¥500"} << QByteArray("\\500\r\n");
    // Backslash and ¥ share one byte, so a typed C:\x comes back from a CP932 file as C:¥x.
    QTest::newRow("typed backslash is 0x5c too") << QByteArrayList{"C:\\x"} << QByteArray("C:\\x\r\n");
    // Of the three 0x5C bytes in the first line, the middle one is the yen sign; the others are
    // the second bytes of 表 and ソ.
    QTest::newRow("yen sign beside 表 and ソ") << QByteArrayList{"表¥ソ", "¥"}
                                                 << QByteArray("\x95\x5C\\\x83\x5C\r\n\\\r\n");
    QTest::newRow("look-alikes among text") << QByteArrayList{"9時〜10時", "£5"}
                                            << QByteArray("9\x8E\x9E\x81\x60" "10\x8E\x9E\r\n\x81\x92" "5\r\n");
}

void TestNoticeText::encodeNoticeLines()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, fileBytes);
    QCOMPARE(bytes(notices::EncodeNoticeLines(toLineList(lines))), fileBytes);
}

// Encoding must stop with an error instead of writing a substitute. The message names the
// character and its code point, in uppercase hex with at least four digits.
void TestNoticeText::encodeRefusesCharacter_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("character");
    QTest::addColumn<QByteArray>("codePoint");

    QTest::newRow("emoji") << QByteArrayList{"朝会😀"} << QByteArray("😀") << QByteArray("U+1F600");
    QTest::newRow("emoji in a later line") << QByteArrayList{"abc", "", "x🎉y"} << QByteArray("🎉")
                                           << QByteArray("U+1F389");
    QTest::newRow("hangul") << QByteArrayList{"한"} << QByteArray("한") << QByteArray("U+D55C");
    QTest::newRow("latin e acute") << QByteArrayList{"café"} << QByteArray("é") << QByteArray("U+00E9");
    QTest::newRow("euro sign") << QByteArrayList{"5€"} << QByteArray("€") << QByteArray("U+20AC");
    // A tag character is normally invisible, so the code point is what identifies it in the
    // message. \U takes exactly eight digits, so the b after it stays a letter.
    QTest::newRow("tag character") << QByteArrayList{"a\U000E0041b"} << QByteArray("\U000E0041")
                                   << QByteArray("U+E0041");
    // Lines are checked in order and the first refused character is the one reported, here é and
    // not the emoji.
    QTest::newRow("first of two refused characters") << QByteArrayList{"a", "é😀"} << QByteArray("é")
                                                     << QByteArray("U+00E9");
}

void TestNoticeText::encodeRefusesCharacter()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, character);
    QFETCH(QByteArray, codePoint);

    try {
        notices::EncodeNoticeLines(toLineList(lines));
        // Reached only when nothing was thrown; QFAIL records the failure and leaves the function.
        QFAIL("EncodeNoticeLines accepted a character that CP932 cannot hold");
    } catch (const notices::NoticeError &error) {
        const QByteArray message(error.what());
        QVERIFY2(message.contains("「" + character + "」"), message.constData());
        QVERIFY2(message.contains(codePoint), message.constData());
        QVERIFY2(message.contains("CP932"), message.constData());
        // A question mark is the usual substitute in a lossy conversion, so none may appear where
        // the real character belongs.
        QVERIFY2(!message.contains('?'), message.constData());
    }
}

// A CP932 notice read and written back unedited is the same bytes, with its
// 0x5C shown as ¥ in between, also where 0x5C is the second byte of a character.
void TestNoticeText::cp932RoundTrip_data()
{
    // Rows must end in CR LF, since encoding adds one after the last line, and may hold neither
    // NULs nor invalid bytes, which decoding does not preserve.
    QTest::addColumn<QByteArray>("fileBytes");
    QTest::addColumn<QByteArrayList>("lines");

    QTest::newRow("price") << QByteArray("\x8F\x57\x8B\xE0\\500\r\n") << QByteArrayList{"集金¥500"};
    QTest::newRow("ascii only") << QByteArray("\\100\r\nC:\\x\\\r\n") << QByteArrayList{"¥100", "C:¥x¥"};
    QTest::newRow("trail bytes 0x5c") << QByteArray("\x95\x5C\x83\x5C\x94\x5C\r\n")
                                      << QByteArrayList{"表ソ能"};
    // The bytes are 95 5C, 5C, 83 5C, 5C, 5C, giving 表, ¥, ソ, ¥, ¥. Pairing from the wrong byte
    // would shift all that follows.
    QTest::newRow("trail byte 0x5c then a yen sign") << QByteArray("\x95\x5C\\\x83\x5C\\\\\r\n")
                                                     << QByteArrayList{"表¥ソ¥¥"};
    QTest::newRow("yen sign at line ends") << QByteArray("\\\r\n\r\n\x95\x5C\r\n\\\r\n")
                                           << QByteArrayList{"¥", "", "表", "¥"};
    QTest::newRow("0x5c before half-width katakana") << QByteArray("\\\xCC\xA7\xB2\xD9\r\n")
                                                     << QByteArrayList{"¥ﾌｧｲﾙ"};
    // Three separate codes: 81 5F, 81 8F and 5C. Folding the full-width forms onto 0x5C would lose
    // bytes on writing.
    QTest::newRow("full-width backslash and yen") << QByteArray("\x81\x5F\x81\x8F\\\r\n")
                                                  << QByteArrayList{"＼￥¥"};
    // F0 40 and F9 FC are the first and last codes of the user-defined range, which maps to the
    // private use characters U+E000 to U+E757.
    QTest::newRow("gaiji beside yen") << QByteArray("\xF0\x40\\\xF9\xFC\r\n")
                                      << QByteArrayList{"\uE000¥\uE757"};
}

void TestNoticeText::cp932RoundTrip()
{
    QFETCH(QByteArray, fileBytes);
    QFETCH(QByteArrayList, lines);
    const notices::LineList read =
        notices::SplitNoticeLines(notices::DecodeNoticeBytes(std::string_view(fileBytes.constData(), fileBytes.size())));
    QCOMPARE(fromLineList(read), lines);
    // Encodes the lines just read, not the expected ones, so the whole chain of decoding,
    // splitting and encoding must return the original bytes.
    QCOMPARE(bytes(notices::EncodeNoticeLines(read)), fileBytes);
}

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestNoticeText)
#include "tst_notice_text.moc"
