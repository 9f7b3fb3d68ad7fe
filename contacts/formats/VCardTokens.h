#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The TYPE tokens of vCard properties and the model's codes they stand for, one table per kind
// read both ways: what a card is written with reads back as the same code.
namespace vcardtokens {

struct Row {
    int code;
    const char *tokens; // comma-separated, as written
};

// Telephone types, most specific first: a card naming "home" and "fax" is a home fax.
const QList<Row> &phone();
// Instant-messaging services (the model's protocol codes).
const QList<Row> &protocol();
const QList<Row> &relation();
const QList<Row> &web();

// The tokens written for `code`, "" for a code the table lacks.
QString tokensOf(const QList<Row> &table, int code);

// The code of the first row whose every token is among `tokens`, leaving out `implied` (a token
// every property of the kind is taken to carry); `fallback` when no row matches.
int codeOfAll(const QList<Row> &table, const QStringList &tokens, const QString &implied, int fallback);

// The code of the first of `tokens`, in their order, that a one-token row names; `fallback` when
// none does.
int codeOfFirst(const QList<Row> &table, const QStringList &tokens, int fallback);

} // namespace vcardtokens
