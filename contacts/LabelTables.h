#pragma once

#include <QMap>
#include <QString>

// The English labels of the type codes that entities hold (a phone's "data2", an
// instant-messaging protocol's "data5", ...). Labels are shown as they stand, not translated.
// Each call returns a copy of a table built once; a code the table lacks has no label.
namespace pim {

QMap<int, QString> phoneTypeMap();
QMap<int, QString> emailTypeMap();
QMap<int, QString> eventTypeMap();
QMap<int, QString> imProtocolMap();
QMap<int, QString> imTypeMap();
QMap<int, QString> nicknameTypeMap();
QMap<int, QString> orgTypeMap();
QMap<int, QString> relTypeMap();
QMap<int, QString> addrTypeMap();
QMap<int, QString> urlTypeMap();

} // namespace pim
