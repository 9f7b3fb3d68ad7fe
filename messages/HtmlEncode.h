#pragma once

#include <QString>

// HTML text of the message pages and exports. Every text that comes from a message source goes
// through g_htmlEncode (element content) or g_htmlAttr (attribute values) before it meets markup.

// The address of the emoji picture service: scheme and host without a trailing slash. A picture is
// "<base>/app_res/emoji/<CODE>.png".
QString emojiImageBase();
void setEmojiImageBase(const QString &base);
// The picture address of one emoji; code is upper-case hexadecimal.
QString emojiImageUrl(const QString &code);

// The emoji handler of the pages: an img element of the emoji's picture (for emoji_replace).
QString emoji_html_handler(void *userData, QString code);

// Text as element content: "&", "<" and ">" as character references, each line end ("\r\n" or
// "\n") as "<br/>", emoji as pictures. Quotes are left alone: never use it for an attribute.
QString g_htmlEncode(const QString &text);
// Text as an attribute value between double quotes: "&", "<", ">", '"' and "'" as references.
QString g_htmlAttr(const QString &value);
// The file URL of a local path, percent-encoded (a name holding '"', '#', '?' or '%' stays one
// path), for an attribute value after g_htmlAttr.
QString g_fileUrl(const QString &path);
