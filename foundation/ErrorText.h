#pragma once

#include <QString>
#include <exception>

// An error the user may read travels as a std::runtime_error holding its text in UTF-8, and the
// text is plain: whoever shows it decides how (a box escapes it, a log writes it as it stands), so
// no one on the way escapes or marks it up.
[[noreturn]] void g_raise(const QString &text);

// The text of an error raised by g_raise, or by anything else that keeps UTF-8 in what().
QString g_errorText(const std::exception &error);
