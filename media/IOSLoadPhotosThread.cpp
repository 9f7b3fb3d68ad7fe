/*
 * Fetches the device's photo database with its log companions over AFC into the device's cache
 * folder, then reads it there into albums of photo or video entries. The reading joins assets to
 * albums through entity numbers taken from Z_PRIMARYKEY and gathers each album's entries in a map
 * keyed by album id, with the camera roll at id 0. The worker stores the albums in buckets, and
 * images() later flattens them newest first. A cancel is thrown as -1 and ends the run without a
 * report; any other exception reaches the form as an error.
 */
#include "IOSLoadPhotosThread.h"

#include "IOSDownloadAfcFilesThread.h"
#include "device/IOSDevice.h"
#include "device/mobiledevice_afc.h"
#include "foundation/DateConvert.h"
#include "foundation/DbSchema.h"
#include "foundation/ErrorText.h"
#include "foundation/Sqlite3DB.h"
#include "shell/ProgressForm.h"

#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <stdexcept>

namespace {

// The device's dates start in 2001; the column is read as 32 bits and the sum wraps as such.
constexpr quint32 kAppleEpoch = quint32(kSecondsTo2001);

} // namespace

// a comes first when it is newer than b, so std::sort gives newest first.
bool imageStructCompareLess(const _ImageStruct &a, const _ImageStruct &b)
{
    return b.date < a.date;
}

bool compareBucketIdASc(const _BucketStruct &a, const _BucketStruct &b)
{
    return a.id < b.id;
}

IOSLoadPhotosThread::IOSLoadPhotosThread(
    ITEMNODE_TYPE type, QSharedPointer<IOSDevice> device, ProgressForm &progress, QObject *parent)
    : QThread(parent)
    , type(type)
    , device(std::move(device))
    , progress(&progress)
{
}

// Nothing removes duplicates, and std::sort is not stable, so entries with equal dates come out in
// no fixed order.
QList<_ImageStruct> IOSLoadPhotosThread::images() const
{
    QList<_ImageStruct> all;
    for (const _BucketStruct &bucket : buckets)
        all += bucket.images;
    std::sort(all.begin(), all.end(), imageStructCompareLess);
    return all;
}

// The int thrown by readLibrary on cancel is caught separately, so a cancel is never reported as
// an error.
void IOSLoadPhotosThread::run()
{
    try {
        load();
    } catch (int) {
        // Cancelled: the form is closed already.
    } catch (const std::exception &e) {
        progress->invokeErrorOccurred(mobiledevice_failure_text(device->udid, g_errorText(e)));
    }
}

// The AFC connection serves only the database fetch and is closed before the database is read. A
// failed fetch becomes a runtime_error, which run reports.
void IOSLoadPhotosThread::load()
{
    mobiledevice_afc afc(device->udid);
    afc.startService();
    const QString local = device->cacheDir().absoluteFilePath(QStringLiteral("Photos.sqlite"));
    if (!iosDownloadAfcWalDbFile(afc, QStringLiteral("/PhotoData/Photos.sqlite"), local))
        throw std::runtime_error("can not load /PhotoData/Photos.sqlite.");
    afc.closeService();
    buckets = readLibrary(local, type, progress);
    progress->invokeSucceed(QString());
}

QList<_BucketStruct> IOSLoadPhotosThread::readLibrary(
    const QString &local, ITEMNODE_TYPE type, ProgressForm *progress)
{
    Sqlite3DB db;
    db.openThrow(local, 2);
    DbSchema schema;
    schema.loadDbThrow(db);

    // value() yields 0 for a name the table lacks, so a missing entity builds table names with 0
    // in them and the query raises.
    QHash<QString, int> entities;
    Sqlite3Cursor keys = db.queryThrow(Sqlite3Sql("select Z_ENT,Z_NAME from Z_PRIMARYKEY"));
    while (keys.moveNext())
        entities.insert(keys.getText("Z_NAME").toLower(), keys.getInt("Z_ENT"));
    const int albumEntity = entities.value(QStringLiteral("album"));
    QString assetTable = QStringLiteral("ZASSET");
    int assetEntity = entities.value(QStringLiteral("asset"));
    // When the schema has ZGENERICASSET, that table and the genericasset entity number take the
    // place of ZASSET and asset.
    if (schema.containsTable(QStringLiteral("ZGENERICASSET"))) {
        assetTable = QStringLiteral("ZGENERICASSET");
        assetEntity = entities.value(QStringLiteral("genericasset"));
    }
    // ITEMNODE_PHOTOS selects asset kind 0; every other type selects kind 1.
    const int kind = type == ITEMNODE_PHOTOS ? 0 : 1;

    // Only entity numbers (integers) and a fixed table name go into the text.
    QString sql
        = QStringLiteral("select a.Z_PK as ASSETID, a.ZDATECREATED, a.ZDIRECTORY, a.ZFILENAME,tmp.Z_PK as "
                         "ALBUMID, ifnull(tmp.ZKIND,1000) as ZKIND, tmp.ZTITLE");
    sql += QStringLiteral(" from %1 as a").arg(assetTable);
    // With asset entity 3 and album entity 2 the join reads table Z_2ASSETS, with columns
    // Z_3ASSETS and Z_2ALBUMS. Because the join is a left join, assets in no album still appear,
    // and their ZKIND is null, which becomes 1000.
    sql += QStringLiteral(" left join (select ab.Z_%1ASSETS as assetid, b.*").arg(assetEntity);
    sql += QStringLiteral(" from Z_%1ASSETS as ab").arg(albumEntity);
    sql += QStringLiteral(" inner join ZGENERICALBUM as b on ab.Z_%1ALBUMS = b.Z_PK").arg(albumEntity);
    sql += QStringLiteral(") as tmp on tmp.assetid = a.Z_PK  where a.ZKIND=%1").arg(kind);
    Sqlite3Cursor rows = db.queryThrow(Sqlite3Sql(sql));

    static const QRegularExpression appleFolder(QStringLiteral("(\\d+APPLE)$"));
    // When there are no rows the loop never runs, so the percentage never divides by a zero total.
    const int total = rows.count();
    int counter = 0;
    QMap<qint64, _BucketStruct> albums;
    QSet<QString> cameraRollAssets;
    while (rows.moveNext()) {
        if (progress && progress->canceled)
            throw -1;
        ++counter;
        // Row 50 of 200 shows as 25 percent.
        if (progress)
            progress->invokeUpdateProgress(
                QString(), int(double(counter) / double(total) * 100.0), QString());
        const QString directory = rows.getText("ZDIRECTORY");
        const QString fileName = rows.getText("ZFILENAME");
        if (directory.isEmpty() || fileName.isEmpty())
            continue;
        // The camera roll is one album to the user: the library keeps its photos both in an album
        // of kind 1000 and as the photos of no album (kind 1000 too, from the query), and both
        // gather in album 0, each asset once.
        const bool cameraRoll = rows.getInt("ZKIND") == 1000;
        // An asset listed in the camera-roll album and also as belonging to no album gives two
        // rows, and both map to id 0 and one asset id.
        const qint64 albumId = cameraRoll ? 0 : rows.getInt64("ALBUMID");
        const QString assetId = QString::number(rows.getInt64("ASSETID"));
        if (cameraRoll) {
            if (cameraRollAssets.contains(assetId))
                continue;
            cameraRollAssets.insert(assetId);
        }
        // An album takes its title from the first row seen for it.
        if (!albums.contains(albumId)) {
            QString title = rows.getText("ZTITLE");
            if (title.isEmpty())
                title = rows.getInt("ZKIND") == 1000 ? QStringLiteral("Camera Roll")
                                                     : QStringLiteral("Untitled Album");
            albums.insert(albumId, _BucketStruct(albumId, title));
        }
        // The map is not changed again before this reference is used, so the reference stays
        // valid.
        _BucketStruct &album = albums[albumId];

        _ImageStruct entry;
        entry.name = fileName;
        // The cast and the sum stay within 32 bits. A stored 0 gives exactly kSecondsTo2001, and
        // values past the 32-bit range wrap.
        const quint32 unix = quint32(rows.getInt("ZDATECREATED")) + kAppleEpoch;
        entry.date = QDateTime::fromSecsSinceEpoch(qint64(unix));
        entry.id = assetId;
        entry.path = QStringLiteral("/") + directory + QStringLiteral("/") + fileName;
        // A directory such as "DCIM/100APPLE" captures "100APPLE"; a directory that does not match
        // leaves thumbPath empty.
        const QRegularExpressionMatch match = appleFolder.match(directory);
        if (match.hasMatch()) {
            // For unix 1700000005 and IMG_0005.JPG this gives
            // "/DCIM/.THMB/05/100APPLE___IMG_0005.JPG.1700000005".
            if (type == ITEMNODE_PHOTOS) {
                // Built by joining: a device name holding "%1" must stay as it is.
                entry.thumbPath = QStringLiteral("/DCIM/.THMB/")
                    + QStringLiteral("%1").arg(unix % 100, 2, 10, QLatin1Char('0')) + QLatin1Char('/')
                    + match.captured(1) + QStringLiteral("___") + fileName + QLatin1Char('.')
                    + QString::number(unix);
            } else {
                // IMG_0005.MOV becomes ".../100APPLE/IMG_0005.THM", because section keeps only the
                // text before the first dot.
                entry.thumbPath = QStringLiteral("/PhotoData/Metadata/DCIM/") + match.captured(1)
                    + QLatin1Char('/') + fileName.section(QLatin1Char('.'), 0, 0) + QStringLiteral(".THM");
            }
        }
        entry.bucketName = album.name;
        entry.bucketId = album.id;
        album.images.append(entry);
    }
    // The result is in ascending album id, so album 0 (the camera roll, when present) comes first.
    QList<_BucketStruct> sorted = albums.values();
    std::sort(sorted.begin(), sorted.end(), compareBucketIdASc);
    return sorted;
}
