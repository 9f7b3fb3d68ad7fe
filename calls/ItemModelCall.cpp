#include "ItemModelCall.h"

#include <QBrush>
#include <QLocale>
#include <QPixmap>
#include <QSize>
#include <algorithm>

namespace {

const char *const g_columns[] = { "Flag", "Number", "Contact", "Date", "Duration" };

} // namespace

bool compareCallByDateLess(const _CallHistory &a, const _CallHistory &b)
{
    return a.date > b.date;
}

ItemModelCall::ItemModelCall(QObject *parent)
    : AbsTreeItemModel(parent)
{
}

ItemModelCall::~ItemModelCall() = default;

int ItemModelCall::columnCount(const QModelIndex &) const
{
    return 5;
}

QVariant ItemModelCall::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 5)
        return QVariant();
    return QString::fromLatin1(g_columns[section]);
}

void ItemModelCall::loadCalls(QList<_CallHistory> list)
{
    beginResetModel();
    qDeleteAll(rootNodes);
    rootNodes.clear();
    std::stable_sort(list.begin(), list.end(), compareCallByDateLess);
    calls = list;
    rootNodes.reserve(calls.size());
    for (const _CallHistory &call : qAsConst(calls))
        rootNodes.append(new _CallItemNode(nullptr, call));
    endResetModel();
}

QVariant ItemModelCall::data(const QModelIndex &index, int role) const
{
    // Made once for the whole program, whatever the first request asks.
    static const QPixmap pmOut
        = QPixmap(QStringLiteral(":res/call_out.png")).scaledToWidth(18, Qt::FastTransformation);
    static const QPixmap pmIn
        = QPixmap(QStringLiteral(":res/call_in.png")).scaledToWidth(18, Qt::FastTransformation);
    static const QPixmap pmErr
        = QPixmap(QStringLiteral(":res/call_err.png")).scaledToWidth(18, Qt::FastTransformation);
    const auto *node = static_cast<const _CallItemNode *>(index.internalPointer());
    if (!index.isValid() || !node)
        return QVariant();
    const _CallHistory &call = node->call;
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        QString text;
        switch (column) {
        case 0:
            text = callFlagText(call.flags);
            break;
        case 1:
            text = call.address;
            break;
        case 2:
            text = call.person;
            break;
        case 3:
            // Readers hand out the instant; it becomes local time only for the rows shown.
            text = QLocale::system().toString(call.date.toLocalTime(), QLocale::ShortFormat);
            break;
        case 4:
            text = callDurationText(call.duration);
            break;
        default:
            return QVariant();
        }
        return role == Qt::ToolTipRole ? plainToolTip(text) : text;
    }
    case Qt::DecorationRole:
        if (column != 0)
            return QVariant();
        if (call.flags == CallHistoryFlagOutgoing)
            return pmOut;
        if (call.flags == CallHistoryFlagIncoming)
            return pmIn;
        return pmErr;
    case Qt::BackgroundRole:
        return QBrush(index.row() % 2 == 0 ? QColor(250, 250, 250) : QColor(255, 255, 255));
    case Qt::SizeHintRole:
        return QSize(0, 25);
    default:
        return QVariant();
    }
}
