#include "LogSaver.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <cstdio>
#include <cstdlib>

namespace {

QString logRootPath;

// Workers log too; each line must reach the file whole.
QBasicMutex writeLock;

// A message raised while a line is being written (by the file classes themselves) would wait
// for the lock this thread holds; it goes to standard error instead.
thread_local bool writing = false;

QString lineFor(QtMsgType type, const QString &time, const QString &text)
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
    const QDateTime now = QDateTime::currentDateTime();
    if (type == QtDebugMsg) {
        const QByteArray raw = text.toUtf8() + '\n';
        fwrite(raw.constData(), 1, size_t(raw.size()), stdout);
        fflush(stdout);
    }
    const QByteArray line = lineFor(type, now.toString(QStringLiteral("hh:mm:ss")), text).toUtf8();
    if (writing) {
        fwrite(line.constData(), 1, size_t(line.size()), stderr);
    } else {
        writing = true;
        {
            QMutexLocker locker(&writeLock);
            if (!QDir(logRootPath).exists())
                QDir().mkpath(logRootPath);
            QFile file(
                QDir(logRootPath)
                    .filePath(QStringLiteral("log-%1.txt").arg(now.toString(QStringLiteral("yyyyMMdd")))));
            // Unbuffered: the line goes to the file in one write, and is there when this returns.
            if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
                file.write(line);
        }
        writing = false;
    }
    if (type == QtFatalMsg)
        std::abort();
}
