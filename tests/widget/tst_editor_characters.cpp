// Characters of notices written on Japanese Windows, in the editor: the byte
// 0x5C is the yen sign, and the school's own characters (gaiji, U+E000..)
// are drawn from its EUDC.TTE font in the working folder.
//
// The gaiji font is loaded once per run, by the first View, so the two
// functions that test that each need a process in which no View ran before;
// CMakeLists.txt runs the second one on its own.

#include "fonts.h"
#include "form1.h"
#include "modal_script.h"
#include "widget_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QMessageBox>
#include <QProcess>
#include <QRawFont>
#include <QTextLayout>

namespace {

const QDate kDate(2010, 4, 9);
const QString kNoticeName = QStringLiteral("2010-04-09.TXT");
const QString kGaijiFamily = QStringLiteral("Kelvoro Test Gaiji");
const QString kGaiji = QString(QChar(0xE000));

// Debian's python3-fonttools belongs to Debian's own python3.
const QString kPython = QStringLiteral("/usr/bin/python3");

// The family whose glyph draws each character of text in font, "" for none.
QStringList drawingFamilies(const QFont &font, const QString &text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        for (quint32 glyph : run.glyphIndexes())
            families << (glyph != 0 ? run.rawFont().familyName() : QString());
    }
    return families;
}

// The first View of a process loads the gaiji font.
bool g_editorMade = false;

} // namespace

class TestEditorCharacters : public QObject, private DateWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Each needs the first editor of its process: the first runs first, the
    // second is run on its own by CTest.
    void editorDrawsGaiji();
    void invalidGaijiFontIsReportedOnce();

    void copyGivesYen_data();
    void copyGivesYen();
    void loadGaijiFont_data();
    void loadGaijiFont();

private:
    // Runs View with the scripted steps before the editor; action gets the shown
    // editor, which File > Exit then closes. Returns what went wrong.
    QStringList view(const std::function<void(TForm1 *)> &action,
                     const std::function<void(ModalScript &)> &before = {});

    QTemporaryDir m_fonts;
    QString m_gaijiFont;
};

void TestEditorCharacters::initTestCase()
{
    QVERIFY(m_fonts.isValid());
    m_gaijiFont = m_fonts.filePath(QStringLiteral("gaiji.ttf"));
#ifdef Q_OS_WIN
    // No python3-fonttools here: the build made the font, and the test carries it.
    QVERIFY(QFile::copy(QStringLiteral(":/tests/gaiji.ttf"), m_gaijiFont));
    // A copy of a resource is read-only, and Windows removes no read-only file.
    QVERIFY(QFile::setPermissions(m_gaijiFont, QFile::ReadOwner | QFile::WriteOwner));
#else
    // make_gaiji_font.py: a TrueType font whose one glyph, a filled box, is at U+E000.
    QFile script(QStringLiteral(":/tests/make_gaiji_font.py"));
    QVERIFY(script.open(QIODevice::ReadOnly));
    QProcess python;
    python.start(kPython, {QStringLiteral("-c"), QString::fromUtf8(script.readAll()), m_gaijiFont, kGaijiFamily});
    QVERIFY2(python.waitForFinished(60000), "python3 did not finish");
    QVERIFY2(python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0,
             qPrintable("making the test font with python3-fonttools failed (scripts/lib.sh installs it): " +
                        QString::fromUtf8(python.readAllStandardError())));
#endif
    QVERIFY(QFileInfo(m_gaijiFont).size() > 0);
}

void TestEditorCharacters::init()
{
    OpenDateWindow(kDate);
    if (QTest::currentTestFailed())
        return;
    QApplication::clipboard()->clear();
}

void TestEditorCharacters::cleanup() { CloseDateWindow(); }

QStringList TestEditorCharacters::view(const std::function<void(TForm1 *)> &action,
                                       const std::function<void(ModalScript &)> &before)
{
    ModalScript script;
    if (before)
        before(script);
    script.Then("the editor", ModalScript::IsEditor(), [&](QWidget *modal) {
        auto *editor = static_cast<TForm1 *>(modal);
        action(editor);
        editor->X1->trigger();
    });
    g_editorMade = true;
    QTest::mouseClick(m_window->BitBtn1, Qt::LeftButton);
    QStringList problems = script.Problems();
    if (script.Pending())
        problems << QStringLiteral("%1 step(s) did not happen").arg(script.Pending());
    return problems;
}

void TestEditorCharacters::copyGivesYen_data()
{
    QTest::addColumn<QByteArray>("fileBytes");
    QTest::addColumn<QString>("copied");

    const QString yen(QChar(0x00A5));
    QTest::newRow("ascii price") << QByteArray("\\500\r\n") << yen + "500\n";
    QTest::newRow("cp932 price") << QByteArray("\x8F\x57\x8B\xE0\\500\r\n")
                                 << QString::fromUtf16(u"\u96C6\u91D1\u00A5" "500\n"); // 集金¥500
    QTest::newRow("trail bytes 0x5c of hyou and so stay")
        << QByteArray("\x95\x5C\\\x83\x5C\r\n") << QString::fromUtf16(u"\u8868\u00A5\u30BD\n"); // 表¥ソ
    QTest::newRow("utf-8 notice keeps its backslash")
        << QByteArray("\xE6\x9C\x9D\xE4\xBC\x9A\\500\r\n") << QString::fromUtf16(u"\u671D\u4F1A\\500\n"); // 朝会\500
}

void TestEditorCharacters::copyGivesYen()
{
    QFETCH(QByteArray, fileBytes);
    QFETCH(QString, copied);
    QVERIFY(WriteBytes(kNoticeName, fileBytes));

    QString clipboard;
    const QStringList problems = view([&](TForm1 *editor) {
        editor->Memo1->setFocus();
        editor->L1->trigger();
        QTest::keyClick(editor->Memo1, Qt::Key_C, Qt::ControlModifier);
        clipboard = QApplication::clipboard()->text();
    });
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QCOMPARE(clipboard, copied);
    QCOMPARE(ReadBytes(kNoticeName), fileBytes); // viewing wrote nothing
}

void TestEditorCharacters::loadGaijiFont_data()
{
    QTest::addColumn<QString>("fileName"); // empty: no file
    QTest::addColumn<bool>("isFont");
    QTest::addColumn<bool>("found");

    QTest::newRow("no file") << QString() << false << false;
    QTest::newRow("EUDC.TTE") << "EUDC.TTE" << true << true;
    QTest::newRow("eudc.tte") << "eudc.tte" << true << true;
    QTest::newRow("Eudc.Tte") << "Eudc.Tte" << true << true;
    QTest::newRow("another name is not the gaiji font") << "EUDC.TTF" << true << false;
    QTest::newRow("text in EUDC.TTE") << "EUDC.TTE" << false << true;
}

void TestEditorCharacters::loadGaijiFont()
{
    QFETCH(QString, fileName);
    QFETCH(bool, isFont);
    QFETCH(bool, found);
    if (!fileName.isEmpty()) {
        if (isFont)
            QVERIFY(QFile::copy(m_gaijiFont, fileName));
        else
            QVERIFY(WriteBytes(fileName, "not a font\r\n"));
    }

    const GaijiFont gaiji = LoadGaijiFont(QDir::currentPath());
    QCOMPARE(gaiji.path, found ? WorkingFolder::PathOf(fileName) : QString());
    QCOMPARE(gaiji.family, found && isFont ? kGaijiFamily : QString());
    if (!gaiji.family.isEmpty())
        QVERIFY(QRawFont(m_gaijiFont, 21).supportsCharacter(0xE000));
}

void TestEditorCharacters::editorDrawsGaiji()
{
    if (g_editorMade)
        QSKIP("an editor was made earlier in this process; run this function on its own");
    QVERIFY(QFile::copy(m_gaijiFont, QStringLiteral("eudc.tte")));
    QVERIFY(WriteBytes(kNoticeName, "\xF0\x40\r\n"));

    QFont memoFont, editFont;
    QString memoText;
    QStringList problems = view([&](TForm1 *editor) {
        memoFont = editor->Memo1->font();
        editFont = editor->Edit1->font();
        memoText = editor->Memo1->toPlainText();
    });
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QCOMPARE(memoText, kGaiji + "\n");
    for (const QFont &font : {memoFont, editFont}) {
        // The control's own face comes first; the gaiji font is its fallback.
        QCOMPARE(font.families().size(), 2);
        QCOMPARE(font.families().last(), kGaijiFamily);
        QCOMPARE(drawingFamilies(font, kGaiji), QStringList{kGaijiFamily});
        const QStringList others = drawingFamilies(font, QString::fromUtf16(u"a\u4F1A"));
        QCOMPARE(others.size(), 2);
        QVERIFY2(!others.contains(kGaijiFamily) && !others.contains(QString()), qPrintable(others.join(u',')));
    }
    QCOMPARE(memoFont.pixelSize(), 21);
    QCOMPARE(editFont.pixelSize(), 24);

    // Loaded once per run: a second editor neither loads the file again nor
    // notices that it is no longer a font.
    QVERIFY(QFile::remove(QStringLiteral("eudc.tte")));
    QVERIFY(WriteBytes(QStringLiteral("EUDC.TTE"), "not a font"));
    QFont secondFont;
    problems = view([&](TForm1 *editor) { secondFont = editor->Memo1->font(); });
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QCOMPARE(drawingFamilies(secondFont, kGaiji), QStringList{kGaijiFamily});
}

void TestEditorCharacters::invalidGaijiFontIsReportedOnce()
{
    if (g_editorMade)
        QSKIP("an editor was made earlier in this process; run this function on its own");
    // A TrueType file cut after its header is no font either.
    QFile font(m_gaijiFont);
    QVERIFY(font.open(QIODevice::ReadOnly));
    QVERIFY(WriteBytes(QStringLiteral("EUDC.TTE"), font.read(40)));
    const QString path = WorkingFolder::PathOf(QStringLiteral("EUDC.TTE"));
    // A plain box, as View goes on: no "." appended, unlike the error box.
    const QString message = QString::fromUtf16(u"\u5916\u5B57\u30D5\u30A9\u30F3\u30C8 ") + path +
                            QString::fromUtf16(u" \u306F\u8AAD\u307F\u8FBC\u3081\u307E\u305B\u3093");
    QCOMPARE(InvalidGaijiFontMessage(path), message);

    // View reports it in the plain box before it makes the editor, which
    // then opens without the gaiji font.
    BoxSeen box;
    int editorsDuringBox = -1;
    QFont memoFont;
    QStringList problems = view([&](TForm1 *editor) { memoFont = editor->Memo1->font(); },
                                [&](ModalScript &script) {
                                    script.Then("the gaiji font message", ModalScript::IsBoxWithText(message),
                                                [&](QWidget *modal) {
                                                    box = ReadBox(modal);
                                                    const QWidgetList windows = QApplication::allWidgets();
                                                    editorsDuringBox = static_cast<int>(
                                                        std::count_if(windows.cbegin(), windows.cend(),
                                                                      [](QWidget *widget) {
                                                                          return qobject_cast<TForm1 *>(widget);
                                                                      }));
                                                    PressBoxButton(modal, QStringLiteral("OK"));
                                                });
                                });
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QVERIFY(box.shown);
    QCOMPARE(box.caption, ApplicationTitle());
    QCOMPARE(box.icon, int(QMessageBox::NoIcon));
    QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
    QCOMPARE(editorsDuringBox, 0);
    QCOMPARE(memoFont.families().size(), 1);
    QCOMPARE(drawingFamilies(memoFont, kGaiji).filter(kGaijiFamily), QStringList());

    // Loaded once: the next View shows no box (an unexpected box would be a
    // problem), even with a good font in the folder now.
    QVERIFY(QFile::remove(QStringLiteral("EUDC.TTE")));
    QVERIFY(QFile::copy(m_gaijiFont, QStringLiteral("EUDC.TTE")));
    problems = view([&](TForm1 *editor) { memoFont = editor->Memo1->font(); });
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QCOMPARE(memoFont.families().size(), 1);
}

KELVORO_WIDGET_TEST_MAIN(TestEditorCharacters)
#include "tst_editor_characters.moc"
