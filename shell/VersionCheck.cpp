/*
 * Implements the update check's helpers: a state file holding the Unix time of the last answered
 * check, the two service addresses built on the configured update service, the reading of the
 * service's answer, and two replaceable process hooks. The clock and exit hooks live in
 * function-local statics. setClock and setExit swap them and return the old function, so a test
 * can put it back. An empty function means the system clock or the real process kill. Callers read
 * storedCheckTime, compare it with now() through isRecent, and write the new time with
 * writeCheckTime.
 */
#include "VersionCheck.h"

#include "WebSettings.h"
#include "foundation/DataFolders.h"
#include "foundation/Product.h"

#include <QDateTime>
#include <QFile>
#include <QUrlQuery>
#include <signal.h>
#include <unistd.h>

namespace versioncheck {

namespace {

Clock &clock()
{
    static Clock current;
    return current;
}

Exit &exitHandler()
{
    static Exit current;
    return current;
}

QUrl servicePage(const QList<QPair<QString, QString>> &query)
{
    // The scheme, host and port come from the update service setting; both the path and the whole
    // query are replaced, so any query in the setting is dropped.
    QUrl url = WebSettings::updateService();
    url.setPath(QStringLiteral("/sms_check_update.php"));
    QUrlQuery items;
    items.setQueryItems(query);
    url.setQuery(items);
    return url;
}

} // namespace

QString stateFilePath()
{
    return g_dataSaveDir().filePath(QStringLiteral("last-check-version-time"));
}

bool stateFileExists()
{
    return QFile::exists(stateFilePath());
}

quint32 storedCheckTime()
{
    QFile file(stateFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QByteArray text = file.readAll();
    // Text after a zero byte is ignored, so "1700000000\0junk" still reads as 1700000000.
    const int zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    bool ok = false;
    const quint32 value = text.toUInt(&ok, 10);
    return ok ? value : 0;
}

void writeCheckTime(quint32 time)
{
    QFile file(stateFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(QByteArray::number(time));
}

bool isRecent(quint32 stored, quint32 now)
{
    // Example: stored 1000 and now 87400 give 86400, which is recent; now 87401 gives 86401, which
    // is not. A now of 999 wraps to 4294967295, which is also not recent.
    return stored != 0 && quint32(now - stored) < 86401u;
}

QUrl requestUrl()
{
    return servicePage({ { QStringLiteral("pid"), product::identifier() },
        { QStringLiteral("ver"), QString::number(product::buildNumber) },
        { QStringLiteral("q"), QStringLiteral("1") } });
}

QUrl manualCheckUrl()
{
    return servicePage({ { QStringLiteral("pid"), product::identifier() },
        { QStringLiteral("ver"), QString::number(product::buildNumber) },
        { QStringLiteral("vs"), QStringLiteral("123456") },
        { QStringLiteral("sys"), QStringLiteral("macx") } });
}

QString downloadAddress(const QByteArray &body)
{
    QByteArray text = body;
    const int zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    // Latin-1 maps each byte to one character, so no byte of the body can fail to decode.
    const QString answer = QString::fromLatin1(text);
    if (!answer.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        return QString();
    // A line end after the address is how most services end a text answer; it is no part of it.
    return answer.trimmed();
}

Clock setClock(Clock replacement)
{
    Clock previous = std::move(clock());
    clock() = std::move(replacement);
    return previous;
}

quint32 now()
{
    if (clock())
        return clock()();
    return quint32(QDateTime::currentSecsSinceEpoch());
}

Exit setExit(Exit replacement)
{
    Exit previous = std::move(exitHandler());
    exitHandler() = std::move(replacement);
    return previous;
}

void exitProcessGroup()
{
    if (exitHandler()) {
        exitHandler()();
        return;
    }
    // Signalled directly, never through a shell command line.
    ::kill(-::getpgrp(), SIGKILL);
    ::_exit(137);
}

} // namespace versioncheck
