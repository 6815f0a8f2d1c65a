#pragma once
// One "PC" sharing the notices folder: notice_helper in a process of its
// own, with the fault shim preloaded, so that a test can stop it at named
// points of a save, fail its system calls, move its clock or make it behave
// as an SMB client, and then read what it reported.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>

namespace pc_texts {

const QString kNoticeName = QStringLiteral("2010-04-09.TXT");

// The texts PCs save, by name, in CP932.
inline QByteArray textNamed(const QString &name)
{
    static const std::map<QString, QByteArray> texts{
        {QStringLiteral("old"), QByteArray("\x8C\xC3\x82\xA2\r\nold notice\r\n")},    // 古い
        {QStringLiteral("a"), QByteArray("\x8C\xDF\x91\x4F\r\nnotice a\r\n")},         // 午前
        {QStringLiteral("b"), QByteArray("\x8C\xDF\x8C\xE3\r\nnotice b, longer\r\n")}, // 午後
        {QStringLiteral("x"), QByteArray("never on disk\r\n")},
    };
    const auto found = texts.find(name);
    return found == texts.end() ? QByteArray() : found->second;
}

inline QString nameOfText(const QByteArray &bytes)
{
    for (const char *name : {"old", "a", "b", "x"})
        if (bytes == textNamed(QString::fromLatin1(name)))
            return QString::fromLatin1(name);
    return QStringLiteral("other:") + QString::fromLatin1(bytes.toHex());
}

// The arguments of notice_helper for a PC's save of the text named newText,
// whose editor read asRead ("-": no notice), answering yes or no when asked.
inline QStringList saveArguments(const QString &path, const QString &newText, const QString &asRead,
                                 const QString &answer)
{
    return {QStringLiteral("save-text"), path, QString::fromLatin1(textNamed(newText).toHex()),
            asRead == "-" ? QStringLiteral("-") : QString::fromLatin1(textNamed(asRead).toHex()), answer};
}

} // namespace pc_texts

struct PcOptions {
    QStringList pauseAt;   // the shim's pause points
    QString client;        // "", "smb", "no-noreplace", "smb,no-noreplace"
    qint64 clockOffset = 0; // seconds this PC's clock runs ahead
    QString fault;         // KELVORO_FAULT, e.g. "any:3:EIO"
    qint64 pauseSleeps = 0; // seconds each pause counts as asleep (the boot clock jumps)
    bool trace = false;    // the shim lists every call it counts on stderr
    QStringList wrapper;   // run through this command first, e.g. unshare into another pid namespace
};

class PcProcess {
public:
    PcProcess(const QString &pauseFolder, const PcOptions &options) : m_pauseFolder(pauseFolder)
    {
        QDir().mkpath(pauseFolder);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(FAULT_SHIM));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
        environment.insert(QStringLiteral("KELVORO_PAUSE_DIR"), pauseFolder);
        if (!options.pauseAt.isEmpty())
            environment.insert(QStringLiteral("KELVORO_PAUSE_AT"), options.pauseAt.join(QLatin1Char(',')));
        if (!options.client.isEmpty())
            environment.insert(QStringLiteral("KELVORO_CLIENT"), options.client);
        if (options.clockOffset != 0)
            environment.insert(QStringLiteral("KELVORO_CLOCK_OFFSET"), QString::number(options.clockOffset));
        if (!options.fault.isEmpty())
            environment.insert(QStringLiteral("KELVORO_FAULT"), options.fault);
        if (options.pauseSleeps != 0)
            environment.insert(QStringLiteral("KELVORO_PAUSE_SLEEPS"), QString::number(options.pauseSleeps));
        if (options.trace)
            environment.insert(QStringLiteral("KELVORO_FAULT_TRACE"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_wrapper = options.wrapper;
    }
    ~PcProcess()
    {
        if (m_process.state() != QProcess::NotRunning)
            kill();
    }

    void start(const QStringList &arguments)
    {
        if (m_wrapper.isEmpty())
            m_process.start(QStringLiteral(NOTICE_HELPER), arguments);
        else
            m_process.start(m_wrapper.first(), m_wrapper.mid(1) + QStringList{QStringLiteral(NOTICE_HELPER)} + arguments);
        m_process.waitForStarted(5000);
    }

    // Waits until the process stops at point; false when it ended or 10 s passed.
    bool waitPaused(const QString &point)
    {
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (QFile::exists(m_pauseFolder + QStringLiteral("/paused-") + point))
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(5);
        }
        return false;
    }

    void resume(const QString &point)
    {
        QFile go(m_pauseFolder + QStringLiteral("/go-") + point);
        go.open(QIODevice::WriteOnly);
    }

    // Still running after waiting a while: waiting its turn.
    bool stillRunningAfter(int milliseconds) { return !m_process.waitForFinished(milliseconds); }

    // Kills the process and every process it started: a save's release
    // apart is a child that may be held at a pause point too.
    void kill()
    {
        const QList<qint64> children = descendantsOf(m_process.processId());
        m_process.kill();
        for (const qint64 child : children)
            ::kill(static_cast<pid_t>(child), SIGKILL);
        m_process.waitForFinished(5000);
    }

    // Its whole output once it has ended; empty when it did not end in 30 s.
    QByteArray finish()
    {
        if (!m_process.waitForFinished(30000))
            return {};
        return m_process.readAllStandardOutput();
    }

    QByteArray errors() { return m_process.readAllStandardError(); }

    // The processes it started, now: a save's release apart among them.
    QList<qint64> descendants() const { return descendantsOf(m_process.processId()); }

    // Waits until the processes pids have ended; false after 10 s.
    static bool waitEnded(const QList<qint64> &pids)
    {
        const QDeadlineTimer deadline(10000);
        const auto running = [&pids] {
            return std::any_of(pids.cbegin(), pids.cend(), [](qint64 pid) {
                QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
                if (!stat.open(QIODevice::ReadOnly))
                    return false;
                const QByteArray line = stat.readAll();
                const qsizetype state = line.lastIndexOf(") ") + 2;
                return state > 1 && state < line.size() && line.at(state) != 'Z'; // a zombie has ended
            });
        };
        while (running() && !deadline.hasExpired())
            QThread::msleep(5);
        return !running();
    }

private:
    // The processes below pid, from /proc.
    static QList<qint64> descendantsOf(qint64 pid)
    {
        QList<qint64> found;
        if (pid <= 0)
            return found;
        QMap<qint64, QList<qint64>> childrenOf;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 process = entry.toLongLong(&number);
            if (!number)
                continue;
            QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (name) state ppid ...": the name may hold spaces and parentheses.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1)
                childrenOf[fields[1].toLongLong()].append(process);
        }
        QList<qint64> pending{pid};
        while (!pending.isEmpty())
            for (const qint64 child : childrenOf.value(pending.takeFirst())) {
                found.append(child);
                pending.append(child);
            }
        return found;
    }

    QString m_pauseFolder;
    QStringList m_wrapper;
    QProcess m_process;
};
