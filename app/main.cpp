// Kelvoro: the notices of a school's daily morning assembly, one text file
// per date in the folder the program was started in.

#include "application.h"
#include "form_top.h"

#include <QIcon>

#include <csignal>

int main(int argc, char *argv[])
{
#ifdef SIGXFSZ
    // A file size limit must fail a save with a message, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif

    ChoosePlatform();
    TApplication application(argc, argv);
    TForm_top dateWindow;
    dateWindow.setWindowIcon(QIcon(QStringLiteral(":/kelvoro.png")));
    application.SetMainForm(&dateWindow);
    dateWindow.DateTimePicker1->SetDate(TDateTime::Today());
    return application.Run();
}
