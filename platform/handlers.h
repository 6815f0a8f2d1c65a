#pragma once
// Event handlers run through RunHandler: an exception that leaves a handler
// is shown in the error box and the program carries on with the next event.
//
// There are two safety nets, and both are needed. RunHandler wraps every
// handler connected with ConnectHandler and catches its exception right
// there, before it unwinds through Qt's own frames: Qt is not exception
// safe, and a button would stay pressed or a signal stay half delivered.
// TApplication::notify catches what no connection wraps: an exception
// thrown by an event function a control overrides (a key press, a paint).

#include <QObject>
#include <functional>

// context: the object whose handler runs; when it is a widget, the error box
// belongs to its window.
void RunHandler(const std::function<void()> &handler, QObject *context = nullptr);

// Connects signal to a handler of the form void Receiver::Handler().
template <typename Sender, typename Signal, typename Receiver>
QMetaObject::Connection ConnectHandler(Sender *sender, Signal signal, Receiver *receiver,
                                       void (Receiver::*handler)())
{
    return QObject::connect(sender, signal, receiver, [receiver, handler] {
        RunHandler([receiver, handler] { (receiver->*handler)(); }, receiver);
    });
}
