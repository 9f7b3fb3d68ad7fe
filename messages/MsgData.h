#pragma once

// The container every message reader fills and every page, export and worker takes records from,
// the message order, the duplicate key's companions, and the identifiers made for records that a
// source does not supply.

#include "messages/MsgMessage.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <vector>

// The records by row id in their source database. Maps in key order: the same source gives the
// same lists, and so the same exports, in every run.
struct __MsgData {
    __MsgData() = default;
    ~__MsgData();
    __MsgData(const __MsgData &) = delete;
    __MsgData &operator=(const __MsgData &) = delete;

    QMap<qint64, _MsgChat *> chats;
    QMap<qint64, _MsgHandle *> handles;
    QMap<qint64, _MsgMessage *> messages;
    QMap<qint64, _MsgAttachment *> attachments;
};

// A shared handle: copies share one __MsgData, which deletes every record in its maps when the
// last copy goes. Records are valid while a copy lives.
class MsgData {
public:
    MsgData();

    // For readers, which insert and look records up.
    __MsgData *p() const { return d.data(); }

    QList<_MsgChat *> chats() const;
    QList<_MsgMessage *> messages() const;
    // Conversations grouped by chat_identifier (compared exactly), unsorted.
    QList<_MsgChatMerge> chatMergeList() const;

private:
    QSharedPointer<__MsgData> d;
};

using MsgMessageList = QList<_MsgMessage *>;

// Within 20 rows and 120 seconds of each other, two messages keep the order their source stored
// them in; otherwise dates decide. This is not a strict weak order (rows 1, 15, 30 dated 200, 100,
// 150 compare in a cycle): sort with msgMergeSort, which stays inside the list whatever the
// comparison answers, never with std::sort.
bool compareMsgMessageAsc(const _MsgMessage *a, const _MsgMessage *b);
bool compareMsgMessageDesc(const _MsgMessage *a, const _MsgMessage *b);
bool compareMsgChatLastDesc(const _MsgChat *a, const _MsgChat *b);
bool compareMsgChatMergeLastDesc(const _MsgChatMerge &a, const _MsgChatMerge &b);
bool compareMsgAttachmentAsc(const _MsgAttachment *a, const _MsgAttachment *b);

// Whether an attachment's MIME type is type, or starts with prefix ("image/"), in any case.
bool mimeIs(const _MsgAttachment *attachment, const char *type);
bool mimeStarts(const _MsgAttachment *attachment, const char *prefix);

// A stable bottom-up merge sort that reads only inside the list, for any comparison, and gives the
// same result for the same input.
template <typename T, typename Less> void msgMergeSort(std::vector<T> &a, Less less)
{
    const int n = int(a.size());
    if (n < 2)
        return;
    std::vector<T> b(a.size());
    for (int width = 1; width < n; width *= 2) {
        for (int lo = 0; lo < n; lo += 2 * width) {
            const int mid = qMin(lo + width, n);
            const int hi = qMin(lo + 2 * width, n);
            int i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                b[k++] = less(a[j], a[i]) ? a[j++] : a[i++];
            while (i < mid)
                b[k++] = a[i++];
            while (j < hi)
                b[k++] = a[j++];
        }
        a.swap(b);
    }
}

template <typename T, typename Less> void msgMergeSort(QList<T> &list, Less less)
{
    if (list.size() < 2)
        return;
    std::vector<T> a(list.cbegin(), list.cend());
    msgMergeSort(a, less);
    for (int i = 0; i < list.size(); ++i)
        list[i] = a[i];
}

// The same sort for the message orders above: it compares copies of the fields they read, side by
// side in one array, rather than records spread over the heap, and gives the very same list. Any
// other comparison sorts as the template does.
void msgMergeSort(QList<_MsgMessage *> &list, bool (*less)(const _MsgMessage *, const _MsgMessage *));

// "chat" and 18 digits derived from the text; the same text always gives the same identifier.
QString genChatIdentifier(const QString &text);
// A new random UUID, upper case, 8-4-4-4-12, without braces.
QString genUUID();
// The MD5 of the bytes in the form of genUUID: the same for the same bytes.
QString hashUUID(const QByteArray &bytes);
// The typedstream body of a message that is one attachment: the string U+FFFC carrying the
// attachment's guid. The guid's length is fixed in the body (36 bytes, the form genUUID and
// hashUUID give): any other guid is refused with an empty result.
QByteArray msgAttaAttributeBody(const QString &guid);
