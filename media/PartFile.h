#pragma once

#include <QString>
#include <QStringList>

class QFile;

// Files the engines write under a temporary name and put in place only when whole.

// The name a file is written under before it takes its own, for the device and the computer
// alike: hidden, ending in ".part", and short whatever the length of the name it will replace,
// so that a target whose name is as long as a file system allows still gets one. 64 random bits
// keep it apart from the names of other runs in the same folder.
QString partFileName();

// Writes all of data through the file's descriptor. On failure error tells why from the errno of
// the write that failed: Qt's own text of a full disk reads "Unknown error".
bool writeAll(QFile &file, const char *data, qint64 size, QString &error);

// Puts a database and its companions, written whole under part names (parts[i] for
// localPath + suffixes[i], the database's suffix empty and first), in place. Companions of an
// earlier copy go first, so that at no moment does an earlier log sit beside the new database.
// When a rename fails nothing of the set is left and std::runtime_error is raised.
void putDbSetInPlace(const QString &localPath, const QStringList &suffixes, const QStringList &parts);
