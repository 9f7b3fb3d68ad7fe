#include "HtmlEncode.h"

#include "messages/Emoji.h"
#include "shell/WebSettings.h"

#include <QUrl>

namespace {

QString &baseValue()
{
    static QString base = []() -> QString {
        const QUrl home = WebSettings::homePage();
        return home.scheme() + QStringLiteral("://") + home.authority();
    }();
    return base;
}

} // namespace

QString emojiImageBase()
{
    return baseValue();
}

void setEmojiImageBase(const QString &base)
{
    QString value = base;
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    baseValue() = value;
}

QString emojiImageUrl(const QString &code)
{
    return emojiImageBase() + QStringLiteral("/app_res/emoji/") + code + QStringLiteral(".png");
}

QString emoji_html_handler(void *, QString code)
{
    return QStringLiteral("<img src=\"%1\" />").arg(g_htmlAttr(emojiImageUrl(code)));
}

QString g_htmlEncode(const QString &text)
{
    // One scan finds what needs replacing; most message text has none of it and is returned shared,
    // which the export of a large conversation pays for once per message.
    const QChar *const begin = text.constData();
    const int size = text.size();
    bool markup = false;
    bool maybeEmoji = false;
    for (int i = 0; i < size; ++i) {
        const char16_t unit = begin[i].unicode();
        if (unit == '&' || unit == '<' || unit == '>' || unit == '\n')
            markup = true;
        else if (unit >= 0x203C) // the lowest code unit an emoji starts with
            maybeEmoji = true;
    }
    if (!markup)
        return maybeEmoji ? emoji_replace(text, emoji_html_handler, nullptr) : text;
    QString html;
    html.reserve(size + 16);
    int copied = 0;
    for (int i = 0; i < size; ++i) {
        QLatin1String replacement;
        int length = 1;
        switch (begin[i].unicode()) {
        case '&':
            replacement = QLatin1String("&amp;");
            break;
        case '<':
            replacement = QLatin1String("&lt;");
            break;
        case '>':
            replacement = QLatin1String("&gt;");
            break;
        case '\n':
            replacement = QLatin1String("<br/>");
            break;
        case '\r':
            // A carriage return ends a line only before a line feed; alone it stays.
            if (i + 1 < size && begin[i + 1] == QLatin1Char('\n')) {
                replacement = QLatin1String("<br/>");
                length = 2;
                break;
            }
            continue;
        default:
            continue;
        }
        html.append(begin + copied, i - copied);
        html += replacement;
        i += length - 1;
        copied = i + 1;
    }
    html.append(begin + copied, size - copied);
    // The replacements are ASCII, so they neither make nor split an emoji.
    return maybeEmoji ? emoji_replace(html, emoji_html_handler, nullptr) : html;
}

QString g_htmlAttr(const QString &value)
{
    QString html;
    html.reserve(value.size() + 8);
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '&':
            html += QLatin1String("&amp;");
            break;
        case '<':
            html += QLatin1String("&lt;");
            break;
        case '>':
            html += QLatin1String("&gt;");
            break;
        case '"':
            html += QLatin1String("&quot;");
            break;
        case '\'':
            html += QLatin1String("&#39;");
            break;
        default:
            html += c;
        }
    }
    return html;
}

QString g_fileUrl(const QString &path)
{
    return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded(QUrl::FullyEncoded));
}
