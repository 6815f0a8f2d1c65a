/*
 * Works off a queue of expected modal windows from short timer shots, which keep firing while the
 * test is blocked in a dialog's own event loop. Then() queues a step and schedule() arms one shot;
 * poll() compares the active modal window with the front step, runs its action or deals with a
 * surprise, and arms the next. When a step takes too long, giveUp() reports what is left and
 * closes the window. The free functions below are for use in such actions and in the tests: they
 * read a box, click as a user would and list windows.
 */
#include "modal_script.h"

#include "form1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {
constexpr int kPollMs = 5;
constexpr qint64 kGiveUpMs = 30000; // a step that never comes is reported, not waited for forever
} // namespace

ModalScript::ModalScript(QObject *parent) : QObject(parent) {}

ModalScript::~ModalScript() = default;

ModalScript &ModalScript::Then(const QString &description, Match match, Action action)
{
    // The clock belongs to the front step, so adding a step behind others must not restart it.
    if (m_steps.empty())
        m_waiting.start();
    m_steps.push_back({description, std::move(match), std::move(action)});
    schedule();
    return *this;
}

ModalScript::Match ModalScript::IsEditor()
{
    return [](QWidget *modal) { return qobject_cast<TForm1 *>(modal) != nullptr; };
}

ModalScript::Match ModalScript::IsBoxWithText(const QString &text)
{
    // The text is captured by value because the match runs later, from the timer, when the
    // caller's string may be gone.
    return [text](QWidget *modal) {
        const auto *box = qobject_cast<QMessageBox *>(modal);
        return box && box->text() == text;
    };
}

// A fresh single shot for every poll: a timer whose slot is still running
// (blocked in a nested modal loop) is not fired again by Qt.
void ModalScript::schedule()
{
    // At most one shot is pending at a time, and polling stops by itself once the queue is empty;
    // the next Then() starts it again.
    if (m_scheduled || m_steps.empty())
        return;
    m_scheduled = true;
    // With this as context, Qt drops the shot if the script is destroyed first.
    QTimer::singleShot(kPollMs, this, [this] {
        m_scheduled = false;
        poll();
    });
}

void ModalScript::poll()
{
    // DropPending() may have emptied the queue after this shot was armed.
    if (m_steps.empty())
        return;
    QWidget *modal = QApplication::activeModalWidget();
    bool ready = modal && modal->isVisible() && modal->isActiveWindow();
    // Windows makes a window the foreground one before Qt has handled its
    // activation; until then keys would still go to the window before it.
    if (ready && QGuiApplication::platformName() == QLatin1String("windows"))
        ready = QApplication::activeWindow() == modal;
    if (ready && m_steps.front().match(modal)) {
        // The step is moved out and popped before its action runs. An action may open another
        // modal window, whose event loop calls poll() again; that call must find the next step in
        // front and must not invalidate the one running here.
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        m_waiting.start();
        schedule(); // the next step is watched for while this action blocks
        // Nothing after this touches modal, since the action may have closed or deleted it.
        step.action(modal);
        return;
    }
    // The front step stays queued and its clock runs on, so a box that keeps coming back is
    // recorded each time.
    if (auto *box = qobject_cast<QMessageBox *>(modal); ready && box) {
        m_problems << QStringLiteral("unexpected box \"%1\" while waiting for: %2")
                          .arg(box->text(), m_steps.front().description);
        box->reject();
    } else if (m_waiting.elapsed() > kGiveUpMs) {
        giveUp(modal);
        return;
    }
    schedule();
}

void ModalScript::giveUp(QWidget *modal)
{
    for (const Step &step : m_steps)
        m_problems << QStringLiteral("never happened: %1").arg(step.description);
    // Cleared before closing, so that a question raised by the close isn't answered by a step
    // meant for something else.
    m_steps.clear();
    if (auto *form = qobject_cast<TForm *>(modal))
        form->Close();
    else if (modal)
        modal->close();
}

BoxSeen ReadBox(QWidget *modal)
{
    BoxSeen seen;
    const auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box)
        return seen;
    seen.shown = true;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    // buttons() gives no order on screen. The texts are therefore kept twice: sorted by name, to
    // compare whatever the platform's layout, and by x position within the box.
    QList<const QAbstractButton *> shown;
    for (const QAbstractButton *button : box->buttons()) {
        seen.buttons << button->text();
        shown << button;
    }
    seen.buttons.sort();
    std::sort(shown.begin(), shown.end(), [box](const QAbstractButton *a, const QAbstractButton *b) {
        return a->mapTo(box, QPoint()).x() < b->mapTo(box, QPoint()).x();
    });
    for (const QAbstractButton *button : shown)
        seen.buttonsShown << button->text();
    if (box->defaultButton())
        seen.defaultButton = box->defaultButton()->text();
    // Measured from the frame, title bar included, to the middle of the area that panels and
    // taskbars leave free.
    if (const QScreen *screen = box->screen())
        seen.offCentre = box->frameGeometry().center() - screen->availableGeometry().center();
    const QWidget *parent = box->parentWidget();
    // A parent alone isn't enough: the native window must also be transient for the parent's
    // window, or the window system may not keep the box above it. A mismatch is spelled out in the
    // result, so it can't equal an expected object name.
    if (!parent)
        seen.owner = QStringLiteral("<none>");
    else if (!box->windowHandle() || box->windowHandle()->transientParent() != parent->window()->windowHandle())
        seen.owner = QStringLiteral("<not transient for %1>").arg(parent->objectName());
    else
        seen.owner = parent->objectName();
    return seen;
}

// The text must match exactly, including the ampersand of a mnemonic, which text() keeps.
void PressBoxButton(QWidget *modal, const QString &text)
{
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box)
        return;
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
    box->reject(); // no such button: the test's comparisons report it
}

void ClickThroughWindow(QWidget *control)
{
    QWidget *window = control->window();
    const QPoint where = control->mapTo(window, control->rect().center());
    // The window must have been shown, as it has no handle before that.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, where);
}

void PressCloseBox(QWidget *window)
{
    if (QWindow *handle = window->windowHandle())
        handle->close();
}

int VisibleTopLevelWindows()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return static_cast<int>(std::count_if(windows.begin(), windows.end(),
                                          [](const QWidget *window) { return window->isVisible(); }));
}

QStringList TopLevelWindowNames()
{
    // Hidden windows are listed too, so one that was closed but not deleted still shows up.
    // Sorting makes the result independent of creation order.
    QStringList names;
    for (const QWidget *window : QApplication::topLevelWidgets())
        names << QStringLiteral("%1(%2)").arg(QLatin1String(window->metaObject()->className()), window->objectName());
    names.sort();
    return names;
}

// An ordinary processEvents() leaves these events in the queue, so they are sent explicitly, for
// all objects.
void ProcessDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
