// The sqlite3 shell as the reference a reader is compared with.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>

namespace bench {

// Milliseconds the sqlite3 shell takes to run a script on a database opened read-only, its
// output thrown away, start of the process included as the reader's run includes its own.
inline double shellScriptMs(const QString &db, const QByteArray &script)
{
    QProcess shell;
    shell.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    shell.start(QStringLiteral("sqlite3"), { QStringLiteral("-readonly"), db });
    shell.write(script);
    shell.closeWriteChannel();
    shell.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace bench
