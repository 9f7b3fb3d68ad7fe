// libFuzzer target for the address book of a backup: the input is read as "AddressBook.sqlitedb"
// by the contacts reader and by the call history's name lookup. Built with -DTR_BUILD_FUZZERS=ON;
// see README.

#include "FuzzDb.h"
#include "SqlMutator.h"
#include "calls/IOSCallHistoryDb.h"
#include "contacts/IOSContactsDb.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QDir dir = fuzzsupport::setUpDbTarget("fuzz_addressbook");
    if (!fuzzsupport::placeDb(dir.absoluteFilePath(QLatin1String(IOSContactsDb::kAddressBookId)), data, size))
        return 0;
    try {
        IOSContactsDb reader(dir);
        reader.open();
        reader.contacts();
        reader.total();
    } catch (const std::exception &) {
        // A database too damaged to read is refused with a message.
    }
    try {
        IOSCallHistoryDb calls { dir };
        if (calls.openContactsDbCheck()) {
            calls.personOf(QStringLiteral("+1 555 010 0001"));
            calls.contactIdByNumber(QStringLiteral("5550100001"), -1);
        }
    } catch (const std::exception &) {
    }
    return 0;
}
