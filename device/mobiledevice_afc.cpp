/*
 * Gives file access on one device over the AFC service, built on an iDevice. startService opens
 * the device and a lockdown session, starts the service and keeps its client; every stat, listing,
 * path change and file open goes through that client and fails while it is null. An AfcFile copies
 * the client pointer and holds one file handle: openFile fills it, read and write move bytes, and
 * close releases it. The content helpers stream whole files between an AfcFile and a QIODevice in
 * 8192-byte steps, and any short step counts as failure.
 */
#include "mobiledevice_afc.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QIODevice>
#include <QVector>

namespace {

// The size of each input chunk and of the buffer readFileContent hands to AfcFile::read, which
// asks the library for exactly the buffer's size.
constexpr int kChunk = 8192;

} // namespace

_AfcFileInfo::_AfcFileInfo(const QString &path)
    : path(path)
{
}

bool _AfcFileInfo::isFile() const
{
    // An empty type (failed stat) matches none of the three tests.
    return type.compare(QLatin1String("S_IFREG"), Qt::CaseInsensitive) == 0;
}

bool _AfcFileInfo::isDir() const
{
    return type.compare(QLatin1String("S_IFDIR"), Qt::CaseInsensitive) == 0;
}

bool _AfcFileInfo::isLink() const
{
    return type.compare(QLatin1String("S_IFLNK"), Qt::CaseInsensitive) == 0;
}

AfcFile::~AfcFile()
{
    close();
}

int AfcFile::read(QByteArray &buffer)
{
    if (!isOpen())
        return -1;
    // The buffer's size is the request length, so the caller picks the chunk by sizing the buffer.
    const uint32_t length = uint32_t(buffer.size());
    uint32_t got = 0;
    // A count above the request is treated as an error instead of being returned.
    if (afc_file_read(client, handle, buffer.data(), length, &got) != AFC_E_SUCCESS || got > length)
        return -1;
    return int(got);
}

int AfcFile::write(const char *data, int length)
{
    if (!isOpen() || length < 0) {
        // Records a cause so that writeError() explains this -1 like a library failure.
        m_writeError = AFC_E_INVALID_ARG;
        return -1;
    }
    uint32_t written = 0;
    // Stored on every call, so writeError() reflects the latest write only.
    m_writeError = afc_file_write(client, handle, data, uint32_t(length), &written);
    if (m_writeError != AFC_E_SUCCESS)
        return -1;
    return int(written);
}

int AfcFile::lock(afc_lock_op_t operation)
{
    // 1 stands in as failure here, matching the nonzero library codes.
    if (!isOpen())
        return 1;
    return afc_file_lock(client, handle, operation);
}

void AfcFile::close()
{
    if (isOpen())
        afc_file_close(client, handle);
    // Cleared even when nothing was open, so close can run again, and the destructor after an
    // explicit close does nothing.
    handle = 0;
    client = nullptr;
}

QString afcErrorText(afc_error_t error)
{
    if (error == AFC_E_NO_SPACE_LEFT)
        return QCoreApplication::translate("mobiledevice_afc", "The device is full.");
    return QString();
}

mobiledevice_afc::mobiledevice_afc(const QString &udid)
    : device(udid)
{
}

mobiledevice_afc::~mobiledevice_afc()
{
    // Runs in the destructor body, so the client is freed before the iDevice member under it is
    // destroyed.
    closeService();
}

bool mobiledevice_afc::startService()
{
    // Calling again first drops the earlier client; open() then replaces the device handle and
    // lockdown client.
    closeService();
    if (!device.open())
        return false;
    lockdownd_service_descriptor_t service = nullptr;
    if (lockdownd_start_service(device.lockdownClient, AFC_SERVICE_NAME, &service) != LOCKDOWN_E_SUCCESS) {
        if (service)
            lockdownd_service_descriptor_free(service);
        return false;
    }
    const afc_error_t rc = afc_client_new(device.device, service, &client);
    // The descriptor is freed whatever afc_client_new returned.
    lockdownd_service_descriptor_free(service);
    if (rc != AFC_E_SUCCESS)
        client = nullptr;
    return client != nullptr;
}

void mobiledevice_afc::closeService()
{
    if (client) {
        afc_client_free(client);
        client = nullptr;
    }
}

_AfcFileInfo mobiledevice_afc::fileInfo(const QString &path)
{
    if (!client)
        return _AfcFileInfo();
    char **entries = nullptr;
    // A success that returns no entries counts as a failure too.
    if (afc_get_file_info(client, path.toUtf8().constData(), &entries) != AFC_E_SUCCESS || !entries) {
        if (entries)
            afc_dictionary_free(entries);
        return _AfcFileInfo();
    }
    _AfcFileInfo info(path);
    // The reply alternates keys and values and ends with a null entry; the loop also stops at a
    // key without a value, and unknown keys are ignored.
    for (char **entry = entries; entry[0] && entry[1]; entry += 2) {
        const char *key = entry[0];
        const char *value = entry[1];
        if (qstrcmp(key, "st_ifmt") == 0) {
            info.type = QString::fromLatin1(value);
        } else if (qstrcmp(key, "st_size") == 0) {
            // toLongLong gives 0 for text it cannot read.
            info.size = QByteArray(value).toLongLong();
        } else if (qstrcmp(key, "st_mtime") == 0) {
            // Nanoseconds since 1970 UTC, kept to whole milliseconds. Integer division is exact
            // where a double would round the 19-digit values.
            const qint64 nanoseconds = QByteArray(value).toLongLong();
            // Example: 1700000000123456789 nanoseconds becomes 1700000000123 milliseconds, then a
            // local time.
            info.mtime = QDateTime::fromMSecsSinceEpoch(nanoseconds / 1000000, Qt::LocalTime);
        }
    }
    afc_dictionary_free(entries);
    return info;
}

QStringList mobiledevice_afc::ls(const QString &path, bool skipDots)
{
    QStringList names;
    if (!client)
        return names;
    char **list = nullptr;
    if (afc_read_directory(client, path.toUtf8().constData(), &list) != AFC_E_SUCCESS || !list) {
        if (list)
            afc_dictionary_free(list);
        return names;
    }
    for (char **entry = list; *entry; ++entry) {
        const QString name = QString::fromUtf8(*entry);
        // Only the exact names "." and ".." are dropped.
        if (skipDots && (name == QLatin1String(".") || name == QLatin1String("..")))
            continue;
        names.append(name);
    }
    afc_dictionary_free(list);
    return names;
}

QList<_AfcFileInfo> mobiledevice_afc::ls_finfo(const QString &path)
{
    QList<_AfcFileInfo> records;
    // A slash is added only when missing, so "Photos" and "Photos/" both give "Photos/" plus the
    // name.
    const QString folder = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    for (const QString &name : ls(path, true)) {
        const _AfcFileInfo info = fileInfo(folder + name);
        if (info.isValid())
            records.append(info);
    }
    return records;
}

bool mobiledevice_afc::mkdir(const QString &path)
{
    // Without a client these return false and send no request.
    return client && afc_make_directory(client, path.toUtf8().constData()) == AFC_E_SUCCESS;
}

bool mobiledevice_afc::del(const QString &path)
{
    return client && afc_remove_path_and_contents(client, path.toUtf8().constData()) == AFC_E_SUCCESS;
}

bool mobiledevice_afc::rename(const QString &oldPath, const QString &newPath)
{
    return client
        && afc_rename_path(client, oldPath.toUtf8().constData(), newPath.toUtf8().constData())
        == AFC_E_SUCCESS;
}

bool mobiledevice_afc::openFile(const QString &path, afc_file_mode_t mode, AfcFile &file)
{
    if (!client)
        return false;
    // A file the AfcFile already holds is closed first, so reusing one object does not leave a
    // handle open.
    file.close();
    uint64_t handle = 0;
    // On failure the file stays closed, with a null client and a zero handle.
    if (afc_file_open(client, path.toUtf8().constData(), mode, &handle) != AFC_E_SUCCESS)
        return false;
    file.client = client;
    file.handle = handle;
    return true;
}

bool mobiledevice_afc::readFile(const QString &path, AfcFile &file)
{
    return openFile(path, AFC_FOPEN_RDONLY, file);
}

bool mobiledevice_afc::writeFile(const QString &path, AfcFile &file)
{
    return openFile(path, AFC_FOPEN_WRONLY, file);
}

bool mobiledevice_afc::readWriteFile(const QString &path, AfcFile &file)
{
    return openFile(path, AFC_FOPEN_RW, file);
}

bool mobiledevice_afc::readFileContent(const QString &path, QIODevice &output)
{
    AfcFile file;
    if (!readFile(path, file))
        return false;
    // Uninitialized is enough because only the first `got` bytes of each read are passed on.
    QByteArray buffer(kChunk, Qt::Uninitialized);
    bool whole = true;
    for (;;) {
        const int got = file.read(buffer);
        if (got < 0) {
            whole = false;
            break;
        }
        // The end of the file is the only way out of the loop with whole still true.
        if (got == 0)
            break;
        if (output.write(buffer.constData(), got) != got) {
            whole = false;
            break;
        }
    }
    file.close();
    return whole;
}

QByteArray mobiledevice_afc::readFileContent(const QString &path)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    // On failure the partial data is dropped, so an empty result stands both for a failure and for
    // an empty file read successfully.
    if (!readFileContent(path, buffer))
        return QByteArray();
    buffer.close();
    return data;
}

bool mobiledevice_afc::writeFileContent(const QString &path, QIODevice &input)
{
    AfcFile file;
    if (!writeFile(path, file))
        return false;
    QVector<char> buffer(kChunk);
    bool whole = true;
    for (;;) {
        const qint64 got = input.read(buffer.data(), kChunk);
        // QIODevice::read gives 0 at the end of the input and -1 on an error; only the end counts
        // as success.
        if (got < 1) {
            whole = got == 0;
            break;
        }
        qint64 sent = 0;
        // A write may take fewer bytes than asked, so the rest of the chunk goes in further
        // requests. Example: 8192 read, 5000 accepted, then 3192 sent next.
        while (sent < got) {
            const int written = file.write(buffer.constData() + sent, int(got - sent));
            // A write that accepts nothing stops the loop, which would otherwise never finish.
            if (written <= 0)
                break;
            sent += written;
        }
        if (sent < got) {
            whole = false;
            break;
        }
    }
    // Closed here instead of by close() so that the close result counts toward success; clearing
    // the fields afterwards keeps the destructor from closing the handle again.
    if (afc_file_close(file.client, file.handle) != AFC_E_SUCCESS)
        whole = false;
    file.handle = 0;
    file.client = nullptr;
    return whole;
}

bool mobiledevice_afc::writeFileContent(const QString &path, const QByteArray &data)
{
    // The local copy gives QBuffer the non-const array it takes.
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return writeFileContent(path, buffer);
}
