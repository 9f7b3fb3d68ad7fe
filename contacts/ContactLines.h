#pragma once

#include "Contact.h"

#include <QList>
#include <QString>
#include <QStringList>

// What a contact says as text, built once for the contact view, the HTML export and the printed
// card: the lines beside the photo and the titled sections below them.
namespace contactlines {

// "label:value" lines, one per entity, plain text (the consumer escapes them), except address(),
// which gives a rich-text fragment with every outside text escaped.
QString phone(const pim::Entity &entity);
QString email(const pim::Entity &entity);
QString event(const pim::Entity &entity);
QString im(const pim::Entity &entity);
QString organization(const pim::Entity &entity);
QString relation(const pim::Entity &entity);
QString address(const pim::Entity &entity);
QString web(const pim::Entity &entity);
QString notes(const pim::Entity &entity);

// A date entity's day as the system's locale writes it; a date known without its year shows its
// day and month only, never the placeholder year. "" for a value that is no date.
QString dateText(const pim::Entity &date);

// An organization's title, department and company on one line, empty parts left out.
QString organizationText(const pim::Entity &org);

// The lines beside the photo: the full name, the first nickname in quotes, the first
// organization's title (its department after " - ") and its company.
QStringList nameLines(const pim::_Contact &contact);

struct Section {
    QString title;
    QString (*format)(const pim::Entity &);
    bool markup; // the lines are rich text whose outside texts are escaped
    QList<pim::Entity> entities;
};

// The titled sections in their order, each with its entities, empty ones left out; the first
// organization stands in the name lines, not here.
QList<Section> sections(const pim::_Contact &contact);

} // namespace contactlines
