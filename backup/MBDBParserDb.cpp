// "Manifest.db": table Files (fileID, domain, relativePath, flags, file), one row per file or
// folder, "file" holding the record's MBFile keyed archive. When the database has a "salt"
// property and the backup password is known, the archives are stored encrypted and in Base64.

#include "MBDBParser.h"
#include "backup/QOpenSSLEVPAES.h"
#include "foundation/ErrorText.h"
#include "foundation/PlistCFType.h"
#include "foundation/Sqlite3DB.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QThread>
#include <deque>
#include <future>
#include <openssl/evp.h>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kFlagFile = 1;
constexpr int kFlagFolder = 2;
constexpr int kFlagLink = 4;

// The same vector for every archive and both directions; the key is what differs per backup.
const QByteArray &descriptorIv()
{
    static const QByteArray iv(16, '\0');
    return iv;
}

QByteArray descriptorKey(Sqlite3DB &db, const QString &passcode)
{
    if (passcode.isEmpty())
        return QByteArray();
    Sqlite3Cursor table
        = db.queryThrow("select 1 from sqlite_master where type='table' and name='Properties'");
    if (!table.moveNext())
        return QByteArray();
    Sqlite3Cursor salt = db.queryThrow("select * from Properties where key='salt' limit 1");
    if (!salt.moveNext())
        return QByteArray();
    return MBDBParser::fileDescKey(passcode.toUtf8(), salt.getBlob(QStringLiteral("value")));
}

// Data inline, or the NSMutableData dictionary that holds it under "NS.data".
MBDBParser::_MBDBBinary dataField(const PlistCFType &value)
{
    MBDBParser::_MBDBBinary binary;
    if (value.isCFData())
        binary.setVal(value.CFDataBytes());
    else if (value.isCFDictionary()) {
        const PlistCFType inner = value.get(QStringLiteral("NS.data"));
        if (inner.isCFData())
            binary.setVal(inner.CFDataBytes());
    }
    return binary;
}

QByteArray cipherThrow(const QByteArray &data, const QByteArray &key, bool encrypt, const char *who)
{
    const EVP_CIPHER *cipher = key.size() == 32 ? EVP_aes_256_cbc()
        : key.size() == 24                      ? EVP_aes_192_cbc()
        : key.size() == 16                      ? EVP_aes_128_cbc()
                                                : nullptr;
    if (!cipher)
        g_raise(QStringLiteral("MBDBParser::%1, invalid key size.").arg(QLatin1String(who)));
    QByteArray input = data;
    QBuffer in(&input);
    in.open(QIODevice::ReadOnly);
    QByteArray output;
    QBuffer out(&output);
    out.open(QIODevice::WriteOnly);
    QOpenSSLEVPAES stream;
    stream.init(cipher, key, descriptorIv(), encrypt);
    if (stream.updateAll(&in, &out, 8192) < 0 || stream.finalAll(&out, 8192) < 0)
        g_raise(QStringLiteral("MBDBParser::%1, %2").arg(QLatin1String(who), stream.lastError));
    out.close();
    return output;
}

} // namespace

QByteArray MBDBParser::fileDescKey(const QByteArray &password, const QByteArray &salt)
{
    return QCryptographicHash::hash(password + salt, QCryptographicHash::Sha1).left(16);
}

QByteArray MBDBParser::decryptFileDescThrow(const QByteArray &data, const QByteArray &key)
{
    if (data.isEmpty())
        return QByteArray();
    return cipherThrow(data, key, false, "decryptFileDescThrow");
}

QByteArray MBDBParser::encryptFileDescThrow(const QByteArray &data, const QByteArray &key)
{
    return cipherThrow(data, key, true, "encryptFileDescThrow");
}

namespace {

struct RawRecord {
    QByteArray domain;
    QByteArray path;
    QByteArray file;
};

struct DecodedRecord {
    QString id;
    MBDBParser::_MBDBItem item;
};

using RawChunk = std::vector<RawRecord>;
using DecodedChunk = std::vector<DecodedRecord>;

// Rows are decoded in chunks of this many; a manifest of one chunk is decoded where it is read.
constexpr size_t kChunkRows = 2048;

// false for a record to refuse: its archive holds a key with U+0000, which the property-list
// library cannot hand out without aborting, and which a device never writes.
bool decodeRecord(const RawRecord &row, const QByteArray &key, MBDBParser::_MBDBItem &item)
{
    item.domain.setVal(row.domain);
    item.relativePath.setVal(row.path);
    const QByteArray blob
        = key.isEmpty() ? row.file : MBDBParser::decryptFileDescThrow(QByteArray::fromBase64(row.file), key);
    if (PlistCFType::hasKeyWithNul(blob))
        return false;
    // The fields are looked up by name, never by walking the archive's dictionaries. The
    // archive's root must outlive the views taken from it.
    const PlistCFType archive = PlistCFType::createCFPropertyList(blob);
    const PlistCFType objects = archive.get("$objects");
    const PlistCFType root
        = objects.at(static_cast<int>(archive.get("$top").get("root").CFKeyedArchiverUIDGetValue()));
    const auto field = [&](const char *name) {
        const PlistCFType value = root.get(name);
        return value.isCFKeyedArchiverUID() ? objects.at(static_cast<int>(value.CFKeyedArchiverUIDGetValue()))
                                            : value;
    };
    item.birth = static_cast<quint32>(field("Birth").CFNumberInt(0));
    item.digest = dataField(field("Digest"));
    item.encryptionKey = dataField(field("EncryptionKey"));
    item.groupId = static_cast<quint32>(field("GroupID").CFNumberInt(0));
    item.inodeNumber = field("InodeNumber").CFNumberInt64(0);
    item.lastModified = static_cast<quint32>(field("LastModified").CFNumberInt(0));
    item.lastStatusChange = static_cast<quint32>(field("LastStatusChange").CFNumberInt(0));
    item.mode = static_cast<quint16>(field("Mode").CFNumberInt16(0));
    item.protectionClass = static_cast<quint8>(field("ProtectionClass").CFNumberInt(0));
    item.size = field("Size").CFNumberInt64(0);
    const PlistCFType target = field("Target");
    if (target.isCFString()) {
        const QByteArray text = target.CFStringQString().toUtf8();
        if (!text.isEmpty())
            item.linkTarget.setVal(text);
    }
    item.userId = static_cast<quint32>(field("UserID").CFNumberInt(0));
    return true;
}

DecodedChunk decodeChunk(const RawChunk &rows, const QByteArray &key)
{
    DecodedChunk decoded;
    decoded.reserve(rows.size());
    for (const RawRecord &row : rows) {
        MBDBParser::_MBDBItem item;
        if (!decodeRecord(row, key, item)) {
            qWarning("MBDBParser: the record of domain \"%s\", path \"%s\" refused, its archive holds a "
                     "key with U+0000",
                qPrintable(MBDBParser::printableName(row.domain)),
                qPrintable(MBDBParser::printableName(row.path)));
            continue;
        }
        QString id = item.backupFileName();
        decoded.push_back({ std::move(id), std::move(item) });
    }
    return decoded;
}

} // namespace

void MBDBParser::parseManifestDb(
    const QString &path, const QString &passcode, MBDBItemMap &map, const KeptRecords &kept)
{
    // Reading a user's backup never changes it, nor adds a file beside its manifest (a manifest
    // in write-ahead-log mode would otherwise gain "-wal" and "-shm").
    Sqlite3DB db;
    db.openImmutableThrow(path);
    const QByteArray key = descriptorKey(db, passcode);

    {
        Sqlite3Cursor count = db.queryThrow("select count(*) from Files");
        if (count.moveNext())
            map.items.reserve(count.getInt(0));
    }
    std::vector<const _MBDBItem *> batch;
    auto collect = [&](DecodedChunk decoded) {
        // In row order, so that of two rows of one file the first one stays.
        for (DecodedRecord &d : decoded) {
            map.maxInode = qMax(map.maxInode, static_cast<quint64>(d.item.inodeNumber));
            keepFirstRecord(map, d.id, std::move(d.item), batch);
        }
        if (kept && !batch.empty())
            kept(std::move(batch));
        batch.clear();
    };

    // Decoding the archives is nearly all the cost of a large manifest (the property-list
    // library allocates every object of every archive), so chunks of rows are decoded on worker
    // threads while this one reads on, and are collected in order.
    const size_t workers = static_cast<size_t>(qBound(1, QThread::idealThreadCount(), 8));
    std::deque<std::future<DecodedChunk>> pending;
    RawChunk chunk;
    chunk.reserve(kChunkRows);

    const QString colDomain = QStringLiteral("domain");
    const QString colPath = QStringLiteral("relativePath");
    const QString colFile = QStringLiteral("file");
    // Rows come grouped by domain: consecutive records share one copy of its bytes.
    QByteArray lastDomain;
    Sqlite3Cursor rows = db.queryThrow("select * from Files");
    while (rows.moveNext()) {
        // The text columns' own UTF-8 bytes.
        QByteArray domain = rows.getBlob(colDomain);
        if (domain.isEmpty())
            continue;
        if (domain == lastDomain)
            domain = lastDomain;
        else
            lastDomain = domain;
        chunk.push_back({ domain, rows.getBlob(colPath), rows.getBlob(colFile) });
        if (chunk.size() < kChunkRows || workers < 2)
            continue;
        if (pending.size() >= 2 * workers) {
            collect(pending.front().get());
            pending.pop_front();
        }
        pending.push_back(std::async(std::launch::async, decodeChunk, std::move(chunk), key));
        chunk = RawChunk();
        chunk.reserve(kChunkRows);
    }
    for (; !pending.empty(); pending.pop_front())
        collect(pending.front().get());
    collect(decodeChunk(chunk, key));
}

void MBDBParser::saveManifestDb(const QList<_MBDBItem> &sorted, const QString &path, const QString &passcode)
{
    // A failure before the commit leaves the transaction open; closing the connection with the
    // object discards it, so the database keeps its previous rows.
    Sqlite3DB db;
    db.openThrow(path, 2);
    const QByteArray key = descriptorKey(db, passcode);
    db.beginTran();
    for (const _MBDBItem &item : sorted) {
        if (!item.removed && !item.changed && !item.added)
            continue;
        const QString fileId = item.backupFileName();
        if (item.removed) {
            Sqlite3Sql sql("delete from Files where fileID=?");
            sql.addTextParam(fileId);
            db.executeThrow(sql);
            continue;
        }
        const int flags = item.isFolder() ? kFlagFolder : item.linkTarget.isValid() ? kFlagLink : kFlagFile;
        const QByteArray archive = mbFilePlist(item);
        Sqlite3Sql sql(item.changed
                ? "update Files set file=?,domain=cast(? as text),relativePath=cast(? as text),flags=? "
                  "where fileID=?"
                : "replace into Files(fileID,domain,relativePath,flags,file) "
                  "values(?,cast(? as text),cast(? as text),?,?)");
        // The names go back as the bytes they were read as, so that the row keeps the
        // identifier it is stored under even where they are not valid UTF-8.
        auto bindFile = [&]() {
            if (key.isEmpty())
                sql.addBlobParam(archive);
            else
                sql.addTextParam(QString::fromLatin1(encryptFileDescThrow(archive, key).toBase64()));
        };
        if (item.changed) {
            bindFile();
            sql.addBlobParam(item.domain.value);
            sql.addBlobParam(item.relativePath.value);
            sql.addIntParam(flags);
            sql.addTextParam(fileId);
        } else {
            sql.addTextParam(fileId);
            sql.addBlobParam(item.domain.value);
            sql.addBlobParam(item.relativePath.value);
            sql.addIntParam(flags);
            bindFile();
        }
        db.executeThrow(sql);
    }
    db.commitTran();
    db.close();
}

QByteArray MBDBParser::mbFilePlist(const _MBDBItem &item)
{
    const int d = item.digest.isValid() ? 1 : 0;
    const int k = item.encryptionKey.isValid() ? 1 : 0;
    // A link's target travels in the archive too, so a rewritten link stays a link.
    const int t = item.linkTarget.isValid() ? 1 : 0;
    const int targetIndex = 3 + d + 2 * k;
    const int classIndex = targetIndex + t;

    PlistCFType file = PlistCFType::createCFDictionary();
    file.put(QStringLiteral("$class"), PlistCFType::createCFKeyedArchiverUID(classIndex));
    file.put(QStringLiteral("Birth"), PlistCFType::createCFNumberInt32(static_cast<int>(item.birth)));
    if (d)
        file.put(QStringLiteral("Digest"), PlistCFType::createCFKeyedArchiverUID(3));
    if (k)
        file.put(QStringLiteral("EncryptionKey"), PlistCFType::createCFKeyedArchiverUID(3 + d));
    file.put(QStringLiteral("Flags"), PlistCFType::createCFNumberInt32(0));
    file.put(QStringLiteral("GroupID"), PlistCFType::createCFNumberInt32(static_cast<int>(item.groupId)));
    file.put(QStringLiteral("InodeNumber"), PlistCFType::createCFNumberInt64(item.inodeNumber));
    file.put(QStringLiteral("LastModified"),
        PlistCFType::createCFNumberInt32(static_cast<int>(item.lastModified)));
    file.put(QStringLiteral("LastStatusChange"),
        PlistCFType::createCFNumberInt32(static_cast<int>(item.lastStatusChange)));
    file.put(QStringLiteral("Mode"), PlistCFType::createCFNumberInt32(item.mode));
    file.put(QStringLiteral("ProtectionClass"),
        PlistCFType::createCFNumberInt8(static_cast<char>(static_cast<qint8>(item.protectionClass))));
    file.put(QStringLiteral("RelativePath"), PlistCFType::createCFKeyedArchiverUID(2));
    file.put(QStringLiteral("Size"), PlistCFType::createCFNumberInt64(item.size));
    if (t)
        file.put(QStringLiteral("Target"), PlistCFType::createCFKeyedArchiverUID(targetIndex));
    file.put(QStringLiteral("UserID"), PlistCFType::createCFNumberInt32(static_cast<int>(item.userId)));

    PlistCFType objects = PlistCFType::createCFArray();
    objects.append(PlistCFType::createCFString(QStringLiteral("$null")));
    objects.append(file);
    objects.append(PlistCFType::createCFString(item.relativePath.toString()));
    if (d)
        objects.append(PlistCFType::createCFData(item.digest.value));
    if (k) {
        PlistCFType data = PlistCFType::createCFDictionary();
        data.put(QStringLiteral("$class"), PlistCFType::createCFKeyedArchiverUID(4 + d));
        data.put(QStringLiteral("NS.data"), PlistCFType::createCFData(item.encryptionKey.value));
        objects.append(data);
        PlistCFType classes = PlistCFType::createCFArray();
        classes.append(PlistCFType::createCFString(QStringLiteral("NSMutableData")))
            .append(PlistCFType::createCFString(QStringLiteral("NSData")))
            .append(PlistCFType::createCFString(QStringLiteral("NSObject")));
        PlistCFType description = PlistCFType::createCFDictionary();
        description.put(QStringLiteral("$classes"), classes);
        description.put(
            QStringLiteral("$classname"), PlistCFType::createCFString(QStringLiteral("NSMutableData")));
        objects.append(description);
    }
    if (t)
        objects.append(PlistCFType::createCFString(item.linkTarget.toString()));
    PlistCFType classes = PlistCFType::createCFArray();
    classes.append(PlistCFType::createCFString(QStringLiteral("MBFile")))
        .append(PlistCFType::createCFString(QStringLiteral("NSObject")));
    PlistCFType description = PlistCFType::createCFDictionary();
    description.put(QStringLiteral("$classes"), classes);
    description.put(QStringLiteral("$classname"), PlistCFType::createCFString(QStringLiteral("MBFile")));
    objects.append(description);

    PlistCFType top = PlistCFType::createCFDictionary();
    PlistCFType root = PlistCFType::createCFDictionary();
    root.put(QStringLiteral("root"), PlistCFType::createCFKeyedArchiverUID(1));
    top.put(QStringLiteral("$archiver"), PlistCFType::createCFString(QStringLiteral("NSKeyedArchiver")));
    top.put(QStringLiteral("$objects"), objects);
    top.put(QStringLiteral("$top"), root);
    top.put(QStringLiteral("$version"), PlistCFType::createCFNumberInt32(100000));
    return top.CFPropertyListToBytes(CFPropertyListBinaryFormat);
}
