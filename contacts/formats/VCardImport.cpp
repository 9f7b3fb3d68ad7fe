#include "VCardImport.h"

#include "BuiltInLabels.h"
#include "VCardTokens.h"
#include "foundation/ErrorText.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <stdexcept>

namespace {

// In the order the card names them, each once: where a card names several types the first one
// that means something wins, the same in every run.
class Tokens {
public:
    void insert(const QString &token)
    {
        if (!seen.contains(token)) {
            seen.insert(token);
            ordered.append(token);
        }
    }
    bool contains(const QString &token) const { return seen.contains(token); }
    const QStringList &inOrder() const { return ordered; }

private:
    QSet<QString> seen;
    QStringList ordered;
};

const QString kData[] = { QString(), QStringLiteral("data1"), QStringLiteral("data2"),
    QStringLiteral("data3"), QStringLiteral("data4"), QStringLiteral("data5"), QStringLiteral("data6"),
    QStringLiteral("data7"), QStringLiteral("data8"), QStringLiteral("data9"), QStringLiteral("data10"),
    QStringLiteral("data11"), QStringLiteral("data12"), QStringLiteral("data13"), QStringLiteral("data14"),
    QStringLiteral("data15") };

// The property's TYPE as a set of lower-case tokens: comma lists, repeated TYPE parameters and
// the bare parameters of vCard 2.1 ("TEL;HOME;VOICE").
Tokens typeTokens(const QVCardParser::_Property &property)
{
    static const QSet<QString> notTypes { "encoding", "charset", "value", "quoted-printable", "base64", "b",
        "8bit", "language" };
    Tokens tokens;
    for (auto it = property.params.cbegin(); it != property.params.cend(); ++it) {
        const QString key = it.key().toLower();
        if (key == QLatin1String("type")) {
            for (const QString &token : it.value().split(QLatin1Char(','), Qt::SkipEmptyParts))
                tokens.insert(token.trimmed().toLower());
        } else if (it.value().isEmpty() && !notTypes.contains(key)) {
            tokens.insert(key);
        }
    }
    return tokens;
}

// The type code the card names, or, where it names none (-1), the one assumed. Our own cards name
// none for the types vCard has no word for (a main phone, other, a label of the user's own).
void setTypeCode(pim::Entity &e, int named, int assumed)
{
    e.values.insert(kData[2], named >= 0 ? named : assumed);
    e.typeAssumed = named < 0;
}

int phoneCode(const Tokens &tokens)
{
    return vcardtokens::codeOfAll(vcardtokens::phone(), tokens.inOrder(), QStringLiteral("voice"), -1);
}

// A date in any form the vCard versions allow (extended 1985-04-12 or basic 19850412, with or
// without a time, a fraction and a zone; without a year --0412 or --04-12) becomes a date-time
// holding the date and clock fields as written: a zone never moves a birthday to another day. A
// date without a year gets the model's unknown year. What names no day (1985, 1985-04, --04,
// ---12, a time alone, free text) stays text, so nothing is lost.
QVariant dateValue(const QString &text)
{
    static const QRegularExpression form(QStringLiteral(
        "^(?:(\\d{4})(-?)(\\d{2})\\2(\\d{2})|--(\\d{2})-?(\\d{2}))"
        "(?:T(\\d{2})(?::?(\\d{2})(?::?(\\d{2})(?:[.,](\\d+))?)?)?(?:Z|[+-]\\d{2}(?::?\\d{2})?)?)?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return text;
    const bool withYear = !match.captured(1).isEmpty();
    const QDate date(withYear ? match.captured(1).toInt() : pim::kUnknownYear,
        match.captured(withYear ? 3 : 5).toInt(), match.captured(withYear ? 4 : 6).toInt());
    const QString fraction = QString(match.captured(10) + QStringLiteral("00")).left(3);
    const QTime time(
        match.captured(7).toInt(), match.captured(8).toInt(), match.captured(9).toInt(), fraction.toInt());
    if (!date.isValid() || !time.isValid())
        return text;
    return QDateTime(date, time);
}

// The name the table below matches: without its group prefix, in upper case.
QString plainName(const QVCardParser::_Property &property)
{
    return property.name.mid(property.name.indexOf(QLatin1Char('.')) + 1).toUpper();
}

bool isDate(const QString &name)
{
    return name == QLatin1String("BDAY") || name == QLatin1String("X-EVENT")
        || name == QLatin1String("X-ABDATE");
}

// Whether this reader gets the value of the property: a date that reads as one, any other value
// that says something.
bool understood(const QString &name, const QVCardParser::_Property &property)
{
    if (isDate(name))
        return dateValue(property.text()).userType() == QMetaType::QDateTime;
    return !property.value.isEmpty();
}

// vCard 4.0 gives one value in several forms (in other languages, a date also as text) as
// properties of one name sharing an ALTID, and they count as one value. The first form this reader
// understands stands for the value (the first of all when it understands none); the positions of
// the others are returned, to be passed over.
QSet<int> otherForms(const QVCardParser::Card &card, const QStringList &names)
{
    struct Chosen {
        int index;
        bool understood;
    };
    QHash<QPair<QString, QString>, Chosen> chosen;
    QSet<int> others;
    for (int i = 0; i < card.size(); ++i) {
        // Parameter values are case-insensitive unless a property says otherwise.
        const QString altId = card[i].param(QStringLiteral("ALTID")).toLower();
        if (altId.isEmpty())
            continue;
        const auto key = qMakePair(names[i], altId);
        auto it = chosen.find(key);
        if (it == chosen.end()) {
            chosen.insert(key, { i, understood(names[i], card[i]) });
        } else if (!it->understood && understood(names[i], card[i])) {
            others.insert(it->index);
            *it = { i, true };
        } else {
            others.insert(i);
        }
    }
    return others;
}

pim::Entity &firstOf(pim::_Contact &contact, int type)
{
    QList<pim::Entity> &list = contact.entities[type];
    if (list.isEmpty())
        list.append(pim::Entity());
    return list.first();
}

pim::Entity &newOf(pim::_Contact &contact, int type)
{
    QList<pim::Entity> &list = contact.entities[type];
    list.append(pim::Entity());
    return list.last();
}

void setComponents(pim::Entity &e, const QStringList &parts, std::initializer_list<int> keys)
{
    int i = 0;
    for (int key : keys) {
        if (i >= parts.size())
            break;
        if (key > 0)
            e.values.insert(kData[key], parts[i]);
        ++i;
    }
}

// The group's X-ABLabel: a built-in label gives the code, any other text is the custom label.
void applyLabel(pim::Entity &e, int type, const QString &label)
{
    if (label.isEmpty())
        return;
    int code = 0;
    e.typeAssumed = false;
    if (pim::builtInLabelCode(type, label, code)) {
        e.values.insert(kData[2], code);
    } else {
        e.values.insert(kData[2], 0);
        e.values.insert(kData[3], label);
    }
}

} // namespace

void VCardImport::initialize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        g_raise(file.errorString());
    const QByteArray data = file.readAll();
    file.close();
    cards = QVCardParser().parse(data);
    current = 0;
    if (cards.isEmpty())
        g_raise(tr("IDS_VCARD_FILE_HOLDS_NO_CONTACTS"));
}

pim::_Contact VCardImport::nextContact()
{
    return contactFromCard(cards.at(current++));
}

pim::_Contact VCardImport::contactFromCard(const QVCardParser::Card &card)
{
    // Labels of item groups ("item1.X-ABLabel"), by lower-case group name.
    QHash<QString, QString> labels;
    for (const QVCardParser::_Property &property : card) {
        const int dot = property.name.indexOf(QLatin1Char('.'));
        if (dot > 0
            && property.name.mid(dot + 1).compare(QLatin1String("X-ABLabel"), Qt::CaseInsensitive) == 0)
            labels.insert(property.name.left(dot).toLower(), property.text());
    }

    QStringList names;
    names.reserve(card.size());
    for (const QVCardParser::_Property &property : card)
        names << plainName(property);
    const QSet<int> passedOver = otherForms(card, names);

    pim::_Contact contact;
    QString formattedName;
    for (int i = 0; i < card.size(); ++i) {
        if (passedOver.contains(i))
            continue;
        const QVCardParser::_Property &property = card[i];
        const int dot = property.name.indexOf(QLatin1Char('.'));
        const QString &name = names[i];
        const QString label = dot > 0 ? labels.value(property.name.left(dot).toLower()) : QString();

        if (name == QLatin1String("N")) {
            pim::Entity &e = firstOf(contact, pim::ENTITY_NAME);
            setComponents(e, property.values(), { 3, 2, 4, 5, 6 });
        } else if (name == QLatin1String("FN")) {
            formattedName = property.text();
        } else if (name == QLatin1String("PHOTO")) {
            firstOf(contact, pim::ENTITY_PHOTO).values.insert(kData[15], property.value);
        } else if (name == QLatin1String("TEL")) {
            pim::Entity &e = newOf(contact, pim::ENTITY_PHONE);
            e.values.insert(kData[1], property.text());
            setTypeCode(e, phoneCode(typeTokens(property)), 2);
            applyLabel(e, pim::ENTITY_PHONE, label);
        } else if (name == QLatin1String("EMAIL")) {
            pim::Entity &e = newOf(contact, pim::ENTITY_EMAIL);
            e.values.insert(kData[1], property.text());
            const Tokens tokens = typeTokens(property);
            setTypeCode(e,
                tokens.contains(QStringLiteral("work"))       ? 2
                    : tokens.contains(QStringLiteral("home")) ? 1
                                                              : -1,
                1);
            applyLabel(e, pim::ENTITY_EMAIL, label);
        } else if (name == QLatin1String("NICKNAME")) {
            firstOf(contact, pim::ENTITY_NICKNAME).values.insert(kData[1], property.text());
        } else if (name == QLatin1String("BDAY")) {
            pim::Entity &e = newOf(contact, pim::ENTITY_EVENT);
            e.values.insert(kData[1], dateValue(property.text()));
            e.values.insert(kData[2], 3);
        } else if (name == QLatin1String("X-EVENT") || name == QLatin1String("X-ABDATE")) {
            pim::Entity &e = newOf(contact, pim::ENTITY_EVENT);
            e.values.insert(kData[1], dateValue(property.text()));
            e.values.insert(kData[2], typeTokens(property).contains(QStringLiteral("anniversary")) ? 1 : 0);
            applyLabel(e, pim::ENTITY_EVENT, label);
        } else if (name == QLatin1String("CATEGORIES")) {
            firstOf(contact, pim::ENTITY_GROUP).values.insert(kData[2], property.text());
        } else if (name == QLatin1String("X-IM")) {
            pim::Entity &e = newOf(contact, pim::ENTITY_IM);
            setTypeCode(e, -1, 1); // its TYPE names the service, never home or work
            e.values.insert(kData[1], property.text());
            const int protocol
                = vcardtokens::codeOfFirst(vcardtokens::protocol(), typeTokens(property).inOrder(), -1);
            if (protocol >= 0)
                e.values.insert(kData[5], protocol);
        } else if (name == QLatin1String("NOTE")) {
            firstOf(contact, pim::ENTITY_NOTE).values.insert(kData[1], property.text());
        } else if (name == QLatin1String("ORG")) {
            setComponents(firstOf(contact, pim::ENTITY_ORG), property.values(), { 1, 5 });
        } else if (name == QLatin1String("TITLE")) {
            firstOf(contact, pim::ENTITY_ORG).values.insert(kData[4], property.text());
        } else if (name == QLatin1String("X-REL") || name == QLatin1String("X-ABRELATEDNAMES")) {
            pim::Entity &e = newOf(contact, pim::ENTITY_RELATION);
            e.values.insert(kData[1], property.text());
            e.values.insert(kData[2],
                vcardtokens::codeOfFirst(vcardtokens::relation(), typeTokens(property).inOrder(), 0));
            applyLabel(e, pim::ENTITY_RELATION, label);
        } else if (name == QLatin1String("ADR")) {
            pim::Entity &e = newOf(contact, pim::ENTITY_ADDRESS);
            const QStringList parts = property.values();
            setComponents(e, parts, { 0, 0, 4, 7, 8, 9, 10 });
            // The model has street lines only: the post-office box and the extended address
            // (where some address books put the whole address) go before the street, one a line.
            QStringList street;
            for (int i = 0; i < 3 && i < parts.size(); ++i)
                if (!parts[i].isEmpty())
                    street << parts[i];
            if (!street.isEmpty())
                e.values.insert(kData[4], street.join(QLatin1Char('\n')));
            const Tokens tokens = typeTokens(property);
            setTypeCode(e,
                tokens.contains(QStringLiteral("home"))       ? 1
                    : tokens.contains(QStringLiteral("work")) ? 2
                                                              : -1,
                0);
            applyLabel(e, pim::ENTITY_ADDRESS, label);
            e.values.insert(kData[1], e.formattedAddr());
        } else if (name == QLatin1String("URL")) {
            pim::Entity &e = newOf(contact, pim::ENTITY_URL);
            e.values.insert(kData[1], property.text());
            e.values.insert(
                kData[2], vcardtokens::codeOfFirst(vcardtokens::web(), typeTokens(property).inOrder(), 0));
            applyLabel(e, pim::ENTITY_URL, label);
        }
    }

    // A card whose N names nobody is kept under its formatted name, as the given name, so that
    // the full name still comes from the name entity. A company's card is not: it carries the
    // company's name there because a card must have a formatted name, and it is the company's
    // contact without a name, as the device and the archive keep it, which the merge finds by what
    // it holds rather than a person named after the company. Only a formatted name that is the
    // company's own is left out, the organization keeping it; one that names anything else is the
    // contact's only name, also on a card that asks to be shown as the company (X-ABShowAs), which
    // the model has no place for.
    const QString company = contact.companyName();
    const bool companyCard = !company.isEmpty() && formattedName.trimmed() == company.trimmed();
    if (contact.entities.value(pim::ENTITY_NAME).value(0).fullName().isEmpty() && !companyCard
        && !formattedName.trimmed().isEmpty())
        firstOf(contact, pim::ENTITY_NAME).values.insert(kData[2], formattedName);
    if (contact.entities.contains(pim::ENTITY_NAME)) {
        pim::Entity &name = firstOf(contact, pim::ENTITY_NAME);
        contact.fullName = name.fullName();
        name.values.insert(kData[1], contact.fullName);
    }
    return contact;
}
