/*
 * Gives the code of a built-in label text for each entity type that has such labels, with one
 * lookup table per kind of label, built on first use.
 */
#include "BuiltInLabels.h"

#include "contacts/Contact.h"

#include <QHash>

namespace pim {

bool builtInLabelCode(int type, const QString &label, int &code)
{
    using Table = QHash<QString, int>;
    static const Table phone { { "_$!<Home>!$_", 1 }, { "_$!<Mobile>!$_", 2 }, { "_$!<Work>!$_", 3 },
        { "_$!<WorkFAX>!$_", 4 }, { "_$!<HomeFAX>!$_", 5 }, { "_$!<Pager>!$_", 6 }, { "_$!<Main>!$_", 12 },
        { "_$!<OtherFAX>!$_", 13 }, { "_$!<Other>!$_", 0 } };
    static const Table homeWork { { "_$!<Home>!$_", 1 }, { "_$!<Work>!$_", 2 }, { "_$!<Other>!$_", 0 } };
    static const Table date { { "_$!<Anniversary>!$_", 1 }, { "_$!<Other>!$_", 0 } };
    static const Table url { { "_$!<HomePage>!$_", 1 }, { "_$!<Home>!$_", 4 }, { "_$!<Work>!$_", 5 },
        { "_$!<Other>!$_", 0 } };
    static const Table relation { { "_$!<Assistant>!$_", 1 }, { "_$!<Brother>!$_", 2 },
        { "_$!<Child>!$_", 3 }, { "_$!<Father>!$_", 5 }, { "_$!<Friend>!$_", 6 }, { "_$!<Manager>!$_", 7 },
        { "_$!<Mother>!$_", 8 }, { "_$!<Parent>!$_", 9 }, { "_$!<Partner>!$_", 10 }, { "_$!<Sister>!$_", 13 },
        { "_$!<Spouse>!$_", 14 }, { "_$!<Other>!$_", 0 } };

    // E-mail, address and instant-messaging labels share one table. The same text can give
    // different codes by type: "_$!<Home>!$_" gives 1 for a phone and 4 for a web address.
    const Table *table = nullptr;
    switch (type) {
    case ENTITY_PHONE:
        table = &phone;
        break;
    case ENTITY_EMAIL:
    case ENTITY_ADDRESS:
    case ENTITY_IM:
        table = &homeWork;
        break;
    case ENTITY_EVENT:
        table = &date;
        break;
    case ENTITY_URL:
        table = &url;
        break;
    case ENTITY_RELATION:
        table = &relation;
        break;
    default:
        return false;
    }
    // A type without a table, or a text missing from its table, returns false and leaves code
    // untouched.
    const auto it = table->constFind(label);
    if (it == table->constEnd())
        return false;
    code = it.value();
    return true;
}

} // namespace pim
