#pragma once
// What every widget test starts from: its own empty working folder, the
// Japanese regional settings, and the date window with a chosen date.

#include "application.h"
#include "form_top.h"
#include "message_boxes.h"
#include "regional.h"

#include <QByteArray>
#include <QDate>
#include <QDir>
#include <QFile>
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
    // The full path of a file in the folder, as the program builds it.
    static QString PathOf(const QString &name) { return QDir::currentPath() + QLatin1Char('/') + name; }

private:
    QString m_previous;
    QTemporaryDir m_folder;
};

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

// The tests run inside the program's own application object.
#define KELVORO_WIDGET_TEST_MAIN(TestClass)                                                                 \
    int main(int argc, char **argv)                                                                         \
    {                                                                                                       \
        TApplication application(argc, argv);                                                               \
        TestClass test;                                                                                     \
        QTEST_SET_MAIN_SOURCE_PATH                                                                          \
        return QTest::qExec(&test, argc, argv);                                                             \
    }
