#include "application.h"

#include "accessibility.h"
#include "controls.h"
#include "fonts.h"
#include "handlers.h"

#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>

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
    // One file, memory-mapped: well under a millisecond at start-up.
    if (!m_qtTranslation.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    return installTranslator(&m_qtTranslation);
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
