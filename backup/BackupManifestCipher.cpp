// Unlocking a backup with its password, and the per-file cipher: files are AES-256-CBC with a
// zero IV and PKCS#7 padding, each with a key of its own wrapped by its protection class's key.

#include "BackupManifest.h"
#include "backup/IOSiTunesBKSetPasswordThread.h"
#include "backup/QOpenSSLEVPAES.h"
#include "foundation/ErrorText.h"
#include "foundation/PathUtil.h"
#include "shell/ProgressForm.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kChunk = 8192;
constexpr int kFileKeySize = 32;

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

// Opens a content file of the backup for reading without following symbolic links, in the file
// and in the folders between it and the backup folder, and only when it is a regular file: a
// hostile folder could otherwise hand any file the user can read to an export. A file that is
// not one is what a missing file is; its errno is ENOENT then.
bool openStoredFile(const QDir &backupDir, const QString &path, QFile &file)
{
    const QString root = backupDir.absolutePath();
    const QString clean = QDir::cleanPath(path);
    int fd = -1;
    if (clean.startsWith(root + QLatin1Char('/'))) {
        int dirFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const QStringList parts = clean.mid(root.size() + 1).split(QLatin1Char('/'));
        for (int i = 0; dirFd >= 0 && i < parts.size(); ++i) {
            const bool last = i == parts.size() - 1;
            const int next = ::openat(dirFd, QFile::encodeName(parts.at(i)).constData(),
                O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK : O_DIRECTORY));
            const int error = errno;
            ::close(dirFd);
            dirFd = -1;
            errno = error;
            if (last)
                fd = next;
            else
                dirFd = next;
        }
    } else {
        // A file the caller names outside the backup, such as a manifest being written.
        fd = ::open(QFile::encodeName(clean).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
            qWarning("BackupManifest: %s is reached through a link; taken as missing", qPrintable(path));
            errno = ENOENT;
        }
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        qWarning("BackupManifest: %s is not a regular file; taken as missing", qPrintable(path));
        errno = ENOENT;
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
}

bool isMissing(int error)
{
    return error == ENOENT;
}

// Access and modification time; a failure leaves the times of the copy as they are.
// The user's words for the failed write of out: Qt marks a full disk as a resource error, and
// keeps the errno of other failures only until the next call.
QString writeFailure(const QFile &out)
{
    return pathutil::writeErrorText(out.error() == QFileDevice::ResourceError ? ENOSPC : errno);
}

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
    // Cancelable: a keybag can ask for any number of derivation rounds, and the worker gives up
    // between chunks of them once the form is cancelled.
    ProgressForm form { QString() };
    IOSiTunesBKSetPasswordThread worker(*this, passcode, form);
    form.runWorker(worker);
    unlockCanceled = worker.canceled;
    return worker.unlocked;
}

bool BackupManifest::setPasscodeNoUIThrow(const QString &passcode, const std::atomic<bool> *cancelled)
{
    keybag = parseKeybag(info.backupKeyBag);
    if (keybag.damaged)
        g_raise(tr("The keybag of this backup is damaged: no password can unlock it."));
    if (!unlockWithPasscode(passcode.toUtf8(), keybag, cancelled))
        return false;
    // The manifest database is encrypted exactly when the summary holds its key, whichever
    // derivation the keybag uses. The class in the first 4 bytes of "ManifestKey" is not
    // trusted to pick the class key: each is tried in turn.
    if (!info.manifestKey.isEmpty() && MBDBParser::isIos10Mbdb(dir)) {
        const QByteArray wrapped = info.manifestKey.mid(4);
        QByteArray key;
        for (auto it = keybag.classKeys.constBegin(); key.isEmpty() && it != keybag.classKeys.constEnd();
             ++it)
            key = unwrapKeyForClass(keybag, it.key(), wrapped);
        if (key.isEmpty()) {
            keybag = _KeybagInfo();
            g_raise(
                tr("The key of Manifest.db does not unwrap with this backup's keys: the backup is damaged."));
        }
        const QString copy
            = QDir(privateDirThrow()).absoluteFilePath(QStringLiteral("Manifest-decrypted.db"));
        // A manifest that does not decrypt leaves the backup as locked as it was.
        try {
            decryptFileThrow(key, dir.absoluteFilePath(QStringLiteral("Manifest.db")), copy);
        } catch (...) {
            QFile::remove(copy);
            keybag = _KeybagInfo();
            throw;
        }
        decryptedManifestPath = copy;
        manifestDbKey = key;
    }
    this->passcode = passcode;
    return true;
}

void BackupManifest::decryptFileThrow(
    const QByteArray &key, const QString &source, const QString &target, void *, CopyProgress) const
{
    QFile in;
    if (!openStoredFile(dir, source, in))
        g_raise(tr("can not open %1. %2").arg(source, QString::fromLocal8Bit(std::strerror(errno))));
    // The library reads as many key bytes as the cipher takes, whatever the array holds.
    if (key.size() != kFileKeySize)
        g_raise(
            QStringLiteral("BackupManifest::decryptFile: decrypt failed. The key of %1 is not a 256-bit key.")
                .arg(source));
    makeParentFolder(target);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        g_raise(tr("can not create %1. %2").arg(target, out.errorString()));
    QOpenSSLEVPAES cipher;
    cipher.init(EVP_aes_256_cbc(), key, zeroIv(), false);
    errno = 0;
    if (cipher.updateAll(&in, &out, kChunk) < 0 || cipher.finalAll(&out, kChunk) < 0) {
        if (out.error() != QFileDevice::NoError)
            g_raise(tr("write %1 failed. %2").arg(target, writeFailure(out)));
        // The cipher's own words mean nothing to the user; they go to the log.
        qWarning().noquote() << "BackupManifest::decryptFile:" << source << cipher.lastError;
        g_raise(tr("A file of the backup could not be decrypted: the backup may be damaged, or its password "
                   "changed."));
    }
    if (!out.flush())
        g_raise(tr("write %1 failed. %2").arg(target, writeFailure(out)));
}

void BackupManifest::encryptFileThrow(const QString &source, const QString &target, const QByteArray &key)
{
    QFile in(source);
    if (key.isEmpty()) {
        if (!in.copy(target))
            g_raise(tr("can not write %1. %2").arg(target, in.errorString()));
        return;
    }
    if (!in.open(QIODevice::ReadOnly))
        g_raise(tr("can not open %1. %2").arg(source, in.errorString()));
    if (key.size() != kFileKeySize)
        g_raise(QStringLiteral(
            "BackupManifest::encryptFileThrow: encrypt failed. The key for %1 is not a 256-bit key.")
                    .arg(target));
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        g_raise(tr("can not create %1. %2").arg(target, out.errorString()));
    QOpenSSLEVPAES cipher;
    cipher.init(EVP_aes_256_cbc(), key, zeroIv(), true);
    if (cipher.updateAll(&in, &out, kChunk) < 0 || cipher.finalAll(&out, kChunk) < 0)
        g_raise(QStringLiteral("BackupManifest::encryptFileThrow: encrypt failed. %1").arg(cipher.lastError));
    if (!out.flush())
        g_raise(tr("write %1 failed. %2").arg(target, out.errorString()));
}

void BackupManifest::copyItemThrow(
    const MBDBParser::_MBDBItem &item, const QString &target, void *context, CopyProgress progress) const
{
    const QString source = MBDBParser::getBKFilePath(dir, item.backupFileName(), false);
    // Devices leave out the content of many empty files: such a record is an empty file.
    if (item.size == 0 && !item.isFolder()) {
        QFile probe;
        if (!openStoredFile(dir, source, probe) && isMissing(errno)) {
            makeParentFolder(target);
            QFile out(target);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                g_raise(tr("can not create %1. %2").arg(target, out.errorString()));
            out.close();
            setFileTimes(target, item.lastModified);
            return;
        }
    }
    QByteArray key;
    if (info.isEncrypted && item.encryptionKey.isValid()) {
        key = unwrapKeyForClass(keybag, item.protectionClass, item.encryptionKey.value.mid(4));
        // Copying the cipher text under the file's name would pass for a good copy.
        if (key.isEmpty())
            g_raise(tr("can not decrypt %1. The key of its protection class %2 is not unlocked.")
                        .arg(source, QString::number(item.protectionClass)));
    }

    if (!key.isEmpty()) {
        decryptFileThrow(key, source, target, context, progress);
    } else {
        QFile in;
        if (!openStoredFile(dir, source, in))
            g_raise(tr("can not open %1. %2").arg(source, QString::fromLocal8Bit(std::strerror(errno))));
        makeParentFolder(target);
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            g_raise(tr("can not create %1. %2").arg(target, out.errorString()));
        const qint64 total = in.size();
        qint64 done = 0;
        QByteArray buffer(kChunk, Qt::Uninitialized);
        for (;;) {
            const qint64 got = in.read(buffer.data(), kChunk);
            if (got < 0)
                g_raise(tr("can not read %1. %2").arg(source, in.errorString()));
            if (got == 0)
                break;
            errno = 0;
            if (out.write(buffer.constData(), got) != got)
                g_raise(tr("write %1 failed. %2").arg(target, writeFailure(out)));
            done += got;
            if (progress)
                progress(total, done, context);
        }
        errno = 0;
        if (!out.flush())
            g_raise(tr("write %1 failed. %2").arg(target, writeFailure(out)));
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
    const auto fail = [] { g_raise(QStringLiteral("BackupManifest::firstEncryptedItem, no valid keys")); };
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
