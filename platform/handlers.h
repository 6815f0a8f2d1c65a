#pragma once
// Event handlers run through RunHandler: an exception that leaves a handler
// is shown in the error box and the program carries on with the next event.
// Qt itself must never see an exception travel through its event loop.

#include <QObject>
#include <functional>

void RunHandler(const std::function<void()> &handler);

// Connects signal to a handler of the form void Receiver::Handler().
template <typename Sender, typename Signal, typename Receiver>
QMetaObject::Connection ConnectHandler(Sender *sender, Signal signal, Receiver *receiver,
                                       void (Receiver::*handler)())
{
    return QObject::connect(sender, signal, receiver, [receiver, handler] {
        RunHandler([receiver, handler] { (receiver->*handler)(); });
    });
}
