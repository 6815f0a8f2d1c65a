#include "handlers.h"

#include "message_boxes.h"

#include <QString>
#include <exception>

void RunHandler(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &error) {
        ShowException(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowException(QStringLiteral("予期しないエラーが発生しました"));
    }
}
