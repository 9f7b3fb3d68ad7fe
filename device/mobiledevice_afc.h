#pragma once

#include "iDevice.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <libimobiledevice/afc.h>

class QIODevice;

// The stat record of one device path.
class _AfcFileInfo {
public:
    _AfcFileInfo() = default;
    explicit _AfcFileInfo(const QString &path);

    // The device answered the stat.
    bool isValid() const { return !type.isEmpty(); }
    // Types compared without regard to case: devices differ in how they write them.
    bool isFile() const;
    bool isDir() const;
    bool isLink() const;

    QString path;
    qint64 size = 0;
    QDateTime mtime;
    // "st_ifmt" as the device sent it ("S_IFREG", "S_IFDIR", "S_IFLNK", ...); empty when the stat failed.
    QString type;
};

// One open device file. It must not outlive the connection it was opened on.
class AfcFile {
public:
    AfcFile() = default;
    ~AfcFile();
    AfcFile(const AfcFile &) = delete;
    AfcFile &operator=(const AfcFile &) = delete;

    bool isOpen() const { return client && handle; }
    // Reads into `buffer` from the file's position: bytes read, 0 at the end of the file, -1 on an
    // error or when the file is not open. The library is never asked for more than the buffer
    // holds: libimobiledevice 1.3 copies more than it received when an unplugging cuts the reply
    // short, and the sanitizer's suppression of that (tests/asan.supp) stands only while no read
    // can name a length past its buffer. Such a read still reports success with bytes that never
    // came from the device, and the next one fails: a caller keeps only a file it read to its end
    // (and, where it asked for the size first, at that size).
    int read(QByteArray &buffer);
    // Bytes written, -1 on an error or when the file is not open; writeError() then tells why.
    int write(const char *data, int length);
    // The library's result of the last write (AFC_E_SUCCESS after one that worked).
    afc_error_t writeError() const { return m_writeError; }
    // The library's result, 1 when the file is not open.
    int lock(afc_lock_op_t operation);
    void close();

    afc_client_t client = nullptr;
    uint64_t handle = 0;

private:
    afc_error_t m_writeError = AFC_E_SUCCESS;
};

// What the user reads of an AFC request's failure: a full device is named as such; other results,
// which say nothing a user can act on, give an empty text.
QString afcErrorText(afc_error_t error);

// One AFC connection to the media area of one device, owned by one page or worker and used by one
// thread. Until startService() succeeds (and after closeService()) every operation fails or comes
// back empty without touching the device. Paths are device paths.
class mobiledevice_afc {
public:
    explicit mobiledevice_afc(const QString &udid);
    ~mobiledevice_afc();
    mobiledevice_afc(const mobiledevice_afc &) = delete;
    mobiledevice_afc &operator=(const mobiledevice_afc &) = delete;

    bool startService();
    void closeService();

    // An invalid record (empty type) when the stat fails.
    _AfcFileInfo fileInfo(const QString &path);
    // Names in the device's order.
    QStringList ls(const QString &path, bool skipDots);
    // The valid stat records of a folder's entries, each carrying its full path; entries whose
    // stat fails are left out.
    QList<_AfcFileInfo> ls_finfo(const QString &path);
    bool mkdir(const QString &path);
    // Removes a file, or a folder with everything in it, in one request.
    bool del(const QString &path);
    bool rename(const QString &oldPath, const QString &newPath);

    bool openFile(const QString &path, afc_file_mode_t mode, AfcFile &file);
    bool readFile(const QString &path, AfcFile &file);
    // Creates the file, or empties it when it exists.
    bool writeFile(const QString &path, AfcFile &file);
    bool readWriteFile(const QString &path, AfcFile &file);

    // Copies a whole device file into an open output device, 8192 bytes per request. True when the
    // file was read to its end and every chunk written; after a failure the output holds what was
    // copied so far and must not be taken for the file.
    bool readFileContent(const QString &path, QIODevice &output);
    // The whole file; empty when it cannot be read completely.
    QByteArray readFileContent(const QString &path);
    // Copies an open input device into a device file (created or emptied). True when every byte
    // reached the device.
    bool writeFileContent(const QString &path, QIODevice &input);
    bool writeFileContent(const QString &path, const QByteArray &data);

    iDevice device;
    afc_client_t client = nullptr;
};
