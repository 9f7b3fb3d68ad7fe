#pragma once

#include "backup/BackupManifest.h"
#include "foundation/Sqlite3DB.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QList>
#include <QString>

// One voicemail message of a device backup.
class _Voicemail {
public:
    QDateTime date;
    QString sender;
    int duration = 0;
    // The backup node of its sound file ("N.amr") and that node's name; null and empty when the
    // backup holds no sound for it. The node lives as long as the backup object that made it.
    QString name;
    const BackupManifest::_FileNode *fileNode = nullptr;
};

class IVoicemailDb {
public:
    virtual ~IVoicemailDb() = default;
    virtual QList<_Voicemail> voicemails() = 0;
};

// The voicemail database of a device backup, read from its copy in a folder of copied backup
// files; each message is matched to its sound file through the backup's voicemail file table.
class IOSVoicemailDb : public IVoicemailDb {
    Q_DECLARE_TR_FUNCTIONS(IOSVoicemailDb)
public:
    IOSVoicemailDb(const BackupManifest *backup, const QDir &folder);

    void openCheck();
    // In the database's own row order.
    QList<_Voicemail> voicemails() override;
    qint64 total();

private:
    const BackupManifest *m_backup; // not owned
    QDir m_folder;
    Sqlite3DB m_db;
};
