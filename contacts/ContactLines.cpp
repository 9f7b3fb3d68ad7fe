/*
 * Turns a contact's entities into display text. Each formatter puts a label before the value: the
 * entity's custom label, or the name its type code has in the label tables. sections groups the
 * non-empty entity lists under their titles in a fixed order. nameLines gives the header lines:
 * the full name, the first nickname, the job title with the department, and the company.
 */
#include "ContactLines.h"

#include "LabelTables.h"

#include <QDateTime>
#include <QLocale>

namespace contactlines {

namespace {

QString label(const pim::Entity &entity, const QMap<int, QString> &labels)
{
    // A custom label in data3 wins over the type code. An unknown code gives an empty label, so
    // the line starts with ":".
    const QString custom = entity.text("data3");
    if (!custom.isEmpty())
        return custom;
    return labels.value(entity.values.value(QStringLiteral("data2")).toInt());
}

QString labelled(const pim::Entity &entity, const QMap<int, QString> &labels, const QString &value)
{
    return label(entity, labels) + QLatin1Char(':') + value;
}

} // namespace

QString phone(const pim::Entity &entity)
{
    return labelled(entity, pim::phoneTypeMap(), entity.text("data1"));
}

QString email(const pim::Entity &entity)
{
    return labelled(entity, pim::emailTypeMap(), entity.text("data1"));
}

QString relation(const pim::Entity &entity)
{
    return labelled(entity, pim::relTypeMap(), entity.text("data1"));
}

QString web(const pim::Entity &entity)
{
    return labelled(entity, pim::urlTypeMap(), entity.text("data1"));
}

QString dateText(const pim::Entity &date)
{
    // Text that does not parse as ISO 8601 shows as empty. The yyyy-MM-ddTHH:mm:ss form that
    // pim::dateText writes does parse.
    const QDateTime when = QDateTime::fromString(date.text("data1"), Qt::ISODate);
    if (!when.isValid())
        return QString();
    // A date in year 1604 has a day and month but no year, so it shows as, for example, "17 May"
    // in the system locale.
    if (when.date().year() == pim::kUnknownYear)
        return QLocale::system().toString(when.date(), QStringLiteral("d MMMM"));
    return QLocale::system().toString(when.date(), QLocale::ShortFormat);
}

QString event(const pim::Entity &entity)
{
    return labelled(entity, pim::eventTypeMap(), dateText(entity));
}

QString im(const pim::Entity &entity)
{
    // A custom protocol name in data6 wins over the protocol code in data5.
    QString protocol = entity.text("data6");
    if (protocol.isEmpty())
        protocol = pim::imProtocolMap().value(entity.values.value(QStringLiteral("data5")).toInt());
    return QStringLiteral("%1:%2(%3)").arg(label(entity, pim::imTypeMap()), entity.text("data1"), protocol);
}

QString organizationText(const pim::Entity &org)
{
    // Example: job title "Engineer", department "R&D" and company "Example Co" give "Engineer R&D
    // Example Co".
    QString value = org.text("data4");
    if (!org.text("data5").isEmpty())
        value += QLatin1Char(' ') + org.text("data5");
    if (!org.text("data1").isEmpty())
        value += QLatin1Char(' ') + org.text("data1");
    return value.trimmed();
}

QString organization(const pim::Entity &entity)
{
    return labelled(entity, pim::orgTypeMap(), organizationText(entity));
}

QString address(const pim::Entity &entity)
{
    // The address is HTML-escaped before its newlines become <br/>, so markup in it shows as plain
    // text.
    QString lines = entity.formattedAddr().toHtmlEscaped();
    lines.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
    return QStringLiteral("<b>%1</b><br/>%2").arg(label(entity, pim::addrTypeMap()).toHtmlEscaped(), lines);
}

QString notes(const pim::Entity &entity)
{
    return entity.text("data1");
}

QStringList nameLines(const pim::_Contact &contact)
{
    QStringList lines { contact.fullName };
    const QList<pim::Entity> nicknames = contact.entities.value(pim::ENTITY_NICKNAME);
    if (!nicknames.isEmpty() && !nicknames.first().text("data1").isEmpty())
        lines << QStringLiteral("\"%1\"").arg(nicknames.first().text("data1"));
    const QList<pim::Entity> orgs = contact.entities.value(pim::ENTITY_ORG);
    if (!orgs.isEmpty()) {
        const pim::Entity &org = orgs.first();
        // The department joins whatever line is last: the job title, or the nickname or full name
        // when there is no title.
        if (!org.text("data4").isEmpty())
            lines << org.text("data4");
        if (!org.text("data5").isEmpty())
            lines.last() += QStringLiteral(" - ") + org.text("data5");
        if (!org.text("data1").isEmpty())
            lines << org.text("data1");
    }
    return lines;
}

QList<Section> sections(const pim::_Contact &contact)
{
    struct Kind {
        const char *title;
        int type;
        QString (*format)(const pim::Entity &);
        int first; // organizations: the first one is in the name lines
    };
    static const Kind kinds[] = {
        { "Phone:", pim::ENTITY_PHONE, &phone, 0 },
        { "E-Mail:", pim::ENTITY_EMAIL, &email, 0 },
        { "Date:", pim::ENTITY_EVENT, &event, 0 },
        { "IM:", pim::ENTITY_IM, &im, 0 },
        { "Organization:", pim::ENTITY_ORG, &organization, 1 },
        { "Relationship:", pim::ENTITY_RELATION, &relation, 0 },
        { "Address:", pim::ENTITY_ADDRESS, &address, 0 },
        { "Website:", pim::ENTITY_URL, &web, 0 },
        { "Notes:", pim::ENTITY_NOTE, &notes, 0 },
    };
    QList<Section> out;
    for (const Kind &kind : kinds) {
        const QList<pim::Entity> list = contact.entities.value(kind.type);
        // Organizations skip their first entity, which the name lines already show, so a contact
        // with one organization gets no organization section. The third field marks the address
        // section, whose text is HTML.
        if (list.size() > kind.first)
            out << Section { QString::fromLatin1(kind.title), kind.format, kind.format == &address,
                list.mid(kind.first) };
    }
    return out;
}

} // namespace contactlines
