// Notice files on disk: finding, reading and writing them, also with dropped
// privileges, and writes that really fail (read-only notice, missing folder,
// full disk, file size limit).
//
// Operations that must run as another user or under a limit run in
// notice_helper, a small program of ours linked with the same library.

#include "line_lists.h"
#include "notice_file.h"
#include "notice_listing.h"
#include "notice_replace.h"
#include "notice_testing.h"
#include "temporary_name.h"

#include "folder_contents.h"

#include <QtTest>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The same number as in setpriv's --reuid and --regid in runHelper; giveToNobody uses it as user
// and as group. Change one and the files given away no longer belong to the user the helper runs
// as.
constexpr uid_t kNobody = 65534;
// A QByteArray in UTF-8, so comparisons with entriesOf go through QString::fromUtf8. The date is
// also spelled out in noticeEntry and in the leftover names of staleTemporaries_data, and has to
// change there as well.
const QByteArray kNoticeName = "2010-04-09.TXT";

// A file that cannot be opened yields a marker text with its path rather than an empty array. An
// unreadable or missing file therefore cannot pass for an empty notice, and a failed comparison
// shows which file it was.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<cannot read ") + path.toUtf8() + ">";
    return file.readAll();
}

// Creates the file or cuts an existing one to nothing first; empty bytes leave an empty file. It
// belongs to the user running the test, with a mode that depends on the umask, so callers set
// owner and mode afterwards. The file is closed on return, before a helper can look at it.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Looks at the entry itself, not at what a link points to. The mask keeps the permission bits with
// setuid, setgid and sticky, and drops the file type; a failed lstat gives all bits set, which no
// masked mode can equal.
mode_t modeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

// Like modeOf this does not follow links; uid_t(-1) stands for an entry that cannot be looked at,
// so a missing notice fails the owner comparison.
uid_t ownerOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : uid_t(-1);
}

// The expected messages in UTF-8, partly in half-width kana, with the path exactly as it was
// handed to the library. Because of that the tests also notice when an error names a link's target
// or a temporary instead of the notice.
QByteArray cannotCreate(const QString &path) { return "ﾌｧｲﾙ " + path.toUtf8() + " を作成できません"; }
QByteArray cannotOpen(const QString &path) { return "ﾌｧｲﾙ " + path.toUtf8() + " は開けません"; }
// Unlike the two messages above it names no file. fullDisk expects it word for word, from the
// exception as well as from the helper's output.
const QByteArray kWriteError = "ｽﾄﾘｰﾑへの書き込みｴﾗｰ";

// Helper input: every line followed by LF.
QByteArray helperInput(const QByteArrayList &lines)
{
    // {"new", "notice"} becomes "new\nnotice\n", and an empty list becomes no input at all. A line
    // that holds an LF itself would reach the helper as two.
    QByteArray input;
    for (const QByteArray &line : lines)
        input += line + '\n';
    return input;
}

// A notice of about 10 KB and one of about 200 KB (both CP932 on disk).
QByteArrayList noticeOfLines(int count, const QByteArray &text)
{
    QByteArrayList lines;
    for (int i = 0; i < count; ++i)
        lines.append(QByteArray::number(i) + ' ' + text);
    return lines;
}

// What writeFailure arranges before it saves. Some values change the path, some the folder's mode,
// some the owner or the text; a new value without a branch there just runs as an ordinary save
// over whatever oldMode asks for.
enum class Setup {
    ReadOnlyNotice,
    DirectoryAtPath,
    MissingFolder,
    FolderWithoutWrite,
    NoticeOfAnotherUser,
    WritableNoticeInLockedFolder,
    RefusedCharacter,
    RefusedCharacterNoOldNotice,
    NameTooLong,
    FileOnTheWay, // a file where a folder of the path should be
};

} // namespace

// Lets the enum travel through a QTest column and QFETCH. The macro has to stand at global scope,
// so it follows the end of the unnamed namespace.
Q_DECLARE_METATYPE(Setup)

class TestNoticeStorage : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test, and init and cleanup around each data row. A
    // slot called X_data supplies the rows for the test X, so the two names have to be changed
    // together.
    void initTestCase();
    void init();
    void cleanup();

    void currentWorkingDirectory_data();
    void currentWorkingDirectory();
    void noticeEntry_data();
    void noticeEntry();
    void readNotice_data();
    void readNotice();
    void roundTrip_data();
    void roundTrip();
    void writeKeepsModeAndOwner_data();
    void writeKeepsModeAndOwner();
    void writeFailure_data();
    void writeFailure();
    void fullDisk_data();
    void fullDisk();
    void staleTemporaries_data();
    void staleTemporaries();
    void lateAside_data();
    void lateAside();
    void renameFailure_data();
    void renameFailure();
    void symbolicLink_data();
    void symbolicLink();
    void changedSince_data();
    void changedSince();
    void saveOfUnreadableNotice();

private:
    // An exitCode of -1 means that the helper did not start, hung or was ended by a signal. The
    // tests expect 0 or 1, so such a run cannot be mistaken for a success or for a reported error.
    struct HelperRun {
        int exitCode = -1;
        QByteArray output;
    };
    HelperRun runHelper(bool dropPrivileges, const QStringList &arguments, const QByteArray &input = {},
                        const QStringList &environment = {});
    void requirePrivilege(bool dropPrivileges);
    void giveToNobody(const QString &path);

    // Holds the helper's copy for the whole run, whereas m_base is replaced for each row. Keeping
    // them apart means that cleanup, which deletes the row's folder, leaves the helper in place.
    QTemporaryDir m_tools{QStringLiteral("/tmp/kelvoro-notice-tools-XXXXXX")};
    QString m_helper;
    std::unique_ptr<QTemporaryDir> m_base;
    QString m_folder; // the working directory of the notices under test
    // Set in initTestCase from the effective user id. It decides whether files can be given to
    // nobody, whether the privileged rows can run and whether a tmpfs may be mounted.
    bool m_root = false;
};

// Prepares what the rows share: whether the test is root, and a copy of the helper that another
// user can reach and execute. As root it also insists on setpriv, since without it the dropped
// rows could not start their helper.
void TestNoticeStorage::initTestCase()
{
    m_root = ::geteuid() == 0;
    // A copy in /tmp, so that the helper can run as nobody wherever the build lies.
    QVERIFY(m_tools.isValid());
    // QTemporaryDir creates its folder with mode 0700; nobody could not pass through it to the
    // helper without this.
    QVERIFY(::chmod(QFile::encodeName(m_tools.path()).constData(), 0755) == 0);
    m_helper = m_tools.filePath(QStringLiteral("notice_helper"));
    QVERIFY2(QFile::copy(QStringLiteral(NOTICE_HELPER), m_helper), NOTICE_HELPER);
    // The copy takes over the permissions of the built file, which may deny other users; nobody
    // needs read and execute.
    QVERIFY(::chmod(QFile::encodeName(m_helper).constData(), 0755) == 0);
    if (m_root)
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty(),
                 "setpriv (Debian package util-linux) is needed to drop privileges");
    else
        qInfo("Running as uid %u: the rows that need root or dropped privileges are skipped", ::geteuid());
}

// Builds two levels for each row: an outer folder that stays with the test's user and inside it
// "notices", given to nobody. A row can then lock or give away the inner folder while the outer
// one stays open for cleanup. The modes are set by chmod because mkdir's result depends on the
// umask.
void TestNoticeStorage::init()
{
    m_base = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/kelvoro-notices-XXXXXX"));
    QVERIFY(m_base->isValid());
    QVERIFY(::chmod(QFile::encodeName(m_base->path()).constData(), 0755) == 0);
    m_folder = m_base->filePath(QStringLiteral("notices"));
    QVERIFY(QDir().mkdir(m_folder));
    QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0755) == 0);
    // The working directory belongs to the user who runs the program.
    giveToNobody(m_folder);
}

// Runs after a row whether it passed, failed or was skipped, so it has to cope with whatever state
// a row stopped in: modes of 0 or 0444, locked folders, FIFOs and dangling links.
void TestNoticeStorage::cleanup()
{
    // The pointer is empty if init did not get as far as creating the folder.
    if (m_base) {
        // Read-only and locked leftovers must not stop the removal.
        QDirIterator it(m_base->path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        ::chmod(QFile::encodeName(m_base->path()).constData(), 0755);
        while (it.hasNext()) {
            const QString path = it.next();
            // chmod follows links, so calling it on one would change the mode of the file it
            // points to, or fail where it points nowhere. Targets inside the folder are visited
            // under their own names.
            if (!QFileInfo(path).isSymLink())
                ::chmod(QFile::encodeName(path).constData(), 0755);
        }
    }
    // Destroying the QTemporaryDir deletes the folder with its contents, so the modes have to be
    // opened up before this.
    m_base.reset();
}

// Giving a file away needs root. Otherwise this does nothing and the file stays with the test's
// user, who then also runs the helper. lchown changes a link itself, not its target.
void TestNoticeStorage::giveToNobody(const QString &path)
{
    if (m_root)
        QVERIFY(::lchown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0);
}

// Rows of both kinds depend on root: one to give up privileges, the other to see what root itself
// gets. The argument merely selects the reason that is shown.
void TestNoticeStorage::requirePrivilege(bool dropPrivileges)
{
    if (!m_root)
        QSKIP(dropPrivileges ? "Only root can drop privileges with setpriv"
                             : "This row checks what happens to root, and the test does not run as root");
}

// Runs the helper copy to its end, directly or through setpriv, and returns its exit code and
// standard output. The input is sent whole and stdin is then closed, so a helper that reads to the
// end of its input stops waiting. Failures come back as values in HelperRun, so the caller's
// comparisons report them.
TestNoticeStorage::HelperRun TestNoticeStorage::runHelper(bool dropPrivileges, const QStringList &arguments,
                                                          const QByteArray &input, const QStringList &environment)
{
    QProcess process;
    // What the helper writes to stderr goes straight to the test's own, so sanitizer reports stay
    // visible and do not mix with the output that is compared exactly.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With an empty list no environment is set, and the process simply inherits the test's.
    if (!environment.isEmpty()) {
        // Each NAME=VALUE replaces the variable; sanitizer options are added to those already set.
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        for (const QString &variable : environment) {
            const QString name = variable.section(QLatin1Char('='), 0, 0);
            // Takes everything after the first equals sign, since a value may contain more of
            // them: "ASAN_OPTIONS=verify_asan_link_order=0" splits into "ASAN_OPTIONS" and
            // "verify_asan_link_order=0". If the variable already holds "detect_leaks=0", the
            // result is "detect_leaks=0:verify_asan_link_order=0".
            QString value = variable.section(QLatin1Char('='), 1);
            if (name.endsWith(QLatin1String("SAN_OPTIONS")) && variables.contains(name))
                value = variables.value(name) + QLatin1Char(':') + value;
            variables.insert(name, value);
        }
        process.setProcessEnvironment(variables);
    }
    // setpriv changes user and group and then becomes the helper, so the exit code is the helper's
    // own. Without --clear-groups the process would keep root's supplementary groups and could
    // still reach files through them.
    if (dropPrivileges)
        process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=65534"),
                                                             QStringLiteral("--regid=65534"),
                                                             QStringLiteral("--clear-groups"), m_helper}
                                                     + arguments);
    else
        process.start(m_helper, arguments);
    HelperRun run;
    if (!process.waitForStarted())
        return run;
    process.write(input);
    // Ends the helper's input once the pending bytes are written; a helper reading to the end of
    // stdin would otherwise sit until the guard below expires.
    process.closeWriteChannel();
    // Only a guard against a hang (a FIFO, a lock): the helper needs milliseconds.
    if (!process.waitForFinished(60000)) {
        // The process is killed and waited for, so it is gone before cleanup deletes its folder.
        // The marker text equals no expected output, which makes the hang show up in the caller's
        // comparison.
        process.kill();
        process.waitForFinished();
        run.output = "<helper hung>";
        return run;
    }
    // After a crash exitCode() has no meaning, so it is not passed on.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    return run;
}

// ---------------------------------------------------------------------------

void TestNoticeStorage::currentWorkingDirectory_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("depth"); // folders below m_folder, each 200 characters long
    QTest::addColumn<bool>("isDirectory");

    // Expects the full path of the folder the process stands in, and that the folder exists.
    QTest::newRow("folder") << "existing" << 1 << true;
    // The process can go on standing in a folder that has been removed, but the folder has no path
    // any more: the expected answer is an empty string, and an empty path is no directory.
    QTest::newRow("removed folder") << "removed" << 1 << false;
    // Too long for the file system calls: as if it did not exist, nothing else is checked.
    QTest::newRow("path longer than PATH_MAX") << "existing" << 25 << false;
}

// Moves this process itself into a chain of folders, asks for the working directory and moves
// back. For the deep row 25 levels of "/" and 200 characters add 5025 to m_folder, beyond Linux's
// PATH_MAX of 4096. The path still has to come back complete, although IsExistingDirectory then
// answers false for it.
void TestNoticeStorage::currentWorkingDirectory()
{
    QFETCH(QString, kind);
    QFETCH(int, depth);
    QFETCH(bool, isDirectory);

    // An open descriptor leads back to the starting folder whatever happens to paths in between.
    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(home >= 0);
    // A failed check returns from the test at once. The guard still brings the process home then;
    // later rows would otherwise start in a folder that cleanup has deleted.
    const auto goHome = qScopeGuard([home] {
        QVERIFY(::fchdir(home) == 0);
        ::close(home);
    });
    QVERIFY(::chdir(QFile::encodeName(m_folder).constData()) == 0);
    const std::string component(200, 'd');
    std::string expected = QFile::encodeName(m_folder).toStdString();
    for (int level = 0; level < depth; ++level) {
        // Goes down one short name at a time, because a system call refuses a whole path longer
        // than PATH_MAX. The 200 characters stay below the usual limit of 255 for a single name.
        QVERIFY(::mkdir(component.c_str(), 0755) == 0 && ::chdir(component.c_str()) == 0);
        expected += "/" + component;
    }
    if (kind == "removed") {
        // Removes the folder by its absolute path while the process is still inside it, which
        // Linux allows for an empty folder.
        QVERIFY(::rmdir(QFile::encodeName(m_folder + "/" + QString::fromStdString(component)).constData()) == 0);
        expected.clear();
    }

    // Both answers are taken while the folders still stand and compared after they are gone.
    // Comparing first would leave the deep chain behind on a failure, since the check returns
    // immediately.
    const std::string directory = notices::CurrentWorkingDirectory();
    const bool directoryExists = notices::IsExistingDirectory(directory);

    // Remove the folders one by one; a path this long cannot be removed in one go.
    for (int level = kind == "removed" ? depth : 0; level < depth; ++level)
        QVERIFY(::chdir("..") == 0 && ::rmdir(component.c_str()) == 0);
    // Compared before the text, so that a cut path in the deep row shows up as two numbers and not
    // as thousands of characters.
    QCOMPARE(directory.size(), expected.size());
    QCOMPARE(directory, expected);
    QCOMPARE(directoryExists, isDirectory);
}

// The two answers treat links differently. For existence the entry itself counts, so a dangling
// link is there; for being a directory the link is followed, so a link to a folder is one. An
// entry that cannot be opened or read still exists.
void TestNoticeStorage::noticeEntry_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("entryExists");
    QTest::addColumn<bool>("isDirectory");

    QTest::newRow("regular file") << "file" << true << false;
    QTest::newRow("hidden dot-file") << "hidden" << true << false;
    QTest::newRow("empty file") << "empty" << true << false;
    QTest::newRow("file without any permission bits") << "no bits" << true << false;
    QTest::newRow("directory") << "directory" << true << true;
    QTest::newRow("dangling symlink") << "dangling" << true << false;
    QTest::newRow("symlink to a file") << "link to file" << true << false;
    QTest::newRow("symlink to a directory") << "link to directory" << true << true;
    QTest::newRow("fifo") << "fifo" << true << false;
    QTest::newRow("missing") << "missing" << false << false;
    QTest::newRow("in a missing folder") << "missing folder" << false << false;
    QTest::newRow("empty path") << "empty path" << false << false;
    // A path that cannot be there finds nothing, without an error.
    QTest::newRow("name too long") << "name too long" << false << false;
    QTest::newRow("a file on the way") << "file on the way" << false << false;
}

// Creates one kind of entry and asks the library about it. "missing" has no branch, so nothing is
// created and the path stays as it is.
void TestNoticeStorage::noticeEntry()
{
    QFETCH(QString, kind);
    QFETCH(bool, entryExists);
    QFETCH(bool, isDirectory);

    QString path = m_folder + QStringLiteral("/2010-04-09.TXT");
    // Taken before some branches replace path, so it names the usual notice; the branches that use
    // it leave path alone.
    const QByteArray native = QFile::encodeName(path);
    if (kind == "file" || kind == "empty" || kind == "no bits") {
        writeBytes(path, kind == "empty" ? QByteArray() : QByteArray("a\r\n"));
        // Looking up a name takes permissions on the folder, not on the file, so even mode 0 must
        // not hide the notice.
        if (kind == "no bits")
            QVERIFY(::chmod(native.constData(), 0) == 0);
    } else if (kind == "hidden") {
        path = m_folder + QStringLiteral("/.2010-04-09.TXT");
        writeBytes(path, "a\r\n");
    } else if (kind == "directory") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "dangling") {
        QVERIFY(::symlink("nowhere.TXT", native.constData()) == 0);
    } else if (kind == "link to file") {
        writeBytes(m_folder + "/target.TXT", "a\r\n");
        QVERIFY(::symlink("target.TXT", native.constData()) == 0);
    } else if (kind == "link to directory") {
        QVERIFY(QDir().mkdir(m_folder + "/target"));
        QVERIFY(::symlink("target", native.constData()) == 0);
    } else if (kind == "fifo") {
        // Opening a FIFO for reading waits for a writer. A lookup that opened the entry would hang
        // this test, since it runs in the test's own process.
        QVERIFY(::mkfifo(native.constData(), 0644) == 0);
    } else if (kind == "missing folder") {
        path = m_folder + QStringLiteral("/missing/2010-04-09.TXT");
    } else if (kind == "empty path") {
        path.clear();
    } else if (kind == "name too long") {
        // 304 characters, more than the 255 that common Linux file systems allow for one name, so
        // the lookup fails with an error other than "not found" and still has to answer false.
        path = m_folder + QLatin1Char('/') + QString(300, QLatin1Char('x')) + QStringLiteral(".TXT");
    } else if (kind == "file on the way") {
        writeBytes(m_folder + QStringLiteral("/folder.TXT"), "a\r\n");
        // A regular file stands where a folder should be, so the system reports ENOTDIR rather
        // than ENOENT; both have to mean that there is no notice.
        path = m_folder + QStringLiteral("/folder.TXT/2010-04-09.TXT");
    }

    const std::string target = QFile::encodeName(path).toStdString();
    QCOMPARE(notices::NoticeExists(target), entryExists);
    QCOMPARE(notices::IsExistingDirectory(target), isDirectory);
    // The empty path is left out because it has no folder and file name that the listing could be
    // asked about.
    if (!entryExists && !path.isEmpty()) {
        // View's look and the calendar's listing find nothing either.
        QVERIFY(!notices::FindNotice(target).exists);
        const QFileInfo entry(path);
        QCOMPARE(notices::NoticesPresent(QFile::encodeName(entry.path()).toStdString(),
                                         {QFile::encodeName(entry.fileName()).toStdString()}),
                 std::vector<bool>{false});
    }
}

// ---------------------------------------------------------------------------

void TestNoticeStorage::readNotice_data()
{
    QTest::addColumn<bool>("dropPrivileges");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("fileBytes");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QByteArrayList>("lines");

    // The common rows run once as root and once as nobody, with the same expected lines. Rows
    // whose result depends on the user follow after the loop with their own names.
    for (const bool drop : {false, true}) {
        const char *who = drop ? "dropped" : "root";
        const auto row = [&](const char *name) -> QTestData & { return QTest::addRow("%s, %s", name, who); };
        // Three lines from CP932 bytes: the empty line between two CRLFs is kept, while the last
        // CRLF closes "abc" and does not start a fourth line.
        row("file") << drop << "file" << QByteArray("\x82\xA8\x92\x6D\x82\xE7\x82\xB9\r\n\r\nabc\r\n") << 0644
                    << true << QByteArrayList{"お知らせ", "", "abc"};
        // UTF-8 text is recognised too, a lone LF ends a line, and the last line counts without
        // any line end.
        row("utf-8 file") << drop << "file" << QByteArray("朝会\nabc") << 0644 << true
                          << QByteArrayList{"朝会", "abc"};
        // A byte that cannot be decoded turns into U+FFFD and the rest is still read, so one bad
        // byte does not make the notice unreadable.
        row("invalid bytes") << drop << "file" << QByteArray("a\xFF\r\n\x82\xA8") << 0644 << true
                             << QByteArrayList{"a\uFFFD", "お"};
        // The length 9 is given because the constructor would otherwise stop at the NUL. The text
        // after the NUL is not returned: neither "c" nor the later line "d" appears among the
        // expected lines.
        row("nul inside") << drop << "file" << QByteArray("a\r\nb\0c\r\nd", 9) << 0644 << true
                          << QByteArrayList{"a", "b"};
        // No bytes mean no lines, whereas a single CRLF in the next row means one empty line.
        // roundTrip_data holds writing to the same distinction.
        row("empty file") << drop << "file" << QByteArray() << 0644 << true << QByteArrayList{};
        row("only a line end") << drop << "file" << QByteArray("\r\n") << 0644 << true << QByteArrayList{""};
        row("read-only file") << drop << "file" << QByteArray("a\r\n") << 0444 << true << QByteArrayList{"a"};
        row("directory") << drop << "directory" << QByteArray() << 0755 << false << QByteArrayList{};
        row("missing file") << drop << "missing" << QByteArray() << 0 << false << QByteArrayList{};
        row("fifo") << drop << "fifo" << QByteArray() << 0666 << false << QByteArrayList{};
        row("dangling symlink") << drop << "dangling" << QByteArray() << 0 << false << QByteArrayList{};
    }
    // Root ignores permission bits when reading, as the platform does.
    QTest::newRow("file without read bits, root") << false << "file" << QByteArray("a\r\n") << 0200 << true
                                                  << QByteArrayList{"a"};
    QTest::newRow("file without read bits, dropped") << true << "file" << QByteArray("a\r\n") << 0200 << false
                                                     << QByteArrayList{};
    // Mode 0600 and owned by root: the folder belongs to nobody, but that gives no right to read
    // the file.
    QTest::newRow("file of another user, dropped") << true << "root's file" << QByteArray("a\r\n") << 0600
                                                   << false << QByteArrayList{};
    QTest::newRow("folder without search permission, dropped")
        << true << "locked folder" << QByteArray("a\r\n") << 0644 << false << QByteArrayList{};
}

// Sets up the entry, reads it through the helper and, where root can read it, once more in this
// process. A failure must give the same message and exit code 1 whatever the cause.
void TestNoticeStorage::readNotice()
{
    QFETCH(bool, dropPrivileges);
    QFETCH(QString, kind);
    QFETCH(QByteArray, fileBytes);
    QFETCH(int, mode);
    QFETCH(bool, readable);
    QFETCH(QByteArrayList, lines);
    requirePrivilege(dropPrivileges);

    const QString path = m_folder + QLatin1Char('/') + kNoticeName;
    const QByteArray native = QFile::encodeName(path);
    if (kind == "file" || kind == "root's file" || kind == "locked folder") {
        writeBytes(path, fileBytes);
        if (kind != "root's file")
            giveToNobody(path);
        QVERIFY(::chmod(native.constData(), static_cast<mode_t>(mode)) == 0);
        // The file itself belongs to nobody and is readable; access fails solely because root's
        // 0700 folder cannot be passed through. This comes last, after the file has been made.
        if (kind == "locked folder")
            QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0700) == 0 && ::lchown(QFile::encodeName(m_folder).constData(), 0, 0) == 0);
    } else if (kind == "directory") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "fifo") {
        // Nobody writes into it: a reader that waited for a writer would hang here.
        QVERIFY(::mkfifo(native.constData(), static_cast<mode_t>(mode)) == 0);
    } else if (kind == "dangling") {
        QVERIFY(::symlink("nowhere.TXT", native.constData()) == 0);
    }

    const HelperRun run = runHelper(dropPrivileges, {QStringLiteral("read"), path});
    if (readable) {
        // The helper prints "ok" and then a line of hex for each line read, so "abc" arrives as
        // 616263 and an empty line as an empty line. Stray control characters or bad encoding
        // cannot blur the comparison that way.
        QByteArray expected = "ok\n";
        for (const QByteArray &line : lines)
            expected += line.toHex() + '\n';
        QCOMPARE(run.output, expected);
        QCOMPARE(run.exitCode, 0);
    } else {
        QCOMPARE(run.output, "error\n" + cannotOpen(path) + '\n');
        QCOMPARE(run.exitCode, 1);
    }
    if (!dropPrivileges && readable) {
        // The same in this process.
        QCOMPARE(fromLineList(notices::ReadNoticeLines(native.toStdString())), lines);
    }
}

// ---------------------------------------------------------------------------

void TestNoticeStorage::roundTrip_data()
{
    // The first two columns describe the same notice as UTF-8 lines and as the CP932 bytes
    // expected on disk. Each line ends with CRLF on disk, the last one too.
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("fileBytes");
    QTest::addColumn<QByteArray>("oldBytes"); // null: no notice before

    // 17 bytes a thousand times, so 17,000 in all: if the short text were written over the old one
    // in place, the rest of it would show in the comparison.
    const QByteArray longOld = QByteArray("old notice text\r\n").repeated(1000);
    QTest::newRow("two lines") << QByteArrayList{"a", "b"} << QByteArray("a\r\nb\r\n") << QByteArray();
    QTest::newRow("no lines") << QByteArrayList{} << QByteArray() << QByteArray();
    QTest::newRow("one empty line") << QByteArrayList{""} << QByteArray("\r\n") << QByteArray();
    QTest::newRow("empty lines around text") << QByteArrayList{"", "a", "", ""} << QByteArray("\r\na\r\n\r\n\r\n")
                                             << QByteArray();
    // Mixes character widths: half-width kana take one byte each (CC A7 B2 D9), kanji, hiragana
    // and the full-width ９ take two.
    QTest::newRow("japanese") << QByteArrayList{"お知らせ", "ﾌｧｲﾙ", "朝会は９時から"}
                              << QByteArray("\x82\xA8\x92\x6D\x82\xE7\x82\xB9\r\n\xCC\xA7\xB2\xD9\r\n"
                                            "\x92\xA9\x89\xEF\x82\xCD\x82\x58\x8E\x9E\x82\xA9\x82\xE7\r\n")
                              << QByteArray();
    // These characters have near twins that other Shift_JIS tables assign to the same bytes. The
    // row ties them to the Windows assignment in both directions, since roundTrip writes them and
    // reads them back.
    QTest::newRow("windows look-alikes") << QByteArrayList{"～－―∥￠￡￢"}
                                         << QByteArray("\x81\x60\x81\x7C\x81\x5C\x81\x61\x81\x91\x81\x92\x81\xCA\r\n")
                                         << QByteArray();
    QTest::newRow("shorter text over a longer notice") << QByteArrayList{"new"} << QByteArray("new\r\n") << longOld;
    // Saving no lines leaves an empty file in place of the notice; it does not delete it.
    QTest::newRow("no lines over a notice") << QByteArrayList{} << QByteArray() << longOld;
    QTest::newRow("longer text over a shorter notice")
        << QByteArrayList{"one", "two", "three"} << QByteArray("one\r\ntwo\r\nthree\r\n") << QByteArray("x\r\n");
}

// Saves in this process, then checks three things: the bytes on disk, the lines read back from
// them, and that the folder holds nothing but the notice, so no temporary or moved-aside text is
// left.
void TestNoticeStorage::roundTrip()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, fileBytes);
    QFETCH(QByteArray, oldBytes);

    const QString path = m_folder + QLatin1Char('/') + kNoticeName;
    if (!oldBytes.isNull())
        writeBytes(path, oldBytes);
    const std::string target = QFile::encodeName(path).toStdString();

    notices::WriteNoticeLines(target, toLineList(lines));
    QCOMPARE(readBytes(path), fileBytes);
    QCOMPARE(fromLineList(notices::ReadNoticeLines(target)), lines);
    QCOMPARE(entriesOf(m_folder), QStringList{QString::fromUtf8(kNoticeName)});
}

// ---------------------------------------------------------------------------

void TestNoticeStorage::writeKeepsModeAndOwner_data()
{
    QTest::addColumn<bool>("dropPrivileges");
    QTest::addColumn<int>("oldMode"); // -1: no notice before

    for (const bool drop : {false, true}) {
        const char *who = drop ? "dropped" : "root";
        QTest::addRow("new notice, %s", who) << drop << -1;
        // Modes in which the owner may write; those without that bit belong to writeFailure. With
        // 0200 the notice can be replaced although its owner could not read it.
        for (const int mode : {0644, 0600, 0640, 0604, 0660, 0666, 0620, 0200})
            QTest::addRow("mode %o, %s", mode, who) << drop << mode;
    }
}

// A save puts a new file in the old one's place, so mode and owner do not survive by themselves.
// The test sets both on the old notice and compares them after a save by root or by nobody.
void TestNoticeStorage::writeKeepsModeAndOwner()
{
    QFETCH(bool, dropPrivileges);
    QFETCH(int, oldMode);
    requirePrivilege(dropPrivileges);

    const QString path = m_folder + QLatin1Char('/') + kNoticeName;
    if (oldMode >= 0) {
        writeBytes(path, "old\r\n");
        giveToNobody(path);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(oldMode)) == 0);
    }
    // The umask can only be read by setting it, so it is changed and put back at once. The helper
    // inherits the same value.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A new notice gets what an ordinary new file gets: with a umask of 022, 0666 becomes 0644.
    const mode_t expectedMode = oldMode >= 0 ? static_cast<mode_t>(oldMode) : (0666 & ~mask);
    // The folder's owner is the owner of the old notice and of files made by the dropped helper.
    // Root saving over such a notice has to leave it with that owner; a notice root creates anew
    // belongs to root.
    const uid_t expectedOwner = oldMode >= 0 || dropPrivileges ? ownerOf(m_folder) : ::geteuid();

    const HelperRun run = runHelper(dropPrivileges, {QStringLiteral("write"), path}, helperInput({"新しい", "notice"}));
    QCOMPARE(run.output, QByteArray("ok\n"));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(readBytes(path), QByteArray("\x90\x56\x82\xB5\x82\xA2\r\nnotice\r\n"));
    // Compared as octal text, so that a failure reads "600" against "644" instead of decimal
    // numbers.
    QCOMPARE(QString::number(modeOf(path), 8), QString::number(expectedMode, 8));
    QCOMPARE(ownerOf(path), expectedOwner);
    QCOMPARE(entriesOf(m_folder), QStringList{QString::fromUtf8(kNoticeName)});
}

// ---------------------------------------------------------------------------

void TestNoticeStorage::writeFailure_data()
{
    QTest::addColumn<bool>("dropPrivileges");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<int>("oldMode");

    for (const bool drop : {false, true}) {
        const char *who = drop ? "dropped" : "root";
        // Replacing a file by rename needs no write permission on the file, and root ignores the
        // bits anyway. A save that relied on the system's refusal would overwrite these notices,
        // yet they have to be refused for both users.
        for (const int mode : {0444, 0400, 0555, 0000})
            QTest::addRow("read-only notice %03o, %s", mode, who) << drop << Setup::ReadOnlyNotice << mode;
        // The mode also selects the content: writeFailure puts a file into the 0755 directory and
        // leaves the 0777 one empty. An empty directory matters because removing or replacing it
        // could succeed unnoticed.
        QTest::addRow("directory at the path, %s", who) << drop << Setup::DirectoryAtPath << 0755;
        QTest::addRow("empty directory at the path, %s", who) << drop << Setup::DirectoryAtPath << 0777;
        QTest::addRow("missing folder, %s", who) << drop << Setup::MissingFolder << -1;
        QTest::addRow("character cp932 cannot hold, %s", who) << drop << Setup::RefusedCharacter << 0644;
        QTest::addRow("character cp932 cannot hold, no old notice, %s", who)
            << drop << Setup::RefusedCharacterNoOldNotice << -1;
    }
    QTest::newRow("name too long") << false << Setup::NameTooLong << -1;
    QTest::newRow("a file on the way") << false << Setup::FileOnTheWay << -1;
    // Runs as nobody alone, because root could write into the folder in spite of its mode 0555.
    QTest::newRow("folder without write permission, dropped") << true << Setup::FolderWithoutWrite << -1;
    QTest::newRow("notice in a folder without write permission, dropped")
        << true << Setup::WritableNoticeInLockedFolder << 0644;
    // nobody owns the folder and could rename a new file over root's notice. The notice's own
    // permissions have to decide, and they give nobody no write access.
    QTest::newRow("notice of another user, dropped") << true << Setup::NoticeOfAnotherUser << 0644;
}

// Arranges one obstacle, tries to save through the helper, and then compares the folder, the old
// text and its mode with what was there before. An error message alone is not enough; nothing may
// have changed.
void TestNoticeStorage::writeFailure()
{
    QFETCH(bool, dropPrivileges);
    QFETCH(Setup, setup);
    QFETCH(int, oldMode);
    requirePrivilege(dropPrivileges);

    QString folder = m_folder;
    if (setup == Setup::MissingFolder)
        folder = m_folder + QStringLiteral("/missing");
    if (setup == Setup::FileOnTheWay) {
        writeBytes(m_folder + QStringLiteral("/folder.TXT"), "a\r\n");
        folder = m_folder + QStringLiteral("/folder.TXT");
    }
    QString path = folder + QLatin1Char('/') + kNoticeName;
    if (setup == Setup::NameTooLong)
        path = folder + QLatin1Char('/') + QString(300, QLatin1Char('x')) + QStringLiteral(".TXT");
    const QByteArray native = QFile::encodeName(path);
    const QByteArray oldBytes("\x8C\xC3\x82\xA2\r\nold notice\r\n"); // 古い

    if (setup == Setup::DirectoryAtPath) {
        QVERIFY(QDir().mkdir(path));
        if (oldMode == 0755)
            writeBytes(path + "/inside.TXT", "x");
        giveToNobody(path);
        QVERIFY(::chmod(native.constData(), static_cast<mode_t>(oldMode)) == 0);
    } else if (oldMode >= 0) {
        writeBytes(path, oldBytes);
        if (setup != Setup::NoticeOfAnotherUser)
            giveToNobody(path);
        QVERIFY(::chmod(native.constData(), static_cast<mode_t>(oldMode)) == 0);
    }
    // Done once the old notice is in place, since a user other than root could not create it in
    // the locked folder.
    if (setup == Setup::FolderWithoutWrite || setup == Setup::WritableNoticeInLockedFolder)
        QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0555) == 0);
    // Taken after the whole setup and right before the save, so that the comparison below catches
    // a temporary, a moved-aside notice or a file that should not have been made.
    const QStringList entriesBefore = entriesOf(m_folder);
    const QStringList insideBefore = setup == Setup::DirectoryAtPath ? entriesOf(path) : QStringList();

    const bool refused = setup == Setup::RefusedCharacter || setup == Setup::RefusedCharacterNoOldNotice;
    // The first line can be encoded and the second cannot, so a save that wrote line by line would
    // already have destroyed the old notice when it met the emoji.
    const QByteArrayList lines = refused ? QByteArrayList{"new", "絵文字😀です"} : QByteArrayList{"new", "notice"};
    const HelperRun run = runHelper(dropPrivileges, {QStringLiteral("write"), path}, helperInput(lines));

    QCOMPARE(run.exitCode, 1);
    if (refused) {
        // This refusal names the character and its code point instead of the path. Only the
        // beginning of the message is compared.
        QVERIFY2(run.output.startsWith("error\n文字「😀」(U+1F600) "), run.output.constData());
    } else {
        QCOMPARE(run.output, "error\n" + cannotCreate(path) + '\n');
    }
    // Nothing changed: the old notice, its mode, and no temporary file beside it.
    QCOMPARE(entriesOf(m_folder), entriesBefore);
    if (setup == Setup::DirectoryAtPath) {
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(entriesOf(path), insideBefore);
    } else if (oldMode >= 0) {
        QCOMPARE(readBytes(path), oldBytes);
        QCOMPARE(QString::number(modeOf(path), 8), QString::number(oldMode, 8));
    } else {
        QVERIFY(!notices::NoticeExists(native.toStdString()));
    }
    // The save must report the missing folder, not create it.
    if (setup == Setup::MissingFolder)
        QVERIFY(!QFileInfo::exists(folder));
}

// ---------------------------------------------------------------------------

void TestNoticeStorage::fullDisk_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("oldNotice");

    // The strings are both part of the row names and the values fullDisk compares, so a changed
    // spelling would send a row down the wrong branch.
    for (const char *method : {"tmpfs", "file size limit"}) {
        QTest::addRow("%s, over a notice", method) << QString::fromLatin1(method) << true;
        QTest::addRow("%s, no notice before", method) << QString::fromLatin1(method) << false;
    }
}

// Tries to save a text larger than the space there is, on a 64 KiB tmpfs or under a file size
// limit of 65536 bytes. Both must give the write error and leave the old notice, or its absence,
// as it was.
void TestNoticeStorage::fullDisk()
{
    QFETCH(QString, method);
    QFETCH(bool, oldNotice);

    // In CP932 a line takes 11 bytes plus its number: 5,500 and 1,390 digits make 6,890 bytes, so
    // two such notices fit on the small disk.
    const QByteArrayList oldLines = noticeOfLines(500, "お知らせ"); // about 7 KB
    // 27 bytes a line plus 38,890 digits make 308,890 bytes, well over 65,536 however the file
    // system counts its blocks.
    const QByteArrayList bigLines = noticeOfLines(10000, "体育館に集合してください"); // about 300 KB
    const QByteArray oldBytes = QByteArray::fromStdString(notices::EncodeNoticeLines(toLineList(oldLines)));

    // Declared before the guard that stops it: the guard is destroyed first and finds the process
    // still there. It stays unstarted for the size limit rows.
    QProcess holder;
    QString folder = m_folder;
    if (method == "tmpfs") {
        if (!m_root)
            QSKIP("Mounting a tmpfs needs root");
        // A 64 KiB tmpfs in a private mount namespace, held by a process that
        // waits on its stdin; this test reaches it through /proc/PID/root.
        const QString mountPoint = m_folder + QStringLiteral("/disk");
        QVERIFY(QDir().mkdir(mountPoint));
        // The shell receives the mount point as $0, which spares quoting it inside the command.
        // unshare becomes sh and sh becomes cat, so the process id stays the one QProcess knows.
        // The word "mounted" appears only if mount succeeded.
        holder.start(QStringLiteral("unshare"),
                     {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                      QStringLiteral("sh"), QStringLiteral("-c"),
                      QStringLiteral("mount -t tmpfs -o size=64k,mode=0755 kelvoro-full \"$0\" && echo mounted && exec cat"),
                      mountPoint});
        if (!holder.waitForStarted())
            QSKIP("unshare (util-linux) cannot be started, so no private tmpfs can be mounted");
        holder.waitForReadyRead(30000);
        const QByteArray answer = holder.readAllStandardOutput();
        // Another answer, or none within 30 seconds, means that the mount did not work, as in a
        // container without that right. The row is then skipped with what the command wrote to
        // stderr.
        if (answer != "mounted\n") {
            holder.kill();
            holder.waitForFinished();
            const QByteArray reason = "This machine cannot mount a tmpfs in a private mount namespace: "
                + holder.readAllStandardError().trimmed();
            QSKIP(reason.constData());
        }
        // The mount is visible only inside the holder's namespace. Through /proc/PID/root the
        // kernel resolves the rest of the path as the holder sees it, so the library works on an
        // ordinary path.
        folder = QStringLiteral("/proc/%1/root%2").arg(holder.processId()).arg(mountPoint);
    }
    // Closing stdin ends cat, and with the last process in it the namespace and its tmpfs go too,
    // without an unmount. As a guard this also happens when a check fails halfway, before cleanup
    // removes the folder.
    const auto stopHolder = qScopeGuard([&] {
        if (holder.state() != QProcess::NotRunning) {
            holder.closeWriteChannel();
            if (!holder.waitForFinished(30000))
                holder.kill();
        }
    });

    const QString path = folder + QLatin1Char('/') + kNoticeName;
    const std::string target = QFile::encodeName(path).toStdString();
    if (oldNotice)
        notices::WriteNoticeLines(target, toLineList(oldLines));
    const QStringList entriesBefore = entriesOf(folder);

    if (method == "tmpfs") {
        // The write runs in this process because the small disk affects nothing else; the
        // exception is caught here and its text compared.
        try {
            notices::WriteNoticeLines(target, toLineList(bigLines));
            QFAIL("A write to a full tmpfs was reported as a success");
        } catch (const notices::NoticeError &error) {
            QCOMPARE(QByteArray(error.what()), kWriteError);
        }
    } else {
        // The size limit is set in the helper, as it would otherwise apply to whatever this test
        // process writes as well. The helper reports the same error that the tmpfs branch catches.
        const HelperRun run = runHelper(false, {QStringLiteral("--fsize"), QStringLiteral("65536"),
                                                QStringLiteral("write"), path},
                                        helperInput(bigLines));
        QCOMPARE(run.output, "error\n" + kWriteError + '\n');
        QCOMPARE(run.exitCode, 1);
    }

    QCOMPARE(entriesOf(folder), entriesBefore);
    if (oldNotice)
        QCOMPARE(readBytes(path), oldBytes);
    else
        QVERIFY(!notices::NoticeExists(target));

    if (method == "tmpfs") {
        // The failed attempt gave its space back: a notice as large as the old
        // one still fits beside it.
        const QString second = folder + QStringLiteral("/2010-04-10.TXT");
        // With both notices in place the disk holds 13,780 bytes of text, far below its size. Had
        // the failed save left its temporary filling the disk, this write would throw.
        notices::WriteNoticeLines(QFile::encodeName(second).toStdString(), toLineList(oldLines));
        QCOMPARE(readBytes(second), oldBytes);
    }
}

// ---------------------------------------------------------------------------

// A killed save leaves its temporary behind. A save does not list the folder
// to look for such leftovers; the calendar's listing finds them and removes
// those that are clearly leftovers, while the notice exists: made by a process
// of this boot that no longer runs, or more than a day old. A fresh temporary
// of another PC (another boot id), or of a process that still runs, is a save
// in progress and stays.
namespace {

// This boot of this machine and this pid namespace, as temporaries name it.
QString thisMachine() { return QString::fromStdString(notices::ThisMachine()); }

} // namespace

// The expected answer depends on four things: whether the name has the right form, whose boot and
// process it names, its age, and whether its content fits the length and checksum where the name
// gives them. Rows with a wrong name are two days old, so age cannot be what saves them.
void TestNoticeStorage::staleTemporaries_data()
{
    QTest::addColumn<bool>("dropPrivileges");
    QTest::addColumn<QString>("entryName"); // BOOT and PID are filled in by the test
    QTest::addColumn<QString>("kind");      // "file", "root's file", "directory"
    QTest::addColumn<int>("ageHours");
    QTest::addColumn<bool>("removed");

    // The form is a dot, the notice's name, a dot, then boot, process id and eight hex digits
    // joined by hyphens, and a tilde at the end. %1 is filled by arg() here, BOOT and PID by the
    // test.
    const QString mine = QStringLiteral(".2010-04-09.TXT.BOOT-%1-0123abcd~");
    const QString deadPid = mine.arg(999999999); // above any pid_max
    const QString livePid = mine.arg(QStringLiteral("PID"));
    const QString otherBoot = QStringLiteral(".2010-04-09.TXT.00112233aabbccdd-4242-0123abcd~");
    for (const bool drop : {false, true}) {
        const char *who = drop ? "dropped" : "root";
        QTest::addRow("this boot, process gone, %s", who) << drop << deadPid << "file" << 0 << true;
        QTest::addRow("this boot, process running, %s", who) << drop << livePid << "file" << 0 << false;
        // With age 0 this name is kept because its process runs; past a day that no longer
        // protects it.
        QTest::addRow("this boot, process running, two days old, %s", who) << drop << livePid << "file" << 48
                                                                          << true;
        QTest::addRow("another PC, fresh, %s", who) << drop << otherBoot << "file" << 0 << false;
        // Twenty hours against 48 in the next row puts the two rows on either side of the one-day
        // limit.
        QTest::addRow("another PC, twenty hours old, %s", who) << drop << otherBoot << "file" << 20 << false;
        QTest::addRow("another PC, two days old, %s", who) << drop << otherBoot << "file" << 48 << true;
        // 13 is the length of "half a notice", the text staleTemporaries writes, and the checksum
        // belongs to that text too. Whoever changes the text there has to change both parts of
        // this name, or the row turns into the next one.
        QTest::addRow("with length and checksum, process gone, %s", who)
            << drop << ".2010-04-09.TXT.BOOT-999999999-0123abcd-13-c686e065~" << "file" << 0 << true;
        // A late save moved someone's notice aside under a name describing
        // another text: kept until a person has read it.
        QTest::addRow("text other than its name says, process gone, %s", who)
            << drop << ".2010-04-09.TXT.BOOT-999999999-0123abcd-13-00000000~" << "file" << 0 << false;
        QTest::addRow("with length and checksum, another PC, fresh, %s", who)
            << drop << ".2010-04-09.TXT.00112233aabbccdd-4242-0123abcd-13-00000000~" << "file" << 0 << false;
        QTest::addRow("not a name of ours, two days old, %s", who)
            << drop << ".2010-04-09.TXT.0123456789ab~" << "file" << 48 << false;
        // Well-formed, from a process that is gone, and old enough. It stays because its own
        // notice, 2010-04-10.TXT, does not exist, and so the leftover may hold the sole copy of
        // that text.
        QTest::addRow("another date, %s", who) << drop << ".2010-04-10.TXT.BOOT-999999999-0123abcd~" << "file" << 48
                                               << false;
        QTest::addRow("upper-case hex, %s", who) << drop << ".2010-04-09.TXT.00112233AABBCCDD-1-0123abcd~"
                                                 << "file" << 48 << false;
        QTest::addRow("pid not a number, %s", who) << drop << ".2010-04-09.TXT.BOOT-12x-0123abcd~" << "file" << 48
                                                   << false;
        QTest::addRow("short random part, %s", who) << drop << ".2010-04-09.TXT.BOOT-999999999-0123~" << "file"
                                                    << 48 << false;
        QTest::addRow("no tilde, %s", who) << drop << ".2010-04-09.TXT.BOOT-999999999-0123abcd" << "file" << 48
                                           << false;
        QTest::addRow("not hidden, %s", who) << drop << "2010-04-09.TXT.BOOT-999999999-0123abcd~" << "file" << 48
                                             << false;
        QTest::addRow("editor backup, %s", who) << drop << "2010-04-09.TXT~" << "file" << 48 << false;
        // The name and age would qualify, but the listing removes files, not directories.
        QTest::addRow("directory with a temporary's name, %s", who) << drop << deadPid << "directory" << 48
                                                                    << false;
    }
    // The folder is nobody's, so nobody may remove root's leftover from it.
    QTest::newRow("leftover of another user, dropped") << true << deadPid << "root's file" << 0 << true;
}

// Plants one leftover, saves a notice beside it and then asks for the calendar's marks. The order
// shows who cleans up: after the save the leftover must still be there, and after the listing it
// must be gone or kept as the row says.
void TestNoticeStorage::staleTemporaries()
{
    QFETCH(bool, dropPrivileges);
    QFETCH(QString, entryName);
    QFETCH(QString, kind);
    QFETCH(int, ageHours);
    QFETCH(bool, removed);
    requirePrivilege(dropPrivileges);
    const QString boot = thisMachine();
    // The pattern needs 16 characters for the boot. If ThisMachine gives something else, names
    // built from it would not have the expected form, so rows that contain BOOT are skipped.
    if (entryName.contains(QLatin1String("BOOT")) && boot.size() != 16)
        QSKIP("This machine tells no boot id or pid namespace");
    entryName.replace(QLatin1String("BOOT"), boot);
    // A process that runs for the whole test: this test itself.
    entryName.replace(QLatin1String("PID"), QString::number(::getpid()));

    const QString entry = m_folder + QLatin1Char('/') + entryName;
    const QByteArray nativeEntry = QFile::encodeName(entry);
    if (kind == "directory")
        QVERIFY(QDir().mkdir(entry));
    else
        writeBytes(entry, "half a notice");
    if (kind != "root's file")
        giveToNobody(entry);
    // Set after the file is written, since writing would renew the time. 20 hours become 72,000
    // seconds before now, for access and modification alike.
    const timespec age[2] = {{::time(nullptr) - ageHours * 3600, 0}, {::time(nullptr) - ageHours * 3600, 0}};
    QVERIFY(::utimensat(AT_FDCWD, nativeEntry.constData(), age, 0) == 0);

    const QString path = m_folder + QLatin1Char('/') + kNoticeName;
    const HelperRun run = runHelper(dropPrivileges, {QStringLiteral("write"), path}, "saved\n");
    QCOMPARE(run.output, QByteArray("ok\n"));
    QCOMPARE(readBytes(path), QByteArray("saved\r\n"));
    QVERIFY(QFileInfo::exists(entry) || QFileInfo(entry).isSymLink());
    // Asks about two dates, and the answers come back in the order asked: 1 for the notice just
    // saved and 0 for the day after. A leftover of that other date must not count as a notice.
    const HelperRun marks = runHelper(dropPrivileges, {QStringLiteral("marks"), m_folder,
                                                       QString::fromUtf8(kNoticeName),
                                                       QStringLiteral("2010-04-10.TXT")});
    QCOMPARE(marks.output, QByteArray("ok\n1\n0\n"));
    QCOMPARE(QFileInfo::exists(entry), !removed);
    QStringList expected{QString::fromUtf8(kNoticeName)};
    if (!removed)
        expected << entryName;
    // QCOMPARE on lists also compares the order, and a name that starts with a dot sorts before
    // the notice.
    expected.sort();
    QCOMPARE(entriesOf(m_folder), expected);
}

// A notice moved aside by a move that arrived late: its name describes
// another text. While the notice is missing it is the newest text and is put
// back first, over an older aside; beside a notice it is an older text,
// removed when the notice holds it too, else kept under a name that recovery
// never puts back.
void TestNoticeStorage::lateAside_data()
{
    QTest::addColumn<QByteArray>("notice"); // "" when missing
    QTest::addColumn<QString>("shown");     // what View shows then
    QTest::addColumn<int>("kept");          // files ".NAME.kept-…~" left after the calendar's listing
    QTest::addColumn<QString>("afterRemoval"); // what View shows once the notice is removed; "" none

    // A recovery removes the texts its put-back supersedes (complete committed
    // ones): none is left for a held-back plain rename to put over the notice.
    QTest::newRow("notice missing: the late-moved text is put back") << QByteArray() << "late" << 0 << QString();
    // The listing removes the aside as a duplicate of the notice. The older aside is untouched, so
    // "old" comes back once the notice is deleted.
    QTest::newRow("notice holds the same text: the aside goes") << QByteArray("late\r\n") << "late" << 0 << "old";
    QTest::newRow("notice holds a later text: the aside is kept apart")
        << QByteArray("later\r\n") << "later" << 1 << "old";
}

// Lays out two asides and possibly a notice, looks at it as View does, lists the folder as the
// calendar does, then deletes the notice and looks again. The first look may already put a text
// back; the listing sorts out what remains beside the notice.
void TestNoticeStorage::lateAside()
{
    QFETCH(QByteArray, notice);
    QFETCH(QString, shown);
    QFETCH(int, kept);
    QFETCH(QString, afterRemoval);
    const std::string name(kNoticeName.constData());
    const QString path = m_folder + QLatin1Char('/') + kNoticeName;
    // An older aside that holds the text its name describes, and the late
    // one, named after that older text but holding another.
    const QString older = QString::fromStdString(notices::MakeTemporaryName(name, "old\r\n", notices::TemporaryKind::Aside));
    // Made from the same arguments as the older name, so both describe "old" and differ merely in
    // the part that MakeTemporaryName varies; equal names would let the second write overwrite the
    // first. The file gets "late" instead, and that mismatch marks it as moved late.
    const QString late = QString::fromStdString(notices::MakeTemporaryName(name, "old\r\n", notices::TemporaryKind::Aside));
    writeBytes(m_folder + QLatin1Char('/') + older, "old\r\n");
    writeBytes(m_folder + QLatin1Char('/') + late, "late\r\n");
    if (!notice.isEmpty())
        writeBytes(path, notice);

    const notices::FoundNotice found = notices::FindNotice(QFile::encodeName(path).toStdString());
    QVERIFY(found.exists);
    QCOMPARE(QString::fromStdString(found.bytes), shown + QStringLiteral("\r\n"));
    const std::vector<bool> marks = notices::NoticesPresent(QFile::encodeName(m_folder).toStdString(), {name});
    QVERIFY(marks[0]);
    QCOMPARE(readBytes(path), (shown + QStringLiteral("\r\n")).toUtf8());

    // The kept files begin with a dot, so without QDir::Hidden the list would be empty in each
    // row.
    const QStringList keptFiles = QDir(m_folder).entryList({QStringLiteral(".") + kNoticeName + QStringLiteral(".kept-*~")},
                                                          QDir::Hidden | QDir::Files);
    QCOMPARE(keptFiles.size(), kept);
    QVERIFY(!QFileInfo::exists(m_folder + QLatin1Char('/') + late)); // put back, removed or kept apart
    // Once the notice stood after it, the late-moved text never comes back,
    // also when the notice goes (the older aside, which is this process's,
    // does unless a recovery superseded it).
    QVERIFY(QFile::remove(path));
    // The older aside may be put back here, but the late text must not be: it was already shown as
    // the notice, removed as a duplicate or set apart under the kept name.
    const notices::FoundNotice after = notices::FindNotice(QFile::encodeName(path).toStdString());
    QCOMPARE(after.exists, !afterRemoval.isEmpty());
    if (after.exists)
        QCOMPARE(QString::fromStdString(after.bytes), afterRemoval + QStringLiteral("\r\n"));
}

// ---------------------------------------------------------------------------

// A rename that fails, as on network file systems. The save moves the old
// notice aside first, so a failed rename takes nothing with it: the old text
// is put back. One that lost a race (EEXIST) or failed is tried once more.
void TestNoticeStorage::renameFailure_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("oldNotice");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("afterwards"); // "old", "new", "missing"
    QTest::addColumn<bool>("temporaryKept");

    QTest::newRow("fails, old notice kept") << "fails" << true << false << "old" << false;
    QTest::newRow("fails, no notice before") << "fails" << false << false << "missing" << false;
    // The first rename reports that the target exists and the second attempt goes through, so the
    // user sees an ordinary save.
    QTest::newRow("loses a race once") << "exists-once" << true << true << "new" << false;
    QTest::newRow("drops the old notice once") << "drops-target-once" << true << true << "new" << false;
    // Here the retry fails as well. The save gives an error, and the old text has to be back under
    // the notice's name.
    QTest::newRow("drops the old notice every time") << "drops-target" << true << false << "old" << false;
}

// Saves through the helper with a preloaded library that makes renames go wrong as the row says.
// Faults stay confined to that process, so the checks afterwards read the folder with ordinary
// calls.
void TestNoticeStorage::renameFailure()
{
    QFETCH(QString, fault);
    QFETCH(bool, oldNotice);
    QFETCH(bool, saved);
    QFETCH(QString, afterwards);
    QFETCH(bool, temporaryKept);

    const QString path = m_folder + QLatin1Char('/') + kNoticeName;
    const QByteArray oldBytes("\x8C\xC3\x82\xA2\r\nold notice\r\n"); // 古い
    const QByteArray newBytes("\x90\x56\x82\xB5\x82\xA2\r\nnew notice\r\n"); // 新しい
    if (oldNotice)
        writeBytes(path, oldBytes);

    // A client that removes the target before it renames (Samba's client
    // library, as smbnetfs: no RENAME_NOREPLACE) finds none: the notice is aside.
    const QString client =
        fault.startsWith(QLatin1String("drops-target")) ? QStringLiteral("smb,no-noreplace") : QString();
    // FAULT_SHIM is a string literal joined to LD_PRELOAD= by the compiler. In a sanitizer build
    // the preloaded library comes before the ASan runtime, which ASan refuses at startup unless
    // verify_asan_link_order is 0.
    const HelperRun run = runHelper(false, {QStringLiteral("write"), path}, helperInput({"新しい", "new notice"}),
                                    {QStringLiteral("LD_PRELOAD=" FAULT_SHIM),
                                     QStringLiteral("KELVORO_RENAME_FAULT=") + fault,
                                     QStringLiteral("KELVORO_CLIENT=") + client,
                                     QStringLiteral("ASAN_OPTIONS=verify_asan_link_order=0")});
    QCOMPARE(run.output, saved ? QByteArray("ok\n") : "error\n" + cannotCreate(path) + '\n');
    QCOMPARE(run.exitCode, saved ? 0 : 1);

    // removeOne takes the notice out and tells whether it was there; what remains would be the
    // save's temporary or the old notice still lying aside.
    QStringList strays = entriesOf(m_folder);
    const bool noticeThere = strays.removeOne(QString::fromUtf8(kNoticeName));
    if (afterwards == "missing")
        QVERIFY(!noticeThere);
    else
        QCOMPARE(readBytes(path), afterwards == "old" ? oldBytes : newBytes);
    QCOMPARE(strays.size(), temporaryKept ? 1 : 0);
    if (temporaryKept) {
        QCOMPARE(readBytes(m_folder + QLatin1Char('/') + strays.first()), newBytes);
        // The next View, without the fault, finds the new text in its place.
        const HelperRun view = runHelper(false, {QStringLiteral("view"), path});
        QCOMPARE(view.output, QByteArray("ok\n") + QByteArray("新しい").toHex() + "\n" +
                                  QByteArray("new notice").toHex() + "\n");
        QCOMPARE(readBytes(path), newBytes);
        QCOMPARE(entriesOf(m_folder), QStringList{QString::fromUtf8(kNoticeName)});
    }
}

// ---------------------------------------------------------------------------

// A notice that is a symbolic link keeps its link; the text goes to the file
// it points to, wherever that lies.
void TestNoticeStorage::symbolicLink_data()
{
    QTest::addColumn<QString>("linkTarget"); // relative to the folder, or absolute with FOLDER
    QTest::addColumn<QString>("targetFile"); // the file that must hold the text
    QTest::addColumn<bool>("targetExists");

    QTest::newRow("relative link") << "notice-file.TXT" << "notice-file.TXT" << true;
    QTest::newRow("link into a subfolder") << "sub/notice-file.TXT" << "sub/notice-file.TXT" << true;
    QTest::newRow("absolute link") << "FOLDER/sub/notice-file.TXT" << "sub/notice-file.TXT" << true;
    // The notice points to second-link, which symbolicLink creates in the folder for every row and
    // which points to notice-file.TXT. The save has to follow both links.
    QTest::newRow("link to a link") << "second-link" << "notice-file.TXT" << true;
    // The target does not exist yet but its folder does, so the save creates the file there and
    // the link stops dangling.
    QTest::newRow("dangling link") << "sub/not-yet.TXT" << "sub/not-yet.TXT" << false;
}

// Saves through the link and checks that the link still has its old text, that the new text is in
// the target and that no hidden file remains in either folder. A rename onto the notice's own path
// would replace the link by a plain file.
void TestNoticeStorage::symbolicLink()
{
    QFETCH(QString, linkTarget);
    QFETCH(QString, targetFile);
    QFETCH(bool, targetExists);

    QVERIFY(QDir(m_folder).mkdir(QStringLiteral("sub")));
    const QString target = m_folder + QLatin1Char('/') + targetFile;
    if (targetExists) {
        writeBytes(target, "old\r\n");
        // 0640 differs from the 0644 that a new file gets with the usual umask of 022, so a target
        // whose mode was not carried over is noticed.
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
    }
    QVERIFY(QFile::link(QStringLiteral("notice-file.TXT"), m_folder + QStringLiteral("/second-link")));
    linkTarget.replace(QLatin1String("FOLDER"), m_folder);
    const QString path = m_folder + QLatin1Char('/') + kNoticeName;
    QVERIFY(::symlink(QFile::encodeName(linkTarget).constData(), QFile::encodeName(path).constData()) == 0);

    notices::WriteNoticeLines(QFile::encodeName(path).toStdString(), {"new"});

    // The link is still there and points where it did.
    char pointsTo[PATH_MAX] = {};
    // readlink does not end its result with a zero. The array starts out zeroed and one byte is
    // held back, so decodeName finds the end.
    QVERIFY(::readlink(QFile::encodeName(path).constData(), pointsTo, sizeof pointsTo - 1) > 0);
    QCOMPARE(QFile::decodeName(pointsTo), linkTarget);
    QCOMPARE(readBytes(target), QByteArray("new\r\n"));
    if (targetExists)
        QCOMPARE(QString::number(modeOf(target), 8), QStringLiteral("640"));
    // No temporary beside the link or beside the target.
    for (const QString &folder : {m_folder, m_folder + QStringLiteral("/sub")})
        for (const QString &entry : entriesOf(folder))
            QVERIFY2(!entry.startsWith(QLatin1Char('.')), qPrintable(entry));

    // A loop of links is refused with the notice's own path.
    QVERIFY(QFile::remove(path));
    // The first link leads from the ".loop" name to the notice's path, the second back again, so
    // following them never reaches a file and the system gives up with ELOOP.
    QVERIFY(QFile::link(path, path + QStringLiteral(".loop")));
    QVERIFY(QFile::link(path + QStringLiteral(".loop"), path));
    try {
        notices::WriteNoticeLines(QFile::encodeName(path).toStdString(), {"new"});
        QFAIL("A loop of links was written through");
    } catch (const notices::NoticeError &error) {
        QCOMPARE(QByteArray(error.what()), cannotCreate(path));
    }
}

// ---------------------------------------------------------------------------

// Whether a save asks before it overwrites what another PC saved after View read the notice.
void TestNoticeStorage::changedSince_data()
{
    // A null array means no notice and an empty one an empty notice. The difference matters: an
    // empty file that appeared since View is a change, as the row "appeared empty since View"
    // expects.
    QTest::addColumn<QByteArray>("asRead"); // null: View found no notice
    QTest::addColumn<QByteArray>("onDisk"); // null: no notice now
    QTest::addColumn<bool>("changed");

    const QByteArray mine("mine\r\n");
    QTest::newRow("unchanged") << QByteArray("a\r\n") << QByteArray("a\r\n") << false;
    QTest::newRow("changed elsewhere") << QByteArray("a\r\n") << QByteArray("a\r\nb\r\n") << true;
    QTest::newRow("same size, other bytes") << QByteArray("a\r\n") << QByteArray("b\r\n") << true;
    QTest::newRow("emptied elsewhere") << QByteArray("a\r\n") << QByteArray("") << true;
    QTest::newRow("appeared since View") << QByteArray() << QByteArray("b\r\n") << true;
    QTest::newRow("appeared empty since View") << QByteArray() << QByteArray("") << true;
    QTest::newRow("still no notice") << QByteArray() << QByteArray() << false;
    QTest::newRow("removed elsewhere") << QByteArray("a\r\n") << QByteArray() << true;
    // The disk differs from what View read but already equals the text being saved, so overwriting
    // loses nothing and no question is asked.
    QTest::newRow("already holds what is saved") << QByteArray("a\r\n") << mine << false;
    QTest::newRow("appeared holding what is saved") << QByteArray() << mine << false;
}

// Calls SaveNotice with what View read and a callback that notes the question and declines. So a
// changed notice must lead to the question and then stay untouched, and an unchanged one must be
// saved without asking.
void TestNoticeStorage::changedSince()
{
    QFETCH(QByteArray, asRead);
    QFETCH(QByteArray, onDisk);
    QFETCH(bool, changed);

    const QString path = m_folder + QLatin1Char('/') + kNoticeName;
    if (!onDisk.isNull())
        writeBytes(path, onDisk);
    // A missing notice is passed as nullopt, not as an empty string, which would say that View had
    // read an empty notice.
    const std::optional<std::string> read =
        asRead.isNull() ? std::nullopt : std::optional<std::string>(asRead.toStdString());
    bool asked = false;
    const bool saved = notices::SaveNotice(QFile::encodeName(path).toStdString(), read, "mine\r\n", [&] {
        asked = true;
        return false;
    });
    QCOMPARE(asked, changed);
    QCOMPARE(saved, !changed);
    // The notice was removed elsewhere and the user declined, so the save must not bring it back:
    // the folder stays empty.
    if (changed && onDisk.isNull()) {
        QCOMPARE(entriesOf(m_folder), QStringList());
    } else {
        QCOMPARE(readBytes(path), changed ? onDisk : QByteArray("mine\r\n"));
        QCOMPARE(entriesOf(m_folder), QStringList{QString::fromUtf8(kNoticeName)});
    }
}

// A notice that may be written but not read cannot be checked for another
// PC's text: the save reports an error rather than overwrite it unseen.
void TestNoticeStorage::saveOfUnreadableNotice()
{
    // Root could read the notice whatever its mode, so the case arises only for a helper without
    // privileges.
    requirePrivilege(true);
    const QString path = m_folder + QLatin1Char('/') + kNoticeName;
    writeBytes(path, "other PC's text\r\n");
    giveToNobody(path);
    // The owner may write but not read, so the refusal can only come from the missing comparison,
    // not from a write-protected notice.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0200) == 0);

    const HelperRun run = runHelper(true, {QStringLiteral("save-asked"), path, QStringLiteral("-")}, "mine\n");
    // The error is the one for a notice that cannot be written, not the one for opening, because
    // the user asked for a save.
    QCOMPARE(run.output, "error\n" + cannotCreate(path) + '\n');
    // Gives the owner read access again before the text is compared. The save itself must have
    // left the content alone.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    QCOMPARE(readBytes(path), QByteArray("other PC's text\r\n"));
    QCOMPARE(entriesOf(m_folder), QStringList{QString::fromUtf8(kNoticeName)});
}

// Creates a QCoreApplication, so QProcess works and the tests need no display. The moc file is
// included because the class with its Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestNoticeStorage)
#include "tst_notice_storage.moc"
