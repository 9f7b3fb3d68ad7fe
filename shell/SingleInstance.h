#pragma once

#include <QDir>
#include <QLocalServer>
#include <QObject>
#include <functional>

// One copy of the application runs on a data folder at a time. The caches in it (a backup's cache
// folder, a device's) are made, filled and removed by one job at a time, as the modal progress form
// keeps them within one copy; a second copy would remove them under the first one's job. A second
// start asks the running copy to bring its window forward instead.
//
// The claim is the lock file "running.lock" in the data folder, and a copy that holds it listens on
// a local socket named after the data folder, in a folder of its user's own; a copy and a start
// hear only processes of their own user on it, so that another user can neither keep this one from
// starting nor bring its window forward. The lock file outlives a copy that crashed or was killed,
// and the system cannot always tell that its process is gone (an empty file after a power cut, a
// sandbox that gives every start the same process id), so a copy of this computer is known by its
// socket: a lock of this computer that no copy listens for belongs to no running copy and is taken
// over. A lock that names another computer (a home shared by two machines, or one brought from
// another computer) may be a copy running there, which no socket here can reach: only the user can
// tell. So can a lock that cannot be kept at all (a data folder the user cannot write, a lock left
// there that cannot be replaced): a copy that starts without it does not keep later starts off.
//
// Where the system's locks do not reach from one computer to the other, a copy started anyway
// there cannot tell a copy running here from one long gone, and replaces its lock. So the socket
// is asked first, whatever the lock file says, and a copy removes the lock file at its end only
// while it is still the file it made.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum Claim {
        Claimed, // this copy holds the data folder until it is destroyed
        RunningHere, // a copy of this computer holds it: askRunningCopyToShow()
        OtherComputer, // the lock names another computer: lockComputer()
        CannotKeep, // no lock can be made, or the one left there cannot be replaced: lockTrouble()
    };

    explicit SingleInstance(const QDir &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Claims the data folder for this copy, which then hears later starts through showRequested().
    // With `overOtherComputer` (the user chose to start anyway) a lock that names another computer
    // is taken over too.
    Claim claim(bool overOtherComputer = false);
    // For a start that could not claim: asks the running copy to bring its window forward; true
    // once that copy answered.
    bool askRunningCopyToShow();
    // The computer a lock of another computer names (its host name, or its machine id when it
    // gives none), and the lock file.
    QString lockComputer() const { return m_lockComputer; }
    QString lockFilePath() const;
    // What keeps the lock file from being kept, for CannotKeep: "cannot be made: the disk is full",
    // "cannot be taken over: the file is read-only".
    QString lockTrouble() const { return m_lockTrouble; }
    // Gives the claim up at once: the socket goes, and the lock file while it is the one this copy
    // made, in one step under the guard a claim takes on the data folder.
    void release();

signals:
    void showRequested();

private:
    void answer(QLocalSocket *socket);
    bool someCopyListens() const;
    void listen();
    int makeLock();

    QDir m_dataFolder;
    int m_lockFd = -1; // the lock file this copy made, open while it holds the claim
    QString m_serverName;
    QLocalServer m_server;
    QString m_lockComputer;
    QString m_lockTrouble;
};

// Test seam: while set, `hook` is called with the lock file's path at the two moments another
// process may meet a claim half done: when a start has found a lock left there and is about to
// take it over (TakingOver), and when a copy that gives its claim up has closed its socket and not
// yet removed its lock (Releasing). An empty hook ends it.
class SingleInstanceSeam {
public:
    enum Moment { TakingOver, Releasing };
    static void setHook(std::function<void(Moment moment, const QString &lockPath)> hook);
    static void reached(Moment moment, const QString &lockPath);
};
