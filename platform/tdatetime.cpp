/*
 * Converts between Qt's dates and times and a day count in one double. FromDate, Now and Today go
 * through FromDateTime, which gives the fraction the day count's sign; ToDate truncates it away
 * and ToTime drops the sign.
 */
#include "tdatetime.h"

#include <cmath>

namespace {
constexpr qint64 kJulianDayOfEpoch = 2415019; // 30 December 1899
constexpr double kMsecsPerDay = 86400000.0;
} // namespace

// Before the epoch the whole part counts days backwards while the fraction
// still counts forwards: -1.25 is 29 December 1899, 6:00.
TDateTime TDateTime::FromDateTime(const QDateTime &dateTime)
{
    const double days = static_cast<double>(dateTime.date().toJulianDay() - kJulianDayOfEpoch);
    const double fraction = dateTime.time().msecsSinceStartOfDay() / kMsecsPerDay;
    return TDateTime(days >= 0 ? days + fraction : days - fraction);
}

TDateTime TDateTime::FromDate(const QDate &date) { return FromDateTime(QDateTime(date, QTime(0, 0))); }

TDateTime TDateTime::Now() { return FromDateTime(QDateTime::currentDateTime()); }

TDateTime TDateTime::Today() { return FromDate(QDate::currentDate()); }

QDate TDateTime::ToDate() const
{
    return QDate::fromJulianDay(static_cast<qint64>(std::trunc(Val)) + kJulianDayOfEpoch);
}

QTime TDateTime::ToTime() const
{
    const double fraction = std::fabs(Val - std::trunc(Val));
    const auto msecs = static_cast<int>(std::llround(fraction * kMsecsPerDay));
    // A fraction within half a millisecond of a whole day rounds up to 86400000, which QTime holds
    // as invalid, so the day's last millisecond is returned.
    return msecs >= 86400000 ? QTime(23, 59, 59, 999) : QTime::fromMSecsSinceStartOfDay(msecs);
}


bool TDateTime::IsMidnight() const { return ToTime() == QTime(0, 0); }
