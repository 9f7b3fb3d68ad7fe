#pragma once

// Database files written byte by byte, for cases SQLite itself never writes: damaged pages,
// loops, odd header fields, and records placed exactly where a case needs them.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QtEndian>

namespace pageimage {

inline QByteArray varint(qint64 value)
{
    quint64 v = quint64(value);
    if (v > (quint64(1) << 56) - 1) {
        QByteArray out(9, 0);
        out[8] = char(v & 0xff);
        v >>= 8;
        for (int i = 7; i >= 0; --i) {
            out[i] = char((v & 0x7f) | 0x80);
            v >>= 7;
        }
        return out;
    }
    QByteArray out;
    out.prepend(char(v & 0x7f));
    v >>= 7;
    while (v) {
        out.prepend(char((v & 0x7f) | 0x80));
        v >>= 7;
    }
    return out;
}

inline QByteArray be(quint64 v, int width)
{
    QByteArray out(width, 0);
    for (int i = width - 1; i >= 0; --i, v >>= 8)
        out[i] = char(v & 0xff);
    return out;
}

// A record: its header (length and serial types) followed by the data bytes.
inline QByteArray record(const QList<qint64> &types, const QByteArray &data)
{
    QByteArray st;
    for (qint64 t : types)
        st += varint(t);
    int h = st.size() + 1;
    if (h > 127)
        ++h;
    return varint(h) + st + data;
}

// A cell of a leaf table page holding the whole payload.
inline QByteArray tableCell(qint64 rowid, const QByteArray &payload)
{
    return varint(payload.size()) + varint(rowid) + payload;
}

class Image {
public:
    explicit Image(int pageSize, int pages, int reserved = 0)
        : m_pageSize(pageSize)
        , bytes(qsizetype(pageSize) * pages, 0)
    {
        bytes.replace(0, 16, QByteArray("SQLite format 3", 16));
        put16(16, pageSize == 65536 ? 1 : pageSize);
        bytes[18] = 1;
        bytes[19] = 1;
        bytes[20] = char(reserved);
        put32(28, pages);
        put32(56, 1);
    }

    qint64 pageOffset(int n) const { return qint64(n - 1) * m_pageSize; }
    void put8(qint64 off, int v) { bytes[int(off)] = char(v); }
    void put16(qint64 off, int v) { bytes.replace(int(off), 2, be(quint64(v), 2)); }
    void put32(qint64 off, quint32 v) { bytes.replace(int(off), 4, be(v, 4)); }
    void putBytes(qint64 off, const QByteArray &b) { bytes.replace(int(off), b.size(), b); }

    // A b-tree page whose cells are packed from the end of the usable area downwards, in the
    // order given; returns the page offsets of the cells.
    QList<int> btree(int n, int type, const QList<QByteArray> &cells, int usable = 0, int rightChild = 0)
    {
        usable = usable ? usable : m_pageSize;
        const qint64 base = pageOffset(n);
        const int hdr = n == 1 ? 100 : 0;
        const int hdrSize = (type & 8) ? 8 : 12;
        put8(base + hdr, type);
        put16(base + hdr + 3, cells.size());
        if (!(type & 8))
            put32(base + hdr + 8, quint32(rightChild));
        int top = usable;
        QList<int> offsets;
        for (int i = 0; i < cells.size(); ++i) {
            top -= cells[i].size();
            putBytes(base + top, cells[i]);
            put16(base + hdr + hdrSize + 2 * i, top);
            offsets.append(top);
        }
        put16(base + hdr + 5, top == 65536 ? 0 : top);
        return offsets;
    }

    QString save(const QDir &dir, const QString &name) const
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes);
        return path;
    }

    int m_pageSize;
    QByteArray bytes;
};

} // namespace pageimage
