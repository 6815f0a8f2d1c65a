// What a screen reader is told about the date picker and its calendar, read
// through Qt's accessibility interfaces on the offscreen platform: the
// picker's value and text follow every change of the date;
// the open calendar is the picker's child, its day cells named in full.

#include "accessibility.h"
#include "modal_script.h"
#include "widget_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QTableView>

namespace {

// The tests start from this date, and the literals below are worked out from it: the month title,
// the three steps up or down and the days reached by arrow keys. Changing it means redoing those
// tables.
const QDate kDate(2010, 4, 9); // April 2010 is drawn from Sunday 28 March to Saturday 8 May

// Gives the name of the file that marks a day as having a notice, for example 2010-04-16.TXT for
// 16 April 2010.
QString noticeName(const QDate &day) { return day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".TXT"); }

// The view is internal to Qt's calendar widget and can be reached only by the object name Qt gives
// it. The result is null if no child has that name, and callers use it without a check.
QTableView *gridOf(const TMonthCalendar *calendar)
{
    return calendar->findChild<QTableView *>(QStringLiteral("qt_calendar_calendarview"));
}

// The accessible cell under the middle of a shown day's cell.
QAccessibleInterface *cellAt(const TMonthCalendar *calendar, const QDate &day)
{
    // Row 0 of the model holds the day names, so weeks start at row 1. For 9 April 2010 the offset
    // from Sunday 28 March is 12, which gives row 1 + 12 / 7 = 2 and column 12 % 7 = 5, the
    // Friday. The day must be one of those on show.
    const auto offset = static_cast<int>(calendar->FirstShownDay().daysTo(day));
    QTableView *grid = gridOf(calendar);
    const QRect cell = grid->visualRect(grid->model()->index(1 + offset / 7, offset % 7));
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(grid);
    // The cell's rectangle is in viewport coordinates while childAt expects screen coordinates,
    // hence the mapping through the viewport. The calendar has to be open for this lookup to find
    // a cell.
    return table ? table->childAt(grid->viewport()->mapToGlobal(cell.center()).x(),
                                  grid->viewport()->mapToGlobal(cell.center()).y())
                 : nullptr;
}

} // namespace

// Qt Test runs a slot once for each row of its _data partner, with init and cleanup around every
// run, so no row sees the date or the notice files of another.
class TestScreenReader : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pickerValueIsTheDate_data();
    void pickerValueIsTheDate();
    void valueSetsTheDate_data();
    void valueSetsTheDate();
    void everyChangeIsAnnounced_data();
    void everyChangeIsAnnounced();
    void openCalendarIsThePickersChild();
    void dayCellsNameTheirDate_data();
    void dayCellsNameTheirDate();
    void todayIsSaid();
    void movingInTheGridNamesTheDay_data();
    void movingInTheGridNamesTheDay();

private:
    TDateTimePicker *picker() const { return m_window->DateTimePicker1; }
    // Qt keeps one interface for each object and owns it, so callers must not delete it, and tests
    // may compare interfaces by pointer.
    QAccessibleInterface *pickerInterface() const { return QAccessible::queryAccessibleInterface(picker()); }

    // Declared before the window because members are destroyed in reverse order: the window goes
    // first and does not outlive its folder.
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<TForm_top> m_window;
};

void TestScreenReader::init()
{
    m_folder = std::make_unique<WorkingFolder>();
    QVERIFY(m_folder->IsReady());
    // The window is made only once the folder is ready. A failed check in init makes Qt Test skip
    // the test body, so the tests can rely on m_window.
    m_window = MakeDateWindow(kDate);
    QVERIFY(ShowAndActivate(m_window.get()));
}

void TestScreenReader::cleanup()
{
    // Tests may end with the calendar still open, so teardown starts with the window. Objects
    // waiting on deleteLater go next, then the folder; only after that would a window still listed
    // be a real leftover, and its name is printed.
    m_window.reset();
    ProcessDeferredDeletes();
    m_folder.reset();
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), qPrintable(TopLevelWindowNames().join(u' ')));
}

void TestScreenReader::pickerValueIsTheDate_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    // The value is the date written as one decimal number: 2010 * 10000 + 4 * 100 + 9 = 20100409.
    // The largest, 99991231, still fits a 32-bit int.
    QTest::newRow("9 April 2010") << QDate(2010, 4, 9) << 20100409 << "2010/04/09";
    QTest::newRow("leap day 2004") << QDate(2004, 2, 29) << 20040229 << "2004/02/29";
    QTest::newRow("first pickable day") << QDate(1601, 1, 1) << 16010101 << "1601/01/01";
    QTest::newRow("last pickable day") << QDate(9999, 12, 31) << 99991231 << "9999/12/31";
}

void TestScreenReader::pickerValueIsTheDate()
{
    QFETCH(QDate, date);
    QFETCH(int, value);
    QFETCH(QString, text);
    picker()->setDate(date);

    QAccessibleInterface *accessible = pickerInterface();
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::SpinBox);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("日付"));
    QCOMPARE(accessible->text(QAccessible::Value), text);
    QAccessibleValueInterface *values = accessible->valueInterface();
    QVERIFY(values);
    QCOMPARE(values->currentValue().toInt(), value);
    // The limits belong to the picker and not to the date shown, so they are the same for every
    // row; the last two rows put the current value exactly on them.
    QCOMPARE(values->minimumValue().toInt(), 16010101);
    QCOMPARE(values->maximumValue().toInt(), 99991231);
    QAccessibleTextInterface *texts = accessible->textInterface();
    QVERIFY(texts);
    QCOMPARE(texts->characterCount(), text.size());
    // The end offset is exclusive, so passing the character count reads the whole text.
    QCOMPARE(texts->text(0, texts->characterCount()), text);
}

void TestScreenReader::valueSetsTheDate_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QDate>("date"); // the picker's date afterwards
    QTest::newRow("a date") << 20110301 << QDate(2011, 3, 1);
    // 20110230 splits into 2011, 2 and 30, which is no date. A refused value must leave the picker
    // as init set it, so the expected date is kDate.
    QTest::newRow("30 February is none") << 20110230 << kDate;
    QTest::newRow("zero is none") << 0 << kDate;
}

void TestScreenReader::valueSetsTheDate()
{
    QFETCH(int, value);
    QFETCH(QDate, date);
    pickerInterface()->valueInterface()->setCurrentValue(value);
    QCOMPARE(picker()->date(), date);
}

void TestScreenReader::everyChangeIsAnnounced_data()
{
    QTest::addColumn<int>("key"); // pressed in the day part, three times
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("Up") << int(Qt::Key_Up) << QList<int>{20100410, 20100411, 20100412}
                        << QStringList{"2010/04/10", "2010/04/11", "2010/04/12"};
    QTest::newRow("Down") << int(Qt::Key_Down) << QList<int>{20100408, 20100407, 20100406}
                          << QStringList{"2010/04/08", "2010/04/07", "2010/04/06"};
}

void TestScreenReader::everyChangeIsAnnounced()
{
    // Qt sends a value change and a text update for every change; they need a
    // screen reader's bus, and the accessibility journey (tests/e2e) records
    // them. Here: what a screen reader then reads follows every step.
    QFETCH(int, key);
    QFETCH(QList<int>, values);
    QFETCH(QStringList, texts);
    picker()->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), picker());
    // The section is chosen after the focus has arrived, because focus by Tab makes a
    // QDateTimeEdit select a section of its own. The keys would otherwise step a part other than
    // the day.
    picker()->setCurrentSection(QDateTimeEdit::DaySection);
    QAccessibleInterface *accessible = pickerInterface();

    QList<int> announcedValues;
    QStringList announcedTexts;
    // Reading happens after each key, through the interface fetched before the first one, so a
    // value or text that lagged a step behind would show up in the lists.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(picker(), Qt::Key(key));
        announcedValues << accessible->valueInterface()->currentValue().toInt();
        announcedTexts << accessible->textInterface()->text(0, accessible->textInterface()->characterCount());
    }
    QCOMPARE(announcedValues, values);
    QCOMPARE(announcedTexts, texts);
}

void TestScreenReader::openCalendarIsThePickersChild()
{
    QAccessibleInterface *accessible = pickerInterface();
    QCOMPARE(accessible->childCount(), 0);
    QVERIFY(!accessible->state().expanded);

    picker()->ShowCalendar();
    QCOMPARE(accessible->childCount(), 1);
    QVERIFY(accessible->state().expanded);
    QAccessibleInterface *popup = accessible->child(0);
    QVERIFY(popup);
    // Parent and child must agree in both directions: a screen reader walks down by child and back
    // by parent and indexOfChild.
    QCOMPARE(popup->object(), picker()->CalendarPopup());
    QCOMPARE(popup->text(QAccessible::Name), QStringLiteral("カレンダー"));
    QCOMPARE(popup->parent(), accessible);
    QCOMPARE(accessible->indexOfChild(popup), 0);

    // Down to the month grid, a table named by its month, and back up.
    QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(gridOf(picker()->CalendarPopup()->Calendar()));
    QVERIFY(grid);
    QCOMPARE(grid->role(), QAccessible::Table);
    QCOMPARE(grid->text(QAccessible::Name), QStringLiteral("2010年4月"));
    // The number of levels between grid and popup is left open. If the chain misses the popup, the
    // loop ends on null and the comparison fails.
    QAccessibleInterface *up = grid;
    while (up && up != popup)
        up = up->parent();
    QCOMPARE(up, popup);

    picker()->HideCalendar();
    QCOMPARE(accessible->childCount(), 0);
}

void TestScreenReader::dayCellsNameTheirDate_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QString>("name");
    QTest::newRow("the chosen day, with a notice") << QDate(2010, 4, 9) << "2010年4月9日 金曜日、連絡あり";
    // The grid also shows days of the neighbouring months, and those names must carry their own
    // month, not April.
    QTest::newRow("first cell, of March, with a notice") << QDate(2010, 3, 28) << "2010年3月28日 日曜日、連絡あり";
    QTest::newRow("a day without a notice") << QDate(2010, 4, 10) << "2010年4月10日 土曜日";
    QTest::newRow("last cell, of May") << QDate(2010, 5, 8) << "2010年5月8日 土曜日";
}

void TestScreenReader::dayCellsNameTheirDate()
{
    QFETCH(QDate, day);
    QFETCH(QString, name);
    for (const QDate &noticeDay : {QDate(2010, 4, 9), QDate(2010, 3, 28)})
        QVERIFY(WriteBytes(noticeName(noticeDay), "a\r\n"));
    // The notice files are in place before the calendar opens. Both exist for every row, so the
    // rows without a notice also prove that the mark belongs to its own day.
    picker()->ShowCalendar();
    const TMonthCalendar *calendar = picker()->CalendarPopup()->Calendar();
    QAccessibleInterface *cell = cellAt(calendar, day);
    QVERIFY(cell);
    QCOMPARE(cell->role(), QAccessible::Cell);
    QCOMPARE(cell->text(QAccessible::Name), name);
    // Only the row for kDate expects a selected cell; in the other rows the state must be off.
    QCOMPARE(cell->state().selected, day == kDate);
    // The cell lies where the grid draws that day.
    QCOMPARE(cell->parent()->childAt(cell->rect().center().x(), cell->rect().center().y()), cell);

    // The day names above the days.
    QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(gridOf(calendar));
    QStringList header;
    // Headers are picked by role because the table lists them among its other children. Their
    // order counts too: the week must run from Sunday to Saturday.
    for (int i = 0; i < grid->childCount(); ++i)
        if (grid->child(i)->role() == QAccessible::ColumnHeader)
            header << grid->child(i)->text(QAccessible::Name);
    QCOMPARE(header, QStringList({"日曜日", "月曜日", "火曜日", "水曜日", "木曜日", "金曜日", "土曜日"}));
}

void TestScreenReader::todayIsSaid()
{
    const QDate today = QDate::currentDate();
    picker()->setDate(today);
    picker()->ShowCalendar();
    QAccessibleInterface *cell = cellAt(picker()->CalendarPopup()->Calendar(), today);
    QVERIFY(cell);
    // Today differs from run to run, so the expected name is computed. The literal ending is
    // checked separately, or a helper that lost the word for today would still match itself.
    QCOMPARE(cell->text(QAccessible::Name), CalendarDayName(today, true, false));
    QVERIFY(cell->text(QAccessible::Name).endsWith(QStringLiteral("、今日")));
}

void TestScreenReader::movingInTheGridNamesTheDay_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("name"); // of the cell the focus event names
    QTest::newRow("Right") << int(Qt::Key_Right) << "2010年4月10日 土曜日";
    // One row down is one week later, from 9 to 16 April. The file for the 16th is written for all
    // three rows, but only this one lands on it.
    QTest::newRow("Down, a notice") << int(Qt::Key_Down) << "2010年4月16日 金曜日、連絡あり";
    QTest::newRow("Left") << int(Qt::Key_Left) << "2010年4月8日 木曜日";
}

void TestScreenReader::movingInTheGridNamesTheDay()
{
    QFETCH(int, key);
    QFETCH(QString, name);
    QVERIFY(WriteBytes(noticeName(QDate(2010, 4, 16)), "a\r\n"));
    picker()->ShowCalendar();
    QTableView *grid = gridOf(picker()->CalendarPopup()->Calendar());
    // Focus may arrive only after events are processed, so the test waits for it; the focused
    // state checked below depends on it.
    QTRY_VERIFY(grid->hasFocus());

    QTest::keyClick(grid, Qt::Key(key));

    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(grid);
    QAccessibleInterface *focus = table->focusChild();
    QVERIFY(focus);
    QCOMPARE(focus->text(QAccessible::Name), name);
    QVERIFY(focus->state().focused);
    // Qt's item views report the current cell by its number in the table,
    // counting a header row and a header column, hidden in the calendar.
    const QModelIndex current = grid->currentIndex();
    // Each row counts one extra cell for the header column, and the header row comes before them
    // all. For 10 April, at row 2 and column 6 of seven, this gives (2 + 1) * (7 + 1) + 6 + 1 =
    // 31.
    const int number = (current.row() + 1) * (grid->model()->columnCount() + 1) + current.column() + 1;
    QCOMPARE(table->indexOfChild(focus), number);
    QCOMPARE(table->child(number), focus);
}

// The calendar's day names are Japanese whatever the environment says.
int main(int argc, char **argv)
{
    // The environment is set before the application is constructed, so that Qt finds it when it
    // looks up the system locale. LC_ALL overrides LANG and the other LC variables, and LANGUAGE
    // is removed because it can put another language first.
    qputenv("LC_ALL", "ja_JP.UTF-8");
    qputenv("LANG", "ja_JP.UTF-8");
    qunsetenv("LANGUAGE");
    TApplication application(argc, argv);
    TestScreenReader test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screen_reader.moc"
