// The notice files through the Win32 file API: UTF-16 paths, the attributes
// and sharing modes that refuse a save or a View, a replace cut off by a
// crash, overlapping saves and leftovers. Runs in the Windows build only.

#include "file_io.h"
#include "folder_contents.h"
#include "line_lists.h"
#include "machine_id_win.h"
#include "notice_file.h"
#include "notice_listing.h"
#include "notice_lock.h"
#include "notice_replace.h"
#include "notice_testing.h"
#include "system_calls.h"
#include "temporary_name.h"
#include "testing_win.h"

#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

std::wstring wide(const QString &path) { return QDir::toNativeSeparators(path).toStdWString(); }

std::string native(const QString &path) { return QDir::toNativeSeparators(path).toStdString(); }

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A handle that another program holds on a file.
class HeldOpen {
public:
    HeldOpen(const QString &path, DWORD access, DWORD sharing)
        : m_handle(CreateFileW(wide(path).c_str(), access, sharing, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    ~HeldOpen()
    {
        if (valid())
            CloseHandle(m_handle);
    }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

const QByteArray kOld("\x92\xA9\x89\xEF\x82\xCD\x91\xCC\x88\xE7\x8A\xD9\r\n"); // 朝会は体育館
const QByteArray kNew("Bring a cap\r\n");
const QByteArray kOther("\x89\x5E\x93\xAE\x8F\xEA\r\n"); // 運動場

} // namespace

class TestNoticeFilesWin : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void roundTripInJapaneseFolder();
    void saveRefused_data();
    void saveRefused();
    void heldOpen_data();
    void heldOpen();
    void readWaitsOutAMoment_data();
    void readWaitsOutAMoment();
    void putRetried_data();
    void putRetried();
    void putByHardLink();
    void cutOffReplace_data();
    void cutOffReplace();
    void overlappingSave_data();
    void overlappingSave();
    void leftoversGo();
    void cachedMiss_data();
    void cachedMiss();
    void durableRename();
    void machineIds();
    void machineIdAcrossClockSteps();
    void failEachCall_data();
    void failEachCall();
    void networkErrors_data();
    void networkErrors();
    void marksWithoutCase();
    void takeoverThatKeepsFailingWaits();
    void longPaths_data();
    void longPaths();

private:
    std::unique_ptr<QTemporaryDir> m_base;
    QString m_folder;
    QString m_notice;
};

void TestNoticeFilesWin::init()
{
    m_base = std::make_unique<QTemporaryDir>();
    QVERIFY(m_base->isValid());
    m_folder = m_base->filePath(QStringLiteral("今日の連絡"));
    QVERIFY(QDir().mkpath(m_folder));
    m_notice = m_folder + QStringLiteral("/2010-04-09.TXT");
}

void TestNoticeFilesWin::cleanup()
{
    for (const QString &name : entriesOf(m_folder))
        SetFileAttributesW(wide(m_folder + QLatin1Char('/') + name).c_str(), FILE_ATTRIBUTE_NORMAL);
    m_base.reset();
}

// A folder named in Japanese is reached through its UTF-16 name.
void TestNoticeFilesWin::roundTripInJapaneseFolder()
{
    const std::string path = notices::MakeNoticePath(native(m_folder), "2010/04/09");
    QVERIFY(QByteArray::fromStdString(path).endsWith("\\今日の連絡\\2010-04-09.TXT"));
    notices::WriteNoticeLines(path, toLineList({"朝会は体育館", "集金¥500", "ﾃｽﾄ"}));
    QCOMPARE(bytesOf(m_notice), QByteArray("\x92\xA9\x89\xEF\x82\xCD\x91\xCC\x88\xE7\x8A\xD9\r\n"
                                           "\x8F\x57\x8B\xE0\\500\r\n\xC3\xBD\xC4\r\n"));
    QCOMPARE(fromLineList(notices::ReadNoticeLines(path)), (QByteArrayList{"朝会は体育館", "集金¥500", "ﾃｽﾄ"}));
    QCOMPARE(entriesOf(m_folder), QStringList{QStringLiteral("2010-04-09.TXT")});
}

// Windows cannot replace a read-only, hidden or system file by a new one, nor
// a folder: the save reports it and the old file stays as it was.
void TestNoticeFilesWin::saveRefused_data()
{
    QTest::addColumn<DWORD>("attributes");
    QTest::addColumn<bool>("folder");
    QTest::newRow("read-only") << DWORD(FILE_ATTRIBUTE_READONLY) << false;
    QTest::newRow("hidden") << DWORD(FILE_ATTRIBUTE_HIDDEN) << false;
    QTest::newRow("system") << DWORD(FILE_ATTRIBUTE_SYSTEM) << false;
    QTest::newRow("a folder of that name") << DWORD(FILE_ATTRIBUTE_NORMAL) << true;
}

void TestNoticeFilesWin::saveRefused()
{
    QFETCH(DWORD, attributes);
    QFETCH(bool, folder);
    if (folder)
        QVERIFY(QDir().mkdir(m_notice));
    else
        writeBytes(m_notice, kOld);
    QVERIFY(SetFileAttributesW(wide(m_notice).c_str(), attributes));
    const std::string path = native(m_notice);
    try {
        notices::SaveNotice(path, kOld.toStdString(), kNew.toStdString(), [] { return true; });
        QFAIL("the save went through");
    } catch (const notices::NoticeError &error) {
        QCOMPARE(QString::fromStdString(error.what()), QStringLiteral("ﾌｧｲﾙ %1 を作成できません").arg(QString::fromStdString(path)));
    }
    if (!folder)
        QCOMPARE(bytesOf(m_notice), kOld);
    QCOMPARE(entriesOf(m_folder), QStringList{QStringLiteral("2010-04-09.TXT")});
}

// A notice that another program holds open: View fails while it is being
// written. Windows replaces no file that is open, so a save fails unless the
// other program closes it within a second.
void TestNoticeFilesWin::heldOpen_data()
{
    QTest::addColumn<DWORD>("access");
    QTest::addColumn<DWORD>("sharing");
    QTest::addColumn<bool>("forAMoment");
    QTest::addColumn<bool>("viewWorks");
    constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    QTest::newRow("open alone") << DWORD(GENERIC_READ | GENERIC_WRITE) << DWORD(0) << false << false;
    QTest::newRow("read, sharing reads") << DWORD(GENERIC_READ) << DWORD(FILE_SHARE_READ) << false << true;
    QTest::newRow("written, sharing all") << DWORD(GENERIC_WRITE) << kAll << false << false;
    QTest::newRow("read, sharing all") << DWORD(GENERIC_READ) << kAll << false << true;
    QTest::newRow("read for a moment, as another PC's View") << DWORD(GENERIC_READ) << DWORD(FILE_SHARE_READ) << true
                                                             << true;
}

void TestNoticeFilesWin::heldOpen()
{
    QFETCH(DWORD, access);
    QFETCH(DWORD, sharing);
    QFETCH(bool, forAMoment);
    QFETCH(bool, viewWorks);
    writeBytes(m_notice, kOld);
    const std::string path = native(m_notice);
    auto other = std::make_unique<HeldOpen>(m_notice, access, sharing);
    QVERIFY(other->valid());
    try {
        const notices::FoundNotice found = notices::FindNotice(path);
        QVERIFY2(viewWorks, "View read a notice that another program writes");
        QCOMPARE(QByteArray::fromStdString(found.bytes), kOld);
    } catch (const notices::NoticeError &error) {
        QVERIFY2(!viewWorks, error.what());
        QCOMPARE(QString::fromStdString(error.what()),
                 QStringLiteral("ﾌｧｲﾙ %1 は開けません").arg(QString::fromStdString(path)));
    }
    std::thread closing;
    if (forAMoment)
        closing = std::thread([&other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            other.reset();
        });
    bool saved = false;
    QString failure;
    try {
        saved = notices::SaveNotice(path, kOld.toStdString(), kNew.toStdString(), [] { return true; });
    } catch (const notices::NoticeError &error) {
        failure = QString::fromStdString(error.what());
    }
    if (closing.joinable())
        closing.join();
    other.reset();
    if (forAMoment) {
        QVERIFY2(saved, qPrintable(failure));
    } else {
        QVERIFY2(!saved, "the save replaced a notice that another program holds open");
        QCOMPARE(failure, QStringLiteral("ﾌｧｲﾙ %1 を作成できません").arg(QString::fromStdString(path)));
    }
    QCOMPARE(bytesOf(m_notice), saved ? kNew : kOld);
    QCOMPARE(entriesOf(m_folder), QStringList{QStringLiteral("2010-04-09.TXT")});
}

// Another PC's save holds the notice alone while it moves it aside, and for
// writing while it flushes it: View, and a save's check read, wait that out
// (about a second) instead of reporting "は開けません".
void TestNoticeFilesWin::readWaitsOutAMoment_data()
{
    QTest::addColumn<int>("refusals"); // of the open, by the fault hook; 0: a real handle held 300 ms
    QTest::addColumn<bool>("viewWorks");
    QTest::newRow("held alone for 300 ms, as a move aside") << 0 << true;
    QTest::newRow("5 sharing violations") << 5 << true;
    QTest::newRow("20 sharing violations") << 20 << true;
    QTest::newRow("sharing violations for good") << 1000 << false;
}

void TestNoticeFilesWin::readWaitsOutAMoment()
{
    QFETCH(int, refusals);
    QFETCH(bool, viewWorks);
    writeBytes(m_notice, kOld);
    const std::string path = native(m_notice);
    auto other = std::make_unique<HeldOpen>(m_notice, DWORD(GENERIC_READ | DELETE), DWORD(0));
    std::thread closing;
    if (refusals == 0) {
        QVERIFY(other->valid());
        closing = std::thread([&other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            other.reset();
        });
    } else {
        other.reset();
        notices::sys::RefuseTries(notices::sys::Try::OpenToRead, refusals, ERROR_SHARING_VIOLATION);
    }
    QElapsedTimer clock;
    clock.start();
    QString failure;
    notices::FoundNotice found;
    try {
        found = notices::FindNotice(path);
    } catch (const notices::NoticeError &error) {
        failure = QString::fromStdString(error.what());
    }
    const qint64 waited = clock.elapsed();
    if (closing.joinable())
        closing.join();
    const int left = notices::sys::TriesLeftToRefuse(notices::sys::Try::OpenToRead);
    notices::sys::RefuseTries(notices::sys::Try::OpenToRead, 0, 0);
    if (viewWorks) {
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(found.exists);
        QCOMPARE(QByteArray::fromStdString(found.bytes), kOld);
        QCOMPARE(left, 0);
    } else {
        QCOMPARE(failure, QStringLiteral("ﾌｧｲﾙ %1 は開けません").arg(QString::fromStdString(path)));
        QVERIFY2(left <= refusals - 21, qPrintable(QString::number(left))); // one try and 20 again, then given up
        QVERIFY2(waited >= 900 && waited < 5000, qPrintable(QString::number(waited)));
    }
    // A save reads the notice again under its lock, which waits the same way.
    notices::sys::RefuseTries(notices::sys::Try::OpenToRead, 3, ERROR_SHARING_VIOLATION);
    const bool saved = notices::SaveNotice(path, kOld.toStdString(), kNew.toStdString(), [] { return false; });
    notices::sys::RefuseTries(notices::sys::Try::OpenToRead, 0, 0);
    QVERIFY(saved);
    QCOMPARE(bytesOf(m_notice), kNew);
    QCOMPARE(entriesOf(m_folder), QStringList{QStringLiteral("2010-04-09.TXT")});
}

// An antivirus or an indexer that scans the temporary just closed makes
// Windows refuse its put with a sharing violation or "access denied" for a
// moment: the save tries it again and succeeds.
void TestNoticeFilesWin::putRetried_data()
{
    QTest::addColumn<int>("windowsError");
    QTest::addColumn<int>("refusals");
    QTest::addColumn<bool>("saved");
    QTest::newRow("sharing violation, 5 times") << int(ERROR_SHARING_VIOLATION) << 5 << true;
    QTest::newRow("access denied, 5 times") << int(ERROR_ACCESS_DENIED) << 5 << true;
    QTest::newRow("sharing violation, 20 times") << int(ERROR_SHARING_VIOLATION) << 20 << true;
}

void TestNoticeFilesWin::putRetried()
{
    QFETCH(int, windowsError);
    QFETCH(int, refusals);
    QFETCH(bool, saved);
    writeBytes(m_notice, kOld);
    const std::string path = native(m_notice);
    notices::sys::RefuseTries(notices::sys::Try::Put, refusals, DWORD(windowsError));
    bool done = false;
    QString failure;
    try {
        done = notices::SaveNotice(path, kOld.toStdString(), kNew.toStdString(), [] { return false; });
    } catch (const notices::NoticeError &error) {
        failure = QString::fromStdString(error.what());
    }
    const int left = notices::sys::TriesLeftToRefuse(notices::sys::Try::Put);
    notices::sys::RefuseTries(notices::sys::Try::Put, 0, 0);
    QCOMPARE(left, 0);
    QVERIFY2(done == saved, qPrintable(failure));
    QCOMPARE(bytesOf(m_notice), saved ? kNew : kOld);
    QCOMPARE(entriesOf(m_folder), QStringList{QStringLiteral("2010-04-09.TXT")});
}

// The put is a hard link, which a server refuses atomically when a notice is
// there (Samba's no-replace rename is a look and a rename); "already there"
// is the answer at once, never tried again. Where the file system has no
// hard links, MoveFileExW without replacing puts it.
void TestNoticeFilesWin::putByHardLink()
{
    const QString temporary = m_folder + QStringLiteral("/.2010-04-09.TXT.put~");
    writeBytes(temporary, kNew);
    const std::string from = native(temporary), to = native(m_notice);
    writeBytes(m_notice, kOld);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(notices::io::PutWithoutReplacing(AT_FDCWD, from.c_str(), to.c_str()), notices::io::Put::Exists);
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(bytesOf(m_notice), kOld);
    QVERIFY(QFile::remove(m_notice));
    // Free: linked, and both names are one file until the caller removes the temporary's.
    QCOMPARE(notices::io::PutWithoutReplacing(AT_FDCWD, from.c_str(), to.c_str()), notices::io::Put::DoneLinked);
    QCOMPARE(bytesOf(m_notice), kNew);
    QCOMPARE(bytesOf(temporary), kNew);
    notices::sys::Attributes linked{}, notice{};
    QCOMPARE(notices::sys::stat(from.c_str(), &linked), 0);
    QCOMPARE(notices::sys::stat(to.c_str(), &notice), 0);
    QCOMPARE(linked.st_ino, notice.st_ino);
    QVERIFY(QFile::remove(m_notice));
    // No hard links here (as FAT answers): moved instead, and not linked again in this folder.
    notices::sys::RefuseTries(notices::sys::Try::Put, 1, ERROR_INVALID_FUNCTION);
    QCOMPARE(notices::io::PutWithoutReplacing(AT_FDCWD, from.c_str(), to.c_str()), notices::io::Put::Done);
    QCOMPARE(notices::sys::TriesLeftToRefuse(notices::sys::Try::Put), 0);
    QCOMPARE(entriesOf(m_folder), QStringList{QStringLiteral("2010-04-09.TXT")});
    QCOMPARE(bytesOf(m_notice), kNew);
    writeBytes(temporary, kOther);
    QCOMPARE(notices::io::PutWithoutReplacing(AT_FDCWD, from.c_str(), to.c_str()), notices::io::Put::Exists);
    QVERIFY(QFile::remove(m_notice));
    QCOMPARE(notices::io::PutWithoutReplacing(AT_FDCWD, from.c_str(), to.c_str()), notices::io::Put::Done);
    QCOMPARE(entriesOf(m_folder), QStringList{QStringLiteral("2010-04-09.TXT")});
    QCOMPARE(bytesOf(m_notice), kOther);
}

// What a save cut off by a crash leaves, and what the next View finds: only
// a committed complete temporary is put in the notice's place.
void TestNoticeFilesWin::cutOffReplace_data()
{
    QTest::addColumn<bool>("committed");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("recovered");
    QTest::newRow("committed, complete") << true << true << true;
    QTest::newRow("committed, cut short") << true << false << false;
    QTest::newRow("before its check") << false << true << false;
}

void TestNoticeFilesWin::cutOffReplace()
{
    QFETCH(bool, committed);
    QFETCH(bool, complete);
    QFETCH(bool, recovered);
    const QString temporary =
        m_folder + QLatin1Char('/') +
        QString::fromStdString(notices::MakeTemporaryName("2010-04-09.TXT", kNew.toStdString(), committed ? notices::TemporaryKind::Committed : notices::TemporaryKind::Uncommitted));
    writeBytes(temporary, complete ? kNew : kNew.left(4));
    const notices::FoundNotice found = notices::FindNotice(native(m_notice));
    QCOMPARE(found.exists, recovered);
    if (recovered) {
        QCOMPARE(QByteArray::fromStdString(found.bytes), kNew);
        QCOMPARE(bytesOf(m_notice), kNew);
        QCOMPARE(entriesOf(m_folder), QStringList{QStringLiteral("2010-04-09.TXT")});
    } else {
        QVERIFY(!QFile::exists(m_notice));
        QVERIFY(QFile::exists(temporary));
    }
}

// Another PC saves while this one waits for the lock: this save is asked,
// and its answer decides.
void TestNoticeFilesWin::overlappingSave_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("はい overwrites") << true;
    QTest::newRow("いいえ keeps the other") << false;
}

void TestNoticeFilesWin::overlappingSave()
{
    QFETCH(bool, answer);
    writeBytes(m_notice, kOld);
    const std::string path = native(m_notice);
    auto lock = notices::NoticeLock::Take(native(m_folder), "2010-04-09.TXT", notices::NoticeLock::Wait::No);
    QVERIFY(lock);
    std::atomic<int> asked{0};
    auto saving = std::async(std::launch::async, [&] {
        return notices::SaveNotice(path, kOld.toStdString(), kNew.toStdString(), [&] {
            ++asked;
            return answer;
        });
    });
    QVERIFY(saving.wait_for(std::chrono::milliseconds(500)) == std::future_status::timeout);
    writeBytes(m_notice, kOther); // the other PC's save, under its lock
    lock->Release();
    QCOMPARE(saving.get(), answer);
    QCOMPARE(asked.load(), 1);
    QCOMPARE(bytesOf(m_notice), answer ? kNew : kOther);
    QCOMPARE(entriesOf(m_folder), QStringList{QStringLiteral("2010-04-09.TXT")});
}

// The calendar's listing removes what a killed save of this PC left beside
// the notice, and a stale lock of it.
void TestNoticeFilesWin::leftoversGo()
{
    writeBytes(m_notice, kOld);
    const std::string machine = notices::ThisMachine();
    QVERIFY2(!machine.empty(), "this PC tells no boot");
    constexpr long kGonePid = 999999996; // no process has it
    const QString leftover =
        m_folder + QStringLiteral("/.2010-04-09.TXT.%1-%2-0000abcd-%3-%4~")
                       .arg(QString::fromStdString(machine))
                       .arg(kGonePid)
                       .arg(kNew.size())
                       .arg(notices::Crc32(kNew.toStdString()), 8, 16, QLatin1Char('0'));
    writeBytes(leftover, kNew);
    writeBytes(m_folder + QStringLiteral("/.2010-04-09.TXT.lock~"),
               QByteArray::fromStdString(machine) + ' ' + QByteArray::number(qlonglong(kGonePid)) + " 0123456789abcdef\n");
    const std::vector<bool> present = notices::NoticesPresent(native(m_folder), {"2010-04-09.TXT", "2010-04-10.TXT"});
    QCOMPARE(present, (std::vector<bool>{true, false}));
    QCOMPARE(entriesOf(m_folder).join(QLatin1Char(' ')), QStringLiteral("2010-04-09.TXT"));
    QCOMPARE(bytesOf(m_notice), kOld);
}

// Another PC has just made today's notice, and this PC's SMB client still
// answers "no such file" for it from its cache (FileNotFoundCacheLifetime):
// a save whose editor and check found no notice never replaces it.
void TestNoticeFilesWin::cachedMiss_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("はい overwrites what it was shown") << true;
    QTest::newRow("いいえ keeps the other PC's notice") << false;
}

void TestNoticeFilesWin::cachedMiss()
{
    QFETCH(bool, answer);
    writeBytes(m_notice, kOther);
    int asked = 0;
    notices::sys::AnswerFromStaleCache(true);
    bool saved = false;
    try {
        saved = notices::SaveNotice(native(m_notice), std::nullopt, kNew.toStdString(), [&] {
            ++asked;
            return answer;
        });
    } catch (...) {
        notices::sys::AnswerFromStaleCache(false);
        throw;
    }
    notices::sys::AnswerFromStaleCache(false);
    QCOMPARE(saved, answer);
    QCOMPARE(asked, 1);
    QCOMPARE(bytesOf(m_notice), answer ? kNew : kOther);
    QCOMPARE(entriesOf(m_folder), QStringList{QStringLiteral("2010-04-09.TXT")});
}

// A reported save survives a power cut on NTFS: the renamed notice is opened
// for writing and flushed through (FlushFileBuffers), which commits its entry;
// MOVEFILE_WRITE_THROUGH alone only waits for moves made as copy and delete.
void TestNoticeFilesWin::durableRename()
{
    writeBytes(m_notice, kOld);
    QVERIFY(notices::SaveNotice(native(m_notice), kOld.toStdString(), kNew.toStdString(), [] { return false; }));
    QCOMPARE(QString::fromStdString(notices::sys::LastFlushCalls()),
             QStringLiteral("CreateFileW(GENERIC_WRITE) FlushFileBuffers CloseHandle"));
    QCOMPARE(bytesOf(m_notice), kNew);
}

// PCs imaged without sysprep share one MachineGuid and may be switched on
// together: their computers' names keep their ids apart.
void TestNoticeFilesWin::machineIds()
{
    const std::wstring guid = L"0f8e6c4a-1b2d-4e3f-9a5b-6c7d8e9f0a1b";
    constexpr long long kBoot = 134100000000000000LL;
    const std::string first = notices::MachineIdOf(guid, L"STAFFROOM-PC-01", kBoot);
    QCOMPARE(first.size(), size_t(16));
    QCOMPARE(notices::MachineIdOf(guid, L"STAFFROOM-PC-01", kBoot), first);
    QVERIFY(notices::MachineIdOf(guid, L"STAFFROOM-PC-02", kBoot) != first);
    QVERIFY(notices::MachineIdOf(guid, L"STAFFROOM-PC-01", kBoot + 1) != first);
    QCOMPARE(notices::MachineIdOf({}, {}, kBoot), std::string());
    QCOMPARE(QString::fromStdString(notices::ThisMachine()).size(), 16);
}

// A step of the system clock (a time sync, a resume) moves the kernel's
// BootTime and adds the step to BootTimeBias: the boot's start, and so the
// id, stay the same for every process of the boot.
void TestNoticeFilesWin::machineIdAcrossClockSteps()
{
    const std::wstring guid = L"0f8e6c4a-1b2d-4e3f-9a5b-6c7d8e9f0a1b";
    constexpr long long kBoot = 134100000000000000LL;
    constexpr long long kSecond = 10000000LL;
    const long long start = notices::BootStartOf(kBoot, 0);
    QCOMPARE(start, kBoot);
    const std::string id = notices::MachineIdOf(guid, L"STAFFROOM-PC-01", start);
    for (const long long step : {3600 * kSecond, -90 * kSecond, 37 * kSecond / 10}) {
        const long long bias = 25 * kSecond; // steps made before
        QCOMPARE(notices::BootStartOf(kBoot + 25 * kSecond + step, static_cast<unsigned long long>(bias + step)), start);
        QCOMPARE(notices::MachineIdOf(guid, L"STAFFROOM-PC-01",
                                      notices::BootStartOf(kBoot + 25 * kSecond + step,
                                                           static_cast<unsigned long long>(bias + step))),
                 id);
    }
    // This PC's id, asked twice, is the same.
    QCOMPARE(notices::ThisMachine(), notices::ThisMachine());
}

// Each call to the file API that View, Save and the calendar's listing make
// fails in turn: the operation either succeeds with the exact text or reports
// its error, and the notice holds its old or its new text, whole.
void TestNoticeFilesWin::failEachCall_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("noticeBefore");
    QTest::addColumn<int>("error");
    QTest::newRow("View, EIO") << QStringLiteral("view") << true << EIO;
    QTest::newRow("Save over a notice, EIO") << QStringLiteral("save") << true << EIO;
    QTest::newRow("Save over a notice, ENOSPC") << QStringLiteral("save") << true << ENOSPC;
    QTest::newRow("Save of a new notice, EIO") << QStringLiteral("save") << false << EIO;
    QTest::newRow("Save of a new notice, sharing violation") << QStringLiteral("save") << false << EBUSY;
    QTest::newRow("listing, EIO") << QStringLiteral("listing") << true << EIO;
}

void TestNoticeFilesWin::failEachCall()
{
    QFETCH(QString, operation);
    QFETCH(bool, noticeBefore);
    QFETCH(int, error);
    const std::string path = native(m_notice);
    const QString cannotOpen = QStringLiteral("ﾌｧｲﾙ %1 は開けません");
    const QString cannotCreate = QStringLiteral("ﾌｧｲﾙ %1 を作成できません").arg(QString::fromStdString(path));
    int failures = 0;
    for (long call = 1;; ++call) {
        for (const QString &name : entriesOf(m_folder))
            QVERIFY(QFile::remove(m_folder + QLatin1Char('/') + name));
        if (noticeBefore)
            writeBytes(m_notice, kOld);
        if (operation == QLatin1String("listing")) // a leftover of a killed save, to be removed
            writeBytes(m_folder + QStringLiteral("/.2010-04-09.TXT.%1-999999996-0000abcd-13-%2~")
                                      .arg(QString::fromStdString(notices::ThisMachine()))
                                      .arg(notices::Crc32(kNew.toStdString()), 8, 16, QLatin1Char('0')),
                       kNew);
        const QString row = QStringLiteral("call %1").arg(call);
        QString failure;
        bool done = false;
        notices::sys::FailCall(call, error);
        try {
            if (operation == QLatin1String("view")) {
                const notices::FoundNotice found = notices::FindNotice(path);
                QVERIFY2(found.exists && QByteArray::fromStdString(found.bytes) == kOld, qPrintable(row));
            } else if (operation == QLatin1String("save")) {
                done = notices::SaveNotice(path, noticeBefore ? std::optional<std::string>(kOld.toStdString())
                                                              : std::nullopt,
                                           kNew.toStdString(), [] { return false; });
                QVERIFY2(done, qPrintable(row + QStringLiteral(": asked, though nobody else saved")));
            } else {
                const std::vector<bool> present = notices::NoticesPresent(native(m_folder), {"2010-04-09.TXT"});
                QVERIFY2(present == std::vector<bool>{true}, qPrintable(row));
            }
        } catch (const notices::NoticeError &caught) {
            failure = QString::fromStdString(caught.what());
        }
        const long made = notices::sys::CallsMade();
        notices::sys::FailCall(0, 0);
        if (!failure.isEmpty()) {
            ++failures;
            const QString expected = operation == QLatin1String("save")
                                         ? cannotCreate
                                         : cannotOpen.arg(QString::fromStdString(
                                               operation == QLatin1String("view") ? path : native(m_folder)));
            QVERIFY2(failure == expected || failure == QString::fromStdString(notices::WriteErrorMessage()),
                     qPrintable(row + QStringLiteral(": ") + failure));
        }
        // The notice is whole, old or new; anything else is a save's temporary.
        const QByteArray now = bytesOf(m_notice);
        if (QFile::exists(m_notice))
            QVERIFY2(now == kOld || now == kNew, qPrintable(row + QStringLiteral(": the notice holds ") + now.toHex()));
        else
            QVERIFY2(!noticeBefore, qPrintable(row + QStringLiteral(": the notice is gone")));
        if (done || operation == QLatin1String("view"))
            QCOMPARE(now, done ? kNew : kOld);
        for (const QString &name : entriesOf(m_folder))
            QVERIFY2(name == QLatin1String("2010-04-09.TXT") || notices::ParseTemporaryName(name.toStdString()) ||
                         !notices::NoticeNameOfLock(name.toStdString()).empty(),
                     qPrintable(row + QStringLiteral(" left ") + name));
        // A lock left by a failed removal would hold up the next save for half a minute.
        QVERIFY2(!QFile::exists(m_folder + QStringLiteral("/.2010-04-09.TXT.lock~")) || failure.isEmpty(),
                 qPrintable(row + QStringLiteral(" left the lock")));
        if (call > made)
            break; // this call number was past the last call: every call has failed once
    }
    QVERIFY2(failures > 0, "no fault reached the operation");
    qInfo("%d of the calls failed the operation", failures);
}

// A server that is down or gone is an error, never "no notice": View and the
// calendar's listing report it. A name that cannot be there finds nothing.
void TestNoticeFilesWin::networkErrors_data()
{
    QTest::addColumn<int>("windowsError");
    QTest::addColumn<bool>("anError");
    QTest::newRow("ERROR_BAD_NETPATH") << int(ERROR_BAD_NETPATH) << true;
    QTest::newRow("ERROR_BAD_NET_NAME") << int(ERROR_BAD_NET_NAME) << true;
    QTest::newRow("ERROR_NETNAME_DELETED") << int(ERROR_NETNAME_DELETED) << true;
    QTest::newRow("ERROR_UNEXP_NET_ERR") << int(ERROR_UNEXP_NET_ERR) << true;
    QTest::newRow("ERROR_SEM_TIMEOUT") << int(ERROR_SEM_TIMEOUT) << true;
    QTest::newRow("ERROR_NETWORK_UNREACHABLE") << int(ERROR_NETWORK_UNREACHABLE) << true;
    QTest::newRow("ERROR_FILE_NOT_FOUND") << int(ERROR_FILE_NOT_FOUND) << false;
    QTest::newRow("ERROR_FILENAME_EXCED_RANGE") << int(ERROR_FILENAME_EXCED_RANGE) << false;
    QTest::newRow("ERROR_INVALID_NAME") << int(ERROR_INVALID_NAME) << false;
}

void TestNoticeFilesWin::networkErrors()
{
    QFETCH(int, windowsError);
    QFETCH(bool, anError);
    const std::string path = native(m_notice);
    QString viewError, listingError;
    bool found = true;
    std::vector<bool> marked;
    notices::sys::FailCallWithWindowsError(1, DWORD(windowsError)); // the first look
    try {
        found = notices::FindNotice(path).exists;
    } catch (const notices::NoticeError &error) {
        viewError = QString::fromStdString(error.what());
    }
    notices::sys::FailCallWithWindowsError(1, DWORD(windowsError)); // the listing's open
    try {
        marked = notices::NoticesPresent(native(m_folder), {"2010-04-09.TXT"});
    } catch (const notices::NoticeError &error) {
        listingError = QString::fromStdString(error.what());
    }
    notices::sys::FailCall(0, 0);
    if (anError) {
        QCOMPARE(viewError, QStringLiteral("ﾌｧｲﾙ %1 は開けません").arg(QString::fromStdString(path)));
        QCOMPARE(listingError, QStringLiteral("ﾌｧｲﾙ %1 は開けません").arg(QString::fromStdString(native(m_folder))));
    } else {
        QVERIFY2(viewError.isEmpty(), qPrintable(viewError));
        QVERIFY(!found);
        QVERIFY2(listingError.isEmpty(), qPrintable(listingError));
        QCOMPARE(marked, std::vector<bool>{false});
    }
}

// Windows finds "2010-04-09.txt" by the name View asks for: the calendar
// marks its day too.
void TestNoticeFilesWin::marksWithoutCase()
{
    writeBytes(m_folder + QStringLiteral("/2010-04-09.txt"), kOld);
    writeBytes(m_folder + QStringLiteral("/2010-04-10.Txt"), kOld);
    const notices::FoundNotice found = notices::FindNotice(native(m_notice));
    QVERIFY(found.exists);
    QCOMPARE(QByteArray::fromStdString(found.bytes), kOld);
    QCOMPARE(notices::NoticesPresent(native(m_folder), {"2010-04-09.TXT", "2010-04-10.TXT", "2010-04-11.TXT"}),
             (std::vector<bool>{true, true, false}));
}

// A stale lock whose takeover fails with "no such file" every time (a
// server that is not itself) is looked at again after a pause, not in a
// loop against the server.
void TestNoticeFilesWin::takeoverThatKeepsFailingWaits()
{
    const QString lock = m_folder + QStringLiteral("/.2010-04-09.TXT.lock~");
    writeBytes(lock, "staff-room-pc 4242 0123456789abcdef\n");
    {
        // Made a minute ago: stale at once.
        const HANDLE file = CreateFileW(wide(lock).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        QVERIFY(file != INVALID_HANDLE_VALUE);
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER time{{now.dwLowDateTime, now.dwHighDateTime}};
        time.QuadPart -= 60ULL * 10000000ULL;
        const FILETIME aged{time.LowPart, time.HighPart};
        QVERIFY(SetFileTime(file, nullptr, nullptr, &aged));
        CloseHandle(file);
    }
    std::atomic<bool> givenUp{false};
    notices::LockWaiting waiting;
    waiting.givenUp = &givenUp;
    notices::sys::FailRenames(ENOENT);
    notices::sys::FailCall(LONG_MAX, EIO); // counts the calls, fails none
    std::thread giveUp([&givenUp] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        givenUp = true;
    });
    int error = 0;
    const std::unique_ptr<notices::NoticeLock> taken = notices::NoticeLock::Take(
        native(m_folder), "2010-04-09.TXT", notices::NoticeLock::Wait::UntilFreeOrStale, &error, &waiting);
    giveUp.join();
    const long calls = notices::sys::CallsMade();
    notices::sys::FailCall(0, 0);
    notices::sys::FailRenames(0);
    QVERIFY(!taken);
    QCOMPARE(error, ECANCELED);
    // About ten looks of a few calls each in that second.
    QVERIFY2(calls < 200, qPrintable(QString::number(calls)));
    QVERIFY(QFile::exists(lock));
}

// A notice deep in a share's folders: the names a save adds take its path
// past 260 characters, which the program reaches all the same.
void TestNoticeFilesWin::longPaths_data()
{
    QTest::addColumn<int>("length"); // of the notice's path
    QTest::newRow("250 characters") << 250;
    QTest::newRow("300 characters") << 300;
}

void TestNoticeFilesWin::longPaths()
{
    QFETCH(int, length);
    // Folders of up to 60 characters, until the notice's path has length.
    const int nameLength = int(QStringLiteral("/2010-04-09.TXT").size());
    QString folder = m_folder;
    for (int part = 0; (part = qMin(60, length - nameLength - int(folder.size()) - 1)) > 0;)
        folder += QLatin1Char('/') + QString(part, QLatin1Char('f'));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(std::abs(int(folder.size()) + nameLength - length) <= 1);
    const std::string path = native(folder + QStringLiteral("/2010-04-09.TXT"));
    QVERIFY(!notices::FindNotice(path).exists);
    QVERIFY(notices::SaveNotice(path, std::nullopt, kOld.toStdString(), [] { return false; }));
    QVERIFY(notices::SaveNotice(path, kOld.toStdString(), kNew.toStdString(), [] { return false; }));
    const notices::FoundNotice found = notices::FindNotice(path);
    QVERIFY(found.exists);
    QCOMPARE(QByteArray::fromStdString(found.bytes), kNew);
    QCOMPARE(notices::NoticesPresent(native(folder), {"2010-04-09.TXT"}), std::vector<bool>{true});
    QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("2010-04-09.TXT")});
}

QTEST_GUILESS_MAIN(TestNoticeFilesWin)
#include "tst_notice_files_win.moc"
