/*
 * Builds and tears down the in-memory tree of device file records, and lists or deletes device
 * folders over an AFC connection. Each record owns its children and deletes them with itself, so
 * deleting a root frees the whole listing. iosLoadFiles adds new records under a parent.
 * iosCascadeDelFiles removes a folder's entries depth first before the path itself.
 */
#include "FileStruct.h"

#include "device/mobiledevice_afc.h"

#include <QFileInfo>

_FileStruct::_FileStruct(_FileStruct *parent, bool isDir, const QString &path, const QString &name,
    bool canImport, bool canExport, bool canDelete, const QString &appId)
    : parent(parent)
    , fileName(path.isEmpty() ? QString() : QFileInfo(path).fileName())
    , name(name)
    , path(path)
    , isDir(isDir)
    , canImport(canImport)
    , canExport(canExport)
    , canDelete(canDelete)
    , appId(appId)
{
}

_FileStruct::~_FileStruct()
{
    qDeleteAll(children);
}

qint64 _FileStruct::filesCount() const
{
    // A file counts itself and a folder sums its listed children, so a folder holding two files
    // and one unlisted folder gives 2.
    if (!isDir)
        return 1;
    qint64 count = 0;
    for (const _FileStruct *child : children)
        count += child->filesCount();
    return count;
}

bool compareFileStructLess(const _FileStruct *a, const _FileStruct *b)
{
    return a->fileName.toLower().compare(b->fileName.toLower()) < 0;
}

QList<_FileStruct *> iosLoadFiles(
    mobiledevice_afc *afc, const QString &path, _FileStruct *parent, const QString &appId)
{
    QList<_FileStruct *> result;
    if (!afc)
        return result;
    // Joined names need exactly one separator: "/" stays "/" and "/DCIM" becomes "/DCIM/".
    const QString folder = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    for (const QString &entry : afc->ls(path, true)) {
        const _AfcFileInfo info = afc->fileInfo(folder + entry);
        _FileStruct *record = nullptr;
        if (info.isDir()) {
            // Every listed entry is allowed import, export and delete; size and time are kept for
            // files only.
            record = new _FileStruct(parent, true, info.path, QString(), true, true, true, appId);
        } else if (info.isFile()) {
            record = new _FileStruct(parent, false, info.path, QString(), true, true, true, appId);
            record->size = info.size;
            record->mtime = info.mtime;
        } else {
            // Any other kind of entry gets no record.
            continue;
        }
        // The device's own name, not what QFileInfo makes of the joined path: a name such as
        // "a/../b" must reach the download engine as it is, to be refused there.
        record->fileName = entry;
        result.append(record);
        if (parent)
            parent->children.append(record);
    }
    return result;
}

bool isPlainEntryName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool iosCascadeDelFiles(mobiledevice_afc *afc, const QString &path)
{
    if (!afc)
        return false;
    if (afc->fileInfo(path).isDir()) {
        const QString folder = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        for (const QString &entry : afc->ls(path, true)) {
            // A name that is no single entry would lead back up or sideways; the removal of the
            // folder itself takes whatever it stands for.
            if (!isPlainEntryName(entry))
                continue;
            const QString child = folder + entry;
            // An entry that no longer answers a stat is skipped, not counted as a failure.
            if (!afc->fileInfo(child).isValid())
                continue;
            if (!iosCascadeDelFiles(afc, child))
                return false;
        }
    }
    // Reached after the loop, so a folder is removed only after each of its plain entries has been
    // handled.
    return afc->del(path);
}
