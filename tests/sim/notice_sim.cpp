// The notice files' safe replace, run by simulated PCs on a simulated share
// (simulator.h) under faults chosen by a seed, and what every user was told
// checked against what the notice holds in the end.
//
// notice_sim [--seed N | --first N --seeds COUNT | --minutes M] [--verbose]
//            [--expect-failure] [--strict-errors]
// Each seed runs in a child process of its own (a run's threads are simply
// dropped with it). A failing seed is run again with its schedule written out.

#include "simulator.h"

#include "notice_file.h"
#include "notice_listing.h"
#include "notice_replace.h"
#include "temporary_name.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using kelsim::FileSystem;
using kelsim::World;

// The PCs view and save this one notice. The bare name serves PutFile, Entries and the listing
// calls, the full path FindNotice and SaveNotice, so the two must name the same file under /share.
const std::string kName = "2010-04-09.TXT";
const std::string kPath = "/share/" + kName;

enum class Op { View, Save, Listing };
// A record stays Running until SaveNotice returns or throws a NoticeError, or until onKilled marks
// it Killed. Failed and Killed leave open whether the text reached the share, and check treats
// them that way.
enum class Outcome { Running, Saved, Refused, Failed, Killed };

const char *outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Running:
        return "running";
    case Outcome::Saved:
        return "saved";
    case Outcome::Refused:
        return "refused";
    case Outcome::Failed:
        return "error";
    case Outcome::Killed:
        return "killed";
    }
    return "";
}

// One record for each Save, kept for check, which compares what the user was told with the
// notice's history and its end state.
struct SaveRecord {
    int pc = 0;
    std::string text;
    // Empty when the PC had read no notice; that is a different thing from a notice with an empty
    // text.
    std::optional<std::string> asRead;
    std::vector<long long> yesAt; // when its user answered yes
    int asked = 0;
    Outcome outcome = Outcome::Running;
    long long start = 0;
    long long end = 0;
    std::string error;
};

// A PC's state outlives its program. After a kill the restarted program goes on at next, and saves
// keeps counting, so no text is used twice.
struct PcState {
    std::vector<Op> ops;
    size_t next = 0;
    bool viewed = false;
    std::optional<std::string> asRead;
    // Index into Run::saves, or -1 when no save is under way. onKilled uses it to find the record
    // to close.
    int running = -1; // the save under way
    int saves = 0;
};

struct Run {
    uint64_t seed = 0;
    bool strictErrors = false;
    std::string initial;
    bool initialExists = true;
    std::vector<PcState> pcs;
    // Records are referred to by index, and push_back on a deque leaves references to earlier
    // records valid while other PCs add theirs.
    std::deque<SaveRecord> saves;
    std::vector<std::string> viewed; // texts that Views showed
    std::vector<std::string> problems;
};

// Shared by the simulated PCs and the checks. It is never reset: runSeed runs in a freshly forked
// child, which starts with the parent's untouched copy.
Run run;

// Line ends become visible escapes, so a text stays on one log line and a missing \r shows. A
// missing notice prints differently from an empty one, which shows as a pair of quotes.
std::string show(const std::optional<std::string> &text)
{
    if (!text)
        return "(no notice)";
    std::string shown;
    for (char c : *text)
        shown += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    return "\"" + shown + "\"";
}

void log(const std::string &line)
{
    World &world = kelsim::TheWorld();
    if (world.verbose)
        world.Log(line);
}

// Reads the notice as a user would and remembers it as the basis of this PC's next save. On a
// NoticeError neither viewed nor asRead changes.
void view(int pc)
{
    PcState &state = run.pcs[pc];
    try {
        const notices::FoundNotice found = notices::FindNotice(kPath);
        state.viewed = true;
        state.asRead = found.exists ? std::optional<std::string>(found.bytes) : std::nullopt;
        if (found.exists)
            run.viewed.push_back(found.bytes);
        log("pc" + std::to_string(pc) + " View shows " + show(state.asRead));
    } catch (const notices::NoticeError &) {
        log("pc" + std::to_string(pc) + " View shows an error");
    }
}

// Plays one Save from start to verdict: it adds the record, calls SaveNotice with the text last
// read and a simulated user, then stores what that user was told. The record goes in before the
// call, so a kill in the middle still finds it through state.running.
void save(int pc)
{
    World &world = kelsim::TheWorld();
    PcState &state = run.pcs[pc];
    if (!state.viewed)
        view(pc);
    // Other PCs may append while SaveNotice runs, so the index is taken now and used to find the
    // record again later.
    const int index = static_cast<int>(run.saves.size());
    SaveRecord record;
    record.pc = pc;
    // PC number and save count make each text unique, for example "pc1 save 2 xxx" with a line
    // end. The checks rely on this to tell from the bytes alone whose save they see; the 0 to 39
    // x's vary the length.
    record.text = "pc" + std::to_string(pc) + " save " + std::to_string(++state.saves) + " " +
                  std::string(world.Draw(40), 'x') + "\r\n";
    record.asRead = state.asRead;
    record.start = world.Now();
    run.saves.push_back(record);
    state.running = index;
    log("pc" + std::to_string(pc) + " Save #" + std::to_string(index) + " " + show(record.text) + " over " +
        show(record.asRead));
    // Stands in for the user when SaveNotice asks whether to go on. Half the answers are yes, and
    // the time of a yes is noted before SaveNotice gets it, so the consent is on record even if
    // the process is killed straight after.
    const auto confirm = [index, pc] {
        World &world = kelsim::TheWorld();
        SaveRecord &saving = run.saves[index];
        ++saving.asked;
        const bool yes = world.Draw(2) == 0;
        if (yes)
            saving.yesAt.push_back(world.Now());
        log("pc" + std::to_string(pc) + " Save #" + std::to_string(index) + " asks; the user answers " +
            (yes ? "yes" : "no"));
        return yes;
    };
    Outcome outcome;
    std::string error;
    try {
        // False means the save was not made and counts as Refused. From then on check holds it
        // against the run if the text ever appears in the notice.
        outcome = notices::SaveNotice(kPath, record.asRead, record.text, confirm) ? Outcome::Saved : Outcome::Refused;
    } catch (const notices::NoticeError &failure) {
        outcome = Outcome::Failed;
        error = failure.what();
    }
    SaveRecord &done = run.saves[index];
    done.outcome = outcome;
    done.error = error;
    done.end = world.Now();
    // Cleared once the verdict is stored, so a later kill of this program cannot turn a finished
    // save into Killed.
    state.running = -1;
    // After a success the user's next save goes over the text just written. After a refusal or an
    // error the PC keeps what it read before.
    if (outcome == Outcome::Saved)
        state.asRead = done.text;
    log("pc" + std::to_string(pc) + " Save #" + std::to_string(index) + " is told: " + outcomeName(outcome));
}

// The answer goes to the log alone and is not checked.
void listing(int pc)
{
    try {
        const bool present = notices::NoticesPresent("/share", {kName}).front();
        log("pc" + std::to_string(pc) + " calendar marks the day: " + (present ? "yes" : "no"));
    } catch (const notices::NoticeError &) {
        log("pc" + std::to_string(pc) + " calendar shows an error");
    }
}

// Runs as the PC's process, both at the start and after each restart. Forgetting viewed makes the
// first Save of a new instance look at the notice again before it writes.
void program(int pc)
{
    PcState &state = run.pcs[pc];
    state.viewed = false; // a new program instance has read nothing yet
    while (state.next < state.ops.size()) {
        // The index moves on before the operation runs, so one cut off by a kill is not repeated
        // by the restarted program.
        const Op op = state.ops[state.next++];
        // The user reads or types a while first: saves of different PCs
        // then meet across the lock's stale time too.
        World &world = kelsim::TheWorld();
        // Two operations in three wait first. With a focus on one kind of call the waits are
        // shorter, below 20000 instead of 45000.
        if (world.Draw(3) != 0)
            world.Pause(static_cast<long long>(world.Draw(world.faults.focus.empty() ? 45000 : 20000)));
        switch (op) {
        case Op::View:
            view(pc);
            break;
        case Op::Save:
            save(pc);
            break;
        case Op::Listing:
            listing(pc);
            break;
        }
    }
}

// Accepts the initial notice, if there was one, and the text of any save whatever its outcome. A
// half-written or mixed text matches none of them and so is caught; refused texts pass here and
// are tested separately in check.
bool isKnownText(const std::string &text)
{
    if (run.initialExists && text == run.initial)
        return true;
    for (const SaveRecord &save : run.saves)
        if (save.text == text)
            return true;
    return false;
}

void problem(const std::string &text) { run.problems.push_back(text); }

// What every user was told against what the share holds.
void check(const std::optional<std::string> &final, const std::optional<std::string> &afterListing)
{
    World &world = kelsim::TheWorld();
    for (const std::string &violation : world.violations)
        problem(violation);
    // Goes through the states the notice passed through, not just the last one, so a wrong text
    // that was soon replaced is still reported. A change without text means the notice was absent,
    // which is allowed here.
    for (const kelsim::NoticeChange &change : world.history) {
        if (change.text && !isKnownText(*change.text))
            problem("at " + std::to_string(change.at) + " ms the notice held a text nobody saved: " + show(change.text));
        for (const SaveRecord &save : run.saves)
            if (save.outcome == Outcome::Refused && change.text == save.text)
                problem("at " + std::to_string(change.at) + " ms the notice held the refused text of pc" +
                        std::to_string(save.pc) + ": " + show(save.text));
    }
    for (const std::string &text : run.viewed)
        if (!isKnownText(text))
            problem("a View showed a text nobody saved: " + show(text));
    // A listing may tidy the folder but must not change what a View shows.
    if (final != afterListing)
        problem("View shows " + show(final) + " but after a listing " + show(afterListing));
    for (size_t i = 0; i < run.saves.size(); ++i) {
        const SaveRecord &save = run.saves[i];
        // An error normally promises nothing about the notice, so finding the failed text there
        // counts as a problem only with --strict-errors.
        if (save.outcome == Outcome::Failed && run.strictErrors && final == save.text)
            problem("the notice holds the text of save #" + std::to_string(i) + ", whose user was told an error");
        if (save.outcome != Outcome::Saved || final == save.text)
            continue;
        // A save told as saved may be gone from the notice only if somebody replaced it knowingly.
        // That holds if another save had read exactly this text, or if its user said yes at or
        // after this save's start. With a start at 5000, a yes at 7000 excuses the loss and a yes
        // at 4000 does not.
        bool replaced = false;
        for (size_t j = 0; j < run.saves.size() && !replaced; ++j) {
            const SaveRecord &later = run.saves[j];
            // Failed and killed saves can be the replacement too, since their text may have
            // landed. Refused ones must not have written anything.
            if (j == i || later.outcome == Outcome::Refused || later.outcome == Outcome::Running)
                continue;
            if (later.asRead == save.text)
                replaced = true;
            for (long long at : later.yesAt)
                if (at >= save.start)
                    replaced = true;
        }
        // With no notice at the end the loss is reported even if a replacement was found, because
        // no operation in this run deletes a notice.
        if (!replaced || !final)
            problem("save #" + std::to_string(i) + " of pc" + std::to_string(save.pc) + " " + show(save.text) +
                    " was told saved, but the notice holds " + show(final) + " and no later save read it or was agreed to");
    }
}

// Looks at the folder after the late listing. Besides the notice itself, only files that a person
// may still need are accepted, and anything else is a problem.
void checkLeftovers(const std::optional<std::string> &final)
{
    if (!final)
        return; // beside no notice, a cut-off replace's texts stay
    for (const auto &[name, bytes] : kelsim::TheWorld().Entries()) {
        if (name == kName)
            continue;
        // The rfind from position 0 tests for a prefix. The text must also be a known one, so a
        // damaged file under such a name is still reported.
        if (name.rfind("." + kName + ".kept-", 0) == 0 && isKnownText(bytes))
            continue; // a moved-aside text that its name did not describe: kept for a person to read
        // A committed temporary name carries the length and checksum of the text it was made for.
        // If the name says 20 bytes and the file holds 35, the file is something else and may
        // stay; if both match, it is an ordinary leftover and is reported.
        const auto parsed = notices::ParseTemporaryName(name);
        if (parsed && parsed->committed && parsed->length &&
            (bytes.size() != *parsed->length || notices::Crc32(bytes) != parsed->crc))
            continue; // someone's notice that a late move put aside: kept for a person to read
        problem("leftover after a listing: " + name + " holding " + show(bytes));
    }
}

struct Options {
    bool verbose = false;
    bool strictErrors = false;
};

// One seed, in this (child) process. Returns 0 when every check passed.
int runSeed(uint64_t seed, const Options &options, int statsFd)
{
    // Neighbouring seeds take turns through the three file systems: seeds 3, 4 and 5 give the
    // values 0, 1 and 2.
    const FileSystem fs = static_cast<FileSystem>(seed % 3);
    // The multiplier is odd, so different seeds stay different after the 64-bit wrap-around. The
    // choices below are drawn from this world in order, so an added or moved Draw gives old seed
    // numbers another run.
    World &world = kelsim::MakeWorld(seed * 0x9E3779B97F4A7C15ull + 1, fs, options.verbose);
    run.seed = seed;
    run.strictErrors = options.strictErrors;
    world.watchedName = kName;
    // Faults: none, light, heavy, or mostly stalls (calls that land up to a
    // minute late, across the lock's stale time and its holder's limit).
    const uint64_t level = world.Draw(6);
    // Levels 4 and 5 of 0 to 5 are stalls, a third of the seeds on average. They keep the failure
    // rate at the light 0.01 and rely on late calls instead.
    const bool stalls = level >= 4;
    const double rate = level == 0 ? 0 : level == 1 ? 0.01 : level == 2 ? 0.03 : level == 3 ? 0.06 : 0.01;
    world.faults.fail = rate;
    // The delay rate follows the failure rate outside stalls: the heavy level's 0.06 gives 0.09,
    // and level 0 gives no delays.
    world.faults.delay = stalls ? 0.04 : rate * 1.5;
    world.faults.maxDelay = stalls ? 60000 : 45000;
    if (stalls) {
        // An empty focus means any call may stall. The size of this list must match the Draw(7)
        // below.
        static const char *const kFocus[] = {"", "rename", "open(", "read(", "write(", "link(", "unlink("};
        world.faults.focus = kFocus[world.Draw(7)];
        world.faults.focusDelay = 0.3;
    }
    world.faults.giveUp = stalls ? 0.5 : 0.2;
    // Kills, pauses and sleeps scale with the rate too. At 0.06 they are 0.015, 0.003 and 0.003,
    // and at level 0 they are off.
    world.faults.kill = rate / 4;
    world.faults.pause = rate / 20;
    world.faults.sleep = rate / 20;
    // The notice is missing at the start in one of two stall runs and in one of five others.
    run.initialExists = world.Draw(stalls ? 2 : 5) != 0; // a new notice's first saves meet no move aside
    run.initial = "initial notice " + std::string(world.Draw(30), 'i') + "\r\n";
    if (run.initialExists)
        world.PutFile(kName, run.initial);
    const int pcCount = stalls ? 3 : 2 + static_cast<int>(world.Draw(2));
    run.pcs.resize(static_cast<size_t>(pcCount));
    for (int pc = 0; pc < pcCount; ++pc) {
        world.AddPc(1000000 + static_cast<long long>(world.Draw(100000000)));
        const int opCount = 2 + static_cast<int>(world.Draw(4));
        for (int i = 0; i < opCount; ++i) {
            const uint64_t pick = world.Draw(10);
            // Of ten picks, 0 to 4 are saves, 5 to 7 views, and 8 and 9 listings. Under stalls 0
            // to 6 are saves and only 7 is a view, so more saves meet.
            run.pcs[pc].ops.push_back(pick < (stalls ? 7 : 5) ? Op::Save : pick < 8 ? Op::View : Op::Listing);
        }
    }
    if (options.verbose) {
        std::cout << "seed " << seed << ": " << kelsim::FileSystemName(fs) << ", " << pcCount << " PCs, fault rate "
                  << rate << (stalls ? " and stalls of " + (world.faults.focus.empty() ? std::string("any call") : world.faults.focus) : "") << ", notice " << (run.initialExists ? show(run.initial) : "missing") << "\n";
    }
    // Closes the record of a save that was under way, since the killed program can no longer do
    // it, and starts the program again after 1000 to 60999 ms if operations are left. A PC killed
    // during its last operation stays off.
    world.onKilled = [&world](int pc) {
        PcState &state = run.pcs[pc];
        if (state.running >= 0) {
            run.saves[state.running].outcome = Outcome::Killed;
            run.saves[state.running].end = world.Now();
            state.running = -1;
        }
        if (state.next < state.ops.size()) // the user starts the program again
            world.StartProcess(pc, [pc] { program(pc); }, 1000 + static_cast<long long>(world.Draw(60000)));
    };
    for (int pc = 0; pc < pcCount; ++pc)
        world.StartProcess(pc, [pc] { program(pc); }, static_cast<long long>(world.Draw(3000)));

    // Both a step limit and six hours of simulated time bound the run, so a save that waits
    // without end turns into a reported problem.
    bool finished = world.RunUntilQuiet(400000, 6LL * 3600 * 1000);
    // Faults stop before the checking PC looks, so that its reads judge the notice and do not fail
    // themselves.
    world.faultsOn = false;
    std::optional<std::string> final, afterListing;
    if (finished) {
        // A fresh PC looks a minute later, then a day later lists the folder and looks again.
        world.AdvanceTime(60000);
        const int checker = world.AddPc(5000000, true);
        world.StartProcess(checker, [&final] {
            const notices::FoundNotice found = notices::FindNotice(kPath);
            if (found.exists)
                final = found.bytes;
        });
        finished = world.RunUntilQuiet(100000, 3600 * 1000);
        world.AdvanceTime(25LL * 3600 * 1000);
        // The listing's answer is dropped. It is called for its effect on the folder, which
        // checkLeftovers inspects afterwards, and the second look shows whether the notice came
        // through unchanged.
        world.StartProcess(checker, [&afterListing] {
            notices::NoticesPresent("/share", {kName});
            const notices::FoundNotice found = notices::FindNotice(kPath);
            if (found.exists)
                afterListing = found.bytes;
        });
        // If the first look did not come to rest, the second is not run and the whole run counts
        // as unfinished.
        finished = finished && world.RunUntilQuiet(100000, 3600 * 1000);
    }
    // The checks need a share at rest. With calls still under way the end state would mean
    // nothing, so this problem is reported alone.
    if (!finished) {
        problem("the run did not come to rest (steps or time ran out): a save waits for ever?");
    } else {
        check(final, afterListing);
        checkLeftovers(afterListing);
    }
    if (options.verbose || !run.problems.empty()) {
        std::cout << "seed " << seed << " (" << kelsim::FileSystemName(fs) << "): final notice " << show(final) << "\n";
        for (size_t i = 0; i < run.saves.size(); ++i) {
            const SaveRecord &save = run.saves[i];
            std::cout << "  save #" << i << " pc" << save.pc << " " << show(save.text) << " over " << show(save.asRead)
                      << ": " << outcomeName(save.outcome) << (save.yesAt.empty() ? "" : " (user said yes)") << "\n";
        }
        for (const std::string &text : run.problems)
            std::cout << "  PROBLEM: " << text << "\n";
    }
    const kelsim::Statistics &s = world.stats;
    if (statsFd >= 0) {
        // Eight numbers of at most 20 characters with their separators need 168 bytes and the
        // closing zero, so the line fits.
        char line[200];
        const int length = std::snprintf(line, sizeof line, "%lld %lld %lld %lld %lld %lld %lld %lld\n", s.steps, s.calls,
                                         s.failed, s.delayed, s.givenUp, s.kills, s.pauses, s.sleeps);
        [[maybe_unused]] const ssize_t written = ::write(statsFd, line, static_cast<size_t>(length));
    }
    // The child leaves through _exit, which flushes no streams, so anything still buffered would
    // be lost.
    std::cout.flush();
    return run.problems.empty() ? 0 : 1;
}

// The slots follow the order of the line that runSeed writes: steps, calls, failed, delayed, given
// up, kills, pauses, sleeps. Change the two together, along with the summary in main.
struct Totals {
    long long values[8] = {};
};

// Runs a seed in a child process; its statistics are added to totals.
// Returns the child's verdict: 0 passed, 1 failed checks, else crashed or hung.
int runChild(uint64_t seed, const Options &options, Totals &totals, const char *output = nullptr)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return 3;
    // Text still buffered at the fork would be copied into the child and printed twice.
    std::cout.flush();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // Redirects the child's output alone; the parent's stdout stays as it was.
        if (output) {
            if (FILE *redirected = std::freopen(output, "w", stdout))
                (void)redirected;
        }
        ::alarm(options.verbose ? 300 : 120); // generous: the machine may be busy
        const int verdict = runSeed(seed, options, pipeFds[1]);
        std::fflush(stdout);
        ::_exit(verdict);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[256];
    // Reads until the pipe's end, which comes when the last write end is closed. The parent must
    // therefore have closed its own copy first, or it would wait here for ever.
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that died before its statistics line leaves the text empty. Each extraction then
    // fails and adds 0, so the totals stay valid.
    std::istringstream values(text);
    for (long long &total : totals.values) {
        long long value = 0;
        values >> value;
        total += value;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 4; // killed: a crash, or the alarm of a run that hung for real
}

} // namespace

// Runs either one seed or a series. The exit code is 0 for success, 1 for a failed expectation and
// 2 for wrong usage; --expect-failure turns the verdict of a series round.
int main(int argc, char **argv)
{
    Options options;
    std::optional<uint64_t> single;
    uint64_t first = 1;
    uint64_t count = 200;
    double minutes = 0;
    bool expectFailure = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves past it. A missing or non-numeric value becomes 0, so
        // --seeds at the end of the line runs no seeds.
        const auto value = [&] { return i + 1 < argc ? std::strtoull(argv[++i], nullptr, 10) : 0ull; };
        if (arg == "--seed")
            single = value();
        else if (arg == "--first")
            first = value();
        else if (arg == "--seeds")
            count = value();
        else if (arg == "--minutes")
            minutes = std::strtod(i + 1 < argc ? argv[++i] : "0", nullptr);
        else if (arg == "--verbose")
            options.verbose = true;
        else if (arg == "--expect-failure")
            expectFailure = true;
        else if (arg == "--strict-errors")
            options.strictErrors = true;
        else {
            std::cerr << "usage: notice_sim [--seed N | --first N --seeds COUNT | --minutes M] [--verbose] "
                         "[--expect-failure] [--strict-errors]\n";
            return 2;
        }
    }
    Totals totals;
    // With --seed the options for a series, --expect-failure among them, have no effect.
    if (single) {
        const int verdict = runChild(*single, options, totals);
        std::cout << "seed " << *single << ": " << (verdict == 0 ? "passed" : "FAILED") << ", " << totals.values[0]
                  << " steps\n";
        return verdict == 0 ? 0 : 1;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    std::vector<uint64_t> failing;
    uint64_t ran = 0;
    for (uint64_t seed = first;; ++seed) {
        // A time limit above 0 replaces the count. It is looked at between seeds, so the last seed
        // may run past it.
        if (minutes > 0 ? elapsed() >= minutes * 60 : ran >= count)
            break;
        ++ran;
        if (runChild(seed, options, totals) != 0) {
            failing.push_back(seed);
            if (expectFailure)
                break;
        }
    }
    const double seconds = elapsed();
    // The rates are per minute of real time: 200 seeds in 50 s print as 240 seeds/min.
    std::cout << ran << " seeds from " << first << " in " << seconds << " s (" << (ran / seconds * 60)
              << " seeds/min), " << totals.values[0] << " steps (" << (totals.values[0] / seconds * 60)
              << " steps/min), " << totals.values[1] << " file calls; faults: " << totals.values[2] << " failed, "
              << totals.values[3] << " delayed (" << totals.values[4] << " given up by the client), " << totals.values[5]
              << " processes killed, " << totals.values[6] << " share pauses, " << totals.values[7] << " PCs asleep\n";
    if (!failing.empty()) {
        std::cout << failing.size() << " failing seeds:";
        for (uint64_t seed : failing)
            std::cout << " " << seed;
        std::cout << "\n";
        // Only the first failing seed is run again. Its statistics go into a separate Totals, so
        // they are not added to those of the series.
        const uint64_t seed = failing.front();
        const std::string logName = "notice_sim_seed_" + std::to_string(seed) + ".log";
        Options verbose = options;
        verbose.verbose = true;
        Totals ignored;
        runChild(seed, verbose, ignored, logName.c_str());
        std::ifstream log(logName);
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
        std::cout << "schedule of seed " << seed << " (last 80 of " << lines.size() << " lines; all in " << logName
                  << "):\n";
        // With 200 lines this starts at index 120. The comparison comes first because the unsigned
        // subtraction would wrap round for a log shorter than 80 lines.
        for (size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i)
            std::cout << "  " << lines[i] << "\n";
        // The strict flag is repeated because the verdict can depend on it.
        std::cout << "replay: " << argv[0] << " --seed " << seed << " --verbose"
                  << (options.strictErrors ? " --strict-errors" : "") << "\n";
    }
    // Here a series without a failing seed is the bad result, which shows that the checks missed
    // what they were expected to find.
    if (expectFailure) {
        std::cout << (failing.empty() ? "expected a failing seed, found none\n"
                                      : "found by seed " + std::to_string(failing.front()) + " after " +
                                            std::to_string(ran) + " seeds\n");
        return failing.empty() ? 1 : 0;
    }
    return failing.empty() ? 0 : 1;
}
