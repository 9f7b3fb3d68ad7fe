/*
 * Shows recordings as rows of name, short local date and duration, in the order they were given.
 */
#include "ItemModelRecording.h"

#include <QLocale>

ItemModelRecording::ItemModelRecording(QObject *parent)
    : RecordListModel({ "Name", "Date", "Duration" }, parent)
{
}

QString ItemModelRecording::cellText(const _ItemNode *node, int column) const
{
    const _Recording &recording = static_cast<const _RecordingItemNode *>(node)->recording;
    switch (column) {
    case 0:
        return recording.shownName();
    case 1:
        // An invalid date leaves the cell empty.
        return recording.date.isValid() ? QLocale::system().toString(recording.date, QLocale::ShortFormat)
                                        : QString();
    default:
        // Every column from 2 on shows the duration in seconds, so 95 reads "95 s".
        return QStringLiteral("%1 s").arg(recording.duration);
    }
}

void ItemModelRecording::loadRecordings(const QList<_Recording> &list)
{
    recordings = list;
    resetRows<_RecordingItemNode>(list);
}
