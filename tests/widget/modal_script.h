#pragma once
// Drives modal windows from a timer, the way Qt's own dialog tests do: each
// step waits until QApplication::activeModalWidget() is a window it accepts
// and active, then acts on it. Steps run in order; a message box that no step
// expects is recorded and dismissed, so a test never hangs on it.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <functional>

class QMessageBox;

class ModalScript : public QObject {
    Q_OBJECT
public:
    using Match = std::function<bool(QWidget *)>;
    using Action = std::function<void(QWidget *)>;

    explicit ModalScript(QObject *parent = nullptr);
    ~ModalScript() override;

    // Adds a step; polling starts with the first one.
    ModalScript &Then(const QString &description, Match match, Action action);
    // Steps still waiting, and everything that went wrong (unexpected boxes, timeouts).
    int Pending() const { return static_cast<int>(m_steps.size()); }
    // Drops the steps still waiting (for a window that should not come).
    void DropPending() { m_steps.clear(); }
    const QStringList &Problems() const { return m_problems; }

    static Match IsEditor();
    static Match IsBoxWithText(const QString &text);

private:
    struct Step {
        QString description;
        Match match;
        Action action;
    };
    void schedule();
    void poll();
    void giveUp(QWidget *modal);

    std::deque<Step> m_steps;
    QStringList m_problems;
    QElapsedTimer m_waiting; // since the front step started waiting
    bool m_scheduled = false;
};

// What a message box showed, read while it is open.
struct BoxSeen {
    bool shown = false;
    QString caption;
    QString text;
    int icon = -1; // QMessageBox::Icon
    QStringList buttons; // sorted texts
    QStringList buttonsShown; // texts from left to right, as the box lays them out
    QString defaultButton;
    QPoint offCentre; // from the centre of the screen
    // The object name of the window the box belongs to: its parent, which is
    // also its window's transient parent; "<none>" without one.
    QString owner;
};
BoxSeen ReadBox(QWidget *modal);

// Presses the message box button with this text.
void PressBoxButton(QWidget *modal, const QString &text);

// Clicks a control through its window, as the platform delivers a real
// click: a window blocked by a modal one does not get it.
void ClickThroughWindow(QWidget *control);

// Closes a window the way its close box does: a spontaneous close request.
void PressCloseBox(QWidget *window);

// Top-level windows that are visible, or that exist at all.
int VisibleTopLevelWindows();
QStringList TopLevelWindowNames();

// Lets deleteLater() take effect.
void ProcessDeferredDeletes();
