/*
 * Supplies the table behaviour shared by the record lists. The column count and the horizontal
 * titles come from the title list given at construction. data sends each role on: display and
 * tool-tip text to the subclass's cellText, and the picture to decoration.
 */
#include "RecordListModel.h"

#include <QBrush>
#include <QPixmap>
#include <QSize>

RecordListModel::RecordListModel(std::initializer_list<const char *> columns, QObject *parent)
    : AbsTreeItemModel(parent)
    , columns(columns)
{
}

int RecordListModel::columnCount(const QModelIndex &) const
{
    return columns.size();
}

QVariant RecordListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columns.size())
        return QVariant();
    return QString::fromLatin1(columns.at(section));
}

QVariant RecordListModel::decoration(const _ItemNode *, int column) const
{
    // Made once for the whole program, whatever the first request asks.
    static const QPixmap file
        = QPixmap(QStringLiteral(":res/file.png")).scaledToWidth(18, Qt::FastTransformation);
    return column == 0 ? QVariant(file) : QVariant();
}

QVariant RecordListModel::data(const QModelIndex &index, int role) const
{
    const auto *node = static_cast<const _ItemNode *>(index.internalPointer());
    if (!index.isValid() || !node)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        // A column past the last title gets no text, even if the row's node could supply one.
        if (index.column() >= columns.size())
            return QVariant();
        const QString text = cellText(node, index.column());
        return role == Qt::ToolTipRole ? plainToolTip(text) : text;
    }
    case Qt::DecorationRole:
        return decoration(node, index.column());
    case Qt::BackgroundRole:
        // Even rows (0, 2, 4…) get a light grey and odd rows get white, giving the alternating
        // shades.
        return QBrush(index.row() % 2 == 0 ? QColor(250, 250, 250) : QColor(255, 255, 255));
    case Qt::SizeHintRole:
        // A width of 0 leaves the width to the view; only the 25-pixel row height is requested.
        return QSize(0, 25);
    default:
        return QVariant();
    }
}
