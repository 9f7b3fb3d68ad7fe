#include "IOSRecordingDb.h"

#include "foundation/DateConvert.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

namespace {

// Core Data counts seconds from 2001; the column is read as 32 bits and the sum wraps as such.
constexpr quint32 kAppleEpoch = quint32(kSecondsTo2001);

} // namespace

QString _Recording::shownName() const
{
    if (!path.isEmpty())
        return QFileInfo(path).fileName();
    if (date.isValid())
        return QLocale::system().toString(date, QLocale::ShortFormat);
    return QCoreApplication::translate("_Recording", "Unnamed recording");
}

IOSRecordingDb::IOSRecordingDb(const QString &path)
    : path(path)
{
}

IOSRecordingDb::~IOSRecordingDb() = default;

void IOSRecordingDb::openCheck()
{
    if (!db.handle)
        db.openThrow(path, 2);
}

QList<_Recording> IOSRecordingDb::recordings()
{
    openCheck();
    // The database names files by their full path; AFC sees the media partition from its root.
    static const QRegularExpression prefix(
        QStringLiteral("^/var/mobile/Media"), QRegularExpression::CaseInsensitiveOption);
    QList<_Recording> list;
    Sqlite3Cursor c = db.queryThrow("select ZDATE,ZDURATION,ZPATH from ZRECORDING order by ZDATE desc");
    while (c.moveNext()) {
        _Recording recording;
        // A recording the database holds no date for has none, not 2001-01-01.
        if (!c.isNull("ZDATE"))
            recording.date = QDateTime::fromSecsSinceEpoch(quint32(c.getInt("ZDATE")) + kAppleEpoch);
        recording.duration = c.getInt("ZDURATION");
        recording.path = c.getText("ZPATH").remove(prefix);
        list << recording;
    }
    return list;
}

qint64 IOSRecordingDb::total()
{
    openCheck();
    Sqlite3Cursor c = db.queryThrow("select count(*) from ZRECORDING");
    return c.moveNext() ? c.getInt64(0) : 0;
}
