// The date window on the offscreen platform: its layout as applied, its
// clock, and View for the cases a notice can be in.

#include "form1.h"
#include "notice_state.h"
#include "modal_script.h"
#include "widget_fixture.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMessageBox>
#include <QSignalSpy>
#include <QToolTip>
#include <QWindow>

namespace {

// The date each test opens its window on. The notice name below, the "2010/04/09" expected in the
// picker and the date text expected in the editor are written out by hand, so a change here has to
// be carried into all three.
const QDate kDate(2010, 4, 9);
const QString kNoticeName = QStringLiteral("2010-04-09.TXT");

// "朝会は体育館で行います", "持ち物：上履き", each followed by CR LF, in CP932.
const QByteArray kCp932Notice = QByteArray::fromHex("92a989ef82cd91cc88e78ad982c58d7382a282dc82b70d0a"
                                                    "8e9d82bf95a881468fe3979a82ab0d0a");

// Which palette entry a control draws its text with. The test table carries it as an int, and
// controlLayout casts it back.
enum class ColorRole { WindowText, ButtonText, Text };

// WindowText leaves the switch by its break and is served by the last return, which also gives a
// result for an int that matches none of the three values.
QColor appliedColor(const QWidget *control, ColorRole role)
{
    switch (role) {
    case ColorRole::ButtonText:
        return control->palette().color(QPalette::ButtonText);
    case ColorRole::Text:
        return control->palette().color(QPalette::Text);
    case ColorRole::WindowText:
        break;
    }
    return control->palette().color(QPalette::WindowText);
}

// The casts are tried in turn: labels, then buttons, then date edits. Any other control gives a
// null string, which Qt treats as equal to an empty expected text, so a new kind of control needs
// its own branch here to be compared by what it shows.
QString shownText(const QWidget *control)
{
    if (const auto *label = qobject_cast<const QLabel *>(control))
        return label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(control))
        return button->text();
    if (const auto *picker = qobject_cast<const QDateEdit *>(control))
        return picker->text();
    return QString();
}

} // namespace

// Drives the real date window through its controls and looks at what the user would see. Qt Test
// calls init() and cleanup() around every test function and around every row of a _data table, so
// each row starts with a window of its own, opened on kDate. The View tests go one step further:
// they click BitBtn1, which runs the editor or an error box modally, and a ModalScript set up
// before the click reads that window and dismisses it. QObject has to stay the first base class,
// as moc requires.
class TestDateWindow : public QObject, private DateWindowFixture {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowLayout();
    void controlLayout_data();
    void controlLayout();
    void keyboardOrderAndInitialFocus();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void hintsAreNeverShown_data();
    void hintsAreNeverShown();
    void clockShowsLabelUntilFirstTick();

    void viewOpensEditorWithNotice_data();
    void viewOpensEditorWithNotice();
    void viewShowsEditorModally();
    void viewOnDirectoryShowsErrorAndCarriesOn();
    void everyViewMakesAFreshEditor();
};

void TestDateWindow::init()
{
    OpenDateWindow(kDate);
    // A failed check inside a called function returns only from that function, so init() has to
    // ask for the failure itself before it uses m_window.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(Form_top, m_window.get());
}

void TestDateWindow::cleanup() { CloseDateWindow(); }

void TestDateWindow::windowLayout()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Kelvoro"));
    // Designed outer bounds 191, 112, 712 x 697; the window's own size is what the frame leaves.
    QCOMPARE(m_window->pos(), QPoint(191, 112));
    // For a window pos() is the corner of the frame, while size() leaves the frame out. The
    // position is therefore compared as designed, but the size only after taking off both borders
    // each way and the caption once from the height.
    QCOMPARE(m_window->size(), QSize(712 - 2 * kFrameBorder, 697 - kCaptionHeight - 2 * kFrameBorder));
    QCOMPARE(m_window->font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
    // pixelSize() gives -1 for a font set in points, so this also holds the font to a size that
    // does not change with the screen's resolution.
    QCOMPARE(m_window->font().pixelSize(), 12);
    QVERIFY(!m_window->font().bold());
    // The designed colours, whatever the desktop's palette: black on the button face.
    QCOMPARE(m_window->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    QCOMPARE(m_window->palette().color(QPalette::Window), QColor(240, 240, 240));
    // menuWidget() only looks. Asking menuBar() instead would create an empty menu bar and so
    // change the window under test.
    QVERIFY(!m_window->menuWidget());
}

// One row per control. The bounds are relative to the window's client widget, and for autoSize
// rows only their top left corner is compared. The sunken and centred columns count for labels
// alone; the picker and the buttons carry false there as a filler.
void TestDateWindow::controlLayout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<bool>("autoSize");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("face");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<int>("colorRole");
    QTest::addColumn<bool>("sunken");
    QTest::addColumn<bool>("centred");

    const QString rounded = QStringLiteral("HG丸ｺﾞｼｯｸM-PRO");
    // The designed colours, exactly.
    const QColor navy(0, 0, 128), green(0, 128, 0), red(255, 0, 0), black(0, 0, 0), maroon(128, 0, 0),
        teal(0, 128, 128);
    const int windowText = int(ColorRole::WindowText), buttonText = int(ColorRole::ButtonText),
              text = int(ColorRole::Text);

    QTest::newRow("Label1 heading") << "Label1" << "TLabel" << QRect(40, 32, 245, 48) << true
                                    << QString::fromUtf16(u"\u4ECA\u65E5\u306E\u9023\u7D61") << rounded << 48
                                    << true << navy << windowText << false << false;
    QTest::newRow("StaticText1 today") << "StaticText1" << "TStaticText" << QRect(32, 96, 97, 33) << true
                                       << QString::fromUtf16(u" \u672C \u65E5 ") << rounded << 29 << true << green
                                       << windowText << true << false;
    // The clock's text is still its own name here. The row holds only while the timer has not
    // ticked since init() opened the window.
    QTest::newRow("Label2 clock") << "Label2" << "TLabel" << QRect(160, 96, 118, 33) << true << "Label2" << rounded
                                  << 32 << true << green << windowText << false << false;
    QTest::newRow("StaticText2 set date") << "StaticText2" << "TStaticText" << QRect(32, 168, 94, 33) << true
                                          << QString::fromUtf16(u"\u8A2D\u5B9A\u65E5") << rounded << 29 << true
                                          << red << windowText << true << false;
    QTest::newRow("DateTimePicker1") << "DateTimePicker1" << "TDateTimePicker" << QRect(160, 168, 313, 45) << false
                                     << "2010/04/09" << rounded << 37 << false << black << text << false << false;
    QTest::newRow("BitBtn2 exit") << "BitBtn2" << "TBitBtn" << QRect(528, 40, 105, 41) << false
                                  << QString::fromUtf16(u"\u3000\u7D42\u3000\u4E86\u3000")
                                  << QStringLiteral("HG教科書体") << 32 << true << maroon << buttonText << false
                                  << false;
    QTest::newRow("BitBtn1 view") << "BitBtn1" << "TBitBtn" << QRect(528, 160, 129, 49) << false
                                  << QString::fromUtf16(u"\u3000\u95B2 \u89A7\u3000 ") << rounded << 37 << true << teal
                                  << buttonText << false << false;
    // The empty text is not compared: controlLayout checks this label by the start of its caption
    // instead.
    QTest::newRow("StaticText3 version") << "StaticText3" << "TStaticText" << QRect(136, 536, 427, 33) << true
                                         << "" << rounded << 29 << true << teal << windowText << true << true;
}

void TestDateWindow::controlLayout()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, bounds);
    QFETCH(bool, autoSize);
    QFETCH(QString, text);
    QFETCH(QString, face);
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    QFETCH(QColor, color);
    QFETCH(int, colorRole);
    QFETCH(bool, sunken);
    QFETCH(bool, centred);

    auto *control = m_window->findChild<QWidget *>(name);
    QVERIFY(control);
    // The meta-object names the most derived class that has Q_OBJECT, so a control class that lost
    // the macro would show up here under its base class's name.
    QCOMPARE(QLatin1String(control->metaObject()->className()), className);
    // The positions compared below are relative to the parent, so they mean what the table says
    // only if that parent is the client widget.
    QCOMPARE(control->parentWidget(), m_window->Client());
    QVERIFY(control->isVisible());
    if (autoSize) {
        // Sized to its text, at its designed place.
        QCOMPARE(control->pos(), bounds.topLeft());
        // The extent of a text depends on the fonts installed, so the size is held against the
        // control's own hint and not against the designed width and height, such as 245 x 48 for
        // Label1.
        QCOMPARE(control->size(), control->sizeHint());
    } else {
        QCOMPARE(control->geometry(), bounds);
    }
    if (name == QLatin1String("StaticText3"))
        QVERIFY2(shownText(control).startsWith(QStringLiteral(" Ver 1.0 ")), qPrintable(shownText(control)));
    else
        QCOMPARE(shownText(control), text);
    QCOMPARE(control->font().family(), face);
    QCOMPARE(control->font().pixelSize(), pixels);
    QCOMPARE(control->font().bold(), bold);
    QCOMPARE(appliedColor(control, ColorRole(colorRole)), color);
    // QLabel derives from QFrame, so it is the second cast that decides: the frame, alignment and
    // focus checks are for labels only.
    if (auto *frame = qobject_cast<QFrame *>(control); frame && qobject_cast<QLabel *>(control)) {
        QCOMPARE(frame->frameShape(), sunken ? QFrame::Panel : QFrame::NoFrame);
        if (sunken)
            QCOMPARE(frame->frameShadow(), QFrame::Sunken);
        // alignment() is a set of flags that holds the vertical part too, so the horizontal flag
        // is masked out before the comparison.
        QCOMPARE(bool(static_cast<QLabel *>(control)->alignment() & Qt::AlignHCenter), centred);
        QCOMPARE(control->focusPolicy(), Qt::NoFocus);
    }
    if (auto *button = qobject_cast<QPushButton *>(control))
        QVERIFY(button->icon().isNull()); // no glyph
}

void TestDateWindow::keyboardOrderAndInitialFocus()
{
    QCOMPARE(QApplication::focusWidget(), m_window->BitBtn1);
    const QList<QWidget *> order{m_window->DateTimePicker1, m_window->BitBtn2, m_window->BitBtn1};
    // Three Tabs from BitBtn1 go once round the ring and end on BitBtn1 again. A single Tab has to
    // leave the picker, although Qt's date edit by itself uses Tab to step from one part of the
    // date to the next.
    for (QWidget *expected : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    // One step back from BitBtn1 must give the control before it in the ring, BitBtn2.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), m_window->BitBtn2);
}

void TestDateWindow::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("presses");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    // The keypad's key has its own code and arrives with KeypadModifier set. A handler that asked
    // for no modifiers at all would miss it, while one that ignored modifiers would fail the Ctrl
    // row.
    QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << false;
}

void TestDateWindow::enterPressesTheFocusedButton()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, presses);
    // Exit closes the window: the plainest sign that the button was pressed.
    QSignalSpy clicked(m_window->BitBtn2, &QPushButton::clicked);
    m_window->BitBtn2->setFocus();
    QTest::keyClick(m_window->BitBtn2, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (presses) {
        // Both checks wait, so a click or a close that comes only after keyClick() has returned
        // still counts.
        QTRY_COMPARE(clicked.count(), 1);
        QTRY_VERIFY(!m_window->isVisible());
    } else {
        // wait() runs the event loop for up to 300 ms and sees only signals emitted in that time.
        // A click made during keyClick() itself is caught by the next line, since it would have
        // closed the window.
        QVERIFY(!clicked.wait(300));
        QVERIFY(m_window->isVisible());
    }
}

void TestDateWindow::hintsAreNeverShown_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"BitBtn1", "DateTimePicker1", "BitBtn2", "Label2", "StaticText3"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestDateWindow::hintsAreNeverShown()
{
    QFETCH(QString, name);
    auto *control = m_window->findChild<QWidget *>(name);
    QVERIFY(control);
    QVERIFY(control->toolTip().isEmpty());
    // Sent straight to the control, so no hovering time is involved. Qt passes an ignored tooltip
    // event on to the parents, so a hint set on one of them would appear here as well.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), control->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(control, &help);
    QVERIFY(!QToolTip::isVisible());
    // Goes beyond the control of this row to every widget in the window, and names the one that
    // fails.
    for (const QWidget *child : m_window->findChildren<QWidget *>())
        QVERIFY2(child->toolTip().isEmpty(), qPrintable(child->objectName()));
}

void TestDateWindow::clockShowsLabelUntilFirstTick()
{
    // A window that has not yet seen its event loop has not ticked.
    TForm_top fresh;
    QCOMPARE(fresh.Label2->text(), QStringLiteral("Label2"));
    QVERIFY(fresh.Timer1->isActive());
    QCOMPARE(fresh.Timer1->interval(), 1000);

    // Midnight may fall between the tick and the comparison. If the label is set at 23:59:59 on
    // the 9th and read on the 10th, it matches this earlier date and not the current one, so
    // either is accepted.
    const QDate before = QDate::currentDate();
    const QString problem = FirstTickProblem(fresh.Label2, fresh.Timer1);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(fresh.Label2->text().startsWith(QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd"))) ||
            fresh.Label2->text().startsWith(before.toString(QStringLiteral("yyyy/MM/dd"))));
}

void TestDateWindow::viewOpensEditorWithNotice_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("memoText");

    // This row and the next both have empty bytes; only the existence of the file tells them
    // apart. Without a file the memo holds one empty line, "\n", and with an empty file it holds
    // no line, "".
    QTest::newRow("no file: the initial empty line") << false << QByteArray() << "\n";
    QTest::newRow("empty file: nothing at all") << true << QByteArray() << "";
    // Each CR LF becomes a single "\n" and the last one is kept, so two lines in the file give two
    // "\n" in the memo.
    QTest::newRow("CP932 file: its lines") << true << kCp932Notice
                                          << QString::fromUtf16(u"\u671D\u4F1A\u306F\u4F53\u80B2\u9928\u3067\u884C"
                                                                u"\u3044\u307E\u3059\n\u6301\u3061\u7269\uFF1A"
                                                                u"\u4E0A\u5C65\u304D\n");
}

void TestDateWindow::viewOpensEditorWithNotice()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, memoText);
    if (fileExists)
        QVERIFY(WriteBytes(kNoticeName, bytes));

    // Filled inside the step and compared after the click, because the editor is gone by then. A
    // failed check within the lambda would return from the lambda alone, before X1 is triggered,
    // and leave the editor open.
    QString shownMemo, shownDate;
    QPointer<TForm1> editor;
    ModalScript script;
    // Must be registered before the click: the click does not return until the modal editor has
    // closed, so the step is what reads the editor and also what ends it.
    script.Then("the editor", ModalScript::IsEditor(), [&](QWidget *modal) {
        editor = static_cast<TForm1 *>(modal);
        shownMemo = editor->Memo1->toPlainText();
        shownDate = editor->Edit1->text();
        editor->X1->trigger();
    });
    QTest::mouseClick(m_window->BitBtn1, Qt::LeftButton);

    QVERIFY2(script.Problems().isEmpty(), qPrintable(script.Problems().join('\n')));
    QCOMPARE(script.Pending(), 0);
    QCOMPARE(shownMemo, memoText);
    QCOMPARE(shownDate, QString::fromUtf16(u"\u8A2D\u5B9A\u65E5\uFF1A2010/04/09"));
    QCOMPARE(ReadBytes(kNoticeName), bytes); // reading leaves the file alone
    // A deletion asked for with deleteLater() is still pending at this point. Once it has run, the
    // QPointer has to be null, which shows that no editor outlives its View.
    ProcessDeferredDeletes();
    QVERIFY(!editor);
}

void TestDateWindow::viewShowsEditorModally()
{
    bool secondEditor = false;
    // This value and the four below start out different from what is expected, so a step that
    // never ran cannot pass for a good result.
    bool dateWindowActive = true;
    Qt::WindowModality modality = Qt::NonModal;
    const QWidget *owner = nullptr;
    const QWindow *transientParent = nullptr;
    Qt::WindowType windowType = Qt::Widget;
    ModalScript script;
    script.Then("the editor", ModalScript::IsEditor(), [&](QWidget *modal) {
        auto *editor = static_cast<TForm1 *>(modal);
        modality = editor->windowModality();
        // A window of its own that the window system keeps above the date window.
        owner = editor->parentWidget();
        // windowHandle() is null as long as the widget has no native window, hence the test before
        // it is used.
        transientParent = editor->windowHandle() ? editor->windowHandle()->transientParent() : nullptr;
        windowType = editor->windowType();
        dateWindowActive = m_window->isActiveWindow();
        // A click on View while the editor is up must not reach the date
        // window; if it did, the second editor it opened is closed at once.
        script.Then("no second editor", [editor](QWidget *other) { return other != editor && qobject_cast<TForm1 *>(other); },
                    [&](QWidget *other) {
                        secondEditor = true;
                        static_cast<TForm1 *>(other)->X1->trigger();
                    });
        ClickThroughWindow(m_window->BitBtn1);
        // The step is there only in case a second editor comes. It is withdrawn before the first
        // editor closes, so that it neither stays pending nor catches a later window.
        script.DropPending();
        editor->X1->trigger();
    });
    QTest::mouseClick(m_window->BitBtn1, Qt::LeftButton);

    QVERIFY2(script.Problems().isEmpty(), qPrintable(script.Problems().join('\n')));
    QCOMPARE(modality, Qt::ApplicationModal);
    QCOMPARE(owner, m_window.get());
    // Checked on its own, because two null pointers would be equal in the next comparison.
    QVERIFY(transientParent);
    QCOMPARE(transientParent, m_window->windowHandle());
    QCOMPARE(windowType, Qt::Dialog);
    QVERIFY(!dateWindowActive);
    QVERIFY(!secondEditor);
    QVERIFY(!QApplication::activeModalWidget());
    // The same click reaches the date window once the editor is gone.
    ModalScript again;
    bool opened = false;
    again.Then("the editor again", ModalScript::IsEditor(), [&](QWidget *modal) {
        opened = true;
        static_cast<TForm1 *>(modal)->X1->trigger();
    });
    // Shows that ClickThroughWindow() does hit the button. Without this, a click that landed
    // nowhere would leave secondEditor false just the same.
    ClickThroughWindow(m_window->BitBtn1);
    QVERIFY(opened);
}

void TestDateWindow::viewOnDirectoryShowsErrorAndCarriesOn()
{
    // A directory takes the notice's name, so the entry exists but cannot be opened as a file.
    QVERIFY(QDir().mkdir(kNoticeName));
    const QString path = WorkingFolder::PathOf(kNoticeName);

    BoxSeen error;
    bool editorVisible = false;
    ModalScript script;
    script.Then("the error box", ModalScript::IsBoxWithText(QString::fromUtf16(u"\uFF8C\uFF67\uFF72\uFF99 ") + path +
                                                             QString::fromUtf16(u" \u306F\u958B\u3051\u307E\u305B\u3093.")),
                [&](QWidget *modal) {
                    error = ReadBox(modal);
                    // Looked at while the error box is still up; one visible editor among the
                    // top-level windows is enough to set the flag for good.
                    for (QWidget *window : QApplication::topLevelWidgets())
                        editorVisible |= qobject_cast<TForm1 *>(window) && window->isVisible();
                    PressBoxButton(modal, QStringLiteral("OK"));
                });
    QTest::mouseClick(m_window->BitBtn1, Qt::LeftButton);

    QVERIFY2(script.Problems().isEmpty(), qPrintable(script.Problems().join('\n')));
    QVERIFY(error.shown);
    QCOMPARE(error.caption, ApplicationTitle());
    QCOMPARE(error.icon, int(QMessageBox::Critical));
    QCOMPARE(error.buttons, QStringList{QStringLiteral("OK")});
    QCOMPARE(error.owner, QStringLiteral("Form_top"));
    QVERIFY(!editorVisible);
    ProcessDeferredDeletes();
    // The failed View must leave no editor behind in the global pointer either, once the pending
    // deletions have run.
    QVERIFY(!Form1);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(m_window->isEnabled());
    QVERIFY(m_window->isVisible());

    // View works again once the directory is gone.
    QVERIFY(QDir().rmdir(kNoticeName));
    QVERIFY(WriteBytes(kNoticeName, "again\r\n"));
    QString shownMemo;
    ModalScript second;
    second.Then("the editor", ModalScript::IsEditor(), [&](QWidget *modal) {
        shownMemo = static_cast<TForm1 *>(modal)->Memo1->toPlainText();
        static_cast<TForm1 *>(modal)->X1->trigger();
    });
    QTest::mouseClick(m_window->BitBtn1, Qt::LeftButton);
    QVERIFY2(second.Problems().isEmpty(), qPrintable(second.Problems().join('\n')));
    QCOMPARE(shownMemo, QStringLiteral("again\n"));
}

void TestDateWindow::everyViewMakesAFreshEditor()
{
    // Counted before the first View, so a window left behind by any of the views makes the count
    // after it larger.
    const int windowsBefore = QApplication::topLevelWidgets().size();
    constexpr int kViews = 12;
    QList<QPointer<TForm1>> editors;
    QStringList memos;
    QList<int> windowsAfterView;
    for (int view = 0; view < kViews; ++view) {
        ModalScript script;
        script.Then("the editor", ModalScript::IsEditor(), [&](QWidget *modal) {
            auto *editor = static_cast<TForm1 *>(modal);
            editors << editor;
            memos << editor->Memo1->toPlainText();
            editor->Memo1->setPlainText(QStringLiteral("unsaved %1").arg(view)); // must not carry over
            // Even views, starting with 0, leave by the close box and odd ones by X1, six of each,
            // so both ways out are held to the same rule.
            if (view % 2)
                editor->X1->trigger();
            else
                PressCloseBox(editor);
        });
        QTest::mouseClick(m_window->BitBtn1, Qt::LeftButton);
        QVERIFY2(script.Problems().isEmpty(), qPrintable(script.Problems().join('\n')));
        // Has to come before the count, or an editor that is only waiting for its deletion would
        // still be listed as a window.
        ProcessDeferredDeletes();
        windowsAfterView << QApplication::topLevelWidgets().size();
    }
    QCOMPARE(editors.size(), kViews);
    for (int view = 0; view < kViews; ++view) {
        QVERIFY2(!editors[view], qPrintable(QString::number(view)));
        // Every memo must show the single empty line of a missing notice again, not the "unsaved"
        // text the view before typed in. This rests on neither way out writing the file, which the
        // last check confirms.
        QCOMPARE(memos[view], QStringLiteral("\n"));
        QCOMPARE(windowsAfterView[view], windowsBefore);
    }
    QVERIFY(!QFile::exists(kNoticeName));
}

KELVORO_WIDGET_TEST_MAIN(TestDateWindow)
#include "tst_date_window.moc"
