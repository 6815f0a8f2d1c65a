// Kelvoro's benchmarks. Each figure is printed next to its floor, the same
// work done by bare Qt or by plain system calls, measured in the same run,
// with the ratio between them. Timings use Google Benchmark; start-up, idle
// CPU and peak memory are taken from child processes (see child_modes.h).
//
//   kelvoro_bench                 everything (about four minutes)
//   kelvoro_bench --child MODE    one child process (used by the above)
//
// KELVORO_BENCH_IDLE_SECONDS (default 20) sets the idle measuring time.

#include "application.h"
#include "calendar_bench.h"
#include "child_modes.h"
#include "form1.h"
#include "notice_file.h"
#include "notice_generator.h"
#include "notice_replace.h"
#include "notice_testing.h"

#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <map>
#include <unistd.h>

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * 1024;

// One generated notice in the forms the benchmarks need: the file for reading, the lines for
// saving and the joined text for plain Qt. The label becomes part of the benchmark names, and the
// report looks its figures up by those names.
struct NoticeSample {
    QString label;      // "64 KiB"
    // The size asked of the generator, also used to pick out the 1 MiB sample; the encoded length
    // may differ.
    size_t size = 0;
    std::string path;   // CP932 file
    notices::LineList lines;
    QString text;       // the same text, for the floors
};

// Benchmark name -> real time per iteration, the fastest of its repetitions.
std::map<std::string, double> g_milliseconds;

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // With repetitions the library also reports mean, median and deviation as runs of
            // their own; these must not be taken for timings.
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            double time = run.GetAdjustedRealTime();
            // The time comes in the unit the benchmark was registered with, and the map holds
            // milliseconds: 2500 us becomes 2.5.
            switch (run.time_unit) {
            case benchmark::kNanosecond: time /= 1e6; break;
            case benchmark::kMicrosecond: time /= 1e3; break;
            case benchmark::kMillisecond: break;
            case benchmark::kSecond: time *= 1e3; break;
            }
            std::string name = run.benchmark_name();
            // Without a slash find() gives npos and min() then erases nothing. A benchmark name
            // must not contain a slash itself, or it would be cut there and the report would not
            // find it.
            name.erase(std::min(name.size(), name.find('/'))); // drops "/repeats:3/real_time"
            // The fastest repetition: other load on the machine only ever adds time.
            const auto known = g_milliseconds.find(name);
            // Three repetitions of 5.2, 5.0 and 5.4 ms leave 5.0.
            if (known == g_milliseconds.end() || time < known->second)
                g_milliseconds[name] = time;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// The text area's settings, so that the floor lays out exactly the same way.
void copyTextAreaSettings(const QPlainTextEdit &from, QPlainTextEdit *to)
{
    // Font, width, wrap modes and scroll bars decide where lines break; a difference in one of
    // them would give the two text areas different amounts of layout work.
    to->setFont(from.font());
    to->setGeometry(from.geometry());
    to->setLineWrapMode(from.lineWrapMode());
    to->setWordWrapMode(from.wordWrapMode());
    to->setHorizontalScrollBarPolicy(from.horizontalScrollBarPolicy());
    to->setVerticalScrollBarPolicy(from.verticalScrollBarPolicy());
}

// Overwrites the file in place and flushes it, with no further steps, as the least a durable save
// can cost. A failure is printed but does not stop the benchmark.
void writeAndSync(const std::string &path, const std::string &bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The order of the tests matters: nothing is written without an open file, and a short write
    // counts as a failure and skips the flush.
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
        std::perror("floor write");
    ::close(fd);
}

// Reads as many bytes as the file had when opened. A file that cannot be opened or examined gives
// an empty string.
std::string readRaw(const std::string &path)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0) {
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t filled = 0;
        // One read() may return less than asked for, so it repeats until the buffer is full.
        while (filled < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (got <= 0)
                break;
            filled += static_cast<size_t>(got);
        }
        // Cuts off the zero bytes left when reading stopped early.
        bytes.resize(filled);
    }
    ::close(fd);
    return bytes;
}

// The editor, shown, as View leaves it.
struct ShownEditor {
    TForm1 editor;
    ShownEditor()
    {
        editor.show();
        // Lets the first show and paint happen here, before a benchmark's timed loop begins.
        QCoreApplication::processEvents();
    }
};

// A window of the editor's size holding one QPlainTextEdit set up like the text area.
struct ShownPlainText {
    QWidget window;
    QPlainTextEdit *edit;
    // Takes its size and settings from an editor that has already been shown, so that the text
    // area's geometry is final when copied.
    explicit ShownPlainText(const TForm1 &like)
    {
        window.resize(like.size());
        // Owned by the window, which deletes it.
        edit = new QPlainTextEdit(&window);
        copyTextAreaSettings(*like.Memo1, edit);
        window.show();
        QCoreApplication::processEvents();
    }
};

// Registers the benchmarks without running them. The lambdas keep references to the samples, so
// the vector must stay alive and unchanged until RunSpecifiedBenchmarks returns; paths built in
// the loop are captured by value.
void registerInProcess(const std::vector<NoticeSample> &samples, const std::string &folder)
{
    for (const NoticeSample &sample : samples) {
        const std::string size = sample.label.toStdString();
        // True for the 1 MiB sample alone, the one the report compares with the extra floors.
        const bool main = sample.size == kMiB;

        // View's work on the text: read, decode, split, fill the text area, paint.
        benchmark::RegisterBenchmark(("open " + size).c_str(), [&sample](benchmark::State &state) {
            ShownEditor shown;
            for (auto _ : state) {
                shown.editor.Memo1->SetLines(notices::ReadNoticeLines(sample.path));
                // repaint() paints before it returns, which keeps the painting inside the timed
                // part; update() would merely queue it.
                shown.editor.repaint();
                state.PauseTiming();
                // Emptied while the clock is paused, so each round starts from an empty text area
                // and the clearing is not counted.
                shown.editor.Memo1->clear();
                QCoreApplication::processEvents();
                state.ResumeTiming();
            }
        })->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

        // Save's work: the rows as laid out, CP932, the safe write with its flushes.
        const std::string savePath = folder + "/save-" + std::to_string(sample.size) + ".TXT";
        benchmark::RegisterBenchmark(("save " + size).c_str(), [&sample, savePath](benchmark::State &state) {
            ShownEditor shown;
            for (auto _ : state) {
                // Filling the text area is opening work, so the clock stands still until the text
                // is in.
                state.PauseTiming();
                shown.editor.Memo1->SetLines(sample.lines);
                QCoreApplication::processEvents();
                state.ResumeTiming();
                // Rows() is called with the clock running, so fetching the laid-out rows counts as
                // part of the save.
                notices::WriteNoticeLines(savePath, shown.editor.Memo1->Rows());
            }
        })->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

        benchmark::RegisterBenchmark(("open floor " + size).c_str(), [&sample](benchmark::State &state) {
            ShownEditor like;
            ShownPlainText shown(like.editor);
            // The editor was needed just for its settings; hidden, it takes no part in the
            // painting that follows.
            like.editor.hide();
            for (auto _ : state) {
                shown.edit->setPlainText(sample.text);
                shown.window.repaint();
                state.PauseTiming();
                shown.edit->clear();
                QCoreApplication::processEvents();
                state.ResumeTiming();
            }
        })->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

        benchmark::RegisterBenchmark(("read " + size).c_str(), [&sample](benchmark::State &state) {
            for (auto _ : state)
                benchmark::DoNotOptimize(notices::ReadNoticeLines(sample.path));
        })->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

        // The floors below have no size in their names, so registering them for each sample would
        // mix three sizes under one name.
        if (!main)
            continue;

        const std::string floorPath = folder + "/floor.TXT";
        benchmark::RegisterBenchmark("save floor: write+fsync", [&sample, floorPath](benchmark::State &state) {
            // Encoded once outside the loop, so the floor holds the write and the flush but no
            // conversion.
            const std::string bytes = notices::EncodeNoticeLines(sample.lines);
            for (auto _ : state)
                writeAndSync(floorPath, bytes);
        })->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

        // What the toolkit itself needs to lay out every paragraph, plus the write.
        benchmark::RegisterBenchmark("save floor: Qt layout of all blocks + write+fsync",
                                     [&sample, floorPath](benchmark::State &state) {
            ShownEditor like;
            ShownPlainText shown(like.editor);
            like.editor.hide();
            const std::string bytes = notices::EncodeNoticeLines(sample.lines);
            for (auto _ : state) {
                state.PauseTiming();
                shown.edit->setPlainText(sample.text);
                QCoreApplication::processEvents();
                state.ResumeTiming();
                QTextDocument *document = shown.edit->document();
                QAbstractTextDocumentLayout *layout = document->documentLayout();
                // A plain text document lays out its blocks when they are first needed; asking for
                // each block's rectangle forces the layout of the whole text, not just of the
                // visible part.
                for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next())
                    layout->blockBoundingRect(block);
                writeAndSync(floorPath, bytes);
            }
        })->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

        benchmark::RegisterBenchmark("read floor: raw bytes", [&sample](benchmark::State &state) {
            for (auto _ : state)
                benchmark::DoNotOptimize(readRaw(sample.path));
        })->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

        // Raw bytes plus one iconv call over all of them: the cost of CP932 itself.
        benchmark::RegisterBenchmark("read floor: raw bytes + iconv", [&sample](benchmark::State &state) {
            iconv_t converter = iconv_open("UTF-8", "CP932");
            std::string out;
            for (auto _ : state) {
                std::string bytes = readRaw(sample.path);
                // A two-byte character of CP932 commonly becomes three bytes of UTF-8 and ASCII
                // stays at one: 1000 such characters take 2000 bytes in and 3000 out, within the
                // 4000 reserved.
                out.resize(bytes.size() * 2);
                // iconv() moves these pointers and counts forward, so they are set afresh for each
                // round.
                char *in = bytes.data();
                size_t inLeft = bytes.size();
                char *to = out.data();
                size_t outLeft = out.size();
                // The call without buffers puts the converter back into its initial state before
                // it is used again.
                iconv(converter, nullptr, nullptr, nullptr, nullptr);
                iconv(converter, &in, &inLeft, &to, &outLeft);
                benchmark::DoNotOptimize(to);
            }
            iconv_close(converter);
        })->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
    }
}

// ---- child processes --------------------------------------------------

QStringList childEnvironment()
{
    QStringList environment = QProcess::systemEnvironment();
    // Children run without a display unless the caller chose a platform, in which case the choice
    // is passed on.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        environment << QStringLiteral("QT_QPA_PLATFORM=offscreen");
    environment << QStringLiteral("QT_LOGGING_RULES=qt.qpa.*=false");
    return environment;
}

// One child process and the time it took to get ready. Destroying it ends the process, so a caller
// may return at any point without leaving children behind.
struct Child {
    QProcess process;
    // Stays at -1 until "ready" has arrived.
    double readyMs = -1;

    bool start(bench::ChildMode mode, bool exitWhenPainted, const QString &folder)
    {
        // The order is fixed: main() looks for the mode in the second argument and the paint flag
        // in the third.
        QStringList arguments{QStringLiteral("--child"), QLatin1String(bench::ChildModeName(mode))};
        if (exitWhenPainted)
            arguments << QStringLiteral("--exit-when-painted");
        // The children look for notice.txt and notice.utf8 in their working directory.
        process.setWorkingDirectory(folder);
        process.setEnvironment(childEnvironment());
        // The child's messages go straight to our stderr, which leaves stdout to the "ready" line.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        // Started before the process, so the figure includes creating it and loading its
        // libraries.
        clock.start();
        process.start(QCoreApplication::applicationFilePath(), arguments);
        QByteArray output;
        // The line may arrive in pieces, so the output is gathered and searched as a whole.
        while (!output.contains("ready\n")) {
            // The minute applies to each wait, not to the sum. A child that exits early also ends
            // the wait with false.
            if (!process.waitForReadyRead(60000)) {
                std::fprintf(stderr, "child %s did not get ready\n", bench::ChildModeName(mode));
                return false;
            }
            output += process.readAllStandardOutput();
        }
        readyMs = clock.nsecsElapsed() / 1e6;
        return true;
    }
    ~Child()
    {
        if (process.state() != QProcess::NotRunning) {
            // Children started without the paint flag run until they are stopped; waiting
            // afterwards collects the ended process.
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

// Nanoseconds on the CPU, summed over all threads of the process.
double cpuNanoseconds(qint64 pid)
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    // Each thread has its own entry; threads that have already ended are no longer listed and drop
    // out of the sum.
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        // The first number in schedstat is the time spent on the CPU, in nanoseconds.
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toDouble();
    }
    return total;
}

double peakResidentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // VmHWM is the highest resident size so far, given in kB: "VmHWM: 204800 kB" gives 200 MiB.
    // Without that line, or once the process is gone, the result is -1.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper of the two middle values, without averaging: of ten,
    // the sixth smallest. No values give 0.
    return values.empty() ? 0 : values[values.size() / 2];
}

struct ProcessFigures {
    double startupMs = 0, startupFloorMs = 0, startupCaptionsFloorMs = 0;
    double idleMs = 0, idleFloorMs = 0, idleTwoWindowsFloorMs = 0, idleSeconds = 0;
    double memoryDateWindowMiB = 0, memoryEditorMiB = 0, memoryFloorMiB = 0, memoryPlainTextMiB = 0;
    double memoryCaptionsFloorMiB = 0;
};

// Measures start-up first, one child at a time, then idle CPU and peak memory on six children
// running side by side. If one of the six does not start, the start-up figures are still returned
// and the others stay at 0.
ProcessFigures measureProcesses(const QString &folder)
{
    ProcessFigures figures;
    std::fprintf(stderr, "start-up: ");
    std::vector<double> program, bare, captions;
    // Eleven rounds, of which the first is thrown away, leave ten values for each median.
    for (int round = 0; round < 11; ++round) {
        // Alternate, so that both see the same state of the machine.
        Child ours, floor, captionsFloor;
        ours.start(bench::ChildMode::Program, true, folder);
        // Waits for the child to be gone, so that it does not compete with the next one for the
        // CPU.
        ours.process.waitForFinished(10000);
        floor.start(bench::ChildMode::BareWindow, true, folder);
        floor.process.waitForFinished(10000);
        captionsFloor.start(bench::ChildMode::BareCaptions, true, folder);
        captionsFloor.process.waitForFinished(10000);
        if (round == 0)
            continue; // warms the caches
        program.push_back(ours.readyMs);
        bare.push_back(floor.readyMs);
        captions.push_back(captionsFloor.readyMs);
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");
    figures.startupMs = median(program);
    figures.startupFloorMs = median(bare);
    figures.startupCaptionsFloorMs = median(captions);

    // Gives 0 when the variable is unset or not a number, so those cases fall back to 20 seconds,
    // as do 0 and negative values.
    figures.idleSeconds = qEnvironmentVariableIntValue("KELVORO_BENCH_IDLE_SECONDS");
    if (figures.idleSeconds <= 0)
        figures.idleSeconds = 20;
    std::fprintf(stderr, "idle CPU and peak memory: %.0f s\n", figures.idleSeconds + 2);
    Child editor, bareWindow, bareTwoWindows, dateWindow, plainText, bareCaptions;
    // Started without the paint flag, so they stay alive to be watched. The chain stops at the
    // first failure, and the destructors end those already running.
    if (!editor.start(bench::ChildMode::ProgramWithEditor, false, folder) ||
        !bareWindow.start(bench::ChildMode::BareWindow, false, folder) ||
        !bareTwoWindows.start(bench::ChildMode::BareTwoWindows, false, folder) ||
        !dateWindow.start(bench::ChildMode::Program, false, folder) ||
        !plainText.start(bench::ChildMode::BarePlainText, false, folder) ||
        !bareCaptions.start(bench::ChildMode::BareCaptions, false, folder))
        return figures;
    QThread::msleep(2000); // let start-up work settle
    // The counters run from the start of each process, so idle time is the difference between two
    // readings; this leaves out start-up.
    const double editorBefore = cpuNanoseconds(editor.process.processId());
    const double bareBefore = cpuNanoseconds(bareWindow.process.processId());
    const double bareTwoBefore = cpuNanoseconds(bareTwoWindows.process.processId());
    QThread::msleep(static_cast<unsigned long>(figures.idleSeconds * 1000));
    figures.idleMs = (cpuNanoseconds(editor.process.processId()) - editorBefore) / 1e6;
    figures.idleFloorMs = (cpuNanoseconds(bareWindow.process.processId()) - bareBefore) / 1e6;
    figures.idleTwoWindowsFloorMs = (cpuNanoseconds(bareTwoWindows.process.processId()) - bareTwoBefore) / 1e6;
    // Being a high-water mark, the value can be read this late and still includes the peak at
    // start-up.
    figures.memoryEditorMiB = peakResidentMiB(editor.process.processId());
    figures.memoryFloorMiB = peakResidentMiB(bareWindow.process.processId());
    figures.memoryDateWindowMiB = peakResidentMiB(dateWindow.process.processId());
    figures.memoryPlainTextMiB = peakResidentMiB(plainText.process.processId());
    figures.memoryCaptionsFloorMiB = peakResidentMiB(bareCaptions.process.processId());
    return figures;
}

// ---- report -----------------------------------------------------------

void printRow(const char *figure, double ours, double floor, const char *unit, double target)
{
    const double ratio = floor > 0 ? ours / floor : 0;
    if (target > 0)
        std::printf("%-52s %10.2f %-4s %10.2f %-4s %7.2fx   <= %.2fx  %s\n", figure, ours, unit, floor, unit, ratio,
                    target, ratio <= target ? "met" : "MISSED");
    else
        std::printf("%-52s %10.2f %-4s %10.2f %-4s %7.2fx   (for comparison)\n", figure, ours, unit, floor, unit,
                    ratio);
}

// The name must be spelled exactly as registered, without the suffix the reporter drops. A
// benchmark that did not run gives -1.
double figure(const std::string &name)
{
    const auto found = g_milliseconds.find(name);
    return found == g_milliseconds.end() ? -1 : found->second;
}

QString cpuModel()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly))
        for (const QByteArray &line : cpuinfo.readAll().split('\n'))
            if (line.startsWith("model name"))
                return QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
    return QStringLiteral("unknown CPU");
}

} // namespace

int main(int argc, char *argv[])
{
    // Decided before anything else, because the child makes its own application object and a
    // process can have just one.
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        bench::ChildMode mode;
        if (!bench::ParseChildMode(argv[2], &mode))
            return 2;
        const bool exitWhenPainted = argc >= 4 && std::strcmp(argv[3], "--exit-when-painted") == 0;
        // With a count of 1, Qt sees the program name and not our own arguments.
        int childArgc = 1;
        return bench::RunChild(childArgc, argv, mode, exitWhenPainted);
    }

    // Must be set before the application is made, as Qt picks its platform then.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        // The user id in the name keeps users of the same temporary folder apart.
        const QByteArray runtime = QDir::tempPath().toUtf8() + "/kelvoro-bench-runtime-" + QByteArray::number(getuid());
        QDir().mkpath(QString::fromUtf8(runtime));
        // Qt expects this directory to be open to its owner alone and warns otherwise.
        QFile::setPermissions(QString::fromUtf8(runtime), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime);
    }
    // Takes the library's own options, such as a filter, out of argv.
    benchmark::Initialize(&argc, argv);
    int qtArgc = 1;
    TApplication application(qtArgc, argv);

    // The work folder lies beside the build, on a real disk, so that the flushes cost what they cost.
    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/kelvoro-bench-XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot create a work folder in %s\n", qPrintable(QDir::currentPath()));
        return 1;
    }
    const std::string folder = work.path().toStdString();

    // Given its full length at once, since the registered benchmarks keep references to the
    // elements.
    std::vector<NoticeSample> samples(3);
    const std::pair<size_t, const char *> sizes[] = {{64 * kKiB, "64 KiB"}, {kMiB, "1 MiB"}, {8 * kMiB, "8 MiB"}};
    for (size_t i = 0; i < samples.size(); ++i) {
        NoticeSample &sample = samples[i];
        sample.size = sizes[i].first;
        sample.label = QLatin1String(sizes[i].second);
        sample.lines = bench::MakeNoticeLines(sample.size);
        sample.path = folder + "/notice-" + std::to_string(sample.size) + ".TXT";
        const std::string bytes = notices::EncodeNoticeLines(sample.lines);
        QFile file(QString::fromStdString(sample.path));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
            return 1;
        // Closed here so that the bytes are in the file before it is copied below or read by a
        // benchmark.
        file.close();
        std::string utf8;
        for (const std::string &line : sample.lines)
            utf8 += line + '\n';
        sample.text = QString::fromStdString(utf8);
        // Just this sample is handed to the child processes, in CP932 for the program and in UTF-8
        // for the plain Qt windows.
        if (sample.size == kMiB) {
            // The children's copies: today's notice is made from notice.txt.
            QFile::copy(QString::fromStdString(sample.path), work.filePath(QStringLiteral("notice.txt")));
            QFile plain(work.filePath(QStringLiteral("notice.utf8")));
            if (!plain.open(QIODevice::WriteOnly) || plain.write(utf8.data(), qint64(utf8.size())) != qint64(utf8.size()))
                return 1;
            std::fprintf(stderr, "1 MiB notice: %zu bytes, %zu lines\n", bytes.size(), sample.lines.size());
        }
    }

    registerInProcess(samples, folder);
    // Also makes the school-years folder and switches this process to Japanese regional settings,
    // before any benchmark runs; the number of notices in the report is known from here on.
    bench::RegisterCalendarBenchmarks(folder);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Runs after the in-process benchmarks, so that the two do not disturb each other's timings.
    const ProcessFigures processes = measureProcesses(work.path());

    std::printf("\nKelvoro against its floor: %s, %d cores, %s, Qt %s, QPA %s\n", qPrintable(cpuModel()),
                QThread::idealThreadCount(), qPrintable(QSysInfo::prettyProductName()), qVersion(),
                qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("%-52s %15s %15s %8s   %s\n", "figure", "Kelvoro", "floor", "ratio", "target");
    printRow("start-up to first paint (vs bare window + label)", processes.startupMs, processes.startupFloorMs, "ms",
             1.15);
    printRow("start-up to first paint (vs bare Qt, same captions)", processes.startupMs,
             processes.startupCaptionsFloorMs, "ms", 0);
    // These names repeat those put together in registerInProcess from a prefix and the sample's
    // label; changing one side alone loses the figure.
    printRow("open 1 MiB notice (vs QPlainTextEdit::setPlainText)", figure("open 1 MiB"),
             figure("open floor 1 MiB"), "ms", 1.3);
    printRow("save 1 MiB notice (vs write+fsync)", figure("save 1 MiB"), figure("save floor: write+fsync"), "ms", 2.0);
    printRow("save 1 MiB notice (vs Qt layout of all + write+fsync)", figure("save 1 MiB"),
             figure("save floor: Qt layout of all blocks + write+fsync"), "ms", 0);
    printRow("read+split 1 MiB (vs raw read)", figure("read 1 MiB"), figure("read floor: raw bytes"), "ms", 2.0);
    printRow("read+split 1 MiB (vs raw read + one iconv call)", figure("read 1 MiB"),
             figure("read floor: raw bytes + iconv"), "ms", 0);
    char idleLabel[80];
    std::snprintf(idleLabel, sizeof idleLabel, "idle CPU over %.0f s, both windows (vs bare + 1 s timer)",
                  processes.idleSeconds);
    printRow(idleLabel, processes.idleMs, processes.idleFloorMs, "ms", 1.5);
    printRow("idle CPU, both windows (vs two bare + text area)", processes.idleMs,
             processes.idleTwoWindowsFloorMs, "ms", 0);
    printRow("peak memory, date window (vs bare window)", processes.memoryDateWindowMiB, processes.memoryFloorMiB,
             "MiB", 1.10);
    printRow("peak memory, date window (vs bare Qt, same captions)", processes.memoryDateWindowMiB,
             processes.memoryCaptionsFloorMiB, "MiB", 0);
    printRow("peak memory, editor with 1 MiB notice (vs bare window)", processes.memoryEditorMiB,
             processes.memoryFloorMiB, "MiB", 1.15);
    printRow("peak memory, editor with 1 MiB (vs QPlainTextEdit + text)", processes.memoryEditorMiB,
             processes.memoryPlainTextMiB, "MiB", 0);

    char calendarLabel[80];
    std::snprintf(calendarLabel, sizeof calendarLabel, "open the calendar, %d notices (vs no marks)",
                  bench::SchoolYearNotices());
    printRow(calendarLabel, figure(bench::CalendarFigureNames::Marked), figure(bench::CalendarFigureNames::Unmarked),
             "ms", 0);
    // The second column here is the whole opening, not a floor, so the ratio reads as a share:
    // 0.25x means that the marks take a quarter of it.
    printRow("  its marks alone: one listing (vs the whole opening)", figure(bench::CalendarFigureNames::Listing),
             figure(bench::CalendarFigureNames::Marked), "ms", 0);
    printRow("  its marks alone (vs bare opendir/readdir)", figure(bench::CalendarFigureNames::Listing),
             figure(bench::CalendarFigureNames::ListingFloor), "ms", 0);
    printRow("first opening, builds the calendar (vs a later one)", figure(bench::CalendarFigureNames::FirstOpen),
             figure(bench::CalendarFigureNames::Marked), "ms", 0);
    printRow("start-up: Qt's Japanese texts (vs start-up to paint)", figure(bench::CalendarFigureNames::Translation),
             processes.startupMs, "ms", 0);

    std::printf("\nScaling (time per MiB should stay flat; open floor: QPlainTextEdit::setPlainText):\n%-10s", "");
    for (const NoticeSample &sample : samples)
        std::printf(" %26s", qPrintable(sample.label));
    std::printf("\n");
    // Just these four kinds are registered for each of the sizes, so each cell of the table has a
    // benchmark behind it.
    for (const char *kind : {"open", "open floor", "read", "save"}) {
        std::printf("%-10s", kind);
        for (const NoticeSample &sample : samples) {
            const double ms = figure(std::string(kind) + " " + sample.label.toStdString());
            // Divides by the size in MiB: 64 KiB is 0.0625 MiB, so 0.5 ms is shown as 8 ms/MiB.
            std::printf(" %9.2f ms (%7.2f ms/MiB)", ms, ms / (double(sample.size) / kMiB));
        }
        std::printf("\n");
    }
    return 0;
}
