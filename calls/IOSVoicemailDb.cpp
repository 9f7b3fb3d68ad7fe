/*
 * Opens a prepared copy of the backup's voicemail database on first use and turns its rows into
 * messages. Each message is paired with its sound file through the backup's table of voicemail
 * nodes, keyed by row id.
 */
#include "IOSVoicemailDb.h"

#include "backup/BackupDbCopy.h"
#include "foundation/DateConvert.h"

#include <QFileInfo>
#include <stdexcept>

IOSVoicemailDb::IOSVoicemailDb(const BackupManifest *backup, const QDir &folder)
    : m_backup(backup)
    , m_folder(folder)
{
}

void IOSVoicemailDb::openCheck()
{
    if (m_db.handle)
        return;
    // A missing database node and a copy that could not be made give the same error.
    if (!m_backup || !m_backup->voicemailDbNode)
        throw std::runtime_error(tr("Cannot find voicemail.db.").toStdString());
    // With the log and journal the backup holds beside it: the newest messages are often only in
    // the log. The copy is the application's own; nothing is written to it.
    const QString copy = prepareBackupDbCopy(m_folder, m_backup->voicemailDbNode->item);
    if (!QFileInfo::exists(copy))
        throw std::runtime_error(tr("Cannot find voicemail.db.").toStdString());
    m_db.openThrow(copy, 1);
}

QList<_Voicemail> IOSVoicemailDb::voicemails()
{
    openCheck();
    QList<_Voicemail> list;
    Sqlite3Cursor cursor = m_db.queryThrow("select rowid, date, sender, duration from voicemail");
    while (cursor.moveNext()) {
        _Voicemail voicemail;
        voicemail.date = g_dateFromUnixColumn(cursor, 1);
        voicemail.sender = cursor.getText(2);
        voicemail.duration = int(cursor.getInt64(3));
        // The row id is the key into the backup's node table; a row without a node keeps an empty
        // name and a null node.
        const auto *node = m_backup->voicemailNodes.value(int(cursor.getInt64(0)), nullptr);
        if (node) {
            voicemail.name = node->name;
            voicemail.fileNode = node;
        }
        list << voicemail;
    }
    return list;
}

qint64 IOSVoicemailDb::total()
{
    openCheck();
    Sqlite3Cursor cursor = m_db.queryThrow("select count(*) from voicemail");
    // A count query that returns no row counts as 0.
    return cursor.moveNext() ? cursor.getInt64(0) : 0;
}
