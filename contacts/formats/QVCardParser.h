#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Reads vCard files into cards of properties, and writes one card's lines.
class QVCardParser {
public:
    // One property: its name as written (group prefix included), its parameters by name (a
    // parameter without "=" has an empty value; a repeated one keeps every value, joined by
    // commas) and its value with the transfer encoding removed.
    class _Property {
    public:
        // The value as text: in the CHARSET the property names, else UTF-8 when the bytes are
        // valid UTF-8, else Latin-1.
        QString toString() const;
        // The text with the escapes of vCard 3.0 undone ("\n" a line break, "\," a comma, ...).
        QString text() const;
        // The text split at unescaped semicolons, escapes undone; an empty last part is left out.
        QStringList values() const;
        // A parameter by name, any ASCII case; empty when absent.
        QString param(const QString &name) const;
        bool hasParam(const QString &name) const;

        QString name;
        QMap<QString, QString> params;
        QByteArray value;
    };
    using Card = QList<_Property>;

    // The cards of a whole file, in file order. A byte-order mark says how its text is stored
    // (UTF-8, UTF-16 or UTF-32, either byte order); without one the bytes are read as they are.
    // Never fails: a malformed line is skipped (and logged by its number), the rest is read.
    QList<Card> parse(const QByteArray &data);

    static QByteArray encodeQuoted(const QByteArray &data, int width);
    static QByteArray encodeBase64(const QByteArray &data, int width);
    // BEGIN:VCARD, the properties, END:VCARD, each line ended by CR LF and folded at 75 octets
    // without splitting a UTF-8 sequence. Values must hold no line break.
    static QByteArray vcard2Bytes(const QList<_Property> &properties);
};
