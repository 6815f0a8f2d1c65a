#include "waiting.h"

#include "message_boxes.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::atomic<int> abandonedRunning{0};

// What the work's thread and the window thread share.
struct Job {
    std::atomic<bool> givenUp{false};
    std::mutex mutex; // over done and abandoned: one of the two threads sees the other's
    bool done = false;
    bool abandoned = false;
    std::exception_ptr error;   // written before done
    QEventLoop *loop = nullptr; // the window thread's, while it waits
};

bool isInput(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// Holds the input of the windows that were open when the wait began; the
// note and the boxes that a wait opens take theirs as usual.
class InputHold : public QObject {
public:
    InputHold()
    {
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->isVisible())
                m_held.emplace_back(window);
        qApp->installEventFilter(this);
    }
    ~InputHold() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The window system's close button reaches the window first.
        if (event->type() == QEvent::Close) {
            if (!watched->isWindowType() || !isHeld([watched](QWidget *held) { return held->windowHandle() == watched; }))
                return false;
            event->ignore();
            return true;
        }
        if (!isInput(event) || watched->isWindowType())
            return false;
        // A shortcut of a menu item: its window is held.
        if (!watched->isWidgetType())
            return event->type() == QEvent::Shortcut;
        const QWidget *window = static_cast<QWidget *>(watched)->window();
        if (!isHeld([window](QWidget *held) { return held == window; }))
            return false;
        event->ignore();
        return true;
    }

private:
    bool isHeld(const std::function<bool(QWidget *)> &matches) const
    {
        for (const QPointer<QWidget> &held : m_held)
            if (held && matches(held))
                return true;
        return false;
    }

    std::vector<QPointer<QWidget>> m_held;
};

// The wait cursor and, after a second, the note of one wait.
class WaitScreen {
public:
    WaitScreen(const TWait &wait, const std::shared_ptr<Job> &job) : m_wait(wait), m_job(job)
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_noteTimer.setSingleShot(true);
        m_noteTimer.setTimerType(Qt::PreciseTimer); // a coarse one may come 5 % early
        m_noteTimer.setInterval(kWaitNoteAfterMs);
        QObject::connect(&m_noteTimer, &QTimer::timeout, [this] { showNote(); });
        m_textTimer.setInterval(300);
        QObject::connect(&m_textTimer, &QTimer::timeout, [this] { updateText(); });
        m_noteTimer.start();
    }
    ~WaitScreen()
    {
        closeNote();
        QApplication::restoreOverrideCursor();
    }

    // Put away while a box asks the user, and shown again a second after.
    void Pause()
    {
        m_noteTimer.stop();
        closeNote();
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    void Resume()
    {
        QApplication::restoreOverrideCursor();
        m_noteTimer.start();
    }

private:
    void showNote()
    {
        m_note = new QMessageBox(QMessageBox::Information, ApplicationTitle(), noteText(), QMessageBox::NoButton,
                                 QApplication::activeWindow());
        m_note->setObjectName(QStringLiteral("WaitNote"));
        m_note->setAttribute(Qt::WA_DeleteOnClose, false);
        m_note->setWindowModality(Qt::NonModal);
        m_cancel = m_note->addButton(QStringLiteral("ｷｬﾝｾﾙ"), QMessageBox::RejectRole);
        m_note->setEscapeButton(m_cancel);
        m_cancel->setEnabled(!m_job->givenUp);
        // A press, Esc or the close button give the wait up.
        QObject::connect(m_note, &QMessageBox::finished, [this] { giveUp(); });
        CentreBox(*m_note);
        m_note->setCursor(Qt::ArrowCursor);
        m_note->show(); // announced by screen readers as an alert
        m_textTimer.start();
    }

    QString noteText() const
    {
        if (m_job->givenUp)
            return QStringLiteral("保存を取りやめています。しばらくお待ちください。");
        return m_wait.noteText ? m_wait.noteText() : QString();
    }

    void updateText()
    {
        if (m_note && m_note->text() != noteText())
            m_note->setText(noteText());
    }

    void giveUp()
    {
        if (m_wait.givingUp == TGivingUp::Abandon) {
            {
                const std::lock_guard<std::mutex> guard(m_job->mutex);
                if (!m_job->done) {
                    m_job->abandoned = true;
                    ++abandonedRunning;
                }
            }
            if (m_job->loop)
                m_job->loop->quit();
            return;
        }
        m_job->givenUp = true;
        // Kept up, without its button, until the work has stopped.
        if (m_note) {
            m_note->setText(noteText());
            m_cancel->setEnabled(false);
            QTimer::singleShot(0, m_note, [note = m_note] { note->show(); });
        }
    }

    void closeNote()
    {
        m_textTimer.stop();
        if (!m_note)
            return;
        QObject::disconnect(m_note, &QMessageBox::finished, nullptr, nullptr);
        delete m_note;
    }

    const TWait &m_wait;
    std::shared_ptr<Job> m_job;
    QTimer m_noteTimer;
    QTimer m_textTimer;
    QPointer<QMessageBox> m_note;
    QPushButton *m_cancel = nullptr;
};

WaitScreen *currentScreen = nullptr; // of the wait the window thread is in

} // namespace

void RunWhileWaiting(const TWait &wait)
{
    auto job = std::make_shared<Job>();
    const auto run = [job, work = wait.work] {
        try {
            work(job->givenUp);
        } catch (...) {
            job->error = std::current_exception();
        }
        bool abandoned;
        {
            const std::lock_guard<std::mutex> guard(job->mutex);
            job->done = true;
            abandoned = job->abandoned;
        }
        if (abandoned) {
            --abandonedRunning;
            return;
        }
        QMetaObject::invokeMethod(qApp, [job] {
            if (job->loop)
                job->loop->quit();
        }, Qt::QueuedConnection);
    };
    if (!qApp) { // no windows to keep painting
        wait.work(job->givenUp);
        return;
    }
    QEventLoop loop;
    job->loop = &loop;
    try {
        std::thread(run).detach();
    } catch (const std::system_error &) {
        wait.work(job->givenUp); // no thread to spare: done here, the windows wait
        return;
    }
    {
        InputHold hold;
        WaitScreen screen(wait, job);
        WaitScreen *outer = std::exchange(currentScreen, &screen);
        loop.exec();
        currentScreen = outer;
    }
    job->loop = nullptr;
    bool abandoned;
    {
        const std::lock_guard<std::mutex> guard(job->mutex);
        abandoned = job->abandoned;
    }
    if (abandoned)
        throw WaitAbandoned();
    if (job->error)
        std::rethrow_exception(job->error);
}

bool AskOnWindowThread(const std::function<bool()> &ask)
{
    if (!qApp || QThread::currentThread() == qApp->thread())
        return ask();
    bool answer = false;
    QMetaObject::invokeMethod(qApp, [&ask, &answer] {
        WaitScreen *screen = currentScreen;
        if (screen)
            screen->Pause();
        try {
            answer = ask();
        } catch (...) { // Qt's own frames must not unwind: asked nothing
            answer = false;
        }
        if (screen)
            screen->Resume();
    }, Qt::BlockingQueuedConnection);
    return answer;
}

bool AbandonedWorkRunning() { return abandonedRunning > 0; }
