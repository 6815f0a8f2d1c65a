#include "application.h"

#include "accessibility.h"
#include "controls.h"
#include "fonts.h"
#include "handlers.h"

#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>

#include <algorithm>

QByteArray PreferredPlatform(const QProcessEnvironment &environment, const QVersionNumber &qtVersion)
{
#ifdef Q_OS_WIN
    // Windows has one desktop plugin. Under Wine the Linux session's variables
    // are still there, naming plugins a Windows Qt does not have.
    Q_UNUSED(environment);
    Q_UNUSED(qtVersion);
    return {};
#else
    if (environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        return {};
    const QString session = environment.value(QStringLiteral("XDG_SESSION_TYPE"));
    if (session.compare(QLatin1String("wayland"), Qt::CaseInsensitive) != 0)
        return {};
    if (environment.value(QStringLiteral("DISPLAY")).isEmpty())
        return {}; // no Xwayland to go through
    // XDG_CURRENT_DESKTOP is a list such as "ubuntu:GNOME".
    const QStringList desktops = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':')) +
                                 QStringList{environment.value(QStringLiteral("XDG_SESSION_DESKTOP"))};
    const bool gnome = std::any_of(desktops.cbegin(), desktops.cend(), [](const QString &desktop) {
        return desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0;
    });
    // Before 6.5, Qt's Wayland client destroys a window's frame callback on
    // two threads when the window hides as the callback arrives, and aborts.
    const bool waylandClientAborts = qtVersion < QVersionNumber(6, 5);
    // Wayland stays the fallback should the X connection fail.
    return gnome || waylandClientAborts ? QByteArrayLiteral("xcb;wayland") : QByteArray();
#endif
}

void ChoosePlatform()
{
    const QByteArray platform = PreferredPlatform(QProcessEnvironment::systemEnvironment());
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
}

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    InstallFontSubstitutes();
    InstallAccessibility();
    InstallQtTranslation(QLocale::system());
    setQuitOnLastWindowClosed(false);
}

bool TApplication::InstallQtTranslation(const QLocale &locale)
{
    removeTranslator(&m_qtTranslation);
    QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
#ifdef Q_OS_WIN
    // A Windows installation carries Qt's translations beside the program.
    folders << applicationDirPath() + QStringLiteral("/translations");
#endif
    // One file, memory-mapped: well under a millisecond at start-up.
    for (const QString &folder : folders) {
        if (m_qtTranslation.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder))
            return installTranslator(&m_qtTranslation);
    }
    return false;
}

// The second safety net; handlers.h says why there are two.
bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        RunHandler([] { throw; });
        return true;
    }
}

void TApplication::SetMainForm(TForm *form)
{
    if (m_mainForm)
        return;
    m_mainForm = form;
    setWindowIcon(form->windowIcon());
}

int TApplication::Run()
{
    if (!m_mainForm)
        return 0;
    m_mainForm->show();
    return exec();
}
