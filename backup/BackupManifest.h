#pragma once

#include "backup/Keybag.h"
#include "backup/MBDBParser.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <atomic>
#include <memory>

class QTemporaryDir;
class Sqlite3DB;

// One backup folder as iTunes and Finder write it: the summary of "Manifest.plist", the keys of
// an encrypted backup, the file records, the file tree built from them and the nodes of the
// well-known device databases. Shared as QSharedPointer<BackupManifest>.
//
// Open in this order: construct, readManifestInfo(); when info.isEncrypted, unlock
// (setPasscode, or setPasscodeNoUIThrow on a worker); then parseInfo(). The backup folder is
// only read: a decrypted manifest database lives in a private, owner-only cache folder of this
// object, which is removed with it.
//
// The object is built and read on the GUI thread; workers use it while the GUI thread waits in
// a modal progress form, so it holds no lock.
class BackupManifest : public QObject {
    Q_OBJECT
public:
    struct _InfoPlist {
        QString uniqueDeviceID;
        QString deviceName;
        // "Date" of the summary, or the modification time of "Status.plist" when there is one.
        QDateTime date;
        QString productType;
        QString productVersion;
        QString serialNumber;
        bool isEncrypted = false;
        QByteArray backupKeyBag;
        // 4 bytes of protection class, then the wrapped key of "Manifest.db".
        QByteArray manifestKey;
    };

    // A node of the file tree: the last component of its path, a copy of its record, and the
    // children it owns. Names are single path components, never "." or "..", without NUL:
    // workers make file and folder names of them. Stored bytes that are not UTF-8 are written as
    // MBDBParser::printableName writes them, so that two records never share one name.
    class _FileNode {
    public:
        _FileNode(_FileNode *parent, const MBDBParser::_MBDBItem &item, const QString &name);
        ~_FileNode();
        _FileNode(const _FileNode &) = delete;
        _FileNode &operator=(const _FileNode &) = delete;

        QString name;
        MBDBParser::_MBDBItem item;
        _FileNode *parent; // not owned
        QList<_FileNode *> children; // owned, in insertion order
    };

    // Called on the copying thread after each chunk written: total bytes, bytes done, context.
    using CopyProgress = void (*)(qint64 total, qint64 done, void *context);
    using ManifestDbCallback = void (*)(Sqlite3DB *db);

    explicit BackupManifest(const QString &dir, QObject *parent = nullptr);
    ~BackupManifest() override;

    // "MobileSync/Backup" in the user's application-support folder; not checked to exist.
    static QList<QDir> iTunesBackupDirs();

    // Fills info and displayName from "Manifest.plist" (and "Status.plist" for the date).
    // Raises when the file is missing, cannot be opened or holds no property list; the texts are
    // rich text (a link to the help page) with the outside parts escaped.
    void readManifestInfo();
    // Lower-case hex MD5 of the folder's absolute path: names the backup's cache folder.
    QString dirPathMd5() const;

    // Reads the file records (once per object) and builds the tree, the well-known nodes and
    // the indexes; returns at once when the tree is built. Raises what the record reader raises.
    void parseInfo();

    // Checks the password behind a progress form that can be cancelled (unlockCanceled then
    // tells a cancel from a wrong password). GUI thread only.
    bool setPasscode(const QString &passcode);
    // The check itself, for a worker: parses the keybag and unlocks it; on success keeps the
    // password and, when the summary holds a "ManifestKey", decrypts "Manifest.db" into the
    // private cache. false for a wrong password or once cancelled turned true; raises for a
    // damaged keybag and when the manifest database's key does not unwrap or it cannot be
    // decrypted.
    bool setPasscodeNoUIThrow(const QString &passcode, const std::atomic<bool> *cancelled = nullptr);

    // AES-256-CBC with a zero IV, streamed in 8192-byte chunks. The destination's folder is
    // made when missing. Raises when the source cannot be opened, the destination cannot be
    // created, or the cipher fails (the destination then keeps what was written before).
    void decryptFileThrow(const QByteArray &key, const QString &source, const QString &target,
        void *context = nullptr, CopyProgress progress = nullptr) const;
    // Encrypts source into target, or copies it unchanged when the key is empty (an existing
    // target then makes the copy fail). Raises.
    static void encryptFileThrow(const QString &source, const QString &target, const QByteArray &key);
    // The backed-up file of a record, decrypted with its own key when the backup is encrypted,
    // written to target (an existing file is replaced) with the record's modification time.
    // Raises when the file cannot be read, decrypted or written.
    void copyItemThrow(const MBDBParser::_MBDBItem &item, const QString &target, void *context = nullptr,
        CopyProgress progress = nullptr) const;
    // copyItemThrow for a tree node; a null node does nothing.
    void copyFile(const _FileNode *node, const QString &target, void *context = nullptr,
        CopyProgress progress = nullptr) const;

    // The first file records of protection classes 3 and 4 whose keys unwrap, with those keys;
    // raises "BackupManifest::firstEncryptedItem, no valid keys" unless both are found. New
    // files are given keys of their own (MBDBParser::newProtectionClsKey), not these.
    void firstEncryptedItem(
        MBDBParser::ProtectionClsKeyInfo &class3, MBDBParser::ProtectionClsKeyInfo &class4);

    // After the backup's manifest was rewritten from map: the records read and the tree's copies
    // of them take the written values, so that files read later through this object are
    // decrypted with the keys their records now carry. Records new to the map get no tree node.
    void recordsWritten(const MBDBParser::MBDBItemMap &map);

    // Writes to path a copy of "Manifest.db" without the rows a restore must not carry (see
    // the "fvalid" rule in the source), encrypted with the manifest key when the backup's
    // manifest is. The callback sees the pruned database before it is vacuumed. Raises.
    void saveManifestDbAsThrow(
        bool keepSystemFiles, const QSet<QString> &domains, const QString &path, ManifestDbCallback callback);

    _InfoPlist info;
    QString displayName;
    // The plain copy of an encrypted "Manifest.db", in this object's private cache; empty
    // until an unlock decrypted it.
    QString decryptedManifestPath;
    // The key of "Manifest.db"; not empty exactly when it is encrypted and was decrypted.
    QByteArray manifestDbKey;
    QDir dir;
    // Root of the file tree: name "", no parent, a default record.
    _FileNode rootNode;
    // The password that unlocked the keybag; empty until then.
    QString passcode;
    // Whether the last setPasscode ended because the user cancelled it.
    bool unlockCanceled = false;
    _KeybagInfo keybag;

    // Lookups into the tree; they own nothing.
    QList<_FileNode *> photoNodes;
    QList<_FileNode *> videoNodes;
    QMap<QString, _FileNode *> photoThumbNodes;
    QMap<QString, _FileNode *> smsPartNodes;
    QMap<QString, _FileNode *> smsAttachmentNodes;
    QMap<QString, _FileNode *> smsFileNodes;
    _FileNode *smsDbNode = nullptr;
    _FileNode *addressBookNode = nullptr;
    _FileNode *addressBookImagesNode = nullptr;
    _FileNode *notesNode = nullptr;
    _FileNode *calendarNode = nullptr;
    _FileNode *calendarExtrasNode = nullptr;
    _FileNode *recordingsDbNode = nullptr;
    _FileNode *voicemailDbNode = nullptr;
    _FileNode *bookmarksNode = nullptr;
    _FileNode *callHistoryDbNode = nullptr;
    _FileNode *callHistoryStoreNode = nullptr;
    QMap<QString, _FileNode *> recordingNodes;
    QMap<int, _FileNode *> voicemailNodes;

    // Every file record of the backup by file identifier, those kept out of the tree included.
    QHash<QString, MBDBParser::_MBDBItem> items;
    quint64 maxInode = 0;

private:
    // Reads the records into items once; parseInfo and firstEncryptedItem share the reading.
    void readItemsThrow();
    // The records read become the backup's; they are moved, so addresses into them stay valid.
    void keepItems(MBDBParser::MBDBItemMap &&map);
    // This object's owner-only folder for decrypted data, made on first use.
    QString privateDirThrow();

    bool m_itemsRead = false;
    std::unique_ptr<QTemporaryDir> m_privateDir;
};
