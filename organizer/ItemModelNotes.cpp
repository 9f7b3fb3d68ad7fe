#include "ItemModelNotes.h"

#include <QBrush>
#include <QLocale>
#include <QPixmap>
#include <QSize>
#include <algorithm>

namespace {

const char *const g_columns[] = { "Modification Date", "Title", "Summary" };

} // namespace

bool compareNotesByDateLess(const _Notes &a, const _Notes &b)
{
    return a.modified > b.modified;
}

ItemModelNotes::ItemModelNotes(QObject *parent)
    : AbsTreeItemModel(parent)
{
}

ItemModelNotes::~ItemModelNotes() = default;

int ItemModelNotes::columnCount(const QModelIndex &) const
{
    return 3;
}

QVariant ItemModelNotes::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 3)
        return QVariant();
    return QString::fromLatin1(g_columns[section]);
}

void ItemModelNotes::loadNotes(QList<_Notes> list)
{
    beginResetModel();
    qDeleteAll(rootNodes);
    rootNodes.clear();
    std::stable_sort(list.begin(), list.end(), compareNotesByDateLess);
    notes = list;
    for (const _Notes &note : notes)
        rootNodes.append(new _NotesItemNode(nullptr, note));
    endResetModel();
}

QVariant ItemModelNotes::data(const QModelIndex &index, int role) const
{
    const auto *node = static_cast<const _NotesItemNode *>(index.internalPointer());
    if (!index.isValid() || !node)
        return QVariant();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        QString text;
        if (column == 0)
            text = node->note.modified.isValid()
                ? QLocale::system().toString(node->note.modified, QLocale::ShortFormat)
                : QString();
        else if (column == 1)
            text = node->note.title;
        else if (column == 2)
            text = node->note.summary;
        else
            return QVariant();
        return role == Qt::ToolTipRole ? plainToolTip(text) : text;
    }
    case Qt::DecorationRole: {
        static const QPixmap file
            = QPixmap(QStringLiteral(":res/file.png")).scaledToWidth(18, Qt::FastTransformation);
        return column == 0 ? QVariant(file) : QVariant();
    }
    case Qt::BackgroundRole:
        return QBrush(index.row() % 2 == 0 ? QColor(250, 250, 250) : QColor(255, 255, 255));
    case Qt::SizeHintRole:
        return QSize(0, 25);
    default:
        return QVariant();
    }
}
