#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What a contact card picture shows of a vCard's first card.
struct ct_info {
    QByteArray photo;
    QString name;
    QString title;
    QString org;
    QString birthday;
    QString email;
    QString address;
    QStringList phones;

    // From vCard text: the first card's FN, TITLE, ORG, BDAY, EMAIL, ADR (a later one replacing an
    // earlier), every TEL, and the PHOTO bytes. found is false when the text holds no card.
    static ct_info fromVCard(const QByteArray &vcf, bool *found);
    // The lines under the name, label and value: title and organization, birthday, the first
    // four phone numbers, e-mail, address; empty ones left out.
    QList<QPair<QString, QString>> lines() const;
};

// The 200 x 90 card picture (JPEG) of the vCard file at vcfPath, in the owner-only temporary folder
// of the message pages, made once per vCard path and reused; empty when the file cannot be read or
// holds no card. Callers check that the file exists.
QString vcard_thumbnail(const QString &vcfPath);
