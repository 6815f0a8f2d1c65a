#include "notice_state.h"

#include "form1.h"
#include "notice_file.h"
#include "regional.h"
#include "waiting.h"

#include <memory>

TDateTime SelectedDate;
std::string NoticePath;
QPointer<TForm1> Form1;

int CheckNoticeFile(TDateTime pickedDate, std::string *bytes)
{
    SelectedDate = pickedDate;
    // Looked up on a thread of its own, which a user who gives the wait up
    // leaves behind: what it finds is its own until it is done.
    struct Look {
        std::optional<std::string> path;
        notices::FoundNotice found;
        std::exception_ptr error; // of the notice's look, thrown once NoticePath is set
    };
    const auto look = std::make_shared<Look>();
    RunWhileWaiting({[look, dateText = DateToStr(SelectedDate).toStdString()](const std::atomic<bool> &) {
                         look->path = notices::NoticePathInWorkingDirectory(dateText);
                         if (!look->path)
                             return;
                         try {
                             look->found = notices::FindNotice(*look->path);
                         } catch (...) {
                             look->error = std::current_exception();
                         }
                     },
                     [] { return QStringLiteral("連絡事項を読み込んでいます。フォルダーの応答を待っています。"); },
                     TGivingUp::Abandon});
    if (!look->path) {
        // No path of another date may stand for this one.
        NoticePath.clear();
        return -1;
    }
    NoticePath = *look->path;
    if (look->error)
        std::rethrow_exception(look->error);
    if (bytes)
        *bytes = std::move(look->found.bytes);
    return look->found.exists ? 0 : -1;
}
