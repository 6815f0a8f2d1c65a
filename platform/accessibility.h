#pragma once
// What screen readers are told about the controls Qt cannot describe by
// itself: the date picker's date (value and text; Qt announces each change
// of them, as for any spin box), and its drop-down
// calendar, a child of the picker whose day cells name their full date and
// whether that day has a notice.

#include <QDate>
#include <QString>

// Installs the descriptions; the application object does it before any window is made.
void InstallAccessibility();

// The picker's value for screen readers: the date as the number yyyymmdd
// (9 April 2010 is 20100409). It grows with the date, reads as the date and
// goes back to it exactly.
int DateToAccessibleValue(QDate date);
// The date of such a number; invalid for a number that is no date.
QDate AccessibleValueToDate(int value);

// A day cell's name: the date in full, as "2010年4月9日 金曜日", with
// "、今日" for today and "、連絡あり" for a day with a notice.
QString CalendarDayName(QDate date, bool today, bool hasNotice);
