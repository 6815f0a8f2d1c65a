/*
 * Formats dates and times as text with one program-wide pair of formats, taken from the system
 * locale on first use and replaceable at run time.
 */
#include "regional.h"

#include <QRegularExpression>

namespace {

// Qt's long time formats come from CLDR and spell out units and the time zone
// (H時mm分ss秒 t); the desktop's long time is the short time with seconds.
QString timeFormatWithSeconds(const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (format.contains(QLatin1Char('s')))
        return format;
    static const QRegularExpression hoursAndMinutes(QStringLiteral("[hH]{1,2}([^hHm]*)(mm?)"));
    const QRegularExpressionMatch match = hoursAndMinutes.match(format);
    if (match.hasMatch()) {
        // The separator captured between hours and minutes is reused before the seconds: "H:mm"
        // becomes "H:mm:ss", and "h:mm AP" becomes "h:mm:ss AP".
        format.insert(match.capturedEnd(2), match.captured(1) + QStringLiteral("ss"));
        return format;
    }
    // With no hour-minute pair to extend, the long format serves, minus its time zone letters and
    // the blanks around them.
    static const QRegularExpression timeZone(QStringLiteral("\\s*\\bt+\\b\\s*"));
    return locale.timeFormat(QLocale::LongFormat).remove(timeZone).trimmed();
}

RegionalSettings &settingsInUse()
{
    static RegionalSettings settings = RegionalSettings::FromLocale(QLocale::system());
    return settings;
}

} // namespace

RegionalSettings RegionalSettings::Japanese()
{
    return {QStringLiteral("yyyy/MM/dd"), QStringLiteral("H:mm:ss")};
}

RegionalSettings RegionalSettings::FromLocale(const QLocale &locale)
{
    // The C locale stands for no region, so it gets fixed formats.
    if (locale.language() == QLocale::C)
        return Japanese();
    return {locale.dateFormat(QLocale::ShortFormat), timeFormatWithSeconds(locale)};
}

const RegionalSettings &CurrentRegionalSettings() { return settingsInUse(); }

void SetRegionalSettings(const RegionalSettings &settings) { settingsInUse() = settings; }

QString DateToStr(TDateTime value)
{
    return QLocale::system().toString(value.ToDate(), settingsInUse().ShortDateFormat);
}

QString DateTimeToStr(TDateTime value)
{
    QString text = DateToStr(value);
    // A value at midnight prints as its date alone, such as "2024/05/01" with the Japanese
    // formats.
    if (!value.IsMidnight())
        text += QLatin1Char(' ') + QLocale::system().toString(value.ToTime(), settingsInUse().LongTimeFormat);
    return text;
}
