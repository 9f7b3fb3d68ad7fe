#pragma once

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <vector>

class BackupManifest;
struct _KeybagInfo;

// The file records of a backup folder and the manifests that list them: "Manifest.mbdb" (older
// devices: content flat in the folder) and "Manifest.db" (SQLite: content in sub-folders named by
// the first two characters of the file identifier). Only nested types and static operations.
//
// The manifest readers and writers take the backup folder's plain values: the folder, the
// unwrapped key of an encrypted "Manifest.db" (empty when it is not encrypted), the path of its
// decrypted copy, and the backup password given at unlock.
class MBDBParser {
public:
    MBDBParser() = delete;

    // One length-prefixed string of a record. length -1 (0xFFFF on disk) is a null string, 0 an
    // empty one; the byte count is the length read as unsigned. Copies share the bytes.
    struct _MBDBBinary {
        bool isValid() const { return length != -1 && length != 0; }
        // UTF-8 up to the first zero byte; empty for a null or empty string.
        QString toString() const;
        // Stores the bytes; the length is the low 16 bits of their count.
        void setVal(const QByteArray &bytes);

        qint16 length = -1;
        QByteArray value;
    };

    struct _MBDBProperty {
        _MBDBBinary name;
        _MBDBBinary value;
    };

    // One manifest record. The three flags tell the manifest writers what to do with it: added
    // (insert), changed (rewrite), removed (drop); records read from a manifest carry none.
    struct _MBDBItem {
        // The file identifier: the SHA-1 of the stored bytes of domain and relative path, so
        // that names holding NUL or bytes that are not UTF-8 keep identifiers of their own.
        QString backupFileName() const;
        bool isFolder() const { return (mode & 0x4000) != 0; }

        _MBDBBinary domain;
        _MBDBBinary relativePath;
        _MBDBBinary linkTarget;
        _MBDBBinary digest;
        // 4 bytes (the protection class, little-endian, never interpreted here), then the
        // 40-byte wrapped file key.
        _MBDBBinary encryptionKey;
        quint16 mode = 0;
        quint32 inodeHigh = 0;
        qint64 inodeNumber = 0;
        quint32 userId = 0;
        quint32 groupId = 0;
        quint32 lastModified = 0;
        quint32 lastStatusChange = 0;
        quint32 birth = 0;
        qint64 size = 0;
        quint8 protectionClass = 0;
        quint8 added = 0;
        quint8 changed = 0;
        quint8 removed = 0;
        QList<_MBDBProperty> properties;
    };

    // The records of one manifest keyed by file identifier, and the highest inode number read,
    // from which new records are numbered. Inodes are unsigned 64-bit on disk ("Manifest.mbdb"
    // splits them into inodeHigh and the low half in inodeNumber).
    struct MBDBItemMap {
        QHash<QString, _MBDBItem> items;
        quint64 maxInode = 0;
    };

    // The key a new encrypted file is recorded with: its protection class, the record's
    // encryptionKey field (prefix included) and the unwrapped key that encrypts the content.
    struct ProtectionClsKeyInfo {
        int protectionClass = 0;
        _MBDBBinary wrappedKey;
        QByteArray key;
    };

    // A stored name as text in which distinct bytes stay distinct: NUL as \0, a backslash
    // doubled, each byte that is not part of valid UTF-8 as \xHH. Log lines and the file tree
    // name records by it.
    static QString printableName(const QByteArray &bytes);
    // 40 lower-case hex digits of the SHA-1 of "domain-relativePath" in UTF-8.
    static QString getFileHashName(const QString &domain, const QString &relativePath);
    // True when the folder has no "Manifest.mbdb" and has a "Manifest.db".
    static bool isIos10Mbdb(const QDir &folder);
    // Where a file's content lies in the backup folder; makeFolder creates the two-character
    // sub-folder of the Manifest.db layout. Raises nothing.
    static QString getBKFilePath(const QDir &folder, const QString &fileId, bool makeFolder);
    // The raw 20-byte SHA-1 of a local file's content; empty when it cannot be read.
    static QByteArray readFileHash(const QString &path);

    // Reads every record of the folder's manifest in whichever layout the folder has. Opens
    // nothing for writing. Raises std::runtime_error.
    static MBDBItemMap parse(const QDir &folder, const QByteArray &manifestKey = QByteArray(),
        const QString &decryptedManifestPath = QString(), const QString &passcode = QString());
    // Writes the records into the folder's manifest in the layout parse chooses. "Manifest.mbdb"
    // is rewritten from the list alone; "Manifest.db" gets only the flagged records. A failure
    // leaves the old manifest in place. Raises std::runtime_error.
    static void save2File(QList<_MBDBItem> items, const QDir &folder,
        const QByteArray &manifestKey = QByteArray(), const QString &decryptedManifestPath = QString(),
        const QString &passcode = QString());

    // The same for a backup folder object: its folder and, once it is unlocked, its manifest
    // key, decrypted manifest copy and password.
    static MBDBItemMap parse(const BackupManifest &manifest);

    // Takes the records kept while a manifest is read, a batch at a time on the reading thread,
    // in the order the manifest lists them: addresses into the map's items, which stay valid
    // while the items are not changed (moving the map keeps them).
    using KeptRecords = std::function<void(std::vector<const _MBDBItem *> &&batch)>;
    // parse into a map the caller holds, handing the records to kept as they are read. The
    // addresses kept was given stay valid as long as the caller keeps the map, also when the
    // reading raises part way.
    static void parse(const BackupManifest &manifest, MBDBItemMap &into, const KeptRecords &kept);
    static void save2File(QList<_MBDBItem> items, BackupManifest &manifest);

    // Adds the record of a file placed into the backup (and those of its domain root and
    // missing parent folders) to the map, or marks an existing record changed. filePath is the
    // stored file in the backup, whose times and SHA-1 digest the record takes; size is the
    // plain content's size (an encrypted file is padded), or negative to take the stored
    // file's. A sample, when given for the file's class, supplies its key. false when a parent
    // names an existing non-folder record.
    static bool appendFile(MBDBItemMap &map, bool classFour, const QString &filePath, const QString &domain,
        const QString &relativePath, qint64 size, const ProtectionClsKeyInfo *class3Sample,
        const ProtectionClsKeyInfo *class4Sample, QString *error);
    // A fresh random file key of the class, wrapped with the unlocked keybag's class key; the
    // key is empty when the keybag holds no unlocked key of that class.
    static ProtectionClsKeyInfo newProtectionClsKey(const _KeybagInfo &keybag, int protectionClass);

    // The record's MBFile keyed archive as a binary property list.
    static QByteArray mbFilePlist(const _MBDBItem &item);
    // The 16-byte key of the archives stored encrypted in a "Manifest.db" with a "salt" property.
    static QByteArray fileDescKey(const QByteArray &password, const QByteArray &salt);
    static QByteArray decryptFileDescThrow(const QByteArray &data, const QByteArray &key);
    static QByteArray encryptFileDescThrow(const QByteArray &data, const QByteArray &key);

private:
    // Adds the record unless its identifier is taken; a kept record joins the batch.
    static void keepFirstRecord(
        MBDBItemMap &map, const QString &fileId, _MBDBItem &&item, std::vector<const _MBDBItem *> &batch);
    static void parse(const QDir &folder, const QByteArray &manifestKey, const QString &decryptedManifestPath,
        const QString &passcode, MBDBItemMap &map, const KeptRecords &kept);
    static void parseMbdb(const QDir &folder, MBDBItemMap &map, const KeptRecords &kept);
    static void saveMbdb(const QList<_MBDBItem> &sorted, const QDir &folder);
    static void parseManifestDb(
        const QString &path, const QString &passcode, MBDBItemMap &map, const KeptRecords &kept);
    static void saveManifestDb(const QList<_MBDBItem> &sorted, const QString &path, const QString &passcode);
};

// Domain, then relative path, each compared as text by UTF-16 code units, case-sensitively: each
// domain's records together, every folder before what it holds.
bool compareMBDBItemLess(const MBDBParser::_MBDBItem &a, const MBDBParser::_MBDBItem &b);
