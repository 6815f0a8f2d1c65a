// The simulated world and notices::sys on top of it (see simulator.h).

#include "simulator.h"

#include "system_calls.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <sys/sysmacros.h>
#include <thread>
#include <typeindex>

namespace kelsim {

// The file system type StartProcess writes into the mount table, where a process can read what
// kind of share it is on.
const char *FileSystemName(FileSystem fs)
{
    switch (fs) {
    case FileSystem::Ext4:
        return "ext4";
    case FileSystem::Sshfs:
        return "fuse.sshfs";
    case FileSystem::Smbnetfs:
        return "fuse.smbnetfs";
    }
    return "";
}

namespace {

constexpr const char *kShare = "/share";
// Appears both in st_dev and in the mount table's "0:50", so a file's device number can be matched
// with its mount line.
constexpr unsigned kShareMinor = 50;
// Added only when attributes are filled in; inodes themselves keep virtual time.
constexpr long long kShareEpochMs = 1270771200000LL; // the share's clock at virtual time 0 (2010-04-09)

struct Process;

// A file apart from its names: WorldState::names maps one or more names to an inode number, which
// is how hard links share bytes.
struct Inode {
    std::string bytes;
    mode_t mode = 0644;
    long long mtimeMs = 0;
    int links = 0;
    // Null for files made by PutFile or by an open without O_EXCL, which checkLockTaken therefore
    // ignores.
    Process *maker = nullptr; // the process whose exclusive create made it
    long long madeAt = 0;
    long long namedAt = -1; // when its first bytes landed
};

// What a descriptor stands for. Each open gets its own offset, and the entry refers to the inode,
// so a rename or removal of the name does not disturb it.
struct OpenFile {
    long long inode = -1; // -1: the share's folder
    long long offset = 0;
    int flags = 0;
};

struct Process;
struct SimThread;

// A file call on its way to the server. apply runs when the call lands, not when it is issued, so
// its result reflects the share at that later moment and it may run after its caller has gone on.
struct Request {
    long long id = 0;
    SimThread *thread = nullptr;
    Process *process = nullptr;
    // The earliest virtual time at which it may land; calls that are ready land in random order.
    long long readyAt = 0;
    long long givesUpAt = -1; // the client answers EIO then, the call still lands later
    bool done = false;
    bool abandoned = false; // its thread was answered EIO before it landed
    long long result = -1;
    int error = 0;
    // More than log text: land() recognises an open by the prefix "open(", and Faults::focus is
    // compared with the start of it.
    std::string what;
    std::function<long long(int &error)> apply;
};

// A simulated computer. While it sleeps none of its threads run, but calls it has already issued
// can still land.
struct Pc {
    int index = 0;
    std::string bootId;
    // Boot clock at virtual time 0; boot time is the virtual time plus this.
    long long bootBase = 0;
    long long asleepUntil = 0;
    int nextPid = 0;
    bool faultFree = false;
};

// A simulated process. Killed ones stay in the list, since their threads and calls still point to
// them.
struct Process {
    int pc = 0;
    pid_t pid = 0;
    bool alive = true;
    std::map<int, OpenFile> files;
    int nextFd = 3;
    std::map<std::type_index, void *> slots;
    // Kept here because fopen returns a stream that reads straight from this string and the next.
    std::string mountTable;
    std::string bootIdFile;
};

// What a thread needs before it can run again; runnable() tests the matching condition and
// nextTime() the matching time.
enum class State { Ready, Sleeping, WaitingEvent, WaitingCall, Finished };

struct SimThread {
    long long id = 0;
    Process *process = nullptr;
    std::function<void()> body;
    State state = State::Ready;
    // In virtual time, not boot time; waitEvent converts.
    long long wakeAt = 0; // Sleeping; WaitingEvent's limit (-1 none)
    const Event *event = nullptr;
    Request *call = nullptr;
    unsigned long long seed = 0;
};

// A listing taken once by opendir and the position in it; entry is overwritten by each readdir.
struct Dirent {
    std::vector<std::string> names;
    size_t at = 0;
    struct ::dirent entry {};
};

// Null on the driver's thread, which is how bootNow, waitEvent and CurrentPc tell that they run
// outside the simulation.
thread_local SimThread *self = nullptr;

} // namespace

// The whole simulated state. Real threads exist for each simulated one, but only the holder of the
// turn touches these fields; mutex and changed serve to pass that turn on.
struct WorldState {
    std::mutex mutex;
    std::condition_variable changed;
    SimThread *current = nullptr; // nullptr: the driver
    // Starts true, so threads started before RunUntilQuiet stay parked until it hands over.
    bool driverTurn = true;
    long long now = 0;
    std::vector<std::unique_ptr<Pc>> pcs;
    std::vector<std::unique_ptr<Process>> processes;
    std::vector<std::unique_ptr<SimThread>> threads;
    std::deque<std::unique_ptr<Request>> requests;
    // Landed calls are kept because the thread that issued one reads its result through a raw
    // pointer at its next turn.
    std::vector<std::unique_ptr<Request>> landed;
    long long nextRequest = 1;
    long long nextThread = 1;
    // Until then no call lands, though threads go on running and issuing calls.
    long long pausedUntil = 0;
    std::map<std::string, long long> names; // entries of /share
    std::map<long long, Inode> inodes;
    long long nextInode = 100;
    std::optional<std::string> lastNotice;
    // The folder's entries after each change, for listings from a client's cache.
    std::vector<std::pair<long long, std::vector<std::string>>> listings;
    // Needed because an empty lastNotice already means that the watched file is absent; this tells
    // that from nothing recorded yet.
    bool noticeKnown = false;
    long long maxSteps = 0;
    long long maxTime = 0;
    bool limitHit = false;
};

namespace {

World *theWorld = nullptr;
WorldState *state = nullptr;

// 12345 becomes "12.345s".
std::string describeTime(long long ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03llds", ms / 1000, ms % 1000);
    return text;
}

// Gives, for example, "pc0/1234/t3": PC index, pid and thread number.
std::string who(const SimThread *thread)
{
    if (!thread)
        return "driver";
    return "pc" + std::to_string(thread->process->pc) + "/" + std::to_string(thread->process->pid) + "/t" +
           std::to_string(thread->id);
}

// The driver and fault-free PCs meet no faults, even while faults are on for the others.
bool faultsApply(const SimThread *thread)
{
    return theWorld->faultsOn && thread && !state->pcs[thread->process->pc]->faultFree;
}

// The names come sorted from the map, so comparing with the last listing finds real changes and a
// new one is stored only then.
void recordListing()
{
    std::vector<std::string> names;
    for (const auto &[name, inode] : state->names)
        names.push_back(name);
    if (state->listings.empty() || state->listings.back().second != names)
        state->listings.emplace_back(state->now, std::move(names));
}

// The folder as a client that caches listings for 20 s may still show it.
std::vector<std::string> cachedListing(long long age)
{
    // Listings are in order of time, so the last one old enough wins: at 30000 with age 12000,
    // that is the last recorded up to 18000. With none that old the result is empty.
    std::vector<std::string> names;
    for (const auto &[at, listed] : state->listings)
        if (at <= state->now - age)
            names = listed;
    return names;
}

// Runs after every landed call and PutFile, so history gains one entry for each change of the
// watched file's bytes, with no value while the file is absent.
void recordNotice()
{
    recordListing();
    std::optional<std::string> now;
    const auto at = state->names.find(theWorld->watchedName);
    if (at != state->names.end())
        now = state->inodes[at->second].bytes;
    if (!state->noticeKnown || now != state->lastNotice) {
        state->noticeKnown = true;
        state->lastNotice = now;
        theWorld->history.push_back({state->now, now});
    }
}

// True when thread may run now.
bool runnable(SimThread &thread)
{
    // Threads of a killed process are never chosen again; their real threads stay parked in
    // handOff or before their first turn.
    if (thread.state == State::Finished || !thread.process->alive)
        return false;
    if (state->pcs[thread.process->pc]->asleepUntil > state->now)
        return false;
    switch (thread.state) {
    case State::Ready:
        return true;
    case State::Sleeping:
        return state->now >= thread.wakeAt;
    case State::WaitingEvent:
        return thread.event->set || (thread.wakeAt >= 0 && state->now >= thread.wakeAt);
    case State::WaitingCall:
        // Also wakes when the client gives up; call() then sees that done is still false.
        return thread.call->done || (thread.call->givesUpAt >= 0 && state->now >= thread.call->givesUpAt);
    case State::Finished:
        break;
    }
    return false;
}

// The next time at which something may become possible; -1 when never.
long long nextTime()
{
    // Called when nothing can happen now, so only times strictly ahead count. -1 means that the
    // threads left, if any, wait for something that no passing of time brings.
    long long next = -1;
    const auto consider = [&](long long at) {
        if (at > state->now && (next < 0 || at < next))
            next = at;
    };
    for (auto &thread : state->threads) {
        if (thread->state == State::Finished || !thread->process->alive)
            continue;
        // A sleeping PC's threads may all be due already, so its waking is a time to stop at too.
        consider(state->pcs[thread->process->pc]->asleepUntil);
        if (thread->state == State::Sleeping)
            consider(thread->wakeAt);
        else if (thread->state == State::WaitingEvent && thread->wakeAt >= 0)
            consider(thread->wakeAt);
        else if (thread->state == State::WaitingCall && thread->call->givesUpAt >= 0)
            consider(thread->call->givesUpAt);
    }
    // A call ready at 5000 while the share is paused until 9000 can land at 9000 at the earliest.
    for (auto &request : state->requests)
        consider(std::max(request->readyAt, state->pausedUntil));
    return next;
}

void land(Request &request)
{
    // The caller may have been answered EIO or killed by now; the change to the share happens all
    // the same.
    request.result = request.apply(request.error);
    request.done = true;
    // An open that lands after its caller was told EIO: nobody knows the
    // descriptor, and the client closes it.
    if (request.abandoned && request.result >= 0 && request.what.compare(0, 5, "open(") == 0)
        request.process->files.erase(static_cast<int>(request.result));
    if (theWorld->verbose)
        theWorld->Log("  lands #" + std::to_string(request.id) + " " + request.what + " -> " +
                      std::to_string(request.result) + (request.result < 0 ? std::string(" ") + std::strerror(request.error) : ""));
    // Done after every call, before another can land, so no state of the watched file in between
    // is missed.
    recordNotice();
}

// Picks who goes next, landing calls meanwhile; nullptr: nobody can.
SimThread *choose()
{
    // Landing a call is a step of its own, after which the candidates are gathered afresh, as it
    // may have made other threads runnable. The loop ends once a thread is picked.
    for (;;) {
        if (state->limitHit)
            return nullptr;
        // Tested before each step. Once set, limitHit sends every turn back to the driver until
        // the next RunUntilQuiet clears it.
        if (theWorld->stats.steps >= state->maxSteps || state->now >= state->maxTime) {
            state->limitHit = true;
            return nullptr;
        }
        std::vector<SimThread *> threads;
        for (auto &thread : state->threads)
            if (runnable(*thread))
                threads.push_back(thread.get());
        std::vector<size_t> calls;
        if (state->now >= state->pausedUntil)
            for (size_t i = 0; i < state->requests.size(); ++i)
                if (state->requests[i]->readyAt <= state->now)
                    calls.push_back(i);
        const size_t count = threads.size() + calls.size();
        if (count == 0) {
            // Time jumps straight to the next possible event, so long waits cost no steps.
            const long long next = nextTime();
            if (next < 0)
                return nullptr;
            state->now = next;
            continue;
        }
        ++theWorld->stats.steps;
        // Each step takes 0 to 2 ms, so that even a thread that never sleeps reaches its
        // deadlines.
        state->now += static_cast<long long>(theWorld->random() % 3);
        if (theWorld->faultsOn) {
            std::uniform_real_distribution<double> chance(0, 1);
            if (chance(theWorld->random) < theWorld->faults.pause && state->now >= state->pausedUntil) {
                // A pause lasts 1000 to 40999 ms.
                state->pausedUntil = state->now + 1000 + static_cast<long long>(theWorld->random() % 40000);
                ++theWorld->stats.pauses;
                if (theWorld->verbose)
                    theWorld->Log("share pauses until " + describeTime(state->pausedUntil));
            }
            if (chance(theWorld->random) < theWorld->faults.sleep) {
                Pc &pc = *state->pcs[theWorld->random() % state->pcs.size()];
                // A fault-free PC or one already asleep is left alone, and no other is picked in
                // its place.
                if (!pc.faultFree && pc.asleepUntil <= state->now) {
                    pc.asleepUntil = state->now + 1000 + static_cast<long long>(theWorld->random() % 60000);
                    ++theWorld->stats.sleeps;
                    if (theWorld->verbose)
                        theWorld->Log("pc" + std::to_string(pc.index) + " sleeps until " + describeTime(pc.asleepUntil));
                }
            }
        }
        // One draw over both kinds, with threads first: with two threads and one call, 0 and 1 are
        // the threads and 2 is the call. The candidates predate the faults just drawn, so a thread
        // of a PC that has just fallen asleep can still get this turn.
        const size_t pick = static_cast<size_t>(theWorld->random() % count);
        if (pick < threads.size())
            return threads[pick];
        const size_t index = calls[pick - threads.size()];
        // Taken out of the queue before it lands; the erase shifts the indices in calls, which are
        // not used again.
        std::unique_ptr<Request> request = std::move(state->requests[index]);
        state->requests.erase(state->requests.begin() + static_cast<long>(index));
        land(*request);
        state->landed.push_back(std::move(request));
    }
}

// Gives the baton to the next thread and waits for it to come back to self.
void handOff(std::unique_lock<std::mutex> &lock, SimThread *me)
{
    // The caller holds the mutex, and its state must already say what it waits for, since choose()
    // may pick the caller itself again.
    SimThread *next = choose();
    state->current = next;
    // With nobody left to run, the turn goes to the driver waiting in RunUntilQuiet.
    state->driverTurn = next == nullptr;
    // All threads share one condition variable, so all are woken and each checks whether the turn
    // is its own.
    state->changed.notify_all();
    // Null for a thread that has finished and for the driver, which does its own waiting.
    if (me == nullptr)
        return;
    // Releases the mutex while waiting, which lets the chosen thread proceed. For a thread of a
    // killed process this does not return.
    state->changed.wait(lock, [&] { return !state->driverTurn && state->current == me; });
}

void threadMain(SimThread *thread)
{
    self = thread;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        // Waits for the first turn. The block then drops the mutex, as the body's own calls take
        // it again.
        state->changed.wait(lock, [&] { return !state->driverTurn && state->current == thread; });
    }
    // An exception leaving a std::thread would end the whole test program; here it ends only the
    // simulated thread.
    try {
        thread->body();
    } catch (const std::exception &error) {
        theWorld->Log(who(thread) + " ended by an exception: " + error.what());
    } catch (...) {
        theWorld->Log(who(thread) + " ended by an exception");
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    // Set before the turn is passed on, or choose() could pick a thread that is about to exit.
    thread->state = State::Finished;
    handOff(lock, nullptr);
}

SimThread *startThread(Process *process, std::function<void()> body, long long delay)
{
    auto thread = std::make_unique<SimThread>();
    thread->id = state->nextThread++;
    thread->process = process;
    thread->body = std::move(body);
    // Drawn from the world's generator, so that a run's seed also fixes what randomSeed() returns
    // in each thread.
    thread->seed = theWorld->random();
    // A delayed start is a sleep before the first turn.
    if (delay > 0) {
        thread->state = State::Sleeping;
        thread->wakeAt = state->now + delay;
    }
    SimThread *raw = thread.get();
    state->threads.push_back(std::move(thread));
    // Detached, as a thread of a killed process never ends and could not be joined. It parks in
    // threadMain until chosen.
    std::thread(threadMain, raw).detach();
    return raw;
}

// Only marks the process: its files stay in the table, where heldOpen ignores them, and its issued
// calls still land.
void killProcess(Process &process)
{
    if (!process.alive)
        return;
    process.alive = false;
    ++theWorld->stats.kills;
    if (theWorld->verbose)
        theWorld->Log("pc" + std::to_string(process.pc) + "/" + std::to_string(process.pid) + " is killed");
    // call() holds the mutex here, so the callback must not wait or issue file calls. StartProcess
    // takes no lock and can be used, for instance to restart the program.
    if (theWorld->onKilled)
        theWorld->onKilled(process.pc);
}

// What a file call is, for the faults it may meet.
enum class Kind { Look, Change, Data, Local };

// Issues a file call from the calling simulated thread and waits for its answer.
long long call(Kind kind, const std::string &what, std::function<long long(int &error)> apply)
{
    SimThread *me = self;
    std::unique_lock<std::mutex> lock(state->mutex);
    ++theWorld->stats.calls;
    auto request = std::make_unique<Request>();
    request->id = state->nextRequest++;
    request->thread = me;
    request->process = me->process;
    request->readyAt = state->now;
    request->what = what;
    request->apply = std::move(apply);
    bool killAfter = false;
    if (faultsApply(me) && kind != Kind::Local) {
        std::uniform_real_distribution<double> chance(0, 1);
        const Faults &faults = theWorld->faults;
        // A failure of this kind never reaches the share: no request is queued and nothing
        // changes. It is still a scheduling point.
        if (chance(theWorld->random) < faults.fail) {
            ++theWorld->stats.failed;
            // EIO may meet all these calls; half of a Look's failures are ENOENT instead, and half
            // of a Change's are EBUSY.
            int error = EIO;
            const auto pick = theWorld->random() % 2;
            if (kind == Kind::Look && pick == 0)
                error = ENOENT;
            else if (kind == Kind::Change && pick == 0)
                error = EBUSY;
            if (theWorld->verbose)
                theWorld->Log(who(me) + " " + what + " fails: " + std::strerror(error));
            handOff(lock, me);
            // Set after handOff, whose waiting may itself change errno.
            errno = error;
            return -1;
        }
        // Calls whose text starts with focus get their own chance of a delay, so a test can aim at
        // one kind of call.
        const bool focused = !faults.focus.empty() && what.compare(0, faults.focus.size(), faults.focus) == 0;
        if (chance(theWorld->random) < (focused ? faults.focusDelay : faults.delay)) {
            ++theWorld->stats.delayed;
            // Half of the delays are short (a busy server), half as long as a stall may be.
            const long long longest = theWorld->random() % 2 == 0 ? 3000 : faults.maxDelay;
            // With maxDelay 60000, half of the delays are 100 to 3099 ms and half 100 to 60099 ms.
            request->readyAt = state->now + 100 + static_cast<long long>(theWorld->random() % longest);
            if (chance(theWorld->random) < faults.giveUp) {
                ++theWorld->stats.givenUp;
                request->givesUpAt = state->now + 100 + static_cast<long long>(theWorld->random() % faults.maxDelay);
                // Giving up counts only before the landing. If the call lands after 2100 ms,
                // giving up after 5000 ms is dropped, while giving up after 900 ms answers EIO
                // then and the change still comes at 2100.
                if (request->givesUpAt >= request->readyAt)
                    request->givesUpAt = -1;
            }
        }
        killAfter = chance(theWorld->random) < faults.kill;
    }
    if (theWorld->verbose)
        theWorld->Log(who(me) + " issues #" + std::to_string(request->id) + " " + what +
                      (request->readyAt > state->now ? " (lands at " + describeTime(request->readyAt) + ")" : "") +
                      (request->givesUpAt >= 0 ? " (client gives up at " + describeTime(request->givesUpAt) + ")" : ""));
    Request *issued = request.get();
    state->requests.push_back(std::move(request));
    // Must be in place before handOff, as choose() reads both to decide when this thread may go
    // on.
    me->state = State::WaitingCall;
    me->call = issued;
    // After queueing, so the last call of a dying process can still take effect on the share.
    if (killAfter)
        killProcess(*me->process);
    handOff(lock, me);
    me->state = State::Ready;
    me->call = nullptr;
    // Woken by the client's giving up. The request is still queued, so the pointer is good, and
    // the mark tells land() to close a descriptor that nobody will learn of.
    if (!issued->done) {
        issued->abandoned = true;
        errno = EIO;
        return -1;
    }
    // error starts at 0 and is set on failure, so a success clears errno.
    errno = issued->error;
    return issued->result;
}

// A scheduling point without a file call.
void schedule(State wait, long long wakeAt = 0, const Event *event = nullptr)
{
    // Must be a simulated thread; the driver has no state to wait with.
    SimThread *me = self;
    std::unique_lock<std::mutex> lock(state->mutex);
    me->state = wait;
    me->wakeAt = wakeAt;
    me->event = event;
    handOff(lock, me);
    // While it runs, a thread counts as Ready; call() relies on that when it passes the turn after
    // an injected failure.
    me->state = State::Ready;
    me->event = nullptr;
}

// For the calling thread only. A call's apply runs on whichever thread is choosing when it lands,
// so file calls capture their Process beforehand instead of using this inside apply.
Process &thisProcess() { return *self->process; }

long long bootBase() { return state->pcs[self->process->pc]->bootBase; }

// Share paths: the folder itself, or one entry in it.
struct Where {
    // Says what a path means, not whether the entry exists. The path is resolved when the call is
    // issued, the entry looked up when it lands.
    bool folder = false;
    std::string name; // the entry's
    bool valid = false;
};

Where where(int folder, const char *path)
{
    // "a" and "/share/a" both give the entry "a"; "/share" gives the folder; "/share/a/b" and
    // "/etc/x" are not valid, as the share has no subfolders and nothing else is simulated.
    std::string full = path;
    if (full.empty() || full[0] != '/')
        full = std::string(kShare) + "/" + full; // the working directory, or the share's folder descriptor
    (void)folder;
    Where found;
    if (full == kShare || full == std::string(kShare) + "/" || full == std::string(kShare) + "/.") {
        found.folder = found.valid = true;
        return found;
    }
    const std::string prefix = std::string(kShare) + "/";
    if (full.compare(0, prefix.size(), prefix) == 0 && full.find('/', prefix.size()) == std::string::npos) {
        found.name = full.substr(prefix.size());
        found.valid = true;
    }
    return found;
}

// Takes -1 for the folder, otherwise the number of an existing inode.
void fillAttributes(long long inode, notices::sys::Attributes *info)
{
    *info = {};
    info->st_dev = makedev(0, kShareMinor);
    info->st_uid = 1000;
    info->st_gid = 1000;
    if (inode < 0) {
        info->st_mode = S_IFDIR | 0775;
        info->st_nlink = 2;
        info->st_ino = 1;
        return;
    }
    const Inode &node = state->inodes[inode];
    info->st_ino = static_cast<ino_t>(inode);
    info->st_mode = S_IFREG | node.mode;
    info->st_nlink = static_cast<nlink_t>(node.links);
    info->st_size = static_cast<off_t>(node.bytes.size());
    // An mtimeMs of 1500 gives 1270771201 s and 500000000 ns.
    const long long shareMs = kShareEpochMs + node.mtimeMs;
    info->st_mtim.tv_sec = shareMs / 1000;
    info->st_mtim.tv_nsec = (shareMs % 1000) * 1000000;
}

// Returns an inode number, -1 for the folder, or -2 with error set. Callers must test for -2,
// since -1 is a success here.
long long lookUp(const Where &at, int &error)
{
    if (!at.valid) {
        error = ENOENT;
        return -2;
    }
    if (at.folder)
        return -1;
    const auto found = state->names.find(at.name);
    if (found == state->names.end()) {
        error = ENOENT;
        return -2;
    }
    return found->second;
}

// The inode stays in the map even at 0 links, so descriptors still open on it go on working, as on
// a real file system.
void dropLink(long long inode)
{
    --state->inodes[inode].links;
}

// -3 marks an unknown descriptor, because -1 already means the folder.
long long fileOf(int fd, int &error)
{
    const auto &files = thisProcess().files;
    const auto found = files.find(fd);
    if (found == files.end()) {
        error = EBADF;
        return -3;
    }
    return found->second.inode;
}

// True when a live process holds inode open. Samba refuses to rename or
// remove such a file (a sharing violation, EBUSY through its clients), also
// for another open of the same client.
bool heldOpen(long long inode)
{
    for (const auto &process : state->processes) {
        // A process whose threads have all finished counts as exited, so descriptors it left open
        // no longer hold files.
        const bool running = process->alive && std::any_of(state->threads.begin(), state->threads.end(), [&](const auto &thread) {
            return thread->process == process.get() && thread->state != State::Finished;
        });
        if (running)
            for (const auto &[fd, file] : process->files)
                if (file.inode == inode)
                    return true;
    }
    return false;
}

// The other two file systems let open files be renamed and removed.
bool smbRefuses(long long inode, int &error)
{
    if (theWorld->fileSystem != FileSystem::Smbnetfs || !heldOpen(inode))
        return false;
    error = EBUSY;
    return true;
}

// Runs within one landing, so other threads see the names from before or after it and nothing in
// between.
int renameIn(const Where &from, const Where &to, bool noReplace, int &error)
{
    if (!from.valid || !to.valid || from.folder || to.folder) {
        error = from.valid && to.valid ? EBUSY : ENOENT;
        return -1;
    }
    const auto source = state->names.find(from.name);
    if (source == state->names.end()) {
        error = ENOENT;
        return -1;
    }
    const long long inode = source->second;
    if (smbRefuses(inode, error))
        return -1;
    const auto target = state->names.find(to.name);
    if (target != state->names.end()) {
        // Comes before the same-file test: with noReplace, a second link to the same file is also
        // refused.
        if (noReplace) {
            error = EEXIST;
            return -1;
        }
        // As POSIX has it for two links to one file: success, and both names remain.
        if (target->second == inode) // the same file: nothing happens
            return 0;
        if (smbRefuses(target->second, error))
            return -1;
        dropLink(target->second);
        state->names.erase(target);
    }
    state->names.erase(from.name);
    state->names[to.name] = inode;
    return 0;
}

} // namespace

// The world object and the driver's API.

World &MakeWorld(uint64_t seed, FileSystem fs, bool verbose)
{
    // Static, so the program has one world; a further call seeds it again and returns the same one
    // with its contents.
    static World world;
    static WorldState worldState;
    theWorld = &world;
    state = &worldState;
    world.random.seed(seed);
    world.fileSystem = fs;
    world.verbose = verbose;
    state->maxSteps = 1;
    return world;
}

World &TheWorld() { return *theWorld; }

// bootMilliseconds is the PC's boot clock at virtual time 0, even if the PC is added later. The
// returned index is what StartProcess takes.
int World::AddPc(long long bootMilliseconds, bool faultFree)
{
    auto pc = std::make_unique<Pc>();
    pc->index = static_cast<int>(state->pcs.size());
    char id[40];
    std::snprintf(id, sizeof id, "%08llx-1111-2222-3333-444455556666",
                  static_cast<unsigned long long>(random() & 0xffffffffu));
    pc->bootId = id;
    pc->bootBase = bootMilliseconds;
    // PCs start at different pids between 1000 and 30999, and each new process on a PC takes the
    // next one.
    pc->nextPid = 1000 + static_cast<int>(random() % 30000);
    pc->faultFree = faultFree;
    state->pcs.push_back(std::move(pc));
    return static_cast<int>(state->pcs.size()) - 1;
}

// Only prepares the process; its first thread runs when choose() picks it, at the earliest after
// delay.
void World::StartProcess(int pcIndex, std::function<void()> main, long long delay)
{
    Pc &pc = *state->pcs[pcIndex];
    auto process = std::make_unique<Process>();
    process->pc = pcIndex;
    process->pid = pc.nextPid++;
    // In the form of /proc/self/mountinfo: a root disk, then the share with its device number and
    // file system type.
    process->mountTable = "24 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                          "99 24 0:" + std::to_string(kShareMinor) + " / /share rw,nosuid,nodev shared:60 - " +
                          FileSystemName(fileSystem) + " server:/notices rw\n";
    process->bootIdFile = pc.bootId + "\n";
    Process *raw = process.get();
    state->processes.push_back(std::move(process));
    if (verbose)
        Log("pc" + std::to_string(pcIndex) + " starts process " + std::to_string(raw->pid));
    startThread(raw, std::move(main), delay);
}

// Returns true when nothing more can happen, which includes threads waiting for an event nobody
// will set, and false when a limit stopped the run. After a limit, another call resumes where the
// threads stopped.
bool World::RunUntilQuiet(long long maxSteps, long long maxVirtualMs)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    // Both limits count from here on, not from the start of the world.
    state->maxSteps = stats.steps + maxSteps;
    state->maxTime = state->now + maxVirtualMs;
    state->limitHit = false;
    // Returns at once with the turn given away; the wait below releases the mutex so that the
    // chosen thread can run.
    handOff(lock, nullptr);
    state->changed.wait(lock, [] { return state->driverTurn; });
    return !state->limitHit;
}

// Takes effect at once, without a request or faults. The name gets a new inode, so a process that
// has the previous file open keeps the old bytes.
void World::PutFile(const std::string &name, const std::string &bytes, unsigned mode)
{
    const long long inode = state->nextInode++;
    state->inodes[inode] = Inode{bytes, static_cast<mode_t>(mode), state->now, 1};
    state->names[name] = inode;
    recordNotice();
}

// A file with several links appears under each of its names.
std::map<std::string, std::string> World::Entries() const
{
    std::map<std::string, std::string> entries;
    for (const auto &[name, inode] : state->names)
        entries[name] = state->inodes[inode].bytes;
    return entries;
}

// Puts the calling simulated thread to sleep, so it cannot be used from the driver.
void World::Pause(long long ms) { schedule(State::Sleeping, state->now + ms); }

// Only moves the clock; threads and calls that become due run at the next choice.
void World::AdvanceTime(long long ms) { state->now += ms; }

long long World::Now() const { return state->now; }

void World::Log(const std::string &line) { std::cout << describeTime(state->now) << " " << line << "\n"; }

int World::CurrentPc() const { return self ? self->process->pc : -1; }

// Gives 0 to bound - 1. It draws from the generator that also drives the scheduling, so an added
// or removed draw changes the rest of a seeded run.
uint64_t World::Draw(uint64_t bound) { return bound ? random() % bound : 0; }

// The thread primitives of simulated_system.h.

void yieldPoint() { schedule(State::Ready); }

bool waitEvent(const Event &event, long long deadline)
{
    if (event.set)
        return true;
    if (!self)
        return false; // outside the simulation nothing more happens
    // Turns boot time into virtual time: on a PC whose boot clock began at 100000, the deadline
    // 105000 is 5000.
    schedule(State::WaitingEvent, deadline < 0 ? -1 : deadline - bootBase(), &event);
    // Goes by the event rather than by the reason for waking: an event set by the time the thread
    // gets its turn counts, even past the deadline.
    return event.set;
}

long long bootNow() { return self ? state->now + bootBase() : state->now; }

void spawn(std::function<void()> body)
{
    {
        // Released before yieldPoint, which locks the same mutex; holding it there would deadlock.
        std::unique_lock<std::mutex> lock(state->mutex);
        startThread(self->process, std::move(body), 0);
    }
    yieldPoint();
}

// A restarted program is a new Process with no slots, so it makes its objects anew, as after a
// real start.
void *processSlot(const std::type_info &key, const std::function<void *()> &make)
{
    auto &slots = thisProcess().slots;
    auto found = slots.find(std::type_index(key));
    if (found == slots.end())
        found = slots.emplace(std::type_index(key), make()).first;
    return found->second;
}

} // namespace kelsim

// notices::sys on the simulated share.

namespace notices::sys {

using namespace kelsim;

struct Dir {
    Dirent listing;
};

int openat(int folder, const char *name, int flags, mode_t mode)
{
    const Where at = where(folder, name);
    // Creating counts as a Change, so an injected failure may be EBUSY; a plain open is a Look and
    // may get ENOENT.
    const bool creating = (flags & O_CREAT) != 0;
    // sshfs tells the loser of an exclusive create EPERM, now and then.
    const bool permLoser = kelsim::TheWorld().fileSystem == FileSystem::Sshfs && (TheWorld().Draw(2) == 0);
    Process *process = &thisProcess();
    return static_cast<int>(call(creating ? Kind::Change : Kind::Look,
                                 std::string("open(") + name + (creating ? ", create" : "") + ")",
                                 [=](int &error) -> long long {
        long long inode = -2;
        if (creating) {
            if (!at.valid || at.folder) {
                error = at.valid ? EISDIR : ENOENT;
                return -1;
            }
            const auto found = state->names.find(at.name);
            if (found != state->names.end()) {
                // Test and creation happen in one landing, so of several exclusive creates of a
                // free name the first to land wins.
                if (flags & O_EXCL) {
                    error = permLoser ? EPERM : EEXIST;
                    return -1;
                }
                inode = found->second;
            } else {
                inode = state->nextInode++;
                // Drops the write bits of group and others, as a umask of 022 would: 0666 becomes
                // 0644. The maker is kept only for exclusive creates, the way locks are made.
                state->inodes[inode] = Inode{{}, static_cast<mode_t>(mode & 0755), state->now, 1,
                                             (flags & O_EXCL) ? process : nullptr, state->now};
                state->names[at.name] = inode;
            }
        } else {
            inode = lookUp(at, error);
            if (inode == -2)
                return -1;
            if ((flags & O_DIRECTORY) && inode >= 0) {
                error = ENOTDIR;
                return -1;
            }
        }
        // Numbers are not reused, so a descriptor used after its close gives EBADF instead of
        // reaching another file.
        const int fd = process->nextFd++;
        process->files[fd] = OpenFile{inode, 0, flags};
        return fd;
    }));
}

int open(const char *path, int flags, mode_t mode) { return openat(AT_FDCWD, path, flags, mode); }

int close(int fd)
{
    // Dropped before the call is issued: the descriptor is gone, and no longer holds the file
    // open, even when close reports an error.
    thisProcess().files.erase(fd);
    return static_cast<int>(call(Kind::Data, "close(" + std::to_string(fd) + ")", [](int &) { return 0LL; }));
}

ssize_t read(int fd, void *buffer, size_t size)
{
    Process *process = &thisProcess();
    // The call may land after the caller got EIO and left, when buffer may be gone. So apply fills
    // this shared string, and the bytes are copied out only once the answer is back.
    auto got = std::make_shared<std::string>();
    const long long count = call(Kind::Data, "read(" + std::to_string(fd) + ")", [=](int &error) -> long long {
        const auto found = process->files.find(fd);
        if (found == process->files.end()) {
            error = EBADF;
            return -1;
        }
        OpenFile &file = found->second;
        if (file.inode < 0) {
            error = EISDIR;
            return -1;
        }
        const std::string &bytes = state->inodes[file.inode].bytes;
        if (file.offset >= static_cast<long long>(bytes.size()))
            return 0;
        // With 10 bytes, offset 8 and size 4, two bytes are read, and the next read returns 0.
        const size_t count = std::min(size, bytes.size() - static_cast<size_t>(file.offset));
        got->assign(bytes, static_cast<size_t>(file.offset), count);
        // Moves when the call lands, so a read that was answered EIO can still have advanced the
        // offset.
        file.offset += static_cast<long long>(count);
        return static_cast<long long>(count);
    });
    if (count > 0)
        std::memcpy(buffer, got->data(), got->size());
    return count;
}

ssize_t write(int fd, const void *buffer, size_t size)
{
    Process *process = &thisProcess();
    // Copied for the same reason as in read: the write may land when the caller's buffer no longer
    // exists.
    const std::string data(static_cast<const char *>(buffer), size);
    return call(Kind::Data, "write(" + std::to_string(fd) + ", " + std::to_string(size) + " bytes)",
                [=](int &error) -> long long {
        const auto found = process->files.find(fd);
        if (found == process->files.end() || found->second.inode < 0) {
            error = EBADF;
            return -1;
        }
        OpenFile &file = found->second;
        Inode &node = state->inodes[file.inode];
        // Grows the file only as needed: two bytes at offset 3 of a 4-byte file make it 5 bytes
        // long, and bytes before the offset are kept.
        if (node.bytes.size() < static_cast<size_t>(file.offset) + data.size())
            node.bytes.resize(static_cast<size_t>(file.offset) + data.size());
        node.bytes.replace(static_cast<size_t>(file.offset), data.size(), data);
        node.mtimeMs = state->now;
        // Later writes leave this alone; checkLockTaken compares it with madeAt.
        if (node.namedAt < 0)
            node.namedAt = state->now;
        file.offset += static_cast<long long>(data.size());
        return static_cast<long long>(data.size());
    });
}

// Handled by the client: no call, no fault, no scheduling point. Only SEEK_SET is supported.
off_t lseek(int fd, off_t offset, int whence)
{
    auto &files = thisProcess().files;
    const auto found = files.find(fd);
    if (found == files.end() || whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    found->second.offset = offset;
    return offset;
}

// Writes are in the inode as soon as they land, so only the descriptor is checked; the call can
// still be delayed or fail like others.
int fsync(int fd)
{
    Process *process = &thisProcess();
    return static_cast<int>(call(Kind::Data, "fsync(" + std::to_string(fd) + ")", [=](int &error) -> long long {
        if (process->files.count(fd) == 0) {
            error = EBADF;
            return -1;
        }
        return 0;
    }));
}

int fstat(int fd, Attributes *info)
{
    Process *process = &thisProcess();
    // Filled in place of *info, which may be gone if the call lands after the client gave up.
    auto got = std::make_shared<Attributes>();
    const int done = static_cast<int>(call(Kind::Data, "fstat(" + std::to_string(fd) + ")", [=](int &error) -> long long {
        const auto found = process->files.find(fd);
        if (found == process->files.end()) {
            error = EBADF;
            return -1;
        }
        fillAttributes(found->second.inode, got.get());
        return 0;
    }));
    if (done == 0)
        *info = *got;
    return done;
}

// The flags are ignored: the share has no symbolic links, so following them or not is the same.
int fstatat(int folder, const char *name, Attributes *info, int)
{
    const Where at = where(folder, name);
    auto got = std::make_shared<Attributes>();
    const int done = static_cast<int>(call(Kind::Look, std::string("stat(") + name + ")", [=](int &error) -> long long {
        const long long inode = lookUp(at, error);
        if (inode == -2)
            return -1;
        fillAttributes(inode, got.get());
        return 0;
    }));
    if (done == 0)
        *info = *got;
    return done;
}

int stat(const char *path, Attributes *info) { return sys::fstatat(AT_FDCWD, path, info, 0); }
int lstat(const char *path, Attributes *info) { return sys::fstatat(AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW); }

int statx(int folder, const char *path, int flags, unsigned int, struct ::statx *info)
{
    Attributes attributes {};
    int result;
    // Reads the client's own knowledge without a scheduling point or faults, so it answers even
    // while the share is paused. The other two branches are ordinary calls.
    if ((flags & AT_EMPTY_PATH) && (flags & AT_STATX_DONT_SYNC)) {
        // What the client holds: no call to the server.
        int error = 0;
        const long long inode = fileOf(folder, error);
        if (inode == -3) {
            errno = error;
            return -1;
        }
        fillAttributes(inode, &attributes);
        result = 0;
    } else if (flags & AT_EMPTY_PATH) {
        result = sys::fstat(folder, &attributes);
    } else {
        result = sys::fstatat(folder, path, &attributes, 0);
    }
    if (result != 0)
        return result;
    *info = {};
    info->stx_mode = static_cast<uint16_t>(attributes.st_mode);
    info->stx_uid = attributes.st_uid;
    info->stx_gid = attributes.st_gid;
    info->stx_size = static_cast<uint64_t>(attributes.st_size);
    info->stx_nlink = static_cast<uint32_t>(attributes.st_nlink);
    info->stx_mtime.tv_sec = attributes.st_mtim.tv_sec;
    info->stx_mtime.tv_nsec = static_cast<uint32_t>(attributes.st_mtim.tv_nsec);
    info->stx_dev_major = major(attributes.st_dev);
    info->stx_dev_minor = minor(attributes.st_dev);
    return 0;
}

int faccessat(int folder, const char *path, int mode, int)
{
    const Where at = where(folder, path);
    return static_cast<int>(call(Kind::Look, std::string("access(") + path + ")", [=](int &error) -> long long {
        const long long inode = lookUp(at, error);
        if (inode == -2)
            return -1;
        // Only writing is checked, against the owner's write bit, as the simulated user owns the
        // files; for other modes existence is enough. The folder (-1) passes.
        if (inode >= 0 && (mode & W_OK) && !(state->inodes[inode].mode & 0200)) {
            error = EACCES;
            return -1;
        }
        return 0;
    }));
}

int fchmod(int fd, mode_t mode)
{
    Process *process = &thisProcess();
    return static_cast<int>(call(Kind::Data, "fchmod(" + std::to_string(fd) + ")", [=](int &error) -> long long {
        const auto found = process->files.find(fd);
        if (found == process->files.end() || found->second.inode < 0) {
            error = EBADF;
            return -1;
        }
        // Kept on the inode, so the new mode shows under all its names.
        state->inodes[found->second.inode].mode = mode & 07777;
        return 0;
    }));
}

// Refused at once for any owner and without a call.
int fchown(int, uid_t, gid_t)
{
    errno = EPERM;
    return -1;
}

// Acts on the process's own table, so it has no faults or delays; other commands than these two
// give EINVAL.
int fcntl(int fd, int command, int argument)
{
    auto &files = thisProcess().files;
    const auto found = files.find(fd);
    if (found == files.end()) {
        errno = EBADF;
        return -1;
    }
    if (command == F_GETFL)
        return found->second.flags;
    if (command == F_SETFL) {
        found->second.flags = argument;
        return 0;
    }
    errno = EINVAL;
    return -1;
}

// True when at names an entry of the share now.
static bool nameTaken(const Where &at)
{
    // Asked after yieldPoint, so it sees changes made while other threads ran.
    std::unique_lock<std::mutex> lock(state->mutex);
    return at.valid && !at.folder && state->names.count(at.name) != 0;
}

// A takeover's last step, the removal of the lock it moved aside (a
// ".NAME.lock-…~") while the lock's name is free, of a lock that another
// process, still running, made less than the stale time ago and named in
// time: a live lock judged stale.
// Judged as the call is issued, by the share's true state. (A lock moved
// and then put back, as a takeover does with one that proves fresh, is
// not taken.)
void checkLockTaken(const Where &source)
{
    constexpr long long kStaleMs = 30000;
    if (!source.valid || source.folder || source.name.find(".lock-") == std::string::npos ||
        source.name.back() != '~')
        return;
    // The lock's own name is built from the part before ".lock-": for ".a.lock-7~" it is
    // ".a.lock~".
    const auto found = state->names.find(source.name);
    if (found == state->names.end())
        return;
    // The lock's name holds a lock: this one was put back by a hard link (a
    // client without RENAME_NOREPLACE), or could not go back because a third
    // PC made a lock meanwhile; either way the taker did not judge it stale.
    if (state->names.count(source.name.substr(0, source.name.find(".lock-")) + ".lock~") != 0)
        return;
    const Inode &lock = state->inodes[found->second];
    Process *me = self->process;
    // A lock named after half the nameless stale time is one its maker
    // renames nothing under, and others may take it over after 5 s.
    constexpr long long kNamedInTimeMs = 2500;
    // Leaves out files without a known maker, the caller's own lock, locks of killed processes,
    // locks never written to, and old ones. A lock made at 1000 and first written at 4000 took
    // 3000 ms, more than 2500, and is left out too.
    if (lock.maker == nullptr || lock.maker == me || !lock.maker->alive || lock.namedAt < 0 ||
        lock.namedAt - lock.madeAt > kNamedInTimeMs || state->now - lock.madeAt >= kStaleMs)
        return;
    // Only records the violation; the removal goes ahead, so the run shows what follows from it.
    theWorld->violations.push_back(describeTime(state->now) + " pc" + std::to_string(me->pc) + "/" +
                                   std::to_string(me->pid) + " takes over the live lock of pc" +
                                   std::to_string(lock.maker->pc) + "/" + std::to_string(lock.maker->pid) +
                                   ", made " + std::to_string(state->now - lock.madeAt) + " ms before");
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags)
{
    const Where source = where(fromFolder, from);
    const Where target = where(toFolder, to);
    const bool noReplace = (flags & RENAME_NOREPLACE) != 0;
    if (noReplace && TheWorld().fileSystem != FileSystem::Ext4) {
        // A FUSE client without it answers at once: the kernel refuses a
        // target it finds, the client the flag.
        yieldPoint();
        // Set after the yield, which may change errno. EEXIST tells the caller the name is taken,
        // EINVAL that it must find another way.
        errno = nameTaken(target) ? EEXIST : EINVAL;
        return -1;
    }
    // The names are looked at when the call lands, so the outcome depends on what other processes
    // did in the meantime.
    return static_cast<int>(call(Kind::Change,
                                 std::string(noReplace ? "rename_noreplace(" : "rename(") + from + ", " + to + ")",
                                 [=](int &error) -> long long { return renameIn(source, target, noReplace, error); }));
}

int renameat(int fromFolder, const char *from, int toFolder, const char *to)
{
    return renameat2(fromFolder, from, toFolder, to, 0);
}

int rename(const char *from, const char *to) { return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0); }

int moveAside(const char *from, const char *to) { return rename(from, to); }

int linkat(int fromFolder, const char *from, int toFolder, const char *to, int)
{
    const Where source = where(fromFolder, from);
    const Where target = where(toFolder, to);
    if (TheWorld().fileSystem == FileSystem::Smbnetfs) {
        // Samba's clients make no hard links, and answer at once: the
        // kernel refuses a new name it finds, the client the rest.
        yieldPoint();
        errno = nameTaken(target) ? EEXIST : EPERM;
        return -1;
    }
    return static_cast<int>(call(Kind::Change, std::string("link(") + from + ", " + to + ")",
                                 [=](int &error) -> long long {
        if (!source.valid || !target.valid || source.folder || target.folder) {
            error = EPERM;
            return -1;
        }
        const auto found = state->names.find(source.name);
        if (found == state->names.end()) {
            error = ENOENT;
            return -1;
        }
        // Unlike a plain rename, a link never replaces its target, so of several links to one free
        // name only the first to land succeeds.
        if (state->names.count(target.name) != 0) {
            error = EEXIST;
            return -1;
        }
        // Both names now lead to the same inode, so a write through either shows under the other.
        state->names[target.name] = found->second;
        ++state->inodes[found->second].links;
        return 0;
    }));
}

int link(const char *from, const char *to) { return linkat(AT_FDCWD, from, AT_FDCWD, to, 0); }

int unlinkat(int folder, const char *name, int)
{
    const Where at = where(folder, name);
    // Before the call is issued, since a delay before landing could make a live lock look old.
    checkLockTaken(at);
    return static_cast<int>(call(Kind::Change, std::string("unlink(") + name + ")", [=](int &error) -> long long {
        if (!at.valid || at.folder) {
            error = at.valid ? EISDIR : ENOENT;
            return -1;
        }
        const auto found = state->names.find(at.name);
        if (found == state->names.end()) {
            error = ENOENT;
            return -1;
        }
        if (smbRefuses(found->second, error))
            return -1;
        // Before the erase, which invalidates found.
        dropLink(found->second);
        state->names.erase(found);
        return 0;
    }));
}

int unlink(const char *path) { return unlinkat(AT_FDCWD, path, 0); }

ssize_t readlink(const char *path, char *buffer, size_t size)
{
    // The same text for all simulated processes, so they appear to share one pid namespace, even
    // across PCs.
    if (std::strcmp(path, "/proc/self/ns/pid") == 0) {
        const std::string link = "pid:[4026531836]";
        // Cut to size and without a terminating zero, as readlink does.
        const size_t count = std::min(size, link.size());
        std::memcpy(buffer, link.data(), count);
        return static_cast<ssize_t>(count);
    }
    Attributes info;
    // A missing entry or an injected failure keeps the errno from lstat.
    if (sys::lstat(path, &info) != 0)
        return -1;
    errno = EINVAL; // the share holds no links
    return -1;
}

Dir *opendir(const char *path)
{
    const Where at = where(AT_FDCWD, path);
    auto names = std::make_shared<std::vector<std::string>>();
    // sshfs answers a listing from its cache for up to 20 s.
    long long stale = 0;
    // Five times as likely as a failed call: with fail at 0.01, draws below 50 out of 1000, or 5
    // %. The list is then 1 to 20000 ms old.
    if (TheWorld().fileSystem == FileSystem::Sshfs && faultsApply(self) && TheWorld().Draw(1000) < 1000 * TheWorld().faults.fail * 5)
        stale = 1 + static_cast<long long>(TheWorld().Draw(20000));
    const long long done = call(Kind::Look, std::string("opendir(") + path + ")" + (stale ? " from the cache" : ""),
                                [=](int &error) -> long long {
        if (!at.valid || !at.folder) {
            error = at.valid ? ENOTDIR : ENOENT;
            return -1;
        }
        *names = {".", ".."};
        if (stale) {
            for (const std::string &name : cachedListing(stale))
                names->push_back(name);
            return 0;
        }
        // A snapshot at landing; entries added or removed while the caller reads the list do not
        // show.
        for (const auto &[name, inode] : state->names)
            names->push_back(name);
        return 0;
    });
    if (done != 0)
        return nullptr;
    // Owned by the caller until closedir deletes it.
    auto *dir = new Dir;
    dir->listing.names = *names;
    return dir;
}

// Works from the snapshot, so it cannot fail or let another thread run. The result is valid until
// the next readdir or closedir on this Dir, and only d_name is filled in.
DirEntry *readdir(Dir *dir)
{
    if (dir->listing.at >= dir->listing.names.size())
        return nullptr;
    const std::string &name = dir->listing.names[dir->listing.at++];
    std::snprintf(dir->listing.entry.d_name, sizeof dir->listing.entry.d_name, "%s", name.c_str());
    return &dir->listing.entry;
}

int closedir(Dir *dir)
{
    delete dir;
    return 0;
}

char *getcwd(char *buffer, size_t size)
{
    // "/share" is six characters plus the terminating zero.
    if (size < 7) {
        errno = ERANGE;
        return nullptr;
    }
    std::strcpy(buffer, "/share");
    return buffer;
}

// The owner fillAttributes reports, so files on the share appear to be the caller's own.
uid_t geteuid() { return 1000; }

pid_t getpid() { return thisProcess().pid; }

// Sends nothing, whatever the signal; it only tells whether the pid is a process of the caller's
// PC that was not killed. A pid on another PC gives ESRCH, as it would in reality.
int kill(pid_t pid, int)
{
    yieldPoint();
    std::unique_lock<std::mutex> lock(state->mutex);
    for (const auto &process : state->processes)
        if (process->pc == self->process->pc && process->pid == pid && process->alive)
            return 0;
    errno = ESRCH;
    return -1;
}

FILE *fopen(const char *path, const char *)
{
    Process &process = thisProcess();
    std::string *text = nullptr;
    if (std::strcmp(path, "/proc/self/mountinfo") == 0)
        text = &process.mountTable;
    else if (std::strcmp(path, "/proc/sys/kernel/random/boot_id") == 0)
        text = &process.bootIdFile;
    // Files on the share are not reached this way; any path but these two gives ENOENT.
    if (!text) {
        errno = ENOENT;
        return nullptr;
    }
    // The stream reads the string in Process directly, without a server call, and is closed with
    // the real fclose.
    return ::fmemopen(text->data(), text->size(), "r");
}

void runApart(const std::function<void()> &work) { work(); }

long long bootMilliseconds()
{
    yieldPoint();
    return kelsim::bootNow();
}

// Costs virtual time only. A pause of 0 is still a scheduling point.
void sleepFor(std::chrono::milliseconds pause)
{
    schedule(State::Sleeping, state->now + pause.count());
}

unsigned long long randomSeed() { return self ? self->seed : 1; }

} // namespace notices::sys
