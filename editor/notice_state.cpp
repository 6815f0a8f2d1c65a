#include "notice_state.h"

#include "form1.h"
#include "notice_file.h"
#include "notice_replace.h"
#include "regional.h"

TDateTime SelectedDate;
std::string NoticePath;
QPointer<TForm1> Form1;

int CheckNoticeFile(TDateTime pickedDate)
{
    SelectedDate = pickedDate;
    const std::optional<std::string> path =
        notices::NoticePathInWorkingDirectory(DateToStr(SelectedDate).toStdString());
    if (!path)
        return -1;
    NoticePath = *path;
    return notices::NoticeExists(NoticePath) ? 0 : -1;
}
