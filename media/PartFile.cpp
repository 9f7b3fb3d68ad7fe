/*
 * Helpers for writing files whole before they take their names. partFileName makes the hidden
 * temporary name, writeAll writes through the raw descriptor until every byte is out, and
 * putDbSetInPlace renames a database and its companions into place.
 */
#include "PartFile.h"

#include "foundation/PathUtil.h"

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

QString partFileName()
{
    // 2^64 needs at most 13 base-36 digits, so a name is at most 19 characters: a dot, 13 digits
    // and ".part".
    return QLatin1Char('.') + QString::number(QRandomGenerator::global()->generate64(), 36)
        + QStringLiteral(".part");
}

bool writeAll(QFile &file, const char *data, qint64 size, QString &error)
{
    while (size > 0) {
        const ssize_t n = ::write(file.handle(), data, size_t(size));
        // A write interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as a failure, with the text for errno 0, so the loop cannot
        // spin.
        if (n <= 0) {
            error = pathutil::writeErrorText(n < 0 ? errno : 0);
            return false;
        }
        // A partial write moves on past the bytes written and loops for the rest.
        data += n;
        size -= n;
    }
    return true;
}

void putDbSetInPlace(const QString &localPath, const QStringList &suffixes, const QStringList &parts)
{
    // Both companions are removed whether or not the set holds them. Failed removals are ignored.
    for (const char *suffix : { "-shm", "-wal" })
        QFile::remove(localPath + QLatin1String(suffix));
    for (int i = 0; i < parts.size(); ++i) {
        const QString target = localPath + suffixes.at(i);
        // rename(2) puts the new file in place of whatever the target is, never through it.
        if (::rename(QFile::encodeName(parts.at(i)).constData(), QFile::encodeName(target).constData()) == 0)
            continue;
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        for (int j = 0; j < parts.size(); ++j)
            QFile::remove(j < i ? localPath + suffixes.at(j) : parts.at(j));
        throw std::runtime_error(
            QStringLiteral("create %1 error. %2").arg(target, reason).toUtf8().toStdString());
    }
}
