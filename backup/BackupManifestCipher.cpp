// Unlocking a backup with its password, and the per-file cipher: files are AES-256-CBC with a
// zero IV and PKCS#7 padding, each with a key of its own wrapped by its protection class's key.

#include "BackupManifest.h"
#include "backup/IOSiTunesBKSetPasswordThread.h"
#include "backup/QOpenSSLEVPAES.h"
#include "shell/ProgressForm.h"

#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/stat.h>

namespace {

constexpr int kChunk = 8192;
constexpr int kFileKeySize = 32;

[[noreturn]] void raise(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

const QByteArray &zeroIv()
{
    static const QByteArray iv(16, '\0');
    return iv;
}

void makeParentFolder(const QString &path)
{
    const QDir parent = QFileInfo(path).absoluteDir();
    if (!parent.exists())
        parent.mkpath(QStringLiteral("."));
}

// Access and modification time; a failure leaves the times of the copy as they are.
void setFileTimes(const QString &path, quint32 secs)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(secs);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

} // namespace

bool BackupManifest::setPasscode(const QString &passcode)
{
    ProgressForm form { QString() };
    form.setCancelable(false);
    IOSiTunesBKSetPasswordThread worker(*this, passcode, form);
    worker.start(QThread::InheritPriority);
    form.exec();
    form.waitForThread(worker, true);
    return worker.unlocked;
}

bool BackupManifest::setPasscodeNoUIThrow(const QString &passcode)
{
    keybag = parseKeybag(info.backupKeyBag);
    if (!unlockWithPasscode(passcode.toUtf8(), keybag))
        return false;
    // Keybags with the second derivation stage belong to systems that encrypt the manifest
    // database too. The class in the first 4 bytes of "ManifestKey" is not trusted to pick the
    // class key: each is tried in turn.
    if (keybag.header.contains(QStringLiteral("DPIC")) && keybag.header.contains(QStringLiteral("DPSL"))) {
        const QString copy
            = QDir(privateDirThrow()).absoluteFilePath(QStringLiteral("Manifest-decrypted.db"));
        const QByteArray wrapped = info.manifestKey.mid(4);
        for (auto it = keybag.classKeys.constBegin(); it != keybag.classKeys.constEnd(); ++it) {
            const QByteArray key = unwrapKeyForClass(keybag, it.key(), wrapped);
            if (key.isEmpty())
                continue;
            // A manifest that does not decrypt leaves the backup as locked as it was.
            try {
                decryptFileThrow(key, dir.absoluteFilePath(QStringLiteral("Manifest.db")), copy);
            } catch (...) {
                QFile::remove(copy);
                keybag = _KeybagInfo();
                throw;
            }
            manifestDbKey = key;
            break;
        }
        decryptedManifestPath = copy;
    }
    this->passcode = passcode;
    return true;
}

void BackupManifest::decryptFileThrow(
    const QByteArray &key, const QString &source, const QString &target, void *, CopyProgress) const
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        raise(tr("can not open %1. %2").arg(source, in.errorString()));
    // The library reads as many key bytes as the cipher takes, whatever the array holds.
    if (key.size() != kFileKeySize)
        raise(
            QStringLiteral("BackupManifest::decryptFile: decrypt failed. The key of %1 is not a 256-bit key.")
                .arg(source));
    makeParentFolder(target);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        raise(tr("can not create %1. %2").arg(target, out.errorString()));
    QOpenSSLEVPAES cipher;
    cipher.init(EVP_aes_256_cbc(), key, zeroIv(), false);
    if (cipher.updateAll(&in, &out, kChunk) < 0 || cipher.finalAll(&out, kChunk) < 0)
        raise(QStringLiteral("BackupManifest::decryptFile: decrypt failed. %1").arg(cipher.lastError));
    if (!out.flush())
        raise(tr("write %1 failed. %2").arg(target, out.errorString()));
}

void BackupManifest::encryptFileThrow(const QString &source, const QString &target, const QByteArray &key)
{
    QFile in(source);
    if (key.isEmpty()) {
        if (!in.copy(target))
            raise(tr("can not write %1. %2").arg(target, in.errorString()));
        return;
    }
    if (!in.open(QIODevice::ReadOnly))
        raise(tr("can not open %1. %2").arg(source, in.errorString()));
    if (key.size() != kFileKeySize)
        raise(QStringLiteral(
            "BackupManifest::encryptFileThrow: encrypt failed. The key for %1 is not a 256-bit key.")
                  .arg(target));
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        raise(tr("can not create %1. %2").arg(target, out.errorString()));
    QOpenSSLEVPAES cipher;
    cipher.init(EVP_aes_256_cbc(), key, zeroIv(), true);
    if (cipher.updateAll(&in, &out, kChunk) < 0 || cipher.finalAll(&out, kChunk) < 0)
        raise(QStringLiteral("BackupManifest::encryptFileThrow: encrypt failed. %1").arg(cipher.lastError));
    if (!out.flush())
        raise(tr("write %1 failed. %2").arg(target, out.errorString()));
}

void BackupManifest::copyItemThrow(
    const MBDBParser::_MBDBItem &item, const QString &target, void *context, CopyProgress progress) const
{
    const QString source = MBDBParser::getBKFilePath(dir, item.backupFileName(), false);
    QByteArray key;
    if (info.isEncrypted && item.encryptionKey.isValid()) {
        key = unwrapKeyForClass(keybag, item.protectionClass, item.encryptionKey.value.mid(4));
        // Copying the cipher text under the file's name would pass for a good copy.
        if (key.isEmpty())
            raise(tr("can not decrypt %1. The key of its protection class %2 is not unlocked.")
                      .arg(source)
                      .arg(item.protectionClass));
    }

    if (!key.isEmpty()) {
        decryptFileThrow(key, source, target, context, progress);
    } else {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            raise(tr("can not open %1. %2").arg(source, in.errorString()));
        makeParentFolder(target);
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            raise(tr("can not create %1. %2").arg(target, out.errorString()));
        const qint64 total = in.size();
        qint64 done = 0;
        QByteArray buffer(kChunk, Qt::Uninitialized);
        for (;;) {
            const qint64 got = in.read(buffer.data(), kChunk);
            if (got < 0)
                raise(tr("can not read %1. %2").arg(source, in.errorString()));
            if (got == 0)
                break;
            if (out.write(buffer.constData(), got) != got)
                raise(tr("write %1 failed. %2").arg(target, out.errorString()));
            done += got;
            if (progress)
                progress(total, done, context);
        }
        if (!out.flush())
            raise(tr("write %1 failed. %2").arg(target, out.errorString()));
    }
    setFileTimes(target, item.lastModified);
}

void BackupManifest::copyFile(
    const _FileNode *node, const QString &target, void *context, CopyProgress progress) const
{
    if (node)
        copyItemThrow(node->item, target, context, progress);
}

void BackupManifest::firstEncryptedItem(
    MBDBParser::ProtectionClsKeyInfo &class3, MBDBParser::ProtectionClsKeyInfo &class4)
{
    const auto fail = [] { raise(QStringLiteral("BackupManifest::firstEncryptedItem, no valid keys")); };
    // No record key unwraps under a class key that is missing or locked.
    for (const int cls : { 3, 4 }) {
        if (!keybag.classKeys.value(cls).contains(QStringLiteral("KEY")))
            fail();
    }
    readItemsThrow();
    bool found3 = false;
    bool found4 = false;
    for (const MBDBParser::_MBDBItem &item : qAsConst(items)) {
        const int cls = item.protectionClass;
        if (item.isFolder() || !((cls == 3 && !found3) || (cls == 4 && !found4)))
            continue;
        const QByteArray key = unwrapKeyForClass(keybag, cls, item.encryptionKey.value.mid(4));
        if (key.isEmpty())
            continue;
        MBDBParser::ProtectionClsKeyInfo &sample = cls == 3 ? class3 : class4;
        sample.protectionClass = cls;
        sample.wrappedKey = item.encryptionKey;
        sample.key = key;
        (cls == 3 ? found3 : found4) = true;
        if (found3 && found4)
            return;
    }
    fail();
}
