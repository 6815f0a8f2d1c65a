// Kelvoro: the notices of a school's daily morning assembly, one text file
// per date in the folder the program was started in.

#include "application.h"
#include "form_top.h"
#include "notice_lock.h"
#include "waiting.h"

#include <QIcon>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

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
    const int code = application.Run();
    // A lock's removal or a look that a hung share holds up is left behind
    // (the lock goes stale): the process must not outlive its windows.
    if (!notices::NoticeLock::WaitForReleases(std::chrono::seconds(3)) || AbandonedWorkRunning()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
