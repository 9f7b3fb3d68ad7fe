#include "Calendar.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtEndian>

namespace {

// Seconds since 1970 truncated toward zero; an unset time counts as 0.
qint64 epochSeconds(const QDateTime &time)
{
    return time.isValid() ? time.toMSecsSinceEpoch() / 1000 : 0;
}

} // namespace

QByteArray _CalEvent::toHash() const
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    char seconds[4];
    qToLittleEndian<qint32>(qint32(quint32(quint64(epochSeconds(start)))), seconds);
    md5.addData(seconds, 4);
    const int lineEnd = summary.indexOf(QLatin1Char('\n'));
    md5.addData(summary.left(lineEnd < 0 ? summary.size() : lineEnd).toUtf8());
    return md5.result().toHex();
}

QMap<QString, QString> _CalEvent::ruleDict() const
{
    static const QRegularExpression part(QStringLiteral("([^;=]+)=([^;=]+);?"));
    QMap<QString, QString> parts;
    QRegularExpressionMatchIterator it = part.globalMatch(rrule);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        parts.insert(match.captured(1).toUpper(), match.captured(2).toUpper());
    }
    return parts;
}

bool compareCalendarLess(const _Calendar &a, const _Calendar &b)
{
    return a.name.toLower() < b.name.toLower();
}

bool compareCalEventLess(const _CalEvent &a, const _CalEvent &b)
{
    if (!a.start.isValid() || !b.start.isValid())
        return a.start.isValid() && !b.start.isValid();
    return a.start.toMSecsSinceEpoch() > b.start.toMSecsSinceEpoch();
}
