#pragma once
// The application object: one QApplication that installs the Japanese font
// substitutes, shows an exception escaping any event in the error box
// instead of letting it cross Qt's event loop, and runs until its main window closes.

#include <QApplication>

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

private:
    TForm *m_mainForm = nullptr;
};
