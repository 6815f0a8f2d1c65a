#pragma once
// What every widget test starts from: its own empty working folder, the
// Japanese regional settings, and the date window with a chosen date.

#include "application.h"
#include "form_top.h"
#include "message_boxes.h"
#include "modal_script.h"
#include "regional.h"

#include <QApplication>
#include <QByteArray>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class WorkingFolder {
public:
    WorkingFolder() : m_previous(QDir::currentPath())
    {
        if (m_folder.isValid())
            QDir::setCurrent(m_folder.path());
    }
    ~WorkingFolder() { QDir::setCurrent(m_previous); }
    bool IsReady() const { return m_folder.isValid() && QDir::currentPath() == QDir(m_folder.path()).canonicalPath(); }
    // The full path of a file in the folder, as the program builds it (and
    // shows it: with the system's separators).
    static QString PathOf(const QString &name)
    {
        return QDir::toNativeSeparators(QDir::currentPath() + QLatin1Char('/') + name);
    }

private:
    QString m_previous;
    QTemporaryDir m_folder;
};

// Waits for the clock's first tick and tells what is wrong with the label
// then: it must read the clock text of a second within the wait, fitted to it.
inline QString FirstTickProblem(QLabel *label, QTimer *timer)
{
    QSignalSpy ticks(timer, &QTimer::timeout);
    const QDateTime before = QDateTime::currentDateTime();
    if (!ticks.wait(5000))
        return QStringLiteral("the clock did not tick");
    const QDateTime after = QDateTime::currentDateTime();
    QStringList possible;
    for (QDateTime second = before.addMSecs(-before.time().msec()); second <= after; second = second.addSecs(1))
        possible << DateTimeToStr(TDateTime::FromDateTime(second));
    if (!possible.contains(label->text()))
        return label->text() + QStringLiteral(" is none of ") + possible.join(u'|');
    if (label->size() != label->sizeHint())
        return QStringLiteral("the label is not fitted to its text");
    return {};
}

inline bool WriteBytes(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray ReadBytes(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A date window as start-up makes it, showing the date under test.
inline std::unique_ptr<TForm_top> MakeDateWindow(const QDate &date)
{
    SetRegionalSettings(RegionalSettings::Japanese());
    auto window = std::make_unique<TForm_top>();
    window->DateTimePicker1->SetDate(TDateTime::FromDate(date));
    return window;
}

inline bool ShowAndActivate(QWidget *window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// The start and end of every test of the windows: init() opens an empty
// working folder and the date window showing a date, active; cleanup() closes
// them and checks that the test left no window behind. A suite inherits it
// next to QObject and calls these from its own init() and cleanup().
class DateWindowFixture {
protected:
    void OpenDateWindow(const QDate &date)
    {
        m_folder = std::make_unique<WorkingFolder>();
        QVERIFY(m_folder->IsReady());
        m_window = MakeDateWindow(date);
        QVERIFY(ShowAndActivate(m_window.get()));
    }

    void CloseDateWindow()
    {
        m_window.reset();
        ProcessDeferredDeletes();
        m_folder.reset();
        QVERIFY2(QApplication::topLevelWidgets().isEmpty(), qPrintable(TopLevelWindowNames().join(u' ')));
    }

    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<TForm_top> m_window;
};

// The tests run inside the program's own application object.
#define KELVORO_WIDGET_TEST_MAIN(TestClass)                                                                 \
    int main(int argc, char **argv)                                                                         \
    {                                                                                                       \
        TApplication application(argc, argv);                                                               \
        TestClass test;                                                                                     \
        QTEST_SET_MAIN_SOURCE_PATH                                                                          \
        return QTest::qExec(&test, argc, argv);                                                             \
    }
