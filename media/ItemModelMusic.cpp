/*
 * Lists music or ringtones in a four-column model and gathers their records from three sources: a
 * semicolon-separated text file, a copy of the device's media library database, and the device's
 * ringtone property list. The two device readers also ask AFC for each item's file size and
 * modification time. When an item gets no valid answer, those fields keep their defaults. The
 * model's nodeType chooses only the icon.
 */
#include "ItemModelMusic.h"

#include "IOSDownloadAfcFilesThread.h"
#include "device/mobiledevice_afc.h"
#include "foundation/PlistCFType.h"
#include "foundation/Sqlite3DB.h"

#include <QBrush>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QPixmap>
#include <QSize>
#include <QTextStream>

ItemModelMusic::ItemModelMusic(ITEMNODE_TYPE type, QObject *parent)
    : AbsTreeItemModel(parent)
    , nodeType(type)
{
}

int ItemModelMusic::columnCount(const QModelIndex &) const
{
    return 4;
}

QVariant ItemModelMusic::headerData(int section, Qt::Orientation, int role) const
{
    // Orientation is ignored, so a vertical header would get the same titles by section number.
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return QStringLiteral("Name");
    case 1:
        return QStringLiteral("Date modified");
    case 2:
        return QStringLiteral("Duration");
    case 3:
        return QStringLiteral("Size");
    default:
        return QVariant();
    }
}

QVariant ItemModelMusic::data(const QModelIndex &index, int role) const
{
    const auto *node = static_cast<const _MusicItemNode *>(index.internalPointer());
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || !index.model() || !node)
        return QVariant();
    const _MusicStruct &music = node->music;
    switch (role) {
    case Qt::ToolTipRole:
        return index.column() == 0 ? plainToolTip(music.title) : data(index, Qt::DisplayRole);
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return music.title;
        case 1:
            return music.mtime.isValid() ? QLocale::system().toString(music.mtime, QLocale::ShortFormat)
                                         : QString();
        case 2:
            // Whole seconds are split into minutes and seconds: 125 shows as 2' 5''.
            return QStringLiteral("%1' %2''").arg(music.duration / 60).arg(music.duration % 60);
        case 3:
            // Sizes are truncated to whole kilobytes: 1023 bytes shows as 0 KB.
            return QStringLiteral("%L1 KB").arg(music.size / 1024);
        default:
            return QVariant();
        }
    case Qt::DecorationRole: {
        if (index.column() != 0)
            return QVariant();
        static const QPixmap musicIcon
            = QPixmap(QStringLiteral(":res/mu.png")).scaledToWidth(18, Qt::FastTransformation);
        static const QPixmap ringtoneIcon
            = QPixmap(QStringLiteral(":res/ring.png")).scaledToWidth(18, Qt::FastTransformation);
        // ITEMNODE_MUSIC gives the music icon; any other type gives the ringtone icon.
        return nodeType == ITEMNODE_MUSIC ? musicIcon : ringtoneIcon;
    }
    case Qt::BackgroundRole:
        return QBrush(index.row() % 2 ? QColor(242, 246, 249) : QColor(255, 255, 255));
    case Qt::SizeHintRole:
        return QSize(0, 28);
    default:
        return QVariant();
    }
}

void ItemModelMusic::addMusicNode(_MusicItemNode *node)
{
    rootNodes.append(node);
}

// Each line is title;modified;size;duration, and a missing field keeps its default. An unopenable
// file gives an empty list.
QList<_MusicStruct> readMusicTextFile(const QString &path)
{
    QList<_MusicStruct> list;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return list;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // The first empty line ends the read, so any lines after it are dropped.
        if (line.isEmpty())
            break;
        const QStringList fields = line.split(QLatin1Char(';'), Qt::KeepEmptyParts);
        _MusicStruct music;
        music.title = fields.value(0);
        if (fields.size() >= 2)
            music.mtime = QDateTime::fromString(fields.at(1), QStringLiteral("yyyy-M-d h:m:s"));
        if (fields.size() >= 3)
            music.size = fields.at(2).toInt();
        if (fields.size() >= 4)
            music.duration = fields.at(3).toInt();
        list << music;
    }
    return list;
}

namespace {

void statItem(mobiledevice_afc &afc, _MusicStruct &music)
{
    const _AfcFileInfo info = afc.fileInfo(music.path);
    if (!info.isValid())
        return;
    music.size = info.size;
    music.mtime = info.mtime;
}

} // namespace

QList<_MusicStruct> readMediaLibrary(mobiledevice_afc &afc, const QString &copyPath)
{
    // When the device library cannot be copied, the result is empty and the copy path is not read.
    if (!iosDownloadAfcWalDbFile(
            afc, QStringLiteral("/iTunes_Control/iTunes/MediaLibrary.sqlitedb"), copyPath))
        return {};
    // An error opening or querying the copy is raised by readMediaLibraryFile and passes out of
    // this function to the caller.
    QList<_MusicStruct> list = readMediaLibraryFile(copyPath);
    for (_MusicStruct &music : list)
        statItem(afc, music);
    return list;
}

QList<_MusicStruct> readMediaLibraryFile(const QString &copyPath)
{
    Sqlite3DB db;
    db.openThrow(copyPath, 2);
    QList<_MusicStruct> list;
    // The inner joins keep only items that have both a base location and an item_extra row.
    Sqlite3Cursor c
        = db.queryThrow("select i.item_pid, e.title, e.file_size, e.total_time_ms, b.path as dir, "
                        "e.location as fn from item as i inner join base_location as b on "
                        "i.base_location_id = b.base_location_id inner join item_extra as e on "
                        "i.item_pid = e.item_pid");
    while (c.moveNext()) {
        _MusicStruct music;
        music.id = QString::number(c.getInt64("item_pid"));
        music.title = c.getText("title");
        // The folder is made absolute and joined with the file name, so a dir of "a/b" and an fn
        // of "c.mp3" give "/a/b/c.mp3".
        music.path = QDir(QLatin1Char('/') + c.getText("dir")).absoluteFilePath(c.getText("fn"));
        // Milliseconds are truncated to whole seconds: 185999 becomes 185.
        music.duration = c.getInt("total_time_ms") / 1000;
        list << music;
    }
    return list;
}

QList<_MusicStruct> readRingtoneList(mobiledevice_afc &afc)
{
    // Empty unless read whole: a list cut short by an unplugging is no list.
    const QByteArray bytes = afc.readFileContent(QStringLiteral("/iTunes_Control/iTunes/Ringtones.plist"));
    const PlistCFType plist = PlistCFType::createCFPropertyList(bytes);
    const PlistCFType tones = plist.get("Ringtones");
    QList<_MusicStruct> list;
    // A list that fails to parse or has no Ringtones dictionary gives an empty result.
    if (!tones.isCFDictionary())
        return list;
    for (const PlistCFType &key : tones.dict_keys()) {
        const PlistCFType entry = tones.get(key);
        _MusicStruct music;
        music.id = entry.get("GUID").CFStringQString();
        music.title = entry.get("Name").CFStringQString();
        // Each key of the dictionary is the ringtone's file name in the device's ringtone folder.
        music.path = QStringLiteral("/iTunes_Control/Ringtones/") + key.CFStringQString();
        // Total Time is stored in milliseconds and is truncated to whole seconds here.
        music.duration = int(entry.get("Total Time").CFNumberInt64(0) / 1000);
        statItem(afc, music);
        list << music;
    }
    return list;
}
