// Kill during save: notice_helper saves two large notices in turn and is
// killed with SIGKILL at random moments. After every kill the notice must be
// the complete text of the last finished save or of the interrupted one.
// A kill before the rename leaves the temporary behind: complete or not, it
// never passes for the notice, and the calendar's listing removes it. The
// test reports how often that happened.

#include "notice_file.h"
#include "notice_listing.h"
#include "notice_replace.h"
#include "notice_testing.h"
#include "notice_texts.h"

#include "folder_contents.h"

#include <QtTest>

#include <algorithm>
#ifndef _WIN32
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

const QString kNoticeName = QStringLiteral("2010-04-09.TXT");

// Kills over an old notice; KELVORO_NOTICE_KILLS raises it for a longer
// measurement. The sanitizer build looks for memory faults, not for kill
// statistics, so it kills fewer times.
int killCount()
{
    bool ok = false;
    const int requested = qEnvironmentVariableIntValue("KELVORO_NOTICE_KILLS", &ok);
#ifdef __SANITIZE_ADDRESS__
    constexpr int kDefault = 50;
#else
    constexpr int kDefault = 200;
#endif
    return ok && requested > 0 ? requested : kDefault;
}

} // namespace

class TestNoticeKill : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void killDuringSave_data();
    void killDuringSave();

private:
    void startSaving(QProcess &helper, const QString &path, int first);
    static QByteArray readLine(QProcess &helper);

    QByteArray m_texts[2]; // the bytes of the two notices on disk
};

void TestNoticeKill::initTestCase()
{
    for (int which = 0; which < 2; ++which)
        m_texts[which] = QByteArray::fromStdString(notices::EncodeNoticeLines(notice_texts::LargeNotice(which)));
    QVERIFY(m_texts[0] != m_texts[1]);
    QVERIFY(m_texts[0].size() >= 2 * 1024 * 1024 && m_texts[1].size() >= 2 * 1024 * 1024);
}

void TestNoticeKill::killDuringSave_data()
{
    // With newNotice, every round starts in an empty folder: the first save of a date.
    QTest::addColumn<bool>("newNotice");
    QTest::addColumn<int>("kills");
    QTest::newRow("over an old notice") << false << killCount();
    QTest::newRow("first save of a new notice") << true << std::max(killCount() / 8, 25);
}

// Starts notice_helper saving in turn text `first` and the other one, and
// returns once it is about to begin its first save.
void TestNoticeKill::startSaving(QProcess &helper, const QString &path, int first)
{
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QStringLiteral(NOTICE_HELPER), {QStringLiteral("save-loop"), path, QString::number(first)});
    QVERIFY2(helper.waitForStarted(), NOTICE_HELPER);
    QCOMPARE(readLine(helper), QByteArray("saving\n"));
}

QByteArray TestNoticeKill::readLine(QProcess &helper)
{
    while (!helper.canReadLine() && helper.waitForReadyRead(60000)) {
    }
    return helper.readLine();
}

void TestNoticeKill::killDuringSave()
{
    QFETCH(bool, newNotice);
    QFETCH(int, kills);

    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString folder = base.path();
    const QString path = folder + QLatin1Char('/') + kNoticeName;
    const std::string target = QDir::toNativeSeparators(path).toStdString();

    const quint32 seed = QRandomGenerator::system()->generate();
    qInfo("Random seed %u", seed);
    QRandomGenerator random(seed);
    // The kills fall anywhere in the first `range` microseconds of saving. The
    // range follows the machine's speed so that about half of them land in the
    // first save and the rest in later ones.
    double range = 100000;
    int inFirstSave = 0;
    int inLaterSave = 0;
    int keptEarlier = 0;
    int renamedUnreported = 0; // killed between the rename and the helper's "saved"
    int leftovers = 0;
    QStringList leftoverNames;
    int onDisk = 0; // the text the notice holds before a round
    QElapsedTimer clock;
    clock.start();

    for (int kill = 0; kill < kills; ++kill) {
        if (newNotice)
            QFile::remove(path);
        else if (!QFileInfo::exists(path))
            notices::WriteNoticeLines(target, notice_texts::LargeNotice(onDisk));
        QVERIFY(QFileInfo::exists(path) != newNotice);
        const int first = newNotice ? static_cast<int>(random.bounded(2u)) : 1 - onDisk;

        QProcess helper;
        startSaving(helper, path, first);
        QThread::usleep(random.bounded(static_cast<quint32>(range)));
#ifdef _WIN32
        helper.kill(); // TerminateProcess: no code of the helper runs after it
#else
        QCOMPARE(::kill(static_cast<pid_t>(helper.processId()), SIGKILL), 0);
#endif
        QVERIFY(helper.waitForFinished(60000));
        const QByteArray output = helper.readAllStandardOutput();
        QVERIFY2(helper.exitStatus() == QProcess::CrashExit, "notice_helper stopped by itself: " + output);
        const int saved = static_cast<int>(output.count("saved\n"));
        (saved == 0 ? inFirstSave : inLaterSave) += 1;
        range = std::clamp(saved == 0 ? range * 1.1 : range / 1.1, 2000.0, 10e6);

        // After `saved` saves the notice holds the last of them, or the save
        // in progress if its rename happened; never anything else. Killed
        // between moving the notice aside and putting its text in place, a
        // save leaves no notice: the next look (View's) puts back the text
        // moved aside, or the save's own where it was committed.
        const int last = saved == 0 ? (newNotice ? -1 : onDisk) : (first + saved - 1) % 2;
        const int inProgress = (first + saved) % 2;
        if (!entriesOf(folder).contains(kNoticeName))
            notices::FindNotice(target);
        const QStringList entries = entriesOf(folder);
        int holds = -1;
        if (entries.contains(kNoticeName)) {
            const QByteArray bytes = bytesOf(path);
            holds = bytes == m_texts[0] ? 0 : bytes == m_texts[1] ? 1 : -2;
            QVERIFY2(holds >= 0, qPrintable(QStringLiteral("After kill %1 the notice holds %2 bytes that are "
                                                           "neither complete text")
                                                .arg(kill + 1)
                                                .arg(bytes.size())));
        }
        QVERIFY2(holds == last || holds == inProgress,
                 qPrintable(QStringLiteral("After kill %1 (%2 saves done) the notice holds %3, not %4 or %5")
                                .arg(kill + 1)
                                .arg(saved)
                                .arg(holds)
                                .arg(last)
                                .arg(inProgress)));
        (holds == last ? keptEarlier : renamedUnreported) += 1;
        onDisk = holds;

        QStringList strays = entries;
        strays.removeOne(kNoticeName);
        if (!strays.isEmpty()) {
            leftovers += strays.size();
            leftoverNames += strays;
            if (holds >= 0) {
                notices::NoticesPresent(QDir::toNativeSeparators(folder).toStdString(), {kNoticeName.toStdString()});
                QCOMPARE(entriesOf(folder).join(" "), kNoticeName);
            }
            onDisk = holds;
        }
    }

    qInfo("%d kills in %lld ms, %d in the first save and %d in a later one; the notice held the last "
          "saved text %d times and the text of the interrupted save %d times; a temporary was left behind "
          "(and removed by the calendar's listing) %d times",
          kills, static_cast<long long>(clock.elapsed()), inFirstSave, inLaterSave, keptEarlier, renamedUnreported,
          leftovers);
    // The kills hit the first save as well as later ones.
    QVERIFY(inFirstSave > 0);
    QVERIFY(inLaterSave > 0);
    if (leftovers > 0)
        qInfo("Left behind: %s", qPrintable(leftoverNames.join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(TestNoticeKill)
#include "tst_notice_kill.moc"
