/*
 * Merges and words the reasons that address-book names or photos were left out. add keeps the
 * first reason met for each kind, lines formats the non-empty reasons, and notice joins them one
 * per line into a translated message.
 */
#include "AddressBookLeftOut.h"

#include <QCoreApplication>

void AddressBookLeftOut::add(const AddressBookLeftOut &other)
{
    if (names.isEmpty())
        names = other.names;
    if (photos.isEmpty())
        photos = other.photos;
}

QStringList AddressBookLeftOut::lines() const
{
    QStringList result;
    if (!names.isEmpty())
        result << QStringLiteral("%1: %2").arg(
            QCoreApplication::translate("AddressBookLeftOut", "Contact names"), names);
    if (!photos.isEmpty())
        result << QStringLiteral("%1: %2").arg(
            QCoreApplication::translate("AddressBookLeftOut", "Contact photos"), photos);
    return result;
}

QString AddressBookLeftOut::notice() const
{
    return QCoreApplication::translate("AddressBookLeftOut", "IDS_SHOWN_WITHOUT_%1")
        .arg(lines().join(QLatin1Char('\n')));
}
