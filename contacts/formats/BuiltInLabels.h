#pragma once

#include <QString>

namespace pim {

// The code of a label as the device's address book writes its built-in labels ("_$!<Home>!$_")
// for an entity type (phone, e-mail, address, instant messaging, date, web address, related
// name). True with the code when the label is one of the type's; "_$!<Other>!$_" gives 0. Any
// other text is the user's own label.
bool builtInLabelCode(int type, const QString &label, int &code);

} // namespace pim
