/*
 * Checks the organizer record types without a device: the MD5 key of calendar events and notes,
 * how an event's recurrence rule is parsed, the orderings used to sort calendars, events and
 * bookmarks, and bookmark counting in folder trees. Each _data table feeds its slot one row at a
 * time. initTestCase must run first, because event starts are built as local times in a zone that
 * differs from UTC, while the expected keys use UTC seconds.
 */
#include "common/TestSupport.h"
#include "organizer/Bookmark.h"
#include "organizer/Calendar.h"
#include "organizer/Notes.h"

#include <QtTest>
#include <algorithm>
#include <memory>

namespace {

QDateTime utc(qint64 msecs)
{
    // The result is in local time, so the key has to come from the epoch second and not from the
    // wall-clock fields; with Berlin set, the two differ by at least an hour.
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toLocalTime();
}

QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

} // namespace

class TestRecords : public QObject {
    Q_OBJECT

private slots:
    // Any zone other than UTC would do: the expected keys are computed from UTC seconds, so a zone
    // offset leaking into the key breaks every row.
    void initTestCase() { testsupport::setTimeZone("Europe/Berlin"); }

    void eventKey_data()
    {
        QTest::addColumn<qint64>("msecs");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("key");

        QTest::newRow("worked example") << qint64(10000) << QStringLiteral("abc\nSomewhere")
                                        << QStringLiteral("ce83c9fe2ac9e797b39ed55b25d8727b");
        // The key begins with four bytes holding the start in whole seconds since the epoch, least
        // significant byte first, so this byte string and the value on the next line must change
        // together.
        const QByteArray noon("\x40\x8b\xd9\x65", 4); // 2024-01-24 12:00:00 UTC, little-endian
        const qint64 noonMs = qint64(0x65d98b40) * 1000;
        QTest::newRow("Lunch") << noonMs << QStringLiteral("Lunch") << md5Hex(noon + "Lunch");
        QTest::newRow("Lunch with a location")
            << noonMs << QStringLiteral("Lunch\nCafe\nPark") << md5Hex(noon + "Lunch");
        QTest::newRow("Lunch, CR before LF")
            << noonMs << QStringLiteral("Lunch\r\nCafe") << md5Hex(noon + "Lunch\r");
        QTest::newRow("milliseconds never count")
            << noonMs + 999 << QStringLiteral("Lunch") << md5Hex(noon + "Lunch");
        // An empty title adds no bytes and the key is the hash of the four time bytes alone; a
        // summary that starts with a newline gives the same key.
        QTest::newRow("empty summary") << noonMs << QString() << md5Hex(noon);
        QTest::newRow("empty first line") << noonMs << QStringLiteral("\nCafe") << md5Hex(noon);
        // Non-ASCII titles are hashed as UTF-8, so é takes two bytes and the emoji four.
        QTest::newRow("UTF-8 title") << noonMs << QStringLiteral("Caf\u00e9 \U0001F600")
                                     << md5Hex(noon + QStringLiteral("Caf\u00e9 \U0001F600").toUtf8());
        // 2040-01-01 00:00:00 UTC is 2208988800 seconds: the low 32 bits, as a signed value, are negative.
        QTest::newRow("after 2038 wraps") << qint64(2208988800) * 1000 << QStringLiteral("x")
                                          << md5Hex(QByteArray("\x80\x7e\xaa\x83", 4) + "x");
        // A start one day before the epoch is a negative second count; as in the wrapped case
        // above, only its low 32 bits enter the key.
        QTest::newRow("before 1970") << qint64(-86400) * 1000 << QStringLiteral("x")
                                     << md5Hex(QByteArray("\x80\xae\xfe\xff", 4) + "x");
    }

    void eventKey()
    {
        QFETCH(qint64, msecs);
        QFETCH(QString, summary);
        QFETCH(QString, key);
        // The numbers and calendar name differ from those of `other` below, so the second
        // comparison also shows that they stay out of the key.
        _CalEvent event(1, 2, QStringLiteral("Home"));
        event.start = utc(msecs);
        event.summary = summary;
        QCOMPARE(QString::fromLatin1(event.toHash()), key);

        // Nothing but the start second and the title line enters the key.
        _CalEvent other(9, 8, QStringLiteral("Work"));
        other.start = event.start;
        other.summary = summary + QStringLiteral("\nElsewhere");
        other.end = event.start.addSecs(3600);
        other.description = QStringLiteral("notes");
        other.rrule = QStringLiteral("FREQ=DAILY");
        other.url = QStringLiteral("http://example.org/");
        other.allDay = 1;
        other.tz = QStringLiteral("Asia/Tokyo");
        // Appending "\nElsewhere" only adds a line, so a single-line summary keeps its title line
        // and the keys must match; multi-line rows skip this comparison.
        if (!summary.contains(QLatin1Char('\n')))
            QCOMPARE(other.toHash(), event.toHash());
    }

    void ruleDict_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QStringList>("pairs"); // key, value, key, value... in key order

        // Values are upper-cased ("weekly" becomes "WEEKLY"), and QMap iterates keys in sorted
        // order, which is why FREQ comes before INTERVAL here.
        QTest::newRow("weekly, interval 2")
            << QStringLiteral("FREQ=weekly;INTERVAL=2") << QStringList({ "FREQ", "WEEKLY", "INTERVAL", "2" });
        // Empty pieces and pieces without '=' are dropped, and the rest of the rule is still
        // parsed.
        QTest::newRow("double separator")
            << QStringLiteral("FREQ=DAILY;;X") << QStringList({ "FREQ", "DAILY" });
        // The rule is split only on ';' and '=', so a leading "RRULE:" stays part of the first
        // key.
        QTest::newRow("prefix joins the key")
            << QStringLiteral("RRULE:FREQ=DAILY") << QStringList({ "RRULE:FREQ", "DAILY" });
        QTest::newRow("spaces kept") << QStringLiteral("FREQ = DAILY") << QStringList({ "FREQ ", " DAILY" });
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("no equals sign") << QStringLiteral("FREQ;DAILY") << QStringList();
        // A repeated key overwrites the earlier value in the map.
        QTest::newRow("last one wins")
            << QStringLiteral("FREQ=DAILY;FREQ=YEARLY") << QStringList({ "FREQ", "YEARLY" });
        // Upper-casing uses the full Unicode mapping, so ß becomes the two letters SS and the
        // value grows by one character.
        QTest::newRow("Unicode upper case")
            << QStringLiteral("x=stra\u00dfe") << QStringList({ "X", "STRASSE" });
    }

    void ruleDict()
    {
        QFETCH(QString, rule);
        QFETCH(QStringList, pairs);
        _CalEvent event;
        event.rrule = rule;
        QStringList got;
        const QMap<QString, QString> dict = event.ruleDict();
        // Flattening the map into key, value pairs lets one QStringList comparison check both the
        // order and the content.
        for (auto it = dict.begin(); it != dict.end(); ++it)
            got << it.key() << it.value();
        QCOMPARE(got, pairs);
    }

    void calendarOrder()
    {
        QList<_Calendar> calendars { _Calendar(1, QStringLiteral("work")),
            _Calendar(2, QStringLiteral("Home")), _Calendar(3, QStringLiteral("Work")),
            _Calendar(4, QStringLiteral("\u00c4pfel")), _Calendar(5, QStringLiteral("zoo")) };
        // stable_sort keeps the input order of names that the comparator treats as equal, so
        // "work" stays ahead of "Work".
        std::stable_sort(calendars.begin(), calendars.end(), compareCalendarLess);
        QStringList names;
        for (const _Calendar &calendar : calendars)
            names << calendar.name;
        // Lower-cased code units, no locale: "ä" comes after "z".
        QCOMPARE(names, QStringList({ "Home", "work", "Work", "zoo", "\u00c4pfel" }));
        // Neither of the two differently cased names is less than the other; this is what lets the
        // stable sort keep their input order.
        QVERIFY(!compareCalendarLess(calendars[1], calendars[2]));
        QVERIFY(!compareCalendarLess(calendars[2], calendars[1]));
    }

    void eventOrder()
    {
        QList<_CalEvent> events;
        // -1 marks an event that keeps its default, invalid start; the other values are multiplied
        // by a million to give milliseconds.
        const qint64 starts[] = { 1000, -1, 3000, 2000, -1, 3000 };
        for (int i = 0; i < 6; ++i) {
            _CalEvent event(i + 1, 1, QString());
            if (starts[i] >= 0)
                event.start = utc(starts[i] * 1000000);
            events << event;
        }
        std::stable_sort(events.begin(), events.end(), compareCalEventLess);
        QList<qint64> ids;
        for (const _CalEvent &event : events)
            ids << event.id;
        // Newest first; equal starts and undated events keep their order, undated last.
        QCOMPARE(ids, QList<qint64>({ 3, 6, 4, 1, 2, 5 }));
        // Events 3 and 6 share a start and neither is less than the other; the last check shows
        // the same for the two undated events.
        QVERIFY(!compareCalEventLess(events[0], events[1]));
        QVERIFY(!compareCalEventLess(events[4], events[5]));
    }

    void noteKey_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("otherTitle");
        QTest::addColumn<QString>("otherContent");
        QTest::addColumn<bool>("sameKey");
        QTest::addColumn<bool>("sameNote");

        // The two notes are built with different device names and ids, and "equal" still expects
        // sameNote, so sameNote looks only at title and content.
        QTest::newRow("equal") << QString("a") << QString("<b>x</b>") << QString("a") << QString("<b>x</b>")
                               << true << true;
        // "a"+"bc" and "ab"+"c" join to the same bytes, so the keys collide while sameNote still
        // tells the notes apart.
        QTest::newRow("run together")
            << QString("a") << QString("bc") << QString("ab") << QString("c") << true << false;
        QTest::newRow("one character")
            << QString("a") << QString("bc") << QString("a") << QString("bd") << false << false;
        QTest::newRow("case") << QString("A") << QString("bc") << QString("a") << QString("bc") << false
                              << false;
    }

    void noteKey()
    {
        QFETCH(QString, title);
        QFETCH(QString, content);
        QFETCH(QString, otherTitle);
        QFETCH(QString, otherContent);
        QFETCH(bool, sameKey);
        QFETCH(bool, sameNote);
        _Notes a(QStringLiteral("dev"), QStringLiteral("1"));
        a.title = title;
        a.content = content;
        _Notes b(QStringLiteral("other"), QStringLiteral("2"));
        b.title = otherTitle;
        b.content = otherContent;
        // The key is the hex MD5 of the title and content joined with no separator and encoded as
        // UTF-8.
        QCOMPARE(QString::fromLatin1(a.toHash()), md5Hex((title + content).toUtf8()));
        QCOMPARE(a.toHash() == b.toHash(), sameKey);
        QCOMPARE(a.sameNote(b), sameNote);
    }

    void bookmarkCount()
    {
        // F holds bookmark a, the empty folder E and folder S; S holds bookmarks b and c.
        auto folder = std::make_unique<_Bookmark>(nullptr, true, "F", QString(), 0, "1", 1);
        auto *a = new _Bookmark(folder.get(), false, "a", "http://a/", 0, "2", 2);
        auto *empty = new _Bookmark(folder.get(), true, "E", QString(), 1, "3", 3);
        auto *sub = new _Bookmark(folder.get(), true, "S", QString(), 2, "4", 4);
        auto *b = new _Bookmark(sub, false, "b", "http://b/", 0, "5", 5);
        auto *c = new _Bookmark(sub, false, "c", "http://c/", 1, "6", 6);
        folder->children << a << empty << sub;
        sub->children << b << c;
        // Only non-folder nodes are counted, nested levels included: a, plus b and c inside S,
        // gives 3; an empty folder and a plain bookmark both give 0.
        QCOMPARE(folder->bookmarkCount(), 3);
        QCOMPARE(sub->bookmarkCount(), 2);
        QCOMPARE(empty->bookmarkCount(), 0);
        QCOMPARE(a->bookmarkCount(), 0);
    }

    void bookmarkOrder_data()
    {
        QTest::addColumn<int>("orderA");
        QTest::addColumn<QString>("titleA");
        QTest::addColumn<int>("orderB");
        QTest::addColumn<QString>("titleB");
        QTest::addColumn<int>("expected"); // 1: a first, -1: b first, 0: neither

        // The order field decides first: 2 is below 10, so a comes first even though its title "z"
        // sorts after "a".
        QTest::newRow("order first") << 2 << QString("z") << 10 << QString("a") << 1;
        // With equal order the titles are compared by code unit: 'B' is 0x42 and 'a' is 0x61, so B
        // comes first.
        QTest::newRow("code units: B before a") << 0 << QString("a") << 0 << QString("B") << -1;
        QTest::newRow("equal") << 3 << QString("x") << 3 << QString("x") << 0;
    }

    void bookmarkOrder()
    {
        QFETCH(int, orderA);
        QFETCH(QString, titleA);
        QFETCH(int, orderB);
        QFETCH(QString, titleB);
        QFETCH(int, expected);
        _Bookmark a(nullptr, false, titleA, QString(), orderA, QString(), 1);
        // b is a folder and a is not; the expected results show that the folder flag plays no part
        // in these rows.
        _Bookmark b(nullptr, true, titleB, QString(), orderB, QString(), 2);
        // Checking both directions separates "a first", "b first" and "neither less" with a single
        // expected value.
        QCOMPARE(compareBookmarkLess(&a, &b), expected == 1);
        QCOMPARE(compareBookmarkLess(&b, &a), expected == -1);
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
