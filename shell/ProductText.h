#pragma once

#include "foundation/Product.h"

#include <QCoreApplication>

namespace product {

// The product title as the user reads it: looked up in the general ("QObject") translation context.
inline QString title()
{
    return QCoreApplication::translate("QObject", titleSource());
}

} // namespace product
