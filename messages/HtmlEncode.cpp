#include "HtmlEncode.h"

#include "messages/Emoji.h"
#include "shell/WebSettings.h"

#include <QRegularExpression>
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
    QString html = text;
    html.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    html.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    html.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    static const QRegularExpression lineEnd(QStringLiteral("\r?\n"));
    html.replace(lineEnd, QStringLiteral("<br/>"));
    return emoji_replace(html, emoji_html_handler, nullptr);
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
