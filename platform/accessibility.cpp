/*
 * Describes the date picker, its drop-down calendar and the calendar's month grid to screen
 * readers through Qt's accessibility interfaces. InstallAccessibility registers describe as a
 * factory, and Qt then calls it with a class name and an object to get the matching interface. The
 * picker has the open drop-down as its child, and the drop-down names the picker as its parent.
 * The grid makes its cells on demand and keeps their ids until it is destroyed, while a cell holds
 * just a number and works out its date, name and state from the calendar at each question. Dates
 * pass through the value interface as yyyymmdd numbers.
 */
#include "accessibility.h"

#include "calendar.h"
#include "controls.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>

#include <algorithm>
#include <map>

namespace {

const QString kCalendarName = QStringLiteral("カレンダー");

// The picker as a spin button: its value is the date as yyyymmdd, its text
// the date as shown, and its one child the drop-down calendar while it is open.
class DatePickerAccessible : public QAccessibleWidget,
                             public QAccessibleValueInterface,
                             public QAccessibleTextInterface {
public:
    explicit DatePickerAccessible(TDateTimePicker *picker) : QAccessibleWidget(picker, QAccessible::SpinBox) {}

    TDateTimePicker *picker() const { return static_cast<TDateTimePicker *>(widget()); }

    // Qt casts the returned void pointer straight to the interface it asked for. With several base
    // classes these lie at different addresses, so each cast has to name its base, and returning
    // plain this would hand out a wrong pointer.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Value)
            return picker()->text();
        return QAccessibleWidget::text(type);
    }
    using QAccessibleTextInterface::text;

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = !picker()->isReadOnly();
        state.expandable = true;
        state.expanded = picker()->CalendarShown();
        return state;
    }

    // childCount, child, indexOfChild and childAt all go through openCalendar, so they agree with
    // each other: a drop-down that exists but is hidden counts as no child.
    int childCount() const override { return openCalendar() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 && openCalendar() ? QAccessible::queryAccessibleInterface(openCalendar()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Compares the widgets behind the interfaces, not the interface pointers.
        return child && openCalendar() && child->object() == openCalendar() ? 0 : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        QWidget *calendar = openCalendar();
        // The drop-down is a window, so its geometry is in screen coordinates, as x and y are.
        return calendar && calendar->geometry().contains(x, y) ? QAccessible::queryAccessibleInterface(calendar)
                                                              : nullptr;
    }

    // The value: the date as yyyymmdd.
    QVariant currentValue() const override { return DateToAccessibleValue(picker()->date()); }
    void setCurrentValue(const QVariant &value) override
    {
        // Something that is no number becomes 0 and then an invalid date. That, like 20100231,
        // leaves the picker's date as it was.
        const QDate date = AccessibleValueToDate(value.toInt());
        if (date.isValid())
            picker()->setDate(date);
    }
    QVariant maximumValue() const override { return DateToAccessibleValue(picker()->maximumDate()); }
    QVariant minimumValue() const override { return DateToAccessibleValue(picker()->minimumDate()); }
    QVariant minimumStepSize() const override { return 1; }

    // The text: the date as the edit field inside shows it. Qt gives that
    // field no description of its own, as it is part of the spin box.
    QString text(int start, int end) const override { return shown().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(shown().size()); }
    int cursorPosition() const override { return field()->cursorPosition(); }
    void setCursorPosition(int position) override { field()->setCursorPosition(position); }
    // The edit field has at most one selection, so the count is 0 or 1 and only index 0 means
    // something.
    int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }
    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        if (index == 0 && field()->hasSelectedText()) {
            *start = field()->selectionStart();
            *end = *start + field()->selectedText().size();
        }
    }
    // Replaces the selection there is, as the field can't hold a second one.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { field()->deselect(); }
    // Turns an end that is not included into a length: 5 to 7 selects two characters from position
    // 5.
    void setSelection(int, int start, int end) override { field()->setSelection(start, end - start); }
    QRect characterRect(int offset) const override
    {
        const QString text = shown();
        // The position after the last character is a valid cursor position but has no character,
        // so it gets an empty rectangle.
        if (offset < 0 || offset >= text.size())
            return {};
        const QFontMetrics metrics(field()->font());
        const QRect inside = field()->contentsRect();
        // The character's left edge is the width of the text before it, measured in the field's
        // font and added to the field's margins. It is in the field's own coordinates until
        // mapToGlobal below.
        const int left = inside.left() + field()->textMargins().left() + 2 + metrics.horizontalAdvance(text.left(offset));
        const int top = inside.top() + (inside.height() - metrics.height()) / 2;
        const QRect character(left, top, metrics.horizontalAdvance(text.at(offset)), metrics.height());
        return QRect(field()->mapToGlobal(character.topLeft()), character.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return field()->cursorPositionAt(field()->mapFromGlobal(point));
    }
    void scrollToSubstring(int, int) override {}
    // Reports the whole text as a single run without attributes.
    QString attributes(int, int *start, int *end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    // Null both before the picker has a drop-down and while it is hidden, so callers need just one
    // check.
    QWidget *openCalendar() const
    {
        TCalendarPopup *popup = picker()->CalendarPopup();
        return popup && popup->isVisible() ? popup : nullptr;
    }
    QLineEdit *field() const { return picker()->DateField(); }
    QString shown() const { return field()->displayText(); }
};

// The drop-down: a window whose parent, for a screen reader, is the picker
// that opened it (Qt leaves popup windows out of the application's windows).
class CalendarPopupAccessible : public QAccessibleWidget {
public:
    explicit CalendarPopupAccessible(TCalendarPopup *popup) : QAccessibleWidget(popup, QAccessible::Window) {}

    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(widget()->parentWidget());
    }
    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Name)
            return kCalendarName;
        return QAccessibleWidget::text(type);
    }
};

class CalendarGridAccessible;

// One cell of the month grid. The grid's children are numbered as Qt's
// item views number them when they report the current cell: a header row
// and a header column (hidden in the calendar) come first.
class CalendarCellAccessible : public QAccessibleInterface {
public:
    // Keeps the child number, not a model index, so one cell object serves whichever month is
    // shown: its date is worked out again at each call.
    CalendarCellAccessible(QTableView *grid, QCalendarWidget *calendar, int index)
        : m_grid(grid), m_calendar(calendar), m_index(index)
    {
    }

    // Both pointers turn null by themselves when their widgets are destroyed. A screen reader may
    // still hold the cell then, so the methods that use the widgets check first.
    bool isValid() const override { return m_grid && m_calendar; }
    // A cell has no QObject of its own, which is why the grid has to register it with Qt and
    // remember its id.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_grid ? m_grid->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_grid); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString &) override {}

    QAccessible::Role role() const override
    {
        const QModelIndex index = modelIndex();
        // Row 0 of the calendar's model holds the weekday names, and the days start at row 1.
        return index.isValid() && index.row() == 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
    }

    QString text(QAccessible::Text type) const override
    {
        if (type != QAccessible::Name || !isValid())
            return {};
        const QModelIndex index = modelIndex();
        if (!index.isValid())
            return {};
        if (index.row() == 0) {
            // Qt numbers weekdays from Monday, 1, to Sunday, 7. With Sunday first, column 0 gives
            // (7 - 1 + 0) % 7 + 1 = 7, and column 1 gives (7 - 1 + 1) % 7 + 1 = 1, Monday.
            const int weekDay = (int(m_calendar->firstDayOfWeek()) - 1 + index.column()) % 7 + 1;
            return m_calendar->locale().dayName(weekDay, QLocale::LongFormat);
        }
        const QDate date = dateOf(index);
        // Ours knows today and the days with a notice; it is a plain
        // calendar while it is being made.
        const auto *ours = qobject_cast<const TMonthCalendar *>(m_calendar.data());
        const std::vector<QDate> marked = ours ? ours->MarkedDays() : std::vector<QDate>();
        return CalendarDayName(date, date == (ours ? ours->Today() : QDate::currentDate()),
                               std::find(marked.cbegin(), marked.cend(), date) != marked.cend());
    }

    QRect rect() const override
    {
        const QModelIndex index = modelIndex();
        if (!isValid() || !index.isValid())
            return {};
        const QRect cell = m_grid->visualRect(index);
        // visualRect answers in the viewport's coordinates, so the viewport, not the grid, maps it
        // to the screen.
        return QRect(m_grid->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        const QModelIndex index = modelIndex();
        // The hidden header row and column end here too: they keep their child numbers but are
        // reported as invisible.
        if (!isValid() || !index.isValid() || !m_grid->isVisible()) {
            state.invisible = true;
            return state;
        }
        if (index.row() == 0)
            return state;
        state.focusable = true;
        state.selectable = true;
        const QDate date = dateOf(index);
        // Selection follows the calendar's date, not the grid's selection model, and a cell has
        // the focus only if it is selected while the grid has the keyboard focus.
        state.selected = date == m_calendar->selectedDate();
        state.focused = state.selected && m_grid->hasFocus();
        return state;
    }

    // The model's cell, invalid for Qt's hidden header row and column.
    QModelIndex modelIndex() const
    {
        if (!m_grid || !m_grid->model())
            return {};
        // The hidden header column adds one to the width, and the hidden header row takes the
        // first numbers. With 7 model columns the width is 8: children 0 to 7 give row -1, 8 gives
        // column -1, 9 is row 0, column 0, and 17 is row 1, column 0.
        // CalendarGridAccessible::childIndexOf is the reverse and must change together with this.
        const int columns = m_grid->model()->columnCount() + 1;
        const int row = m_index / columns - 1;
        const int column = m_index % columns - 1;
        if (row < 0 || column < 0)
            return {};
        return m_grid->model()->index(row, column);
    }

private:
    QDate dateOf(const QModelIndex &index) const
    {
        // The 1 taken off is the row of weekday names. Row 3, column 2 is (3 - 1) * 7 + 2 = 16
        // days after the first day shown, which may belong to the month before.
        return FirstShownDay(m_calendar).addDays((index.row() - 1) * 7 + index.column());
    }

    QPointer<QTableView> m_grid;
    QPointer<QCalendarWidget> m_calendar;
    int m_index;
};

// The month grid as a table named by the month it shows.
class CalendarGridAccessible : public QAccessibleWidget {
public:
    CalendarGridAccessible(QTableView *grid, QCalendarWidget *calendar)
        : QAccessibleWidget(grid, QAccessible::Table), m_calendar(calendar)
    {
    }
    ~CalendarGridAccessible() override
    {
        // Qt's cache owns the registered cells, so they are deleted through their ids, not with
        // delete.
        for (const auto &[index, id] : m_cells)
            QAccessible::deleteAccessibleInterface(id);
    }

    QTableView *grid() const { return static_cast<QTableView *>(widget()); }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Name && m_calendar)
            return QStringLiteral("%1年%2月").arg(m_calendar->yearShown()).arg(m_calendar->monthShown());
        return QAccessibleWidget::text(type);
    }

    int childCount() const override
    {
        const QAbstractItemModel *model = grid()->model();
        // Counts the hidden header row and column as well: a model of 7 rows and 7 columns has 8 *
        // 8 = 64 children.
        return model ? (model->rowCount() + 1) * (model->columnCount() + 1) : 0;
    }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // A cell handed out once is handed out again for the same number, so callers see a stable
        // pointer and indexOfChild can compare pointers.
        const auto found = m_cells.find(index);
        if (found != m_cells.end())
            return QAccessible::accessibleInterface(found->second);
        auto *cell = new CalendarCellAccessible(grid(), m_calendar, index);
        // Registering gives the cell to Qt's cache. The id stays in m_cells for later lookups and
        // for the destructor.
        m_cells[index] = QAccessible::registerAccessibleInterface(cell);
        return cell;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Only cells that child has already made can be found; another interface gives -1.
        for (const auto &[index, id] : m_cells)
            if (QAccessible::accessibleInterface(id) == child)
                return index;
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // indexAt wants viewport coordinates, while x and y are the screen's. A point outside the
        // cells gives an invalid index and so no child.
        const QModelIndex index = grid()->indexAt(grid()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(childIndexOf(index)) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        const QModelIndex current = grid()->currentIndex();
        return grid()->hasFocus() && current.isValid() ? child(childIndexOf(current)) : nullptr;
    }

private:
    int childIndexOf(const QModelIndex &index) const
    {
        // With 7 model columns, row 0, column 0 is child 1 * 8 + 0 + 1 = 9, which modelIndex turns
        // back into the same cell.
        return (index.row() + 1) * (grid()->model()->columnCount() + 1) + index.column() + 1;
    }

    QPointer<QCalendarWidget> m_calendar;
    // Mutable because child is const in Qt's interface but makes cells on first request.
    mutable std::map<int, QAccessible::Id> m_cells;
};

QAccessibleInterface *describe(const QString &className, QObject *object)
{
    // Asked once for each class of the object's ancestry: answer for its own class only.
    if (!object || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    if (auto *picker = qobject_cast<TDateTimePicker *>(object))
        return new DatePickerAccessible(picker);
    if (auto *popup = qobject_cast<TCalendarPopup *>(object))
        return new CalendarPopupAccessible(popup);
    // The month grid is asked for while the calendar is still being made,
    // before it has its name and before the calendar is more than Qt's own.
    if (auto *grid = qobject_cast<QTableView *>(object)) {
        // A table whose parent is no calendar falls through to nullptr, which leaves its
        // description to Qt.
        if (auto *calendar = qobject_cast<QCalendarWidget *>(grid->parentWidget()))
            return new CalendarGridAccessible(grid, calendar);
    }
    return nullptr;
}

} // namespace

void InstallAccessibility()
{
    // Further calls do nothing, so the factory is installed once however often this is called.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&describe);
}

// 2010-04-09 becomes 2010 * 10000 + 4 * 100 + 9 = 20100409. An invalid date becomes 0, which
// AccessibleValueToDate turns back into an invalid one.
int DateToAccessibleValue(QDate date)
{
    return date.isValid() ? date.year() * 10000 + date.month() * 100 + date.day() : 0;
}

// For 20100409 the parts are 2010, then 201004 % 100 = 4, then 9. Parts that form no real date
// give an invalid QDate, so callers have to check isValid.
QDate AccessibleValueToDate(int value)
{
    return QDate(value / 10000, value / 100 % 100, value % 100);
}

// A day that is today and has a notice reads "2010年4月9日 金曜日、今日、連絡あり".
QString CalendarDayName(QDate date, bool today, bool hasNotice)
{
    // The locale is fixed so that the weekday comes out in Japanese whatever the system's language
    // is.
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    QString name = japanese.toString(date, QStringLiteral("yyyy年M月d日 dddd"));
    if (today)
        name += QStringLiteral("、今日");
    if (hasNotice)
        name += QStringLiteral("、連絡あり");
    return name;
}
