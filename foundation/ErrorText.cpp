/*
 * Throws and reads user-facing error texts as UTF-8 inside std::runtime_error.
 */
#include "ErrorText.h"

#include <stdexcept>

void g_raise(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

QString g_errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}
