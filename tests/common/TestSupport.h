#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>

namespace testsupport {

// Milliseconds any one wait on a helper (the simulated device, a tool, an event from another
// thread or process) may take. Such waits end as soon as what they wait for has happened, so the
// bound only stops a hung test; it is wide because a loaded build machine can be many times
// slower than a desk.
constexpr int kPatienceMs = 120000;

// Sets an environment variable of the process for the life of the object, then puts back the
// value it had (or unsets it again when it had none): what the program and the programs it starts
// make later goes to the program's own places again, also when the test returns early.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    QByteArray m_name;
    QByteArray m_old;
    bool m_wasSet;
};

// Points HOME at a fresh temporary folder for the life of the returned object, so that the
// data folder, logs and caches a test makes never touch the real user's files.
class TemporaryHome {
public:
    TemporaryHome();
    QString path() const { return m_dir.path(); }
    bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
    ScopedEnv m_home;
};

// Sets TZ for the process (and tzset), so that local-time output does not depend on the machine.
void setTimeZone(const char *tz);

// A real thread whose run() is the given body: workers under test run on a thread of their own.
class FnThread : public QThread {
public:
    explicit FnThread(std::function<void()> body)
        : m_body(std::move(body))
    {
    }

protected:
    void run() override { m_body(); }

private:
    std::function<void()> m_body;
};

// Writes a file, making its folders; a failure fails the calling test.
void writeFile(const QString &path, const QByteArray &data);
// A file's bytes, or "<missing>" when it cannot be read, so comparisons name the problem.
QByteArray readFile(const QString &path);
// The file the path leads to (links followed); 0 where it leads to none.
quint64 inodeOf(const QString &path);
// Every file below a folder (hidden ones too) by its relative path, with the SHA-256 of its bytes:
// taken before and after a job, it shows what the job changed.
QHash<QString, QByteArray> fileHashes(const QString &folder);
// Every entry below a folder (hidden ones too) by its relative path: a folder as "dir", a file as
// its size, modification time and SHA-256. Equal before and after a read, the read wrote nothing.
QHash<QString, QString> folderState(const QString &folder);
// Sets a file's modification time days back, so that a write now could not keep the time it
// found; false when the file cannot be opened or stamped.
bool ageFile(const QString &path);

// A JSON object from name and value pairs: a row of the generators' database descriptions.
QJsonObject row(std::initializer_list<QPair<QString, QJsonValue>> cells);

// Copies every file below a folder into another, making the folders; false at the first failure.
bool copyTree(const QString &from, const QString &to);

// A small file system of its own (a tmpfs of `bytes`) mounted on a temporary folder while the object
// lives: a disk that really fills up, with ENOSPC. Mounting needs the superuser; isValid() is false
// where the system refuses it, and the test skips.
class SmallFileSystem {
public:
    explicit SmallFileSystem(qint64 bytes);
    ~SmallFileSystem();
    bool isValid() const { return m_mounted; }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

// A folder in which a file that is there cannot be changed, in one of the ways a user meets it:
// the file read-only; the folder read-only while the file in it stays writable, so that nothing
// (a journal) can be made beside it; or the disk full, on a small file system of its own (or left
// with only `freeBytes` free, whole pages, where a small file fits and a database's schema may not);
// or, as a copy with its owner's modes may come, the file not even readable (mode 0200). The
// superuser, whom mode bits do not stop, loses its overrides of them on this thread while the fault
// holds. isValid() and apply() are false with skipReason() where the system does not allow the
// fault (no tmpfs, no capabilities to drop, a file system that ignores the mode bits): the test
// skips.
class WriteFault {
public:
    enum Kind { ReadOnlyFile, ReadOnlyFolder, FullDisk, UnreadableFile };
    explicit WriteFault(Kind kind, qint64 freeBytes = 0);
    ~WriteFault();
    bool isValid() const { return m_skipReason.isEmpty(); }
    QString skipReason() const { return m_skipReason; }
    // Where the file is to be made, before apply().
    QString folder() const;
    // Makes `file`, in folder(), unchangeable in the chosen way, and checks that it is.
    bool apply(const QString &file);
    // For a folder that cannot be written: makes `folder`, one of the test's own, the one that
    // cannot be written instead of folder(), so that what it holds cannot be removed.
    bool applyToFolder(const QString &folder);
    // The file, the folder and the disk are writable again; the fault's end in the middle of a test.
    void lift();
    // The columns "fault" (a Kind) and "reason" (what the user is told of it), and a row for each
    // kind; with layouts, the column "layout" too and a row for each kind and layout.
    static void addRows(const QStringList &layouts = {});

private:
    Kind m_kind;
    qint64 m_freeBytes = 0;
    std::unique_ptr<SmallFileSystem> m_disk;
    QTemporaryDir m_dir;
    QString m_file;
    QString m_place;
    bool m_overrideDropped = false;
    QString m_skipReason;
};

// Runs `body` on a thread of its own on which every rename and every hard link the program asks for
// fails with EPERM, as on a file system that has neither (a FUSE mount whose daemon implements no
// link and no rename that keeps what has the name). False, with `body` not run, where the system
// refuses the filter (seccomp): the test skips. Calls on several threads at once run side by side.
bool runWithoutRenameOrLink(const std::function<void()> &body);

// Holds every open of one file until release() (or the object's end): a worker that is about to
// read it waits there, so that a test can cancel it surely in the middle of its run. It uses
// fanotify's permission events, which need the superuser; isValid() is false where the system
// refuses them, and the test skips.
class OpenGate {
public:
    explicit OpenGate(const QString &file);
    ~OpenGate();
    bool isValid() const { return m_fd >= 0; }
    // Lets the held opens and every later one through; safe from any thread.
    void release();

private:
    void serve();

    int m_fd = -1;
    int m_wake[2] = { -1, -1 };
    std::atomic<bool> m_released { false };
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
};

// Keeps the text of every message the program logs (qDebug to qCritical, from any thread) while it
// lives, and hands each on to the handler before it, so that the test's output still shows them.
// One at a time.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    QStringList lines() const;
};

// The source tree and the Python interpreter that test peers must use (Debian's, with its packages).
QString sourceDir();
QString python();
// The rows of a CSV file as Python's csv module reads it; empty when Python fails.
QList<QStringList> csvByPython(const QString &path);

// Values a device or an address book may hold, as the rows of a table with the columns "value"
// and "readBack": what a writer of files other programs read must give back, the control
// characters dropped but tab and line breaks kept. The long value repeats fill.
void addHostileTextRows(QChar fill);

} // namespace testsupport
