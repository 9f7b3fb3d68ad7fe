/*
 * Converts text between precomposed characters and the decomposed sequences of a fixed table. The
 * table's entries are loaded once into a hash keyed by the precomposed character. A second hash
 * groups the same entries by their first unit, then by their length, for the way back. utf8mac_to
 * expands each known character in turn, while utf8mac_from tries the longest match at each
 * position.
 */
#include "Utf8Mac.h"

#include <QHash>
#include <QList>

namespace {

struct S4 {
    int count = 0;
    unsigned short ch = 0;
    unsigned short units[4] = { 0, 0, 0, 0 };
};

struct Utf8MacEntry {
    unsigned short key;
    int count;
    unsigned short units[4];
};

const Utf8MacEntry kEntries[] = {
#include "Utf8MacTable.inc"
};

const QHash<unsigned short, S4> &utf8mac_tpl()
{
    // Built once, on the first call, and shared by every later call.
    static const QHash<unsigned short, S4> tpl = [] {
        QHash<unsigned short, S4> table;
        table.reserve(int(sizeof kEntries / sizeof kEntries[0]));
        for (const Utf8MacEntry &e : kEntries) {
            S4 s;
            s.count = e.count;
            s.ch = e.key;
            for (int i = 0; i < 4; ++i)
                s.units[i] = e.units[i];
            // When a key appears twice, insert keeps the later entry.
            table.insert(e.key, s);
        }
        return table;
    }();
    return tpl;
}

// The entries whose decomposition starts with one unit, by length (index 0 holds one-unit ones).
struct comp1 {
    QList<S4> lists[4];
};

const QHash<unsigned short, comp1> &utf8mac_comp()
{
    static const QHash<unsigned short, comp1> tpl1 = [] {
        QHash<unsigned short, comp1> table;
        for (const S4 &s : utf8mac_tpl())
            table[s.units[0]].lists[s.count - 1].append(s);
        return table;
    }();
    return tpl1;
}

int lengthToZero(const QString &text)
{
    const int zero = text.indexOf(QChar(0));
    return zero < 0 ? text.size() : zero;
}

} // namespace

QString utf8mac_to(QString text)
{
    const QHash<unsigned short, S4> &tpl = utf8mac_tpl();
    const int n = lengthToZero(text);
    QString out;
    // Room for growth, for example 15 units for n = 10; out still grows past this if needed.
    out.reserve(n + n / 2);
    for (int i = 0; i < n; ++i) {
        const unsigned short c = text.at(i).unicode();
        const auto it = tpl.constFind(c);
        if (it == tpl.constEnd()) {
            out.append(QChar(c));
            continue;
        }
        for (int k = 0; k < it->count; ++k)
            out.append(QChar(it->units[k]));
    }
    return out;
}

QString utf8mac_from(QString text)
{
    const QHash<unsigned short, comp1> &tpl1 = utf8mac_comp();
    const int n = lengthToZero(text);
    QString out;
    out.reserve(n);
    int i = 0;
    while (i < n) {
        const unsigned short c = text.at(i).unicode();
        const auto it = tpl1.constFind(c);
        int matched = 0;
        if (it != tpl1.constEnd()) {
            // Longest entries first; one-unit entries are never applied, since they would turn
            // ordinary characters such as ";" or "`" into look-alikes.
            for (int len = 4; len >= 2 && !matched; --len) {
                // Lengths that would run past n are skipped: with n = 5 and i = 3, only length 2
                // is tried.
                if (n - i < len)
                    continue;
                for (const S4 &s : it->lists[len - 1]) {
                    int k = 1;
                    // Starts at k = 1 because units[0] already equals c by the hash lookup.
                    while (k < len && text.at(i + k).unicode() == s.units[k])
                        ++k;
                    if (k == len) {
                        out.append(QChar(s.ch));
                        matched = len;
                        break;
                    }
                }
            }
        }
        if (!matched) {
            out.append(QChar(c));
            matched = 1;
        }
        // For example, a base and one mark matched as length 2 move i on by 2.
        i += matched;
    }
    return out;
}
