// The date window's picker on the offscreen platform: its keys, its input
// method, the drop-down calendar (font, today, the days that have a notice)
// and Qt's own texts in Japanese. Runs in the Japanese locale, set in main().

#include "form1.h"
#include "modal_script.h"
#include "widget_fixture.h"

#include <QApplication>
#include <QInputMethodQueryEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTableView>

namespace {

const QDate kDate(2010, 4, 9); // April 2010 is drawn from Sunday 28 March to Saturday 8 May

QString noticeName(const QDate &day) { return day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".TXT"); }

QWidget *popupFocus(TDateTimePicker *picker)
{
    QWidget *focus = QApplication::focusWidget();
    return focus && focus->window() == picker->CalendarPopup() ? focus : picker->CalendarPopup()->Calendar();
}

// The days shown in bold, as the grid draws them.
std::vector<QDate> boldDays(const TMonthCalendar *calendar)
{
    std::vector<QDate> bold;
    for (QDate day = calendar->FirstShownDay(); day <= calendar->LastShownDay(); day = day.addDays(1))
        if (calendar->dateTextFormat(day).fontWeight() == QFont::Bold)
            bold.push_back(day);
    return bold;
}

QTableView *gridOf(const TMonthCalendar *calendar)
{
    return calendar->findChild<QTableView *>(QStringLiteral("qt_calendar_calendarview"));
}

// The rectangle of a shown day's cell in the grid (row 0 holds the day names).
QRect cellOf(const TMonthCalendar *calendar, const QDate &day)
{
    const auto offset = static_cast<int>(calendar->FirstShownDay().daysTo(day));
    const QTableView *grid = gridOf(calendar);
    return grid->visualRect(grid->model()->index(1 + offset / 7, offset % 7));
}

// How many pixels of the cell's picture have the colour of today's frame.
int framePixels(const TMonthCalendar *calendar, const QDate &day)
{
    QTableView *grid = gridOf(calendar);
    const QImage picture = grid->viewport()->grab(cellOf(calendar, day)).toImage();
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            count += picture.pixelColor(x, y) == TMonthCalendar::TodayFrameColor();
    return count;
}

QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            texts << action->text().section(QLatin1Char('\t'), 0, 0);
    return texts;
}

} // namespace

class TestDatePicker : public QObject, private DateWindowFixture {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keysOpenTheCalendar_data();
    void keysOpenTheCalendar();
    void keysCloseTheCalendar_data();
    void keysCloseTheCalendar();
    void altArrowsLeaveTheDateAlone_data();
    void altArrowsLeaveTheDateAlone();
    void upAndDownStillStepTheFocusedPart();
    void dropDownButtonOpensTheCalendar();
    void aClickedDayIsPicked();
    void calendarIsBuiltOnlyWhenFirstOpened();

    void inputMethodIsOff_data();
    void inputMethodIsOff();
    void typedDigitsReachThePicker();

    void calendarFontIsReadable();
    void todayIsFramed();
    void todayLinePicksToday();
    void noticeDaysAreBold();
    void marksFollowTheMonthShown();
    void aNewNoticeIsMarkedAtTheNextOpening();
    void oneListingPerOpeningAndPerMonth();
    void aFolderThatCannotBeListedMarksNothingWithoutABox();

    void qtContextMenuIsJapanese();
    void ownMenuKeepsItsTexts();
    void messageBoxesKeepTheirTexts_data();
    void messageBoxesKeepTheirTexts();

private:
    TDateTimePicker *picker() const { return m_window->DateTimePicker1; }
    void focusPicker();
};

void TestDatePicker::init()
{
    OpenDateWindow(kDate);
}

void TestDatePicker::cleanup() { CloseDateWindow(); }

void TestDatePicker::focusPicker()
{
    picker()->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), picker());
}

void TestDatePicker::keysOpenTheCalendar_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("F4") << int(Qt::Key_F4) << int(Qt::NoModifier);
    QTest::newRow("Alt+Down") << int(Qt::Key_Down) << int(Qt::AltModifier);
}

void TestDatePicker::keysOpenTheCalendar()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    focusPicker();
    QVERIFY(!picker()->CalendarShown());
    QTest::keyClick(picker(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(picker()->CalendarShown());
    QCOMPARE(QApplication::activePopupWidget(), picker()->CalendarPopup());
    QCOMPARE(picker()->CalendarPopup()->Calendar()->selectedDate(), kDate);
    // Below the picker, left edges aligned.
    QCOMPARE(picker()->CalendarPopup()->geometry().topLeft(), picker()->mapToGlobal(QPoint(0, picker()->height())));
    QCOMPARE(picker()->date(), kDate);
}

void TestDatePicker::keysCloseTheCalendar_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Esc") << int(Qt::Key_Escape) << int(Qt::NoModifier);
    QTest::newRow("F4 again") << int(Qt::Key_F4) << int(Qt::NoModifier);
    QTest::newRow("Alt+Up") << int(Qt::Key_Up) << int(Qt::AltModifier);
}

void TestDatePicker::keysCloseTheCalendar()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    focusPicker();
    QTest::keyClick(picker(), Qt::Key_F4);
    QVERIFY(picker()->CalendarShown());
    // Moving in the grid first: closing without a pick keeps the old date.
    QTest::keyClick(popupFocus(picker()), Qt::Key_Right);
    QCOMPARE(picker()->CalendarPopup()->Calendar()->selectedDate(), kDate.addDays(1));
    QTest::keyClick(popupFocus(picker()), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(!picker()->CalendarShown());
    QVERIFY(!QApplication::activePopupWidget());
    QCOMPARE(picker()->date(), kDate);
    QTRY_COMPARE(QApplication::focusWidget(), picker());
}

void TestDatePicker::altArrowsLeaveTheDateAlone_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("opens");
    QTest::newRow("Alt+Down") << int(Qt::Key_Down) << true;
    QTest::newRow("Alt+Up") << int(Qt::Key_Up) << false;
}

void TestDatePicker::altArrowsLeaveTheDateAlone()
{
    QFETCH(int, key);
    QFETCH(bool, opens);
    focusPicker();
    picker()->setCurrentSection(QDateTimeEdit::YearSection);
    QTest::keyClick(picker(), Qt::Key(key), Qt::AltModifier);
    QCOMPARE(picker()->CalendarShown(), opens);
    picker()->HideCalendar();
    QCOMPARE(picker()->date(), kDate);
}

void TestDatePicker::upAndDownStillStepTheFocusedPart()
{
    focusPicker();
    picker()->setCurrentSection(QDateTimeEdit::YearSection);
    QTest::keyClick(picker(), Qt::Key_Down);
    QCOMPARE(picker()->date(), kDate.addYears(-1));
    picker()->setCurrentSection(QDateTimeEdit::DaySection);
    QTest::keyClick(picker(), Qt::Key_Up);
    QCOMPARE(picker()->date(), kDate.addYears(-1).addDays(1));
    QVERIFY(!picker()->CalendarShown());
}

void TestDatePicker::dropDownButtonOpensTheCalendar()
{
    // The button is at the right end; a click on the text or on the frame
    // around it neither opens the calendar nor changes the date.
    auto *text = picker()->findChild<QLineEdit *>();
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(20, text->height() / 2));
    QTest::mouseClick(picker(), Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseClick(picker(), Qt::LeftButton, {}, QPoint(20, picker()->height() / 2));
    QVERIFY(!picker()->CalendarShown());
    QCOMPARE(picker()->date(), kDate);
    const QPoint button(picker()->width() - 8, picker()->height() / 2);
    QTest::mouseClick(picker(), Qt::LeftButton, {}, button);
    QVERIFY(picker()->CalendarShown());
    QCOMPARE(QApplication::activePopupWidget(), picker()->CalendarPopup());
    // Qt's own calendar is never made: ours is the only one.
    QCOMPARE(m_window->findChildren<QCalendarWidget *>().size(), 1);
    // A second click on the button closes it, and does not open it again.
    // It goes through the window system, where the open popup sees it first.
    QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, picker()->mapTo(m_window.get(), button));
    QVERIFY(!picker()->CalendarShown());
    QVERIFY(!QApplication::activePopupWidget());
    QCOMPARE(picker()->date(), kDate);
}

void TestDatePicker::aClickedDayIsPicked()
{
    focusPicker();
    QTest::keyClick(picker(), Qt::Key_F4);
    TMonthCalendar *calendar = picker()->CalendarPopup()->Calendar();
    const QDate day(2010, 4, 21);
    QTest::mouseClick(gridOf(calendar)->viewport(), Qt::LeftButton, {}, cellOf(calendar, day).center());
    QVERIFY(!picker()->CalendarShown());
    QCOMPARE(picker()->date(), day);

    // Enter picks the day the arrows moved to.
    QTest::keyClick(picker(), Qt::Key_F4);
    QTest::keyClick(popupFocus(picker()), Qt::Key_Down); // a week later
    QTest::keyClick(popupFocus(picker()), Qt::Key_Return);
    QVERIFY(!picker()->CalendarShown());
    QCOMPARE(picker()->date(), day.addDays(7));
}

void TestDatePicker::calendarIsBuiltOnlyWhenFirstOpened()
{
    TForm_top fresh;
    QVERIFY(!fresh.DateTimePicker1->CalendarPopup());
    QVERIFY(fresh.findChildren<QCalendarWidget *>().isEmpty());
    fresh.DateTimePicker1->ShowCalendar();
    QVERIFY(fresh.DateTimePicker1->CalendarPopup());
    TCalendarPopup *first = fresh.DateTimePicker1->CalendarPopup();
    fresh.DateTimePicker1->HideCalendar();
    fresh.DateTimePicker1->ShowCalendar();
    QCOMPARE(fresh.DateTimePicker1->CalendarPopup(), first); // built once, then reused
    fresh.DateTimePicker1->HideCalendar();
}

void TestDatePicker::inputMethodIsOff_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("date picker") << "DateTimePicker1" << false;
    // A control that does take an input method, so that the query is known to work.
    QTest::newRow("editor's date field") << "Edit1" << true;
}

void TestDatePicker::inputMethodIsOff()
{
    QFETCH(QString, focus);
    QFETCH(bool, enabled);
    TForm1 editor;
    QWidget *control = focus == QLatin1String("Edit1") ? static_cast<QWidget *>(editor.Edit1) : picker();
    QVERIFY(ShowAndActivate(control->window()));
    control->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), control);
    // What an input method (IBus, ...) asks before it takes the keys.
    QObject *focusObject = QGuiApplication::focusObject();
    QVERIFY(focusObject);
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QApplication::sendEvent(focusObject, &query);
    QCOMPARE(query.value(Qt::ImEnabled).toBool(), enabled);
    if (!enabled) {
        QVERIFY(!picker()->testAttribute(Qt::WA_InputMethodEnabled));
        QVERIFY(!picker()->findChild<QLineEdit *>()->testAttribute(Qt::WA_InputMethodEnabled));
    }
}

void TestDatePicker::typedDigitsReachThePicker()
{
    focusPicker();
    picker()->setSelectedSection(QDateTimeEdit::YearSection);
    QTest::keyClicks(picker(), QStringLiteral("2025"));
    QCOMPARE(picker()->date(), QDate(2025, 4, 9));
    // Still off once the picker has been used.
    QVERIFY(!picker()->testAttribute(Qt::WA_InputMethodEnabled));
    QVERIFY(!picker()->findChild<QLineEdit *>()->testAttribute(Qt::WA_InputMethodEnabled));
}

void TestDatePicker::calendarFontIsReadable()
{
    QCOMPARE(picker()->font().pixelSize(), 37);
    picker()->ShowCalendar();
    TMonthCalendar *calendar = picker()->CalendarPopup()->Calendar();
    for (const QWidget *part : {static_cast<QWidget *>(calendar), static_cast<QWidget *>(gridOf(calendar)),
                                static_cast<QWidget *>(picker()->CalendarPopup()->TodayLine())}) {
        QCOMPARE(part->font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
        QCOMPARE(part->font().pixelSize(), 16);
    }
    // Every cell holds a two-digit day with room to spare, so the numbers never run together.
    const QTableView *grid = gridOf(calendar);
    const int twoDigits = QFontMetrics(grid->font()).horizontalAdvance(QStringLiteral("28"));
    for (int column = 0; column < 7; ++column)
        QVERIFY2(grid->columnWidth(column) >= twoDigits + 8,
                 qPrintable(QStringLiteral("column %1: %2 px").arg(column).arg(grid->columnWidth(column))));
    for (int row = 1; row <= 6; ++row)
        QVERIFY(grid->rowHeight(row) >= QFontMetrics(grid->font()).height());
    // The whole month fits on the popup.
    QVERIFY(picker()->CalendarPopup()->rect().contains(calendar->geometry()));
    QVERIFY(grid->viewport()->rect().contains(cellOf(calendar, calendar->LastShownDay())));
}

void TestDatePicker::todayIsFramed()
{
    // The picker shows a day of April 2010; today is moved into that month to be seen.
    picker()->ShowCalendar();
    TMonthCalendar *calendar = picker()->CalendarPopup()->Calendar();
    QCOMPARE(calendar->Today(), QDate::currentDate());
    const QDate today(2010, 4, 14);
    calendar->SetToday(today);
    QVERIFY2(framePixels(calendar, today) > 20, qPrintable(QString::number(framePixels(calendar, today))));
    for (const QDate &other : {kDate, QDate(2010, 4, 15), QDate(2010, 4, 13), QDate(2010, 4, 21)})
        QCOMPARE(framePixels(calendar, other), 0);
}

void TestDatePicker::todayLinePicksToday()
{
    picker()->ShowCalendar();
    TTodayLine *line = picker()->CalendarPopup()->TodayLine();
    const QDate today = QDate::currentDate();
    QCOMPARE(line->text(), QStringLiteral("今日: ") + today.toString(QStringLiteral("yyyy/MM/dd")));
    QVERIFY(line->isVisible());
    QVERIFY(picker()->CalendarPopup()->rect().contains(line->geometry()));
    QTest::mouseClick(line, Qt::LeftButton);
    QVERIFY(!picker()->CalendarShown());
    QCOMPARE(picker()->date(), today);
}

void TestDatePicker::noticeDaysAreBold()
{
    // Only an entry named as the day's notice counts, of any kind (on Linux exactly so).
    QVERIFY(WriteBytes(noticeName(QDate(2010, 4, 9)), "a\r\n"));
    QVERIFY(WriteBytes(noticeName(QDate(2010, 3, 29)), "")); // before the month, still in the grid
    QVERIFY(WriteBytes(noticeName(QDate(2010, 5, 7)), "b\r\n")); // after it, in the grid
    QVERIFY(QDir().mkdir(noticeName(QDate(2010, 4, 22))));
    QVERIFY(WriteBytes(QStringLiteral("2010-04-12.txt"), "lower case\r\n"));
    QVERIFY(WriteBytes(QStringLiteral("2010-04-13.TXT.bak"), "copy\r\n"));
    QVERIFY(WriteBytes(noticeName(QDate(2010, 5, 20)), "c\r\n")); // not in April's grid
    QVERIFY(WriteBytes(noticeName(QDate(2011, 4, 9)), "d\r\n"));

    picker()->ShowCalendar();
    const TMonthCalendar *calendar = picker()->CalendarPopup()->Calendar();
#ifdef Q_OS_WIN
    // Windows' View opens "2010-04-12.txt" by the notice's name: its day is marked too.
    const std::vector<QDate> expected{QDate(2010, 3, 29), QDate(2010, 4, 9), QDate(2010, 4, 12), QDate(2010, 4, 22),
                                      QDate(2010, 5, 7)};
#else
    const std::vector<QDate> expected{QDate(2010, 3, 29), QDate(2010, 4, 9), QDate(2010, 4, 22), QDate(2010, 5, 7)};
#endif
    QCOMPARE(boldDays(calendar), expected);
    QCOMPARE(calendar->MarkedDays(), expected);
}

void TestDatePicker::marksFollowTheMonthShown()
{
    QVERIFY(WriteBytes(noticeName(QDate(2010, 4, 9)), "a\r\n"));
    QVERIFY(WriteBytes(noticeName(QDate(2010, 5, 20)), "b\r\n"));
    QVERIFY(WriteBytes(noticeName(QDate(2009, 4, 1)), "c\r\n"));
    picker()->ShowCalendar();
    TMonthCalendar *calendar = picker()->CalendarPopup()->Calendar();
    QCOMPARE(boldDays(calendar), std::vector<QDate>{QDate(2010, 4, 9)});
    calendar->showNextMonth();
    QCOMPARE(boldDays(calendar), std::vector<QDate>{QDate(2010, 5, 20)});
    calendar->setCurrentPage(2009, 4);
    QCOMPARE(boldDays(calendar), std::vector<QDate>{QDate(2009, 4, 1)});
    calendar->setCurrentPage(2009, 7);
    QVERIFY(boldDays(calendar).empty());
}

void TestDatePicker::aNewNoticeIsMarkedAtTheNextOpening()
{
    QVERIFY(WriteBytes(noticeName(QDate(2010, 4, 9)), "a\r\n"));
    picker()->ShowCalendar();
    const TMonthCalendar *calendar = picker()->CalendarPopup()->Calendar();
    QCOMPARE(boldDays(calendar), std::vector<QDate>{QDate(2010, 4, 9)});
    picker()->HideCalendar();

    // Saved from another computer while the calendar was closed; one notice removed.
    QVERIFY(WriteBytes(noticeName(QDate(2010, 4, 16)), "b\r\n"));
    QVERIFY(QFile::remove(noticeName(QDate(2010, 4, 9))));
    picker()->ShowCalendar();
    QCOMPARE(boldDays(calendar), std::vector<QDate>{QDate(2010, 4, 16)});
}

void TestDatePicker::oneListingPerOpeningAndPerMonth()
{
    std::vector<std::pair<QDate, QDate>> asked;
    picker()->SetMarkedDaysSource([&asked](QDate first, QDate last) {
        asked.emplace_back(first, last);
        return std::vector<QDate>{first.addDays(3)};
    });
    picker()->ShowCalendar();
    TMonthCalendar *calendar = picker()->CalendarPopup()->Calendar();
    QCOMPARE(asked.size(), size_t(1));
    QCOMPARE(asked.back(), std::make_pair(QDate(2010, 3, 28), QDate(2010, 5, 8)));
    QCOMPARE(boldDays(calendar), std::vector<QDate>{QDate(2010, 3, 31)});
    calendar->showNextMonth();
    QCOMPARE(asked.size(), size_t(2));
    QCOMPARE(asked.back(), std::make_pair(QDate(2010, 4, 25), QDate(2010, 6, 5)));
    calendar->setSelectedDate(QDate(2010, 5, 3)); // the same month: nothing to ask
    QCOMPARE(asked.size(), size_t(2));
    picker()->HideCalendar();
    picker()->SetDate(TDateTime::FromDate(QDate(2012, 1, 1))); // a Sunday: the grid starts a week before
    picker()->ShowCalendar();
    QCOMPARE(asked.size(), size_t(3));
    QCOMPARE(asked.back(), std::make_pair(QDate(2011, 12, 25), QDate(2012, 2, 4)));
    QCOMPARE(boldDays(calendar), std::vector<QDate>{QDate(2011, 12, 28)});
}

// The popup holds the keyboard and mouse: a box opened inside it would take
// neither, and come again at every month step. The calendar marks nothing.
void TestDatePicker::aFolderThatCannotBeListedMarksNothingWithoutABox()
{
    int asked = 0;
    picker()->SetMarkedDaysSource([&asked](QDate, QDate) -> std::vector<QDate> {
        ++asked;
        throw std::runtime_error("cannot be listed");
    });
    ModalScript noBoxExpected; // a box that comes is recorded and dismissed
    noBoxExpected.Then("nothing", [](QWidget *) { return false; }, [](QWidget *) {});
    picker()->ShowCalendar();
    TMonthCalendar *calendar = picker()->CalendarPopup()->Calendar();
    calendar->showNextMonth();
    QVERIFY(picker()->CalendarShown());
    QCOMPARE(asked, 2);
    QVERIFY(calendar->MarkedDays().empty());
    QVERIFY(boldDays(calendar).empty());
    noBoxExpected.DropPending();
    QVERIFY2(noBoxExpected.Problems().isEmpty(), qPrintable(noBoxExpected.Problems().join('\n')));
    QVERIFY(!QApplication::activeModalWidget());
}

void TestDatePicker::qtContextMenuIsJapanese()
{
    QCOMPARE(QLocale::system().language(), QLocale::Japanese);
    TForm1 editor;
    editor.Memo1->setPlainText(QStringLiteral("朝会"));
    editor.Memo1->selectAll();
    std::unique_ptr<QMenu> menu(editor.Memo1->createStandardContextMenu());
    QVERIFY(menu);
    const QStringList expected{QStringLiteral("元に戻す(&U)"), QStringLiteral("やり直す(&R)"),
                               QStringLiteral("切り取り(&T)"), QStringLiteral("コピー(&C)"),
                               QStringLiteral("貼り付け(&P)"), QStringLiteral("削除"),
                               QStringLiteral("すべてを選択")};
    QCOMPARE(actionTexts(menu.get()), expected);
}

void TestDatePicker::ownMenuKeepsItsTexts()
{
    TForm1 editor;
    QStringList layoutCaptions;
    for (const TMenuItemLayout &item : TForm1::Layout().Menu)
        layoutCaptions << item.Caption;
    QStringList shown;
    for (QAction *top : editor.menuBar()->actions()) {
        shown << top->text();
        for (const QAction *item : top->menu()->actions())
            shown << item->text();
    }
    QCOMPARE(shown, layoutCaptions);
}

void TestDatePicker::messageBoxesKeepTheirTexts_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("buttons");
    QStringList confirm{QStringLiteral("いいえ(&N)"), QStringLiteral("はい(&Y)"), QStringLiteral("ｷｬﾝｾﾙ")};
    confirm.sort();
    QTest::newRow("confirmation") << 0 << QStringLiteral("確認") << confirm;
    QTest::newRow("saved") << 1 << ApplicationTitle() << QStringList{QStringLiteral("OK")};
    QTest::newRow("error") << 2 << ApplicationTitle() << QStringList{QStringLiteral("OK")};
}

void TestDatePicker::messageBoxesKeepTheirTexts()
{
    QFETCH(int, kind);
    QFETCH(QString, caption);
    QFETCH(QStringList, buttons);
    const QString message = QStringLiteral("本文");
    BoxSeen seen;
    ModalScript script;
    script.Then("the box", ModalScript::IsBoxWithText(kind == 2 ? message + QLatin1Char('.') : message),
                [&](QWidget *box) {
                    seen = ReadBox(box);
                    qobject_cast<QMessageBox *>(box)->reject();
                });
    if (kind == 0)
        ConfirmationBox(message);
    else if (kind == 1)
        ShowMessage(message);
    else
        ShowException(message);
    QVERIFY2(script.Problems().isEmpty(), qPrintable(script.Problems().join('\n')));
    QVERIFY(seen.shown);
    QCOMPARE(seen.caption, caption);
    QCOMPARE(seen.buttons, buttons);
}

// Qt's texts follow the system locale, read when the application starts;
// this test needs the Japanese one whatever the environment says.
int main(int argc, char **argv)
{
    qputenv("LC_ALL", "ja_JP.UTF-8");
    qputenv("LANG", "ja_JP.UTF-8");
    qunsetenv("LANGUAGE");
    TApplication application(argc, argv);
    TestDatePicker test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_date_picker.moc"
