#pragma once

#include <QString>

// Constants shared by the message boxes, the about box, the start page, the main window and
// the update check.
namespace product {

inline const char *titleSource() { return "Tessivarune Vantoline for Mac"; }
inline QString versionText() { return QStringLiteral(TR_PRODUCT_VERSION); }
constexpr int buildNumber = TR_BUILD_NUMBER;

} // namespace product
