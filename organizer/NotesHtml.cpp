/*
 * Turns a note into a standalone HTML page and a file name for it. cleanBody is a single
 * left-to-right scan of the content that keeps text, keeps only listed formatting elements and
 * attributes, drops scripts and embedded documents with their content, and leaves every kept
 * element closed and properly nested. readTag parses one tag at a time, and decodeEntities
 * resolves character references in its attribute values before safeHref and safeStyle judge them.
 * document wraps the cleaned body in an XHTML page, and fileName builds a name from the note's
 * source id and summary.
 */
#include "NotesHtml.h"

#include "foundation/DataFolders.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QVector>

namespace noteshtml {

namespace {

// Elements whose content is code or a separate document: dropped with everything inside.
const QSet<QString> &droppedWithContent()
{
    static const QSet<QString> names { "script", "style", "iframe", "frame", "frameset", "object", "embed",
        "applet", "noscript", "noembed", "noframes", "template", "title", "textarea", "xmp", "svg", "math",
        "head" };
    return names;
}

const QSet<QString> &allowedElements()
{
    // Elements kept with their content; any other element loses its tags but keeps its text.
    static const QSet<QString> names { "div", "p", "br", "span", "b", "i", "u", "strike", "ul", "ol", "li",
        "font", "a" };
    return names;
}

bool allowedAttribute(const QString &element, const QString &name)
{
    if (name == QLatin1String("style") || name == QLatin1String("dir") || name == QLatin1String("align"))
        return true;
    if (element == QLatin1String("font"))
        return name == QLatin1String("color") || name == QLatin1String("face")
            || name == QLatin1String("size");
    if (element == QLatin1String("a"))
        return name == QLatin1String("href");
    return false;
}

// Character references in attribute values, so that a scheme or a url() cannot hide behind them.
QString decodeEntities(const QString &value)
{
    // The trailing semicolon is optional, so "&amp" and "&amp;" both become "&".
    static const QRegularExpression reference(QStringLiteral("&(#[0-9]+|#[xX][0-9a-fA-F]+|[a-zA-Z]+);?"));
    QString out;
    int last = 0;
    QRegularExpressionMatchIterator it = reference.globalMatch(value);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += value.midRef(last, m.capturedStart() - last);
        const QString body = m.captured(1);
        // Starts as the whole reference, so a name not listed below, such as "&copy;", is kept
        // unchanged.
        QString replacement = m.captured(0);
        if (body.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const uint code = body.startsWith(QLatin1String("#x"), Qt::CaseInsensitive)
                ? body.mid(2).toUInt(&ok, 16)
                : body.mid(1).toUInt(&ok, 10);
            // Zero, a number past the last Unicode code point, or one that does not parse becomes
            // U+FFFD rather than vanishing; "&#x3A;" becomes ":".
            replacement
                = ok && code > 0 && code <= 0x10FFFF ? QString::fromUcs4(&code, 1) : QString(QChar(0xFFFD));
        } else {
            const QString name = body.toLower();
            if (name == QLatin1String("amp"))
                replacement = QStringLiteral("&");
            else if (name == QLatin1String("lt"))
                replacement = QStringLiteral("<");
            else if (name == QLatin1String("gt"))
                replacement = QStringLiteral(">");
            else if (name == QLatin1String("quot"))
                replacement = QStringLiteral("\"");
            else if (name == QLatin1String("apos"))
                replacement = QStringLiteral("'");
            else if (name == QLatin1String("colon"))
                replacement = QStringLiteral(":");
            else if (name == QLatin1String("tab") || name == QLatin1String("newline"))
                replacement = QString();
            else if (name == QLatin1String("nbsp"))
                replacement = QString(QChar(0xA0));
        }
        out += replacement;
        last = m.capturedEnd();
    }
    out += value.midRef(last);
    return out;
}

bool safeHref(const QString &value)
{
    QString compact;
    for (const QChar c : value) {
        if (c.unicode() > 0x20)
            compact += c;
    }
    return compact.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || compact.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
        || compact.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive);
}

// Inline styles stay for their look; one that can load something or run an expression goes.
bool safeStyle(const QString &value)
{
    const QString lower = value.toLower();
    // A plain substring test on the lowercased value: "color:red" stays, while "background:url(x)"
    // drops the whole style attribute, as does any other mention of these words.
    return !lower.contains(QLatin1String("url")) && !lower.contains(QLatin1String("expression"))
        && !lower.contains(QLatin1String("@import")) && !lower.contains(QLatin1Char('\\'))
        && !lower.contains(QLatin1String("behavior")) && !lower.contains(QLatin1String("binding"));
}

bool isNameChar(QChar c)
{
    // The colon admits prefixed names such as "o:p", which are then matched whole against the
    // lists.
    return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char(':');
}

struct Tag {
    QString name;
    bool end = false;
    bool selfClosing = false;
    // Name and value pairs in source order, names lowercased and values already entity-decoded.
    QVector<QPair<QString, QString>> attributes;
};

// Reads a tag starting at html[pos] == '<' (followed by a letter or '/'+letter); pos ends after '>'.
Tag readTag(const QString &html, int &pos)
{
    Tag tag;
    const int n = html.size();
    ++pos;
    if (pos < n && html.at(pos) == QLatin1Char('/')) {
        tag.end = true;
        ++pos;
    }
    const int nameStart = pos;
    while (pos < n && isNameChar(html.at(pos)))
        ++pos;
    tag.name = html.mid(nameStart, pos - nameStart).toLower();
    // Each pass consumes at least one character, so the loop ends at ">" or at the end of the
    // input.
    while (pos < n) {
        const QChar c = html.at(pos);
        if (c == QLatin1Char('>')) {
            ++pos;
            break;
        }
        if (c.isSpace() || c == QLatin1Char('/')) {
            // Only a "/" directly before ">" marks the tag self-closing; any other "/" is skipped
            // like a space.
            if (c == QLatin1Char('/') && pos + 1 < n && html.at(pos + 1) == QLatin1Char('>'))
                tag.selfClosing = true;
            ++pos;
            continue;
        }
        const int attrStart = pos;
        // A name ends at whitespace, "=", ">" or "/"; a "=" met first gives an empty name, whose
        // value is still read and then dropped.
        while (pos < n && !html.at(pos).isSpace() && html.at(pos) != QLatin1Char('=')
            && html.at(pos) != QLatin1Char('>') && html.at(pos) != QLatin1Char('/'))
            ++pos;
        const QString name = html.mid(attrStart, pos - attrStart).toLower();
        while (pos < n && html.at(pos).isSpace())
            ++pos;
        QString value;
        if (pos < n && html.at(pos) == QLatin1Char('=')) {
            ++pos;
            while (pos < n && html.at(pos).isSpace())
                ++pos;
            if (pos < n && (html.at(pos) == QLatin1Char('"') || html.at(pos) == QLatin1Char('\''))) {
                const QChar quote = html.at(pos++);
                // A quoted value may hold ">" and spaces; with no closing quote it runs to the end
                // of the input, which also ends the tag.
                const int end = html.indexOf(quote, pos);
                const int stop = end < 0 ? n : end;
                value = html.mid(pos, stop - pos);
                pos = end < 0 ? n : end + 1;
            } else {
                const int valueStart = pos;
                while (pos < n && !html.at(pos).isSpace() && html.at(pos) != QLatin1Char('>'))
                    ++pos;
                value = html.mid(valueStart, pos - valueStart);
            }
        }
        if (!name.isEmpty())
            tag.attributes.append({ name, decodeEntities(value) });
    }
    return tag;
}

} // namespace

QString cleanBody(const QString &html)
{
    QString out;
    out.reserve(html.size());
    // Allowed elements written as open and not yet closed, innermost last.
    QStringList open;
    const int n = html.size();
    int pos = 0;
    while (pos < n) {
        const QChar c = html.at(pos);
        if (c != QLatin1Char('<')) {
            const int next = html.indexOf(QLatin1Char('<'), pos);
            const int stop = next < 0 ? n : next;
            QString text = html.mid(pos, stop - pos);
            // Text is copied as it stands, references included, with only ">" escaped; each "<" is
            // handled by the branches below.
            text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
            out += text;
            pos = stop;
            continue;
        }
        const QChar next = pos + 1 < n ? html.at(pos + 1) : QChar();
        if (html.midRef(pos, 4) == QLatin1String("<!--")) {
            const int end = html.indexOf(QLatin1String("-->"), pos + 4);
            // An unclosed comment drops the rest of the input.
            pos = end < 0 ? n : end + 3;
            continue;
        }
        // Declarations and processing instructions such as "<!DOCTYPE ...>" are skipped up to the
        // next ">".
        if (next == QLatin1Char('!') || next == QLatin1Char('?')) {
            const int end = html.indexOf(QLatin1Char('>'), pos);
            pos = end < 0 ? n : end + 1;
            continue;
        }
        const bool endTag = next == QLatin1Char('/');
        const QChar first = endTag ? (pos + 2 < n ? html.at(pos + 2) : QChar()) : next;
        // A "<" or "</" not followed by a letter is text and is written as "&lt;", so "a < b"
        // stays readable.
        if (!first.isLetter()) {
            out += QLatin1String("&lt;");
            ++pos;
            continue;
        }
        const Tag tag = readTag(html, pos);
        if (!tag.end && droppedWithContent().contains(tag.name)) {
            // A self-closing dropped element has no content to skip.
            if (tag.selfClosing)
                continue;
            // Everything up to the element's own end tag goes, whatever it looks like.
            static const QString closePrefix = QStringLiteral("</");
            int search = pos;
            int end = -1;
            while ((end = html.indexOf(closePrefix + tag.name, search, Qt::CaseInsensitive)) >= 0) {
                const int after = end + 2 + tag.name.size();
                // The match must end the name: for "script" a "</scripts" is passed over and the
                // search goes on after it; the search ignores case, matching the lowercased tag
                // name.
                if (after >= n || !isNameChar(html.at(after)))
                    break;
                search = after;
            }
            if (end < 0) {
                // With no end tag the rest of the input is dropped.
                pos = n;
            } else {
                const int close = html.indexOf(QLatin1Char('>'), end);
                pos = close < 0 ? n : close + 1;
            }
            continue;
        }
        if (!allowedElements().contains(tag.name))
            continue;
        if (tag.end) {
            // An end tag closes its latest open match and everything opened after it, so
            // "<b><i>x</b>" becomes "<b><i>x</i></b>"; one with no open match is dropped.
            const int at = open.lastIndexOf(tag.name);
            if (at < 0)
                continue;
            while (open.size() > at)
                out += QLatin1String("</") + open.takeLast() + QLatin1Char('>');
            continue;
        }
        out += QLatin1Char('<') + tag.name;
        for (const auto &attribute : tag.attributes) {
            if (!allowedAttribute(tag.name, attribute.first))
                continue;
            if (attribute.first == QLatin1String("href") && !safeHref(attribute.second))
                continue;
            if (attribute.first == QLatin1String("style") && !safeStyle(attribute.second))
                continue;
            out += QLatin1Char(' ') + attribute.first + QLatin1String("=\"")
                + attribute.second.toHtmlEscaped() + QLatin1Char('"');
        }
        if (tag.name == QLatin1String("br")) {
            // br is written self-closed for the XHTML page and never pushed, so a later "</br>"
            // finds no match and is dropped.
            out += QLatin1String(" />");
            continue;
        }
        out += QLatin1Char('>');
        open.append(tag.name);
    }
    // Whatever is still open is closed at the end, innermost first.
    while (!open.isEmpty())
        out += QLatin1String("</") + open.takeLast() + QLatin1Char('>');
    return out;
}

QString document(const _Notes &note)
{
    // The meta policy lets no resource load and allows only inline styles; the title is escaped
    // and the body cleaned before both go in.
    return QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                          "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                          "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
                          "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
                          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                          "style-src 'unsafe-inline'\" />\n"
                          "<title>%1</title></head><body>\n")
               .arg(note.title.toHtmlEscaped())
        + cleanBody(note.content) + QStringLiteral("</body></html>");
}

QString fileName(const _Notes &note)
{
    const QString srcId = g_stripRefusedChars(note.srcId);
    const QString summary = g_stripRefusedChars(note.summary);
    // At most 20 UTF-16 units of the summary; when the 20th is a high surrogate only 19 are kept,
    // so an emoji starting there is left out whole. An empty summary gives "srcId-.html".
    int keep = qMin(20, summary.size());
    if (keep > 0 && summary.at(keep - 1).isHighSurrogate())
        --keep; // never half a character
    return srcId + QLatin1Char('-') + summary.left(keep) + QStringLiteral(".html");
}

} // namespace noteshtml
