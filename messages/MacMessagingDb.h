#pragma once

#include "messages/AbsMessageDb.h"

#include <QDir>
#include <QMap>
#include <QString>

// The computer's own Messages database, "chat.db" in a folder (normally "Library/Messages" of the
// home folder). It is the user's live file, so it is only ever opened read-only.
class MacMessagingDb : public AbsMessageDb {
public:
    explicit MacMessagingDb(const QDir &folder);
    ~MacMessagingDb() override;

    // Opens once; raises std::runtime_error when the file cannot be opened or read.
    void openCheck() override;
    // Records already in data are kept, never read twice.
    void chats(MsgData &data) override;
    void messages(MsgData &data, qint64 chatId) override;

    // Where a stored attachment file name is on this computer: "~/" is the home folder, anything
    // that would lie outside the home folder gives empty.
    static QString attachmentLocalPath(const QString &filename);
    // The stored file name moved into a device's attachment layout under the attachment's guid.
    static QString deviceFilename(const QString &guid, const QString &filename);

    QDir folder;
    QString dbPath;
    QMap<QString, QString> tableSql;
};
