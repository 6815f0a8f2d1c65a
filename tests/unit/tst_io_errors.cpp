// Every system call of View, Save and the calendar's listing fails in turn,
// as a share that returns errors does: the n-th call of the operation gets
// EIO, ENOTCONN or ENOSPC, or a read or write moves only half its bytes.
// Each run must either succeed with exact bytes or report an error; either
// way the notice stays complete, a clean View then finds the old or the new
// text (the new one whenever the run said "saved"), and the calendar's
// listing leaves nothing else in the folder.

#include "notice_file.h"
#include "temporary_name.h"

#include "folder_contents.h"
#include "pc_process.h"

#include <QtTest>

namespace {

const QString kNoticeName = QStringLiteral("2010-04-09.TXT");
const QByteArray kOld("\x8C\xC3\x82\xA2\r\nold notice\r\n");                         // 古い
const QByteArray kNew("\x90\x56\x82\xB5\x82\xA2\r\nnew notice, a longer one\r\n"); // 新しい
const QByteArray kElsewhere("\x91\xBC\x82\xCC\r\nsaved elsewhere\r\n");              // 他の

QString nameOf(const QByteArray &bytes)
{
    return bytes == kOld ? QStringLiteral("old") : bytes == kNew ? QStringLiteral("new")
                         : bytes == kElsewhere ? QStringLiteral("elsewhere") : QStringLiteral("torn");
}

// QTest's checks return from void functions; these return false instead.
#define QVERIFY_OR_FALSE(statement) \
    do { \
        if (!QTest::qVerify(static_cast<bool>(statement), #statement, "", __FILE__, __LINE__)) \
            return false; \
    } while (false)
#define QVERIFY2_OR_FALSE(statement, description) \
    do { \
        if (!QTest::qVerify(static_cast<bool>(statement), #statement, (description), __FILE__, __LINE__)) \
            return false; \
    } while (false)
#define QCOMPARE_OR_FALSE(actual, expected) \
    do { \
        if (!QTest::qCompare(actual, expected, #actual, #expected, __FILE__, __LINE__)) \
            return false; \
    } while (false)

} // namespace

class TestIoErrors : public QObject {
    Q_OBJECT

private slots:
    void everyCallFails_data();
    void everyCallFails();
    void callKeepsFailing_data();
    void callKeepsFailing();
    void oversized_data();
    void oversized();

private:
    // Runs operation in a fresh folder with the shim's fault; checks what it
    // reported, what a clean View then finds and what the listing leaves.
    // True when the shim failed a call.
    bool runFaulted(const QString &operation, const QString &client, const QString &fault);
};

void TestIoErrors::everyCallFails_data()
{
    QTest::addColumn<QString>("operation"); // view, view cut-off, save, save changed, marks
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("client");

    for (const char *operation : {"view", "view cut-off", "save", "save changed", "marks"})
        for (const char *failure : {"EIO", "ENOTCONN", "ENOSPC", "short"})
            for (const char *client : {"local", "smb"})
                QTest::addRow("%s, %s, %s", operation, failure, client) << operation << failure << client;
}

void TestIoErrors::everyCallFails()
{
    QFETCH(QString, operation);
    QFETCH(QString, failure);
    QFETCH(QString, client);
    if (notices::ThisMachine().empty())
        QSKIP("This machine tells no boot id or pid namespace");

    int faulted = 0;
    for (int call = 1; call < 400; ++call) {
        const bool injected = runFaulted(operation, client, QStringLiteral("any:%1:%2").arg(call).arg(failure));
        if (QTest::currentTestFailed())
            return;
        if (!injected)
            break; // the operation ran out of calls before this one
        ++faulted;
    }
    QVERIFY2(faulted > 3, "the shim failed too few calls: is it preloaded?");
    qInfo("%d calls failed in turn", faulted);
}

// A share that keeps failing one kind of call, as a dropped connection does:
// the operation reports an error or gets past it, never less than the whole text.
void TestIoErrors::callKeepsFailing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("call");
    for (const char *operation : {"view", "view cut-off", "save", "save changed", "marks"})
        for (const char *call : {"open", "read", "stat", "readdir", "rename", "unlink", "fsync", "write"})
            QTest::addRow("%s, every %s", operation, call) << operation << call;
}

void TestIoErrors::callKeepsFailing()
{
    QFETCH(QString, operation);
    QFETCH(QString, call);
    if (notices::ThisMachine().empty())
        QSKIP("This machine tells no boot id or pid namespace");
    QStringList faults;
    for (int n = 1; n <= 30; ++n)
        faults << QStringLiteral("%1:%2:EIO").arg(call).arg(n);
    runFaulted(operation, QString(), faults.join(QLatin1Char(';')));
}

bool TestIoErrors::runFaulted(const QString &operation, const QString &client, const QString &fault)
{
    QTemporaryDir folder, scratch;
    QVERIFY_OR_FALSE(folder.isValid() && scratch.isValid());
    const QString path = folder.path() + QLatin1Char('/') + kNoticeName;
    const auto write = [](const QString &file, const QByteArray &bytes) {
        QFile out(file);
        return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    };
    QVERIFY_OR_FALSE(write(path, operation == "save changed" ? kElsewhere : kOld));
    if (operation == "view cut-off") {
        // A replace cut off after its client removed the notice, by a process gone since.
        QVERIFY_OR_FALSE(QFile::remove(path));
        const QString name = QStringLiteral(".%1.%2-999999999-0000abcd-%3-%4~")
                                 .arg(kNoticeName, QString::fromStdString(notices::ThisMachine()))
                                 .arg(kNew.size())
                                 .arg(notices::Crc32(kNew.toStdString()), 8, 16, QLatin1Char('0'));
        QVERIFY_OR_FALSE(write(folder.path() + '/' + name, kNew));
    }
    if (operation == "marks") // a leftover of a killed save for the listing to remove
        QVERIFY_OR_FALSE(write(folder.path() + QStringLiteral("/.%1.%2-999999999-0000abcd-5-00000000.w~")
                                          .arg(kNoticeName, QString::fromStdString(notices::ThisMachine())),
                      "half\r"));

    PcOptions options;
    options.fault = fault;
    options.client = client == "smb" ? client : QString();
    PcProcess pc(scratch.path() + "/pause", options);
    QStringList arguments;
    if (operation.startsWith("view"))
        arguments << "view-bytes" << path;
    else if (operation == "marks")
        arguments << "marks" << folder.path() << kNoticeName;
    else
        arguments << "save-text" << path << QString::fromLatin1(kNew.toHex()) << QString::fromLatin1(kOld.toHex())
                  << "no";
    pc.start(arguments);
    const QString output = QString::fromUtf8(pc.finish()).trimmed();
    const QByteArray errors = pc.errors();
    const bool injected = errors.contains("fault-shim:");
    const QByteArray context = QStringLiteral("%1: output \"%2\", %3")
                                   .arg(fault.left(48), output, QString::fromUtf8(errors.trimmed()))
                                   .toUtf8();

    // What this run may report.
    const bool error = output.startsWith("error\n");
    if (operation == "view")
        QVERIFY2_OR_FALSE(error || output == "ok " + kOld.toHex(), context.constData());
    else if (operation == "view cut-off")
        QVERIFY2_OR_FALSE(error || output == "ok " + kNew.toHex(), context.constData());
    else if (operation == "save")
        QVERIFY2_OR_FALSE(error || output == "saved", context.constData());
    else if (operation == "save changed")
        QVERIFY2_OR_FALSE(error || output == "asked\nkept", context.constData());
    else
        QVERIFY2_OR_FALSE(error || output == "ok\n1", context.constData());

    // A clean View afterwards: always a complete text, the new one once saved.
    PcProcess check(scratch.path() + "/check", {});
    check.start({"view-bytes", path});
    const QString viewed = QString::fromUtf8(check.finish()).trimmed();
    QVERIFY2_OR_FALSE(viewed.startsWith("ok "), context.constData());
    const QString text = nameOf(QByteArray::fromHex(viewed.mid(3).toLatin1()));
    const QString expected = operation == "save changed" ? QStringLiteral("elsewhere")
                             : operation == "view cut-off" ? QStringLiteral("new")
                             : output == "saved"            ? QStringLiteral("new")
                             : operation == "save"          ? text // old or new: both complete
                                                            : QStringLiteral("old");
    QVERIFY2_OR_FALSE(text == expected && text != "torn", (context + " -> viewed " + text.toUtf8()).constData());

    // The calendar's listing leaves nothing but the notice.
    PcProcess calendar(scratch.path() + "/calendar", {});
    calendar.start({"marks", folder.path(), kNoticeName});
    QCOMPARE_OR_FALSE(QString::fromUtf8(calendar.finish()).trimmed(), QStringLiteral("ok\n1"));
    QVERIFY2_OR_FALSE(entriesOf(folder.path()) == QStringList{kNoticeName},
             (context + " -> left " + entriesOf(folder.path()).join(' ').toUtf8()).constData());

    return injected;
}

// What cannot be a notice is reported or passed over, never read whole.
void TestIoErrors::oversized_data()
{
    QTest::addColumn<QString>("entry"); // "notice" or "temporary" of a missing notice
    QTest::addColumn<QString>("viewed");
    QTest::newRow("notice larger than any notice") << "notice" << "error";
    QTest::newRow("temporary whose name claims a huge text") << "temporary" << "none";
}

void TestIoErrors::oversized()
{
    QFETCH(QString, entry);
    QFETCH(QString, viewed);
    QTemporaryDir folder, scratch;
    const QString path = folder.path() + QLatin1Char('/') + kNoticeName;
    const qint64 size = qint64(notices::kMaxNoticeBytes) + 1;
    const QString file = entry == "notice"
                             ? path
                             : folder.path() + QStringLiteral("/.%1.%2-999999999-0000abcd-%3-00000000~")
                                                   .arg(kNoticeName, QString::fromStdString(notices::ThisMachine()))
                                                   .arg(size);
    QFile sparse(file);
    QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(size));
    sparse.close();

    for (const char *command : {"view-bytes", "marks"}) {
        PcProcess pc(scratch.path() + "/pause", {});
        // With far less address space than the file: what is read whole fails.
        pc.start(command == QLatin1String("marks") ? QStringList{"--as", "268435456", "marks", folder.path(), kNoticeName}
                                                   : QStringList{"--as", "268435456", "view-bytes", path});
        const QString output = QString::fromUtf8(pc.finish()).trimmed();
        if (command == QLatin1String("marks"))
            QCOMPARE(output, entry == "notice" ? QStringLiteral("ok\n1") : QStringLiteral("ok\n0"));
        else
            QCOMPARE(output.section('\n', 0, 0), viewed);
    }
}

QTEST_GUILESS_MAIN(TestIoErrors)
#include "tst_io_errors.moc"
