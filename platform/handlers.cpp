/*
 * Runs an event handler and shows what it throws in an error box, apart from an abandoned wait.
 */
#include "handlers.h"

#include "message_boxes.h"
#include "waiting.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>

void RunHandler(const std::function<void()> &handler, QObject *context)
{
    // Turns null if the handler deletes its widget, avoiding a dangling owner.
    const QPointer<QWidget> owner = qobject_cast<QWidget *>(context);
    try {
        handler();
    } catch (const WaitAbandoned &) { // the user gave the wait up: nothing to report
    } catch (const std::exception &error) {
        ShowException(QString::fromUtf8(error.what()), owner);
    } catch (...) {
        ShowException(QStringLiteral("予期しないエラーが発生しました"), owner);
    }
}
