/*
 * Moves Safari bookmarks between a connected device and its local cache archive over the device
 * sync service. The load thread receives every record and builds the tree with
 * parseBookmarkAndParents, so parents are made before children whatever order the records came in.
 * It then writes the tree into a pending copy of the cache and commits it with the session. The
 * restore thread merges chosen trees into the archive inside an edit. It then sends the nodes the
 * merge added, linking each one to a parent sent in the same batch or to the cache folder whose
 * title path matches.
 */
#include "IOSBookmarkSyncThreads.h"

#include "device/IOSDevice.h"
#include "device/iDevice.h"
#include "foundation/ErrorText.h"
#include "organizer/DeviceSyncSession.h"
#include "organizer/LocalBookmarkDb.h"
#include "shell/ProgressForm.h"

#include <QDebug>
#include <QHash>
#include <QSet>
#include <stdexcept>

namespace {

// Sync data class shared by the load and the restore sessions.
const QString kDataClass = QStringLiteral("com.apple.Bookmarks");

_Bookmark *makeNode(QMap<QString, _Bookmark *> &made, QList<_Bookmark *> &topLevel,
    const QMap<QString, _RawData> &records, const _RawData &record, QSet<QString> &inProgress)
{
    // Marking the record before recursing into its parent lets a loop stop at the record that
    // would close it. With A's parent B and B's parent A, starting at A: B is made, B's parent A
    // is in progress so B becomes top-level, then A goes under B.
    inProgress.insert(record.id);
    _Bookmark *parent = nullptr;
    if (!record.parentId.isEmpty()) {
        // A parent already made is reused, so shared ancestors get one node.
        if (made.contains(record.parentId))
            parent = made.value(record.parentId);
        else if (records.contains(record.parentId) && !inProgress.contains(record.parentId))
            parent = makeNode(made, topLevel, records, records.value(record.parentId), inProgress);
    }
    inProgress.remove(record.id);
    auto *node
        = new _Bookmark(parent, record.isFolder, record.name, record.url, record.position, record.id, 0);
    if (parent)
        parent->children.append(node);
    else
        topLevel.append(node);
    made.insert(record.id, node);
    return node;
}

// The cache folder that a source folder was merged into: folders match by title from the top.
const _Bookmark *cacheFolderFor(const _Bookmark *source, const QList<_Bookmark *> &cacheRoots)
{
    // Collects titles from the root down, e.g. a source folder Work under Favorites gives
    // [Favorites, Work]. Each title is then matched to the first folder of that name at the next
    // cache level.
    QStringList titles;
    for (const _Bookmark *node = source; node; node = node->parent)
        titles.prepend(node->title);
    const QList<_Bookmark *> *level = &cacheRoots;
    const _Bookmark *found = nullptr;
    for (const QString &title : qAsConst(titles)) {
        found = nullptr;
        for (const _Bookmark *candidate : *level) {
            if (candidate->isFolder && candidate->title == title) {
                found = candidate;
                break;
            }
        }
        // A title missing at any level means the folder has no counterpart in the cache, and the
        // caller sends the node without a parent.
        if (!found)
            return nullptr;
        level = &found->children;
    }
    return found;
}

} // namespace

_Bookmark *parseBookmarkAndParents(QMap<QString, _Bookmark *> &made, QList<_Bookmark *> &topLevel,
    const QMap<QString, _RawData> &records, const _RawData &record)
{
    // Each top call starts a fresh in-progress set, while made carries over between calls so
    // ancestors are built once.
    QSet<QString> inProgress;
    return makeNode(made, topLevel, records, record, inProgress);
}

IOSLoadBookmarksThread::IOSLoadBookmarksThread(
    QSharedPointer<IOSDevice> device, LocalBookmarkDb &archive, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , device(device)
    , archive(&archive)
    , form(&form)
{
}

IOSLoadBookmarksThread::~IOSLoadBookmarksThread() = default;

void IOSLoadBookmarksThread::run()
{
    // The bar is set once near full; no count is reported while records arrive.
    form->invokeUpdateProgress(tr("IDS_LOADING_IOS_DEVICE_BOOKMARKS"), 99, QString());
    QList<_Bookmark *> topLevel;
    try {
        QMap<QString, _RawData> records;
        DeviceSyncSession session(device->udid, kDataClass);
        session.startReceiveAll(QStringLiteral("Bookmarks"));
        // A value that is no record would only make an empty bookmark: the session skips those.
        const bool complete
            = session.receiveAll(form->canceled, [&](const QString &identifier, const PlistCFType &value) {
                  _RawData record;
                  record.id = identifier;
                  const PlistCFType parent = value.get(QStringLiteral("parent"));
                  // Only the first entry of the parent array is used; a record without one stays
                  // top-level.
                  if (parent.isCFArray() && parent.array_size() > 0)
                      record.parentId = textValue(parent.at(0));
                  record.isFolder
                      = textValue(value.get(QStringLiteral("com.apple.syncservices.RecordEntityName")))
                            .compare(QLatin1String("com.apple.bookmarks.Folder"), Qt::CaseInsensitive)
                      == 0;
                  record.name = textValue(value.get(QStringLiteral("name")));
                  record.url = textValue(value.get(QStringLiteral("url")));
                  const PlistCFType position = value.get(QStringLiteral("position"));
                  // A position that is not a number reads as 0.
                  record.position = position.isCFNumber() ? position.CFNumberInt(0) : 0;
                  // A repeated identifier replaces the earlier record.
                  records.insert(record.id, record);
              });
        // A cancelled or partial receive returns with no message, before the cache is touched;
        // topLevel is still empty here.
        if (!complete)
            return;
        QMap<QString, _Bookmark *> made;
        // records is a QMap, so records are walked in identifier order; the made check skips
        // records already built as another record's parent.
        for (const _RawData &record : qAsConst(records)) {
            if (!made.contains(record.id))
                parseBookmarkAndParents(made, topLevel, records, record);
        }

        // All saves go to fresh.db(), and the archive is only swapped when commit is given the
        // session.
        PendingCache<LocalBookmarkDb> fresh(*archive);
        QList<_Bookmark *> added;
        for (const _Bookmark *node : qAsConst(topLevel))
            fresh.db().saveBookmarks(node, added);
        fresh.commit(session);
        form->invokeSucceed(QString());
    } catch (const mobiledevice_gone_error &e) {
        form->invokeErrorOccurred(g_errorText(e));
    } catch (const std::exception &e) {
        form->invokeErrorOccurred(tr("create bookmarks DB error. ") + g_errorText(e));
    }
    // The built nodes are freed after success and after any caught error.
    qDeleteAll(topLevel);
}

IOSRestoreBookmarksThread::IOSRestoreBookmarksThread(QSharedPointer<IOSDevice> device,
    LocalBookmarkDb &archive, QList<_Bookmark *> roots, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , device(device)
    , archive(&archive)
    , roots(std::move(roots))
    , form(&form)
{
}

IOSRestoreBookmarksThread::~IOSRestoreBookmarksThread() = default;

void IOSRestoreBookmarksThread::run()
{
    int total = 0;
    // A folder counts its bookmarks and a lone bookmark counts 1; total sets the scale for the
    // merge half of the bar.
    for (const _Bookmark *root : qAsConst(roots))
        total += root->isFolder ? root->bookmarkCount() : 1;
    bool inEdit = false;
    QList<_Bookmark *> cacheRoots;
    int merged = 0;
    // Acts only while an edit is open, so a call after endEdit or a second call does nothing.
    const auto rollback = [&] {
        if (!inEdit)
            return;
        inEdit = false;
        archive->rollbackQuietly();
    };
    try {
        archive->beginEdit();
        inEdit = true;
        QList<_Bookmark *> added;
        for (const _Bookmark *root : qAsConst(roots)) {
            // throw -1 is the cancel signal: the int handler rolls back and shows no error.
            if (form->canceled)
                throw -1;
            merged += root->isFolder ? root->bookmarkCount() : 1;
            // An empty choice keeps the bar where the merge starts.
            const int percent = total > 0 ? int(double(merged) / total * 49 + 50) : 50;
            form->invokeUpdateProgress(
                tr("IDS_MERGING_BOOKMARKS"), percent, tr("Bookmarks:%1 / %2").arg(merged).arg(total));
            archive->saveBookmarks(root, added);
        }
        if (form->canceled)
            throw -1;
        form->invokeUpdateProgress(tr("IDS_SENDING_BOOKMARKS_TO_DEVICE"), 99, QString());
        // When the merge added nothing, the device is not contacted, but the edit is still
        // committed.
        if (!added.isEmpty()) {
            // The archive's tree after the merge, used only to find the device identifiers of
            // existing folders; it is freed at the end.
            cacheRoots = archive->bookmarks();
            // Fresh temporary identifiers: a source identifier may name an unrelated record of
            // the target. A parent is a folder sent with the node or the cache folder it went in.
            QHash<const _Bookmark *, QString> temporary;
            PlistCFType records = PlistCFType::createCFDictionary();
            for (const _Bookmark *node : qAsConst(added)) {
                // Identifiers run -1, -2, … in the order of added, so a parent is found in
                // temporary only if added lists it before its child.
                const QString identifier = QString::number(-(temporary.size() + 1));
                temporary.insert(node, identifier);
                PlistCFType record = PlistCFType::createCFDictionary();
                record.put(QStringLiteral("com.apple.syncservices.RecordEntityName"),
                    PlistCFType::createCFString(node->isFolder
                            ? QStringLiteral("com.apple.bookmarks.Folder")
                            : QStringLiteral("com.apple.bookmarks.Bookmark")));
                if (!node->isFolder)
                    record.put(QStringLiteral("url"), PlistCFType::createCFString(node->url));
                record.put(QStringLiteral("name"), PlistCFType::createCFString(node->title));
                record.put(QStringLiteral("position"), PlistCFType::createCFNumberInt32(node->order));
                QString parentId;
                if (node->parent) {
                    if (temporary.contains(node->parent)) {
                        parentId = temporary.value(node->parent);
                    } else if (const _Bookmark *folder = cacheFolderFor(node->parent, cacheRoots)) {
                        parentId = folder->srcId;
                    }
                }
                if (!parentId.isEmpty()) {
                    PlistCFType parent = PlistCFType::createCFArray();
                    parent.append(PlistCFType::createCFString(parentId));
                    record.put(QStringLiteral("parent"), parent);
                }
                records.put(identifier, record);
            }
            DeviceSyncSession session(device->udid, kDataClass);
            session.start();
            mobiledevice_sync_start_send_to_device_throw(session.holder);
            // All added nodes go in a single send, and the reply is not read.
            mobiledevice_sync_send_throw(session.holder, records, false, PlistCFType());
            session.finish();
        }
        // The archive edit is committed only after the device send returned without throwing.
        archive->endEdit(true);
        inEdit = false;
        form->invokeSucceed(tr("IDS_SUC_RESTORE_%1_BOOKMARKS").arg(merged));
    } catch (int) {
        rollback();
    } catch (const std::exception &e) {
        rollback();
        form->invokeErrorOccurred(g_errorText(e));
    }
    // Freed on every path; the list stays empty when nothing was added.
    qDeleteAll(cacheRoots);
}
