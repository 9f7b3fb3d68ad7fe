#include "MBDBParser.h"

#include "backup/BackupManifest.h"
#include "backup/Keybag.h"
#include "backup/QOpenSSLEVPAES.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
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

bool isPlainAscii(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (c <= 0) // a zero byte or any byte from 0x80
            return false;
    }
    return true;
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
    // Every record read is keyed by its identifier, so the common case, plain ASCII without a
    // zero byte (which decodes and encodes to the same bytes), is hashed from the bytes as
    // they stand.
    const QByteArray &d = domain.isValid() ? domain.value : QByteArray();
    const QByteArray &p = relativePath.isValid() ? relativePath.value : QByteArray();
    if (!isPlainAscii(d) || !isPlainAscii(p))
        return getFileHashName(domain.toString(), relativePath.toString());
    QVarLengthArray<char, 512> joined(d.size() + 1 + p.size());
    std::memcpy(joined.data(), d.constData(), static_cast<size_t>(d.size()));
    joined[d.size()] = '-';
    std::memcpy(joined.data() + d.size() + 1, p.constData(), static_cast<size_t>(p.size()));
    return hexOf(QCryptographicHash::hash(
        QByteArray::fromRawData(joined.constData(), joined.size()), QCryptographicHash::Sha1));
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
    if (isIos10Mbdb(folder))
        return parseManifestDb(manifestDbPath(folder, manifestKey, decryptedManifestPath), passcode);
    return parseMbdb(folder);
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
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error(
            QStringLiteral("can not create %1. %2").arg(target, out.errorString()).toUtf8().toStdString());
    QOpenSSLEVPAES cipher;
    cipher.init(EVP_aes_256_cbc(), manifestKey, QByteArray(16, '\0'), true);
    if (cipher.updateAll(&source, &out, 8192) < 0 || cipher.finalAll(&out, 8192) < 0)
        throw std::runtime_error(QStringLiteral("MBDBParser::save2File: encrypt failed. %1")
                                     .arg(cipher.lastError)
                                     .toUtf8()
                                     .toStdString());
    if (!out.commit())
        throw std::runtime_error(
            QStringLiteral("can not write %1. %2").arg(target, out.errorString()).toUtf8().toStdString());
}

MBDBParser::MBDBItemMap MBDBParser::parse(const BackupManifest &manifest)
{
    return parse(manifest.dir, manifest.manifestDbKey, manifest.decryptedManifestPath, manifest.passcode);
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

    // Parent folders from the deepest up, until one that the manifest already lists.
    QString p = relativePath;
    for (int slash = p.lastIndexOf(QLatin1Char('/')); slash > 0; slash = p.lastIndexOf(QLatin1Char('/'))) {
        p.truncate(slash);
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
        _MBDBItem folder;
        folder.domain = domainBinary;
        folder.relativePath = binaryOf(p);
        folder.mode = kFolderMode;
        folder.inodeNumber = ++map.maxInode;
        folder.userId = kMobileUser;
        folder.groupId = kMobileUser;
        folder.lastModified = folder.lastStatusChange = folder.birth = mtime;
        folder.added = 1;
        map.items.insert(id, folder);
    }

    const QString id = getFileHashName(domain, relativePath);
    auto it = map.items.find(id);
    if (it != map.items.end()) {
        it->changed = 1;
    } else {
        _MBDBItem file;
        file.domain = domainBinary;
        file.relativePath = binaryOf(relativePath);
        file.mode = kFileMode;
        file.inodeNumber = ++map.maxInode;
        file.userId = kMobileUser;
        file.groupId = kMobileUser;
        file.protectionClass = classFour ? 4 : 3;
        file.added = 1;
        it = map.items.insert(id, file);
    }
    _MBDBItem &record = it.value();
    // An overwritten file has the size of what now replaces it.
    record.size = size >= 1 ? size : info.size();
    if (classFour)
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
