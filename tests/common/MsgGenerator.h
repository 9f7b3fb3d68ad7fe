#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Running the message-database fixture helper (tests/msggen/msggen.py) from the tests.
namespace msggen {

// Writes a message database of the layout `kind` ("ios5", "ios6", "ios11", "ios16", "chatdb",
// "chatdb-ns") at path, filled from the description (the helper's JSON form, table to rows).
// false, with the helper's output in a warning, when it failed.
bool write(const QString &path, const QString &kind, const QJsonObject &description = QJsonObject());

// Runs the helper with the arguments; its standard output, or empty when it failed.
QByteArray run(const QStringList &args);

} // namespace msggen
