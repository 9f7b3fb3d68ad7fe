#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace testsupport {

// The output of Debian's sqlite3 shell on a database file: an outside reader of what we wrote.
// Rows one per line, columns separated by "|"; NULL shows as "NULL".
inline QString sqliteShell(const QString &file, const QString &sql)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"),
        { QStringLiteral("-batch"), QStringLiteral("-nullvalue"), QStringLiteral("NULL"), file, sql });
    if (!shell.waitForFinished(60000) || shell.exitCode() != 0) {
        qWarning() << "sqlite3 failed:" << shell.readAllStandardError();
        return QStringLiteral("<sqlite3 failed>");
    }
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

} // namespace testsupport
