// Opening bad notice files: each is read by ReadNoticeLines in a child
// process, so that a crash shows as a signal, a hang as a timeout and the
// memory the read took as the child's peak resident size.

#include "notice_file.h"

#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Content {
    RepeatedCp932Lines, // a CP932 notice line, CR LF, over and over
    RandomBytes,
    RandomBytesWithoutNul, // a NUL would end the text early
    TextAroundRandomBytes, // a CP932 line, random bytes without NUL, a CP932 line
    OnlyCr,
    OnlyNul,
    Cp932CutInCharacter, // CP932 lines, the last one cut after a lead byte
    OneLongLine,
};

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kSecondsAllowed = 120; // far above any sound read; a hang is caught, not timed

// 今日の連絡：体育館に集合してください。 in CP932.
const QByteArray kCp932Line = QByteArray::fromHex(
    "8DA193FA82CC9841978D814691CC88E78AD982C98F578D8782B582C482AD82BE82B382A28142");
const QString kUtf8Line = QStringLiteral("今日の連絡：体育館に集合してください。");

QByteArray makeContent(Content content, qint64 size)
{
    QByteArray bytes;
    bytes.reserve(size + kCp932Line.size() + 2);
    std::mt19937 random(20100409);
    const auto appendRandom = [&](qint64 count, bool withNul) {
        for (qint64 i = 0; i < count; ++i)
            bytes.append(static_cast<char>(withNul ? random() % 256 : 1 + random() % 255));
    };
    switch (content) {
    case Content::RepeatedCp932Lines:
        while (bytes.size() < size)
            bytes.append(kCp932Line).append("\r\n");
        break;
    case Content::RandomBytes:
        appendRandom(size, true);
        break;
    case Content::RandomBytesWithoutNul:
        appendRandom(size, false);
        break;
    case Content::TextAroundRandomBytes:
        bytes.append(kCp932Line).append("\r\n");
        appendRandom(size, false);
        bytes.append("\r\n").append(kCp932Line).append("\r\n");
        break;
    case Content::OnlyCr:
        bytes.fill('\r', size);
        break;
    case Content::OnlyNul:
        bytes.fill('\0', size);
        break;
    case Content::Cp932CutInCharacter:
        while (bytes.size() < size)
            bytes.append(kCp932Line).append("\r\n");
        bytes.append(kCp932Line.left(5)); // 今日 and the lead byte of の
        break;
    case Content::OneLongLine:
        while (bytes.size() < size)
            bytes.append(kCp932Line);
        break;
    }
    return bytes;
}

struct ReadOutcome {
    bool finished = false;      // exited by itself within the time allowed
    int signal = 0;             // the signal that ended it, if any
    QString failure;            // an exception's message, if one was thrown
    qint64 lineCount = 0;
    qint64 malformedLines = 0;  // lines that are not well-formed UTF-8
    qint64 linesWithBreaks = 0; // lines holding CR, LF or NUL
    QString firstLine;
    QString lastLine;
    qint64 peakGrowth = 0;      // bytes of resident memory the read added at its peak
};

qint64 statusField(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

bool isWellFormedUtf8(const std::string &line)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
    return !decoder.hasError();
}

// Runs in the child: reads the file and writes a report to fd.
[[noreturn]] void readInChild(const std::string &path, int fd)
{
    // Writing 5 resets the peak resident size to the current one.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    const bool peakReset = clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
    clearRefs.close();
    const qint64 before = peakReset ? statusField("VmRSS") : statusField("VmHWM");

    QByteArray report;
    QDataStream out(&report, QIODevice::WriteOnly);
    try {
        const notices::LineList lines = notices::ReadNoticeLines(path);
        const qint64 peak = statusField("VmHWM");
        qint64 malformed = 0;
        qint64 withBreaks = 0;
        for (const std::string &line : lines) {
            malformed += isWellFormedUtf8(line) ? 0 : 1;
            withBreaks += line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos ? 0 : 1;
        }
        out << QString() << qint64(lines.size()) << malformed << withBreaks
            << (lines.empty() ? QString() : QString::fromStdString(lines.front()))
            << (lines.empty() ? QString() : QString::fromStdString(lines.back())) << peak - before;
    } catch (const std::exception &error) {
        out << QString::fromUtf8(error.what());
    }
    const char *data = report.constData();
    qsizetype left = report.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written <= 0)
            break;
        data += written;
        left -= written;
    }
    ::_exit(0);
}

ReadOutcome readInChildProcess(const QString &path)
{
    int fds[2];
    if (::pipe(fds) != 0)
        qFatal("pipe failed");
    const std::string nativePath = path.toStdString();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        readInChild(nativePath, fds[1]);
    }
    ::close(fds[1]);

    ReadOutcome outcome;
    QByteArray report;
    QDeadlineTimer deadline(kSecondsAllowed * 1000);
    bool timedOut = false;
    for (;;) {
        pollfd watch{fds[0], POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(qMax<qint64>(0, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            timedOut = true;
            break;
        }
        char buffer[65536];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        report.append(buffer, got);
    }
    ::close(fds[0]);
    if (timedOut)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.finished = !timedOut && WIFEXITED(status);
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (outcome.finished && !report.isEmpty()) {
        QDataStream in(report);
        in >> outcome.failure;
        if (outcome.failure.isEmpty())
            in >> outcome.lineCount >> outcome.malformedLines >> outcome.linesWithBreaks >> outcome.firstLine >>
                outcome.lastLine >> outcome.peakGrowth;
    }
    return outcome;
}

} // namespace

class TestBadInputs : public QObject {
    Q_OBJECT

private slots:
    void opensWithinBounds_data();
    void opensWithinBounds();
};

void TestBadInputs::opensWithinBounds_data()
{
    QTest::addColumn<int>("content");
    QTest::addColumn<qint64>("size");
    // Lines the file must give, or -1 where random bytes leave it open.
    QTest::addColumn<qint64>("expectedLines");
    // The first and last line, where the file holds readable text there.
    QTest::addColumn<QString>("expectedFirst");
    QTest::addColumn<QString>("expectedLast");
    // Resident memory the read may add: this many bytes per file byte, plus 16 MiB.
    QTest::addColumn<int>("memoryPerByte");

    const qint64 lineBytes = kCp932Line.size() + 2;
    const qint64 hundredMiBLines = (100 * kMiB + lineBytes - 1) / lineBytes;
    // A text file: its bytes, their UTF-8 text and its lines are held at once,
    // and the UTF-8 of two-byte CP932 characters is 1.5 times as long.
    QTest::newRow("100 MiB CP932 notice") << int(Content::RepeatedCp932Lines) << 100 * kMiB << hundredMiBLines
                                          << kUtf8Line << kUtf8Line << 6;
    QTest::newRow("8 MiB line without a line end")
        << int(Content::OneLongLine) << 8 * kMiB << qint64(1) << QString() << QString() << 6;
    // Each undecodable byte becomes U+FFFD, three bytes of UTF-8.
    QTest::newRow("4 MiB of random bytes")
        << int(Content::RandomBytes) << 4 * kMiB << qint64(-1) << QString() << QString() << 16;
    QTest::newRow("4 MiB of random bytes without NUL")
        << int(Content::RandomBytesWithoutNul) << 4 * kMiB << qint64(-1) << QString() << QString() << 16;
    QTest::newRow("text around 1 MiB of random bytes") << int(Content::TextAroundRandomBytes) << kMiB << qint64(-1)
                                                       << kUtf8Line << kUtf8Line << 16;
    // Every CR is an empty line: one string object per file byte.
    QTest::newRow("4 MiB of only CR") << int(Content::OnlyCr) << 4 * kMiB << 4 * kMiB << QString() << QString()
                                      << 80;
    QTest::newRow("4 MiB of only NUL") << int(Content::OnlyNul) << 4 * kMiB << qint64(0) << QString() << QString()
                                       << 2;
    const qint64 cutLines = (kMiB + lineBytes - 1) / lineBytes + 1;
    QTest::newRow("CP932 cut inside a two-byte character")
        << int(Content::Cp932CutInCharacter) << kMiB << cutLines << kUtf8Line
        << QStringLiteral("今日") + QChar(0xFFFD) << 6;
}

void TestBadInputs::opensWithinBounds()
{
    QFETCH(int, content);
    QFETCH(qint64, size);
    QFETCH(qint64, expectedLines);
    QFETCH(QString, expectedFirst);
    QFETCH(QString, expectedLast);
    QFETCH(int, memoryPerByte);

    QTemporaryDir folder;
    QVERIFY2(folder.isValid(), qPrintable(folder.errorString()));
    const QString path = folder.filePath(QStringLiteral("2010-04-09.TXT"));
    {
        const QByteArray bytes = makeContent(Content(content), size);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    const qint64 fileSize = QFileInfo(path).size();

    const ReadOutcome outcome = readInChildProcess(path);
    QVERIFY2(outcome.signal == 0, qPrintable(QStringLiteral("the reader died of signal %1").arg(outcome.signal)));
    QVERIFY2(outcome.finished, "the reader did not finish in time");
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));

    QCOMPARE(outcome.malformedLines, qint64(0));
    QCOMPARE(outcome.linesWithBreaks, qint64(0));
    if (expectedLines >= 0)
        QCOMPARE(outcome.lineCount, expectedLines);
    if (!expectedFirst.isEmpty())
        QCOMPARE(outcome.firstLine, expectedFirst);
    if (!expectedLast.isEmpty())
        QCOMPARE(outcome.lastLine, expectedLast);

    const qint64 allowed = memoryPerByte * fileSize + 16 * kMiB;
    qInfo("%s: %lld lines, peak memory growth %.1f MiB for %.1f MiB of file (allowed %.1f MiB)",
          QTest::currentDataTag(), static_cast<long long>(outcome.lineCount), outcome.peakGrowth / double(kMiB),
          fileSize / double(kMiB), allowed / double(kMiB));
    QVERIFY2(outcome.peakGrowth > 0, "the child's peak memory could not be read");
    QVERIFY2(outcome.peakGrowth <= allowed, "the reader's memory is out of proportion to the file");
}

QTEST_GUILESS_MAIN(TestBadInputs)
#include "tst_bad_inputs.moc"
