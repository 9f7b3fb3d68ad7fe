/*
 * Wraps libplist nodes in a value type with CoreFoundation-style accessors and builders, and it
 * reads and writes binary and XML property lists and keyed archives. Each value shares one
 * PlistCFTypePrivacy holder, which frees its node only when it owns it. Items read out of a
 * container are non-owning views into the container's tree. When a value goes into a dictionary or
 * array, handOver attaches its root or a copy, clears its ownership and records the holder in
 * m_keepAlive. Dates pass through a hand-built one-object binary list as doubles, and binary lists
 * with a key holding U+0000 are refused before libplist parses them.
 */
#include "PlistCFType.h"

#include "DateConvert.h"

#include <QFile>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <plist/plist.h>

namespace {

plist_t nodeOf(const QSharedPointer<PlistCFTypePrivacy> &d)
{
    // A default-constructed value has no holder, and it reads as a null node, so nodeType reports
    // PLIST_NONE.
    return d ? static_cast<plist_t>(d->node) : nullptr;
}

// libplist 2.2 keeps a date as a double of seconds since 2001, but its accessors speak int32
// seconds: plist_get_date_val loses the sign of the fraction before 2001 and cannot express
// dates past 2069. The binary form carries the double itself, so dates are read and (out of
// the int32 range) made through a one-object binary property list: "bplist00", the date
// marker 0x33 with its big-endian double, a one-entry offset table and the 32-byte trailer.
constexpr int kDateObjectOffset = 8;

plist_t dateNodeFromDouble(double seconds)
{
    // Header 8 bytes, date object 9, offset table 1 and trailer 32: 8 + 9 + 1 + 32 = 50.
    unsigned char bytes[50] = {};
    std::memcpy(bytes, "bplist00", 8);
    bytes[kDateObjectOffset] = 0x33;
    quint64 bits;
    // The double's bits are taken unchanged and then written most significant byte first.
    std::memcpy(&bits, &seconds, sizeof bits);
    for (int i = 0; i < 8; ++i)
        bytes[kDateObjectOffset + 1 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    // Byte 17 is the one-byte offset table, and it points at the object at offset 8.
    bytes[17] = kDateObjectOffset; // offset table: the only object
    // The trailer fills the last 32 bytes: 50 - 32 = 18.
    unsigned char *trailer = bytes + 18;
    trailer[6] = 1; // offset size
    trailer[7] = 1; // object reference size
    trailer[15] = 1; // object count
    trailer[31] = 17; // offset table position
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char *>(bytes), sizeof bytes, &node);
    return node;
}

bool dateNodeToDouble(plist_t node, double *seconds)
{
    char *bin = nullptr;
    uint32_t length = 0;
    // The node is written alone, so its date object is expected right after the 8-byte header. The
    // marker check rejects anything else.
    plist_to_bin(node, &bin, &length);
    // At least 17 bytes: the marker at offset 8 and the 8 bytes of the double after it.
    bool ok = bin && length >= kDateObjectOffset + 9
        && static_cast<unsigned char>(bin[kDateObjectOffset]) == 0x33;
    if (ok) {
        quint64 bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = (bits << 8) | static_cast<unsigned char>(bin[kDateObjectOffset + 1 + i]);
        std::memcpy(seconds, &bits, sizeof bits);
    }
    if (bin)
        std::free(bin);
    return ok;
}

// Takes a C string allocated by the library and frees it after the copy. A null pointer gives a
// null QString.
QString takeCString(char *text)
{
    if (!text)
        return QString();
    const QString result = QString::fromUtf8(text);
    std::free(text);
    return result;
}

// libplist 2.2 asserts, and so aborts the process, when it hands out a key whose stored length is
// not that of its C string (a key holding U+0000 read from a binary list). Its XML writer copies
// the stored bytes, so the key's XML shows a zero byte exactly when reading it would abort.
bool keyIsReadable(plist_t keyNode)
{
    if (!keyNode || plist_get_node_type(keyNode) != PLIST_KEY)
        return false;
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(keyNode, &xml, &length);
    if (!xml)
        return false;
    // fromRawData does not copy, so xml is freed only after the search, at the end.
    const QByteArray text = QByteArray::fromRawData(xml, static_cast<int>(length));
    const int open = text.indexOf("<key>");
    const int close = text.lastIndexOf("</key>");
    // The zero is searched from "<key>" onward, and it counts only when it falls before "</key>".
    const int nul = text.indexOf('\0', open);
    // Missing tags also count as unreadable.
    const bool readable = open >= 0 && close > open && (nul < 0 || nul > close);
    std::free(xml);
    return readable;
}

// The key of a dictionary item, or a null text (with a log line) when it cannot be read safely.
QString keyOfItem(plist_t item)
{
    plist_t keyNode = plist_dict_item_get_key(item);
    if (!keyIsReadable(keyNode)) {
        qWarning("PlistCFType: a dictionary key holding U+0000 passed over");
        return QString();
    }
    char *key = nullptr;
    // Reached only after the check, because asking the library for an unreadable key would abort.
    plist_get_key_val(keyNode, &key);
    return takeCString(key);
}

// The value of the next item of a dictionary iteration, or null at the end. The key is not asked
// of the library here: keyOfItem checks it first.
plist_t nextItem(plist_t dict, plist_dict_iter it)
{
    plist_t item = nullptr;
    // A null key pointer, so the library never hands out a key that might abort it.
    plist_dict_next_item(dict, it, nullptr, &item);
    return item;
}

// Reads a big-endian unsigned integer of n bytes (n up to 8).
quint64 readBigEndian(const unsigned char *p, int n)
{
    quint64 v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

bool isAncestorOrSelf(plist_t candidate, plist_t node)
{
    // Walks the parents from node up to its root. handOver uses it so that a tree is never
    // attached inside itself.
    for (plist_t p = node; p; p = plist_get_parent(p)) {
        if (p == candidate)
            return true;
    }
    return false;
}

} // namespace

PlistCFTypePrivacy::PlistCFTypePrivacy(void *node_, bool owned_)
    : node(node_)
    , owned(owned_)
{
}

PlistCFTypePrivacy::~PlistCFTypePrivacy()
{
    // Views and handed-over nodes are not owned, so they are freed with the container that holds
    // them.
    if (node && owned)
        plist_free(static_cast<plist_t>(node));
}

PlistCFType::PlistCFType() = default;

// The holder is allocated once, and the defaulted copy operations below share it, along with its
// owned flag.
PlistCFType::PlistCFType(void *node, bool owned)
    : m_d(QSharedPointer<PlistCFTypePrivacy>::create(node, owned))
{
}

PlistCFType::PlistCFType(const PlistCFType &other) = default;
PlistCFType &PlistCFType::operator=(const PlistCFType &other) = default;
PlistCFType::~PlistCFType() = default;

void *PlistCFType::ref() const
{
    return nodeOf(m_d);
}

int PlistCFType::nodeType() const
{
    plist_t node = nodeOf(m_d);
    // Every is* test and accessor goes through this, so a null value is never of any kind and
    // gives each accessor's default.
    return node ? plist_get_node_type(node) : PLIST_NONE;
}

// Both number kinds share one id, and so do both string kinds. A null or unknown node gives 16.
unsigned long PlistCFType::typeId() const
{
    switch (nodeType()) {
    case PLIST_BOOLEAN:
        return 21;
    case PLIST_UINT:
    case PLIST_REAL:
        return 22;
    case PLIST_STRING:
    case PLIST_KEY:
        return 7;
    case PLIST_ARRAY:
        return 19;
    case PLIST_DICT:
        return 18;
    case PLIST_DATE:
        return 37;
    case PLIST_DATA:
        return 20;
    case PLIST_UID:
        return 35;
    default:
        return 16;
    }
}

QString PlistCFType::toString() const
{
    switch (nodeType()) {
    case PLIST_BOOLEAN:
        // The default does not matter: the case is only reached for a boolean node.
        return CFNumberBool(false) ? QStringLiteral("1") : QStringLiteral("0");
    case PLIST_UINT:
        return QString::number(CFNumberInt64(0));
    case PLIST_REAL:
        // Six significant digits: 3.14159265 prints as "3.14159".
        return QString::number(CFNumberDouble(0), 'g', 6);
    case PLIST_STRING:
    case PLIST_KEY:
        return CFStringQString();
    case PLIST_ARRAY: {
        QStringList items;
        const int n = array_size();
        for (int i = 0; i < n; ++i)
            items << at(i).toString();
        // Items print recursively, for example "[1, [2, 3]]".
        return QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    case PLIST_DICT: {
        QStringList entries;
        for (const PlistCFType &key : dict_keys()) {
            // One substitution: a key holding "%2" must not take in the value.
            entries << QStringLiteral("%1 : %2").arg(key.toString(), get(key).toString());
        }
        return QLatin1Char('{') + entries.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    case PLIST_DATE:
        // With offset 0 and in Qt::TextDate form.
        return CFDateToDateTime(0).toString(Qt::TextDate);
    case PLIST_DATA:
        return QString::fromLatin1(CFDataBytes().toBase64());
    case PLIST_UID:
        // Printed as a signed 32-bit number, so UIDs from 2^31 up appear negative.
        return QString::number(static_cast<qint32>(CFKeyedArchiverUIDGetValue()));
    default:
        return QStringLiteral("NULL");
    }
}

bool PlistCFType::isCFBoolean() const
{
    return nodeType() == PLIST_BOOLEAN;
}

bool PlistCFType::isCFNumber() const
{
    const int t = nodeType();
    return t == PLIST_UINT || t == PLIST_REAL;
}

bool PlistCFType::isCFString() const
{
    const int t = nodeType();
    return t == PLIST_STRING || t == PLIST_KEY;
}

bool PlistCFType::isCFData() const
{
    return nodeType() == PLIST_DATA;
}

bool PlistCFType::isCFDate() const
{
    return nodeType() == PLIST_DATE;
}

bool PlistCFType::isCFKeyedArchiverUID() const
{
    return nodeType() == PLIST_UID;
}

bool PlistCFType::isCFDictionary() const
{
    return nodeType() == PLIST_DICT;
}

bool PlistCFType::isCFArray() const
{
    return nodeType() == PLIST_ARRAY;
}

bool PlistCFType::CFNumberBool(bool defaultValue) const
{
    if (nodeType() != PLIST_BOOLEAN)
        return defaultValue;
    uint8_t value = 0;
    plist_get_bool_val(nodeOf(m_d), &value);
    return value != 0;
}

char PlistCFType::CFNumberInt8(char defaultValue) const
{
    // Only integer nodes convert, and the value is narrowed to its low bits: 300 read as Int8
    // gives 44.
    return nodeType() == PLIST_UINT ? static_cast<char>(CFNumberInt64(0)) : defaultValue;
}

short PlistCFType::CFNumberInt16(short defaultValue) const
{
    return nodeType() == PLIST_UINT ? static_cast<short>(CFNumberInt64(0)) : defaultValue;
}

int PlistCFType::CFNumberInt(int defaultValue) const
{
    return nodeType() == PLIST_UINT ? static_cast<int>(CFNumberInt64(0)) : defaultValue;
}

long long PlistCFType::CFNumberInt64(long long defaultValue) const
{
    // Reals are not converted, so reading a real here gives defaultValue.
    if (nodeType() != PLIST_UINT)
        return defaultValue;
    uint64_t value = 0;
    plist_get_uint_val(nodeOf(m_d), &value);
    // The stored bits are reinterpreted, so a number created from -1 reads back as -1.
    return static_cast<long long>(value);
}

double PlistCFType::CFNumberDouble(double defaultValue) const
{
    if (nodeType() != PLIST_REAL)
        return defaultValue;
    double value = 0;
    plist_get_real_val(nodeOf(m_d), &value);
    return value;
}

float PlistCFType::CFNumberFloat(float defaultValue) const
{
    return nodeType() == PLIST_REAL ? static_cast<float>(CFNumberDouble(0)) : defaultValue;
}

QString PlistCFType::CFStringQString() const
{
    switch (nodeType()) {
    case PLIST_STRING: {
        uint64_t length = 0;
        // Uses the stored length, so bytes after an embedded zero are kept.
        const char *text = plist_get_string_ptr(nodeOf(m_d), &length);
        return text ? QString::fromUtf8(text, static_cast<int>(length)) : QString();
    }
    case PLIST_KEY: {
        char *text = nullptr;
        // A key comes back as a C string, so it ends at its first zero byte.
        plist_get_key_val(nodeOf(m_d), &text);
        return takeCString(text);
    }
    default:
        return QString();
    }
}

int PlistCFType::CFStringLength() const
{
    // Counted in UTF-16 units of the converted text, not in stored bytes.
    return CFStringQString().length();
}

QByteArray PlistCFType::CFDataBytes() const
{
    if (nodeType() != PLIST_DATA)
        return QByteArray();
    uint64_t length = 0;
    const char *bytes = plist_get_data_ptr(nodeOf(m_d), &length);
    return bytes ? QByteArray(bytes, static_cast<int>(length)) : QByteArray();
}

int PlistCFType::CFDataLength() const
{
    if (nodeType() != PLIST_DATA)
        return 0;
    uint64_t length = 0;
    plist_get_data_ptr(nodeOf(m_d), &length);
    return static_cast<int>(length);
}

QDateTime PlistCFType::CFDateToDateTime(int offset) const
{
    double stored = 0;
    // NaN, infinity and dates the binary form does not carry give an invalid QDateTime.
    if (nodeType() != PLIST_DATE || !dateNodeToDouble(nodeOf(m_d), &stored) || !std::isfinite(stored))
        return QDateTime();
    // Checked before any arithmetic: far out of range, the microseconds below overflow.
    if (stored < double(kFirstDateUnix - kSecondsTo2001) || stored > double(kLastDateUnix - kSecondsTo2001))
        return QDateTime();
    // Stored dates are wall-clock readings labelled UTC: shifting by the local offset of
    // 2001-01-01 makes the local result show that reading. 64-bit arithmetic: no 2038 limit.
    const qint64 base = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
    // Both parts keep the sign: stored = -0.25 gives micros = -250000, which is 0 seconds and -250
    // ms, so 250 ms before the base.
    const qint64 micros = std::llround(stored * 1e6);
    // offset is added as plain seconds. toString passes 0.
    const qint64 seconds = base + offset + micros / 1000000;
    const qint64 millis = (micros % 1000000) / 1000;
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + millis, Qt::LocalTime);
}

unsigned PlistCFType::CFKeyedArchiverUIDGetValue() const
{
    if (nodeType() != PLIST_UID)
        return 0;
    uint64_t value = 0;
    plist_get_uid_val(nodeOf(m_d), &value);
    // UIDs are cut to 32 bits.
    return static_cast<unsigned>(value);
}

int PlistCFType::dict_size() const
{
    return nodeType() == PLIST_DICT ? static_cast<int>(plist_dict_get_size(nodeOf(m_d))) : 0;
}

int PlistCFType::array_size() const
{
    return nodeType() == PLIST_ARRAY ? static_cast<int>(plist_array_get_size(nodeOf(m_d))) : 0;
}

PlistCFType PlistCFType::createCFBoolean(bool value)
{
    return PlistCFType(plist_new_bool(value ? 1 : 0), true);
}

PlistCFType PlistCFType::createCFNumberInt8(char value)
{
    // Goes through signed char, so '\xff' gives -1 whether or not char is signed on the platform.
    return createCFNumberInt64(static_cast<signed char>(value));
}

PlistCFType PlistCFType::createCFNumberInt16(short value)
{
    return createCFNumberInt64(value);
}

PlistCFType PlistCFType::createCFNumberInt32(int value)
{
    return createCFNumberInt64(value);
}

PlistCFType PlistCFType::createCFNumberInt64(long long value)
{
    // libplist has one unsigned integer kind; the two's complement bits carry the sign, which
    // the writers print and store as a signed number again.
    return PlistCFType(plist_new_uint(static_cast<uint64_t>(value)), true);
}

PlistCFType PlistCFType::createCFNumberCFIndex(long value)
{
    return createCFNumberInt64(value);
}

PlistCFType PlistCFType::createCFNumberDouble(double value)
{
    return PlistCFType(plist_new_real(value), true);
}

PlistCFType PlistCFType::createCFNumberFloat(float value)
{
    return createCFNumberDouble(static_cast<double>(value));
}

PlistCFType PlistCFType::createCFString(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // Only a C string is passed, so nothing after a U+0000 in text is stored.
    return PlistCFType(plist_new_string(utf8.constData()), true);
}

PlistCFType PlistCFType::createCFData(const QByteArray &bytes)
{
    return PlistCFType(plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size())), true);
}

PlistCFType PlistCFType::createCFDate(QDateTime t)
{
    // The wall-clock reading is stored as if it were UTC; see CFDateToDateTime.
    t = QDateTime(t.date(), t.time(), Qt::UTC);
    // For example, 2001-01-01 00:00:01.250 gives seconds 1 and micros 250000.
    const qint64 ms = t.toMSecsSinceEpoch();
    const qint64 seconds = ms / 1000 - kSecondsTo2001;
    const qint64 micros = (ms % 1000) * 1000;
    plist_t node = nullptr;
    // Inside the int32 range the library's own constructor is used. Outside it, the date goes
    // through the binary route above, which carries a double.
    if (seconds >= std::numeric_limits<int32_t>::min() && seconds <= std::numeric_limits<int32_t>::max())
        node = plist_new_date(static_cast<int32_t>(seconds), static_cast<int32_t>(micros));
    else
        node = dateNodeFromDouble(static_cast<double>(seconds) + static_cast<double>(micros) / 1e6);
    return PlistCFType(node, true);
}

PlistCFType PlistCFType::createCFKeyedArchiverUID(long value)
{
    return PlistCFType(plist_new_uid(static_cast<uint64_t>(value)), true);
}

PlistCFType PlistCFType::createCFDictionary()
{
    return PlistCFType(plist_new_dict(), true);
}

PlistCFType PlistCFType::createCFDictionary(const QList<PlistCFType> &keys, const QList<PlistCFType> &values)
{
    PlistCFType dict = createCFDictionary();
    // Pairs are matched by index, and the extra items of the longer list are ignored. Keys go
    // through toString, so a number key 5 becomes "5".
    const int n = qMin(keys.size(), values.size());
    for (int i = 0; i < n; ++i)
        dict.put(keys.at(i).toString(), values.at(i));
    return dict;
}

PlistCFType PlistCFType::createCFDictionaryCreateMutableCopy(const PlistCFType &dictionary)
{
    // A value that is not a dictionary gives a new empty dictionary.
    if (!dictionary.isCFDictionary())
        return createCFDictionary();
    // A deep copy that the result owns, so changes never reach the source.
    return PlistCFType(plist_copy(nodeOf(dictionary.m_d)), true);
}

PlistCFType PlistCFType::createCFArray()
{
    return PlistCFType(plist_new_array(), true);
}

PlistCFType PlistCFType::createCFArray(const QList<PlistCFType> &values)
{
    PlistCFType array = createCFArray();
    for (const PlistCFType &value : values)
        array.append(value);
    return array;
}

void PlistCFType::handOver(PlistCFType &value, void *parentNode)
{
    // Only a free-standing root that this value owns can be attached as it is; a view of
    // another container's item, or a tree that holds the container itself, goes in as a copy.
    plist_t node = nodeOf(value.m_d);
    // Three cases are copied: a value that does not own its node (a view, or one already handed
    // over), one already attached under a parent, and one that contains parentNode, which would
    // make a cycle.
    if (!value.m_d->owned || plist_get_parent(node)
        || isAncestorOrSelf(node, static_cast<plist_t>(parentNode)))
        value = clone(value);
    // Keeps the holder recorded under its node.
    m_keepAlive.insert(value.m_d->node, value.m_d);
    // The holder is shared, so every copy of value stops owning the node now held by the
    // container.
    value.m_d->owned = false;
}

PlistCFType PlistCFType::get(const char *key) const
{
    // Owned, but with no node, so nothing is freed.
    if (nodeType() != PLIST_DICT || !key)
        return PlistCFType(nullptr, true);
    // A non-owning view that is valid only while this dictionary holds the item.
    return PlistCFType(plist_dict_get_item(nodeOf(m_d), key), false);
}

PlistCFType PlistCFType::get(const QString &key) const
{
    return get(key.toUtf8().constData());
}

PlistCFType PlistCFType::get(const PlistCFType &key) const
{
    // Any kind of value works as a key through its text.
    return get(key.toString());
}

QList<PlistCFType> PlistCFType::dict_keys() const
{
    QList<PlistCFType> keys;
    if (nodeType() != PLIST_DICT)
        return keys;
    plist_t dict = nodeOf(m_d);
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    if (!it)
        return keys;
    // Keys are returned as new owned strings in the library's iteration order. Unreadable keys are
    // skipped, with a log line.
    for (plist_t item = nextItem(dict, it); item; item = nextItem(dict, it)) {
        const QString key = keyOfItem(item);
        if (!key.isNull())
            keys << createCFString(key);
    }
    // The iterator is a plain allocation, released with free.
    std::free(it);
    return keys;
}

void PlistCFType::put(const QString &key, PlistCFType value)
{
    // A put into a non-dictionary, or of a null value, is silently ignored.
    if (nodeType() != PLIST_DICT || !value.ref())
        return;
    handOver(value, ref());
    const QByteArray utf8 = key.toUtf8();
    plist_dict_set_item(nodeOf(m_d), utf8.constData(), nodeOf(value.m_d));
}

void PlistCFType::put(const PlistCFType &key, PlistCFType value)
{
    if (!key.ref())
        return;
    put(key.toString(), value);
}

void PlistCFType::dict_replace(const PlistCFType &key, const PlistCFType &value)
{
    put(key, value);
}

PlistCFType PlistCFType::at(int index) const
{
    if (nodeType() != PLIST_ARRAY)
        return PlistCFType(nullptr, true);
    // A negative index gives a null view instead of being cast to a huge unsigned index.
    if (index < 0)
        return PlistCFType(nullptr, false);
    return PlistCFType(plist_array_get_item(nodeOf(m_d), static_cast<uint32_t>(index)), false);
}

PlistCFType &PlistCFType::append(PlistCFType value)
{
    if (nodeType() != PLIST_ARRAY || !value.ref())
        return *this;
    handOver(value, ref());
    plist_array_append_item(nodeOf(m_d), nodeOf(value.m_d));
    return *this;
}

void PlistCFType::array_replace(int index, const PlistCFType &value)
{
    // Indexes outside the array are ignored, so it never grows this way.
    if (nodeType() != PLIST_ARRAY || !value.ref() || index < 0 || index >= array_size())
        return;
    // handed shares value's holder, so value and its copies also stop owning the node.
    PlistCFType handed = value;
    handOver(handed, ref());
    plist_array_set_item(nodeOf(m_d), nodeOf(handed.m_d), static_cast<uint32_t>(index));
}

PlistCFType PlistCFType::clone(const PlistCFType &value)
{
    plist_t node = nodeOf(value.m_d);
    // A deep, owning copy. A null value stays null.
    return PlistCFType(node ? plist_copy(node) : nullptr, true);
}

bool PlistCFType::hasKeyWithNul(const QByteArray &bytes)
{
    // The trailer: offset size, reference size, object count, top object, offset table start.
    const int n = bytes.size();
    // Shorter than header plus trailer (8 + 32 = 40), or not starting with "bplist": the parser
    // decides and nothing is refused here.
    if (n < 40 || !bytes.startsWith("bplist"))
        return false;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const unsigned char *trailer = data + n - 32;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    // Read big-endian from the trailer: the object count at bytes 8 to 15 and the offset table
    // start at 24 to 31.
    const quint64 count = readBigEndian(trailer + 8, 8);
    const quint64 table = readBigEndian(trailer + 24, 8);
    // Every offset table entry must lie before the trailer. The subtraction form keeps count *
    // offsetSize from overflowing against table.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count > quint64(n)
        || table > quint64(n - 32) || count * quint64(offsetSize) > quint64(n - 32) - table)
        return false;
    // An index outside the table maps to n, which callers skip as out of bounds.
    const auto offsetOf = [&](quint64 index) -> quint64 {
        return index < count ? readBigEndian(data + table + index * quint64(offsetSize), offsetSize)
                             : quint64(n);
    };
    // The length of an object: the low nibble, or an integer object after the marker.
    const auto lengthAt = [&](quint64 pos, quint64 *length, quint64 *start) -> bool {
        const unsigned char marker = data[pos];
        // A low nibble of 0xF means the length follows as an integer object of 2^k bytes: marker
        // 0x11 means 2 bytes.
        if ((marker & 0x0F) != 0x0F) {
            *length = marker & 0x0F;
            *start = pos + 1;
            return true;
        }
        if (pos + 2 > quint64(n) || (data[pos + 1] & 0xF0) != 0x10)
            return false;
        const int size = 1 << (data[pos + 1] & 0x0F);
        // Sizes above 8 bytes are rejected, so readBigEndian never reads more than 8 bytes.
        if (size > 8 || pos + 2 + quint64(size) > quint64(n))
            return false;
        *length = readBigEndian(data + pos + 2, size);
        *start = pos + 2 + quint64(size);
        return true;
    };
    for (quint64 i = 0; i < count; ++i) {
        const quint64 pos = offsetOf(i);
        // Only objects with high nibble 0xD0 are examined. Their first entries references are read
        // as keys.
        if (pos >= quint64(n) || (data[pos] & 0xF0) != 0xD0)
            continue;
        quint64 entries = 0;
        quint64 refs = 0;
        // Malformed objects are skipped, not treated as refusals, which leaves the verdict to the
        // parser.
        if (!lengthAt(pos, &entries, &refs) || entries > quint64(n)
            || refs + entries * quint64(refSize) > quint64(n))
            continue;
        for (quint64 k = 0; k < entries; ++k) {
            const quint64 keyPos = offsetOf(readBigEndian(data + refs + k * quint64(refSize), refSize));
            if (keyPos >= quint64(n))
                continue;
            const unsigned char kind = data[keyPos] & 0xF0;
            quint64 length = 0;
            quint64 start = 0;
            // Only key objects of kinds 0x50 and 0x60 are scanned, and each is checked to lie
            // inside the file.
            if ((kind != 0x50 && kind != 0x60) || !lengthAt(keyPos, &length, &start))
                continue;
            // Kind 0x60 takes two bytes per character, so its byte count doubles.
            const quint64 byteCount = kind == 0x60 ? 2 * length : length;
            if (start + byteCount > quint64(n))
                continue;
            for (quint64 b = 0; b < byteCount; b += (kind == 0x60 ? 2 : 1)) {
                // For 0x60 a zero pair is needed, and the bound at 1386 keeps b + 1 inside the
                // data. For example, marker 0x53 with 'a', 0, 'b' has length 3 and returns true.
                if (data[start + b] == 0 && (kind == 0x50 || data[start + b + 1] == 0))
                    return true;
            }
        }
    }
    return false;
}

PlistCFType PlistCFType::createCFPropertyList(const QByteArray &bytes)
{
    plist_t root = nullptr;
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    // Checked before parsing, because libplist would abort when such a key is later read.
    if (hasKeyWithNul(bytes)) {
        qWarning("PlistCFType: a property list with a dictionary key holding U+0000 refused");
        return PlistCFType(nullptr, true);
    }
    // The "bplist" prefix selects the binary parser, and anything else goes to the XML parser.
    if (bytes.size() >= 7 && bytes.startsWith("bplist"))
        plist_from_bin(bytes.constData(), length, &root);
    else
        plist_from_xml(bytes.constData(), length, &root);
    return PlistCFType(root, true);
}

PlistCFType PlistCFType::createCFPropertyListFromFile(const QString &path)
{
    QFile file(path);
    // An unreadable file gives a null value.
    if (!file.open(QIODevice::ReadOnly))
        return PlistCFType(nullptr, true);
    return createCFPropertyList(file.readAll());
}

QByteArray PlistCFType::CFPropertyListToBytes(CFPropertyListFormat format) const
{
    plist_t node = nodeOf(m_d);
    if (!node)
        return QByteArray();
    char *out = nullptr;
    uint32_t length = 0;
    // Any format other than XML is written as binary.
    if (format == CFPropertyListXMLFormat)
        plist_to_xml(node, &out, &length);
    else
        plist_to_bin(node, &out, &length);
    if (!out)
        return QByteArray();
    // The library buffer is copied, then freed.
    const QByteArray bytes(out, static_cast<int>(length));
    std::free(out);
    return bytes;
}

PlistCFType PlistCFType::CFPropertyListToData(CFPropertyListFormat format) const
{
    return createCFData(CFPropertyListToBytes(format));
}

QHash<QString, PlistCFType> PlistCFType::NSKeyedArchiver() const
{
    QHash<QString, PlistCFType> fields;
    if (!isCFDictionary())
        return fields;
    const PlistCFType objects = get(QStringLiteral("$objects"));
    if (!objects.isCFArray())
        return fields;
    // A missing "$top" or "root" reads as UID 0.
    const unsigned r = get(QStringLiteral("$top")).get(QStringLiteral("root")).CFKeyedArchiverUIDGetValue();
    const PlistCFType root = objects.at(static_cast<int>(r));
    if (!root.isCFDictionary())
        return fields;
    // Walked on the nodes themselves: a backup manifest decodes one archive per file record,
    // hundreds of thousands in a row, and a value per key and per lookup would dominate that.
    plist_t rootNode = nodeOf(root.m_d);
    // Fields are views into this archive's tree, valid only while it lives.
    plist_t objectsNode = nodeOf(objects.m_d);
    fields.reserve(static_cast<int>(plist_dict_get_size(rootNode)));
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(rootNode, &it);
    if (!it)
        return fields;
    for (plist_t item = nextItem(rootNode, it); item; item = nextItem(rootNode, it)) {
        const QString name = keyOfItem(item);
        if (name.isNull())
            continue;
        // A UID field is replaced by the object it points at in "$objects". Other values are kept
        // as they are.
        if (plist_get_node_type(item) == PLIST_UID) {
            uint64_t index = 0;
            plist_get_uid_val(item, &index);
            // A UID whose low 32 bits are negative as an int resolves to null. For example,
            // 0x80000000 gives null.
            item = static_cast<int>(static_cast<unsigned>(index)) < 0
                ? nullptr
                : plist_array_get_item(objectsNode, static_cast<uint32_t>(index));
        }
        // An unresolved UID still yields its field, as a null value.
        fields.insert(name, PlistCFType(item, false));
    }
    std::free(it);
    return fields;
}

PlistCFType PlistCFType::createNSDictionaryStringCFType(
    const QHash<QString, PlistCFType> &dictionary, bool mutableFlag)
{
    PlistCFType top = createCFDictionary();
    PlistCFType objects = createCFArray();
    PlistCFType root = createCFDictionary();
    PlistCFType keyRefs = createCFArray();
    PlistCFType valueRefs = createCFArray();

    top.put(QStringLiteral("$archiver"), createCFString(QStringLiteral("NSKeyedArchiver")));
    // objects is an owned free root, so it is attached as it is and the later appends show inside
    // top. The same holds when root is attached at 1498.
    top.put(QStringLiteral("$objects"), objects);
    PlistCFType topRef = createCFDictionary();
    topRef.put(QStringLiteral("root"), createCFKeyedArchiverUID(1));
    top.put(QStringLiteral("$top"), topRef);
    top.put(QStringLiteral("$version"), createCFNumberInt32(100000));

    objects.append(createCFString(QStringLiteral("$null")));
    objects.append(root);

    // One key list drives both loops, so the key and the value of each pair stay aligned.
    const QList<QString> keys = dictionary.keys();
    const long n = keys.size();
    for (int j = 0; j < keys.size(); ++j) {
        // Object layout: 0 is "$null", 1 is root, then the keys, the values and the class. With n
        // = 2, keys sit at 2 and 3, values at 4 and 5, and the class at 6.
        keyRefs.append(createCFKeyedArchiverUID(2 + j));
        objects.append(createCFString(keys.at(j)));
    }
    for (int j = 0; j < keys.size(); ++j) {
        valueRefs.append(createCFKeyedArchiverUID(n + 2 + j));
        // An owned free value is attached itself, and the caller's copies of it stop owning it.
        // Views are copied.
        objects.append(dictionary.value(keys.at(j)));
    }
    root.put(QStringLiteral("NS.keys"), keyRefs);
    root.put(QStringLiteral("NS.objects"), valueRefs);
    root.put(QStringLiteral("$class"), createCFKeyedArchiverUID(2 * n + 2));

    PlistCFType classes = createCFArray();
    // The mutable flag puts "NSMutableDictionary" at the front of the class chain.
    if (mutableFlag)
        classes.append(createCFString(QStringLiteral("NSMutableDictionary")));
    classes.append(createCFString(QStringLiteral("NSDictionary")));
    classes.append(createCFString(QStringLiteral("NSObject")));
    PlistCFType classObject = createCFDictionary();
    classObject.put(QStringLiteral("$classes"), classes);
    classObject.put(QStringLiteral("$classname"),
        createCFString(mutableFlag ? QStringLiteral("NSMutableDictionary") : QStringLiteral("NSDictionary")));
    objects.append(classObject);
    return top;
}

QHash<QString, PlistCFType> PlistCFType::parseNSDictionaryStringCFType(const PlistCFType &archive)
{
    QHash<QString, PlistCFType> result;
    const PlistCFType objects = archive.get(QStringLiteral("$objects"));
    const qint32 r = static_cast<qint32>(
        archive.get(QStringLiteral("$top")).get(QStringLiteral("root")).CFKeyedArchiverUIDGetValue());
    // A missing root reads as 0, which is "$null", so it gives an empty result.
    if (r <= 0)
        return result;
    const PlistCFType root = objects.at(r);
    const PlistCFType keys = root.get(QStringLiteral("NS.keys"));
    const PlistCFType values = root.get(QStringLiteral("NS.objects"));
    const int n = qMin(keys.array_size(), values.array_size());
    for (int i = 0; i < n; ++i) {
        const unsigned k = keys.at(i).CFKeyedArchiverUIDGetValue();
        const unsigned v = values.at(i).CFKeyedArchiverUIDGetValue();
        const PlistCFType keyObject = objects.at(static_cast<int>(k));
        // A key object that is not a string becomes a null key, and several such keys collapse
        // into one entry.
        const QString text = keyObject.nodeType() == PLIST_STRING ? keyObject.CFStringQString() : QString();
        // Values are deep-copied, so the result outlives archive.
        result.insert(text, clone(objects.at(static_cast<int>(v))));
    }
    return result;
}
