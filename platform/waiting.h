#pragma once
// File work that may wait on a share (View's look, Save, the calendar's
// listing) runs on a thread of its own, made when the work starts. The
// window thread meanwhile goes on painting and ticking its clocks, shows the
// wait cursor and holds the input of the windows that were open (no second
// Save, no closing mid-save). After about a second a small note says what
// is awaited and offers ｷｬﾝｾﾙ; screen readers announce it as an alert.

#include <QString>

#include <atomic>
#include <exception>
#include <functional>

// What ｷｬﾝｾﾙ in the note does.
enum class TGivingUp {
    // The wait ends at once and WaitAbandoned is thrown; the work goes on
    // unseen and its result is dropped. For work that only reads.
    Abandon,
    // givenUp is set; the work stops at its next point where nothing has
    // been written yet, or else finishes. The wait lasts until it returns.
    AskWork,
};

// Thrown by RunWhileWaiting when the user gave up a wait of the Abandon
// kind. Handlers let it pass without a box.
class WaitAbandoned : public std::exception {
public:
    const char *what() const noexcept override { return "wait abandoned"; }
};

struct TWait {
    std::function<void(const std::atomic<bool> &givenUp)> work;
    std::function<QString()> noteText; // asked again while the note shows
    TGivingUp givingUp = TGivingUp::Abandon;
};

// Runs wait.work on a thread of its own and returns when it has; its
// exception is thrown here. Called on the window thread.
void RunWhileWaiting(const TWait &wait);

// Runs ask on the window thread and returns its answer: from the work of a
// wait, with the note put away meanwhile (a box asking the user).
bool AskOnWindowThread(const std::function<bool()> &ask);

// How long the note waits before it shows.
constexpr int kWaitNoteAfterMs = 1000;

// True while work that a user abandoned still runs.
bool AbandonedWorkRunning();
