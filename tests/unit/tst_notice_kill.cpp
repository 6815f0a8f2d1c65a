// Kill during save: notice_helper saves two large notices in turn and is
// killed with SIGKILL at random moments. After every kill the notice must be
// one of the two texts, complete, and no temporary file may be left beside it.

#include "notice_file.h"
#include "notice_texts.h"

#include <QtTest>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString kNoticeName = QStringLiteral("2010-04-09.TXT");

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Kills over an old notice; KELVORO_NOTICE_KILLS raises it for a longer measurement.
int killCount()
{
    bool ok = false;
    const int requested = qEnvironmentVariableIntValue("KELVORO_NOTICE_KILLS", &ok);
    return ok && requested > 0 ? requested : 200;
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
    const std::string target = QFile::encodeName(path).toStdString();
    int onDisk = 0; // which text the notice holds before a round
    const auto prepareRound = [&] {
        if (newNotice)
            QFile::remove(path);
        else if (!QFileInfo::exists(path))
            notices::WriteNoticeLines(target, notice_texts::LargeNotice(onDisk));
    };

    // How long the helper's first save takes here, to spread the kills over
    // about one and a half saves.
    qint64 saveMicroseconds = 1000;
    for (int round = 0; round < 3; ++round) {
        prepareRound();
        QProcess helper;
        startSaving(helper, path, 1 - onDisk);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(readLine(helper), QByteArray("saved\n"));
        saveMicroseconds = std::max(saveMicroseconds, timer.nsecsElapsed() / 1000);
        helper.kill();
        helper.waitForFinished();
        onDisk = 1 - onDisk;
    }
    qInfo("The helper's first save takes up to %lld us here", static_cast<long long>(saveMicroseconds));

    const quint32 seed = QRandomGenerator::system()->generate();
    qInfo("Random seed %u", seed);
    QRandomGenerator random(seed);
    int keptOld = 0;
    int completeNew = 0;
    int missing = 0;
    int leftovers = 0;
    QStringList leftoverNames;
    QElapsedTimer clock;
    clock.start();

    for (int kill = 0; kill < kills; ++kill) {
        prepareRound();
        QVERIFY(QFileInfo::exists(path) != newNotice);
        if (newNotice)
            onDisk = static_cast<int>(random.bounded(2u)); // only which text the helper begins with
        QProcess helper;
        startSaving(helper, path, 1 - onDisk);
        QThread::usleep(random.bounded(static_cast<quint32>(3 * saveMicroseconds / 2)));
        QCOMPARE(::kill(static_cast<pid_t>(helper.processId()), SIGKILL), 0);
        QVERIFY(helper.waitForFinished(60000));
        QVERIFY2(helper.exitStatus() == QProcess::CrashExit,
                 "notice_helper stopped by itself: " + helper.readAllStandardOutput());

        const QStringList entries = entriesOf(folder);
        if (entries.contains(kNoticeName)) {
            const QByteArray bytes = readBytes(path);
            const int which = bytes == m_texts[0] ? 0 : bytes == m_texts[1] ? 1 : -1;
            QVERIFY2(which >= 0, qPrintable(QStringLiteral("After kill %1 the notice holds %2 bytes that are "
                                                           "neither complete text")
                                                .arg(kill + 1)
                                                .arg(bytes.size())));
            (which == onDisk && !newNotice ? keptOld : completeNew) += 1;
            onDisk = which;
        } else {
            // Only a new notice may still be missing.
            QVERIFY2(newNotice, qPrintable(QStringLiteral("Kill %1 lost the notice").arg(kill + 1)));
            ++missing;
        }
        for (const QString &entry : entries) {
            if (entry == kNoticeName)
                continue;
            // A temporary caught between its link and its rename: it must at
            // least be complete; count it and clear it for the next round.
            ++leftovers;
            leftoverNames << entry;
            const QByteArray bytes = readBytes(folder + QLatin1Char('/') + entry);
            QVERIFY2(bytes == m_texts[0] || bytes == m_texts[1], qPrintable("Incomplete leftover " + entry));
            QVERIFY(QFile::remove(folder + QLatin1Char('/') + entry));
        }
    }

    qInfo("%d kills in %lld ms: earlier text kept %d, a saved text complete %d, no notice yet %d, "
          "temporary file left behind %d",
          kills, static_cast<long long>(clock.elapsed()), keptOld, completeNew, missing, leftovers);
    // The kills landed both before and after a save was complete.
    QVERIFY(newNotice ? missing > 0 : keptOld > 0);
    QVERIFY(completeNew > 0);
    QVERIFY2(leftovers == 0, qPrintable("Temporary files left behind: " + leftoverNames.join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(TestNoticeKill)
#include "tst_notice_kill.moc"
