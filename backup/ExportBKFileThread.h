#pragma once

#include "backup/BackupManifest.h"

#include <QDir>
#include <QList>
#include <QSet>
#include <QThread>

class ProgressForm;

// Copies chosen nodes of a backup's file tree, files and whole folders, into a folder on the
// computer, decrypted when the backup is encrypted. File names are cleaned of the characters file
// systems refuse; two files of one run that clean to the same name are both kept, the later one
// numbered. Files copied before a cancel or an error stay.
class ExportBKFileThread : public QThread {
    Q_OBJECT
public:
    ExportBKFileThread(const BackupManifest *manifest, const QList<const BackupManifest::_FileNode *> &nodes,
        const QDir &destDir, ProgressForm &form, QObject *parent = nullptr);

    // The node's name without the characters file systems refuse.
    static QString cleanName(const QString &name);

    const BackupManifest *manifest; // not owned
    QList<const BackupManifest::_FileNode *> nodes;
    QDir destDir;
    ProgressForm *form; // not owned
    qint64 totalFiles = 0;
    qint64 processedFiles = 0;
    // Files whose copy is complete at the destination.
    qint64 copiedFiles = 0;

protected:
    void run() override;

private:
    void copy(const QDir &folder, const BackupManifest::_FileNode *node);
    void computeTotalFiles(const BackupManifest::_FileNode *node);

    // The paths written in this run, so that a second file cleaning to the same name does not
    // replace the first.
    QSet<QString> m_written;
};
