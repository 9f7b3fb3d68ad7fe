/*
 * Item models behind the messages page. ItemModelSMSHandle lists merged conversations as
 * one-column root nodes of a tree model, and ItemModelSms shows messages as a flat four-column
 * table. Each reloads wholesale between beginResetModel and endResetModel. Indexes carry raw
 * pointers to nodes or message records, so those records must stay alive while shown. Tool tips
 * pass through plainTip, so source text never renders as markup.
 */
#include "MessageListModels.h"

#include <QBrush>
#include <QImage>
#include <QLocale>
#include <QPixmap>
#include <QSize>
#include <QTextDocument>

namespace {

// Headings by section, 0 to 3; headerData refuses any other section before indexing this array.
const char *const g_columns[] = { "Date", "Flag", "Contact", "Content" };

// A tool tip that Qt would take for rich text (a name such as "<img src=...>") is shown escaped:
// texts from a message source are never markup.
QVariant plainTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // Escaped text inside a paragraph is still rich text to Qt, so it shows literally, and the pre
    // white-space style keeps its line breaks and runs of spaces.
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

} // namespace

// The row is named after the first chat's display name; a merge with no chats gives an unnamed
// row.
ItemModelSMSHandle::_HandleItemNode::_HandleItemNode(
    AbsTreeItemModel::_ItemNode *parent, const _MsgChatMerge &merge)
    : _ItemNode(1, merge.chats.isEmpty() ? QString() : merge.chats.first()->displayName(true), parent)
    , chats(merge.chats)
    , last(merge.last)
{
}

ItemModelSMSHandle::ItemModelSMSHandle(QObject *parent)
    : AbsTreeItemModel(parent)
{
}

void ItemModelSMSHandle::loadHandles(QList<_MsgChatMerge> merges)
{
    // Old nodes are deleted only inside the reset, so no attached view keeps an index into freed
    // nodes.
    beginResetModel();
    qDeleteAll(rootNodes);
    rootNodes.clear();
    // Our merge sort: the same rows in the same order for the same source, every time.
    msgMergeSort(merges, compareMsgChatMergeLastDesc);
    for (const _MsgChatMerge &merge : qAsConst(merges))
        rootNodes.append(new _HandleItemNode(nullptr, merge));
    endResetModel();
}

_MsgChatMerge ItemModelSMSHandle::mergeOf(const _ItemNode *node)
{
    _MsgChatMerge merge;
    // A node of any other type yields an empty merge, with no chats and last 0.
    if (const auto *row = dynamic_cast<const _HandleItemNode *>(node)) {
        merge.chats = row->chats;
        merge.last = row->last;
    }
    return merge;
}

int ItemModelSMSHandle::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant ItemModelSMSHandle::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

QVariant ItemModelSMSHandle::data(const QModelIndex &index, int role) const
{
    // Roles numbered above BackgroundRole are turned away before the node is read.
    if (!index.isValid() || role > Qt::BackgroundRole)
        return QVariant();
    // Every index of this model is taken to point at a _HandleItemNode.
    const auto *node = static_cast<const _HandleItemNode *>(index.internalPointer());
    if (!node)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return node->name;
    case Qt::ToolTipRole:
        return plainTip(node->name);
    case Qt::DecorationRole: {
        if (node->chats.isEmpty())
            return QVariant();
        // The icon follows the first chat of the merge only.
        const QString icon = node->chats.first()->isGroup() ? QStringLiteral(":/res/group.png")
                                                            : QStringLiteral(":/res/sms_handle.png");
        return QImage(icon).scaledToWidth(18, Qt::FastTransformation);
    }
    case Qt::BackgroundRole:
        // Even rows are tinted and odd rows are white.
        return QBrush(index.row() % 2 == 0 ? QColor(242, 246, 249) : QColor(255, 255, 255));
    default:
        return QVariant();
    }
}

ItemModelSms::ItemModelSms(QObject *parent)
    : QAbstractItemModel(parent)
{
}

void ItemModelSms::loadSMS(const MsgMessageList &list)
{
    beginResetModel();
    messages = list;
    endResetModel();
}

void ItemModelSms::clear()
{
    loadSMS(MsgMessageList());
}

QModelIndex ItemModelSms::indexOfPos(int pos) const
{
    // Out of range, e.g. -1 or the list size, gives an invalid index.
    if (pos < 0 || pos >= messages.size())
        return QModelIndex();
    return createIndex(pos, 0, messages.at(pos));
}

QModelIndex ItemModelSms::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    // Only column 0 carries the message pointer; data reads the record by row, so the other
    // columns need none.
    return createIndex(row, column, column == 0 ? messages.at(row) : nullptr);
}

QModelIndex ItemModelSms::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int ItemModelSms::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : messages.size();
}

int ItemModelSms::columnCount(const QModelIndex &) const
{
    return 4;
}

QVariant ItemModelSms::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 3)
        return QVariant();
    return QString::fromLatin1(g_columns[section]);
}

QVariant ItemModelSms::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= messages.size() || role > Qt::SizeHintRole)
        return QVariant();
    const _MsgMessage *m = messages.at(index.row());
    const bool sent = m->is_from_me != 0;
    switch (role) {
    case Qt::ToolTipRole: {
        // A tool tip repeats the cell's display text; a column with no display text returns the
        // invalid variant unchanged.
        const QVariant text = data(index, Qt::DisplayRole);
        return text.isValid() ? plainTip(text.toString()) : text;
    }
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            // The stored date is converted by dtFromDate21 and shown in the system locale's short
            // format.
            return QLocale::system().toString(dtFromDate21(m->date), QLocale::ShortFormat);
        case 1:
            // Rows with a nonzero item_type have no direction, and their contact column shows the
            // chat's name instead of the message's contact.
            if (m->item_type != 0)
                return QString();
            return sent ? QStringLiteral("To") : QStringLiteral("From");
        case 2:
            if (m->item_type != 0)
                return m->_chat ? m->_chat->displayName(false) : QString();
            return m->contactInfo();
        case 3:
            return m->summary();
        default:
            return QVariant();
        }
    case Qt::DecorationRole: {
        if (index.column() != 0)
            return QVariant();
        QString icon;
        // The service is compared ignoring case; any service other than iMessage gets the SMS
        // icons.
        if (m->service.compare(QLatin1String("iMessage"), Qt::CaseInsensitive) == 0)
            icon = sent ? QStringLiteral(":/res/imsg-send.png") : QStringLiteral(":/res/imsg-rec.png");
        else
            icon = sent ? QStringLiteral(":/res/icon_sms-sent.png")
                        : QStringLiteral(":/res/icon_sms-receive.png");
        return QPixmap(icon).scaledToWidth(18, Qt::FastTransformation);
    }
    case Qt::BackgroundRole:
        return QBrush(sent ? QColor(245, 255, 226) : QColor(255, 255, 255));
    case Qt::ForegroundRole:
        // Marked messages, such as those MessageRecycleDb::messages reads back, are drawn in red.
        return m->_marked ? QVariant(QColor(255, 0, 0)) : QVariant();
    case Qt::SizeHintRole:
        // Width 0 leaves the column width to the view; only the row height of 23 is requested.
        return QSize(0, 23);
    default:
        return QVariant();
    }
}
