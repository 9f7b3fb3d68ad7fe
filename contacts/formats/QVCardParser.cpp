/*
 * parse feeds the bytes to the CARD grammar, whose callbacks build cards in a shared
 * _ParseContext. BEGIN opens a card, and each property inside one is appended with its parameters.
 * Its value arrives next through the data callback, and an error drops the property still in
 * progress. _Property then turns the raw value into text by its CHARSET and undoes the escapes.
 * The writing side encodes values as quoted-printable or base64 and joins properties into one
 * card, folding each line.
 */
#include "QVCardParser.h"

#include "CardParser.h"

#include <QDebug>
#include <QTextCodec>

namespace {

// hasProperty says the last property of the last card still waits for its value. inCard keeps
// lines outside BEGIN and END out of every card.
struct _ParseContext {
    QList<QVCardParser::Card> *cards = nullptr;
    bool inCard = false;
    bool hasProperty = false;
};

QString latin1(const char *text)
{
    return text ? QString::fromLatin1(text) : QString();
}

void propHandler(void *userData, const char *name, const char **params)
{
    auto *context = static_cast<_ParseContext *>(userData);
    const QString propertyName = latin1(name);
    // Any new line, even one that is dropped, ends the wait of the previous property.
    context->hasProperty = false;
    if (propertyName.compare(QLatin1String("BEGIN"), Qt::CaseInsensitive) == 0) {
        context->cards->append(QVCardParser::Card());
        context->inCard = true;
        return;
    }
    if (propertyName.compare(QLatin1String("END"), Qt::CaseInsensitive) == 0) {
        context->inCard = false;
        return;
    }
    if (!context->inCard)
        return;
    QVCardParser::_Property property;
    property.name = propertyName;
    // params holds names and values in turns and ends with a null name.
    for (int i = 0; params[i]; i += 2) {
        const QString key = latin1(params[i]);
        const QString value = latin1(params[i + 1]);
        auto it = property.params.find(key);
        // For a repeated parameter, an empty value adds nothing and the first non-empty one needs
        // no leading comma, so ";TYPE;TYPE=work;TYPE=home" yields "work,home".
        if (it == property.params.end()) {
            property.params.insert(key, value);
        } else if (!value.isEmpty()) {
            // In place: a card may repeat one parameter hundreds of thousands of times.
            if (!it->isEmpty())
                it->append(QLatin1Char(','));
            it->append(value);
        }
    }
    context->cards->last().append(property);
    context->hasProperty = true;
}

void dataHandler(void *userData, const char *data, int len)
{
    auto *context = static_cast<_ParseContext *>(userData);
    if (!context->hasProperty)
        return;
    // An empty chunk ends the property, so no later data can overwrite its value.
    if (len == 0) {
        context->hasProperty = false;
        return;
    }
    // The value is kept as raw bytes; decoding waits for toString.
    context->cards->last().last().value = QByteArray(data, len);
}

void errorHandler(void *userData, int line)
{
    auto *context = static_cast<_ParseContext *>(userData);
    // A property whose value was malformed goes with its line.
    if (context->hasProperty)
        context->cards->last().removeLast();
    context->hasProperty = false;
    qWarning() << "vCard: malformed line" << line << "skipped";
}

QString unescape(const QString &text, QStringList *parts)
{
    QString current;
    bool escaped = false;
    for (const QChar c : text) {
        if (escaped) {
            // An escaped n or N is a line break. Any other escaped character stands for itself, so
            // "\," gives a comma and "\\" a backslash.
            current += (c == QLatin1Char('n') || c == QLatin1Char('N')) ? QChar(QLatin1Char('\n')) : c;
            escaped = false;
        } else if (c == QLatin1Char('\\')) {
            escaped = true;
        } else if (parts && c == QLatin1Char(';')) {
            parts->append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // A backslash at the very end has nothing to escape and is kept.
    if (escaped)
        current += QLatin1Char('\\');
    return current;
}

} // namespace

QString QVCardParser::_Property::param(const QString &key) const
{
    // A linear walk, since QMap lookup compares keys with case.
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return QString();
}

bool QVCardParser::_Property::hasParam(const QString &key) const
{
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString QVCardParser::_Property::toString() const
{
    const QString charset = param(QStringLiteral("CHARSET"));
    if (!charset.isEmpty()) {
        if (QTextCodec *codec = QTextCodec::codecForName(charset.toLatin1()))
            return codec->toUnicode(value);
    }
    // Never the machine's locale: a card reads the same on every machine.
    QTextCodec::ConverterState state;
    // MIB 106 is UTF-8. The converter state counts invalid bytes and bytes left over from a
    // sequence cut short. Either one sends the whole value to Latin-1, which accepts any byte.
    const QString utf8 = QTextCodec::codecForMib(106)->toUnicode(value.constData(), value.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0 ? utf8 : QString::fromLatin1(value);
}

QString QVCardParser::_Property::text() const
{
    return unescape(toString(), nullptr);
}

QStringList QVCardParser::_Property::values() const
{
    QStringList parts;
    const QString last = unescape(toString(), &parts);
    // So values() on "a;b;" gives a and b, and on an empty value an empty list.
    if (!last.isEmpty())
        parts.append(last);
    return parts;
}

QList<QVCardParser::Card> QVCardParser::parse(const QByteArray &data)
{
    QList<Card> cards;
    _ParseContext context;
    context.cards = &cards;
    CARD_Parser *parser = CARD_ParserCreate(nullptr);
    // Without a parser no card can be read, and the empty list is returned.
    if (!parser)
        return cards;
    CARD_SetUserData(parser, &context);
    CARD_SetPropHandler(parser, propHandler);
    CARD_SetDataHandler(parser, dataHandler);
    CARD_SetErrorHandler(parser, errorHandler);
    // The grammar reads bytes. A file saved in UTF-16 or UTF-32 says so by its byte-order mark
    // and is read as the UTF-8 of its text; a UTF-8 mark is only passed over, as the bytes of a
    // value may be in another CHARSET that a round trip through text would spoil.
    QByteArray text;
    const char *bytes = data.constData();
    int size = data.size();
    if (data.startsWith("\xEF\xBB\xBF")) {
        bytes += 3;
        size -= 3;
    } else if (QTextCodec *codec = QTextCodec::codecForUtfText(data, nullptr)) {
        text = codec->toUnicode(data).toUtf8();
        // The converted text may still start with the mark, which the grammar must not see.
        if (text.startsWith("\xEF\xBB\xBF"))
            text.remove(0, 3);
        bytes = text.constData();
        size = text.size();
    }
    CARD_Parse(parser, bytes, size, 1);
    CARD_ParserFree(parser);
    return cards;
}

QByteArray QVCardParser::encodeQuoted(const QByteArray &data, int width)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(data.size() * 3);
    int count = 0;
    for (const char ch : data) {
        const unsigned char b = static_cast<unsigned char>(ch);
        // The "=" and every byte outside printable ASCII, space included, become =XX with
        // upper-case hex digits.
        if (b == '=' || b < 0x21 || b > 0x7E) {
            out += '=';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
            count += 3;
        } else {
            out += ch;
            count += 1;
        }
        // With a non-zero width, a soft break follows once the line reaches width − 3. For width
        // 76 the line is at most 72 before a three-character token, so it reaches 75, and the "="
        // makes 76. The blank after CR LF is the fold that unfolding removes.
        if (width != 0 && count >= width - 3) {
            out += "=\r\n ";
            count = 0;
        }
    }
    return out;
}

QByteArray QVCardParser::encodeBase64(const QByteArray &data, int width)
{
    const QByteArray text = data.toBase64();
    QByteArray out;
    // Chunks of width characters are joined by CR LF and a blank; width has to be positive for the
    // loop to advance.
    for (int i = 0; i < text.size(); i += width) {
        if (i > 0)
            out += "\r\n ";
        out += text.mid(i, width);
    }
    return out;
}

namespace {

// One logical line, folded: no physical line over 75 octets, a fold never inside a UTF-8
// sequence; a continuation line starts with one blank, which unfolding removes.
void appendFolded(QByteArray &out, const QByteArray &line)
{
    constexpr int kWidth = 75;
    int start = 0;
    int room = kWidth;
    // The first physical line holds 75 octets and each continuation 74, since its leading blank
    // counts.
    while (line.size() - start > room) {
        int cut = start + room;
        // Never inside a UTF-8 sequence, nor inside a quoted-printable "=XX", whose "=" at a line
        // end would read as a soft break.
        while (cut > start + 3
            && ((static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80 || line[cut - 1] == '='
                || line[cut - 2] == '='))
            --cut;
        // The cut never moves closer than three octets to the line's start, so each pass makes
        // progress.
        out += line.mid(start, cut - start);
        out += "\r\n ";
        start = cut;
        room = kWidth - 1;
    }
    out += line.mid(start);
    out += "\r\n";
}

} // namespace

QByteArray QVCardParser::vcard2Bytes(const QList<_Property> &properties)
{
    QByteArray out = "BEGIN:VCARD\r\n";
    for (const _Property &property : properties) {
        QByteArray line = property.name.toLatin1();
        for (auto it = property.params.cbegin(); it != property.params.cend(); ++it)
            line += ';' + it.key().toLatin1() + '=' + it.value().toLatin1();
        line += ':';
        line += property.value;
        appendFolded(out, line);
    }
    out += "END:VCARD\r\n";
    return out;
}
