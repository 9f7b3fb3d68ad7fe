/*
 * Computes the playlist key and the name order declared in the header.
 */
#include "Playlist.h"

#include <QCryptographicHash>

QByteArray _PlaylistStruct::toHash() const
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(name.toUtf8());
    md5.addData(members.join(QLatin1Char('/')).toUtf8());
    return md5.result().toHex();
}

bool comparePlaylistLess(const _PlaylistStruct &a, const _PlaylistStruct &b)
{
    // Lower-casing both names makes the case-sensitive compare case-insensitive.
    return QString::compare(a.name.toLower(), b.name.toLower(), Qt::CaseSensitive) < 0;
}
