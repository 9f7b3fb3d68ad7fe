#pragma once

#include "AbsImport.h"
#include "QVCardParser.h"

#include <QCoreApplication>

// Reads a vCard file (2.1, 3.0, one or many cards), one contact per card. Property and parameter
// names are matched in any ASCII case; a group prefix ("item1.TEL") is ignored for matching and
// the group's X-ABLabel gives the entity's label.
class VCardImport : public AbsImport {
    Q_DECLARE_TR_FUNCTIONS(VCardImport)
public:
    // Raises when the file cannot be read, and when it holds no card at all.
    void initialize(const QString &path) override;
    int total() override { return cards.size(); }
    bool hasNext() override { return current < cards.size(); }
    pim::_Contact nextContact() override;
    void uninitialize() override { }

    static pim::_Contact contactFromCard(const QVCardParser::Card &card);

private:
    QList<QVCardParser::Card> cards;
    int current = 0;
};
