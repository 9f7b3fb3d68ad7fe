#include "LogSaver.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

QString logRootPath;

// Workers log too; each line must reach the file whole.
QBasicMutex writeLock;

// A message raised while a line is being written (by the file classes themselves) would wait
// for the lock this thread holds; it goes to standard error instead.
thread_local bool writing = false;

QString lineFor(QtMsgType type, QLatin1String time, const QString &text)
{
    const char *kind = nullptr;
    switch (type) {
    case QtDebugMsg:
        kind = "D";
        break;
    case QtWarningMsg:
        kind = "W";
        break;
    case QtCriticalMsg:
        kind = "C";
        break;
    case QtFatalMsg:
        kind = "F";
        break;
    default:
        return QStringLiteral("(%1) %2\n").arg(time, text);
    }
    return QStringLiteral("(%1 %2) %3\n").arg(QLatin1String(kind), time, text);
}

} // namespace

void logsaver_install_msghandler(const QString &folder, int keep)
{
    logRootPath = folder;
    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    for (int i = 0; i < files.size() - keep; ++i)
        QFile::remove(QDir(folder).filePath(files.at(i)));
    qInstallMessageHandler(log_output);
}

void log_output(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Not QDateTime::toString: in Qt 5 its first uses race on the locale data when several
    // threads format at once (empty texts, even a crash), and workers log from the start.
    const std::time_t seconds = std::time(nullptr);
    std::tm local {};
    tzset();
    localtime_r(&seconds, &local);
    char day[16] = {}, clock[16] = {};
    std::strftime(day, sizeof day, "%Y%m%d", &local);
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    if (type == QtDebugMsg) {
        const QByteArray raw = text.toUtf8() + '\n';
        fwrite(raw.constData(), 1, size_t(raw.size()), stdout);
        fflush(stdout);
    }
    const QByteArray line = lineFor(type, QLatin1String(clock), text).toUtf8();
    if (writing) {
        fwrite(line.constData(), 1, size_t(line.size()), stderr);
    } else {
        writing = true;
        {
            QMutexLocker locker(&writeLock);
            if (!QDir(logRootPath).exists())
                QDir().mkpath(logRootPath);
            QFile file(QDir(logRootPath).filePath(QStringLiteral("log-%1.txt").arg(QLatin1String(day))));
            // Unbuffered: the line goes to the file in one write, and is there when this returns.
            if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
                file.write(line);
        }
        writing = false;
    }
    if (type == QtFatalMsg)
        std::abort();
}
