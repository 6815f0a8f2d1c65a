#pragma once
// A date and time of day as whole days since 30 December 1899 plus the
// elapsed fraction of the day, the way the windows and notices count dates.

#include <QDate>
#include <QDateTime>
#include <QTime>

struct TDateTime {
    double Val = 0.0;

    TDateTime() = default;
    explicit TDateTime(double value) : Val(value) {}

    static TDateTime FromDate(const QDate &date);
    static TDateTime FromDateTime(const QDateTime &dateTime);
    static TDateTime Now();
    static TDateTime Today();

    QDate ToDate() const;
    QTime ToTime() const;
    bool IsMidnight() const;
};

// The dates the picker and its calendar offer: the range of the Windows date
// picker the windows were designed with, from the first day its clock counts
// (1 January 1601) to the last of year 9999.
inline const QDate kFirstPickableDate{1601, 1, 1};
inline const QDate kLastPickableDate{9999, 12, 31};
