#pragma once
// The application object: one QApplication that installs the Japanese font
// substitutes and Qt's own texts (context menus, ...) in the system's
// language, shows an exception escaping any event in the error box instead
// of letting it cross Qt's event loop, and runs until its main window closes.

#include <QApplication>
#include <QTranslator>

class TForm;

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
