/*
 * Derives the 32-character lowercase hex key that the notes archives match and store.
 */
#include "Notes.h"

#include <QCryptographicHash>

QByteArray _Notes::toHash() const
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(title.toUtf8());
    md5.addData(content.toUtf8());
    return md5.result().toHex();
}
