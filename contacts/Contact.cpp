/*
 * Helpers of the contact model. dateText brings a date value to one text form. Entity's methods
 * build a name, an address and a photo digest from its data keys, and comparePhoneLess orders
 * phones by their type code.
 */
#include "Contact.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>

namespace pim {

namespace {

int phonePriority(const Entity &phone)
{
    // A lower number sorts first; every unlisted code ties at 100.
    switch (phone.values.value(QStringLiteral("data2")).toInt()) {
    case 2: // Mobile
        return 10;
    case 12: // Main
        return 20;
    case 1: // Home
        return 30;
    case 3: // Work
        return 40;
    default:
        return 100;
    }
}

} // namespace

QString dateText(const QVariant &date)
{
    QDate day;
    QTime clock(0, 0);
    // A date-time keeps its clock fields, while a date alone gets midnight.
    if (date.userType() == QMetaType::QDateTime) {
        day = date.toDateTime().date();
        clock = date.toDateTime().time();
    } else if (date.userType() == QMetaType::QDate) {
        day = date.toDate();
    } else {
        // Read field by field rather than as a date-time, so that the computer's zone plays no part.
        static const QRegularExpression iso(
            QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,]\\d+)?)?"
                           "(?:Z|[+-]\\d{2}(?::?\\d{2})?)?)?$"));
        const QString text = date.toString();
        // Example: "1990-05-17T08:30:00.5+02:00" captures 1990, 05, 17, 08, 30 and 00, giving
        // "1990-05-17T08:30:00". "1990-05-17" leaves the time groups empty, and toInt turns them
        // into midnight.
        const QRegularExpressionMatch match = iso.match(text.trimmed());
        if (!match.hasMatch())
            return text;
        day = QDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        clock = QTime(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
        // "2023-02-30" matches the pattern but is no day of the calendar, so the text comes back
        // unchanged.
        if (!day.isValid() || !clock.isValid())
            return text;
    }
    // Reached only for an invalid date or date-time value, which gives an empty string.
    if (!day.isValid() || !clock.isValid())
        return QString();
    return day.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T')
        + clock.toString(QStringLiteral("HH:mm:ss"));
}

QString Entity::fullName() const
{
    // The prefix leads, then first, middle, last and suffix, following the key layout of
    // ENTITY_NAME.
    QString result = text("data5");
    for (const char *key : { "data2", "data4", "data3", "data6" }) {
        const QString part = text(key);
        if (!part.isEmpty())
            result += QLatin1Char(' ') + part;
    }
    return result.trimmed();
}

QString Entity::formattedAddr() const
{
    const QString street = text("data4");
    const QString city = text("data7");
    const QString state = text("data8");
    const QString postalCode = text("data9");
    const QString country = text("data10");

    // Example: street "1 Main St", city "Springfield", state "IL" and postal code "62701" give "1
    // Main St\nSpringfield, IL 62701". A postal code with no city and no state is left out.
    QString result = street;
    if (!state.isEmpty() || !city.isEmpty()) {
        result += QLatin1Char('\n');
        if (!city.isEmpty()) {
            result += city;
            if (!state.isEmpty() || !postalCode.isEmpty())
                result += QLatin1Char(',');
        }
        if (!state.isEmpty())
            result += QLatin1Char(' ') + state;
        if (!postalCode.isEmpty())
            result += QLatin1Char(' ') + postalCode;
    }
    if (!country.isEmpty())
        result += QLatin1Char('\n') + country;
    return result.trimmed();
}

QString Entity::photoHash() const
{
    return photoHash(values.value(QStringLiteral("data15")).toByteArray());
}

QString Entity::photoHash(const QByteArray &bytes)
{
    // The raw digest is Base64-encoded, not written as hex.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64());
}

QString _Contact::companyName() const
{
    for (const Entity &org : entities.value(ENTITY_ORG)) {
        const QString name = org.text("data1");
        // A name made only of blanks is skipped, but a name that is found is returned untrimmed.
        if (!name.trimmed().isEmpty())
            return name;
    }
    return QString();
}

bool comparePhoneLess(const Entity &a, const Entity &b)
{
    return phonePriority(a) < phonePriority(b);
}

} // namespace pim
