#include "MBDBParser.h"

#include "backup/BackupManifest.h"
#include "backup/Keybag.h"
#include "backup/QOpenSSLEVPAES.h"
#include "foundation/StagedFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QVarLengthArray>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <vector>

namespace {

constexpr quint16 kFolderMode = 0x41C0; // folder, owner read, write, search
constexpr quint16 kFileMode = 0x81A4; // regular file, owner read and write, others read
constexpr quint32 kMobileUser = 501;

QString manifestDbPath(
    const QDir &folder, const QByteArray &manifestKey, const QString &decryptedManifestPath)
{
    if (manifestKey.isEmpty())
        return folder.absoluteFilePath(QStringLiteral("Manifest.db"));
    // An encrypted manifest is only ever read and written through its decrypted copy.
    if (decryptedManifestPath.isEmpty())
        throw std::runtime_error("MBDBParser: the encrypted Manifest.db has no decrypted copy.");
    return decryptedManifestPath;
}

MBDBParser::_MBDBBinary binaryOf(const QString &text)
{
    MBDBParser::_MBDBBinary binary;
    binary.setVal(text.toUtf8());
    return binary;
}

// Lower-case hex straight into the text, without the intermediate byte array of toHex.
QString hexOf(const QByteArray &digest)
{
    static const char digits[] = "0123456789abcdef";
    QString hex(2 * digest.size(), Qt::Uninitialized);
    QChar *out = hex.data();
    for (const char c : digest) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ = QLatin1Char(digits[byte >> 4]);
        *out++ = QLatin1Char(digits[byte & 0xF]);
    }
    return hex;
}

quint32 modificationTime(const QFileInfo &info)
{
    return info.exists() ? static_cast<quint32>(info.lastModified().toSecsSinceEpoch()) : 0;
}

} // namespace

QString MBDBParser::_MBDBBinary::toString() const
{
    if (!isValid())
        return QString();
    const int end = value.indexOf('\0');
    return QString::fromUtf8(value.constData(), end < 0 ? value.size() : end);
}

void MBDBParser::_MBDBBinary::setVal(const QByteArray &bytes)
{
    value = bytes;
    length = static_cast<qint16>(static_cast<quint16>(bytes.size() & 0xFFFF));
}

QString MBDBParser::_MBDBItem::backupFileName() const
{
    // The bytes as stored, never a decoded text: decoding cuts a name at a NUL and turns every
    // byte that is not UTF-8 into one replacement character, which would give two records one
    // identifier. For names that are text this is the SHA-1 of their UTF-8, as devices name files.
    const QByteArray &d = domain.isValid() ? domain.value : QByteArray();
    const QByteArray &p = relativePath.isValid() ? relativePath.value : QByteArray();
    QVarLengthArray<char, 512> joined(d.size() + 1 + p.size());
    std::memcpy(joined.data(), d.constData(), static_cast<size_t>(d.size()));
    joined[d.size()] = '-';
    std::memcpy(joined.data() + d.size() + 1, p.constData(), static_cast<size_t>(p.size()));
    return hexOf(QCryptographicHash::hash(
        QByteArray::fromRawData(joined.constData(), joined.size()), QCryptographicHash::Sha1));
}

QString MBDBParser::printableName(const QByteArray &bytes)
{
    // NUL and bytes that are not UTF-8 shown escaped, so that a log line names the record it
    // means and is not cut short.
    const auto plain = [](char c) { return c > 0 && c != '\\'; };
    if (std::all_of(bytes.cbegin(), bytes.cend(), plain))
        return QString::fromLatin1(bytes);
    QString out;
    out.reserve(bytes.size());
    const char *data = bytes.constData();
    const int n = bytes.size();
    int i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(data[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(data[i + k]) & 0xC0) == 0x80;
        if (ok && len > 1) {
            const QString decoded = QString::fromUtf8(data + i, len);
            ok = decoded.size() >= 1 && !decoded.contains(QChar::ReplacementCharacter);
            if (ok)
                out += decoded;
        }
        if (ok && len == 1) {
            if (c == 0)
                out += QLatin1String("\\0");
            else if (c == '\\')
                out += QLatin1String("\\\\");
            else
                out += QLatin1Char(static_cast<char>(c));
        }
        if (!ok) {
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
            len = 1;
        }
        i += len;
    }
    return out;
}

QString MBDBParser::getFileHashName(const QString &domain, const QString &relativePath)
{
    return hexOf(
        QCryptographicHash::hash(domain.toUtf8() + '-' + relativePath.toUtf8(), QCryptographicHash::Sha1));
}

bool MBDBParser::isIos10Mbdb(const QDir &folder)
{
    if (QFileInfo(folder.absoluteFilePath(QStringLiteral("Manifest.mbdb"))).isFile())
        return false;
    return QFileInfo(folder.absoluteFilePath(QStringLiteral("Manifest.db"))).isFile();
}

QString MBDBParser::getBKFilePath(const QDir &folder, const QString &fileId, bool makeFolder)
{
    if (!isIos10Mbdb(folder))
        return folder.absoluteFilePath(fileId);
    const QString sub = fileId.left(2);
    if (makeFolder)
        folder.mkpath(sub);
    return folder.absoluteFilePath(sub + QLatin1Char('/') + fileId);
}

QByteArray MBDBParser::readFileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result();
}

void MBDBParser::keepFirstRecord(
    MBDBItemMap &map, const QString &fileId, _MBDBItem &&item, std::vector<const _MBDBItem *> &batch)
{
    // A second record of the same stored name would silently take the place of the first (and
    // of its content file); the first one stays and the second is named in the log.
    const auto found = map.items.constFind(fileId);
    if (found == map.items.constEnd()) {
        batch.push_back(&map.items.insert(fileId, std::move(item)).value());
        return;
    }
    qWarning("MBDBParser: a second record of domain \"%s\", path \"%s\" (%s) left out",
        qPrintable(printableName(item.domain.value)), qPrintable(printableName(item.relativePath.value)),
        qPrintable(fileId));
}

bool compareMBDBItemLess(const MBDBParser::_MBDBItem &a, const MBDBParser::_MBDBItem &b)
{
    const QString domainA = a.domain.toString();
    const QString domainB = b.domain.toString();
    if (domainA != domainB)
        return domainA < domainB;
    return a.relativePath.toString() < b.relativePath.toString();
}

MBDBParser::MBDBItemMap MBDBParser::parse(const QDir &folder, const QByteArray &manifestKey,
    const QString &decryptedManifestPath, const QString &passcode)
{
    MBDBItemMap map;
    parse(folder, manifestKey, decryptedManifestPath, passcode, map, KeptRecords());
    return map;
}

void MBDBParser::parse(const QDir &folder, const QByteArray &manifestKey, const QString &decryptedManifestPath,
    const QString &passcode, MBDBItemMap &map, const KeptRecords &kept)
{
    if (isIos10Mbdb(folder))
        parseManifestDb(manifestDbPath(folder, manifestKey, decryptedManifestPath), passcode, map, kept);
    else
        parseMbdb(folder, map, kept);
}

void MBDBParser::save2File(QList<_MBDBItem> items, const QDir &folder, const QByteArray &manifestKey,
    const QString &decryptedManifestPath, const QString &passcode)
{
    // The sort keys are decoded once per record rather than once per comparison.
    struct Key {
        QString domain;
        QString path;
        int index;
    };
    std::vector<Key> keys;
    keys.reserve(static_cast<size_t>(items.size()));
    for (int i = 0; i < items.size(); ++i)
        keys.push_back({ items.at(i).domain.toString(), items.at(i).relativePath.toString(), i });
    std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        return a.domain != b.domain ? a.domain < b.domain : a.path < b.path;
    });
    QList<_MBDBItem> sorted;
    sorted.reserve(items.size());
    for (const Key &key : keys)
        sorted.append(items.at(key.index));
    items.clear();

    if (!isIos10Mbdb(folder)) {
        saveMbdb(sorted, folder);
        return;
    }
    const QString path = manifestDbPath(folder, manifestKey, decryptedManifestPath);
    saveManifestDb(sorted, path, passcode);
    if (manifestKey.isEmpty())
        return;

    // Back over the folder's own manifest, through a file beside it that replaces it only once
    // complete, so a failure leaves the backup with its previous manifest.
    const QString target = folder.absoluteFilePath(QStringLiteral("Manifest.db"));
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("can not open %1. %2").arg(path, source.errorString()).toUtf8().toStdString());
    StagedFile out(target);
    if (!out.open())
        throw std::runtime_error(
            QStringLiteral("can not create %1. %2").arg(target, out.errorString()).toUtf8().toStdString());
    QOpenSSLEVPAES cipher;
    cipher.init(EVP_aes_256_cbc(), manifestKey, QByteArray(16, '\0'), true);
    if (cipher.updateAll(&source, &out, 8192) < 0 || cipher.finalAll(&out, 8192) < 0)
        throw std::runtime_error(QStringLiteral("MBDBParser::save2File: encrypt failed. %1")
                                     .arg(cipher.lastError)
                                     .toUtf8()
                                     .toStdString());
    if (!out.commit(StagedFile::Sync))
        throw std::runtime_error(
            QStringLiteral("can not write %1. %2").arg(target, out.errorString()).toUtf8().toStdString());
}

MBDBParser::MBDBItemMap MBDBParser::parse(const BackupManifest &manifest)
{
    return parse(manifest.dir, manifest.manifestDbKey, manifest.decryptedManifestPath, manifest.passcode);
}

void MBDBParser::parse(const BackupManifest &manifest, MBDBItemMap &into, const KeptRecords &kept)
{
    parse(manifest.dir, manifest.manifestDbKey, manifest.decryptedManifestPath, manifest.passcode, into, kept);
}

void MBDBParser::save2File(QList<_MBDBItem> items, BackupManifest &manifest)
{
    save2File(std::move(items), manifest.dir, manifest.manifestDbKey, manifest.decryptedManifestPath,
        manifest.passcode);
}

bool MBDBParser::appendFile(MBDBItemMap &map, bool classFour, const QString &filePath, const QString &domain,
    const QString &relativePath, qint64 size, const ProtectionClsKeyInfo *class3Sample,
    const ProtectionClsKeyInfo *class4Sample, QString *error)
{
    if (domain.isEmpty())
        return true;
    const QFileInfo info(filePath);
    const quint32 mtime = modificationTime(info);
    const _MBDBBinary domainBinary = binaryOf(domain);
    // A record the manifest gains, owned by the mobile user, under the next free inode.
    const auto newRecord = [&map, &domainBinary](const QString &path, quint16 mode) {
        _MBDBItem item;
        item.domain = domainBinary;
        item.relativePath = binaryOf(path);
        item.mode = mode;
        const quint64 inode = ++map.maxInode;
        item.inodeNumber = static_cast<qint64>(inode);
        item.inodeHigh = static_cast<quint32>(inode >> 32);
        item.userId = kMobileUser;
        item.groupId = kMobileUser;
        item.added = 1;
        return item;
    };

    // Parent folders from the deepest up, until one that the manifest already lists, then the
    // domain's root: a reader places a domain's records under its root record.
    QString p = relativePath;
    for (;;) {
        const int slash = p.lastIndexOf(QLatin1Char('/'));
        if (slash > 0)
            p.truncate(slash);
        else if (!p.isEmpty())
            p.clear();
        else
            break;
        const QString id = getFileHashName(domain, p);
        const auto found = map.items.constFind(id);
        if (found != map.items.constEnd()) {
            if (found->isFolder())
                break;
            if (error)
                *error = QStringLiteral("MBDBParser::appendFile(%1) error. \"%2\" is not a folder.")
                             .arg(relativePath, p);
            return false;
        }
        _MBDBItem folder = newRecord(p, kFolderMode);
        folder.lastModified = folder.lastStatusChange = folder.birth = mtime;
        map.items.insert(id, folder);
    }

    const QString id = getFileHashName(domain, relativePath);
    auto it = map.items.find(id);
    if (it != map.items.end()) {
        it->changed = 1;
    } else {
        _MBDBItem file = newRecord(relativePath, kFileMode);
        file.protectionClass = classFour ? 4 : 3;
        it = map.items.insert(id, file);
    }
    _MBDBItem &record = it.value();
    // An overwritten file has the size of what now replaces it; an empty file is 0 bytes even
    // where its stored form is one padded cipher block.
    record.size = size >= 0 ? size : info.size();
    // The digest describes the stored content, so a replaced file never keeps its old one.
    record.digest.setVal(readFileHash(filePath));
    record.lastModified = record.lastStatusChange = record.birth = mtime;
    const ProtectionClsKeyInfo *sample = classFour ? class4Sample : class3Sample;
    if (sample) {
        record.encryptionKey = sample->wrappedKey;
        // The file is readable only with the class key that wraps its key.
        record.protectionClass = static_cast<quint8>(sample->protectionClass);
    }
    return true;
}

MBDBParser::ProtectionClsKeyInfo MBDBParser::newProtectionClsKey(
    const _KeybagInfo &keybag, int protectionClass)
{
    ProtectionClsKeyInfo info;
    info.protectionClass = protectionClass;
    const auto classKey = keybag.classKeys.constFind(protectionClass);
    if (classKey == keybag.classKeys.constEnd())
        return info;
    QByteArray key(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), key.size()) != 1)
        return info;
    const QByteArray wrapped = QOpenSSLEVPAES::aeswrap(classKey->value(QStringLiteral("KEY")), key, true);
    if (wrapped.isEmpty())
        return info;
    QByteArray field(4, '\0');
    qToLittleEndian<quint32>(static_cast<quint32>(protectionClass), field.data());
    info.wrappedKey.setVal(field + wrapped);
    info.key = key;
    return info;
}
