#pragma once

#include "backup/IOSMergeWAFiles2iTunesBKThread.h"
#include "messages/CountryLibDb.h"
#include "messages/MsgMessage.h"

#include <QList>
#include <QString>
#include <QThread>

class IOS6MessageDb;
class ProgressForm;
class Sqlite3Row;

// One entry of the merge order: a row of the device's message table or a chosen message.
struct _MsgInsertData {
    qint64 rowid = 0;
    // Seconds since 2001.
    int date = 0;
    const void *source = nullptr;
    bool existing = false;
    bool marked = false;
};

// The device order of messages, with the device's own row first on a tie.
bool compareInsertDataLess(const _MsgInsertData &a, const _MsgInsertData &b);

// Builds a merged copy of a device's message database (a copy read from a backup into a cache
// folder): the device's conversations, handles and attachments keep their row ids, and its own
// messages and the chosen ones are inserted in one chronological order, a guid the device already
// has only once. Then lists the files to place into the backup: the copy, empty files over the
// database's journal, and the chosen messages' attachment files. Runs behind a modal progress form.
// The copy and the empty file are the caller's to remove (discardCopy) once they are placed; a run
// that fails or is cancelled removes them itself.
class IOS6RestoreMessagesThread : public QThread {
    Q_OBJECT
public:
    IOS6RestoreMessagesThread(const _CountryInfo &country, const QList<_MsgMessage *> &messages,
        IOS6MessageDb *deviceDb, ProgressForm &form, QObject *parent = nullptr);
    ~IOS6RestoreMessagesThread() override;

    QList<IOSMergeWAFiles2iTunesBKThread::_Item> restoreItems;
    _CountryInfo country;
    const QList<_MsgMessage *> &chosenMessages;
    IOS6MessageDb *deviceDb; // not owned
    ProgressForm *form; // not owned
    int unknownChatCount = 0;
    int acceptedCount = 0;

    // The path inside the backup's media domain of an attachment's device file name, or empty
    // when the file would not land in the device's attachment folder.
    static QString attachmentBackupPath(const QString &filename);

    // Removes a merged copy (the first of restoreItems) with the files SQLite kept beside it and the
    // empty file placed over them.
    static void discardCopy(const QString &copyPath);

protected:
    void run() override;

private:
    void runThrow(const QString &copyPath);
};
