#include "IOSMergeWAFiles2iTunesBKThread.h"

#include "backup/BackupManifest.h"
#include "backup/MBDBParser.h"
#include "foundation/DbCompanions.h"
#include "foundation/ErrorText.h"
#include "shell/ProgressForm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Item = IOSMergeWAFiles2iTunesBKThread::_Item;
using StepHook = std::function<void(const QString &, const QString &)>;

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString tr(const char *text)
{
    return IOSMergeWAFiles2iTunesBKThread::tr(text);
}

// The identifier of an item names its file inside the backup, but its domain and path go into
// the manifest, where every reader of the backup later makes folder and file names of them.
bool isConfined(const Item &item)
{
    const QChar nul(0);
    if (item.domain.isEmpty() || item.domain.contains(QLatin1Char('/')) || item.domain.contains(nul)
        || item.domain == QLatin1String(".") || item.domain == QLatin1String(".."))
        return false;
    if (item.relativePath.isEmpty() || item.relativePath.startsWith(QLatin1Char('/'))
        || item.relativePath.contains(nul))
        return false;
    const QVector<QStringRef> parts = item.relativePath.splitRef(QLatin1Char('/'));
    return std::none_of(parts.begin(), parts.end(), [](const QStringRef &part) {
        return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
    });
}

// The changes of one run inside a backup folder, kept so that they can all be undone: the
// staging folder beside the backup's files, the files put in place with the ones they replaced,
// the sub-folders made, and the times of every folder touched.
class StagedWrite {
public:
    StagedWrite(const QDir &folder, const StepHook &hook)
        : m_hook(hook)
    {
        keepTimes(folder.absolutePath());
        m_staging
            = std::make_unique<QTemporaryDir>(folder.absoluteFilePath(QStringLiteral(".staging-XXXXXX")));
        if (!m_staging->isValid())
            g_raise(tr("can not create %1. %2").arg(m_staging->path(), m_staging->errorString()));
        if (!QDir(m_staging->path()).mkdir(QStringLiteral("kept")))
            g_raise(
                tr("can not create %1. %2").arg(m_staging->filePath(QStringLiteral("kept")), errnoText()));
    }

    ~StagedWrite()
    {
        if (!m_done)
            rollback();
    }

    QString folderPath() const { return m_staging->path(); }

    // A fresh path in the staging folder for the content of a file.
    QString stageThrow(const QString &name)
    {
        const QString path = m_staging->filePath(name);
        step(QStringLiteral("stage"), path);
        if (QFileInfo::exists(path) && !QFile::remove(path))
            g_raise(tr("can not create %1. %2").arg(path, errnoText()));
        return path;
    }

    // A file outside the backup folder that goes when the run ends, whichever way.
    void addScratch(const QString &path) { m_scratch.append(path); }

    void step(const QString &name, const QString &path) const
    {
        if (m_hook)
            m_hook(name, path);
    }

    // Renames staged over target. A file already at target is kept (a hard link where the file
    // system has them, else the file itself moves) until the run has placed everything.
    void placeThrow(const QString &staged, const QString &target)
    {
        step(QStringLiteral("rename"), target);
        const QString parent = QFileInfo(target).absolutePath();
        if (!QFileInfo(parent).isDir()) {
            if (!QDir().mkdir(parent))
                g_raise(tr("can not create %1. %2").arg(parent, errnoText()));
            m_madeFolders.append(parent);
        } else {
            keepTimes(parent);
        }
        const QByteArray targetName = QFile::encodeName(target);
        Placed placed { targetName, QByteArray(), false };
        struct stat st;
        if (::lstat(targetName.constData(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                g_raise(tr("can not overwrite %1").arg(target));
            placed.kept
                = QFile::encodeName(m_staging->filePath(QStringLiteral("kept/%1").arg(m_journal.size())));
            if (::link(targetName.constData(), placed.kept.constData()) != 0
                && ::rename(targetName.constData(), placed.kept.constData()) != 0)
                g_raise(tr("can not overwrite %1").arg(target) + QStringLiteral(". ") + errnoText());
        }
        m_journal.append(placed);
        if (::rename(QFile::encodeName(staged).constData(), targetName.constData()) != 0)
            g_raise(tr("can not write %1. %2").arg(target, errnoText()));
        m_journal.last().placed = true;
    }

    // Everything is in place: the replaced files and the staging folder go.
    void finish()
    {
        m_done = true;
        for (const QString &path : qAsConst(m_scratch))
            QFile::remove(path);
        m_staging->remove();
    }

    // Puts every replaced file back, takes away what the run placed and the folders it made, and
    // gives the folders their times back. Returns what could not be put back; the staging folder,
    // which holds the replaced files, then stays.
    QString rollback()
    {
        m_done = true;
        QStringList failed;
        for (auto it = m_journal.crbegin(); it != m_journal.crend(); ++it) {
            // Renaming the kept file back also undoes a placement that happened.
            if (!it->kept.isEmpty()) {
                if (::rename(it->kept.constData(), it->target.constData()) != 0)
                    failed.append(QFile::decodeName(it->target));
            } else if (it->placed && ::unlink(it->target.constData()) != 0) {
                failed.append(QFile::decodeName(it->target));
            }
        }
        m_journal.clear();
        for (auto it = m_madeFolders.crbegin(); it != m_madeFolders.crend(); ++it)
            QDir().rmdir(*it);
        for (const QString &path : qAsConst(m_scratch))
            QFile::remove(path);
        if (failed.isEmpty())
            m_staging->remove();
        else
            m_staging->setAutoRemove(false);
        for (auto it = m_times.crbegin(); it != m_times.crend(); ++it)
            utimensat(AT_FDCWD, it->path.constData(), it->times, 0);
        if (failed.isEmpty())
            return QString();
        qWarning(
            "IOSMergeWAFiles2iTunesBKThread: %d files could not be put back, the files they replaced are "
            "in %s",
            failed.size(), qPrintable(m_staging->path()));
        return tr("%1 could not be put back; the files it replaced are kept in %2.")
            .arg(failed.join(QStringLiteral(", ")), m_staging->path());
    }

private:
    struct Placed {
        QByteArray target;
        QByteArray kept; // empty when nothing was at target
        bool placed;
    };
    struct Times {
        QByteArray path;
        struct timespec times[2];
    };

    void keepTimes(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        if (m_timesKept.contains(name))
            return;
        struct stat st;
        if (::stat(name.constData(), &st) != 0)
            return;
        m_timesKept.insert(name);
        Times times { name, { st.st_atim, st.st_mtim } };
        m_times.append(times);
    }

    const StepHook &m_hook;
    std::unique_ptr<QTemporaryDir> m_staging;
    QList<Placed> m_journal;
    QStringList m_madeFolders;
    QStringList m_scratch;
    QList<Times> m_times;
    QSet<QByteArray> m_timesKept;
    bool m_done = false;
};

} // namespace

IOSMergeWAFiles2iTunesBKThread::_Item::_Item(const QString &domain, const QString &localPath,
    const QString &relativePath, bool overwrite, bool classFour)
    : domain(domain)
    , localPath(localPath)
    , relativePath(relativePath)
    , overwrite(overwrite)
    , classFour(classFour)
{
}

IOSMergeWAFiles2iTunesBKThread::IOSMergeWAFiles2iTunesBKThread(
    BackupManifest &manifest, const QList<_Item> &items, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , manifest(&manifest)
    , fileItems(items)
    , form(&form)
{
}

IOSMergeWAFiles2iTunesBKThread::~IOSMergeWAFiles2iTunesBKThread() = default;

QList<IOSMergeWAFiles2iTunesBKThread::_Item> IOSMergeWAFiles2iTunesBKThread::databaseItems(
    const _Item &database, const QString &emptyFile)
{
    QList<_Item> items { database };
    for (const QString &suffix : DbCompanions::writtenBackSuffixes())
        items << _Item(database.domain, emptyFile, database.relativePath + suffix, true, database.classFour);
    return items;
}

void IOSMergeWAFiles2iTunesBKThread::setRemoveItems(const QList<_Item> &items)
{
    removeItems = items;
}

void IOSMergeWAFiles2iTunesBKThread::run()
{
    try {
        runThrow();
    } catch (int) {
        // Cancelled: the form is closed already and the backup is as it was.
    } catch (const std::exception &e) {
        form->invokeErrorOccurred(g_errorText(e));
    }
}

void IOSMergeWAFiles2iTunesBKThread::runThrow()
{
    form->invokeUpdateProgress(tr("Transferring files..."), 0, QString());
    for (const _Item &item : qAsConst(fileItems)) {
        if (!isConfined(item))
            g_raise(tr("\"%1\" of the domain \"%2\" names no file inside the backup; nothing was written.")
                        .arg(item.relativePath, item.domain));
    }

    const QDir folder = manifest->dir;
    MBDBParser::MBDBItemMap map = MBDBParser::parse(*manifest);
    const bool encrypted = manifest->info.isEncrypted;

    StagedWrite staging(folder, beforeStep);
    try {
        // Identifier, staged file and where it goes, in the order the items came.
        QList<QPair<QString, QString>> placements;
        QHash<QString, int> placementOf;
        const int n = fileItems.size();
        for (int i = 0; i < n; ++i) {
            const _Item &item = fileItems.at(i);
            if (form->canceled)
                throw 0;
            const QString name = QString(QLatin1Char('/') + item.relativePath).section(QLatin1Char('/'), -1);
            form->invokeUpdateProgress(
                QString(), static_cast<int>(double(i + 1) / n * 100), tr("File: %1").arg(name));
            if (item.localPath.isEmpty())
                continue;
            const QString fileId = MBDBParser::getFileHashName(item.domain, item.relativePath);
            const QString target = MBDBParser::getBKFilePath(folder, fileId, false);
            const QFileInfo local(item.localPath);
            if (!local.isFile())
                continue;

            const auto record = map.items.constFind(fileId);
            if (record != map.items.constEnd() && (record->isFolder() || record->linkTarget.isValid()))
                g_raise(tr("can not overwrite %1").arg(target) + QStringLiteral(": ")
                    + tr("the backup holds a folder or link under %1 of the domain %2.")
                          .arg(item.relativePath, item.domain));
            // A file the backup holds and keeps stays exactly as it is, record included: its
            // content was encrypted with the key that record carries.
            const bool held = placementOf.contains(fileId)
                || (record != map.items.constEnd() && QFileInfo(target).isFile());
            if (held && !item.overwrite)
                continue;

            // Every file placed into an encrypted backup gets a key of its own.
            MBDBParser::ProtectionClsKeyInfo key;
            const int protectionClass = item.classFour ? 4 : 3;
            if (encrypted) {
                key = MBDBParser::newProtectionClsKey(manifest->keybag, protectionClass);
                if (key.key.isEmpty())
                    g_raise(tr("can not encrypt %1: the key of protection class %2 is not unlocked.")
                                .arg(item.relativePath, QString::number(protectionClass)));
            }
            const QString staged = staging.stageThrow(fileId);
            BackupManifest::encryptFileThrow(item.localPath, staged, key.key);
            qDebug("IOSMergeWAFiles2iTunesBKThread: %s ==> (%s) %s", qPrintable(target),
                qPrintable(item.domain), qPrintable(item.relativePath));
            QString error;
            const MBDBParser::ProtectionClsKeyInfo *sample = encrypted ? &key : nullptr;
            if (!MBDBParser::appendFile(map, item.classFour, staged, item.domain, item.relativePath,
                    local.size(), sample, sample, &error))
                g_raise(error);
            if (!placementOf.contains(fileId)) {
                placementOf.insert(fileId, placements.size());
                placements.append({ staged, target });
            }
        }

        for (auto it = map.items.begin(); !removeItems.isEmpty() && it != map.items.end(); ++it) {
            const QString domain = it->domain.toString();
            const QString path = it->relativePath.toString();
            for (const _Item &remove : qAsConst(removeItems)) {
                if (domain.compare(remove.domain, Qt::CaseInsensitive) == 0
                    && path.startsWith(remove.relativePath, Qt::CaseInsensitive)) {
                    it->removed = 1;
                    qDebug("IOSMergeWAFiles2iTunesBKThread, remove, bk:%s, path:%s", qPrintable(it.key()),
                        qPrintable(path));
                    break;
                }
            }
        }
        // A cancel during the last item must not be followed by a changed backup.
        if (form->canceled)
            throw 0;

        // The new manifest, written in the staging folder in the layout of the backup's own.
        const bool databaseLayout = MBDBParser::isIos10Mbdb(folder);
        const QString manifestName
            = databaseLayout ? QStringLiteral("Manifest.db") : QStringLiteral("Manifest.mbdb");
        const QDir stagingFolder(staging.folderPath());
        const QString stagedManifest = stagingFolder.absoluteFilePath(manifestName);
        staging.step(QStringLiteral("manifest"), stagedManifest);
        QString decryptedCopy;
        if (databaseLayout && !manifest->manifestDbKey.isEmpty()) {
            // The plain copy stays in the backup object's private folder: no clear manifest
            // ever lies in the backup folder. The staged Manifest.db only marks the layout
            // until the writer encrypts the new records over it.
            decryptedCopy = manifest->decryptedManifestPath + QStringLiteral(".new");
            staging.addScratch(decryptedCopy);
            QFile::remove(decryptedCopy);
            if (!QFile::copy(manifest->decryptedManifestPath, decryptedCopy))
                g_raise(tr("can not create %1. %2").arg(decryptedCopy, errnoText()));
            QFile marker(stagedManifest);
            if (!marker.open(QIODevice::WriteOnly))
                g_raise(tr("can not create %1. %2").arg(stagedManifest, marker.errorString()));
            marker.close();
        } else if (databaseLayout) {
            QFile current(folder.absoluteFilePath(manifestName));
            if (!current.copy(stagedManifest))
                g_raise(tr("can not create %1. %2").arg(stagedManifest, current.errorString()));
        }
        MBDBParser::save2File(
            map.items.values(), stagingFolder, manifest->manifestDbKey, decryptedCopy, manifest->passcode);

        // Writing a large manifest takes a while; what follows is only renames.
        if (form->canceled)
            throw 0;
        for (const auto &placement : qAsConst(placements))
            staging.placeThrow(placement.first, placement.second);
        if (!decryptedCopy.isEmpty())
            staging.placeThrow(decryptedCopy, manifest->decryptedManifestPath);
        staging.placeThrow(stagedManifest, folder.absoluteFilePath(manifestName));
        staging.finish();
    } catch (int) {
        staging.rollback();
        throw;
    } catch (const std::exception &e) {
        const QString left = staging.rollback();
        if (left.isEmpty())
            throw;
        g_raise(g_errorText(e) + QLatin1Char(' ') + left);
    }
    manifest->recordsWritten(map);
    form->invokeSucceed(QString());
}
