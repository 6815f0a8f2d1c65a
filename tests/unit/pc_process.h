#pragma once
// One "PC" sharing the notices folder: notice_helper in a process of its
// own, with the fault shim preloaded, so that a test can stop it at named
// points of a save, fail its system calls, move its clock or make it behave
// as an SMB client, and then read what it reported.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <csignal>
#include <memory>

struct PcOptions {
    QStringList pauseAt;   // the shim's pause points
    QString client;        // "", "smb", "no-noreplace", "smb,no-noreplace"
    qint64 clockOffset = 0; // seconds this PC's clock runs ahead
    QString fault;         // KELVORO_FAULT, e.g. "any:3:EIO"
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
        m_process.setProcessEnvironment(environment);
    }
    ~PcProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void start(const QStringList &arguments)
    {
        m_process.start(QStringLiteral(NOTICE_HELPER), arguments);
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

    void kill()
    {
        m_process.kill();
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

private:
    QString m_pauseFolder;
    QProcess m_process;
};
