/*
 * Exports events as iCalendar or CSV, with the format chosen by the target's suffix. For
 * iCalendar, each event is escaped, folded into CRLF lines and given a fresh UID. For CSV, each
 * event becomes one row whose dates follow the system locale. run() writes through a staged file:
 * the header first, then every event with progress, then the closing line. The result is committed
 * only if nothing was canceled and every write succeeded.
 */
#include "ExportCalendarThread.h"

#include "foundation/ControlChars.h"
#include "foundation/CsvHelper.h"
#include "foundation/StagedFile.h"
#include "shell/ProgressForm.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QUuid>

namespace {

// iCalendar content lines end in CRLF.
const char kCrLf[] = "\r\n";

// RFC 5545 TEXT: backslash, semicolon and comma escaped, every line break (CRLF, LF or a lone CR)
// written as "\n", the other control characters (which the format forbids) left out.
QString escapeText(const QString &value)
{
    // Line breaks are kept at this step so that the loop below can turn each one into the two
    // characters backslash and n.
    const QString text = controlchars::stripped(value, controlchars::LineBreaks::Keep);
    QString out;
    out.reserve(text.size() + 8);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') || c == QLatin1Char(';') || c == QLatin1Char(',')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == QLatin1Char('\r')) {
            out += QLatin1String("\\n");
            // A CR followed by LF becomes a single "\n", so "a\r\nb" gives "a\\nb". A lone CR also
            // becomes "\n".
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\\n");
        } else {
            out += c;
        }
    }
    return out;
}

// A content line folded into lines of at most 75 octets, each continuation opened by a blank,
// never splitting a UTF-8 sequence.
QByteArray foldedLine(const QString &line)
{
    const QByteArray utf8 = line.toUtf8();
    QByteArray out;
    int start = 0;
    // The first line may hold 75 octets. Continuations hold 74, because their leading blank counts
    // toward the limit.
    int limit = 75;
    while (utf8.size() - start > limit) {
        int cut = start + limit;
        // The cut moves back while it sits on a UTF-8 continuation byte (10xxxxxx). With 74 ASCII
        // octets followed by "é" (2 octets), the byte at 75 is a continuation, so the cut falls at
        // 74 and "é" opens the next line.
        while (cut > start && (uchar(utf8.at(cut)) & 0xC0) == 0x80)
            --cut;
        out += utf8.mid(start, cut - start);
        out += kCrLf;
        out += ' ';
        start = cut;
        limit = 74;
    }
    // What is left fits on the last line.
    out += utf8.mid(start);
    out += kCrLf;
    return out;
}

// Floating local time: the wall-clock reading of the record, without a zone.
QString localStamp(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
}

// The summary's lines: a break is an LF, with a CR right before it.
QStringList summaryLines(const QString &summary)
{
    QStringList lines = summary.split(QLatin1Char('\n'));
    // Only lines that an LF followed are chopped; a CR at the very end of the summary stays.
    // "Meet\r\nRoom 4" gives "Meet" and "Room 4".
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].endsWith(QLatin1Char('\r')))
            lines[i].chop(1);
    }
    return lines;
}

} // namespace

ExportCalendarThread::ExportCalendarThread(
    const QList<_CalEvent> &events, const QString &path, ProgressForm *progress, QObject *parent)
    : QThread(parent)
    , m_events(events)
    , m_path(path)
    , m_progress(progress)
{
}

QByteArray ExportCalendarThread::icalEvent(const _CalEvent &event, const QDateTime &stamp, const QString &uid)
{
    QByteArray out = foldedLine(QStringLiteral("BEGIN:VEVENT"));
    // A time the record does not hold is left out rather than written empty.
    if (event.start.isValid())
        out += foldedLine(QStringLiteral("DTSTART:") + localStamp(event.start));
    if (event.end.isValid())
        out += foldedLine(QStringLiteral("DTEND:") + localStamp(event.end));
    // DTSTAMP is always given in UTC, marked with Z, unlike the floating start and end.
    out += foldedLine(
        QStringLiteral("DTSTAMP:") + stamp.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")));
    if (!event.rrule.isEmpty())
        out += foldedLine(
            QStringLiteral("RRULE:") + controlchars::stripped(event.rrule, controlchars::LineBreaks::Drop));
    const QStringList lines = summaryLines(event.summary);
    // SUMMARY is always written, empty for an empty summary, because split returns at least one
    // part.
    out += foldedLine(QStringLiteral("SUMMARY:") + escapeText(lines.value(0)));
    // The second summary line becomes LOCATION; any further lines are not exported.
    if (lines.size() >= 2)
        out += foldedLine(QStringLiteral("LOCATION:") + escapeText(lines.at(1)));
    out += foldedLine(QStringLiteral("DESCRIPTION:") + escapeText(event.description));
    out += foldedLine(QStringLiteral("UID:") + uid);
    out += foldedLine(QStringLiteral("END:VEVENT"));
    return out;
}

QString ExportCalendarThread::csvRow(const _CalEvent &event)
{
    const auto cell = csvhelper::formatCell;
    // Dates follow the system locale's short format and are not passed through formatCell. The
    // summary, rule and description are.
    const QLocale locale = QLocale::system();
    return cell(event.summary) + QLatin1Char(',') + locale.toString(event.start, QLocale::ShortFormat)
        + QLatin1Char(',') + locale.toString(event.end, QLocale::ShortFormat) + QLatin1Char(',')
        + cell(event.rrule) + QLatin1Char(',') + cell(event.description);
}

void ExportCalendarThread::run()
{
    StagedFile file(m_path);
    if (!file.open()) {
        m_progress->invokeErrorOccurred(file.errorString());
        return;
    }
    // A ".csv" suffix in any case, such as "a.CSV", selects CSV. Every other name is written as
    // iCalendar.
    const bool csv = QFileInfo(m_path).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0;
    // One stamp serves as DTSTAMP for every event of the file.
    const QDateTime stamp = QDateTime::currentDateTimeUtc();
    if (csv) {
        // CSV rows end with LF alone, unlike the iCalendar lines.
        file.write("Summary,Start Date,End Date,RRule,Description\n");
    } else {
        file.write(foldedLine(QStringLiteral("BEGIN:VCALENDAR"))
            + foldedLine(QStringLiteral("PRODID:-//Tessivarune Ltd//%1//EN")
                             .arg(QCoreApplication::translate("QObject", "Tessivarune Vantoline for Mac")))
            + foldedLine(QStringLiteral("VERSION:2.0")) + foldedLine(QStringLiteral("CALSCALE:GREGORIAN"))
            + foldedLine(QStringLiteral("METHOD:PUBLISH")));
    }

    const int total = m_events.size();
    int done = 0;
    for (const _CalEvent &event : m_events) {
        // A cancel stops before the next event. The partial file is discarded below.
        if (m_progress->canceled)
            break;
        ++done;
        // Progress is done over total: event 3 of 12 shows 25. With no events the loop never runs,
        // so total is never divided by zero.
        m_progress->invokeUpdateProgress(tr("IDS_EXPORTING_CALENDAR_ITEMS"), int(double(done) / total * 100),
            QStringLiteral("%1 / %2").arg(done).arg(total));
        if (csv)
            file.write(csvRow(event).toUtf8() + '\n');
        else
            file.write(icalEvent(event, stamp, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    }
    // The calendar is closed even after a cancel, but the check below then discards the file.
    if (!csv)
        file.write(foldedLine(QStringLiteral("END:VCALENDAR")));

    if (m_progress->canceled) {
        file.discard();
        return;
    }
    if (!file.commit(StagedFile::Sync)) {
        m_progress->invokeErrorOccurred(file.errorString());
        return;
    }
    // done counts the events written, which is every event when no cancel came.
    m_progress->invokeSucceed(tr("IDS_SUC_EXPORT_%1_CALENDAR_ITEMS").arg(done));
}
