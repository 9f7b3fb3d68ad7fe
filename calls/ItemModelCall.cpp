/*
 * Sorts calls newest first and shows them as rows. Each row holds its own call and shows its
 * direction, number, contact, local date and duration, with a direction icon in the first column.
 */
#include "ItemModelCall.h"

#include <QLocale>
#include <QPixmap>
#include <algorithm>

// Returns true when a is later, so sorting with it puts the newest call first; std::stable_sort
// keeps calls of equal date in the order given.
bool compareCallByDateLess(const _CallHistory &a, const _CallHistory &b)
{
    return a.date > b.date;
}

ItemModelCall::ItemModelCall(QObject *parent)
    : RecordListModel({ "Flag", "Number", "Contact", "Date", "Duration" }, parent)
{
}

ItemModelCall::~ItemModelCall() = default;

void ItemModelCall::loadCalls(QList<_CallHistory> list)
{
    std::stable_sort(list.begin(), list.end(), compareCallByDateLess);
    calls = list;
    resetRows<_CallItemNode>(calls);
}

QString ItemModelCall::cellText(const _ItemNode *node, int column) const
{
    const _CallHistory &call = static_cast<const _CallItemNode *>(node)->call;
    switch (column) {
    case 0:
        return callFlagText(call.flags);
    case 1:
        return call.address;
    case 2:
        return call.person;
    case 3:
        // Readers hand out the instant; it becomes local time only for the rows shown.
        return QLocale::system().toString(call.date.toLocalTime(), QLocale::ShortFormat);
    default:
        // Column 4, and any column above it, shows the duration.
        return callDurationText(call.duration);
    }
}

QVariant ItemModelCall::decoration(const _ItemNode *node, int column) const
{
    // Made once for the whole program, whatever the first request asks.
    static const QPixmap pmOut
        = QPixmap(QStringLiteral(":res/call_out.png")).scaledToWidth(18, Qt::FastTransformation);
    static const QPixmap pmIn
        = QPixmap(QStringLiteral(":res/call_in.png")).scaledToWidth(18, Qt::FastTransformation);
    static const QPixmap pmErr
        = QPixmap(QStringLiteral(":res/call_err.png")).scaledToWidth(18, Qt::FastTransformation);
    if (column != 0)
        return QVariant();
    const int flags = static_cast<const _CallItemNode *>(node)->call.flags;
    // Only an exact match of the outgoing or incoming flag picks its icon; any other flags value,
    // combined bits included, shows the error icon.
    if (flags == CallHistoryFlagOutgoing)
        return pmOut;
    if (flags == CallHistoryFlagIncoming)
        return pmIn;
    return pmErr;
}
