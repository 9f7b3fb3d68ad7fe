#pragma once

#include "organizer/Calendar.h"

#include <QThread>

class ProgressForm;

// Writes events to one file, as iCalendar or, for a name ending in ".csv", as a CSV table, behind
// the page's progress form. The file appears only when the export is whole: a cancel or a failed
// write leaves whatever was at the path before.
class ExportCalendarThread : public QThread {
    Q_OBJECT
public:
    ExportCalendarThread(const QList<_CalEvent> &events, const QString &path, ProgressForm *progress,
        QObject *parent = nullptr);

    // The iCalendar text of one event: CRLF line ends, TEXT values escaped, lines folded at 75
    // octets. `stamp` is the DTSTAMP (the export time), `uid` the event's UID.
    static QByteArray icalEvent(const _CalEvent &event, const QDateTime &stamp, const QString &uid);
    // One CSV row of an event, without its line end.
    static QString csvRow(const _CalEvent &event);

protected:
    void run() override;

private:
    QList<_CalEvent> m_events;
    QString m_path;
    ProgressForm *m_progress;
};
