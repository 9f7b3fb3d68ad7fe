#pragma once

#include <QString>

// Constants shared by the message boxes, the about box, the start page, the main window and
// the update check.
namespace product {

inline const char *titleSource()
{
    return "Tessivarune Vantoline for Mac";
}
inline QString versionText()
{
    return QStringLiteral(TR_PRODUCT_VERSION);
}
constexpr int buildNumber = TR_BUILD_NUMBER;
// Names the data folder and its redirect file, and identifies the product to the update service.
inline QString identifier()
{
    return QStringLiteral("5D3C09E7B14F2A6680C7E2D95B1A4F38");
}

} // namespace product
