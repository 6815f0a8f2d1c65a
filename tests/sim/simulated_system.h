/*
 * Gives code the usual file calls plus futures, promises, async, threads and a mutex that block
 * only through the kelsim primitives. A Future, the SharedFuture made from it and the Promise or
 * async body behind it hold one SharedState; the producer stores a value or an exception there and
 * sets ready, and a consumer sleeps in waitEvent until that shows. Control passes to another
 * simulated thread only at scheduling points, so this state is plain fields without locks or
 * atomics. A real blocking wait must not be mixed in: it would keep the turn and stop the whole
 * simulation.
 */
#pragma once
// notices::sys as the simulator provides it (system_calls.h includes this
// when built with KELVORO_SIMULATED_SYSTEM): every file call goes to the
// simulated share, every sleep, wait and thread start is a scheduling point
// of the simulator (simulator.cpp), which runs one simulated thread at a time.

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

// The simulator's scheduling, for the thread primitives below.
namespace kelsim {

// Set once; a simulated thread waiting for it is scheduled once it is set.
struct Event {
    // The scheduler polls this through a pointer, so setting it needs no notification, but the
    // Event must outlive the wait.
    bool set = false;
};

// A scheduling point: another simulated thread may run first.
void yieldPoint();

// Waits until event is set or the boot clock of this process reaches
// deadline (milliseconds; negative: no limit). True when set.
bool waitEvent(const Event &event, long long deadline);

// Milliseconds since boot of the calling simulated process's PC.
long long bootNow();

// Starts body as a new simulated thread of the calling simulated process.
void spawn(std::function<void()> body);

// The calling simulated process's value for key, made by make on first use.
void *processSlot(const std::type_info &key, const std::function<void *()> &make);

} // namespace kelsim

namespace notices::sys {

using Attributes = struct ::stat;
struct Dir;
using DirEntry = struct ::dirent;

// Failures keep the POSIX convention, -1 (or a null pointer) with errno set, so callers handle
// simulated faults as they would real ones.
int open(const char *path, int flags, mode_t mode = 0);
int openat(int folder, const char *name, int flags, mode_t mode = 0);
int close(int fd);
ssize_t read(int fd, void *buffer, size_t size);
ssize_t write(int fd, const void *buffer, size_t size);
off_t lseek(int fd, off_t offset, int whence);
int fsync(int fd);
int fstat(int fd, Attributes *info);
int stat(const char *path, Attributes *info);
int lstat(const char *path, Attributes *info);
int fstatat(int folder, const char *name, Attributes *info, int flags);
int statx(int folder, const char *path, int flags, unsigned int mask, struct ::statx *info);
int faccessat(int folder, const char *path, int mode, int flags);
int fchmod(int fd, mode_t mode);
int fchown(int fd, uid_t uid, gid_t gid);
int fcntl(int fd, int command, int argument = 0);
int rename(const char *from, const char *to);
int renameat(int fromFolder, const char *from, int toFolder, const char *to);
int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags);
int link(const char *from, const char *to);
int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags);
int unlink(const char *path);
int unlinkat(int folder, const char *name, int flags);
ssize_t readlink(const char *path, char *buffer, size_t size);
Dir *opendir(const char *path);
DirEntry *readdir(Dir *dir);
int closedir(Dir *dir);
char *getcwd(char *buffer, size_t size);
uid_t geteuid();
pid_t getpid();
int kill(pid_t pid, int signal);
FILE *fopen(const char *path, const char *mode);
using ::fclose;
using ::getline;

// Here a plain rename, so an existing target is replaced.
int moveAside(const char *from, const char *to);
// Runs work on the calling thread and returns when it is done.
void runApart(const std::function<void()> &work);
// Also a scheduling point, unlike SteadyClock::now(), which only reads the clock.
long long bootMilliseconds();
void sleepFor(std::chrono::milliseconds pause);
// Fixed when the thread is created, so repeated calls from one thread return the same number.
unsigned long long randomSeed();

// Stands in for a static, which all simulated processes would share, as they live in one real
// process. The key is the type of Make: each lambda expression gets its own object per simulated
// process, and later calls with the same lambda get that object back.
template <class T, class Make> T &perProcess(Make make)
{
    using Plain = std::remove_const_t<T>;
    return *static_cast<Plain *>(
        kelsim::processSlot(typeid(Make), [&]() -> void * { return new Plain(make()); }));
}

// The boot clock of the simulated PC.
struct SteadyClock {
    using duration = std::chrono::milliseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<SteadyClock>;
    static constexpr bool is_steady = true;
    static time_point now() { return time_point(duration(kelsim::bootNow())); }
};

namespace detail {

// Fills the optional for void, which std::optional cannot hold; set() without arguments then works
// for both cases.
struct Unit {};

template <class T> struct SharedState {
    using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;
    // Set last, once value or error is in place, as a waiter reads them as soon as it sees this.
    kelsim::Event ready;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::function<void()> deferred; // run by the first wait
    // True for spawned async calls only; the future of a Promise can be dropped without waiting.
    bool joinsOnDestruction = false; // a future of an asynchronous call waits for it

    // Runs the work on the waiting thread; the work itself sets ready through set() or fail().
    void runDeferred()
    {
        if (deferred) {
            auto work = std::move(deferred);
            // A moved-from std::function is unspecified, so it is cleared before the work runs,
            // and a second wait cannot start it again.
            deferred = nullptr;
            work();
        }
    }
    void wait()
    {
        runDeferred();
        if (!ready.set)
            kelsim::waitEvent(ready, -1);
    }
    // A deferred call is not started by a timed wait; it counts as not ready at once, whatever the
    // deadline.
    bool waitUntil(long long deadline)
    {
        if (deferred)
            return false;
        return ready.set || kelsim::waitEvent(ready, deadline);
    }
    template <class... V> void set(V &&...v)
    {
        value.emplace(std::forward<V>(v)...);
        ready.set = true;
    }
    void fail(std::exception_ptr e)
    {
        error = std::move(e);
        ready.set = true;
    }
};

} // namespace detail

template <class T> class SharedFuture;

template <class T> class Future {
public:
    Future() = default;
    explicit Future(std::shared_ptr<detail::SharedState<T>> state) : m_state(std::move(state)) {}
    Future(Future &&) noexcept = default;
    // Waits for the asynchronous call it held before taking over the other one, as the destructor
    // does.
    Future &operator=(Future &&other) noexcept
    {
        joinIfAsync();
        m_state = std::move(other.m_state);
        return *this;
    }
    // A Future from async that is dropped unnamed makes the caller wait right there.
    ~Future() { joinIfAsync(); }

    bool valid() const { return m_state != nullptr; }
    void wait() const { m_state->wait(); }
    template <class Clock, class Duration>
    std::future_status wait_until(const std::chrono::time_point<Clock, Duration> &deadline) const
    {
        // The count is handed on as boot time, so the deadline must be on SteadyClock. Fractions
        // are cut: 1900 microseconds become 1 ms.
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch()).count();
        return m_state->waitUntil(at) ? std::future_status::ready : std::future_status::timeout;
    }
    template <class Rep, class Period> std::future_status wait_for(const std::chrono::duration<Rep, Period> &limit) const
    {
        return wait_until(SteadyClock::now() + std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    }
    T get()
    {
        // Moving the state out makes this Future invalid after one get(), while the local keeps
        // the state alive until the result has been moved out.
        auto state = std::move(m_state);
        state->wait();
        if (state->error)
            std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*state->value);
    }
    // Leaves this Future invalid. SharedFuture has no joining destructor, so a shared asynchronous
    // call is no longer waited for.
    SharedFuture<T> share() { return SharedFuture<T>(std::move(m_state)); }

private:
    void joinIfAsync()
    {
        if (m_state && m_state->joinsOnDestruction && !m_state->ready.set)
            m_state->wait();
    }
    std::shared_ptr<detail::SharedState<T>> m_state;
};

template <class T> class SharedFuture {
public:
    SharedFuture() = default;
    explicit SharedFuture(std::shared_ptr<detail::SharedState<T>> state) : m_state(std::move(state)) {}
    bool valid() const { return m_state != nullptr; }
    void wait() const { m_state->wait(); }
    // Can be called repeatedly; the reference lasts as long as some handle still holds the state.
    const T &get() const
    {
        m_state->wait();
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        return *m_state->value;
    }

private:
    std::shared_ptr<detail::SharedState<T>> m_state;
};

template <class T> class Promise {
public:
    Promise() : m_state(std::make_shared<detail::SharedState<T>>()) {}
    Promise(const Promise &) = delete;
    // Without this a consumer waiting with no limit could never become runnable again.
    ~Promise()
    {
        if (m_state && !m_state->ready.set)
            m_state->fail(std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)));
    }
    Future<T> get_future() { return Future<T>(m_state); }
    template <class... V> void set_value(V &&...v) { m_state->set(std::forward<V>(v)...); }

private:
    std::shared_ptr<detail::SharedState<T>> m_state;
};

template <class F, class... Args> auto async(std::launch policy, F &&function, Args &&...arguments)
{
    using Result = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
    auto state = std::make_shared<detail::SharedState<Result>>();
    // Captures a raw pointer because a deferred state owns run; a shared_ptr would form a cycle
    // and never be freed. std::function stores run, so the function and its arguments must be
    // copyable.
    auto run = [state = state.get(),
                work = std::bind(std::forward<F>(function), std::forward<Args>(arguments)...)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                state->set();
            } else {
                state->set(work());
            }
        } catch (...) {
            state->fail(std::current_exception());
        }
    };
    // Only exactly deferred stays lazy; async | deferred is spawned.
    if (policy == std::launch::deferred) {
        state->deferred = std::move(run);
    } else {
        // Must precede spawn, which is a scheduling point. There, keep holds the state alive for
        // the raw pointer even if nobody keeps the Future.
        state->joinsOnDestruction = true;
        kelsim::spawn([keep = state, run = std::move(run)]() mutable { run(); });
    }
    return Future<Result>(std::move(state));
}

class Thread {
public:
    // The body may run, even to its end, before the constructor returns.
    template <class F> explicit Thread(F &&body) { kelsim::spawn(std::function<void()>(std::forward<F>(body))); }
    void detach() {}
};

class Mutex {
public:
    void lock()
    {
        // No scheduling point lies between seeing the lock free and taking it, so two threads
        // cannot both get it. Not recursive: a second lock() by the holder keeps yielding.
        while (m_locked)
            kelsim::yieldPoint();
        m_locked = true;
    }
    bool try_lock() { return m_locked ? false : (m_locked = true); }
    void unlock() { m_locked = false; }

private:
    bool m_locked = false;
};

} // namespace notices::sys
