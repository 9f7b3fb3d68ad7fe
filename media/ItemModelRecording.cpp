#include "ItemModelRecording.h"

#include <QBrush>
#include <QColor>
#include <QFileInfo>
#include <QLocale>
#include <QPixmap>
#include <QSize>

namespace {

const char *const g_columns[] = { "Name", "Date", "Duration" };

} // namespace

ItemModelRecording::ItemModelRecording(QObject *parent)
    : AbsTreeItemModel(parent)
{
}

int ItemModelRecording::columnCount(const QModelIndex &) const
{
    return 3;
}

QVariant ItemModelRecording::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 2)
        return QVariant();
    return QString::fromLatin1(g_columns[section]);
}

QVariant ItemModelRecording::data(const QModelIndex &index, int role) const
{
    const auto *node = static_cast<const _RecordingItemNode *>(index.internalPointer());
    if (!index.isValid() || !node)
        return QVariant();
    const _Recording &recording = node->recording;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        const QString date = QLocale::system().toString(recording.date, QLocale::ShortFormat);
        switch (index.column()) {
        case 0:
            return recording.shownName();
        case 1:
            return date;
        case 2:
            return QStringLiteral("%1 s").arg(recording.duration);
        default:
            return QVariant();
        }
    }
    case Qt::DecorationRole: {
        if (index.column() != 0)
            return QVariant();
        static const QPixmap picture
            = QPixmap(QStringLiteral(":res/file.png")).scaledToWidth(18, Qt::FastTransformation);
        return picture;
    }
    case Qt::BackgroundRole:
        return QBrush(index.row() % 2 ? QColor(255, 255, 255) : QColor(250, 250, 250));
    case Qt::SizeHintRole:
        return QSize(0, 25);
    default:
        return QVariant();
    }
}

void ItemModelRecording::loadRecordings(const QList<_Recording> &list)
{
    beginResetModel();
    qDeleteAll(rootNodes);
    rootNodes.clear();
    recordings = list;
    for (const _Recording &recording : list)
        rootNodes.append(new _RecordingItemNode(nullptr, recording));
    endResetModel();
}
