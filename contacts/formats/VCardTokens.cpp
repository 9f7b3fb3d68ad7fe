/*
 * Holds fixed tables that pair the model's type codes with vCard TYPE tokens, and three lookups
 * over them. Each table is a function-local static, built on the first call and then shared by
 * reference. tokensOf goes from a code to tokens for writing; codeOfAll and codeOfFirst go from a
 * card's tokens back to a code for reading.
 */
#include "VCardTokens.h"

namespace vcardtokens {

const QList<Row> &phone()
{
    // "voice" is what a TEL is unless it says otherwise, so "home" alone reads as "home,voice".
    static const QList<Row> table { { 5, "home,fax" }, { 4, "work,fax" }, { 13, "fax" }, { 6, "pager" },
        { 9, "car" }, { 11, "isdn" }, { 2, "cell" }, { 1, "home,voice" }, { 3, "work,voice" } };
    return table;
}

const QList<Row> &protocol()
{
    static const QList<Row> table { { 1, "aim" }, { 2, "msn" }, { 3, "yahoo" }, { 4, "skype" }, { 5, "qq" },
        { 6, "googletalk" }, { 7, "icq" }, { 8, "jabber" }, { 9, "netmetting" }, { 10, "gadugadu" },
        { 11, "facebook" } };
    return table;
}

const QList<Row> &relation()
{
    static const QList<Row> table { { 1, "assistant" }, { 2, "brother" }, { 3, "child" }, { 4, "dompartner" },
        { 5, "father" }, { 6, "friend" }, { 7, "manager" }, { 8, "mother" }, { 9, "parent" },
        { 10, "partner" }, { 11, "ref" }, { 12, "relative" }, { 13, "sister" }, { 14, "spouse" } };
    return table;
}

const QList<Row> &web()
{
    static const QList<Row> table { { 1, "homepage" }, { 2, "blog" }, { 3, "profile" }, { 4, "home" },
        { 5, "work" }, { 6, "ftp" } };
    return table;
}

// Linear search: the first row with the code gives its tokens, and a code no row holds gives a
// null QString.
QString tokensOf(const QList<Row> &table, int code)
{
    for (const Row &row : table)
        if (row.code == code)
            return QString::fromLatin1(row.tokens);
    return QString();
}

int codeOfAll(const QList<Row> &table, const QStringList &tokens, const QString &implied, int fallback)
{
    for (const Row &row : table) {
        bool all = true;
        // Every token of the row must be present, except the implied one. With card tokens home
        // and fax, the first row matches and gives 5. With home alone, the fax rows fail and
        // home,voice matches, giving 1.
        for (const QString &token : QString::fromLatin1(row.tokens).split(QLatin1Char(',')))
            all = all && (token == implied || tokens.contains(token));
        if (all)
            return row.code;
    }
    return fallback;
}

int codeOfFirst(const QList<Row> &table, const QStringList &tokens, int fallback)
{
    // The card's tokens drive the outer loop, so their order decides and not the table's. Web
    // tokens work then home give 5. Each row is compared as one whole string.
    for (const QString &token : tokens)
        for (const Row &row : table)
            if (token == QLatin1String(row.tokens))
                return row.code;
    return fallback;
}

} // namespace vcardtokens
