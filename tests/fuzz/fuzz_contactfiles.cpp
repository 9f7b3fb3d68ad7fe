// libFuzzer target for the contact files a user imports: the input is read as a vCard file and
// as a CSV file, every contact taken. Built with -DTR_BUILD_FUZZERS=ON; see README.

#include "FuzzSupport.h"
#include "contacts/formats/CSVImport.h"
#include "contacts/formats/VCardImport.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QDir dir = [] {
        fuzzsupport::quiet();
        return fuzzsupport::scratch("fuzz_contactfiles");
    }();
    const QString path = dir.absoluteFilePath(QStringLiteral("contacts"));
    if (!fuzzsupport::writeFile(path, data, size))
        return 0;
    const auto readAll = [&](AbsImport &reader) {
        try {
            reader.initialize(path);
            reader.total();
            while (reader.hasNext())
                reader.nextContact();
            reader.uninitialize();
        } catch (const std::exception &) {
            // A file that is no contact file is refused with a message.
        }
    };
    VCardImport vcard;
    readAll(vcard);
    CSVImport csv;
    readAll(csv);
    return 0;
}
