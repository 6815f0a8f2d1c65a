// The notice editor on the offscreen platform: its layout and menu as
// applied, its clock, keyboard order, the clipboard commands, and closing
// it without saving.

#include "form1.h"
#include "modal_script.h"
#include "widget_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QToolTip>

namespace {

// The day that init() opens the date window for. kNoticeName and kDateField are the same day
// written as a file name and as the editor's date text, so the three must change together.
const QDate kDate(2010, 4, 9);
const QString kNoticeName = QStringLiteral("2010-04-09.TXT");
// The family name is written with full-width letters and an ideographic space. QFont::family()
// gives back the requested name, not the font that was found for it, so comparing with this does
// not need the font to be installed.
const QString kGothic = QString::fromUtf16(u"\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF"); // ＭＳ Ｐゴシック
const QString kDateField = QString::fromUtf16(u"\u8A2D\u5B9A\u65E5\uFF1A2010/04/09");

} // namespace

// Qt Test runs the private slots in the order declared here, with init() and cleanup() around
// every data row. The tests of layout, menu, hint and clock build a TForm1 directly. Those of
// focus, clipboard, typing and closing go through view(), so that the editor is opened from the
// date window as in real use.
class TestNoticeEditor : public QObject, private DateWindowFixture {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowLayout();
    void controlLayout_data();
    void controlLayout();
    void menu_data();
    void menu();
    void hintIsNeverShown();
    void clockShowsLabelUntilFirstTick();
    void focusStartsInTextAndTabLeavesIt();

    void clipboardCommands_data();
    void clipboardCommands();
    void closingDiscardsEdits_data();
    void closingDiscardsEdits();
    void altLetterTypesNothing_data();
    void altLetterTypesNothing();

private:
    // Runs View; action gets the shown editor and should close it (if it
    // does not, File > Exit does). Returns what went wrong with the windows.
    QStringList view(const std::function<void(TForm1 *)> &action);
};

void TestNoticeEditor::init()
{
    // A failed check inside the fixture returns from the fixture's function only, so init() has to
    // look at currentTestFailed() itself before it goes on.
    OpenDateWindow(kDate);
    if (QTest::currentTestFailed())
        return;
    // The clipboard belongs to the application, not to a window, so text copied by one row would
    // otherwise still be there in the next.
    QApplication::clipboard()->clear();
}

void TestNoticeEditor::cleanup() { CloseDateWindow(); }

// Opens the editor by clicking the date window's button and runs action while the editor is up.
// The editor is gone or closing afterwards, so callers copy what they want to check into locals
// inside action and compare after the return. An empty list means that the windows behaved as
// scripted.
QStringList TestNoticeEditor::view(const std::function<void(TForm1 *)> &action)
{
    ModalScript script;
    // The step has to be queued before the click below, because the click does not return until
    // the editor has closed.
    script.Then("the editor", ModalScript::IsEditor(), [&](QWidget *modal) {
        auto *editor = static_cast<TForm1 *>(modal);
        action(editor);
        // An action that closes the editor itself, as closingDiscardsEdits() does, leaves it
        // hidden here and Exit is not triggered a second time. For the others this ends the modal
        // editor, without which the click would never return.
        if (editor->isVisible())
            editor->X1->trigger();
    });
    // This BitBtn1 is the date window's button, not the editor's save button of the same name.
    QTest::mouseClick(m_window->BitBtn1, Qt::LeftButton);
    QStringList problems = script.Problems();
    if (script.Pending())
        problems << QStringLiteral("the editor was not shown");
    return problems;
}

void TestNoticeEditor::windowLayout()
{
    TForm1 editor;
    QCOMPARE(editor.windowTitle(), QString::fromUtf16(u"\u9023\u7D61\u4E8B\u9805\u8868\u793A\u8A18\u5165"));
    // Designed outer bounds 3, 48, 978 x 719; the window's own size is what the frame leaves.
    QCOMPARE(editor.pos(), QPoint(3, 48));
    // The frame takes its border from both sides of the width and of the height, and the caption
    // comes off the height once. What remains is the size without the frame, which is what
    // QWidget::size() reports.
    QCOMPARE(editor.size(), QSize(978 - 2 * kFrameBorder, 719 - kCaptionHeight - 2 * kFrameBorder));
    QCOMPARE(editor.font().family(), kGothic);
    QCOMPARE(editor.font().pixelSize(), 12);
    QVERIFY(!editor.font().bold());
    QVERIFY(qobject_cast<QMenuBar *>(editor.menuWidget()));
}

// One row for each control checked on the form. With autoSize true, only the top left corner of
// bounds is compared, so the width and height given for StaticText1 and Label1 are not tested.
void TestNoticeEditor::controlLayout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<bool>("autoSize");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<bool>("sunken");

    // The designed colours, exactly.
    const QColor navy(0, 0, 128), green(0, 128, 0), red(255, 0, 0), redOnWhite(255, 0, 0);
    const QColor windowText(0, 0, 0);
    QTest::newRow("StaticText1 heading") << "StaticText1" << "TStaticText" << QRect(32, 16, 186, 28) << true
                                         << QString::fromUtf16(u" \u4ECA\u65E5\u306E\u9023\u7D61\u4E8B\u9805 ") << 24
                                         << false << navy << true;
    QTest::newRow("Label1 clock") << "Label1" << "TLabel" << QRect(232, 16, 63, 21) << true << "Label1" << 21 << true
                                  << green << false;
    // The date text is empty because controlLayout() makes the editor without the date window.
    // Opened through view(), the same field holds kDateField.
    QTest::newRow("Edit1 date field") << "Edit1" << "TEdit" << QRect(472, 8, 233, 32) << false << "" << 24 << false
                                      << redOnWhite << false;
    QTest::newRow("BitBtn1 save") << "BitBtn1" << "TBitBtn" << QRect(728, 8, 89, 41) << false
                                  << QString::fromUtf16(u"\u4FDD\u3000\u5B58") << 24 << false << red << false;
    QTest::newRow("Memo1 text area") << "Memo1" << "TMemo" << QRect(32, 56, 913, 585) << false << "\n" << 21 << false
                                     << windowText << false;
}

void TestNoticeEditor::controlLayout()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, bounds);
    QFETCH(bool, autoSize);
    QFETCH(QString, text);
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    QFETCH(QColor, color);
    QFETCH(bool, sunken);

    TForm1 editor;
    QVERIFY(ShowAndActivate(&editor));
    // Controls are looked up by object name, so renaming one in the form breaks its row here.
    auto *control = editor.findChild<QWidget *>(name);
    QVERIFY(control);
    // The class name must match exactly. The qobject_casts further down also accept derived
    // classes, and both TStaticText and TLabel end up in the QLabel branch.
    QCOMPARE(QLatin1String(control->metaObject()->className()), className);
    QCOMPARE(control->parentWidget(), editor.Client());
    // An automatically sized control depends on the metrics of the font in use, so its size is
    // checked against its own sizeHint() and not against fixed pixels.
    if (autoSize) {
        QCOMPARE(control->pos(), bounds.topLeft());
        QCOMPARE(control->size(), control->sizeHint());
    } else {
        QCOMPARE(control->geometry(), bounds);
    }
    QCOMPARE(control->font().family(), kGothic);
    QCOMPARE(control->font().pixelSize(), pixels);
    QCOMPARE(control->font().bold(), bold);

    if (auto *label = qobject_cast<QLabel *>(control)) {
        // For the clock row this expects "Label1", which the label shows only until the timer's
        // first tick. The check therefore has to come within the first second of the editor's
        // life.
        QCOMPARE(label->text(), text);
        QCOMPARE(label->palette().color(QPalette::WindowText), color);
        QCOMPARE(label->frameShape(), sunken ? QFrame::Panel : QFrame::NoFrame);
        if (sunken)
            QCOMPARE(label->frameShadow(), QFrame::Sunken);
    } else if (auto *button = qobject_cast<QPushButton *>(control)) {
        QCOMPARE(button->text(), text);
        QCOMPARE(button->palette().color(QPalette::ButtonText), color);
        QVERIFY(button->icon().isNull());
    } else if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        QCOMPARE(edit->text(), text);
        QCOMPARE(edit->palette().color(QPalette::Text), color);
        QVERIFY(!edit->isReadOnly());
    } else if (auto *memo = qobject_cast<QPlainTextEdit *>(control)) {
        QCOMPARE(memo->toPlainText(), text);
        QCOMPARE(memo->palette().color(QPalette::Text), color);
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // Any policy that can show the vertical bar will do. The horizontal one must be off, which
        // suits a memo that wraps lines at its own width.
        QVERIFY(memo->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QVERIFY(!memo->isReadOnly());
    }
    if (name == QLatin1String("StaticText1")) {
        // The heading's background is the active-border colour, RGB 180,180,180.
        QVERIFY(control->autoFillBackground());
        QCOMPARE(control->palette().color(QPalette::Window), QColor(180, 180, 180));
    }
}

// An empty parent marks a menu on the menu bar; otherwise parent is the menu that holds the item.
// The value in stored is the shortcut as a number, with 0 for none.
void TestNoticeEditor::menu_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("position"); // in its menu, or on the menu bar
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<int>("stored");

    QTest::newRow("F1 file") << "F1" << "" << QString::fromUtf16(u"\u30D5\u30A1\u30A4\u30EB\uFF08F)") << 0
                             << QKeySequence() << 0;
    QTest::newRow("X1 exit") << "X1" << "F1" << QString::fromUtf16(u"\u7D42\u4E86\uFF08X)") << 0 << QKeySequence()
                             << 0;
    QTest::newRow("E1 edit") << "E1" << "" << QString::fromUtf16(u"\u7DE8\u96C6\uFF08E)") << 1 << QKeySequence() << 0;
    // 16472 is 16384 for Ctrl plus 88, the code of the letter X. In the same way 16451 is 16384 +
    // 67 for C, and 16470 is 16384 + 86 for V.
    QTest::newRow("T1 cut") << "T1" << "E1" << QString::fromUtf16(u"\u5207\u308A\u53D6\u308A\uFF08T)") << 0
                            << QKeySequence(Qt::CTRL | Qt::Key_X) << 16472;
    QTest::newRow("C1 copy") << "C1" << "E1" << QString::fromUtf16(u"\u30B3\u30D4\u30FC\uFF08C)") << 1
                             << QKeySequence(Qt::CTRL | Qt::Key_C) << 16451;
    QTest::newRow("P1 paste") << "P1" << "E1" << QString::fromUtf16(u"\u8CBC\u308A\u4ED8\u3051\uFF08P)") << 2
                              << QKeySequence(Qt::CTRL | Qt::Key_V) << 16470;
    QTest::newRow("L1 select all, no shortcut")
        << "L1" << "E1" << QString::fromUtf16(u"\u3059\u3079\u3066\u9078\u629E\uFF08L)") << 3 << QKeySequence() << 0;
}

void TestNoticeEditor::menu()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QString, caption);
    QFETCH(int, position);
    QFETCH(QKeySequence, keys);
    QFETCH(int, stored);

    TForm1 editor;
    auto *menuBar = qobject_cast<QMenuBar *>(editor.menuWidget());
    QVERIFY(menuBar);
    QCOMPARE(menuBar->actions().size(), 2);
    QAction *action = nullptr;
    if (parent.isEmpty()) {
        // Top-level entries are QMenu objects and are compared through their menuAction(), while
        // the items below them are plain QAction objects. The keys and stored columns are not
        // looked at for a top-level row.
        auto *menu = editor.findChild<QMenu *>(name);
        QVERIFY(menu);
        QCOMPARE(menu->title(), caption);
        action = menu->menuAction();
        QCOMPARE(menuBar->actions().value(position), action);
    } else {
        auto *menu = editor.findChild<QMenu *>(parent);
        QVERIFY(menu);
        action = editor.findChild<QAction *>(name);
        QVERIFY(action);
        // QList::value() gives a null pointer for a position past the end, so a missing item fails
        // the comparison instead of reading outside the list.
        QCOMPARE(menu->actions().value(position), action);
        QCOMPARE(action->text(), caption);
        QCOMPARE(action->shortcut(), keys);
        // Ties the number to the key sequence: the converter must turn 16472 into the same Ctrl+X
        // that the action carries. Rows with 0 skip this, since there is no shortcut to convert.
        if (stored)
            QCOMPARE(ShortCutToKeySequence(stored), keys);
    }
    QVERIFY(!action->text().contains(QLatin1Char('&'))); // nothing underlined
    QVERIFY(action->isEnabled());
}

// Checks the hint in two ways: no child widget has a tooltip text, and a tooltip request sent
// straight to the save button brings none up. Sending the event avoids waiting for the hover
// delay.
void TestNoticeEditor::hintIsNeverShown()
{
    TForm1 editor;
    QVERIFY(ShowAndActivate(&editor));
    for (const QWidget *child : editor.findChildren<QWidget *>())
        QVERIFY2(child->toolTip().isEmpty(), qPrintable(child->objectName()));
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), editor.BitBtn1->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(editor.BitBtn1, &help);
    QVERIFY(!QToolTip::isVisible());
}

void TestNoticeEditor::clockShowsLabelUntilFirstTick()
{
    // A window that has not yet seen its event loop has not ticked.
    TForm1 editor;
    // Nothing between the constructor and this line runs the event loop, so the timer cannot have
    // fired, however slow the machine is.
    QCOMPARE(editor.Label1->text(), QStringLiteral("Label1"));
    QVERIFY(editor.Timer1->isActive());
    QCOMPARE(editor.Timer1->interval(), 1000);

    const QString problem = FirstTickProblem(editor.Label1, editor.Timer1);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// The expected order is Memo1, then BitBtn1, then Edit1. Entries 0 to 2 of the list are the
// widgets that had the focus, and 3 to 5 are the expected ones, added inside the action because
// the editor's members are out of reach once it has closed.
void TestNoticeEditor::focusStartsInTextAndTabLeavesIt()
{
    QList<QWidget *> focus;
    QString text;
    const QStringList problems = view([&](TForm1 *editor) {
        focus << QApplication::focusWidget();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        focus << QApplication::focusWidget();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        focus << QApplication::focusWidget();
        text = editor->Memo1->toPlainText();
        focus << editor->Memo1 << editor->BitBtn1 << editor->Edit1; // what was expected
    });
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    // Guards the indexing below: had the action not run to its end, the list would be shorter than
    // six.
    QCOMPARE(focus.size(), 6);
    QCOMPARE(focus[0], focus[3]);
    QCOMPARE(focus[1], focus[4]);
    QCOMPARE(focus[2], focus[5]);
    QCOMPARE(text, QStringLiteral("\n")); // no tab character went into the text
}

void TestNoticeEditor::clipboardCommands_data()
{
    QTest::addColumn<QString>("command"); // a key with Ctrl, or a menu item
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionEnd");
    QTest::addColumn<QString>("clipboardBefore");
    QTest::addColumn<QString>("memoAfter");
    QTest::addColumn<QString>("clipboardAfter");
    QTest::addColumn<QString>("selectedAfter");

    // Positions count characters from 0: the two kanji are 0 and 1, a space is 2, "abc" is 3 to 5,
    // a space is 6 and "def" is 7 to 9. A selection of 3 to 6 is thus "abc", and cutting it leaves
    // two spaces in a row.
    const QString text = QString::fromUtf16(u"\u671D\u4F1A abc def"); // 朝会 abc def
    const QString before = QStringLiteral("clip");
    // The same six cases run with the focus in the memo, in the date field and on the save button.
    // The expected results do not depend on the focus, because the commands act on the memo's
    // selection wherever the focus is.
    for (const char *focus : {"Memo1", "Edit1", "BitBtn1"}) {
        const QString at = QStringLiteral(" with %1 focused").arg(QLatin1String(focus));
        QTest::newRow(qPrintable("Ctrl+X cuts the selection" + at))
            << "Ctrl+X" << focus << 3 << 6 << before << QString::fromUtf16(u"\u671D\u4F1A  def") << "abc" << "";
        QTest::newRow(qPrintable("Ctrl+C copies the selection" + at))
            << "Ctrl+C" << focus << 0 << 2 << before << text << QString::fromUtf16(u"\u671D\u4F1A") << text.left(2);
        QTest::newRow(qPrintable("Ctrl+V replaces the selection" + at))
            << "Ctrl+V" << focus << 7 << 10 << QString::fromUtf16(u"\u4F53\u80B2") << QString::fromUtf16(u"\u671D\u4F1A abc \u4F53\u80B2")
            << QString::fromUtf16(u"\u4F53\u80B2") << "";
        QTest::newRow(qPrintable("Ctrl+X without selection does nothing" + at))
            << "Ctrl+X" << focus << 4 << 4 << before << text << before << "";
        QTest::newRow(qPrintable("Ctrl+C without selection does nothing" + at))
            << "Ctrl+C" << focus << 4 << 4 << before << text << before << "";
        QTest::newRow(qPrintable("Ctrl+V inserts at the caret" + at))
            << "Ctrl+V" << focus << 3 << 3 << "X" << QString::fromUtf16(u"\u671D\u4F1A Xabc def") << "X" << "";
    }
    QTest::newRow("T1 cuts the selection") << "T1" << "Edit1" << 3 << 6 << before
                                           << QString::fromUtf16(u"\u671D\u4F1A  def") << "abc" << "";
    QTest::newRow("T1 without selection does nothing") << "T1" << "Edit1" << 5 << 5 << before << text << before << "";
    QTest::newRow("C1 copies the selection") << "C1" << "Edit1" << 7 << 10 << before << text << "def" << "def";
    QTest::newRow("C1 without selection does nothing") << "C1" << "Memo1" << 0 << 0 << before << text << before << "";
    QTest::newRow("P1 pastes over the selection") << "P1" << "Edit1" << 0 << 2 << "new" << "new abc def" << "new" << "";
    QTest::newRow("L1 selects all of the text") << "L1" << "Edit1" << 2 << 2 << before << text << before << text;
    // The button has the focus because QPlainTextEdit and QLineEdit handle Ctrl+A themselves by
    // default. With neither of them receiving the key, a selection could come only from a shortcut
    // on the menu item.
    QTest::newRow("Ctrl+A is not Select all's shortcut")
        << "Ctrl+A" << "BitBtn1" << 2 << 2 << before << text << before << "";
}

void TestNoticeEditor::clipboardCommands()
{
    QFETCH(QString, command);
    QFETCH(QString, focus);
    QFETCH(int, selectionStart);
    QFETCH(int, selectionEnd);
    QFETCH(QString, clipboardBefore);
    QFETCH(QString, memoAfter);
    QFETCH(QString, clipboardAfter);
    QFETCH(QString, selectedAfter);

    QString memo, clipboard, selected, dateField;
    const QStringList problems = view([&](TForm1 *editor) {
        // The text goes in before the cursor is set, as setPlainText() puts the caret back at the
        // start and drops any selection.
        editor->Memo1->setPlainText(QString::fromUtf16(u"\u671D\u4F1A abc def"));
        QTextCursor cursor = editor->Memo1->textCursor();
        cursor.setPosition(selectionStart);
        // The first setPosition() moves anchor and caret together, and this one moves the caret
        // alone, so the range between them becomes the selection. Equal values, such as 4 and 4,
        // give a bare caret. textCursor() returned a copy, hence the setTextCursor() that follows.
        cursor.setPosition(selectionEnd, QTextCursor::KeepAnchor);
        editor->Memo1->setTextCursor(cursor);
        QApplication::clipboard()->setText(clipboardBefore);
        auto *target = editor->findChild<QWidget *>(focus);
        target->setFocus();
        if (command.startsWith(QLatin1String("Ctrl+"))) {
            // Takes the last letter of the command as an offset from A: for "Ctrl+X" that is 23,
            // and Qt::Key_A + 23 is Qt::Key_X. It works only for a single capital letter.
            const auto key = Qt::Key(Qt::Key_A + (command.back().unicode() - 'A'));
            QTest::keyClick(QApplication::focusWidget(), key, Qt::ControlModifier);
        } else {
            // The action is triggered without opening its menu, so the focus stays on the control
            // chosen by the row.
            editor->findChild<QAction *>(command)->trigger();
        }
        memo = editor->Memo1->toPlainText();
        selected = editor->Memo1->textCursor().selectedText();
        clipboard = QApplication::clipboard()->text();
        dateField = editor->Edit1->text();
    });
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QCOMPARE(memo, memoAfter);
    QCOMPARE(clipboard, clipboardAfter);
    QCOMPARE(selected, selectedAfter);
    QCOMPARE(dateField, kDateField); // the date field is never the target
}

// A key event carries its text apart from its key and modifiers, so each row gives all three.
// Plain Alt must add nothing to the control. Ctrl with Alt must still type, since Windows reports
// AltGr that way and some keyboard layouts need it for characters such as @.
void TestNoticeEditor::altLetterTypesNothing_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text"); // what the keyboard gives for the key
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("typed"); // what the control gains

    const int alt = Qt::AltModifier;
    QTest::newRow("Alt+F in the text area") << "Memo1" << int(Qt::Key_F) << "f" << alt << "";
    QTest::newRow("Alt+E in the text area") << "Memo1" << int(Qt::Key_E) << "e" << alt << "";
    QTest::newRow("Alt+F in the date field") << "Edit1" << int(Qt::Key_F) << "f" << alt << "";
    QTest::newRow("Alt+Shift+X in the text area") << "Memo1" << int(Qt::Key_X) << "X" << int(alt | Qt::ShiftModifier)
                                                  << "";
    QTest::newRow("Alt+1 in the date field") << "Edit1" << int(Qt::Key_1) << "1" << alt << "";
    QTest::newRow("plain f types f") << "Memo1" << int(Qt::Key_F) << "f" << int(Qt::NoModifier) << "f";
    QTest::newRow("AltGr as Ctrl+Alt still types") << "Edit1" << int(Qt::Key_Q) << "@"
                                                   << int(Qt::ControlModifier | alt) << "@";
}

void TestNoticeEditor::altLetterTypesNothing()
{
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, modifiers);
    QFETCH(QString, typed);

    QString before, after;
    // Starts as true so that an action which stops early cannot pass the final check on the menus.
    bool menuOpened = true;
    const QStringList problems = view([&](TForm1 *editor) {
        auto *target = editor->findChild<QWidget *>(control);
        // Inside the lambda a failed QVERIFY leaves only the lambda. view() then still closes the
        // editor, and the failure stays recorded for the test.
        QVERIFY(target);
        target->setFocus();
        // Puts the caret at the end, because the result is compared with before + typed. With no
        // notice stored the memo holds "\n", and a plain f must make it "\nf".
        QTest::keyClick(target, Qt::Key_End, Qt::ControlModifier);
        const auto textOf = [target] {
            if (auto *memo = qobject_cast<QPlainTextEdit *>(target))
                return memo->toPlainText();
            return static_cast<QLineEdit *>(target)->text();
        };
        before = textOf();
        // The text is passed explicitly so that the event looks like one from a real keyboard,
        // where Alt+F still comes with the text "f". That text is what could end up in the
        // control.
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key(key), text, Qt::KeyboardModifiers(modifiers));
        after = textOf();
        // Both menus must stay closed too: Alt with F or E is no way into the File or Edit menu
        // here.
        menuOpened = editor->F1->isVisible() || editor->E1->isVisible();
    });
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QCOMPARE(after, before + typed);
    QVERIFY(!menuOpened);
}

void TestNoticeEditor::closingDiscardsEdits_data()
{
    QTest::addColumn<bool>("byCloseBox");
    QTest::addColumn<QByteArray>("stored"); // empty: no file
    QTest::addColumn<QString>("shownAgain");

    QTest::newRow("File > Exit, no file") << false << QByteArray() << "\n";
    QTest::newRow("File > Exit, stored notice") << false << QByteArray("first\r\nsecond\r\n") << "first\nsecond\n";
    QTest::newRow("close box, no file") << true << QByteArray() << "\n";
    QTest::newRow("close box, stored notice") << true << QByteArray("first\r\nsecond\r\n") << "first\nsecond\n";
}

// Types into the editor, closes it by the menu or the close box, then checks that the window has
// gone, that the file is as before and that a second editor shows the stored text again.
void TestNoticeEditor::closingDiscardsEdits()
{
    QFETCH(bool, byCloseBox);
    QFETCH(QByteArray, stored);
    QFETCH(QString, shownAgain);
    if (!stored.isEmpty())
        QVERIFY(WriteBytes(kNoticeName, stored));

    // A QPointer turns null when its object is destroyed, which lets the test see after closing
    // whether the editor was really deleted.
    QPointer<TForm1> first;
    bool hidden = false;
    QString typed;
    QStringList problems = view([&](TForm1 *editor) {
        first = editor;
        QTest::keyClicks(editor->Memo1, QStringLiteral("unsaved words"));
        QTest::keyClick(editor->Memo1, Qt::Key_Return);
        typed = editor->Memo1->toPlainText();
        if (byCloseBox)
            PressCloseBox(editor);
        else
            editor->X1->trigger();
        // Read inside the action, straight after the close: a question box would have kept the
        // editor visible at this point.
        hidden = !editor->isVisible(); // closed at once, without a question
    });
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QVERIFY(hidden);
    // The caret starts at the top of the text, so the typed line lands in front of the notice.
    // With the stored notice the result is "unsaved words\nfirst\nsecond\n".
    QCOMPARE(typed, QStringLiteral("unsaved words\n") + shownAgain); // Enter breaks the line
    QVERIFY(!QApplication::activeModalWidget());
    // The editor is deleted through the event loop, so the pending deletions have to be run before
    // first can be expected to be null.
    ProcessDeferredDeletes();
    QVERIFY(!first);
    // Existence is checked apart from the contents, because an empty file created by closing would
    // have the same bytes as no file at all.
    QCOMPARE(QFile::exists(kNoticeName), !stored.isEmpty());
    QCOMPARE(ReadBytes(kNoticeName), stored);

    QString memo;
    // This action leaves the editor open, and view() closes it with File > Exit. The memo shows
    // "\n" when there is no file, and the stored lines with CR LF read as "\n" when there is one.
    problems = view([&](TForm1 *editor) { memo = editor->Memo1->toPlainText(); });
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QCOMPARE(memo, shownAgain);
}

KELVORO_WIDGET_TEST_MAIN(TestNoticeEditor)
#include "tst_notice_editor.moc"
