#pragma once
// The date picker's drop-down month calendar: a month grid in a readable
// font with today framed, the days that have a notice in bold, and a line
// "今日: <date>" that picks today. Built the first time the picker opens it.

#include <QCalendarWidget>
#include <QDate>
#include <QFrame>
#include <QLabel>

#include <functional>
#include <vector>

// The days from first to last (both shown in the calendar) that are to be
// marked. Asked each time the calendar opens or shows another month.
using TMarkedDays = std::function<std::vector<QDate>(QDate first, QDate last)>;

// The first day of the six weeks a month calendar draws its shown month in.
QDate FirstShownDay(const QCalendarWidget *calendar);

// The month grid: Sunday first, no week numbers, today framed.
class TMonthCalendar : public QCalendarWidget {
    Q_OBJECT
public:
    explicit TMonthCalendar(QWidget *parent);

    void SetToday(QDate today);
    QDate Today() const { return m_today; }
    // The first and last day of the six weeks the shown month is drawn in.
    QDate FirstShownDay() const { return ::FirstShownDay(this); }
    QDate LastShownDay() const { return FirstShownDay().addDays(6 * 7 - 1); }
    // Bold for exactly these days, plain for every other.
    void SetMarkedDays(const std::vector<QDate> &days);
    std::vector<QDate> MarkedDays() const { return m_marked; }

    static QColor TodayFrameColor() { return QColor(192, 0, 0); }

protected:
    void paintCell(QPainter *painter, const QRect &rect, QDate date) const override;

private:
    QDate m_today;
    std::vector<QDate> m_marked;
};

// "今日: 2010/04/09" under the grid; a click on it picks today.
class TTodayLine : public QLabel {
    Q_OBJECT
public:
    explicit TTodayLine(QWidget *parent);

signals:
    void Clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// The drop-down itself: a popup window holding the grid and the today line.
// A click on a day, Enter, or the today line picks a date and closes it; Esc,
// F4, Alt+Up, Alt+Down and a click outside close it without a choice.
class TCalendarPopup : public QFrame {
    Q_OBJECT
public:
    explicit TCalendarPopup(QWidget *picker);

    TMonthCalendar *Calendar() const { return m_calendar; }
    TTodayLine *TodayLine() const { return m_todayLine; }
    void SetMarkedDaysSource(TMarkedDays source) { m_markedDaysSource = std::move(source); }

    // Shows the month of selected, with selected chosen, below the picker.
    void Open(QDate selected, QDate today);

    // The calendar's face and size: the picker's own 37 px would run the day numbers together.
    static QFont CalendarFont();

signals:
    void Picked(QDate date);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void refreshMarks();
    void pick(QDate date);
    void placeBelowPicker();

    QWidget *m_picker;
    TMonthCalendar *m_calendar;
    TTodayLine *m_todayLine;
    TMarkedDays m_markedDaysSource;
    bool m_opening = false;
};
