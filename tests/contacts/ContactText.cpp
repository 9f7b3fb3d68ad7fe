/*
 * Turns the compact contact texts described in ContactText.h into pim::Entity and pim::_Contact
 * values, and turns them back into text for comparisons. entity splits off the "type:" prefix,
 * then reads comma-separated "key=value" pairs whose value prefix decides whether it is stored as
 * text, an integer or bytes. contact splits on '|' and files each parsed entity under its type.
 * entityText and contactText go the other way, writing keys in numeric order so that a parsed
 * contact and one read back from storage give the same text.
 */
#include "ContactText.h"

#include <algorithm>

namespace contacttext {

pim::Entity entity(const QString &spec, int *type)
{
    pim::Entity e;
    // Without a colon indexOf gives -1, so mid(0) makes the whole spec the body.
    const int colon = spec.indexOf(QLatin1Char(':'));
    if (type)
        *type = spec.left(colon).toInt();
    // A backslash before a comma keeps the comma in the value.
    const QString body = QString(spec.mid(colon + 1)).replace(QStringLiteral("\\,"), QStringLiteral("\x01"));
    // SkipEmptyParts lets "3:" give an entity with no values and ignores a trailing comma.
    for (const QString &pair : body.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString key = pair.section(QLatin1Char('='), 0, 0);
        // section(…, 1) keeps everything after the first '=', so "1=a=b" gives "a=b". The
        // placeholder turns back into a comma only after the split on commas is done.
        const QString value = pair.section(QLatin1Char('='), 1).replace(QChar(1), QLatin1Char(','));
        if (key == QLatin1String("@")) {
            e.srcId = value;
            continue;
        }
        QVariant v = value;
        // For example, "#2" becomes the integer 2, "b:abc" the bytes "abc", and "555" stays a
        // string.
        if (value.startsWith(QLatin1Char('#')))
            v = value.mid(1).toInt();
        else if (value.startsWith(QLatin1String("b:")))
            v = value.mid(2).toUtf8();
        e.values.insert(QStringLiteral("data") + key, v);
    }
    return e;
}

pim::_Contact contact(const QString &spec)
{
    const QStringList parts = spec.split(QLatin1Char('|'));
    pim::_Contact c(0, QString(), parts.first());
    for (int i = 1; i < parts.size(); ++i) {
        int type = 0;
        const pim::Entity e = entity(parts[i], &type);
        // Entities of one type keep the order they have in the spec.
        c.entities[type].append(e);
    }
    return c;
}

QString entityText(int type, const pim::Entity &e)
{
    QList<int> numbers;
    for (const QString &key : e.values.keys())
        numbers << key.mid(4).toInt();
    std::sort(numbers.begin(), numbers.end());
    QStringList pairs;
    for (int n : numbers) {
        const QVariant v = e.values.value(QStringLiteral("data%1").arg(n));
        QString text = v.type() == QVariant::ByteArray
            ? QStringLiteral("b:") + QString::fromUtf8(v.toByteArray())
            : v.toString();
        // Empty bytes would otherwise print as a bare "b:".
        if (v.type() == QVariant::ByteArray && v.toByteArray().isEmpty())
            text.clear();
        // The photo hash in data4 is replaced by "hash" only when it equals photoHash(), so a
        // stale hash still shows its own text.
        if (type == pim::ENTITY_PHOTO && n == 4 && text == e.photoHash())
            text = QStringLiteral("hash");
        if (!text.isEmpty())
            pairs << QStringLiteral("%1=%2").arg(n).arg(text);
    }
    // The srcId always comes last, after the numbered values.
    if (!e.srcId.isEmpty())
        pairs << QStringLiteral("@=") + e.srcId;
    return QStringLiteral("%1:").arg(type) + pairs.join(QLatin1Char(','));
}

QString contactText(const QString &fullName, const QMap<int, QList<pim::Entity>> &entities)
{
    QStringList parts { fullName };
    // The map gives types in ascending order, so the output is independent of insertion order.
    for (auto it = entities.cbegin(); it != entities.cend(); ++it) {
        for (const pim::Entity &e : it.value())
            parts << entityText(it.key(), e);
    }
    return parts.join(QLatin1Char('|'));
}

} // namespace contacttext
