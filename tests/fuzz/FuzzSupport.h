#pragma once

// What the fuzz targets share: silence for the readers' warnings (one per damaged input is only
// noise), and a private scratch folder, memory-backed when the machine has one.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>
#include <unistd.h>

namespace fuzzsupport {

inline void quiet()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

// A folder of this process's own, made once, holding nothing else.
inline QDir scratch(const char *target)
{
    const QString base
        = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    const QString path = QStringLiteral("%1/%2-%3").arg(base, QLatin1String(target)).arg(::getpid());
    QDir().mkpath(path);
    return QDir(path);
}

inline bool writeFile(const QString &path, const uint8_t *data, size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size);
}

} // namespace fuzzsupport
