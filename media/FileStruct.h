#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

class mobiledevice_afc;

// One node of a device file tree, made on the heap and handled by pointer: a listed device file
// or folder, a root or application entry of the file browser, a virtual device's local file, or a
// free-standing record that a media page hands to the download engine.
class _FileStruct {
public:
    _FileStruct(_FileStruct *parent, bool isDir, const QString &path, const QString &name, bool canImport,
        bool canExport, bool canDelete, const QString &appId);
    // Deletes the children, and so the whole sub-tree.
    ~_FileStruct();
    _FileStruct(const _FileStruct &) = delete;
    _FileStruct &operator=(const _FileStruct &) = delete;

    // Files at and below this record, as far as it is listed; an unlisted folder counts 0.
    qint64 filesCount() const;
    // `name` when set, else `fileName`.
    QString shownName() const { return name.isEmpty() ? fileName : name; }

    _FileStruct *parent; // not owned; null for a root and a free-standing record
    // The sort key and, when `name` is empty, the local name of an export. The listing stores the
    // name the device gave, which may be anything (also "..", or a text holding "/"); the download
    // engine refuses names that would leave its folder.
    QString fileName;
    QString name;
    QString path;
    bool isDir;
    QDateTime mtime;
    qint64 size = 0;
    QList<_FileStruct *> children; // owned
    bool canImport;
    bool canExport;
    bool canDelete;
    QString appId;
    // A folder below the export target for this file (the photos page's album).
    QString subFolder;
};

// Name order: lower-cased names compared code unit by code unit.
bool compareFileStructLess(const _FileStruct *a, const _FileStruct *b);

// Lists one device folder into new records (folders and regular files only, in the device's
// order), each also appended to the children of `parent` when it is set. A folder that cannot be
// read gives nothing. The connection's service must be started.
QList<_FileStruct *> iosLoadFiles(
    mobiledevice_afc *afc, const QString &path, _FileStruct *parent, const QString &appId);

// A name that stays one entry inside the folder it is joined to: not empty, not "." or "..", and
// without "/". Device listings can hold any name; nothing else may be joined to a local folder or
// walked into.
bool isPlainEntryName(const QString &name);

// Deletes a device path with everything below it. Only entries the device reports as folders are
// descended into; a link is removed as an entry, so nothing outside the path is reached. Stops at
// the first removal that fails (false); what went before stays deleted.
bool iosCascadeDelFiles(mobiledevice_afc *afc, const QString &path);
