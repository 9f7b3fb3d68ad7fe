// libFuzzer target for property lists and keyed archives from backups and devices: the input is
// read as a property list (binary or XML), every value is walked the way the readers walk them
// (dictionaries by their keys, arrays by index, texts, numbers, data), its keyed-archive root is
// decoded, and the value is written back and read again. Built with -DTR_BUILD_FUZZERS=ON; see
// README.

#include "FuzzSupport.h"
#include "foundation/PlistCFType.h"

#include <cstddef>
#include <cstdint>

namespace {

void walk(const PlistCFType &value, int depth)
{
    // Archives nest a handful of levels; a deeper input only repeats the same code.
    if (depth > 24)
        return;
    value.toString();
    value.CFNumberInt64(0);
    value.CFNumberDouble(0);
    value.CFStringQString();
    value.CFDataBytes();
    value.CFDateToDateTime(0);
    value.CFKeyedArchiverUIDGetValue();
    if (value.isCFDictionary()) {
        for (const PlistCFType &key : value.dict_keys()) {
            walk(value.get(key), depth + 1);
            value.get(key.CFStringQString());
        }
    } else if (value.isCFArray()) {
        const int size = value.array_size();
        for (int i = 0; i < size && i < 4096; ++i)
            walk(value.at(i), depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool once = (fuzzsupport::quiet(), true);
    Q_UNUSED(once);
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const PlistCFType value = PlistCFType::createCFPropertyList(bytes);
    walk(value, 0);
    const QHash<QString, PlistCFType> fields = value.NSKeyedArchiver();
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        walk(it.value(), 1);
    PlistCFType::parseNSDictionaryStringCFType(value);
    if (value.ref()) {
        const PlistCFType copy
            = PlistCFType::createCFPropertyList(value.CFPropertyListToBytes(CFPropertyListBinaryFormat));
        walk(copy, 0);
        PlistCFType::createCFPropertyList(value.CFPropertyListToBytes(CFPropertyListXMLFormat));
    }
    return 0;
}
