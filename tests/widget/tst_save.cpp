// Save in the notice editor on the offscreen platform, with the real
// confirmation, saved and error boxes answered from a timer: every answer,
// a notice file that cannot be replaced, and which lines are written.

#include "form1.h"
#include "modal_script.h"
#include "waiting.h"
#include "widget_fixture.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <iconv.h>
#endif

namespace {

// The date window opens on this date and the notice file is named after it, so kDate and
// kNoticeName must change together.
const QDate kDate(2010, 4, 9);
const QString kNoticeName = QStringLiteral("2010-04-09.TXT");
// The scripts recognise the boxes by these texts; a box reworded in the program needs the same
// change here.
const QString kConfirmText = QString::fromUtf16(u"\u5909\u66F4\u3092\u4FDD\u5B58\u3057\u307E\u3059\u304B");
const QString kSavedText = QString::fromUtf16(u"\u4FDD\u5B58\u3057\u307E\u3057\u305F\uFF01");
// Button texts include the mnemonic, "(&Y)", because boxes are read and buttons pressed by their
// full text.
const QString kYes = QString::fromUtf16(u"\u306F\u3044(&Y)");
const QString kNo = QString::fromUtf16(u"\u3044\u3044\u3048(&N)");
const QString kCancel = QString::fromUtf16(u"\uFF77\uFF6C\uFF9D\uFF7E\uFF99");
// "この連絡事項は、開いてから後にほかの場所で変更されています。上書きしますか"
const QString kChangedText = QString::fromUtf16(u"\u3053\u306E\u9023\u7D61\u4E8B\u9805\u306F\u3001\u958B\u3044"
                                                u"\u3066\u304B\u3089\u5F8C\u306B\u307B\u304B\u306E\u5834\u6240"
                                                u"\u3067\u5909\u66F4\u3055\u308C\u3066\u3044\u307E\u3059\u3002"
                                                u"\u4E0A\u66F8\u304D\u3057\u307E\u3059\u304B");

// "朝会" and "持ち物" as typed, and as CP932 lines with CR LF.
const QString kTypedNotice = QString::fromUtf16(u"\u671D\u4F1A\n\u6301\u3061\u7269");
// Written out by hand so that this expectation depends on no encoder. The last line ends in CR LF
// too, although kTypedNotice has no line break at its end.
const QByteArray kTypedNoticeBytes = QByteArray::fromHex("92a989ef0d0a8e9d82bf95a80d0a");

#ifdef Q_OS_WIN
// The bytes a notice file holds for these lines, encoded here by Windows' code page 932.
QByteArray noticeBytes(const QStringList &lines)
{
    // Encoded apart from the program's own code, so that a mistake there cannot also slip into the
    // expected bytes.
    QByteArray bytes;
    for (const QString &line : lines) {
        const auto *wide = reinterpret_cast<const wchar_t *>(line.utf16());
        // CP932 needs at most two bytes for a UTF-16 unit, so the buffer cannot run short; the
        // unused tail is cut off below.
        QByteArray out(line.size() * 2 + 4, '\0');
        BOOL unmapped = FALSE;
        // An empty line skips the call, because WideCharToMultiByte fails on a length of 0.
        // WC_NO_BEST_FIT_CHARS makes a character without an exact match count as unmapped instead
        // of turning into a similar one.
        const int written = line.isEmpty() ? 0
                                           : WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide, int(line.size()),
                                                                 out.data(), int(out.size()), nullptr, &unmapped);
        // The marker lands in the expected bytes, so the comparison fails and shows why.
        if ((written == 0 && !line.isEmpty()) || unmapped)
            bytes += "<not CP932>";
        bytes += out.left(written);
        bytes += "\r\n";
    }
    return bytes;
}
#else
// The bytes a notice file holds for these lines, encoded here with glibc's iconv.
QByteArray noticeBytes(const QStringList &lines)
{
    QByteArray bytes;
    iconv_t converter = iconv_open("CP932", "UTF-8");
    // Returned as if it were the notice's content, so the test fails on the comparison with this
    // text in view.
    if (converter == reinterpret_cast<iconv_t>(-1))
        return "iconv has no CP932";
    for (const QString &line : lines) {
        QByteArray in = line.toUtf8();
        // Ample room: a kana takes three bytes in UTF-8 and two in CP932. The spare 4 bytes keep
        // the buffer from being empty for an empty line.
        QByteArray out(in.size() * 2 + 4, '\0');
        char *inPointer = in.data();
        char *outPointer = out.data();
        // iconv moves the pointers and counts down what is left, so all four are set up afresh for
        // each line.
        size_t inLeft = size_t(in.size()), outLeft = size_t(out.size());
        if (iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) == size_t(-1))
            bytes += "<not CP932>";
        // What was written is the buffer's size less what is left: an empty line has 4 - 4 = 0
        // bytes and adds just its CR LF.
        bytes += out.left(out.size() - int(outLeft));
        bytes += "\r\n";
    }
    iconv_close(converter);
    return bytes;
}
#endif

// The rows the text area shows for one paragraph of text (the last one by
// default), read after scrolling it into view in an editor that has done
// nothing else with it.
QStringList displayedRowsOfParagraph(const QString &text, int paragraph = -1)
{
    // A separate editor is used so that scrolling and painting here cannot lay out text in the
    // editor whose Save is being tested. The wrapping matches only while both editors have the
    // same width and font.
    TForm1 editor;
    editor.show();
    // Before the window is exposed the text area may not have its final width, and the rows depend
    // on it. The marker row makes the caller's comparison fail.
    if (!QTest::qWaitForWindowExposed(&editor))
        return {QStringLiteral("<not exposed>")};
    TMemo *memo = editor.Memo1;
    memo->setPlainText(text);
    const QTextBlock block =
        paragraph < 0 ? memo->document()->lastBlock() : memo->document()->findBlockByNumber(paragraph);
    // With the cursor at the paragraph's end, scrolling to the cursor brings its last row into
    // view.
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock);
    memo->setTextCursor(cursor);
    memo->ensureCursorVisible();
    memo->viewport()->grab(); // paints, laying out what is shown
    // Checks that the scroll really happened; otherwise the rows might come from a paragraph that
    // was not laid out for display.
    if (!memo->viewport()->rect().contains(memo->cursorRect()))
        return {QStringLiteral("<not scrolled into view>")};
    QStringList rows;
    const QTextLayout *layout = block.layout();
    // Each layout line gives a slice of the paragraph's text. Blanks at a wrap stay in the row
    // before it, so the rows joined together give the paragraph back.
    for (int i = 0; layout && i < layout->lineCount(); ++i)
        rows << block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength());
    return rows;
}

// A paragraph that the text area wraps over about this many rows.
QString paragraphOfRows(double rows)
{
    // Shown only to measure; the editor under test is opened later, by the date window.
    TForm1 editor;
    editor.show();
    if (!QTest::qWaitForWindowExposed(&editor))
        return QString();
    const QString word = QString::fromUtf16(u"\u671D\u4F1A\u306E notice ");
    // The document margin lies on both sides of the text, so it is taken off twice.
    const int width = editor.Memo1->viewport()->width() - 2 * int(editor.Memo1->document()->documentMargin());
    const int advance = QFontMetrics(editor.Memo1->font()).horizontalAdvance(word);
    // With a width of 600 and a word of 100, 2.5 rows give 15 words. Callers ask for half a row
    // extra so that the space lost at each wrap does not change the count: 2.5 shows as 3 rows and
    // 3.5 as 4. The final blank is trimmed.
    return word.repeated(int(rows * width / advance)).trimmed();
}

// Centred, give or take the few pixels a box's layout settles by once shown.
bool isCentred(const QPoint &offCentre) { return qAbs(offCentre.x()) <= 4 && qAbs(offCentre.y()) <= 4; }

// Data rows carry these as int, which needs no metatype registration, and the tests cast them
// back.
enum class Answer { YesButton, NoButton, CancelButton, Escape, CloseButton, Enter };

// Buttons are pressed by text, while Escape, Enter and the close button leave it to the box what
// they mean: Enter is Yes in the confirmation but No in the overwrite question.
void answer(QWidget *box, Answer how)
{
    switch (how) {
    case Answer::YesButton:
        PressBoxButton(box, kYes);
        break;
    case Answer::NoButton:
        PressBoxButton(box, kNo);
        break;
    case Answer::CancelButton:
        PressBoxButton(box, kCancel);
        break;
    case Answer::Escape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
    case Answer::CloseButton:
        PressCloseBox(box);
        break;
    case Answer::Enter:
        QTest::keyClick(box, Qt::Key_Return);
        break;
    }
}

// What one press of Save led to, filled in by script callbacks while the boxes are up. A box that
// did not come keeps shown false. The editor pointer turns null once the editor is deleted, so a
// test can tell a freed editor from a hidden one.
struct SaveOutcome {
    BoxSeen confirmation, saved, error;
    bool editorOpen = false; // after the answer
    QString memoAfter;
    QPointer<TForm1> editor;
    QStringList problems;
};

} // namespace

// Each test clicks the date window's View button, which runs the editor as a modal window, so the
// click returns only after the editor has closed. Work on the editor therefore happens inside a
// ModalScript callback, and a callback that finds the editor still open has to close it or the
// test would hang. Results are carried out of the callbacks in locals and checked after the click.
class TestSave : public QObject, private DateWindowFixture {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answers_data();
    void answers();
    void changedElsewhere_data();
    void changedElsewhere();
    void readOnlyNoticeFileKeepsEditorOpen();
    void removedWorkingFolderKeepsEditorOpen();
    void boxesBelongToTheEditorWhateverWindowIsActive();
    void waitForAnotherPcsSave();
    void savedLinesAreDisplayedRows_data();
    void savedLinesAreDisplayedRows();
    void farParagraphSplitsAsOnScreen_data();
    void farParagraphSplitsAsOnScreen();

private:
    // View; prepare the editor; press Save and answer the confirmation.
    // The saved box and an error box (with this text) are dismissed with OK
    // when they come; an editor left open is closed with File > Exit.
    SaveOutcome save(const std::function<void(TForm1 *)> &prepare, Answer how, bool savedBoxComes,
                     const QString &errorText = QString());
    SaveOutcome saveInOpenEditor(TForm1 *editor, Answer how, bool savedBoxComes, const QString &errorText);
};

void TestSave::init()
{
    // Runs before each data row, so a row starts with a newly opened date window and tests write
    // their notice file after that.
    OpenDateWindow(kDate);
}

void TestSave::cleanup() { CloseDateWindow(); }

SaveOutcome TestSave::saveInOpenEditor(TForm1 *editor, Answer how, bool savedBoxComes, const QString &errorText)
{
    SaveOutcome outcome;
    outcome.editor = editor;
    ModalScript script;
    // Steps are queued in the order the boxes appear: confirmation, then saved or error. The
    // callbacks refer to outcome, which outlives them because the click below returns only when
    // the boxes are done.
    script.Then("the confirmation box", ModalScript::IsBoxWithText(kConfirmText), [&](QWidget *box) {
        outcome.confirmation = ReadBox(box);
        answer(box, how);
    });
    if (savedBoxComes) {
        script.Then("the saved box", ModalScript::IsBoxWithText(kSavedText), [&](QWidget *box) {
            outcome.saved = ReadBox(box);
            PressBoxButton(box, QStringLiteral("OK"));
        });
    }
    if (!errorText.isEmpty()) {
        script.Then("the error box", ModalScript::IsBoxWithText(errorText), [&](QWidget *box) {
            outcome.error = ReadBox(box);
            PressBoxButton(box, QStringLiteral("OK"));
        });
    }
    // Runs the whole save, boxes included; once it returns there is nothing more to wait for.
    QTest::mouseClick(editor->BitBtn1, Qt::LeftButton);
    outcome.problems = script.Problems();
    // A step left over means that an expected box did not appear, which is reported apart from the
    // script's own problems.
    if (script.Pending())
        outcome.problems << QStringLiteral("%1 box(es) never came").arg(script.Pending());
    // Visible alone is not enough: the editor must also still be the active modal window, so one
    // that is ending or has a box left over it does not count as open.
    outcome.editorOpen = outcome.editor && outcome.editor->isVisible() && QApplication::activeModalWidget() == editor;
    if (outcome.editor)
        outcome.memoAfter = outcome.editor->Memo1->toPlainText();
    return outcome;
}

SaveOutcome TestSave::save(const std::function<void(TForm1 *)> &prepare, Answer how, bool savedBoxComes,
                           const QString &errorText)
{
    SaveOutcome outcome;
    // Tells apart an editor that never came from one whose save went wrong.
    bool shown = false;
    ModalScript script;
    script.Then("the editor", ModalScript::IsEditor(), [&](QWidget *modal) {
        shown = true;
        // The cast relies on IsEditor letting through nothing but a TForm1.
        auto *editor = static_cast<TForm1 *>(modal);
        prepare(editor);
        // Replaces the whole outcome. Its editorOpen tells the state right after the answer and
        // stays true even though the editor is closed next.
        outcome = saveInOpenEditor(editor, how, savedBoxComes, errorText);
        // Without this the editor's modal loop would go on and the click on View below would not
        // return.
        if (outcome.editorOpen)
            editor->X1->trigger();
    });
    QTest::mouseClick(m_window->BitBtn1, Qt::LeftButton);
    if (!shown)
        outcome.problems << QStringLiteral("the editor was not shown") << script.Problems();
    return outcome;
}

void TestSave::answers_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<QByteArray>("stored"); // null: no file
    QTest::addColumn<bool>("written");
    QTest::addColumn<bool>("editorStaysOpen");

    const QByteArray none;
    // Longer than the 14 bytes of the typed notice, so remains of the old file would show if it
    // were overwritten without being cut to length.
    const QByteArray old("old line 1\r\nold line 2\r\nold line 3 is the longest of them all\r\n");
    QTest::newRow("Yes with no file creates it") << int(Answer::YesButton) << none << true << false;
    QTest::newRow("Yes over a file replaces it") << int(Answer::YesButton) << old << true << false;
    // Works through the default button, which has to be Yes.
    QTest::newRow("Enter answers Yes") << int(Answer::Enter) << none << true << false;
    QTest::newRow("No keeps the editor, no file") << int(Answer::NoButton) << none << false << true;
    QTest::newRow("No keeps the editor and the file") << int(Answer::NoButton) << old << false << true;
    QTest::newRow("Cancel closes, no file") << int(Answer::CancelButton) << none << false << false;
    QTest::newRow("Cancel closes, file kept") << int(Answer::CancelButton) << old << false << false;
    // In this box Esc and the close button mean Cancel: the editor closes and nothing is written.
    QTest::newRow("Esc closes, file kept") << int(Answer::Escape) << old << false << false;
    QTest::newRow("close button closes, file kept") << int(Answer::CloseButton) << old << false << false;
    QTest::newRow("close button closes, no file") << int(Answer::CloseButton) << none << false << false;
}

void TestSave::answers()
{
    QFETCH(int, how);
    QFETCH(QByteArray, stored);
    QFETCH(bool, written);
    QFETCH(bool, editorStaysOpen);
    if (!stored.isNull())
        QVERIFY(WriteBytes(kNoticeName, stored));

    // written doubles as the expectation that the saved box comes, so a save without the box, or a
    // box without a save, fails.
    const SaveOutcome outcome = save([](TForm1 *editor) { editor->Memo1->setPlainText(kTypedNotice); }, Answer(how),
                                     written);
    QVERIFY2(outcome.problems.isEmpty(), qPrintable(outcome.problems.join('\n')));

    QVERIFY(outcome.confirmation.shown);
    QCOMPARE(outcome.confirmation.caption, QString::fromUtf16(u"\u78BA\u8A8D"));
    QCOMPARE(outcome.confirmation.icon, int(QMessageBox::Question));
    QCOMPARE(outcome.confirmation.text, kConfirmText);
    QStringList buttons{kYes, kNo, kCancel};
    // The order of the buttons differs between desktops, so sorted lists are compared here.
    buttons.sort();
    QCOMPARE(outcome.confirmation.buttons, buttons);
    QCOMPARE(outcome.confirmation.defaultButton, kYes);
    QVERIFY2(isCentred(outcome.confirmation.offCentre), "the box is centred on the screen");
    QCOMPARE(outcome.confirmation.owner, QStringLiteral("Form1"));

    QCOMPARE(outcome.saved.shown, written);
    if (written) {
        QCOMPARE(outcome.saved.owner, QStringLiteral("Form1"));
        QCOMPARE(outcome.saved.caption, ApplicationTitle());
        QCOMPARE(outcome.saved.icon, int(QMessageBox::NoIcon));
        QCOMPARE(outcome.saved.buttons, QStringList{QStringLiteral("OK")});
            QVERIFY2(isCentred(outcome.saved.offCentre), "the box is centred on the screen");
    }
    QVERIFY(!outcome.error.shown);

    QCOMPARE(outcome.editorOpen, editorStaysOpen);
    if (editorStaysOpen)
        QCOMPARE(outcome.memoAfter, kTypedNotice);
    // Has to run before the pointer is checked, since a closed editor may still be waiting for its
    // deferred delete.
    ProcessDeferredDeletes();
    QVERIFY(!outcome.editor);
    QVERIFY(!QApplication::activeModalWidget());

    if (written)
        QCOMPARE(ReadBytes(kNoticeName), kTypedNoticeBytes);
    else
        QCOMPARE(ReadBytes(kNoticeName), stored);
    // QByteArray compares null and empty as equal, so the byte comparison cannot tell a missing
    // file from an empty one; this check can.
    QCOMPARE(QFile::exists(kNoticeName), written || !stored.isNull());
    // Hidden entries are listed as well, because the lock file's name begins with a dot.
    QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
             QFile::exists(kNoticeName) ? 1 : 0); // nothing else is left in the folder
}

// Another PC saved the notice while this editor had it open: Save asks before
// it overwrites, and No keeps the editor with its text and the other save.
void TestSave::changedElsewhere_data()
{
    QTest::addColumn<QByteArray>("atView"); // null: no notice when View ran
    QTest::addColumn<QByteArray>("savedElsewhere");
    QTest::addColumn<int>("how");
    QTest::addColumn<bool>("overwritten");

    const QByteArray old("old notice\r\n");
    // Holds the old notice and one more line, so both the length and the content differ from what
    // View read.
    const QByteArray other("old notice\r\nline from the staff room PC\r\n");
    QTest::newRow("changed, No keeps both") << old << other << int(Answer::NoButton) << false;
    // The reverse of the confirmation box: Esc, Enter and the close button all answer No here, so
    // an overwrite takes a deliberate Yes.
    QTest::newRow("changed, Esc answers No") << old << other << int(Answer::Escape) << false;
    QTest::newRow("changed, Enter answers No") << old << other << int(Answer::Enter) << false;
    QTest::newRow("changed, close button answers No") << old << other << int(Answer::CloseButton) << false;
    QTest::newRow("changed, Yes overwrites") << old << other << int(Answer::YesButton) << true;
    // Both texts are 12 bytes long, so a check that looked at the length alone would miss the
    // change.
    QTest::newRow("same length, other bytes, Yes") << old << QByteArray("new notice\r\n") << int(Answer::YesButton)
                                                   << true;
    // No file existed when View ran, so one that has turned up since counts as a change too.
    QTest::newRow("appeared since View, No") << QByteArray() << other << int(Answer::NoButton) << false;
    QTest::newRow("appeared since View, Yes") << QByteArray() << other << int(Answer::YesButton) << true;
}

void TestSave::changedElsewhere()
{
    QFETCH(QByteArray, atView);
    QFETCH(QByteArray, savedElsewhere);
    QFETCH(int, how);
    QFETCH(bool, overwritten);
    if (!atView.isNull())
        QVERIFY(WriteBytes(kNoticeName, atView));

    // Initial values stand for "did not happen"; the callbacks change them only if their box or
    // state really comes up.
    BoxSeen question, saved;
    bool editorOpenAfterNo = false;
    QString memoAfterNo;
    QPointer<TForm1> editor;
    ModalScript script;
    script.Then("the editor", ModalScript::IsEditor(), [&](QWidget *modal) {
        editor = static_cast<TForm1 *>(modal);
        editor->Memo1->setPlainText(kTypedNotice);
        // The moment matters: after View has read the notice, so that the editor holds the old
        // state, and before Save is pressed.
        QVERIFY(WriteBytes(kNoticeName, savedElsewhere)); // the other PC's save
        // A second script, nested in the first one's callback, answers the boxes that Save opens
        // over the editor.
        ModalScript boxes;
        // The confirmation is answered Yes in each row; the row's own answer goes to the overwrite
        // question that follows it.
        boxes.Then("the confirmation box", ModalScript::IsBoxWithText(kConfirmText),
                   [](QWidget *box) { answer(box, Answer::YesButton); });
        boxes.Then("the overwrite question", ModalScript::IsBoxWithText(kChangedText), [&](QWidget *box) {
            question = ReadBox(box);
            answer(box, Answer(how));
        });
        // The saved box is queued only for a Yes, so after a No the script has no step for one.
        if (overwritten) {
            boxes.Then("the saved box", ModalScript::IsBoxWithText(kSavedText), [&](QWidget *box) {
                saved = ReadBox(box);
                PressBoxButton(box, QStringLiteral("OK"));
            });
        }
        QTest::mouseClick(editor->BitBtn1, Qt::LeftButton);
        QVERIFY2(boxes.Problems().isEmpty() && !boxes.Pending(), qPrintable(boxes.Problems().join('\n')));
        // Read before the editor is closed below; for an overwrite it has to be false, since a
        // finished save closes the editor.
        editorOpenAfterNo = editor && editor->isVisible() && QApplication::activeModalWidget() == editor;
        if (editorOpenAfterNo) {
            memoAfterNo = editor->Memo1->toPlainText();
            editor->X1->trigger();
        }
    });
    QTest::mouseClick(m_window->BitBtn1, Qt::LeftButton);
    QVERIFY2(script.Problems().isEmpty() && !script.Pending(), qPrintable(script.Problems().join('\n')));

    QVERIFY(question.shown);
    QCOMPARE(question.caption, QString::fromUtf16(u"\u78BA\u8A8D"));
    QCOMPARE(question.icon, int(QMessageBox::Question));
    QStringList buttons{kYes, kNo};
    buttons.sort();
    QCOMPARE(question.buttons, buttons);
    // No is the default, unlike in the confirmation, so a habitual Enter does not destroy the
    // other save.
    QCOMPARE(question.defaultButton, kNo);
    QCOMPARE(question.owner, QStringLiteral("Form1"));
    QCOMPARE(saved.shown, overwritten);
    QCOMPARE(editorOpenAfterNo, !overwritten);
    if (!overwritten)
        QCOMPARE(memoAfterNo, kTypedNotice);
    // After a No the file has to hold the other PC's bytes, not the old ones and not the typed
    // text.
    QCOMPARE(ReadBytes(kNoticeName), overwritten ? kTypedNoticeBytes : savedElsewhere);
    ProcessDeferredDeletes();
    // Null only if the editor was really deleted, whichever way it was closed.
    QVERIFY(!editor);
}

void TestSave::readOnlyNoticeFileKeepsEditorOpen()
{
    const QByteArray old("old notice\r\n");
    QVERIFY(WriteBytes(kNoticeName, old));
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(kNoticeName, readOnly));
    // Save names the full path in its message, so the expected text is put together from the
    // working folder at run time.
    const QString errorText = QString::fromUtf16(u"\uFF8C\uFF67\uFF72\uFF99 ") + WorkingFolder::PathOf(kNoticeName) +
                              QString::fromUtf16(u" \u3092\u4F5C\u6210\u3067\u304D\u307E\u305B\u3093.");

    SaveOutcome failed, second;
    bool shown = false;
    QByteArray bytesWhileOpen;
    ModalScript script;
    script.Then("the editor", ModalScript::IsEditor(), [&](QWidget *modal) {
        shown = true;
        auto *editor = static_cast<TForm1 *>(modal);
        editor->Memo1->setPlainText(kTypedNotice);
        // No saved box is expected, so the script queues the confirmation and then the error box.
        failed = saveInOpenEditor(editor, Answer::YesButton, false, errorText);
        // Read between the two saves; after the second one the old bytes are gone.
        bytesWhileOpen = ReadBytes(kNoticeName);
        // If the failed save closed the editor there is nothing to try again with, and
        // failed.editorOpen reports it below.
        if (!failed.editorOpen)
            return;
        // Once the file may be written, Save succeeds from the same editor.
        QFile::setPermissions(kNoticeName, readOnly | QFile::WriteOwner | QFile::WriteUser);
        // The same editor saves again with its text untouched, which shows that the failure left
        // it usable. This time the saved box is due and no error.
        second = saveInOpenEditor(editor, Answer::YesButton, true, QString());
        if (second.editorOpen)
            editor->X1->trigger();
    });
    QTest::mouseClick(m_window->BitBtn1, Qt::LeftButton);
    QVERIFY(shown);
    QVERIFY2(script.Problems().isEmpty(), qPrintable(script.Problems().join('\n')));
    QVERIFY2(failed.problems.isEmpty(), qPrintable(failed.problems.join('\n')));

    QVERIFY(failed.error.shown);
    QCOMPARE(failed.error.caption, ApplicationTitle());
    QCOMPARE(failed.error.icon, int(QMessageBox::Critical));
    QCOMPARE(failed.error.buttons, QStringList{QStringLiteral("OK")});
    QCOMPARE(failed.error.owner, QStringLiteral("Form1"));
    QVERIFY(!failed.saved.shown);
    QVERIFY(failed.editorOpen);
    QCOMPARE(failed.memoAfter, kTypedNotice);
    // The failed save must leave the old notice whole, neither emptied nor half written.
    QCOMPARE(bytesWhileOpen, old);

    QVERIFY2(second.problems.isEmpty(), qPrintable(second.problems.join('\n')));
    QVERIFY(second.saved.shown);
    QVERIFY(!second.editorOpen);
    QCOMPARE(ReadBytes(kNoticeName), kTypedNoticeBytes);
}

void TestSave::removedWorkingFolderKeepsEditorOpen()
{
#ifdef Q_OS_WIN
    QSKIP("Windows removes no folder that is a running program's working folder, here or through a share");
#endif
    // Without a working folder there is no path to save to: the message names the path View opened.
    const QString folder = QDir::currentPath();
    // Built by hand from the folder noted above, because once the folder is gone the current path
    // can no longer be looked up.
    const QString errorText = QString::fromUtf16(u"\uFF8C\uFF67\uFF72\uFF99 ") + folder + QLatin1Char('/') +
                              kNoticeName +
                              QString::fromUtf16(u" \u3092\u4F5C\u6210\u3067\u304D\u307E\u305B\u3093.");
    const SaveOutcome outcome = save(
        [&](TForm1 *editor) {
            editor->Memo1->setPlainText(kTypedNotice);
            // Runs after View has opened the notice and before Save is pressed. It deletes the
            // working folder with all it holds.
            QDir(folder).removeRecursively();
        },
        Answer::YesButton, false, errorText);
    QVERIFY2(outcome.problems.isEmpty(), qPrintable(outcome.problems.join('\n')));
    // Save must not bring the folder back in order to write its file.
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(outcome.error.shown);
    QCOMPARE(outcome.error.icon, int(QMessageBox::Critical));
    QCOMPARE(outcome.error.owner, QStringLiteral("Form1"));
    QVERIFY(!outcome.saved.shown);
    QVERIFY(outcome.editorOpen);
    QCOMPARE(outcome.memoAfter, kTypedNotice);
}

// What a test saw of the windows while a Save waited, polled from the
// window thread's own timer as the windows' clocks are.
struct WaitSeen {
    // -1 marks a note not seen yet, and WaitWatch uses it to record the note's details just once.
    qint64 msToNote = -1; // from the answer はい to the note
    QString noteText, noteCaption;
    QStringList noteButtons;
    int noteIcon = -1;
    // Sets keep each caption once, so their size tells how many different times a clock has shown,
    // however often it was polled.
    QSet<QString> editorClock, dateClock; // the captions the clocks showed
    bool waitCursor = false;
    bool editorLeftOpen = true;
};

// Watches from a timer because the test's own code is stuck in the click on Save meanwhile. The
// polls run only if the waiting save keeps handling events, which is itself part of what is
// tested. Without signals or slots of its own, the class needs no Q_OBJECT.
class WaitWatch : public QObject {
public:
    // Presses ｷｬﾝｾﾙ pressAfterMs after the note shows; never when negative.
    WaitWatch(TForm_top *dateWindow, TForm1 *editor, qint64 pressAfterMs)
        : m_dateWindow(dateWindow), m_editor(editor), m_pressAfterMs(pressAfterMs)
    {
        // The note is noticed up to about 50 ms late, well inside the second the test allows.
        m_timer.setInterval(50);
        connect(&m_timer, &QTimer::timeout, this, &WaitWatch::poll);
    }
    void Start()
    {
        // Call this right before the answer, since msToNote is counted from here.
        m_sinceAnswer.start();
        m_timer.start();
    }
    void Stop() { m_timer.stop(); }
    WaitSeen seen;

private:
    void poll()
    {
        // The editor can be deleted while the timer still runs; the QPointer is null then.
        if (!m_editor)
            return;
        seen.editorClock << m_editor->Label1->text();
        seen.dateClock << m_dateWindow->Label2->text();
        // overrideCursor returns null while no override is set, so that is tested first.
        if (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor)
            seen.waitCursor = true;
        // Done once, at the first poll. If the click got through, it would open a second
        // confirmation, for which the script has no step; if the close did, the editor would no
        // longer be visible.
        if (!m_triedInput) {
            // Held while the save waits: a second Save and the close box.
            m_triedInput = true;
            ClickThroughWindow(m_editor->BitBtn1);
            PressCloseBox(m_editor);
            seen.editorLeftOpen = m_editor->isVisible();
        }
        // Looked up afresh at each poll, so no pointer to a note that has since closed is kept.
        QMessageBox *note = nullptr;
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->objectName() == QLatin1String("WaitNote") && window->isVisible())
                note = qobject_cast<QMessageBox *>(window);
        if (!note)
            return;
        // First sighting only: the time and the texts are taken once, and m_noteSince starts here,
        // before it is read below.
        if (seen.msToNote < 0) {
            seen.msToNote = m_sinceAnswer.elapsed();
            m_noteSince.start();
            seen.noteText = note->text();
            seen.noteCaption = note->windowTitle();
            seen.noteIcon = int(note->icon());
            for (const QAbstractButton *button : note->buttons())
                seen.noteButtons << button->text();
        }
        // m_pressed keeps a note that is still visible at the next poll from being pressed twice.
        if (m_pressAfterMs >= 0 && m_noteSince.elapsed() >= m_pressAfterMs && !m_pressed) {
            m_pressed = true;
            PressBoxButton(note, QString::fromUtf16(u"\uFF77\uFF6C\uFF9D\uFF7E\uFF99"));
        }
    }

    QPointer<TForm_top> m_dateWindow;
    QPointer<TForm1> m_editor;
    qint64 m_pressAfterMs;
    QTimer m_timer;
    QElapsedTimer m_sinceAnswer, m_noteSince;
    bool m_triedInput = false;
    bool m_pressed = false;
};

// Another PC's save holds the notice's lock. While Save waits for it the
// windows go on painting and their clocks ticking, the wait cursor shows,
// input is held, and after about a second a note says what is awaited.
// ｷｬﾝｾﾙ gives the save up with nothing written; a second Save, left to run,
// saves once the lock has gone stale.
void TestSave::waitForAnotherPcsSave()
{
    const QByteArray old("old notice\r\n");
    QVERIFY(WriteBytes(kNoticeName, old));
    // Gives ".2010-04-09.TXT.lock~", next to the notice. The name has to match the lock that Save
    // looks for, or nothing would be waited for.
    const QString lockName = QLatin1Char('.') + kNoticeName + QStringLiteral(".lock~");
    QVERIFY(WriteBytes(lockName, "staff-room-pc 4242 0123456789abcdef\n"));

    WaitSeen givenUp, stale;
    // Each starts as the opposite of what is expected, so a run that did not take place fails the
    // checks below.
    bool givenUpSaved = true, staleSaved = false;
    QStringList problems;
    QString memoAfterGivingUp;
    QByteArray noticeAfterGivingUp;
    QStringList folderAfterGivingUp;
    // One watched save. With pressAfterMs at 0 or more the wait is cancelled and no saved box is
    // expected; a negative value lets the wait run until the save goes through.
    const auto saveWatched = [&](TForm1 *editor, qint64 pressAfterMs, WaitSeen &seen, bool &saved) {
        WaitWatch watch(m_window.get(), editor, pressAfterMs);
        ModalScript script;
        script.Then("the confirmation box", ModalScript::IsBoxWithText(kConfirmText), [&](QWidget *box) {
            // Started before the button is pressed, so the time to the note covers the whole wait.
            watch.Start();
            answer(box, Answer::YesButton);
        });
        if (pressAfterMs < 0)
            script.Then("the saved box", ModalScript::IsBoxWithText(kSavedText), [&](QWidget *box) {
                saved = true;
                PressBoxButton(box, QStringLiteral("OK"));
            });
        QTest::mouseClick(editor->BitBtn1, Qt::LeftButton);
        watch.Stop();
        seen = watch.seen;
        // A cancelled run has no saved box to go by; a successful save closes the editor, so an
        // editor still visible means that nothing was saved.
        if (pressAfterMs >= 0)
            saved = !editor->isVisible();
        problems << script.Problems();
        if (script.Pending())
            problems << QStringLiteral("%1 box(es) never came").arg(script.Pending());
    };
    ModalScript script;
    script.Then("the editor", ModalScript::IsEditor(), [&](QWidget *modal) {
        auto *editor = static_cast<TForm1 *>(modal);
        editor->Memo1->setPlainText(kTypedNotice);
        // The note stays up for 1.5 s before it is cancelled, while the lock, written moments ago,
        // is still fresh.
        saveWatched(editor, 1500, givenUp, givenUpSaved);
        // Text, file and folder are read now, because the second save below changes all three.
        memoAfterGivingUp = editor->Memo1->toPlainText();
        noticeAfterGivingUp = ReadBytes(kNoticeName);
        folderAfterGivingUp = QDir::current().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // The other PC died 26 s ago: its lock goes stale in about 4 s.
        QFile lock(lockName);
        // setFileTime needs an open file. At 26 s of age plus 4 s of waiting, the lock expires at
        // about 30 s.
        if (!lock.open(QIODevice::ReadWrite) ||
            !lock.setFileTime(QDateTime::currentDateTime().addSecs(-26), QFileDevice::FileModificationTime))
            problems << QStringLiteral("the lock could not be aged");
        // Closed before the save, since Windows may refuse to delete a file that is still open.
        lock.close();
        saveWatched(editor, -1, stale, staleSaved);
        if (editor->isVisible())
            editor->X1->trigger();
    });
    QTest::mouseClick(m_window->BitBtn1, Qt::LeftButton);
    QVERIFY2(script.Problems().isEmpty(), qPrintable(script.Problems().join('\n')));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));

    // The note has to look the same whether the wait is cancelled or left to run.
    for (const WaitSeen *seen : {&givenUp, &stale}) {
        // No sooner than the limit, so that a short wait shows no note, and within a second after
        // it, which leaves room for the polling and a slow machine.
        QVERIFY2(seen->msToNote >= kWaitNoteAfterMs, qPrintable(QString::number(seen->msToNote)));
        QVERIFY2(seen->msToNote < kWaitNoteAfterMs + 1000, qPrintable(QString::number(seen->msToNote)));
        QCOMPARE(seen->noteText, QString::fromUtf16(u"\u307B\u304B\u306E\u30D1\u30BD\u30B3\u30F3\u304C\u3053\u306E"
                                                    u"\u9023\u7D61\u4E8B\u9805\u3092\u4FDD\u5B58\u3057\u3066\u3044"
                                                    u"\u307E\u3059\u3002\u7D42\u308F\u308B\u306E\u3092\u5F85\u3063"
                                                    u"\u3066\u3044\u307E\u3059\u3002"));
        QCOMPARE(seen->noteCaption, ApplicationTitle());
        QCOMPARE(seen->noteButtons, QStringList{QString::fromUtf16(u"\uFF77\uFF6C\uFF9D\uFF7E\uFF99")});
        QVERIFY(seen->waitCursor);
        QVERIFY(seen->editorLeftOpen);
    }
    qInfo("from the answer to the note: %lld ms, %lld ms", givenUp.msToNote, stale.msToNote);
    // Both clocks ticked on through the 4 s the stale lock was waited for.
    QVERIFY2(stale.editorClock.size() >= 3, qPrintable(QStringList(stale.editorClock.values()).join(", ")));
    // The date window sits behind the modal editor, yet its clock must go on too. Three different
    // captions take at least two ticks.
    QVERIFY2(stale.dateClock.size() >= 3, qPrintable(QStringList(stale.dateClock.values()).join(", ")));

    // Given up: nothing written, the editor open with its text.
    QVERIFY(!givenUpSaved);
    QCOMPARE(memoAfterGivingUp, kTypedNotice);
    QCOMPARE(noticeAfterGivingUp, old);
    // The lock belongs to the other PC, so giving up has to leave it in place; no other file may
    // remain. Both lists are sorted before they are compared.
    QStringList expectedFolder{kNoticeName, lockName};
    expectedFolder.sort();
    folderAfterGivingUp.sort();
    QCOMPARE(folderAfterGivingUp, expectedFolder);

    // Left to run: saved once the lock was stale, the lock gone.
    QVERIFY(staleSaved);
    QCOMPARE(ReadBytes(kNoticeName), kTypedNoticeBytes);
    // The stale lock has to be gone as well, and hidden files are listed so that it would show.
    QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{kNoticeName});
}

// A compositor may give the focus to the date window while the editor is up
// (XWayland): Save's boxes still belong to the editor that opened them.
void TestSave::boxesBelongToTheEditorWhateverWindowIsActive()
{
    QWidget *activeAtSave = nullptr;
    const SaveOutcome outcome = save(
        [&](TForm1 *editor) {
            editor->Memo1->setPlainText(kTypedNotice);
            // Done just before Save is pressed, so a box that took the active window as its owner
            // would belong to the date window.
            QApplication::setActiveWindow(m_window.get());
            activeAtSave = QApplication::activeWindow();
        },
        Answer::YesButton, true);
    QVERIFY2(outcome.problems.isEmpty(), qPrintable(outcome.problems.join('\n')));
    // Confirms the precondition: had the date window not become active, the owner checks below
    // would prove nothing.
    QCOMPARE(activeAtSave, m_window.get());
    QCOMPARE(outcome.confirmation.owner, QStringLiteral("Form1"));
    QCOMPARE(outcome.saved.owner, QStringLiteral("Form1"));
    QCOMPARE(ReadBytes(kNoticeName), kTypedNoticeBytes);
}

void TestSave::savedLinesAreDisplayedRows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("untouched editor for a new date: one empty line") << "untouched";
    // An emptied text area gives a file of 0 bytes, while the untouched editor gives a single CR
    // LF.
    QTest::newRow("emptied text area: no lines") << "emptied";
    QTest::newRow("paragraph over three rows: three lines") << "three rows";
    QTest::newRow("lines and a wrapped paragraph between them") << "mixed";
}

void TestSave::savedLinesAreDisplayedRows()
{
    QFETCH(QString, kind);

    QByteArray expected;
    int expectedLines = -1;
    // Two and a half rows' worth of text, which shows as three rows.
    const QString paragraph = paragraphOfRows(2.5);
    if (kind == QLatin1String("untouched")) {
        expected = "\r\n";
        expectedLines = 1;
    } else if (kind == QLatin1String("emptied")) {
        expected = "";
        expectedLines = 0;
    } else if (kind == QLatin1String("three rows")) {
        // The expectation comes from what a second editor displays, so it holds for whatever font
        // and width the machine gives.
        const QStringList rows = displayedRowsOfParagraph(paragraph);
        QCOMPARE(rows.size(), 3);
        // No character may be lost at a wrap; blanks there belong to the row they end.
        QCOMPARE(rows.join(QString()), paragraph); // the rows hold the whole paragraph
        expected = noticeBytes(rows);
        expectedLines = 3;
    } else {
        const QStringList rows = displayedRowsOfParagraph(paragraph);
        QCOMPARE(rows.size(), 3);
        // "first", an empty line, three rows and "last" make 6 lines. The line break after "last"
        // in the text set below adds no seventh.
        expected = noticeBytes(QStringList{QStringLiteral("first"), QString()} + rows + QStringList{QStringLiteral("last")});
        expectedLines = 6;
    }

    const SaveOutcome outcome = save(
        [&](TForm1 *editor) {
            if (kind == QLatin1String("emptied")) {
                editor->L1->trigger();
                QTest::keyClick(editor->Memo1, Qt::Key_Delete);
            } else if (kind == QLatin1String("three rows")) {
                // Selects all, so that the first character typed replaces whatever the editor
                // opened with.
                QTest::keyClick(editor->Memo1, Qt::Key_A, Qt::ControlModifier);
                for (const QChar character : paragraph) // typed, as a person would
                    QTest::sendKeyEvent(QTest::Click, editor->Memo1, Qt::Key_unknown, QString(character), Qt::NoModifier);
            } else if (kind == QLatin1String("mixed")) {
                editor->Memo1->setPlainText(QStringLiteral("first\n\n") + paragraph + QStringLiteral("\nlast\n"));
            }
        },
        Answer::YesButton, true);
    QVERIFY2(outcome.problems.isEmpty(), qPrintable(outcome.problems.join('\n')));
    QVERIFY(QFile::exists(kNoticeName));
    const QByteArray bytes = ReadBytes(kNoticeName);
    // Compared before the bytes, because a wrong number of lines is easier to read in a failure
    // than two long byte strings.
    QCOMPARE(bytes.count("\r\n"), expectedLines);
    QCOMPARE(bytes, expected);
}

void TestSave::farParagraphSplitsAsOnScreen_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::newRow("read from the notice file before the editor shows") << true;
    QTest::newRow("put into the shown text area") << false;
}

void TestSave::farParagraphSplitsAsOnScreen()
{
    // Thousands of lines above the paragraph and more than a screenful below it:
    // the text area has never had a reason to lay it out.
    QFETCH(bool, fromFile);
    QStringList before, after;
    // 4000 lines put the paragraph far below the first screen, and the 200 after it keep it from
    // being reached as the end of the text.
    for (int i = 1; i <= 4000; ++i)
        before << QStringLiteral("line %1").arg(i);
    for (int i = 1; i <= 200; ++i)
        after << QStringLiteral("after %1").arg(i);
    const QString paragraph = paragraphOfRows(3.5);
    const QString text = (before + QStringList{paragraph} + after).join(QLatin1Char('\n'));
    // Must be written before View, which reads it. The file then stays as View found it, so Save
    // has no reason to ask about a change.
    if (fromFile)
        QVERIFY(WriteBytes(kNoticeName, noticeBytes(before + QStringList{paragraph} + after)));

    // Blocks are numbered from 0, so the 4000 lines before it make the paragraph number 4000.
    const QStringList shownRows = displayedRowsOfParagraph(text, int(before.size()));
    // Three and a half rows' worth shows as four; a paragraph that did not wrap would make the
    // test pointless.
    QCOMPARE(shownRows.size(), 4);
    QCOMPARE(shownRows.join(QString()), paragraph);

    int scrollValue = -1;
    const SaveOutcome outcome = save(
        [&](TForm1 *editor) {
            if (!fromFile)
                editor->Memo1->setPlainText(text);
            // Noted just before Save and checked to be 0 below: the view is still at the top, so
            // showing the text cannot have laid the paragraph out.
            scrollValue = editor->Memo1->verticalScrollBar()->value(); // the paragraph is far below the view
        },
        Answer::YesButton, true);
    QVERIFY2(outcome.problems.isEmpty(), qPrintable(outcome.problems.join('\n')));
    QCOMPARE(scrollValue, 0);
    // The paragraph has to be stored as its four displayed rows, which makes 4000 + 4 + 200 = 4204
    // lines.
    QCOMPARE(ReadBytes(kNoticeName), noticeBytes(before + shownRows + after));
}

KELVORO_WIDGET_TEST_MAIN(TestSave)
#include "tst_save.moc"
