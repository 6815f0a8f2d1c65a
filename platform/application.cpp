#include "application.h"

#include "controls.h"
#include "fonts.h"
#include "handlers.h"

#include <QEvent>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    InstallFontSubstitutes();
    setQuitOnLastWindowClosed(false);
}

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
