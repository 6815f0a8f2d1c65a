#pragma once
// The regional date and time formats that shape the date text, the clock text
// and so the notice file names. Taken from the system locale; tests inject their own.

#include "tdatetime.h"

#include <QLocale>
#include <QString>

struct RegionalSettings {
    QString ShortDateFormat; // Qt date format, e.g. "yyyy/MM/dd"
    QString LongTimeFormat;  // Qt time format with seconds, e.g. "H:mm:ss"

    // The Japanese formats the windows are laid out for.
    static RegionalSettings Japanese();
    // The formats of a locale; the C/POSIX locale gives Japanese().
    static RegionalSettings FromLocale(const QLocale &locale);
};

const RegionalSettings &CurrentRegionalSettings();
void SetRegionalSettings(const RegionalSettings &settings);

// The date text: the date in the short date format.
QString DateToStr(TDateTime value);
// The clock text: the date text, then one blank and the long time unless the
// time of day is exactly 0:00:00.
QString DateTimeToStr(TDateTime value);
