/*
 * Owns and orders the records of a message container. The private data deletes its attachments,
 * messages, handles and chats when it is destroyed. Chats are grouped by identifier with their
 * latest time. Messages sort by date, or by source row when they are close neighbours. Helpers
 * test MIME types and build conversation identifiers, UUIDs and an attachment attribute body
 * around a guid.
 */
#include "MsgData.h"

#include "foundation/DataFolders.h"

#include <QCryptographicHash>
#include <QUuid>
#include <QtEndian>

// The container keeps raw pointers, so the records handed out by chats() and messages() are
// deleted here, with the private data.
__MsgData::~__MsgData()
{
    qDeleteAll(attachments);
    qDeleteAll(messages);
    qDeleteAll(handles);
    qDeleteAll(chats);
}

MsgData::MsgData()
    : d(new __MsgData)
{
}

QList<_MsgChat *> MsgData::chats() const
{
    return d->chats.values();
}

QList<_MsgMessage *> MsgData::messages() const
{
    return d->messages.values();
}

// Chats that share a chat_identifier fall into one group, whose last is the greatest _last among
// them. Groups come back in identifier order, because the map keeps its keys sorted.
QList<_MsgChatMerge> MsgData::chatMergeList() const
{
    QMap<QString, _MsgChatMerge> groups;
    for (_MsgChat *chat : qAsConst(d->chats)) {
        auto it = groups.find(chat->chat_identifier);
        if (it == groups.end()) {
            _MsgChatMerge merge;
            merge.chats.append(chat);
            merge.last = chat->_last;
            groups.insert(chat->chat_identifier, merge);
        } else {
            it->chats.append(chat);
            if (chat->_last > it->last)
                it->last = chat->_last;
        }
    }
    return groups.values();
}

namespace {

// What the message order reads of a message.
struct OrderKey {
    OrderKey() = default;
    explicit OrderKey(const _MsgMessage *message)
        : row(message->_src_rowid)
        , date(message->date)
        , marked(message->_marked)
        , message(message)
    {
    }

    qint64 row = 0;
    int date = 0;
    bool marked = false;
    const _MsgMessage *message = nullptr;
};

// Two messages with positive source rows, neither of them marked, that lie within 20 rows and 120
// seconds of each other are ordered by row; all other pairs are ordered by date. For example, rows
// 100 and 105 dated 50 and 40 put row 100 first, although its date is later, while rows 100 and
// 200 are ordered by date.
bool keyBefore(const OrderKey &a, const OrderKey &b)
{
    if (a.row > 0 && b.row > 0 && !a.marked && !b.marked) {
        const qint64 rows = a.row - b.row;
        const qint64 secs = qint64(a.date) - qint64(b.date);
        if (qAbs(rows) <= 20 && qAbs(secs) <= 120)
            return a.row < b.row;
    }
    return a.date < b.date;
}

} // namespace

bool compareMsgMessageAsc(const _MsgMessage *a, const _MsgMessage *b)
{
    return keyBefore(OrderKey(a), OrderKey(b));
}

bool compareMsgMessageDesc(const _MsgMessage *a, const _MsgMessage *b)
{
    return compareMsgMessageAsc(b, a);
}

// The two message orders take a path that reads each message's fields once into keys, sorts the
// keys and writes their pointers back in order. Any other comparator goes to the template merge
// sort.
void msgMergeSort(QList<_MsgMessage *> &list, bool (*less)(const _MsgMessage *, const _MsgMessage *))
{
    if (less != compareMsgMessageAsc && less != compareMsgMessageDesc) {
        msgMergeSort<_MsgMessage *>(list, less);
        return;
    }
    if (list.size() < 2)
        return;
    std::vector<OrderKey> keys;
    keys.reserve(size_t(list.size()));
    for (_MsgMessage *message : qAsConst(list))
        keys.emplace_back(message);
    if (less == compareMsgMessageAsc)
        msgMergeSort(keys, keyBefore);
    else
        msgMergeSort(keys, [](const OrderKey &a, const OrderKey &b) { return keyBefore(b, a); });
    // The keys point at the list's own records.
    for (int i = 0; i < list.size(); ++i)
        list[i] = const_cast<_MsgMessage *>(keys[size_t(i)].message);
}

bool compareMsgChatLastDesc(const _MsgChat *a, const _MsgChat *b)
{
    return a->_last > b->_last;
}

bool compareMsgChatMergeLastDesc(const _MsgChatMerge &a, const _MsgChatMerge &b)
{
    return a.last > b.last;
}

bool compareMsgAttachmentAsc(const _MsgAttachment *a, const _MsgAttachment *b)
{
    return a->rowid < b->rowid;
}

// Both MIME tests ignore case; this one needs the whole type to match.
bool mimeIs(const _MsgAttachment *attachment, const char *type)
{
    return attachment->mime_type.compare(QLatin1String(type), Qt::CaseInsensitive) == 0;
}

bool mimeStarts(const _MsgAttachment *attachment, const char *prefix)
{
    return attachment->mime_type.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// Each round puts a 4-byte little-endian counter before the text's UTF-8 and hashes it with MD5.
// It XORs the digest's four 32-bit words, reads the result as signed and appends its absolute
// value in decimal. Rounds go on until at least 18 digits are gathered, and the first 18 follow
// "chat". The same text always gives the same identifier, an empty text included.
QString genChatIdentifier(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QString digits;
    quint32 counter = 0;
    while (digits.size() < 18) {
        QByteArray input(4, '\0');
        qToLittleEndian<quint32>(counter, input.data());
        input += utf8;
        ++counter;
        const QByteArray digest = QCryptographicHash::hash(input, QCryptographicHash::Md5);
        quint32 folded = 0;
        for (int i = 0; i < 16; i += 4)
            folded ^= qFromLittleEndian<quint32>(digest.constData() + i);
        const qint64 value = qint32(folded);
        digits += QString::number(qAbs(value));
    }
    return QStringLiteral("chat") + digits.left(18);
}

QString genUUID()
{
    // Upper-case hex in its five dash-separated groups, without braces. Called for every row a
    // scan weighs, so no pattern is compiled here.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString hashUUID(const QByteArray &bytes)
{
    return g_md5(bytes, true).toUpper();
}

// Puts the guid between two fixed byte blocks. Any guid whose UTF-8 is not 36 bytes gives an empty
// array.
QByteArray msgAttaAttributeBody(const QString &guid)
{
    const QByteArray id = guid.toUtf8();
    // The length byte that ends the first block is fixed at 36.
    if (id.size() != 36)
        return QByteArray();
    static const QByteArray head = QByteArray::fromHex(
        "040B73747265616D747970656481E803840140848484194E534D757461626C6541747472696275746564537472696E6700"
        "8484124E5341747472696275746564537472696E67008484084E534F626A6563740085928484840F4E534D757461626C65"
        "537472696E67018484084E53537472696E67019584012B03EFBFBC86840269490101928484840C4E5344696374696F6E61"
        "727900958401690292849898225F5F6B494D46696C655472616E73666572475549444174747269627574654E616D6586"
        "9284989824");
    static const QByteArray tail = QByteArray::fromHex(
        "86928498981D5F5F6B494D4D657373616765506172744174747269627574654E616D658692848484084E534E756D626572"
        "008484074E5356616C7565009584012A849B9B00868686");
    return head + id + tail;
}
