#include "notice_state.h"

#include "form1.h"
#include "notice_file.h"
#include "regional.h"

TDateTime SelectedDate;
std::string NoticePath;
QPointer<TForm1> Form1;

int CheckNoticeFile(TDateTime pickedDate, std::string *bytes)
{
    SelectedDate = pickedDate;
    const std::optional<std::string> path =
        notices::NoticePathInWorkingDirectory(DateToStr(SelectedDate).toStdString());
    if (!path) {
        // No path of another date may stand for this one.
        NoticePath.clear();
        return -1;
    }
    NoticePath = *path;
    notices::FoundNotice found = notices::FindNotice(NoticePath);
    if (bytes)
        *bytes = std::move(found.bytes);
    return found.exists ? 0 : -1;
}
