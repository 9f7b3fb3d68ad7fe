#include "BackupDbSets.h"

#include "backup/BackupFileCopy.h"
#include "backup/MBDBParser.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

const char *const BackupDbSets::kCompanionSuffixes[kCompanionCount] = { "-wal", "-shm", "-journal" };

BackupDbSets::BackupDbSets(const Node *folder)
{
    if (!folder)
        return;
    // A companion is always longer than its database, so going from the shortest names up gives
    // every file to one set.
    QHash<QString, const Node *> files;
    QList<const Node *> byLength;
    for (const Node *child : folder->children) {
        if (child->item.isFolder())
            continue;
        files.insert(child->name, child);
        byLength << child;
    }
    std::stable_sort(byLength.begin(), byLength.end(),
        [](const Node *a, const Node *b) { return a->name.size() < b->name.size(); });
    for (const Node *file : qAsConst(byLength)) {
        if (m_databaseOf.contains(file))
            continue;
        for (const char *suffix : kCompanionSuffixes) {
            const Node *companion = files.value(file->name + QLatin1String(suffix));
            if (companion && !m_databaseOf.contains(companion)) {
                m_companions[file] << companion;
                m_databaseOf.insert(companion, file);
            }
        }
    }
}

void BackupDbSets::refreshThrow(const BackupManifest &manifest, BkCacheDb &index, const Node *database,
    const QList<const Node *> &companions, const QDir &folder, const QStringList &names,
    const QSet<QString> &cachedNames)
{
    const auto backedUp = [&manifest](const Node *node) {
        return QFileInfo::exists(MBDBParser::getBKFilePath(manifest.dir, node->item.backupFileName(), false));
    };
    // A copy deleted since is made again, whatever the index says.
    const auto isCurrent = [&index, &cachedNames](const Node *node, const QString &name) {
        if (!cachedNames.contains(name))
            return false;
        bool indexed = false;
        const qint64 copiedTime = index.fileDateSecs(node->item.backupFileName(), &indexed);
        return indexed && copiedTime == node->item.lastModified;
    };

    const QString &databaseName = names.at(0);
    bool current = isCurrent(database, databaseName);
    QList<QPair<const Node *, QString>> members { { database, databaseName } };
    bool listed[kCompanionCount] = {};
    for (const Node *companion : companions) {
        if (!backedUp(companion))
            continue;
        const QString suffix = companion->name.mid(database->name.size());
        for (int i = 0; i < kCompanionCount; ++i) {
            if (suffix != QLatin1String(kCompanionSuffixes[i]))
                continue;
            listed[i] = true;
            members.append({ companion, names.at(i + 1) });
            current = current && isCurrent(companion, names.at(i + 1));
        }
    }
    for (int i = 0; i < kCompanionCount; ++i) {
        if (!listed[i]
            && (cachedNames.contains(names.at(i + 1))
                || cachedNames.contains(databaseName + QLatin1String(kCompanionSuffixes[i]))))
            current = false;
    }
    if (current || !backedUp(database))
        return;
    // No file of the earlier set stays beside the new database, not even until its own replaces it.
    for (int i = 0; i < kCompanionCount; ++i) {
        QFile::remove(folder.absoluteFilePath(databaseName + QLatin1String(kCompanionSuffixes[i])));
        QFile::remove(folder.absoluteFilePath(names.at(i + 1)));
    }
    for (const auto &member : qAsConst(members)) {
        BackupFileCopy::copyIntoPlaceThrow(manifest, member.first, folder.absoluteFilePath(member.second));
        index.setFileDate(member.first->item.backupFileName(), member.first->item.lastModified);
    }
}

QSet<QString> BackupDbSets::fileNames(const QDir &folder)
{
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    return QSet<QString>(names.cbegin(), names.cend());
}
