// A save held at one of its file calls for longer than the lock's stale
// time, as when a laptop's Wi-Fi drops mid-save and the call is delivered
// when the link comes back, or its lid is closed: meanwhile a PC of another
// machine id takes the lock over and saves, and only then does the held call
// go on (its boot clock has jumped ahead meanwhile). Every call from the
// lock's making to the report is held in turn, on a local disk, on an
// sshfs-like client (no RENAME_NOREPLACE; hard links) and on an SMB-like one
// (no RENAME_NOREPLACE, no hard links; a rename removes an existing target).
// and with the late save on an sshfs-like client while the other PC is on an
// SMB-like one.
// Whatever the order: a user told the text was saved still has it in place
// unless the other answered yes over it, the notice holds one complete saved
// text, and the calendar's listing leaves nothing but the notice. Each held
// call is also let go with the save killed at its next call, so that
// nothing the late call moved is put back by the save itself.
//
// Then a share that pauses while a save waiting for a lock reads the share's
// clock: the pause counts once, and the live lock is waited for.
//
// Then a save's release held past the stale time while another PC holds the
// lock it took over: the release leaves that lock in place.
//
// Then a client that answers "no such file" from its cache: a save whose
// look and check find no notice never replaces the one that is there.

#include "temporary_name.h"

#include "folder_contents.h"
#include "pc_process.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pc_texts;

namespace {

// Longer than the lock's stale time, as a held call counts on the holder's clock.
constexpr qint64 kHeldSeconds = 35;

// Runs a notice_helper to its end: its output lines joined by spaces ("saved",
// "asked kept", "asked saved"), "error", or what went wrong.
QString outcomeOf(PcProcess &pc)
{
    const QByteArray output = pc.finish();
    QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return QStringLiteral("no output: ") + QString::fromUtf8(pc.errors());
    return lines.first() == "error" ? lines.first() : lines.join(QLatin1Char(' '));
}

bool toldSaved(const QString &outcome) { return outcome == "saved" || outcome == "asked saved"; }

} // namespace

class TestLateRenames : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void delayTable_data();
    void delayTable();
    void pausedProbe();
    void latePutIntoFreePlace();
    void lateRelease();
    void cachedMiss_data();
    void cachedMiss();

private:
    QString path() const { return m_folder->path() + QLatin1Char('/') + kNoticeName; }
    QByteArray lockPath() const
    {
        return QFile::encodeName(m_folder->path() + QStringLiteral("/.") + kNoticeName + QStringLiteral(".lock~"));
    }
    // Gives the lock the time the share's clock had seconds ago: true when it could.
    bool ageLock(time_t seconds) const
    {
        const timespec ago[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        return ::utimensat(AT_FDCWD, lockPath().constData(), ago, 0) == 0;
    }
    // A PC of another machine id: a pid namespace of its own.
    static QStringList otherMachine()
    {
        return {QStringLiteral("unshare"), QStringLiteral("--pid"), QStringLiteral("--fork"),
                QStringLiteral("--kill-child")};
    }
    void writeNotice(const QString &name);
    // Runs notice_helper with arguments to its end, with options.
    QString run(const QStringList &arguments, PcOptions options = {});
    QString viewed();

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QTemporaryDir> m_scratch;
    int m_started = 0;
};

void TestLateRenames::initTestCase()
{
    if (notices::ThisMachine().empty())
        QSKIP("This machine tells no boot id or pid namespace");
    if (::geteuid() != 0)
        QSKIP("Another machine id needs a pid namespace of its own, which only root makes here");
}

void TestLateRenames::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid() && m_scratch->isValid());
}

void TestLateRenames::writeNotice(const QString &name)
{
    QFile notice(path());
    QVERIFY(notice.open(QIODevice::WriteOnly));
    QCOMPARE(notice.write(textNamed(name)), textNamed(name).size());
}

QString TestLateRenames::run(const QStringList &arguments, PcOptions options)
{
    PcProcess pc(m_scratch->path() + QStringLiteral("/run") + QString::number(++m_started), options);
    pc.start(arguments);
    return outcomeOf(pc);
}

QString TestLateRenames::viewed()
{
    PcProcess pc(m_scratch->path() + QStringLiteral("/view") + QString::number(++m_started), {});
    pc.start({QStringLiteral("view-bytes"), path()});
    const QString line = QString::fromUtf8(pc.finish()).section(QLatin1Char('\n'), 0, 0);
    return line == "none" ? line : nameOfText(QByteArray::fromHex(line.mid(3).toLatin1()));
}

void TestLateRenames::delayTable_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("otherClient"); // the client of the PC that takes the lock over
    QTest::addColumn<int>("call"); // the call held, numbered as the shim's trace numbers them
    QTest::addColumn<bool>("killed"); // the save is killed at its next call after the held one

    // The calls of one save, listed by the shim's trace; held from the one
    // after the lock's making to the last.
    const QString sshfs = QStringLiteral("no-noreplace");
    const QString smb = QStringLiteral("smb,no-noreplace");
    const std::pair<QString, QString> pairs[] = {{QString(), QString()}, {sshfs, sshfs}, {smb, smb}, {sshfs, smb}};
    for (const auto &[client, otherClient] : pairs) {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString notice = folder.path() + QLatin1Char('/') + kNoticeName;
        QFile file(notice);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(textNamed(QStringLiteral("old")));
        file.close();
        PcOptions options;
        options.client = client;
        options.trace = true;
        PcProcess pc(folder.path() + QStringLiteral("/pause"), options);
        pc.start(saveArguments(notice, QStringLiteral("a"), QStringLiteral("old"), QStringLiteral("no")));
        QCOMPARE(outcomeOf(pc), QStringLiteral("saved"));
        int first = 0, last = 0, firstMove = 0;
        QMap<int, QString> calls;
        const QRegularExpression traced(QStringLiteral("^fault-shim: call any#(\\d+) \\S+ (\\S+) (.*)$"));
        for (const QString &line : QString::fromUtf8(pc.errors()).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = traced.match(line);
            if (!match.hasMatch())
                continue;
            const int number = match.captured(1).toInt();
            QString subject = match.captured(3);
            subject.replace(folder.path() + QLatin1Char('/'), QString());
            calls[number] = match.captured(2) + QLatin1Char(' ') + subject;
            if (first == 0 && subject.endsWith(QLatin1String(".lock~")) && match.captured(2).startsWith("open"))
                first = number + 1;
            if (firstMove == 0 && first > 0 && match.captured(2).startsWith("rename"))
                firstMove = number;
            last = std::max(last, number);
        }
        QVERIFY2(first > 0, "the trace shows no lock being made");
        QString clientName = client.isEmpty() ? QStringLiteral("local disk") : client;
        if (otherClient != client)
            clientName += QStringLiteral(" beside ") + otherClient;
        for (int call = first; call <= last; ++call)
            // Killed from the move aside on: before it, a killed save has moved nothing.
            for (const bool killed : {false, true})
                if (!killed || (firstMove > 0 && call >= firstMove && call < last))
                    QTest::addRow("%s, call %d (%s)%s", qPrintable(clientName), call, qPrintable(calls.value(call)),
                                  killed ? ", then killed" : "")
                        << client << otherClient << call << killed;
    }
}

void TestLateRenames::delayTable()
{
    QFETCH(QString, client);
    QFETCH(QString, otherClient);
    QFETCH(int, call);
    QFETCH(bool, killed);
    writeNotice(QStringLiteral("old"));

    const QString point = QStringLiteral("call#") + QString::number(call);
    const QString next = QStringLiteral("call#") + QString::number(call + 1);
    PcOptions late;
    late.client = client;
    late.pauseAt = {point};
    if (killed)
        late.pauseAt << next;
    late.pauseSleeps = kHeldSeconds;
    PcProcess a(m_scratch->path() + QStringLiteral("/a"), late);
    a.start(saveArguments(path(), QStringLiteral("a"), QStringLiteral("old"), QStringLiteral("no")));
    const bool held = a.waitPaused(point);
    if (!held)
        qWarning("this run of the save made fewer calls: nothing was held");

    // The share's clock has gone on meanwhile: the lock looks a minute old.
    // The save's other thread may still be making it, named as it is made.
    QFile lockFile(QString::fromLocal8Bit(lockPath()));
    for (QDeadlineTimer deadline(2000); !deadline.hasExpired() && lockFile.size() == 0;)
        QThread::msleep(5);
    ageLock(60);

    PcOptions another;
    another.client = otherClient;
    another.wrapper = otherMachine();
    const QString b = run(saveArguments(path(), QStringLiteral("b"), QStringLiteral("old"), QStringLiteral("yes")),
                          another);
    if (held)
        a.resume(point);
    QString aOutcome;
    if (killed && held && a.waitPaused(next)) {
        a.kill();
        aOutcome = QStringLiteral("killed");
    } else {
        aOutcome = outcomeOf(a);
    }

    const QStringList outcomes{QStringLiteral("saved"), QStringLiteral("asked saved"), QStringLiteral("asked kept"),
                               QStringLiteral("error"), QStringLiteral("killed")};
    QVERIFY2(outcomes.contains(aOutcome), qPrintable(aOutcome));
    QVERIFY2(outcomes.contains(b), qPrintable(b));
    const QString final = viewed();
    const QString story = QStringLiteral("A: %1, B: %2, notice: %3").arg(aOutcome, b, final);
    // Nobody's saved text is lost unless the other answered yes over it.
    if (toldSaved(aOutcome))
        QVERIFY2(final == "a" || b == "asked saved", qPrintable(story));
    if (toldSaved(b))
        QVERIFY2(final == "b", qPrintable(story)); // A answers no
    // One complete text, and only a saved one (a save killed after its put
    // may leave its text, though its user was told nothing).
    QVERIFY2(final == "old" || (final == "a" && (toldSaved(aOutcome) || aOutcome == "killed")) ||
                 (final == "b" && toldSaved(b)),
             qPrintable(story));

    QCOMPARE(run({QStringLiteral("marks"), m_folder->path(), kNoticeName}), QStringLiteral("ok 1"));
    QCOMPARE(entriesOf(m_folder->path()), QStringList{kNoticeName});
}

void TestLateRenames::pausedProbe()
{
    writeNotice(QStringLiteral("old"));

    // A holds a fresh lock, about to move the notice aside.
    PcOptions holding;
    holding.pauseAt = {QStringLiteral("aside")};
    PcProcess a(m_scratch->path() + QStringLiteral("/a"), holding);
    a.start(saveArguments(path(), QStringLiteral("a"), QStringLiteral("old"), QStringLiteral("no")));
    QVERIFY(a.waitPaused(QStringLiteral("aside")));

    // The share pauses 16 s as B, waiting for A's lock, reads the share's
    // clock: the lock looks 16 s old when the probe is made, and B's own
    // clock has gone on by as much when the probe returns.
    QVERIFY(ageLock(16));
    PcOptions waiting;
    waiting.pauseAt = {QStringLiteral("probe"), QStringLiteral("lock-busy#2")};
    waiting.pauseSleeps = 16;
    waiting.wrapper = otherMachine();
    PcProcess b(m_scratch->path() + QStringLiteral("/b"), waiting);
    b.start(saveArguments(path(), QStringLiteral("b"), QStringLiteral("old"), QStringLiteral("no")));
    QVERIFY(b.waitPaused(QStringLiteral("probe")));
    b.resume(QStringLiteral("probe"));
    // B finds the lock live and tries it again; had it counted the pause
    // twice (32 s), it would have taken A's lock over and saved.
    QVERIFY2(b.waitPaused(QStringLiteral("lock-busy#2")), "B took a live lock over");

    a.resume(QStringLiteral("aside"));
    QCOMPARE(outcomeOf(a), QStringLiteral("saved"));
    b.resume(QStringLiteral("lock-busy#2"));
    QCOMPARE(outcomeOf(b), QStringLiteral("asked kept"));
    QCOMPARE(viewed(), QStringLiteral("a"));
    QCOMPARE(entriesOf(m_folder->path()), QStringList{kNoticeName});
}

void TestLateRenames::latePutIntoFreePlace()
{
    // A, on an sshfs-like client, makes the day's first notice; its hard
    // link of the new text is held past the lock's stale time.
    PcOptions late;
    late.client = QStringLiteral("no-noreplace");
    late.pauseAt = {QStringLiteral("rename")};
    late.pauseSleeps = kHeldSeconds;
    PcProcess a(m_scratch->path() + QStringLiteral("/a"), late);
    a.start(saveArguments(path(), QStringLiteral("a"), QStringLiteral("-"), QStringLiteral("no")));
    QVERIFY(a.waitPaused(QStringLiteral("rename")));
    QVERIFY(ageLock(60));

    // B, on an SMB-like client, takes the lock over and finds no notice; A's
    // link arrives just before B's rename, which removes a target it meets.
    PcOptions taker;
    taker.client = QStringLiteral("smb,no-noreplace");
    taker.pauseAt = {QStringLiteral("rename")};
    taker.wrapper = otherMachine();
    PcProcess b(m_scratch->path() + QStringLiteral("/b"), taker);
    b.start(saveArguments(path(), QStringLiteral("b"), QStringLiteral("-"), QStringLiteral("no")));
    QVERIFY(b.waitPaused(QStringLiteral("rename")));
    a.resume(QStringLiteral("rename"));
    const QString aOutcome = outcomeOf(a);
    b.resume(QStringLiteral("rename"));
    const QString bOutcome = outcomeOf(b);

    const QString final = viewed();
    const QString story = QStringLiteral("A: %1, B: %2, notice: %3").arg(aOutcome, bOutcome, final);
    QVERIFY2(!(toldSaved(aOutcome) && toldSaved(bOutcome)), qPrintable(story));
    if (toldSaved(aOutcome))
        QVERIFY2(final == "a", qPrintable(story));
    if (toldSaved(bOutcome))
        QVERIFY2(final == "b", qPrintable(story));
    QCOMPARE(run({QStringLiteral("marks"), m_folder->path(), kNoticeName}), QStringLiteral("ok 1"));
    QCOMPARE(entriesOf(m_folder->path()), QStringList{kNoticeName});
}

void TestLateRenames::lateRelease()
{
    writeNotice(QStringLiteral("old"));

    // A, on an SMB-like client, saves; its release (a process apart) is held
    // past the lock's stale time, after A has read its lock back.
    PcOptions late;
    late.client = QStringLiteral("smb,no-noreplace");
    late.pauseAt = {QStringLiteral("unlock")};
    late.pauseSleeps = kHeldSeconds;
    PcProcess a(m_scratch->path() + QStringLiteral("/a"), late);
    a.start(saveArguments(path(), QStringLiteral("a"), QStringLiteral("old"), QStringLiteral("no")));
    QVERIFY(a.waitPaused(QStringLiteral("unlock")));
    const QList<qint64> releasing = a.descendants();
    QVERIFY(ageLock(60));

    // B, of another machine, takes the stale lock over and holds it, about
    // to move the notice aside, when A's release lands.
    PcOptions taker;
    taker.client = QStringLiteral("smb,no-noreplace");
    taker.pauseAt = {QStringLiteral("aside")};
    taker.wrapper = otherMachine();
    PcProcess b(m_scratch->path() + QStringLiteral("/b"), taker);
    b.start(saveArguments(path(), QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("no")));
    QVERIFY(b.waitPaused(QStringLiteral("aside")));
    QFile held(QString::fromLocal8Bit(lockPath()));
    QVERIFY(held.open(QIODevice::ReadOnly));
    const QByteArray takersLine = held.readAll();
    held.close();

    a.resume(QStringLiteral("unlock"));
    QCOMPARE(outcomeOf(a), QStringLiteral("saved"));
    QVERIFY2(PcProcess::waitEnded(releasing), "A's release did not end");
    // A removal by name would have removed B's lock: a third PC could then
    // have saved beside B.
    QVERIFY2(held.open(QIODevice::ReadOnly), "A's late release removed the lock B holds");
    QCOMPARE(held.readAll(), takersLine);
    held.close();

    b.resume(QStringLiteral("aside"));
    QCOMPARE(outcomeOf(b), QStringLiteral("saved"));
    QCOMPARE(viewed(), QStringLiteral("b"));
    QCOMPARE(run({QStringLiteral("marks"), m_folder->path(), kNoticeName}), QStringLiteral("ok 1"));
    QCOMPARE(entriesOf(m_folder->path()), QStringList{kNoticeName});
}

void TestLateRenames::cachedMiss_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("after");

    for (const QString &client : {QString(), QStringLiteral("no-noreplace"), QStringLiteral("smb,no-noreplace")}) {
        const QString name = client.isEmpty() ? QStringLiteral("local disk") : client;
        QTest::addRow("%s, answered no", qPrintable(name)) << client << "no" << "asked kept" << "old";
        QTest::addRow("%s, answered yes", qPrintable(name)) << client << "yes" << "asked saved" << "a";
    }
}

void TestLateRenames::cachedMiss()
{
    QFETCH(QString, client);
    QFETCH(QString, answer);
    QFETCH(QString, outcome);
    QFETCH(QString, after);
    writeNotice(QStringLiteral("old"));

    // Another PC has just made the notice; this PC's client still says there is none.
    PcOptions stale;
    stale.client = client.isEmpty() ? QStringLiteral("misses") : client + QStringLiteral(",misses");
    QCOMPARE(run(saveArguments(path(), QStringLiteral("a"), QStringLiteral("-"), answer), stale), outcome);
    QCOMPARE(viewed(), after);
    QCOMPARE(entriesOf(m_folder->path()), QStringList{kNoticeName});
}

QTEST_GUILESS_MAIN(TestLateRenames)
#include "tst_late_renames.moc"
