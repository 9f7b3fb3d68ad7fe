#pragma once

#include "foundation/Sqlite3DB.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

// Another connection's transaction on a database file, begun with `begin` ("BEGIN IMMEDIATE" takes
// the write lock, "BEGIN EXCLUSIVE" every lock, kRead a read lock) and held until it is let go: in the way of
// every connection of the process to the file, as another program's would be. It is let go when the first
// connection that meets it logs that it waits for it (WhenWaitedFor), a moment later (AfterAMoment), or only
// by release() (PastTheWait). One holder at a time; it may hold several files, each in the same way, and
// counts the waits for any of them.
class LockHolder {
public:
    enum Release { WhenWaitedFor, AfterAMoment, PastTheWait };
    // Far shorter than the wait of the one that meets it, and long enough to be met by a statement
    // that ran before the wait began.
    static constexpr int kMomentMs = 1500;
    // A read another program keeps open (a browser of SQLite files does this): other readers and a
    // writer's changes go on, while a commit waits for it to end.
    static constexpr const char *kRead = "BEGIN; SELECT count(*) FROM sqlite_master;";

    LockHolder(const QString &path, const QString &begin, Release when)
        : LockHolder(QStringList { path }, begin, when)
    {
    }
    LockHolder(const QStringList &paths, const QString &begin, Release when)
        : m_when(when)
    {
        m_held = !paths.isEmpty();
        for (const QString &path : paths) {
            m_names << QFileInfo(path).fileName();
            m_dbs.push_back(std::make_unique<Sqlite3DB>());
            QString error;
            try {
                m_dbs.back()->openThrow(path, 2);
                m_held = m_dbs.back()->exec(begin, error) == 0 && m_held;
            } catch (const std::exception &) {
                m_held = false;
            }
        }
        s_current = this;
        s_previous = qInstallMessageHandler(&LockHolder::onMessage);
    }
    ~LockHolder()
    {
        qInstallMessageHandler(s_previous);
        s_current = nullptr;
        if (m_later.joinable())
            m_later.join();
        release();
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    bool held()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }
    bool waitedFor()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waitedFor;
    }
    // How many times a connection began to wait for it: once per user action that meets it.
    int waits()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waits;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_held)
            return;
        QString error;
        for (const std::unique_ptr<Sqlite3DB> &db : m_dbs)
            db->exec(QStringLiteral("ROLLBACK"), error);
        m_held = false;
    }

private:
    void waited()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_waits;
            if (m_waitedFor)
                return;
            m_waitedFor = true;
        }
        if (m_when == WhenWaitedFor)
            release();
        else if (m_when == AfterAMoment)
            m_later = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(kMomentMs));
                release();
            });
    }

    static void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (s_current && text.contains(QLatin1String("is locked by another connection"))) {
            for (const QString &name : qAsConst(s_current->m_names)) {
                if (text.contains(name)) {
                    s_current->waited();
                    break;
                }
            }
        }
        if (s_previous)
            s_previous(type, context, text);
    }

    static inline LockHolder *s_current = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
    QStringList m_names;
    const Release m_when;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Sqlite3DB>> m_dbs;
    std::thread m_later;
    bool m_held = false;
    bool m_waitedFor = false;
    int m_waits = 0;
};

// Programs that change the database at `path` at one moment: this test program run again with each
// of `arguments`, each saying "ready" on a line of its own and then waiting for a line before it
// works. Another program's write lock holds all of them back until each has met it (and logged that
// it waits), so that none has written when another looks. What each wrote on its output once done,
// trimmed, or why it did not end well.
inline QStringList runHeldByAWriteLock(const QString &path, const QList<QStringList> &arguments)
{
    constexpr int kPatience = 120000;
    std::vector<std::unique_ptr<QProcess>> programs;
    for (const QStringList &args : arguments) {
        programs.push_back(std::make_unique<QProcess>());
        programs.back()->start(QCoreApplication::applicationFilePath(), args);
    }
    for (const auto &program : programs) {
        while (!program->canReadLine()) {
            if (!program->waitForReadyRead(kPatience))
                return { QStringLiteral("did not start: ")
                    + QString::fromUtf8(program->readAllStandardError()) };
        }
        if (program->readLine().trimmed() != "ready")
            return { QStringLiteral("did not say ready") };
    }
    LockHolder writer(path, QStringLiteral("BEGIN IMMEDIATE"), LockHolder::PastTheWait);
    if (!writer.held())
        return { QStringLiteral("the write lock was not taken") };
    for (const auto &program : programs)
        program->write("go\n");
    for (const auto &program : programs) {
        program->setReadChannel(QProcess::StandardError);
        QByteArray told;
        while (!told.contains("is locked by another connection: waiting")) {
            if (!program->waitForReadyRead(kPatience))
                return { QStringLiteral("did not wait for the lock: ") + QString::fromUtf8(told) };
            told += program->readAllStandardError();
        }
    }
    writer.release();
    QStringList said;
    for (const auto &program : programs) {
        if (!program->waitForFinished(kPatience) || program->exitCode() != 0)
            said << QStringLiteral("failed: ") + QString::fromUtf8(program->readAllStandardError());
        else
            said << QString::fromUtf8(program->readAllStandardOutput().trimmed());
    }
    return said;
}

} // namespace testsupport
