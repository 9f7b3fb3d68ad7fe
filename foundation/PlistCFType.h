#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QString>

// Serialisation formats of CFPropertyListToBytes / CFPropertyListToData.
typedef int CFPropertyListFormat;
constexpr CFPropertyListFormat CFPropertyListXMLFormat = 100;
constexpr CFPropertyListFormat CFPropertyListBinaryFormat = 200;

// Owner record of one libplist node, shared by every copy of a value.
class PlistCFTypePrivacy {
public:
    PlistCFTypePrivacy(void *node, bool owned);
    ~PlistCFTypePrivacy();
    PlistCFTypePrivacy(const PlistCFTypePrivacy &) = delete;
    PlistCFTypePrivacy &operator=(const PlistCFTypePrivacy &) = delete;

    void *p() const { return node; }

    void *node;
    bool owned;
};

// One property-list value over a libplist node. Reads take a default and never raise; writes to a
// value of the wrong kind change nothing. A value handed to put/append becomes a view of its node
// inside the container; views obtained with at/get are valid only while the container's root lives.
class PlistCFType {
public:
    PlistCFType();
    PlistCFType(void *node, bool owned);
    PlistCFType(const PlistCFType &other);
    PlistCFType &operator=(const PlistCFType &other);
    virtual ~PlistCFType();

    void *ref() const;
    unsigned long typeId() const;
    QString toString() const;

    // Typed tests and reads.
    bool isCFBoolean() const;
    bool isCFNumber() const;
    bool isCFString() const;
    bool isCFData() const;
    bool isCFDate() const;
    bool isCFKeyedArchiverUID() const;
    bool isCFDictionary() const;
    bool isCFArray() const;

    bool CFNumberBool(bool defaultValue) const;
    char CFNumberInt8(char defaultValue) const;
    short CFNumberInt16(short defaultValue) const;
    int CFNumberInt(int defaultValue) const;
    long long CFNumberInt64(long long defaultValue) const;
    double CFNumberDouble(double defaultValue) const;
    float CFNumberFloat(float defaultValue) const;
    QString CFStringQString() const;
    int CFStringLength() const;
    QByteArray CFDataBytes() const;
    int CFDataLength() const;
    QDateTime CFDateToDateTime(int offset) const;
    unsigned CFKeyedArchiverUIDGetValue() const;
    int dict_size() const;
    int array_size() const;

    // Typed constructors; each returns a new owning value.
    static PlistCFType createCFBoolean(bool value);
    static PlistCFType createCFNumberInt8(char value);
    static PlistCFType createCFNumberInt16(short value);
    static PlistCFType createCFNumberInt32(int value);
    static PlistCFType createCFNumberInt64(long long value);
    static PlistCFType createCFNumberCFIndex(long value);
    static PlistCFType createCFNumberDouble(double value);
    static PlistCFType createCFNumberFloat(float value);
    static PlistCFType createCFString(const QString &text);
    static PlistCFType createCFData(const QByteArray &bytes);
    static PlistCFType createCFDate(QDateTime t);
    static PlistCFType createCFKeyedArchiverUID(long value);
    static PlistCFType createCFDictionary();
    static PlistCFType createCFDictionary(const QList<PlistCFType> &keys, const QList<PlistCFType> &values);
    static PlistCFType createCFDictionaryCreateMutableCopy(const PlistCFType &dictionary);
    static PlistCFType createCFArray();
    static PlistCFType createCFArray(const QList<PlistCFType> &values);

    // Dictionaries. Iteration (dict_keys, NSKeyedArchiver, toString) passes over keys that hold
    // U+0000, with a log line: the property-list library aborts the process when it hands out
    // such a key. get finds a key by its text up to the first U+0000.
    PlistCFType get(const char *key) const;
    PlistCFType get(const QString &key) const;
    PlistCFType get(const PlistCFType &key) const;
    QList<PlistCFType> dict_keys() const;
    void put(const QString &key, PlistCFType value);
    void put(const PlistCFType &key, PlistCFType value);
    void dict_replace(const PlistCFType &key, const PlistCFType &value);

    // Arrays. append returns this value so that appends can be chained.
    PlistCFType at(int index) const;
    PlistCFType &append(PlistCFType value);
    void array_replace(int index, const PlistCFType &value);

    // Copies, bytes and files.
    static PlistCFType clone(const PlistCFType &value);
    // A binary property list with a dictionary key that holds U+0000 gives a null value and a
    // log line (see hasKeyWithNul).
    static PlistCFType createCFPropertyList(const QByteArray &bytes);
    // Whether bytes are a binary property list with a dictionary key holding U+0000. Other
    // bytes, well formed or not, give false: the library's own parser judges them.
    static bool hasKeyWithNul(const QByteArray &bytes);
    static PlistCFType createCFPropertyListFromFile(const QString &path);
    QByteArray CFPropertyListToBytes(CFPropertyListFormat format) const;
    PlistCFType CFPropertyListToData(CFPropertyListFormat format) const;

    // Keyed archives: the root object's fields one level deep (views into this value), and the
    // archive of a dictionary object written and read back.
    QHash<QString, PlistCFType> NSKeyedArchiver() const;
    static PlistCFType createNSDictionaryStringCFType(
        const QHash<QString, PlistCFType> &dictionary, bool mutableFlag);
    static QHash<QString, PlistCFType> parseNSDictionaryStringCFType(const PlistCFType &archive);

private:
    int nodeType() const;
    void handOver(PlistCFType &value, void *parentNode);

    QSharedPointer<PlistCFTypePrivacy> m_d;
    QHash<void *, QSharedPointer<PlistCFTypePrivacy>> m_keepAlive;
};
