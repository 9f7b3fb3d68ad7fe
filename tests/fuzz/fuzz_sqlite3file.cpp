// libFuzzer target for the page reader and the row carving: the input is a database file. It is
// read as a scan reads one (header, freelist, every page, cell and payload) and every page is
// carved with the message and handle layouts. Built with -DTR_BUILD_FUZZERS=ON; see README.

#include "SqliteFileExercise.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace {

QString inputPath()
{
    // Memory-backed when the machine has it: every input is written once to be mapped.
    const QString dir
        = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return QStringLiteral("%1/fuzz_sqlite3file-%2.db").arg(dir).arg(::getpid());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = [] {
        // The readers warn once per damaged call; on every input that is only noise.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return inputPath();
    }();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    sqlitefile_exercise::exercise(path);
    return 0;
}
