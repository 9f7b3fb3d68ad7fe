/*
 * Maps the type codes of each kind of contact field to English labels, one table per kind. Every
 * getter builds its table through labels once, in a function-local static, and returns it by
 * value. A code missing from a table, such as phone code 7, has no entry.
 */
#include "LabelTables.h"

namespace pim {

namespace {

// Inserts the pairs in order, reading each label as Latin-1; a code given twice keeps the later
// label.
QMap<int, QString> labels(std::initializer_list<std::pair<int, const char *>> rows)
{
    QMap<int, QString> table;
    for (const auto &row : rows)
        table.insert(row.first, QString::fromLatin1(row.second));
    return table;
}

} // namespace

QMap<int, QString> phoneTypeMap()
{
    // Built on the first call only; the language runs a local static's initializer once even when
    // threads call together.
    static const QMap<int, QString> table = labels(
        { { 0, "Other" }, { 1, "Home" }, { 2, "Mobile" }, { 3, "Work" }, { 4, "Work Fax" }, { 5, "Home Fax" },
            { 6, "Pager" }, { 8, "Callback" }, { 9, "Car" }, { 10, "Company Main" }, { 11, "ISDN" },
            { 12, "Main" }, { 13, "Other Fax" }, { 14, "Radio" }, { 15, "Telex" }, { 16, "TTY TDD" },
            { 17, "Work Mobile" }, { 18, "Work Pager" }, { 19, "Assistant" }, { 20, "MMS" } });
    // The copy shares the table's data until a caller changes it, so such changes never reach the
    // table other callers get.
    return table;
}

QMap<int, QString> emailTypeMap()
{
    static const QMap<int, QString> table
        = labels({ { 0, "Other" }, { 1, "Home" }, { 2, "Work" }, { 4, "Mobile" } });
    return table;
}

QMap<int, QString> eventTypeMap()
{
    static const QMap<int, QString> table
        = labels({ { 0, "Other" }, { 1, "Anniversary" }, { 3, "Birthday" } });
    return table;
}

QMap<int, QString> imProtocolMap()
{
    static const QMap<int, QString> table = labels({ { 0, "Other" }, { 1, "AIM" }, { 2, "MSN" },
        { 3, "Yahoo" }, { 4, "Skype" }, { 5, "QQ" }, { 6, "Google Talk" }, { 7, "ICQ" }, { 8, "Jabber" },
        { 9, "Net Meeting" }, { 10, "Gadu Gadu" }, { 11, "Facebook" } });
    return table;
}

QMap<int, QString> imTypeMap()
{
    static const QMap<int, QString> table = labels({ { 0, "Other" }, { 1, "Home" }, { 2, "Work" } });
    return table;
}

QMap<int, QString> nicknameTypeMap()
{
    // Codes 0 and 2 both read Other, so a label does not always lead back to one code.
    static const QMap<int, QString> table = labels({ { 0, "Other" }, { 1, "Default" }, { 2, "Other" },
        { 3, "Maiden" }, { 4, "Short" }, { 5, "Initials" } });
    return table;
}

QMap<int, QString> orgTypeMap()
{
    static const QMap<int, QString> table = labels({ { 0, "Other" }, { 1, "Work" } });
    return table;
}

QMap<int, QString> relTypeMap()
{
    static const QMap<int, QString> table = labels({ { 0, "Other" }, { 1, "Assistant" }, { 2, "Brother" },
        { 3, "Child" }, { 4, "Domestic Partner" }, { 5, "Father" }, { 6, "Friend" }, { 7, "Manager" },
        { 8, "Mother" }, { 9, "Parent" }, { 10, "Partner" }, { 11, "Referred by" }, { 12, "Relative" },
        { 13, "Sister" }, { 14, "Spouse" } });
    return table;
}

QMap<int, QString> addrTypeMap()
{
    // Same labels as imTypeMap, kept as a table of its own.
    static const QMap<int, QString> table = labels({ { 0, "Other" }, { 1, "Home" }, { 2, "Work" } });
    return table;
}

QMap<int, QString> urlTypeMap()
{
    static const QMap<int, QString> table = labels({ { 0, "Other" }, { 1, "Home page" }, { 2, "Blog" },
        { 3, "Profile" }, { 4, "Home" }, { 5, "Work" }, { 6, "FTP" } });
    return table;
}

} // namespace pim
