/*
 * Tree model with calendars as root rows and their events as child rows. loadCalendars keeps a
 * sorted copy of the list and sorts each calendar's events in place. It then builds nodes that
 * each hold copies. data dispatches on the node type (0 calendar, 1 event) to fill five columns.
 * Pictures are cached per path, and dates use the system locale's short format.
 */
#include "ItemModelCalendar.h"

#include <QBrush>
#include <QCoreApplication>
#include <QLocale>
#include <QPixmap>
#include <QSize>
#include <algorithm>

namespace {

// Keyed by the path's bytes; each path is loaded and scaled to 18 pixels wide on first use only.
const QPixmap &picture(const char *path)
{
    static QHash<QByteArray, QPixmap> pictures;
    auto it = pictures.find(path);
    if (it == pictures.end())
        it = pictures.insert(path, QPixmap(QLatin1String(path)).scaledToWidth(18, Qt::FastTransformation));
    return it.value();
}

QString dateText(const QDateTime &time)
{
    // An invalid time gives an empty cell rather than a formatted placeholder.
    return time.isValid() ? QLocale::system().toString(time, QLocale::ShortFormat) : QString();
}

} // namespace

ItemModelCalendar::ItemModelCalendar(QObject *parent)
    : AbsTreeItemModel(parent)
{
}

ItemModelCalendar::~ItemModelCalendar() = default;

int ItemModelCalendar::columnCount(const QModelIndex &) const
{
    return 5;
}

QVariant ItemModelCalendar::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const char *const titles[] = { "Calendar/Event", "Start Date", "End Date", "All day", "Rule" };
    // Bounds check before indexing the five titles.
    if (section < 0 || section >= 5)
        return QVariant();
    return QCoreApplication::translate("ItemModelCalendar", titles[section]);
}

void ItemModelCalendar::loadCalendars(QList<_Calendar> list)
{
    // Stored before sorting and sorted in place, so `calendars` ends up in row order, events
    // included.
    calendars = list;
    beginResetModel();
    qDeleteAll(rootNodes);
    rootNodes.clear();
    std::stable_sort(calendars.begin(), calendars.end(), compareCalendarLess);
    for (_Calendar &calendar : calendars) {
        // The node copies the calendar before its events are sorted; its event rows are built from
        // the sorted list below.
        auto *node = new _CalendarItemNode(calendar);
        // Undated events last, all in a fixed order.
        std::stable_sort(calendar.events.begin(), calendar.events.end(), compareCalEventLess);
        for (const _CalEvent &event : calendar.events)
            node->children.append(new _CalEventItemNode(event, node));
        rootNodes.append(node);
    }
    endResetModel();
}

QVariant ItemModelCalendar::data(const QModelIndex &index, int role) const
{
    const auto *node = static_cast<const _ItemNode *>(index.internalPointer());
    if (!index.isValid() || !node)
        return QVariant();
    // Answered before the type dispatch, so calendar and event rows share the 25-pixel height.
    if (role == Qt::SizeHintRole)
        return QSize(0, 25);
    const int column = index.column();

    if (node->type == 0) {
        const _Calendar &calendar = static_cast<const _CalendarItemNode *>(node)->calendar;
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
            if (column == 0)
                return role == Qt::ToolTipRole ? plainToolTip(calendar.name) : calendar.name;
            // Calendar rows show "--" in the date, all-day and rule columns.
            return QStringLiteral("--");
        }
        if (role == Qt::DecorationRole && column == 0)
            return picture(":res/calendar.png");
        return QVariant();
    }

    const _CalEvent &event = static_cast<const _CalEventItemNode *>(node)->event;
    if (role == Qt::BackgroundRole)
        return QBrush(index.row() % 2 == 0 ? QColor(250, 250, 250) : QColor(255, 255, 255));
    if (role == Qt::DecorationRole)
        return column == 0 ? QVariant(picture(":res/cal_item.png")) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    QString text;
    switch (column) {
    case 0:
        if (role == Qt::DisplayRole) {
            // Display text stays on one line. The summary's line feeds become spaces, so "Lunch"
            // with notes "Bring" reads "Lunch Notes:Bring". The tooltip keeps the summary's lines
            // and puts Notes and Url on lines of their own.
            text = QString(event.summary).replace(QLatin1Char('\n'), QLatin1Char(' '));
            if (!event.description.isEmpty())
                text += QStringLiteral(" Notes:") + event.description;
            if (!event.url.isEmpty())
                text += QStringLiteral(" Url:") + event.url;
        } else {
            text = event.summary;
            if (!event.description.isEmpty())
                text += QStringLiteral("\nNotes:") + event.description;
            if (!event.url.isEmpty())
                text += QStringLiteral("\nUrl:") + event.url;
        }
        break;
    case 1:
        text = dateText(event.start);
        break;
    case 2:
        text = dateText(event.end);
        break;
    case 3:
        // Any nonzero value shows "Yes"; zero leaves the cell empty.
        text = event.allDay != 0 ? QStringLiteral("Yes") : QString();
        break;
    case 4:
        text = event.rrule;
        break;
    default:
        return QVariant();
    }
    return role == Qt::ToolTipRole ? plainToolTip(text) : text;
}
