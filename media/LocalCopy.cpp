#include "LocalCopy.h"

#include "PartFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace {

constexpr qint64 kChunk = 524288;

[[noreturn]] void raise(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// Copies from to a new part file beside to and gives the part's path; raises with the reason
// (a full disk named as such) and leaves no part when the copy cannot be made whole.
QString copyToPart(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        raise(QStringLiteral("open %1 failed. %2").arg(from, source.errorString()));
    const QString partPath = QFileInfo(to).absolutePath() + QLatin1Char('/') + partFileName();
    QFile part(partPath);
    // Made new, the copy gets the owner's read and write rights whatever the mode of the user's
    // file.
    if (!part.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        raise(QStringLiteral("create %1 error. %2").arg(to, part.errorString()));
    QByteArray buffer(int(kChunk), Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(buffer.data(), kChunk);
        if (n == 0)
            break;
        QString error;
        if (n < 0)
            error = source.errorString();
        else if (writeAll(part, buffer.constData(), n, error))
            continue;
        part.close();
        QFile::remove(partPath);
        raise(QStringLiteral("create %1 error. %2").arg(to, error));
    }
    part.close();
    return partPath;
}

} // namespace

bool copyLocalDbWithCompanions(const QString &sourcePath, const QString &copyPath)
{
    const QFileInfo source(sourcePath);
    if (!source.isFile())
        return false;
    // The set is copied under part names and put in place together, so that a failed copy never
    // leaves a new database beside an earlier log.
    QStringList suffixes { QString() };
    for (const char *suffix : { "-wal", "-shm" })
        if (QFileInfo(sourcePath + QLatin1String(suffix)).isFile())
            suffixes << QLatin1String(suffix);
    QStringList parts;
    try {
        for (const QString &suffix : suffixes)
            parts << copyToPart(sourcePath + suffix, copyPath + suffix);
    } catch (...) {
        for (const QString &done : parts)
            QFile::remove(done);
        throw;
    }
    putDbSetInPlace(copyPath, suffixes, parts);
    return true;
}
