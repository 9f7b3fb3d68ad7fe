#pragma once

#include "shell/AbsTreeItemModel.h"
#include "shell/ItemModelMain.h"

#include <QDateTime>
#include <QList>
#include <QString>

class mobiledevice_afc;

// One audio item of the music or ringtones page.
class _MusicStruct {
public:
    QString id; // the media library's item_pid, the ringtone's GUID; empty for a virtual device
    QString title;
    QDateTime mtime; // of the device file, local time; invalid when unknown
    QString path; // on the device; empty for a virtual device
    qint64 size = 0;
    int duration = 0; // seconds
};

// The list of the music (node type 17) or ringtones (19) page.
class ItemModelMusic : public AbsTreeItemModel {
public:
    class _MusicItemNode : public AbsTreeItemModel::_ItemNode {
    public:
        explicit _MusicItemNode(const _MusicStruct &music)
            : _ItemNode(0, music.title, nullptr)
            , music(music)
        {
        }
        _MusicStruct music;
    };

    explicit ItemModelMusic(ITEMNODE_TYPE type, QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Appends without notifying views; the caller then calls contentsUpdate().
    void addMusicNode(_MusicItemNode *node);

    ITEMNODE_TYPE nodeType;
};

// The sources of the list. Each gives the items in the source's order.
//
// A virtual device folder's "music.txt" or "ringtones.txt": one item per line,
// title;yyyy-M-d h:m:s;size;seconds, up to the first empty line; a missing file gives nothing and
// malformed fields read as empty or 0.
QList<_MusicStruct> readMusicTextFile(const QString &path);
// A connected device's media library, copied to `copyPath` first (with its companions), each
// item's size and time from a stat of its file. Nothing when the library cannot be copied; raises
// when the copy cannot be read.
QList<_MusicStruct> readMediaLibrary(mobiledevice_afc &afc, const QString &copyPath);
// The items of a media library already copied to a local file, without their sizes and times;
// raises when it cannot be read.
QList<_MusicStruct> readMediaLibraryFile(const QString &copyPath);
// A connected device's ringtone list; nothing when it cannot be read.
QList<_MusicStruct> readRingtoneList(mobiledevice_afc &afc);
