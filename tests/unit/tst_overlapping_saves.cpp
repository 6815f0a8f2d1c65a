// PCs that share a notices folder and overlap in time: each "PC" is a
// notice_helper process, stopped by the fault shim at named points of its
// save, View, recovery or leftover removal, while the others go on. Each row
// is a script of such steps; afterwards a clean View must find the expected
// text and the calendar's listing must leave nothing but the notice.
//
// Steps:
//   "X: OP ... [@POINT,...] [+CLIENT] [~SECONDS] [-> OUTCOME]"  start PC X
//        OP: "save NEW AS_READ yes|no" (AS_READ "-": no notice was read),
//            "view" or "marks"; with "->" it is waited for and its outcome
//            compared: a save's "asked kept", "saved", "asked saved",
//            "error"; a View's text name, "none" or "error"; marks "1"/"0"
//   "X paused POINT", "X go POINT", "X waits" (still running after 400 ms),
//   "X kill", "X -> OUTCOME"
//   "put committed|uncommitted|lock|aside TEXT OWNER [old]": a file left beside
//        the notice by OWNER ("dead", "dead2", "live", "other", "otherns"),
//        two days old by the file time with "old"; "rm notice", "rm lock",
//        "same second": every temporary gets one time, whole seconds

#include "notice_file.h"
#include "temporary_name.h"

#include "folder_contents.h"
#include "pc_process.h"

#include <QtTest>

#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pc_texts;

namespace {

// The first eight characters of a machine id stand for the boot and the rest for the pid
// namespace, so "otherns" keeps this PC's first eight and changes only the tail. "dead", "dead2"
// and "live" fall through to this PC's own id.
QString machineOf(const QString &owner)
{
    if (owner == "other")
        return QStringLiteral("00112233aabbccdd");
    const QString here = QString::fromStdString(notices::ThisMachine());
    if (owner == "otherns") // this boot, another pid namespace
        return here.left(8) + QStringLiteral("0badf00d");
    return here;
}

// "live" is the test process itself, which runs as long as the row does. "other" and "otherns" get
// the same pid as "dead": it names no process here, so only the machine id tells code under test
// that it must not judge them by pid. "dead2" differs so that a lock can name one of two dead
// owners.
long pidOf(const QString &owner)
{
    if (owner == "live")
        return ::getpid();
    return owner == "dead2" ? 999999998 : 999999999; // above any pid_max
}

} // namespace

// Each row runs init() and then interleaving(), which hands its steps to runStep() one by one.
// runStep() starts helpers through startPc(), plants files through put() and compares results
// through outcomeOf(). A PC is known by the name in its step: m_pcs holds its process and
// m_operations tells outcomeOf() how to read what it printed.
class TestOverlappingSaves : public QObject {
    Q_OBJECT

private slots:
    void init();
    void interleaving_data();
    void interleaving();

private:
    void runStep(const QString &step);
    void startPc(const QString &pc, QString command);
    QString outcomeOf(const QString &pc);
    void put(const QStringList &words);
    QString path() const { return m_folder->path() + QLatin1Char('/') + kNoticeName; }

    std::unique_ptr<QTemporaryDir> m_folder;
    // Holds the helpers' pause files, apart from m_folder, so that they don't count among the
    // entries checked at the end of a row.
    std::unique_ptr<QTemporaryDir> m_scratch;
    // Declared after the two folders, so the processes are destroyed before the folders they work
    // in.
    std::map<QString, std::unique_ptr<PcProcess>> m_pcs;
    std::map<QString, QString> m_operations; // what each PC runs: save, view, marks
    // Numbers pause paths and planted temporaries. It isn't reset between rows, since only
    // distinct values matter.
    int m_made = 0;
};

void TestOverlappingSaves::init()
{
    // The last row's processes must go first: the assignments below delete the folders they used,
    // and a row that failed midway may have left some running.
    m_pcs.clear();
    m_folder = std::make_unique<QTemporaryDir>();
    m_scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid() && m_scratch->isValid());
    // put() builds owners from this id; without one, a dead process of this PC couldn't be told
    // from one elsewhere.
    if (notices::ThisMachine().empty())
        QSKIP("This machine tells no boot id or pid namespace");
}

void TestOverlappingSaves::interleaving_data()
{
    QTest::addColumn<QString>("before");     // the notice before: a text's name or "none"
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("after");      // what a clean View then finds
    QTest::addColumn<int>("left");           // temporaries left after the calendar's listing

    QTest::newRow("overlapping saves: the later one waits its turn and is asked (no)")
        << "old"
        << QStringList{"A: save a old no @rename", "A paused rename", "B: save b old no", "B waits",
                       "A go rename", "A -> saved", "B -> asked kept"}
        << "a" << 0;
    QTest::newRow("overlapping saves: the later one is asked (yes)")
        << "old"
        << QStringList{"A: save a old no @rename", "A paused rename", "B: save b old yes", "B waits",
                       "A go rename", "A -> saved", "B -> asked saved"}
        << "b" << 0;
    // On this client the old notice is already moved aside when A stops, so C must find the new
    // text in the committed temporary. In the next row the rename replaces the notice in one step,
    // and C still sees the old text.
    QTest::newRow("overlapping saves on SMB clients, a third PC views between the move aside and the rename")
        << "old"
        << QStringList{"A: save a old no @rename +smb,no-noreplace", "A paused rename",
                       "B: save b old no +smb,no-noreplace", "B waits", "C: view -> a", "A go rename", "A -> saved",
                       "B -> asked kept"}
        << "a" << 0;
    QTest::newRow("three PCs: a View between two overlapping saves sees the old text")
        << "old"
        << QStringList{"A: save a old no @rename", "A paused rename", "B: save b old yes", "C: view -> old",
                       "A go rename", "A -> saved", "B -> asked saved", "C: view -> b"}
        << "b" << 0;
    // 172800 seconds are two days. By C's own clock A's temporary looks two days old, yet removing
    // it would lose a save that is still running.
    QTest::newRow("calendar of a PC two days ahead leaves a save's temporary alone")
        << "old"
        << QStringList{"A: save a old no @written", "A paused written", "C: marks ~172800 -> 1", "A go written",
                       "A -> saved"}
        << "a" << 0;
    QTest::newRow("calendar of a PC two days ahead during an SMB replace, then the saver dies")
        << "old"
        << QStringList{"A: save a old no @rename +smb,no-noreplace", "A paused rename", "C: marks ~172800 -> 1",
                       "A kill", "D: view -> a"}
        << "a" << 0;
    QTest::newRow("calendar listing during an SMB replace that ends before the temporary is read")
        << "old"
        << QStringList{"A: save a old no @rename +smb,no-noreplace", "A paused rename", "C: marks @listed",
                       "C paused listed", "A go rename", "A -> saved", "C go listed", "C -> 1"}
        << "a" << 0;
    QTest::newRow("a save's text before its check is never shown or marked")
        << "none"
        << QStringList{"A: save a - no @written", "A paused written", "C: view -> none", "C: marks -> 0",
                       "A go written", "A -> saved"}
        << "a" << 0;
    // A claims to have read x while the folder holds only a committed b. Its own uncommitted text
    // must not be recovered in place of b, and its check then finds a text it didn't read, so it
    // asks.
    QTest::newRow("a save that will be refused: only the committed text is recovered")
        << "old"
        << QStringList{"put committed b other", "rm notice", "A: save a x no @written", "A paused written",
                       "C: view -> b", "A go written", "A -> asked kept"}
        << "b" << 0;
    // With equal file times the age can't order the two texts, so the pid in the lock has to
    // decide. The next row swaps only that pid and expects the other text.
    QTest::newRow("two cut-off replaces in one second: the lock's holder saved last (second)")
        << "old"
        << QStringList{"put committed a dead", "put committed b dead2", "put lock - dead2", "rm notice",
                       "same second", "C: view -> b"}
        << "b" << 0;
    QTest::newRow("two cut-off replaces in one second: the lock's holder saved last (first)")
        << "old"
        << QStringList{"put committed a dead", "put committed b dead2", "put lock - dead", "rm notice",
                       "same second", "C: view -> a"}
        << "a" << 0;
    // The lock names another machine, whose processes can't be looked up from here, so its age is
    // what shows it was abandoned. In the next row the same lock is fresh, and the save has to
    // wait until the lock is removed.
    QTest::newRow("a lock an hour old by the share's clock is taken over")
        << "old" << QStringList{"put lock - other old", "A: save a old no -> saved"} << "a" << 0;
    QTest::newRow("a fresh lock of another PC: the save waits until it goes")
        << "old" << QStringList{"put lock - other", "A: save a old no", "A waits", "rm lock", "A -> saved"} << "a"
        << 0;
    // A died before its rename, so the notice still holds the old text that B says it read, and B
    // saves without being asked. In the next row the notice had already been moved aside, which
    // makes A's committed text the current one, so B is asked.
    QTest::newRow("a save killed while it holds the lock: the next save on this PC goes at once")
        << "old"
        << QStringList{"A: save a old no @rename", "A paused rename", "A kill", "B: save b old no -> saved"}
        << "b" << 0;
    QTest::newRow("SMB replace cut before its rename: another PC's save of the old text is asked")
        << "old"
        << QStringList{"A: save a old no @rename +smb,no-noreplace", "A paused rename", "A kill",
                       "B: save b old no +smb,no-noreplace -> asked kept"}
        << "a" << 0;
    // A gives b as the text it read, which is true only once C's recovery has put b in place.
    // Going ahead of C would make the save ask.
    QTest::newRow("a recovery stopped before its rename: a save waits for it")
        << "old"
        << QStringList{"put committed b dead", "rm notice", "C: view @recover", "C paused recover",
                       "A: save a b no", "A waits", "C go recover", "C -> b", "A -> saved"}
        << "a" << 0;
    QTest::newRow("a leftover removal stopped: a save waits for it")
        << "old"
        << QStringList{"put uncommitted b dead", "C: marks @remove-leftover", "C paused remove-leftover",
                       "A: save a old no", "A waits", "C go remove-leftover", "C -> 1", "A -> saved"}
        << "a" << 0;
    QTest::newRow("a client without RENAME_NOREPLACE recovers a cut-off replace")
        << "old" << QStringList{"put committed b other", "rm notice", "C: view +no-noreplace -> b"} << "b" << 0;
    // The file is two days old and C's clock runs three days behind (259200 seconds), so by that
    // clock the file lies a day in the future. Only a comparison with the share's own time finds
    // it old.
    QTest::newRow("leftovers by the share's clock: a PC three days behind removes an old one")
        << "old" << QStringList{"put uncommitted b other old", "C: marks ~-259200 -> 1"} << "old" << 0;
    QTest::newRow("leftovers by the share's clock: a PC two days ahead keeps a fresh one")
        << "old" << QStringList{"put uncommitted b other", "C: marks ~172800 -> 1"} << "old" << 1;
    QTest::newRow("leftovers: a dead process of another pid namespace is not this PC's to judge")
        << "old" << QStringList{"put uncommitted b otherns", "C: marks -> 1"} << "old" << 1;
    // put() writes pid 1 inside this file and the dead pid into its name. Pid 1 exists on a
    // running system, so the removal expected here depends on the name.
    QTest::newRow("leftovers: a lock that a killed takeover moved aside")
        << "old" << QStringList{"put aside - dead", "C: marks -> 1"} << "old" << 0;
    QTest::newRow("leftovers: a lock another PC's takeover moved aside a moment ago stays")
        << "old" << QStringList{"put aside - other", "C: marks -> 1"} << "old" << 1;
    QTest::newRow("leftovers: a dead process of this PC")
        << "old" << QStringList{"put uncommitted b dead", "put committed a dead", "C: marks -> 1"} << "old" << 0;
}

void TestOverlappingSaves::interleaving()
{
    QFETCH(QString, before);
    QFETCH(QStringList, steps);
    QFETCH(QString, after);
    QFETCH(int, left);

    if (before != "none") {
        // Written directly rather than by a helper, so no lock or temporary comes with it. The
        // file is closed at the end of this block, before the first step starts a process.
        QFile notice(path());
        QVERIFY(notice.open(QIODevice::WriteOnly));
        notice.write(textNamed(before));
    }
    for (const QString &step : steps) {
        runStep(step);
        // A failed QVERIFY or QCOMPARE inside runStep() returns only from runStep(), so without
        // this test the script would run on after a failure.
        if (QTest::currentTestFailed()) {
            qWarning("at step \"%s\"", qPrintable(step));
            return;
        }
    }

    // The View goes first because it may have to recover the notice from a committed temporary,
    // after which the calendar must mark the day. The listing removes leftovers, so the entries
    // are counted only after it.
    startPc(QStringLiteral("check"), QStringLiteral("view"));
    QCOMPARE(outcomeOf(QStringLiteral("check")), after);
    startPc(QStringLiteral("calendar"), QStringLiteral("marks"));
    QCOMPARE(outcomeOf(QStringLiteral("calendar")), after == "none" ? QStringLiteral("0") : QStringLiteral("1"));
    QStringList entries = entriesOf(m_folder->path());
    // removeAll() both counts the notice and takes it out of the list, so the next line counts
    // only other files. With "old" and 1 expected, a folder of the notice and one temporary gives
    // 1 here and 1 below.
    QCOMPARE(entries.removeAll(kNoticeName), after == "none" ? 0 : 1);
    QCOMPARE(entries.size(), left);
}

// The first word picks the kind of step: "put", "rm" and "same" act on the folder, a word ending
// in a colon starts a PC, and any other word must name a PC started earlier in the row.
void TestOverlappingSaves::runStep(const QString &step)
{
    const QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString first = words.first();
    if (first == "put") {
        put(words);
    } else if (first == "rm") {
        const QString name = words.at(1) == "lock" ? QLatin1Char('.') + kNoticeName + QStringLiteral(".lock~")
                                                   : kNoticeName;
        QVERIFY(QFile::remove(m_folder->path() + QLatin1Char('/') + name));
    } else if (first == "same") {
        // Read once before the loop, so that a clock tick between two files can't give them
        // different times.
        const time_t second = ::time(nullptr) - 60;
        for (const QString &entry : entriesOf(m_folder->path())) {
            const timespec times[2] = {{second, 0}, {second, 0}};
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(m_folder->path() + '/' + entry).constData(), times,
                                AT_SYMLINK_NOFOLLOW) == 0);
        }
    } else if (first.endsWith(QLatin1Char(':'))) {
        const QString pc = first.chopped(1);
        // "C: marks ~172800 -> 1" splits into the PC "C", the command "marks ~172800" and the
        // outcome "1". Without an arrow the PC is left running for later steps to deal with.
        const int arrow = step.indexOf(QStringLiteral(" -> "));
        startPc(pc, (arrow < 0 ? step : step.left(arrow)).mid(first.size() + 1));
        if (arrow >= 0)
            QCOMPARE(outcomeOf(pc), step.mid(arrow + 4));
    } else {
        const QString &verb = words.at(1);
        // m_pcs.at() would throw for a name that was never started; this fails the row with a
        // message instead.
        QVERIFY2(m_pcs.count(first) == 1, "no such PC");
        PcProcess &pc = *m_pcs.at(first);
        if (verb == "paused")
            QVERIFY2(pc.waitPaused(words.at(2)), pc.errors().constData());
        else if (verb == "go")
            pc.resume(words.at(2));
        else if (verb == "waits")
            QVERIFY(pc.stillRunningAfter(400));
        else if (verb == "kill")
            pc.kill();
        else if (verb == "->")
            QCOMPARE(outcomeOf(first), words.mid(2).join(QLatin1Char(' ')));
        else
            QFAIL("unknown step");
    }
}

// Words marked @, + or ~ become options wherever they stand; the rest keep their order as the
// operation and its arguments. A save needs all three arguments, since they are taken by position.
// "save a old no @rename +smb,no-noreplace" gives one pause point, the client "smb,no-noreplace"
// as a single string, and four plain words.
void TestOverlappingSaves::startPc(const QString &pc, QString command)
{
    PcOptions options;
    QStringList words;
    for (const QString &word : command.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word.startsWith(QLatin1Char('@')))
            options.pauseAt = word.mid(1).split(QLatin1Char(','));
        else if (word.startsWith(QLatin1Char('+')))
            options.client = word.mid(1);
        else if (word.startsWith(QLatin1Char('~')))
            options.clockOffset = word.mid(1).toLongLong();
        else
            words << word;
    }
    QStringList arguments;
    const QString &operation = words.first();
    if (operation == "save") {
        arguments = saveArguments(path(), words.at(1), words.at(2), words.at(3));
    } else if (operation == "view") {
        arguments << QStringLiteral("view-bytes") << path();
    } else {
        arguments << QStringLiteral("marks") << m_folder->path() << kNoticeName;
    }
    m_operations[pc] = operation;
    // A row may start the same PC twice, as "C" in the three-PC row. The number gives each run its
    // own pause path, so the second can't meet what the first left there.
    auto process = std::make_unique<PcProcess>(m_scratch->path() + QStringLiteral("/pause-") + pc +
                                                   QString::number(++m_made),
                                               options);
    process->start(arguments);
    // Drops the process that an earlier step started under the same name.
    m_pcs[pc] = std::move(process);
}

// Waits for the helper to end and turns its output into the word a step compares with. The PC must
// have been started, as at() throws otherwise. Empty output returns the error output in its place,
// so that the failed comparison shows the cause.
QString TestOverlappingSaves::outcomeOf(const QString &pc)
{
    const QByteArray output = m_pcs.at(pc)->finish();
    QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return QStringLiteral("no output: ") + QString::fromUtf8(m_pcs.at(pc)->errors());
    if (lines.first() == "error")
        return QStringLiteral("error");
    const QString &operation = m_operations.at(pc);
    // A View prints "none" or the text in hex after three leading characters, which mid(3) cuts
    // off before decoding.
    if (operation == "view")
        return lines.first() == "none" ? lines.first() : nameOfText(QByteArray::fromHex(lines.first().mid(3).toLatin1()));
    // The mark is on the second line. value() gives an empty string when that line is absent, so
    // the comparison fails rather than the index.
    if (operation == "marks")
        return lines.value(1);
    // A save prints one word a line, so "asked" and "kept" become "asked kept".
    return lines.join(QLatin1Char(' '));
}

// Plants what a process of the given owner would leave behind. The owner is written as machine id
// and pid into the name, the content or both, depending on the kind; the text matters only for the
// two kinds of temporaries.
void TestOverlappingSaves::put(const QStringList &words)
{
    const QString &kind = words.at(1);
    const QByteArray text = textNamed(words.at(2));
    const QString &owner = words.at(3);
    const bool old = words.size() > 4 && words.at(4) == "old";
    QString name;
    QByteArray content = text;
    const QString who = machineOf(owner) + QLatin1Char('-') + QString::number(pidOf(owner));
    if (kind == "aside") {
        name = QLatin1Char('.') + kNoticeName + QStringLiteral(".lock-") + who + QStringLiteral("-0123456789abcdef~");
        content = (machineOf(owner) + QStringLiteral(" 1 0123456789abcdef\n")).toLatin1();
    } else if (kind == "lock") {
        name = QLatin1Char('.') + kNoticeName + QStringLiteral(".lock~");
        content = (machineOf(owner) + QLatin1Char(' ') + QString::number(pidOf(owner)) +
                   QStringLiteral(" 0123456789abcdef\n")).toLatin1();
    } else {
        // The name carries owner, number, byte count and CRC-32, with both numbers in hex padded
        // to eight digits. For number 10 and a text of 5 bytes the part after the owner starts
        // "-0000000a-5-". Size and checksum are taken from the real text, so the file passes as
        // completely written; only the ending tells committed from uncommitted.
        name = QStringLiteral(".%1.%2-%3-%4-%5%6")
                   .arg(kNoticeName, who, QStringLiteral("%1").arg(++m_made, 8, 16, QLatin1Char('0')))
                   .arg(text.size())
                   .arg(QStringLiteral("%1").arg(notices::Crc32(text.toStdString()), 8, 16, QLatin1Char('0')))
                   .arg(kind == "committed" ? QStringLiteral("~") : QStringLiteral(".w~"));
    }
    const QString file = m_folder->path() + QLatin1Char('/') + name;
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(content);
    // Closing flushes the content. A write after utimensat() would set the file time back to now.
    out.close();
    if (old) {
        const time_t twoDaysAgo = ::time(nullptr) - 2 * 24 * 3600;
        const timespec times[2] = {{twoDaysAgo, 0}, {twoDaysAgo, 0}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0) == 0);
    }
}

QTEST_GUILESS_MAIN(TestOverlappingSaves)
#include "tst_overlapping_saves.moc"
