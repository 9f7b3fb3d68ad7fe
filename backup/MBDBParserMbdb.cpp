// "Manifest.mbdb": the header "mbdb" 0x05 0x00, then records back to back with no count and no
// terminator. Strings are a big-endian 16-bit length (0xFFFF null) and that many bytes; every
// integer is big-endian.

#include "MBDBParser.h"

#include "foundation/ErrorText.h"
#include "foundation/StagedFile.h"

#include <QFile>
#include <QtEndian>
#include <stdexcept>

namespace {

const char kHeader[] = { 'm', 'b', 'd', 'b', 0x05, 0x00 };
constexpr int kHeaderSize = 6;
// Records handed to a caller at a time while the manifest is read.
constexpr size_t kBatchRecords = 2048;

// The whole file is read at once and decoded from memory: a manifest of a few hundred thousand
// records is tens of megabytes, and two-byte reads through a device would dominate the parse.
struct Reader {
    const QByteArray &data;
    const QString &path;
    int pos;

    const char *take(int n)
    {
        if (data.size() - pos < n)
            g_raise(QStringLiteral("%1: the file ends inside a record.").arg(path));
        const char *at = data.constData() + pos;
        pos += n;
        return at;
    }
};

quint16 g_readInt16(Reader &in)
{
    return qFromBigEndian<quint16>(in.take(2));
}

quint32 g_readInt32(Reader &in)
{
    return qFromBigEndian<quint32>(in.take(4));
}

quint8 g_readByte(Reader &in)
{
    return static_cast<quint8>(*in.take(1));
}

MBDBParser::_MBDBBinary g_readBinary(Reader &in)
{
    MBDBParser::_MBDBBinary binary;
    const quint16 length = g_readInt16(in);
    binary.length = static_cast<qint16>(length);
    if (length != 0xFFFF && length != 0) {
        const char *bytes = in.take(length);
        binary.value = QByteArray(bytes, length);
    }
    return binary;
}

struct Writer {
    QByteArray out;

    void g_writeInt16(const quint16 &value)
    {
        char bytes[2];
        qToBigEndian(value, bytes);
        out.append(bytes, 2);
    }
    void g_writeInt32(const quint32 &value)
    {
        char bytes[4];
        qToBigEndian(value, bytes);
        out.append(bytes, 4);
    }
    void g_writeByte(char value) { out.append(value); }
    void g_writeBinary(const MBDBParser::_MBDBBinary &binary)
    {
        // The format carries at most 65534 bytes per string. The byte count decides, not the
        // length: that keeps only the count's low 16 bits, so 65535 or 65536 bytes would go out
        // as a null or an empty string.
        if (binary.value.size() > 0xFFFE)
            g_raise(QStringLiteral("Manifest.mbdb: a string of %1 bytes cannot be written.")
                        .arg(binary.value.size()));
        const quint16 length = static_cast<quint16>(binary.length);
        g_writeInt16(length);
        if (length == 0 || length == 0xFFFF)
            return;
        if (binary.value.size() != length)
            g_raise(QStringLiteral("Manifest.mbdb: a string of %1 bytes cannot be written.")
                        .arg(binary.value.size()));
        out.append(binary.value);
    }
};

} // namespace

void MBDBParser::parseMbdb(const QDir &folder, MBDBItemMap &map, const KeptRecords &kept)
{
    const QString path = folder.absoluteFilePath(QStringLiteral("Manifest.mbdb"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        g_raise(file.errorString());
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        g_raise(file.errorString());
    file.close();

    Reader in { data, path, 0 };
    in.take(kHeaderSize);
    std::vector<const _MBDBItem *> batch;
    const auto handOver = [&] {
        if (kept && !batch.empty())
            kept(std::move(batch));
        batch.clear();
    };
    while (in.pos < data.size()) {
        _MBDBItem item;
        item.domain = g_readBinary(in);
        item.relativePath = g_readBinary(in);
        item.linkTarget = g_readBinary(in);
        item.digest = g_readBinary(in);
        item.encryptionKey = g_readBinary(in);
        item.mode = g_readInt16(in);
        item.inodeHigh = g_readInt32(in);
        item.inodeNumber = g_readInt32(in);
        item.userId = g_readInt32(in);
        item.groupId = g_readInt32(in);
        item.lastModified = g_readInt32(in);
        item.lastStatusChange = g_readInt32(in);
        item.birth = g_readInt32(in);
        item.size = qFromBigEndian<qint64>(in.take(8));
        item.protectionClass = g_readByte(in);
        // The count is a whole byte: reading it as signed would leave the pairs of a record
        // with more than 127 properties unread and shift every record after it.
        const int count = g_readByte(in);
        for (int i = 0; i < count; ++i) {
            _MBDBProperty property;
            property.name = g_readBinary(in);
            property.value = g_readBinary(in);
            item.properties.append(property);
        }
        // A record without a domain is read whole, so the next one starts at its true offset,
        // and then dropped.
        if (!item.domain.isValid())
            continue;
        const quint64 inode = (quint64(item.inodeHigh) << 32) | quint32(item.inodeNumber);
        map.maxInode = qMax(map.maxInode, inode);
        keepFirstRecord(map, item.backupFileName(), std::move(item), batch);
        if (batch.size() >= kBatchRecords)
            handOver();
    }
    handOver();
}

void MBDBParser::saveMbdb(const QList<_MBDBItem> &sorted, const QDir &folder)
{
    Writer w;
    w.out.append(kHeader, kHeaderSize);
    for (const _MBDBItem &item : sorted) {
        if (item.removed)
            continue;
        if (item.properties.size() > 255)
            g_raise(QStringLiteral("Manifest.mbdb: %1 has more than 255 properties.")
                        .arg(item.relativePath.toString()));
        w.g_writeBinary(item.domain);
        w.g_writeBinary(item.relativePath);
        w.g_writeBinary(item.linkTarget);
        w.g_writeBinary(item.digest);
        w.g_writeBinary(item.encryptionKey);
        w.g_writeInt16(item.mode);
        w.g_writeInt32(item.inodeHigh);
        w.g_writeInt32(static_cast<quint32>(item.inodeNumber));
        w.g_writeInt32(item.userId);
        w.g_writeInt32(item.groupId);
        w.g_writeInt32(item.lastModified);
        w.g_writeInt32(item.lastStatusChange);
        w.g_writeInt32(item.birth);
        char size[8];
        qToBigEndian<qint64>(item.size, size);
        w.out.append(size, 8);
        w.g_writeByte(static_cast<char>(item.protectionClass));
        w.g_writeByte(static_cast<char>(item.properties.size()));
        for (const _MBDBProperty &property : item.properties) {
            w.g_writeBinary(property.name);
            w.g_writeBinary(property.value);
        }
    }

    // Written beside the old manifest and renamed over it only when complete.
    StagedFile file(folder.absoluteFilePath(QStringLiteral("Manifest.mbdb")));
    if (!file.open())
        g_raise(file.errorString());
    if (file.write(w.out) != w.out.size())
        g_raise(file.errorString());
    if (!file.commit(StagedFile::Sync))
        g_raise(file.errorString());
}
