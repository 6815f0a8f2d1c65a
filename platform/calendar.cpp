#include "calendar.h"

#include "fonts.h"
#include "regional.h"
#include "tdatetime.h"
#include "waiting.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include <memory>

namespace {
const QString &kCalendarFace = kMsPGothic;
constexpr int kCalendarPixels = 16;
} // namespace

TMonthCalendar::TMonthCalendar(QWidget *parent) : QCalendarWidget(parent)
{
    setObjectName(QStringLiteral("MonthCalendar"));
    setAccessibleName(QStringLiteral("カレンダー"));
    // The month and day names are Japanese whatever the system language.
    setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    setFirstDayOfWeek(Qt::Sunday);
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    setGridVisible(false);
    setDateEditEnabled(false);
    // The picker's range; the grid's own default range is narrower.
    setDateRange(kFirstPickableDate, kLastPickableDate);
}

void TMonthCalendar::SetToday(QDate today)
{
    if (today == m_today)
        return;
    m_today = today;
    updateCells();
}

QDate FirstShownDay(const QCalendarWidget *calendar)
{
    // The grid starts on the week day that begins the week, and always shows
    // at least one day of the month before.
    const QDate first(calendar->yearShown(), calendar->monthShown(), 1);
    int before = (first.dayOfWeek() - int(calendar->firstDayOfWeek()) + 7) % 7;
    if (before == 0)
        before = 7;
    return first.addDays(-before);
}

void TMonthCalendar::SetMarkedDays(const std::vector<QDate> &days)
{
    if (days == m_marked)
        return;
    QTextCharFormat plain;
    for (const QDate &day : m_marked)
        setDateTextFormat(day, plain);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    for (const QDate &day : days)
        setDateTextFormat(day, bold);
    m_marked = days;
}

void TMonthCalendar::paintCell(QPainter *painter, const QRect &rect, QDate date) const
{
    QCalendarWidget::paintCell(painter, rect, date);
    if (date != m_today)
        return;
    painter->save();
    painter->setPen(QPen(TodayFrameColor(), 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(rect.adjusted(1, 1, -1, -1));
    painter->restore();
}

TTodayLine::TTodayLine(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("TodayLine"));
    setTextFormat(Qt::PlainText);
    setMargin(4);
    setCursor(Qt::PointingHandCursor);
}

void TTodayLine::mousePressEvent(QMouseEvent *event)
{
    // Taken here, so that the popup does not read it as a click outside.
    event->accept();
}

void TTodayLine::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Clicked();
}

TCalendarPopup::TCalendarPopup(QWidget *picker)
    : QFrame(picker, Qt::Popup | Qt::FramelessWindowHint), m_picker(picker), m_calendar(new TMonthCalendar(this)),
      m_todayLine(new TTodayLine(this))
{
    setObjectName(QStringLiteral("CalendarPopup"));
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    // Its own face and size: a popup window does not take the picker's font.
    setFont(CalendarFont());
    QFont bold = CalendarFont();
    bold.setBold(true);
    m_todayLine->setFont(bold);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    column->addWidget(m_calendar);
    column->addWidget(m_todayLine);

    connect(m_calendar, &QCalendarWidget::clicked, this, &TCalendarPopup::pick);
    connect(m_calendar, &QCalendarWidget::activated, this, &TCalendarPopup::pick);
    connect(m_calendar, &QCalendarWidget::currentPageChanged, this, [this] {
        if (!m_opening)
            refreshMarks();
    });
    connect(m_todayLine, &TTodayLine::Clicked, this, [this] { pick(m_calendar->Today()); });
}

QFont TCalendarPopup::CalendarFont()
{
    QFont font(kCalendarFace);
    font.setPixelSize(kCalendarPixels);
    return font;
}

void TCalendarPopup::Open(QDate selected, QDate today)
{
    m_opening = true;
    m_calendar->SetToday(today);
    m_calendar->setSelectedDate(selected);
    m_calendar->setCurrentPage(selected.year(), selected.month());
    m_opening = false;
    m_todayLine->setText(QStringLiteral("今日: ") + DateToStr(TDateTime::FromDate(today)));
    refreshMarks();
    adjustSize();
    placeBelowPicker();
    show();
    m_calendar->setFocus(Qt::PopupFocusReason);
}

void TCalendarPopup::refreshMarks()
{
    // Listed on a thread of its own. A folder that cannot be listed marks
    // nothing, without a box inside the popup: View reports it when pressed.
    std::vector<QDate> marked;
    if (m_markedDaysSource) {
        const auto listed = std::make_shared<std::vector<QDate>>();
        try {
            RunWhileWaiting({[listed, source = m_markedDaysSource, first = m_calendar->FirstShownDay(),
                              last = m_calendar->LastShownDay()](const std::atomic<bool> &) {
                                 *listed = source(first, last);
                             },
                             [] { return QStringLiteral("連絡事項のある日を調べています。フォルダーの応答を待っています。"); },
                             TGivingUp::Abandon});
            marked = *listed;
        } catch (...) {
        }
    }
    m_calendar->SetMarkedDays(marked);
}

void TCalendarPopup::pick(QDate date)
{
    close();
    if (date.isValid())
        emit Picked(date);
}

void TCalendarPopup::placeBelowPicker()
{
    // Left edges aligned, below the picker, or above it where the screen ends.
    QPoint place = m_picker->mapToGlobal(QPoint(0, m_picker->height()));
    if (const QScreen *screen = m_picker->screen()) {
        const QRect available = screen->availableGeometry();
        if (place.y() + height() > available.bottom() + 1)
            place.setY(m_picker->mapToGlobal(QPoint(0, 0)).y() - height());
        place.setX(qBound(available.left(), place.x(), qMax(available.left(), available.right() + 1 - width())));
        place.setY(qMax(available.top(), place.y()));
    }
    move(place);
}

void TCalendarPopup::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool closes = event->key() == Qt::Key_Escape || (event->key() == Qt::Key_F4 && modifiers == Qt::NoModifier) ||
                        ((event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) && modifiers == Qt::AltModifier);
    if (closes) {
        event->accept();
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void TCalendarPopup::mousePressEvent(QMouseEvent *event)
{
    // A click outside closes the popup. On the picker itself it does only
    // that, so that a click on the drop-down button does not open it again.
    const QPoint onPicker = m_picker->mapFromGlobal(event->globalPosition().toPoint());
    setAttribute(Qt::WA_NoMouseReplay, m_picker->rect().contains(onPicker));
    QFrame::mousePressEvent(event);
}
