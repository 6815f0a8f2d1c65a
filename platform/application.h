#pragma once
// The application object: one QApplication that installs the Japanese font
// substitutes and Qt's own texts (context menus, ...) in the system's
// language, shows an exception escaping any event in the error box instead
// of letting it cross Qt's event loop, and runs until its main window closes.

#include <QApplication>
#include <QByteArray>
#include <QLibraryInfo>
#include <QProcessEnvironment>
#include <QTranslator>
#include <QVersionNumber>

class TForm;

// The platform plugins Kelvoro asks for in a session, empty where Qt's own
// choice stands. On a GNOME Wayland session with Xwayland it is "xcb;wayland":
// mutter draws no title bars for Wayland clients, and Qt's fallback bar looks
// like no other window there, while through Xwayland the windows get GNOME's
// own. The same on any Wayland session with Xwayland under a Qt older than
// 6.5 (qtVersion), whose Wayland client can abort when a window hides. Empty
// whenever QT_QPA_PLATFORM is set: the user's choice wins; and always on
// Windows, whose one desktop plugin is Qt's own choice.
QByteArray PreferredPlatform(const QProcessEnvironment &environment,
                             const QVersionNumber &qtVersion = QLibraryInfo::version());

// Sets QT_QPA_PLATFORM to this process's PreferredPlatform, if any; call it
// before the application object is made (a -platform argument still wins).
void ChoosePlatform();

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // The first form passed here becomes the main window.
    void SetMainForm(TForm *form);
    TForm *MainForm() const { return m_mainForm; }
    // Shows the main window and dispatches events until it has closed.
    int Run();

    // Loads Qt's translation (qtbase_xx.qm) for the locale in place of any
    // earlier one; false when there is none, as for English.
    bool InstallQtTranslation(const QLocale &locale);

private:
    TForm *m_mainForm = nullptr;
    QTranslator m_qtTranslation;
};
