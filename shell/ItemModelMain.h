#pragma once

#include "AbsTreeItemModel.h"
#include "LocalDbStat.h"

#include <QDir>
#include <QSharedPointer>

// The device record; defined by the device link, which builds on this library. The tree only holds
// it for the pages and workers that share it.
class IOSDevice;

// The node types of the source tree. The selected node's type decides the page the main window
// shows.
enum ITEMNODE_TYPE {
    ITEMNODE_ROOT_DEVICE = 1,
    ITEMNODE_ROOT_LOCALDB = 2,
    ITEMNODE_IOS_DEVICE = 3,
    ITEMNODE_ANDROID_DEVICE = 4, // no node of this type is ever created
    ITEMNODE_LOCALDB = 5,
    ITEMNODE_SMS = 6,
    ITEMNODE_CONTACTS = 7,
    ITEMNODE_VOICEMAIL = 8,
    ITEMNODE_CALENDAR = 9,
    ITEMNODE_NOTES = 10,
    ITEMNODE_CALL_HISTORY = 11,
    ITEMNODE_RECORDINGS = 12,
    ITEMNODE_BOOKMARKS = 13,
    ITEMNODE_FILESYS = 14,
    ITEMNODE_PHOTOS = 15,
    ITEMNODE_VIDEOS = 16,
    ITEMNODE_MUSIC = 17,
    ITEMNODE_PLAYLISTS = 18,
    ITEMNODE_RINGTONES = 19,
};

// Parent of the device nodes.
class _RootDeviceItemNode : public AbsTreeItemModel::_ItemNode {
public:
    explicit _RootDeviceItemNode(const QString &name);
    ~_RootDeviceItemNode() override;

    // The number of direct children of the given type (the pages ask how many devices are there).
    int deviceCount(ITEMNODE_TYPE type) const;
};

// A connected or virtual device; its category nodes are its children.
class _IOSDeviceItemNode : public AbsTreeItemModel::_ItemNode {
public:
    _IOSDeviceItemNode(
        QSharedPointer<IOSDevice> device, const QString &name, const QString &udid, _ItemNode *parent);
    ~_IOSDeviceItemNode() override;

    QSharedPointer<IOSDevice> device;
    // The device identifier of the record, kept here so that the window can match device events
    // without reading the record.
    QString udid;
};

// A local database folder with the record counts of its archives.
class _LocalDbItemNode : public AbsTreeItemModel::_ItemNode {
public:
    _LocalDbItemNode(const QDir &dir, const _LocalDbStat &stat, _ItemNode *parent);

    // Takes the counts of a new count into `stat`. An archive left uncounted keeps the count its
    // category shows (none before the first), and the database is to be counted again.
    void takeCounts(const _LocalDbStat &counted);

    QDir dir;
    _LocalDbStat stat;
    // The last count left an archive uncounted.
    bool recountWanted = false;
};

// The model of the main window's source tree: the device root with the devices and their data
// categories, then the local-database root with the local databases and their archive categories.
class ItemModelMain : public AbsTreeItemModel {
    Q_OBJECT
public:
    explicit ItemModelMain(QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Appends a device node to the device root.
    _IOSDeviceItemNode *addIOSDevice(
        QSharedPointer<IOSDevice> device, const QString &name, const QString &udid);
    // Gives a device node its fourteen category nodes, once.
    void loadIOSDeviceNode(_IOSDeviceItemNode *node);
    // Appends a local-database node without category nodes (showLocalDbNode builds them).
    _LocalDbItemNode *addLocalDb(const QDir &dir, _LocalDbStat stat);
    // Gives a local database its seven category nodes, named with its counts (an uncounted one with
    // none). A node that has them already keeps them, renamed: the page open on one of them, and the
    // selection, stay.
    void showLocalDbNode(_LocalDbItemNode *node);

    // A local database has categories before it was counted, so the tree shows its expand arrow
    // from the start; expanding it asks for the count (localDbWanted).
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    _RootDeviceItemNode *deviceRoot;
    _ItemNode *localDbRoot;

signals:
    // A view wants the categories of a local database not yet counted: the owner of the counters
    // counts it and calls showLocalDbNode.
    void localDbWanted(_LocalDbItemNode *node);

private:
    void appendChildren(_ItemNode *parent, const QList<_ItemNode *> &children);
};
