#pragma once

#include "device/Backup2ToolHook.h"
#include "foundation/Sqlite3DB.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QRegExp>
#include <QSet>
#include <QString>

// The name index "dname.sqlite" of a selective backup, in the device's backup folder: one row
// per file the device announced, kept or dropped, with the name the device gave it, its size and
// time. Rows are written inside one transaction, committed every 10,000 inserts and on close.
// Errors after opening are swallowed: the index only serves listings.
class FakeDNameDb : public Sqlite3DB {
public:
    FakeDNameDb() = default;
    ~FakeDNameDb() override;

    // Opens (or creates) the index and begins its transaction; true at once when already open.
    // On failure the reason goes to error when given.
    bool open(const QString &path, QString *error);
    bool isOpen() const { return handle != nullptr; }
    // Commits what is pending and closes the connection.
    void commitAndClose();

    void insert(const QString &f, const QString &d, bool incl, const QDateTime &lastm);
    void update(const QString &f, const QDateTime &lastm, qint64 size);
    void remove(const QString &f);
    QString getDName(const QString &f);
    // The listing of one two-character folder, or, for an empty prefix, the folder entries (one
    // per prefix, timed by its newest row) followed by the top-level files.
    QList<Backup2ToolHook::DirItem> items(const QString &p);

    quint64 insertedRows = 0;
};

// The hook of the selective device backups taken to read messages, call history and voicemail:
// files inside the data and group containers of the user's applications are read from the device
// and dropped, the rest is stored; every announced file is recorded in the name index, from which
// the device's folder listings are answered, so that the device sees the dropped files as held.
class FakeBackup2ToolHook : public Backup2ToolHook {
public:
    FakeBackup2ToolHook();
    ~FakeBackup2ToolHook() override;

    // The storing rule for a file by its backup path and device-side name (an empty name is
    // looked up in the index).
    bool isFileIncluded(const QDir &root, const QString &path, QString dname);
    // The container UUIDs of the device's user applications, from the installation proxy; left as
    // they are when the device cannot be asked.
    void readAppuids(const QString &udid);

    void beginThrow(const QDir &root, const QString &udid) override;
    QList<DirItem> dirContents(const QDir &root, const QString &path) override;
    void recvFileBegin(
        const QDir &root, const QString &udid, const QString &path, const QString &dname) override;
    int recvFileOpenWrite(const QDir &root, const QString &path, QFile &file, QString &error) override;
    void recvFileEnd(const QDir &root, const QString &path, quint64 size) override;
    int removeFile(const QDir &root, const QString &path, QString &error) override;
    int copyFile(const QDir &root, const QString &from, const QString &to, QString &error) override;
    int mkdir(const QDir &root, const QString &path, QString &error) override;
    void endRun(const QDir &root, const QString &udid) override;

    // Store the device files that belong to no user application.
    bool keepNonAppData = false;
    // Applications whose files are stored whole.
    QSet<QString> chosenBundleIds;
    FakeDNameDb db;
    // Lower-case names stored in every case.
    QSet<QString> alwaysKept;
    // Device-side names matching one of these are stored.
    QList<QRegExp> keepPatterns;
    // Upper-case UUIDs of each user application's data and group containers, and all of them.
    QHash<QString, QSet<QString>> containerUuidsByApp;
    QSet<QString> allAppContainerUuids;
};
