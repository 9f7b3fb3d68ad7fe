#pragma once

#include <QString>

// Returns the replacement of one emoji; code is its code point in upper-case hexadecimal.
using EmojiHandler = QString (*)(void *userData, QString code);

// text with every emoji replaced by what handler gives for it: the private-use emoji U+E000 to
// U+E537, a fixed list of symbols from U+203C to U+3030, and the pairs whose high surrogate is
// D83C or D83D (U+1F000 to U+1F7FF). Replacements are not searched again. Pure: safe on any
// thread.
QString emoji_replace(const QString &text, EmojiHandler handler, void *userData);
