#pragma once

#include "foundation/PlistCFType.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

// The file operations through which the computer side of the mobile backup protocol
// (backup2tool) touches the backup folder; this class is also the plain implementation, working
// on files and folders below the client's root folder. Shared as QSharedPointer<Backup2ToolHook>
// by the client and its creator; all calls come from the thread that runs the client.
//
// Paths are relative to root (the folder that holds the device backup folders) and come from
// the device. The client refuses unsafe ones before it calls a hook, and the operations here
// check them again (resolve): nothing outside root is ever read, written, moved or removed, and
// no link leads out of it.
//
// Results are 0 or an errno value, with a text in the error argument: ENOENT (nothing there),
// EEXIST (something of the wrong kind in the way), EACCES (a path refused), EIO or the system's
// own value for any other failure. The client turns them into the status codes the device knows.
class Backup2ToolHook {
public:
    struct DirItem {
        QString name; // last component only
        qint32 type = 1; // 1 regular file, 2 folder
        qint64 size = 0;
        QDateTime modificationTime;
    };

    // How the last component of a path is treated when it is a link.
    enum class Follow {
        Entry, // acted on itself (removed, renamed, replaced); never followed
        Through // read through (listed, sent, copied): its target must lie inside root as well
    };

    virtual ~Backup2ToolHook();

    // Once at the start of every run, before the device is contacted; a raise ends the run with
    // its text.
    virtual void beginThrow(const QDir &root, const QString &udid);
    // Every device message, before it is served; false ends the run with result and error.
    virtual bool onHandleMsgContinue(
        const QDir &root, const QString &udid, const PlistCFType &message, int &result, QString &error);
    // "DLContentsOfDirectory": the folder's entries, links left out; a missing folder lists none.
    virtual QList<DirItem> dirContents(const QDir &root, const QString &path);
    // Before each file the device sends: its path in the backup and the device-side name.
    virtual void recvFileBegin(
        const QDir &root, const QString &udid, const QString &path, const QString &dname);
    // Opens file (set to the path's place, not open) for the data, creating its folder; a link in
    // its place is replaced, not written through. A hook may leave the file closed and return 0:
    // the data is then read and dropped.
    virtual int recvFileOpenWrite(const QDir &root, const QString &path, QFile &file, QString &error);
    // After the last block of a file, with the data bytes the device sent for it.
    virtual void recvFileEnd(const QDir &root, const QString &path, quint64 size);
    // Moves from onto to, replacing what is there; a missing source is no failure. What stood at
    // to (a file, a link or a folder) is put aside first and removed whole, hidden entries
    // included, only once the rename succeeded, so a failed move loses nothing.
    virtual int moveFile(const QDir &root, const QString &from, const QString &to, QString &error);
    // Removes a file, or a folder with everything in it (hidden entries stay, and their folder).
    // Nothing there counts as removed.
    virtual int removeFile(const QDir &root, const QString &path, QString &error);
    // Copies a file or a folder tree; a missing source copies nothing and is no failure.
    virtual int copyFile(const QDir &root, const QString &from, const QString &to, QString &error);
    // Creates the folder with its missing parents; an existing folder is no failure.
    virtual int mkdir(const QDir &root, const QString &path, QString &error);
    // Once when a run ends, however it ends (success, failure, cancel).
    virtual void endRun(const QDir &root, const QString &udid);

    // Removes what a move or a copy of an earlier build put aside beside its target and left there
    // (hidden ".<name>.moving-<n>" and ".<name>.copy-<n>"), in folder and in the folders directly
    // inside it, where a device backup keeps its files.
    static void removeLeftAside(const QDir &folder);

    // The absolute place of a device path inside root, in absolute; 0, or EACCES with the
    // reason in error when the path is empty, absolute, holds a NUL, names root itself or lies
    // outside it (through ".." or through a link, with follow saying whether a link in its last
    // component counts).
    static int resolve(
        const QDir &root, const QString &path, Follow follow, QString &absolute, QString &error);
};
