// A save cut off at each of its steps, as by a crash of the saving PC: the
// state it leaves is made by the real save in notice_helper, stopped there by
// fault_shim. Then another PC looks at the folder: its calendar, its Save
// of a notice it read before the cut, and its View.

#include "notice_file.h"
#include "notice_listing.h"
#include "notice_replace.h"

#include "folder_contents.h"

#include <QtTest>

#include <algorithm>
#include <sys/stat.h>

namespace {

const QString kNoticeName = QStringLiteral("2010-04-09.TXT");
const QByteArray kOld("\x8C\xC3\x82\xA2\r\nold notice\r\n");          // 古い
const QByteArray kMiddle("\x92\x86\x8A\xD4\r\nmiddle notice\r\n");    // 中間
const QByteArray kNew("\x90\x56\x82\xB5\x82\xA2\r\nnew notice\r\n"); // 新しい

// What a save left beside the notice, but its lock: a killed save's lock
// goes stale and is taken over by the next one.
QStringList temporariesIn(const QString &folder)
{
    QStringList entries = entriesOf(folder);
    entries.removeOne(kNoticeName);
    entries.removeOne(QLatin1Char('.') + kNoticeName + QStringLiteral(".lock~"));
    return entries;
}

// What a notice's bytes are, by name.
QByteArray textNamed(const QString &name)
{
    return name == "old" ? kOld : name == "middle" ? kMiddle : name == "new" ? kNew : QByteArray();
}

QString nameOfText(const QByteArray &bytes)
{
    for (const char *name : {"old", "middle", "new"})
        if (bytes == textNamed(QString::fromLatin1(name)))
            return QString::fromLatin1(name);
    return QStringLiteral("other");
}

} // namespace

class TestCutOffSave : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cutOffSave_data();
    void cutOffSave();
    void temporaryMode_data();
    void temporaryMode();

private:
    // Makes the row's state in a fresh folder: the notice before, then each
    // save with its cut.
    void prepare();
    std::string noticePath() const { return QFile::encodeName(m_folder->path() + '/' + kNoticeName).toStdString(); }

    std::unique_ptr<QTemporaryDir> m_folder;
};

void TestCutOffSave::init() { m_folder.reset(); }

void TestCutOffSave::cutOffSave_data()
{
    QTest::addColumn<QString>("before");      // the notice before the saves: "old" or "none"
    QTest::addColumn<QStringList>("saves");   // "text/cut" in order; cut "done" lets the save finish
    QTest::addColumn<QString>("change");      // then done to the last temporary: "", "alter", "strip name"
    QTest::addColumn<bool>("marked");         // the calendar marks the day
    QTest::addColumn<bool>("asked");          // a Save of the text read before the cuts is asked first
    QTest::addColumn<QString>("viewed");      // what View shows: a text's name or "none"
    QTest::addColumn<int>("leftAfterView");   // temporaries left beside it after the View
    QTest::addColumn<int>("leftAfterMarks");  // and after the calendar's listing

    QTest::newRow("cut while the temporary is written")
        << "old" << QStringList{"new/cut-while-writing"} << "" << true << false << "old" << 1 << 0;
    // Moved aside, the old notice is a committed text of its own: the next
    // look puts it back, and tidies the uncommitted temporary away.
    QTest::newRow("cut after the notice was moved aside")
        << "old" << QStringList{"new/cut-after-aside"} << "" << true << false << "old" << 0 << 0;
    QTest::newRow("cut before the rename")
        << "old" << QStringList{"new/cut-before-rename"} << "" << true << false << "old" << 0 << 0;
    // An SMB client commits the new text before its rename: that text wins.
    QTest::newRow("SMB client cut before its rename")
        << "old" << QStringList{"new/smb-cut-before-rename"} << "" << true << true << "new" << 0 << 0;
    // Cut before its rename, the save never got past its rename: its text is
    // not committed, the day stays empty, and the next save is not asked.
    QTest::newRow("first save of the day cut before its rename")
        << "none" << QStringList{"new/cut-before-rename"} << "" << false << false << "none" << 0 << 0;
    QTest::newRow("first save of the day cut while written")
        << "none" << QStringList{"new/cut-while-writing"} << "" << false << false << "none" << 1 << 1;
    QTest::newRow("two cut saves, the later wins")
        << "old" << QStringList{"middle/cut-before-rename", "new/smb-cut-before-rename"} << "" << true << true
        << "new" << 0 << 0;
    // A committed text that is not what its name says is never put in place
    // while a complete one is there, and never removed unread.
    QTest::newRow("temporary altered after the cut")
        << "old" << QStringList{"new/smb-cut-before-rename"} << "alter" << true << false << "old" << 1 << 1;
    QTest::newRow("temporary whose name tells no length")
        << "old" << QStringList{"new/smb-cut-before-rename"} << "strip name" << true << false << "old" << 0 << 0;
    QTest::newRow("finished save")
        << "old" << QStringList{"new/done"} << "" << true << true << "new" << 0 << 0;
}

void TestCutOffSave::prepare()
{
    QFETCH(QString, before);
    QFETCH(QStringList, saves);
    QFETCH(QString, change);

    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    const QString path = m_folder->path() + '/' + kNoticeName;
    if (before == "old") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(kOld), kOld.size());
    }
    for (const QString &save : saves) {
        const QString text = save.section('/', 0, 0);
        const QString cut = save.section('/', 1);
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(FAULT_SHIM));
        // "smb-": as a Samba client, which makes no hard links and has no
        // RENAME_NOREPLACE, so the save commits its text before its rename.
        if (cut.startsWith(QLatin1String("smb-")))
            environment.insert(QStringLiteral("KELVORO_CLIENT"), QStringLiteral("smb,no-noreplace"));
        environment.insert(QStringLiteral("KELVORO_RENAME_FAULT"), cut.startsWith(QLatin1String("smb-")) ? cut.mid(4) : cut);
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
        helper.setProcessEnvironment(environment);
        helper.start(QStringLiteral(NOTICE_HELPER), {QStringLiteral("write"), path});
        QVERIFY(helper.waitForStarted());
        // The helper takes lines; the texts above are their CP932 bytes.
        helper.write(QString::fromUtf8(text == "old" ? "古い\nold notice\n"
                                       : text == "middle" ? "中間\nmiddle notice\n"
                                                          : "新しい\nnew notice\n")
                         .toUtf8());
        helper.closeWriteChannel();
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitCode(), cut == "done" ? 0 : 9);
    }
    if (change.isEmpty())
        return;
    // The last save's temporary: the one that holds its text, beside the old notice moved aside.
    QStringList temporaries = temporariesIn(m_folder->path());
    temporaries.erase(std::remove_if(temporaries.begin(), temporaries.end(),
                                     [&](const QString &name) { return bytesOf(m_folder->path() + '/' + name) != kNew; }),
                      temporaries.end());
    QCOMPARE(temporaries.size(), 1);
    const QString temporary = m_folder->path() + '/' + temporaries.first();
    if (change == "alter") {
        QByteArray bytes = bytesOf(temporary);
        bytes[0] = 'X';
        QFile file(temporary);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    } else {
        // ".NAME.<boot>-<pid>-<random>-<length>-<crc>~" without its last two parts
        QString stripped = temporary;
        stripped.chop(1);
        stripped = stripped.section('-', 0, -3) + '~';
        QVERIFY(QFile::rename(temporary, stripped));
    }
}

void TestCutOffSave::cutOffSave()
{
    QFETCH(QString, before);
    QFETCH(bool, marked);
    QFETCH(bool, asked);
    QFETCH(QString, viewed);
    QFETCH(int, leftAfterView);
    QFETCH(int, leftAfterMarks);

    // The calendar of another PC, first thing after the cut.
    prepare();
    const std::vector<bool> marks = notices::NoticesPresent(QFile::encodeName(m_folder->path()).toStdString(),
                                                            {kNoticeName.toStdString(), "2010-04-10.TXT"});
    QCOMPARE(bool(marks[0]), marked);
    QCOMPARE(bool(marks[1]), false);

    // A Save from a PC that read the notice before the cut.
    prepare();
    const std::optional<std::string> asRead =
        before == "old" ? std::optional<std::string>(kOld.toStdString()) : std::nullopt;
    bool wasAsked = false;
    const bool saved = notices::SaveNotice(noticePath(), asRead, "mine\r\n", [&] {
        wasAsked = true;
        return false;
    });
    QCOMPARE(wasAsked, asked);
    QCOMPARE(saved, !asked);

    // A View of another PC: the complete old or new text, put back under its
    // own name; never a temporary that does not hold the text it promises.
    prepare();
    // A cut while written may come before the save made its lock, after, or
    // between its making and its naming. A look that finds no notice takes a
    // stale lock over, and the takeover removes the uncommitted temporaries
    // of the holder it names.
    if (viewed == "none" &&
        QFileInfo(m_folder->path() + QStringLiteral("/.") + kNoticeName + QStringLiteral(".lock~")).size() > 0) {
        leftAfterView = 0;
        leftAfterMarks = 0;
    }
    const QString path = m_folder->path() + '/' + kNoticeName;
    const std::string native = noticePath();
    const notices::FoundNotice found = notices::FindNotice(native);
    const QString shown = found.exists ? nameOfText(QByteArray::fromStdString(found.bytes)) : QStringLiteral("none");
    QCOMPARE(shown, viewed);
    QCOMPARE(nameOfText(bytesOf(path)), viewed == "none" ? QStringLiteral("other") : viewed);
    QCOMPARE(temporariesIn(m_folder->path()).size(), leftAfterView);

    // The calendar's listing tidies leftovers, but only beside a notice.
    notices::NoticesPresent(QFile::encodeName(m_folder->path()).toStdString(), {kNoticeName.toStdString()});
    QCOMPARE(temporariesIn(m_folder->path()).size(), leftAfterMarks);
}

// The temporary holds the new text before it replaces the notice: while it
// is written it is readable by no more people than the notice (the umask
// may narrow it further until it is complete).
void TestCutOffSave::temporaryMode_data()
{
    QTest::addColumn<int>("noticeMode"); // -1: no notice yet
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("temporaryMode");

    QTest::newRow("private notice") << 0600 << 022 << 0600;
    QTest::newRow("group notice") << 0640 << 022 << 0640;
    QTest::newRow("group-writable notice, narrower umask") << 0660 << 022 << 0640;
    QTest::newRow("everyone's notice, private umask") << 0644 << 077 << 0600;
    QTest::newRow("new notice") << -1 << 022 << 0644;
    QTest::newRow("new notice, private umask") << -1 << 077 << 0600;
}

void TestCutOffSave::temporaryMode()
{
    QFETCH(int, noticeMode);
    QFETCH(int, umask);
    QFETCH(int, temporaryMode);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.path() + '/' + kNoticeName;
    if (noticeMode >= 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(kOld), kOld.size());
        file.close();
        QVERIFY(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(noticeMode)) == 0);
    }
    // Cut off while the text is written; the helper runs under the row's umask.
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(FAULT_SHIM));
    environment.insert(QStringLiteral("KELVORO_RENAME_FAULT"), QStringLiteral("cut-while-writing"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    helper.setProcessEnvironment(environment);
    helper.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("umask %1 && exec \"$0\" write \"$1\"")
                                                                   .arg(umask, 3, 8, QLatin1Char('0')),
                                        QStringLiteral(NOTICE_HELPER), path});
    QVERIFY(helper.waitForStarted());
    helper.write("new\n");
    helper.closeWriteChannel();
    QVERIFY(helper.waitForFinished(30000));
    QCOMPARE(helper.exitCode(), 9);

    const QStringList temporaries = temporariesIn(folder.path());
    QCOMPARE(temporaries.size(), 1);
    struct stat info;
    QVERIFY(::stat(QFile::encodeName(folder.path() + '/' + temporaries.first()).constData(), &info) == 0);
    QCOMPARE(QString::number(info.st_mode & 07777, 8), QString::number(temporaryMode, 8));
}

QTEST_GUILESS_MAIN(TestCutOffSave)
#include "tst_cut_off_save.moc"
