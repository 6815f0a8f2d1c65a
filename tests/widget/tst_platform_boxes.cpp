// The platform pieces the windows show: date-time values and the clock
// text under Japanese regional settings, the error box for an exception
// that leaves a handler, and the platform plugin chosen for a session.
// On Windows also: the faces that draw the layouts' faces, and the order
// of the message boxes' buttons.

#include "fonts.h"
#include "handlers.h"
#include "modal_script.h"
#include "widget_fixture.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMessageBox>

#include <algorithm>
#include <stdexcept>

// Runs table-driven checks of date-time values, clock text, the error box, application titles and
// the platform plugin, and on Windows of fonts and button order. Each _data method fills rows that
// the slot of the same name fetches by column name, so QFETCH names and types must match the
// addColumn calls. Before each row init sets the regional settings; after it cleanup flushes
// deferred deletes and fails the row if a top-level widget is left. Box tests queue their answer
// in a ModalScript before the call that opens the box, because that call does not return until the
// box is closed.
class TestPlatformBoxes : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dateTimeConversions_data();
    void dateTimeConversions();
    void valuesBeforeEpochRead_data();
    void valuesBeforeEpochRead();
    void clockText_data();
    void clockText();
    void exceptionLeavingHandlerShowsErrorBox_data();
    void exceptionLeavingHandlerShowsErrorBox();
    void applicationTitle_data();
    void applicationTitle();
    void preferredPlatform_data();
    void preferredPlatform();
    void windowsFaces_data();
    void windowsFaces();
    void windowsButtonOrder_data();
    void windowsButtonOrder();
};

// Expected texts such as "2010/04/09 9:14:28" hold under these settings, so they are set before
// each row instead of being taken from the machine.
void TestPlatformBoxes::init() { SetRegionalSettings(RegionalSettings::Japanese()); }

void TestPlatformBoxes::cleanup()
{
    // Must come before the check: a widget given to deleteLater stays in topLevelWidgets until its
    // delete event has been handled.
    ProcessDeferredDeletes();
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), qPrintable(TopLevelWindowNames().join(u' ')));
}

void TestPlatformBoxes::dateTimeConversions_data()
{
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<double>("value");

    // QCOMPARE on doubles is relative, about one part in 10^12, so an expected 0.0 has to be met
    // exactly while 40277 leaves some 3 ms of play.
    QTest::newRow("the epoch, 30 Dec 1899") << QDateTime(QDate(1899, 12, 30), QTime(0, 0)) << 0.0;
    QTest::newRow("the day after the epoch") << QDateTime(QDate(1899, 12, 31), QTime(0, 0)) << 1.0;
    // 31 Dec 1899 is 1, 31 Jan 1900 is 32 and 28 Feb is 60, so 1 March is 61; counting a 29
    // February 1900 would give 62.
    QTest::newRow("1 March 1900, no leap-day gap") << QDateTime(QDate(1900, 3, 1), QTime(0, 0)) << 61.0;
    QTest::newRow("9 April 2010") << QDateTime(QDate(2010, 4, 9), QTime(0, 0)) << 40277.0;
    // 9:14:28 is 33268 seconds into the day, so the fraction is 33268 / 86400, about 0.385.
    QTest::newRow("9 April 2010 9:14:28") << QDateTime(QDate(2010, 4, 9), QTime(9, 14, 28))
                                          << 40277.0 + (9 * 3600 + 14 * 60 + 28) / 86400.0;
    QTest::newRow("9 April 2010 noon") << QDateTime(QDate(2010, 4, 9), QTime(12, 0)) << 40277.5;
    // Before the epoch the whole part counts days backwards while the fraction still counts the
    // time forwards from midnight: 29 Dec is -1 and 6:00 adds a quarter away from zero, giving
    // -1.25. Values therefore do not sort by time within such a day: 18:00 is -1.75, the smaller
    // number.
    QTest::newRow("29 Dec 1899 6:00") << QDateTime(QDate(1899, 12, 29), QTime(6, 0)) << -1.25;
    QTest::newRow("29 Dec 1899 18:00") << QDateTime(QDate(1899, 12, 29), QTime(18, 0)) << -1.75;
    QTest::newRow("28 Dec 1899") << QDateTime(QDate(1899, 12, 28), QTime(0, 0)) << -2.0;
    QTest::newRow("1 Jan 1800 noon") << QDateTime(QDate(1800, 1, 1), QTime(12, 0)) << -36522.5;
    QTest::newRow("1 Jan 1601") << QDateTime(QDate(1601, 1, 1), QTime(0, 0)) << -109205.0;
    // The last second before the day would roll over: ToTime has to give 23:59:59 and ToDate has
    // to stay on 31 December.
    QTest::newRow("31 Dec 9999 23:59:59") << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59))
                                          << 2958465.0 + 86399 / 86400.0;
}

void TestPlatformBoxes::dateTimeConversions()
{
    QFETCH(QDateTime, dateTime);
    QFETCH(double, value);
    QCOMPARE(TDateTime::FromDateTime(dateTime).Val, value);
    QCOMPARE(TDateTime(value).ToDate(), dateTime.date());
    // QTime compares to the millisecond. A fraction such as 33268 / 86400 has no exact binary
    // form, so ToTime has to round to the right millisecond; cutting off could come out one short.
    QCOMPARE(TDateTime(value).ToTime(), dateTime.time());
    QCOMPARE(TDateTime::FromDate(dateTime.date()).ToDate(), dateTime.date());
    QCOMPARE(TDateTime(value).IsMidnight(), dateTime.time() == QTime(0, 0));
}

void TestPlatformBoxes::valuesBeforeEpochRead_data()
{
    // These values are only read, not encoded back: -0.25 and 0.25 both stand for 6:00 on 30 Dec
    // 1899, so the date and time do not determine the sign.
    QTest::addColumn<double>("value");
    QTest::addColumn<QDateTime>("dateTime");
    // Between -1 and 0 the whole part is zero: the epoch day, counted forwards.
    QTest::newRow("-0.5 is noon on the epoch day") << -0.5 << QDateTime(QDate(1899, 12, 30), QTime(12, 0));
    QTest::newRow("-0.25 is 6:00 on the epoch day") << -0.25 << QDateTime(QDate(1899, 12, 30), QTime(6, 0));
    // The whole part -1 gives 29 Dec and the remaining 0.5 is noon, counted forwards.
    QTest::newRow("-1.5 is noon on 29 Dec") << -1.5 << QDateTime(QDate(1899, 12, 29), QTime(12, 0));
}

void TestPlatformBoxes::valuesBeforeEpochRead()
{
    QFETCH(double, value);
    QFETCH(QDateTime, dateTime);
    QCOMPARE(TDateTime(value).ToDate(), dateTime.date());
    QCOMPARE(TDateTime(value).ToTime(), dateTime.time());
}

void TestPlatformBoxes::clockText_data()
{
    QTest::addColumn<QDateTime>("dateTime");
    // dateText is what DateToStr gives, clockText what DateTimeToStr gives; the two are equal in
    // the midnight rows, where the time is left out.
    QTest::addColumn<QString>("dateText");
    QTest::addColumn<QString>("clockText");

    QTest::newRow("midnight: the date alone") << QDateTime(QDate(2010, 4, 9), QTime(0, 0)) << "2010/04/09"
                                              << "2010/04/09";
    QTest::newRow("9:14:28, hour without a leading zero")
        << QDateTime(QDate(2010, 4, 9), QTime(9, 14, 28)) << "2010/04/09" << "2010/04/09 9:14:28";
    // A single second brings the time back. The hour is not padded but minutes and seconds are,
    // hence 0:00:01.
    QTest::newRow("one second past midnight") << QDateTime(QDate(2010, 4, 9), QTime(0, 0, 1)) << "2010/04/09"
                                              << "2010/04/09 0:00:01";
    QTest::newRow("last second of the day") << QDateTime(QDate(2010, 12, 31), QTime(23, 59, 59)) << "2010/12/31"
                                            << "2010/12/31 23:59:59";
    // The value is -1.25. Taken as plain arithmetic, a day and a quarter before the epoch, it
    // would read 28 Dec 18:00 instead.
    QTest::newRow("before the epoch, 6:00") << QDateTime(QDate(1899, 12, 29), QTime(6, 0)) << "1899/12/29"
                                            << "1899/12/29 6:00:00";
    QTest::newRow("before the epoch, midnight") << QDateTime(QDate(1899, 12, 28), QTime(0, 0)) << "1899/12/28"
                                                << "1899/12/28";
}

void TestPlatformBoxes::clockText()
{
    QFETCH(QDateTime, dateTime);
    QFETCH(QString, dateText);
    QFETCH(QString, clockText);
    const TDateTime value = TDateTime::FromDateTime(dateTime);
    QCOMPARE(DateToStr(value), dateText);
    QCOMPARE(DateTimeToStr(value), clockText);
}

void TestPlatformBoxes::exceptionLeavingHandlerShowsErrorBox_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    // Ends in half-width and full-width text outside ASCII, so the row also checks that the
    // message survives its trip through a UTF-8 std::string.
    const QString cannotOpen = QString::fromUtf16(u"\uFF8C\uFF67\uFF72\uFF99 /x/2010-04-09.TXT \u306F\u958B\u3051\u307E\u305B\u3093");
    QTest::newRow("ends in kana: full stop added") << cannotOpen << cannotOpen + ".";
    QTest::newRow("ends in a digit: full stop added") << "error 5" << "error 5.";
    QTest::newRow("ends in a slash: full stop added") << "path/" << "path/.";
    QTest::newRow("ends in a letter: full stop added") << "failed" << "failed.";
    // The ideographic full stop does not count as a closing stop, so an ASCII one follows it.
    QTest::newRow("ends in an ideographic full stop: full stop added")
        << QString::fromUtf16(u"\u5931\u6557\u3002") << QString::fromUtf16(u"\u5931\u6557\u3002.");
    // From here on the last character keeps the text as it is. The slash row above shows that not
    // all punctuation does so.
    QTest::newRow("ends in a full stop: kept") << "done." << "done.";
    QTest::newRow("ends in a hyphen: kept") << "a-" << "a-";
    QTest::newRow("ends in a comma: kept") << "a," << "a,";
    QTest::newRow("ends in an exclamation mark: kept") << "stop!" << "stop!";
    QTest::newRow("ends in a blank: kept") << "a " << "a ";
}

void TestPlatformBoxes::exceptionLeavingHandlerShowsErrorBox()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);

    BoxSeen error;
    ModalScript script;
    script.Then("the error box", ModalScript::IsBoxWithText(shown), [&](QWidget *box) {
        error = ReadBox(box);
        PressBoxButton(box, QStringLiteral("OK"));
    });
    bool ranOn = false;
    // toStdString gives UTF-8, so what() has to be decoded as UTF-8 for the kana to match the text
    // the script waits for.
    RunHandler([&] { throw std::runtime_error(message.toStdString()); });
    RunHandler([&] { ranOn = true; }); // the program carries on with the next event
    QVERIFY2(script.Problems().isEmpty(), qPrintable(script.Problems().join('\n')));
    // Guards the field checks below: shown is set by ReadBox, so it stays false if the box never
    // came.
    QVERIFY(error.shown);
    QCOMPARE(error.text, shown);
    QCOMPARE(error.caption, ApplicationTitle());
    QCOMPARE(error.icon, int(QMessageBox::Critical));
    QCOMPARE(error.buttons, QStringList{QStringLiteral("OK")});
    QVERIFY(ranOn);
}

void TestPlatformBoxes::applicationTitle_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("title");

    // The name is cut at its first dot, its first character is kept as it is and the rest goes to
    // lower case: "MyApp.exe" becomes "Myapp". The row "a.b.c" rules out cutting at the last dot,
    // and "kelvoro" rules out capitalising.
    QTest::newRow("upper-case name and extension") << "KELVORO.EXE" << "Kelvoro";
    QTest::newRow("mixed case") << "MyApp.exe" << "Myapp";
    QTest::newRow("several dots") << "a.b.c" << "a";
    QTest::newRow("no extension") << "kelvoro" << "kelvoro";
    QTest::newRow("japanese name") << QString::fromUtf16(u"\u9023\u7D61ABC.exe") << QString::fromUtf16(u"\u9023\u7D61abc");
    QTest::newRow("empty") << "" << "";
}

void TestPlatformBoxes::applicationTitle()
{
    QFETCH(QString, fileName);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitleOf(fileName), title);
    // The running test's own title comes from its executable's name.
    QCOMPARE(ApplicationTitle(), QStringLiteral("tst_platform_boxes"));
}

void TestPlatformBoxes::preferredPlatform_data()
{
    // Each row: the session's variables as NAME=value, and the plugins asked for.
    QTest::addColumn<QStringList>("variables");
    // Empty means no preference, which leaves the choice to Qt. "xcb;wayland" is a list that Qt
    // tries in order, so wayland remains as the fallback.
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QVersionNumber>("qtVersion");
    // From this version on, only the GNOME rows of a Wayland session ask for xcb.
    const QVersionNumber fixed(6, 5);

    const QStringList gnomeWayland{"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME", "WAYLAND_DISPLAY=wayland-0",
                                   "DISPLAY=:0"};
    QTest::newRow("GNOME on Wayland goes through Xwayland") << gnomeWayland << QByteArray("xcb;wayland") << fixed;
    // The desktop variable is a colon-separated list, and one entry naming GNOME is enough.
    // WAYLAND_DISPLAY is not set here, so the session type has to be sufficient.
    QTest::newRow("desktop list naming GNOME")
        << QStringList{"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=ubuntu:GNOME", "DISPLAY=:1"}
        << QByteArray("xcb;wayland") << fixed;
    QTest::newRow("GNOME named by the session desktop only")
        << QStringList{"XDG_SESSION_TYPE=wayland", "XDG_SESSION_DESKTOP=gnome", "DISPLAY=:0"}
        << QByteArray("xcb;wayland") << fixed;
    QTest::newRow("the user's platform wins") << gnomeWayland + QStringList{"QT_QPA_PLATFORM=wayland"} << QByteArray() << fixed;
    // A variable that is set but empty still counts as the user's choice, so presence has to be
    // tested, not content.
    QTest::newRow("even an empty one") << gnomeWayland + QStringList{"QT_QPA_PLATFORM="} << QByteArray() << fixed;
    // Without DISPLAY there is no X server to connect to, so xcb is not asked for.
    QTest::newRow("GNOME without Xwayland")
        << QStringList{"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME", "WAYLAND_DISPLAY=wayland-0"}
        << QByteArray() << fixed;
    QTest::newRow("GNOME on X11")
        << QStringList{"XDG_SESSION_TYPE=x11", "XDG_CURRENT_DESKTOP=GNOME", "DISPLAY=:0"} << QByteArray() << fixed;
    QTest::newRow("sway keeps Qt's choice from Qt 6.5")
        << QStringList{"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=sway", "DISPLAY=:0"} << QByteArray() << fixed;
    QTest::newRow("KDE keeps Qt's choice from Qt 6.5")
        << QStringList{"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDE", "DISPLAY=:0"} << QByteArray() << fixed;
    // List entries are compared whole; a substring search would wrongly take this one for GNOME.
    QTest::newRow("a desktop merely containing the word")
        << QStringList{"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME-Flashback-ish", "DISPLAY=:0"}
        << QByteArray() << fixed;
    // On a Qt whose Wayland client can abort (Debian 12's).
    const QVersionNumber aborting(6, 4, 2);
    // With this version the desktop no longer matters: a Wayland session that has DISPLAY goes
    // through xcb.
    QTest::newRow("sway through Xwayland under Qt 6.4")
        << QStringList{"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=sway", "DISPLAY=:0"}
        << QByteArray("xcb;wayland") << aborting;
    QTest::newRow("KDE through Xwayland under Qt 6.4")
        << QStringList{"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDE", "DISPLAY=:0"}
        << QByteArray("xcb;wayland") << aborting;
    QTest::newRow("sway without Xwayland under Qt 6.4")
        << QStringList{"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=sway", "WAYLAND_DISPLAY=wayland-1"}
        << QByteArray() << aborting;
    QTest::newRow("the user's platform wins under Qt 6.4")
        << QStringList{"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=sway", "DISPLAY=:0", "QT_QPA_PLATFORM=wayland"}
        << QByteArray() << aborting;
    QTest::newRow("X11 session under Qt 6.4")
        << QStringList{"XDG_SESSION_TYPE=x11", "XDG_CURRENT_DESKTOP=KDE", "DISPLAY=:0"} << QByteArray() << aborting;
}

void TestPlatformBoxes::preferredPlatform()
{
    QFETCH(QStringList, variables);
    QFETCH(QByteArray, platform);
    QFETCH(QVersionNumber, qtVersion);
#ifdef Q_OS_WIN
    // Windows has the one plugin, whatever Linux session Wine passes on.
    platform.clear();
#endif
    // Starts empty, so the variables of the session running the test cannot influence a row.
    QProcessEnvironment environment;
    for (const QString &variable : variables) {
        // Splits at the first '=', so each row entry needs one; "QT_QPA_PLATFORM=" inserts the
        // name with nothing after it.
        const qsizetype equals = variable.indexOf(QLatin1Char('='));
        environment.insert(variable.left(equals), variable.mid(equals + 1));
    }
    QCOMPARE(PreferredPlatform(environment, qtVersion), platform);
}

void TestPlatformBoxes::windowsFaces_data()
{
#ifndef Q_OS_WIN
    // Skipping in the data method leaves the test itself without a run on other systems.
    QSKIP("the layouts' faces are Windows' own: elsewhere the stand-ins always draw them");
#endif
    QTest::addColumn<QString>("face");
    QTest::addColumn<QStringList>("standIns"); // in order of preference

    QTest::newRow("MS PGothic") << kMsPGothic
                                << QStringList{"MS PGothic", "Meiryo", "Yu Gothic UI", "IPAPGothic", "IPAGothic",
                                               "Noto Sans CJK JP"};
    QTest::newRow("HG Maru Gothic M-PRO")
        << kHgMaruGothic
        << QStringList{"HGMaruGothicMPRO", "Meiryo", "Yu Gothic UI", "MS PGothic", "MotoyaLMaru", "IPAPGothic",
                       "Noto Sans CJK JP"};
    QTest::newRow("HG Kyokashotai") << kHgTextbook
                                    << QStringList{"HGKyokashotai", "Yu Mincho", "MS PMincho", "MotoyaLCedar",
                                                   "IPAPMincho", "IPAMincho", "Noto Serif CJK JP"};
}

void TestPlatformBoxes::windowsFaces()
{
    QFETCH(QString, face);
    QFETCH(QStringList, standIns);
    // Two outcomes are right: an installed face has no substitutes and matches exactly, while a
    // missing one carries the whole list in this order.
    if (QFontDatabase::hasFamily(face)) {
        // Japanese Windows: the face draws itself.
        QCOMPARE(QFont::substitutes(face), QStringList());
        QVERIFY(QFontInfo(QFont(face)).exactMatch());
        return;
    }
    // Qt keeps the substitutes' names in lower case.
    QCOMPARE(QFont::substitutes(face).join(u',').toLower(), standIns.join(u',').toLower());
    // Qt takes the first substitute that is installed, so the missing face has to resolve to the
    // same family as this entry.
    const auto installed = std::find_if(standIns.cbegin(), standIns.cend(),
                                        [](const QString &standIn) { return QFontDatabase::hasFamily(standIn); });
    // Must precede the comparison, which dereferences the iterator.
    if (installed == standIns.cend())
        QSKIP("none of the stand-ins is installed");
    // The same face as the stand-in itself: Windows may name it in Japanese.
    QCOMPARE(QFontInfo(QFont(face)).family(), QFontInfo(QFont(*installed)).family());
}

void TestPlatformBoxes::windowsButtonOrder_data()
{
#ifndef Q_OS_WIN
    QSKIP("the buttons are in the desktop's own order: GNOME's puts Yes last");
#endif
    // Selects the call in windowsButtonOrder: 0 ConfirmationBox, 1 YesNoBox, 2 ShowMessage, any
    // other value ShowException.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("buttons"); // from left to right; the test presses the last one

    const QString yes = QString::fromUtf16(u"\u306F\u3044(&Y)");
    const QString no = QString::fromUtf16(u"\u3044\u3044\u3048(&N)");
    const QString cancel = QString::fromUtf16(u"\uFF77\uFF6C\uFF9D\uFF7E\uFF99");
    QTest::newRow("confirmation: yes, no, cancel") << 0 << QStringList{yes, no, cancel};
    QTest::newRow("yes or no: yes, no") << 1 << QStringList{yes, no};
    QTest::newRow("message: OK") << 2 << QStringList{QStringLiteral("OK")};
    QTest::newRow("error: OK") << 3 << QStringList{QStringLiteral("OK")};
}

void TestPlatformBoxes::windowsButtonOrder()
{
    QFETCH(int, kind);
    QFETCH(QStringList, buttons);
    const QString message = QString::fromUtf16(u"\u672C\u6587");
    BoxSeen seen;
    ModalScript script;
    // The message ends in a kanji, so the error box adds a full stop and the script has to look
    // for the longer text.
    script.Then("the box", ModalScript::IsBoxWithText(kind == 3 ? message + QLatin1Char('.') : message),
                [&](QWidget *box) {
                    seen = ReadBox(box);
                    PressBoxButton(box, buttons.last());
                });
    // The script presses the last button, so the results to expect are Cancel for three buttons
    // and No for two; this checks the returned value along with the order.
    if (kind == 0)
        QCOMPARE(ConfirmationBox(message), TModalResult::Cancel);
    else if (kind == 1)
        QCOMPARE(YesNoBox(message), TModalResult::No);
    else if (kind == 2)
        ShowMessage(message);
    else
        ShowException(message);
    QVERIFY2(script.Problems().isEmpty(), qPrintable(script.Problems().join('\n')));
    QVERIFY(seen.shown);
    QCOMPARE(seen.buttonsShown, buttons);
}

KELVORO_WIDGET_TEST_MAIN(TestPlatformBoxes)
#include "tst_platform_boxes.moc"
