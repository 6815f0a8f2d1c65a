// Short call sequences through notices::sys, one line each: the sequence's
// name and what it saw (results, errno names, sizes, bytes) and the files it
// left. Built twice: on the real system, run in a folder of each real client,
// and on the simulated one, run for each modelled client; the share test
// tests/share/share_client_calls.py compares the two line by line.
//
// Real:      client_calls FOLDER_A [FOLDER_B [SERVER_FOLDER]]
//            FOLDER_B: the same folder through a second client (default A);
//            SERVER_FOLDER: where the files left are read (default A).
// Simulated: client_calls_sim ext4|sshfs|smbnetfs [SEEDS]
//            each sequence runs on SEEDS seeds (default 16), in a world of
//            two PCs without faults; every distinct line is printed.

#include "system_calls.h"

#ifdef KELVORO_SIMULATED_SYSTEM
#include "simulator.h"
#endif

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace sys = notices::sys;

// The two clients of one sequence: A, and B (another PC's mount of the same folder).
enum Client { A = 0, B = 1 };

std::string g_folders[2];
std::string g_prefix; // the running sequence's, before each of its names

std::string errorName(int error)
{
    const char *name = ::strerrorname_np(error);
    return name ? name : "errno " + std::to_string(error);
}

// "ok", or the errno name of a failed call.
std::string outcome(long long result) { return result >= 0 ? "ok" : errorName(errno); }

std::string quoted(const std::string &bytes) { return "'" + bytes + "'"; }

// Runs calls as client who: on the real system in this process, through the
// folder of that client; on the simulated one in that PC's process.
void on(Client who, const std::function<void()> &calls);

std::string path(Client who, const std::string &name) { return sys::joinedPath(g_folders[who], g_prefix + name); }

// What one sequence saw, as "step=result" items.
struct Seen {
    std::string text;
    void add(const std::string &step, const std::string &result)
    {
        text += (text.empty() ? "" : " ") + step + "=" + result;
    }
};

// The bytes read from fd, or the errno name. The buffer is aligned as a
// local disk's direct reads want it.
std::string readAll(int fd)
{
    std::string bytes;
    alignas(4096) static char buffer[4096];
    for (;;) {
        const ssize_t got = sys::read(fd, buffer, sizeof buffer);
        if (got < 0)
            return errorName(errno);
        if (got == 0)
            return quoted(bytes);
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

// Makes name with text (a new file): "ok" or the errno name.
std::string put(Client who, const std::string &name, const std::string &text)
{
    std::string result;
    on(who, [&] {
        const int fd = sys::open(path(who, name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            result = errorName(errno);
            return;
        }
        const ssize_t wrote = sys::write(fd, text.data(), text.size());
        result = wrote == static_cast<ssize_t>(text.size()) ? "ok" : outcome(wrote < 0 ? -1 : 0);
        if (sys::close(fd) != 0)
            result = errorName(errno);
    });
    return result;
}

// Writes text over the start of name, which is shorter (no truncation).
std::string overwrite(Client who, const std::string &name, const std::string &text)
{
    std::string result;
    on(who, [&] {
        const int fd = sys::open(path(who, name).c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            result = errorName(errno);
            return;
        }
        result = outcome(sys::write(fd, text.data(), text.size()));
        sys::close(fd);
    });
    return result;
}

std::string exclusive(Client who, const std::string &name)
{
    std::string result;
    on(who, [&] {
        const int fd = sys::open(path(who, name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        result = outcome(fd);
        if (fd >= 0)
            sys::close(fd);
    });
    return result;
}

std::string size(Client who, const std::string &name)
{
    std::string result;
    on(who, [&] {
        sys::Attributes info {};
        result = sys::stat(path(who, name).c_str(), &info) == 0 ? std::to_string(info.st_size) : errorName(errno);
    });
    return result;
}

// The size by statx with a forced sync, by path or through fd.
std::string syncedSize(Client who, const std::string &name, int fd = -1)
{
    std::string result;
    on(who, [&] {
        struct statx info {};
        const int asked = fd >= 0 ? sys::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &info)
                                  : sys::statx(AT_FDCWD, path(who, name).c_str(), AT_STATX_FORCE_SYNC, STATX_SIZE, &info);
        result = asked == 0 ? std::to_string(info.stx_size) : errorName(errno);
    });
    return result;
}

std::string contents(Client who, const std::string &name)
{
    std::string result;
    on(who, [&] {
        const int fd = sys::open(path(who, name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            result = errorName(errno);
            return;
        }
        result = readAll(fd);
        sys::close(fd);
    });
    return result;
}

// Whether a listing of the folder shows name.
std::string listed(Client who, const std::string &name)
{
    std::string result;
    on(who, [&] {
        sys::Dir *dir = sys::opendir(g_folders[who].c_str());
        if (!dir) {
            result = errorName(errno);
            return;
        }
        result = "absent";
        while (const sys::DirEntry *entry = sys::readdir(dir))
            if (g_prefix + name == entry->d_name)
                result = "listed";
        sys::closedir(dir);
    });
    return result;
}

std::string renamed(Client who, const std::string &from, const std::string &to, unsigned flags = 0)
{
    std::string result;
    on(who, [&] {
        const std::string source = path(who, from), target = path(who, to);
        result = outcome(flags ? sys::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), flags)
                               : sys::rename(source.c_str(), target.c_str()));
    });
    return result;
}

std::string linked(Client who, const std::string &from, const std::string &to)
{
    std::string result;
    on(who, [&] { result = outcome(sys::link(path(who, from).c_str(), path(who, to).c_str())); });
    return result;
}

std::string unlinked(Client who, const std::string &name)
{
    std::string result;
    on(who, [&] { result = outcome(sys::unlink(path(who, name).c_str())); });
    return result;
}

// Opens name as who: the descriptor, and "ok" or the errno name.
int opened(Client who, const std::string &name, int flags, std::string &result)
{
    int fd = -1;
    on(who, [&] {
        fd = sys::open(path(who, name).c_str(), flags | O_CLOEXEC);
        result = outcome(fd);
    });
    return fd;
}

std::string readFromStart(int fd) { return sys::lseek(fd, 0, SEEK_SET) == 0 ? readAll(fd) : errorName(errno); }

std::string readFrom(Client who, int fd)
{
    std::string result;
    on(who, [&] { result = readFromStart(fd); });
    return result;
}

// A read past the kernel's cache, as the notices read on a FUSE mount.
std::string readDirect(Client who, int fd)
{
    std::string result;
    on(who, [&] {
        const int flags = sys::fcntl(fd, F_GETFL);
        if (flags < 0 || sys::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) {
            result = errorName(errno);
            return;
        }
        result = readFromStart(fd);
        sys::fcntl(fd, F_SETFL, flags);
    });
    return result;
}

void closed(Client who, int fd)
{
    on(who, [&] { sys::close(fd); });
}

// B opens name and holds it while A acts, then reads on through its handle.
void whileBHoldsOpen(Seen &seen, const std::string &name, const std::function<void()> &act)
{
    std::string result;
    const int fd = opened(B, name, O_RDONLY, result);
    seen.add("B.open", result);
    act();
    if (fd >= 0) {
        seen.add("B.read", readFrom(B, fd));
        closed(B, fd);
    }
}

const std::string kShort = "short";
const std::string kLonger = "longer text"; // written over kShort

// The sequences: each returns what it saw; the files it left are added.
const std::vector<std::pair<std::string, std::function<std::string()>>> kSequences = {
    {"exclusive_create_existing", [] {
         Seen seen;
         seen.add("put", put(A, "x", "old"));
         seen.add("exclusive", exclusive(A, "x"));
         return seen.text;
     }},
    {"exclusive_create_other_made", [] {
         // A looks first (the client may keep that it is missing), B makes it.
         Seen seen;
         seen.add("A.size", size(A, "x"));
         seen.add("B.put", put(B, "x", "B"));
         seen.add("A.exclusive", exclusive(A, "x"));
         return seen.text;
     }},
    {"rename_over_existing", [] {
         Seen seen;
         seen.add("put", put(A, "s", "new"));
         seen.add("put", put(A, "t", "old"));
         seen.add("rename", renamed(A, "s", "t"));
         return seen.text;
     }},
    {"rename_noreplace_existing", [] {
         Seen seen;
         seen.add("put", put(A, "s", "new"));
         seen.add("put", put(A, "t", "old"));
         seen.add("renameat2", renamed(A, "s", "t", RENAME_NOREPLACE));
         return seen.text;
     }},
    {"rename_noreplace_new", [] {
         Seen seen;
         seen.add("put", put(A, "s", "new"));
         seen.add("renameat2", renamed(A, "s", "t", RENAME_NOREPLACE));
         return seen.text;
     }},
    {"link_new", [] {
         Seen seen;
         seen.add("put", put(A, "s", "new"));
         seen.add("link", linked(A, "s", "t"));
         return seen.text;
     }},
    {"link_existing", [] {
         Seen seen;
         seen.add("put", put(A, "s", "new"));
         seen.add("put", put(A, "t", "old"));
         seen.add("link", linked(A, "s", "t"));
         return seen.text;
     }},
    {"unlink_missing", [] {
         Seen seen;
         seen.add("unlink", unlinked(A, "m"));
         return seen.text;
     }},
    {"rename_missing", [] {
         Seen seen;
         seen.add("rename", renamed(A, "m", "t"));
         return seen.text;
     }},
    {"rename_other_holds_open", [] {
         // B reads on through its handle after A renamed the file away.
         Seen seen;
         seen.add("put", put(A, "f", kShort));
         whileBHoldsOpen(seen, "f", [&] { seen.add("A.rename", renamed(A, "f", "g")); });
         return seen.text;
     }},
    {"rename_onto_other_holds_open", [] {
         // A renames over the file that B reads.
         Seen seen;
         seen.add("put", put(A, "s", "new"));
         seen.add("put", put(A, "t", "old"));
         whileBHoldsOpen(seen, "t", [&] { seen.add("A.rename", renamed(A, "s", "t")); });
         return seen.text;
     }},
    {"unlink_other_holds_open", [] {
         Seen seen;
         seen.add("put", put(A, "f", kShort));
         whileBHoldsOpen(seen, "f", [&] { seen.add("A.unlink", unlinked(A, "f")); });
         return seen.text;
     }},
    {"read_after_other_wrote", [] {
         // A holds the file open and has read it; B writes a longer text.
         Seen seen;
         seen.add("put", put(A, "f", kShort));
         std::string result;
         const int fd = opened(A, "f", O_RDONLY, result);
         if (fd < 0)
             return "A.open=" + result;
         seen.add("A.read", readFrom(A, fd));
         seen.add("B.write", overwrite(B, "f", kLonger));
         seen.add("A.read", readFrom(A, fd));
         seen.add("A.direct", readDirect(A, fd));
         seen.add("A.synced", syncedSize(A, "f", fd));
         seen.add("A.read", readFrom(A, fd));
         closed(A, fd);
         seen.add("A.reopen", contents(A, "f"));
         return seen.text;
     }},
    {"open_after_other_replaced", [] {
         // A knew x; B puts another file in its place, as a lock taken over.
         Seen seen;
         seen.add("put", put(A, "x", kShort));
         seen.add("A.size", size(A, "x"));
         seen.add("B.put", put(B, "y", kLonger));
         seen.add("B.rename", renamed(B, "y", "x"));
         std::string result;
         const int fd = opened(A, "x", O_RDONLY, result);
         if (fd < 0)
             return seen.text + " A.open=" + result;
         seen.add("A.synced", syncedSize(A, "x", fd));
         seen.add("A.read", readFrom(A, fd));
         seen.add("A.direct", readDirect(A, fd));
         closed(A, fd);
         return seen.text;
     }},
    {"size_after_other_wrote", [] {
         Seen seen;
         seen.add("put", put(A, "f", kShort));
         seen.add("A.size", size(A, "f"));
         seen.add("B.write", overwrite(B, "f", kLonger));
         seen.add("A.size", size(A, "f"));
         seen.add("A.synced", syncedSize(A, "f"));
         return seen.text;
     }},
    {"listing_after_other_made", [] {
         // A lists the folder (the client may keep the listing), B makes n.
         Seen seen;
         seen.add("put", put(A, "d", "d"));
         seen.add("A.list", listed(A, "n"));
         seen.add("B.put", put(B, "n", "n"));
         seen.add("A.list", listed(A, "n"));
         seen.add("A.size", size(A, "n"));
         return seen.text;
     }},
};

std::string prefixOf(size_t sequence) { return (sequence < 9 ? "c0" : "c") + std::to_string(sequence + 1) + "-"; }

// The files left, from the server's side: "x='bytes' ...", names without the prefix.
std::string filesText(const std::map<std::string, std::string> &entries, const std::string &prefix)
{
    std::string text;
    for (const auto &[name, bytes] : entries)
        if (name.compare(0, prefix.size(), prefix) == 0)
            text += (text.empty() ? "" : " ") + name.substr(prefix.size()) + "=" + quoted(bytes);
    return text.empty() ? "none" : text;
}

std::string line(size_t sequence, const std::string &seen, const std::map<std::string, std::string> &entries)
{
    return kSequences[sequence].first + "\t" + seen + " | files " + filesText(entries, prefixOf(sequence));
}

#ifdef KELVORO_SIMULATED_SYSTEM

using kelsim::Event;

// PC B's process serves the calls of client B, one batch at a time.
struct Mailbox {
    std::shared_ptr<Event> ready;
    std::shared_ptr<Event> done;
    std::function<void()> calls;
    bool quit = false;
};
Mailbox g_mailbox;

void serve()
{
    for (;;) {
        g_mailbox.ready = std::make_shared<Event>();
        const auto ready = g_mailbox.ready;
        kelsim::waitEvent(*ready, -1);
        if (g_mailbox.quit)
            return;
        g_mailbox.calls();
        g_mailbox.done->set = true;
    }
}

void on(Client who, const std::function<void()> &calls)
{
    if (who == A) {
        calls();
        return;
    }
    while (!g_mailbox.ready || g_mailbox.ready->set)
        kelsim::yieldPoint();
    g_mailbox.calls = calls;
    g_mailbox.done = std::make_shared<Event>();
    const auto done = g_mailbox.done;
    g_mailbox.ready->set = true;
    kelsim::waitEvent(*done, -1);
}

// Runs one sequence in a world of its own (a child process): its line.
std::string simulate(size_t sequence, kelsim::FileSystem fs, uint64_t seed)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    std::cout.flush();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        ::alarm(60);
        kelsim::World &world = kelsim::MakeWorld(seed, fs, false);
        world.faultsOn = false;
        const int pcA = world.AddPc(1000000, true);
        const int pcB = world.AddPc(2000000, true);
        g_folders[A] = g_folders[B] = "/share";
        g_prefix = prefixOf(sequence);
        std::string seen;
        world.StartProcess(pcB, serve);
        world.StartProcess(pcA, [&] {
            seen = kSequences[sequence].second();
            while (!g_mailbox.ready)
                kelsim::yieldPoint();
            g_mailbox.quit = true;
            g_mailbox.ready->set = true;
        }, 10);
        const bool quiet = world.RunUntilQuiet(100000, 3600 * 1000);
        const std::string text = quiet ? line(sequence, seen, world.Entries()) : kSequences[sequence].first + "\tdid not end";
        [[maybe_unused]] const ssize_t wrote = ::write(pipeFds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return kSequences[sequence].first + "\tcrashed";
    return text;
}

int run(int argc, char **argv)
{
    const std::map<std::string, kelsim::FileSystem> systems = {
        {"ext4", kelsim::FileSystem::Ext4},
        {"sshfs", kelsim::FileSystem::Sshfs},
        {"smbnetfs", kelsim::FileSystem::Smbnetfs}};
    if (argc < 2 || systems.count(argv[1]) == 0) {
        std::cerr << "usage: client_calls_sim ext4|sshfs|smbnetfs [SEEDS]\n";
        return 2;
    }
    const uint64_t seeds = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 16;
    for (size_t sequence = 0; sequence < kSequences.size(); ++sequence) {
        std::set<std::string> lines;
        for (uint64_t seed = 1; seed <= seeds; ++seed) {
            const std::string text = simulate(sequence, systems.at(argv[1]), seed);
            if (lines.insert(text).second)
                std::cout << text << "\n";
        }
    }
    return 0;
}

#else

void on(Client, const std::function<void()> &calls) { calls(); }

std::map<std::string, std::string> entriesOf(const std::string &folder)
{
    std::map<std::string, std::string> entries;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            std::string bytes;
            const int fd = ::open(sys::joinedPath(folder, name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                bytes = readAll(fd);
                bytes = bytes.size() >= 2 && bytes.front() == '\'' ? bytes.substr(1, bytes.size() - 2) : bytes;
                ::close(fd);
            }
            entries[name] = bytes;
        }
        ::closedir(dir);
    }
    return entries;
}

int run(int argc, char **argv)
{
    if (argc < 2 || argc > 4) {
        std::cerr << "usage: client_calls FOLDER_A [FOLDER_B [SERVER_FOLDER]]\n";
        return 2;
    }
    g_folders[A] = argv[1];
    g_folders[B] = argc > 2 ? argv[2] : argv[1];
    const std::string server = argc > 3 ? argv[3] : argv[1];
    if (!entriesOf(server).empty()) {
        std::cerr << "client_calls: " << server << " is not empty\n";
        return 2;
    }
    for (size_t sequence = 0; sequence < kSequences.size(); ++sequence) {
        g_prefix = prefixOf(sequence);
        const std::string seen = kSequences[sequence].second();
        std::cout << line(sequence, seen, entriesOf(server)) << std::endl;
    }
    return 0;
}

#endif

} // namespace

int main(int argc, char **argv) { return run(argc, argv); }
