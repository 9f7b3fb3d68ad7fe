/*
 * Runs ExportCalendarThread through exportTo and checks what it writes. exportTo builds a
 * ProgressForm with a ProgressLog, runs the worker behind the form, and collects the message boxes
 * it showed. The output is checked three ways: byte by byte after masking, by the judge helper
 * that parses the file into JSON, and per event through icalEvent. Two translators are installed.
 * m_translator supplies the English text. CancelOnStatus counts lookups of the exporting-status
 * text and cancels the form at a chosen count. init resets that count, and exportTo ties the hook
 * to one form only for one run. Each export goes into its own numbered folder, so a folder listing
 * shows exactly what one run left behind.
 */
#include "ExportTestSupport.h"
#include "organizer/ExportCalendarThread.h"
#include "resources/Resources.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QTranslator>
#include <QtTest>

using namespace exporttest;

namespace {

// Cancels from inside the worker when it asks for its status text the n-th time, so that the cancel
// lands at a known record: the record in hand is finished, the next one is not started.
class CancelOnStatus : public QTranslator {
public:
    // Set by exportTo for one export and reset to null afterwards, so lookups made outside a run
    // never cancel anything.
    ProgressForm *form = nullptr;
    // Source text whose lookups are counted; initTestCase sets it to the exporting-status
    // identifier.
    QByteArray key;
    // Count at which to cancel. seen is pre-incremented to at least 1 before the comparison, so 0
    // never matches and leaves cancelling off.
    int at = 0;
    // Mutable because translate is const yet must count.
    mutable int seen = 0;
    bool isEmpty() const override { return false; }
    // Always returns a null string, so Qt goes on to the next installed translator, which gives
    // the real English text; this one only observes.
    QString translate(const char *, const char *source, const char *, int) const override
    {
        // With at = 1 the first status lookup cancels. The flag is set at once so the worker sees
        // it. The cancel slot is queued, so it runs later in the form's own thread rather than
        // inside this call.
        if (form && key == source && ++seen == at) {
            form->canceled = true;
            QMetaObject::invokeMethod(form, "cancel", Qt::QueuedConnection);
        }
        return QString();
    }
};

// Events are in the "Home" calendar and last 5400 seconds: a 14:30 start ends at 16:00, matching
// the DTEND lines expected below. An invalid start yields an invalid end, which is how undated
// events are made.
_CalEvent makeEvent(const QString &summary, const QDateTime &start)
{
    _CalEvent event(0, 1, QStringLiteral("Home"));
    event.summary = summary;
    event.start = start;
    event.end = start.isValid() ? start.addSecs(5400) : QDateTime();
    return event;
}

// The file with the export's own moment and identifiers put aside.
QByteArray masked(QByteArray bytes)
{
    const QRegularExpression stamp(QStringLiteral("DTSTAMP:\\d{8}T\\d{6}Z"));
    // Matches a version-4 UUID in upper-case hex, the shape the exporter gives each event; DTSTAMP
    // must be a UTC basic-format time.
    const QRegularExpression uid(
        QStringLiteral("UID:[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
    QString text = QString::fromUtf8(bytes);
    text.replace(stamp, QStringLiteral("DTSTAMP:*"));
    text.replace(uid, QStringLiteral("UID:*"));
    return text.toUtf8();
}

} // namespace

class TestCalendarExport : public QObject {
    Q_OBJECT

    QTranslator m_translator;
    CancelOnStatus m_cancel;
    // Removed with the test object, taking every exported file with it.
    QTemporaryDir m_dir;
    int m_serial = 0;
    // Each call makes a new folder named 1, 2, 3, ... so that a folder's file list reflects one
    // export only.
    QString freshPath(const QString &name)
    {
        const QString folder = m_dir.filePath(QString::number(++m_serial));
        QDir().mkpath(folder);
        return folder + QLatin1Char('/') + name;
    }

    // Exports behind a form; the boxes shown go to `boxes`.
    int exportTo(const QList<_CalEvent> &events, const QString &path, ProgressLog **log = nullptr,
        QList<MessageBoxSeam::Box> *boxes = nullptr)
    {
        ProgressForm form(QStringLiteral("Export"));
        auto progress = std::make_unique<ProgressLog>(form);
        // The hook stays inert unless a test has set m_cancel.at.
        m_cancel.form = &form;
        // Pre-answers the next box with Yes; on the cancel path that box is the Question that
        // progressAndCancel expects.
        MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
        ExportCalendarThread worker(events, path, &form);
        // Tests expect 1 after a finished export and 0 after a cancel or a write failure.
        const int result = runBehindForm(form, worker);
        // Detached before the form goes out of scope, so later lookups never touch a destroyed
        // form.
        m_cancel.form = nullptr;
        const auto shown = MessageBoxSeam::takeShown();
        // Leaves no queued answer or shown box for the next export.
        MessageBoxSeam::clear();
        if (boxes)
            *boxes = shown;
        // The log is handed to the caller only on request; otherwise the unique_ptr destroys it
        // here.
        if (log)
            *log = progress.release();
        return result;
    }

private slots:
    void initTestCase()
    {
        tr_initResources();
        QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));
        // m_cancel is installed after m_translator, and Qt searches the most recently installed
        // translator first. The hook therefore sees every lookup before the real text is found.
        QCoreApplication::installTranslator(&m_translator);
        QCoreApplication::installTranslator(&m_cancel);
        m_cancel.key = "IDS_EXPORTING_CALENDAR_ITEMS";
        MessageBoxSeam::enable();
        // A fixed zone and default locale keep the local DTSTART/DTEND values the same on every
        // machine.
        testsupport::setTimeZone("Europe/Berlin");
        QLocale::setDefault(QLocale::c());
    }

    void init()
    {
        // Per-test reset: no boxes or answers, and no armed cancel.
        MessageBoxSeam::clear();
        m_cancel.at = 0;
        m_cancel.seen = 0;
    }

    // Read back by python3-icalendar, every text equals the record's (line breaks as LF).
    void readBackByIcalendar_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("description");

        QTest::newRow("plain") << QString("Lunch") << QString("Cafe") << QString("Soup");
        QTest::newRow("commas and semicolons") << QString("a, b; c") << QString("x;y,z") << QString(";,;");
        // Not a backslash before an "n": the judge's own reader takes "\\n" for a line break.
        QTest::newRow("backslashes") << QString("C:\\temp\\x") << QString("\\") << QString("end\\");
        QTest::newRow("lone CR") << QString("a\rb") << QString("c\rd") << QString("e\rf");
        QTest::newRow("line feeds") << QString("t") << QString("l") << QString("one\ntwo\r\nthree\n");
        // Long enough to force folding at 75 octets; the location is one character shorter to vary
        // where the fold falls.
        QTest::newRow("200 characters") << QString(200, QLatin1Char('x')) << QString(199, QLatin1Char('y'))
                                        << QString(200, QLatin1Char('z'));
        QTest::newRow("non-Latin scripts") << QString("\u6771\u4eac \u041c\u043e\u0441\u043a\u0432\u0430")
                                           << QString("\u05d9\u05e8\u05d5\u05e9\u05dc\u05d9\u05dd")
                                           << QString("\u0928\u092e\u0938\u094d\u0924\u0947 ").repeated(30);
        QTest::newRow("emoji") << QString("\U0001F382 Party") << QString("\U0001F3E0")
                               << QString("\U0001F600").repeated(40);
        // Null strings: the properties must still read back as empty text.
        QTest::newRow("empty") << QString() << QString() << QString();
        QTest::newRow("control characters") << QString::fromUtf16(u"a\0b\x1b[1mc", 8) << QString("\x07x\x7f")
                                            << QString::fromUtf16(u"tab\tkept\x0c\x01\0end", 14);
        QTest::newRow("quotes and markup") << QString("\"quoted\" 'single'") << QString("<b>&amp;</b>")
                                           << QString("<script>alert(1)</script>\n\"x\"");
        // Two-byte and four-byte characters repeated 2000 times check that folding never splits a
        // UTF-8 sequence.
        QTest::newRow("2,000-character lines")
            << QString(2000, QLatin1Char('x')) << QString("\u00e9").repeated(2000)
            << QString("\U0001F600").repeated(2000);
    }

    void readBackByIcalendar()
    {
        QFETCH(QString, title);
        QFETCH(QString, location);
        QFETCH(QString, description);

        // 18:45:10 plus the 5400 seconds from makeEvent gives the 20:15:10 end checked below.
        const QDateTime start(QDate(2031, 7, 4), QTime(18, 45, 10));
        _CalEvent event = makeEvent(title + QLatin1Char('\n') + location, start);
        event.description = description;
        event.rrule = QStringLiteral("FREQ=MONTHLY;INTERVAL=3");
        // The second event has no dates, no rule and a one-line summary, so start, end, location
        // and rrule must all read back as null.
        _CalEvent bare = makeEvent(title, QDateTime());
        const QString path = freshPath(QStringLiteral("cal.ics"));
        QCOMPARE(exportTo({ event, bare }, path), 1);

        const QJsonObject found = judge(QStringLiteral("ical"), path).object();
        QCOMPARE(found.value("prodid").toString(),
            QStringLiteral("-//Tessivarune Ltd//Tessivarune Vantoline for Mac//EN"));
        // No physical line may exceed iCalendar's 75-octet limit, and every line must end in CRLF.
        QVERIFY(found.value("longest").toInt() <= 75);
        QVERIFY(!found.value("bare_lf").toBool());
        QCOMPARE(found.value("controls").toInt(), 0);
        const QJsonArray events = found.value("events").toArray();
        QCOMPARE(events.size(), 2);
        // Line breaks come back as LF; the control characters iCalendar forbids are left out.
        const auto lines = [](QString text) {
            return text.replace(QLatin1String("\r\n"), QLatin1String("\n"))
                .replace(QLatin1Char('\r'), QLatin1Char('\n'))
                .remove(QRegularExpression(QStringLiteral("[\\x00-\\x08\\x0b-\\x1f\\x7f]")));
        };
        const QJsonObject first = events[0].toObject();
        QCOMPARE(first.value("summary").toString(), lines(title));
        QCOMPARE(first.value("location").toString(), lines(location));
        QCOMPARE(first.value("description").toString(), lines(description));
        QCOMPARE(first.value("start").toString(), QStringLiteral("2031-07-04T18:45:10"));
        QCOMPARE(first.value("end").toString(), QStringLiteral("2031-07-04T20:15:10"));
        QCOMPARE(first.value("rrule").toString(), QStringLiteral("FREQ=MONTHLY;INTERVAL=3"));
        // The stamp is the moment of the export, in UTC.
        const QDateTime stamp = QDateTime::fromString(first.value("stamp").toString(), Qt::ISODate);
        // Allows ten minutes of difference between the stamp and now.
        QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTimeUtc())) < 600);
        const QJsonObject second = events[1].toObject();
        QVERIFY(second.value("start").isNull());
        QVERIFY(second.value("end").isNull());
        QVERIFY(second.value("location").isNull());
        QVERIFY(second.value("rrule").isNull());
        // Each event gets its own UID, even within one export.
        QVERIFY(first.value("uid").toString() != second.value("uid").toString());
    }

    void eventBytes_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("rrule");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray head("BEGIN:VEVENT\r\nDTSTART:20150301T143000\r\nDTEND:20150301T160000\r\n"
                              "DTSTAMP:20240102T030405Z\r\n");
        const QByteArray tail("UID:ABC\r\nEND:VEVENT\r\n");
        // Only the first two summary lines are used, so "Third line" is dropped. Description
        // breaks are escaped as \n, and the rule's semicolon is written unescaped.
        QTest::newRow("rule, location, two description lines")
            << QString("Lunch\nCafe\nThird line") << QString("a\nb") << QString("FREQ=WEEKLY;INTERVAL=2")
            << head
                + "RRULE:FREQ=WEEKLY;INTERVAL=2\r\nSUMMARY:Lunch\r\nLOCATION:Cafe\r\nDESCRIPTION:a\\nb\r\n"
                + tail;
        // A one-line summary gives no LOCATION line, but DESCRIPTION is written even when empty.
        QTest::newRow("one line, no rule") << QString("Lunch") << QString() << QString()
                                           << head + "SUMMARY:Lunch\r\nDESCRIPTION:\r\n" + tail;
        // A trailing CRLF yields a second, empty line, so LOCATION appears with no value.
        QTest::newRow("title then a line break")
            << QString("Lunch\r\n") << QString() << QString()
            << head + "SUMMARY:Lunch\r\nLOCATION:\r\nDESCRIPTION:\r\n" + tail;
        // Each é is two octets. "SUMMARY:" (8) plus 33 × 2 makes 74 octets, and a 34th would make
        // 76, so the line breaks there. The continuation starts with a space and carries the other
        // 7.
        QTest::newRow("folded at 75 octets, never inside a character")
            << QString("\u00e9").repeated(40) << QString() << QString()
            << head + "SUMMARY:" + QString("\u00e9").repeated(33).toUtf8() + "\r\n "
                + QString("\u00e9").repeated(7).toUtf8() + "\r\nDESCRIPTION:\r\n" + tail;
        // A rule is one line: a break in it must not start a property of its own.
        QTest::newRow("control characters and a break in the rule")
            << QString::fromUtf16(u"a\0b", 3) << QString("x\x1by") << QString("FREQ=DAILY\r\nATTENDEE:x\x7f")
            << head + "RRULE:FREQ=DAILYATTENDEE:x\r\nSUMMARY:ab\r\nDESCRIPTION:xy\r\n" + tail;
    }

    void eventBytes()
    {
        QFETCH(QString, summary);
        QFETCH(QString, description);
        QFETCH(QString, rrule);
        QFETCH(QByteArray, expected);
        _CalEvent event = makeEvent(summary, QDateTime(QDate(2015, 3, 1), QTime(14, 30)));
        event.description = description;
        event.rrule = rrule;
        const QDateTime stamp(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
        // Stamp and UID are passed in, so the output is fully fixed bytes.
        QCOMPARE(ExportCalendarThread::icalEvent(event, stamp, QStringLiteral("ABC")), expected);
    }

    void wholeFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("events");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray header(
            "BEGIN:VCALENDAR\r\nPRODID:-//Tessivarune Ltd//Tessivarune Vantoline for Mac//EN\r\n"
            "VERSION:2.0\r\nCALSCALE:GREGORIAN\r\nMETHOD:PUBLISH\r\n");
        // In SUMMARY the comma is escaped as "\," but the double quotes are left as they are;
        // LOCATION comes from the summary's second line.
        const QByteArray one(
            "BEGIN:VEVENT\r\nDTSTART:20150301T143000\r\nDTEND:20150301T160000\r\nDTSTAMP:*\r\n"
            "SUMMARY:Lunch\\, \"quoted\"\r\nLOCATION:Cafe\r\nDESCRIPTION:\r\nUID:*\r\nEND:VEVENT\r\n");
        QTest::newRow("empty iCalendar") << QString("e.ics") << 0 << header + "END:VCALENDAR\r\n";
        // Only a .csv suffix, in any letter case, selects CSV; no suffix or .txt gives iCalendar.
        QTest::newRow("one event, no suffix") << QString("noext") << 1 << header + one + "END:VCALENDAR\r\n";
        QTest::newRow(".txt is iCalendar") << QString("x.txt") << 1 << header + one + "END:VCALENDAR\r\n";
        QTest::newRow("empty CSV") << QString("e.csv") << 0
                                   << QByteArray("Summary,Start Date,End Date,RRule,Description\n");
        // CSV keeps the whole summary, line break included, as one quoted cell with doubled
        // quotes. Dates use the system locale's short format. Empty RRule and Description give
        // ",,". Rows end with a bare LF.
        QTest::newRow(".CSV") << QString("x.CSV") << 1
                              << QByteArray("Summary,Start Date,End Date,RRule,Description\n"
                                            "\"Lunch, \"\"quoted\"\"\nCafe\",")
                + QLocale::system()
                      .toString(QDateTime(QDate(2015, 3, 1), QTime(14, 30)), QLocale::ShortFormat)
                      .toUtf8()
                + ','
                + QLocale::system()
                      .toString(QDateTime(QDate(2015, 3, 1), QTime(16, 0)), QLocale::ShortFormat)
                      .toUtf8()
                + ",,\n";
    }

    void wholeFiles()
    {
        QFETCH(QString, name);
        QFETCH(int, events);
        QFETCH(QByteArray, expected);
        QList<_CalEvent> list;
        if (events)
            list << makeEvent(
                QStringLiteral("Lunch, \"quoted\"\nCafe"), QDateTime(QDate(2015, 3, 1), QTime(14, 30)));
        const QString path = freshPath(name);
        QList<MessageBoxSeam::Box> boxes;
        QCOMPARE(exportTo(list, path, nullptr, &boxes), 1);
        QCOMPARE(masked(testsupport::readFile(path)), expected);
        // The success box reports the number of events, 0 included.
        QCOMPARE(
            boxes.value(0).text, QStringLiteral("Successfully extracted %1 Calendar events.").arg(events));
    }

    void csvReadBack()
    {
        QList<_CalEvent> list;
        QStringList texts { "a,b", "q\"uote", "line\nbreak", "cr\ronly", "\u6771\u4eac \U0001F600",
            "<b>&amp;</b>", QString(2000, QLatin1Char('w')) };
        // Control characters but tab and line breaks are left out.
        const QString controls = QString::fromUtf16(u"n\0u\x1bl\tl\x7f", 8);
        for (const QString &text : texts + QStringList(controls)) {
            _CalEvent event = makeEvent(text, QDateTime(QDate(2020, 2, 29), QTime(8, 0)));
            event.description = text + QStringLiteral(" notes");
            event.rrule = QStringLiteral("FREQ=DAILY;INTERVAL=2");
            list << event;
        }
        // An event without a start or an end: its date cells are empty.
        list << makeEvent(QStringLiteral("undated"), QDateTime());
        const QString path = freshPath(QStringLiteral("x.Csv"));
        QCOMPARE(exportTo(list, path), 1);
        const QJsonArray rows = judge(QStringLiteral("csv"), path).array();
        texts << QStringLiteral("nul\tl");
        // A header row, one row per text, and the undated row.
        QCOMPARE(rows.size(), texts.size() + 2);
        // An undated event has no rule or description either, so all four cells after the summary
        // are empty.
        QCOMPARE(rows.last().toArray(), QJsonArray({ "undated", "", "", "", "" }));
        QCOMPARE(rows[0].toArray().size(), 5);
        for (int i = 0; i < texts.size(); ++i) {
            const QJsonArray row = rows[i + 1].toArray();
            // CSV keeps line breaks verbatim: "line\nbreak" and "cr\ronly" come back unchanged.
            QCOMPARE(row[0].toString(), texts[i]);
            QCOMPARE(row[3].toString(), QStringLiteral("FREQ=DAILY;INTERVAL=2"));
            QCOMPARE(row[4].toString(), texts[i] + QStringLiteral(" notes"));
        }
    }

    void progressAndCancel()
    {
        QList<_CalEvent> three;
        for (int i = 0; i < 3; ++i)
            three << makeEvent(QStringLiteral("E%1").arg(i), QDateTime(QDate(2020, 1, 1 + i), QTime(9, 0)));
        const QString path = freshPath(QStringLiteral("p.ics"));
        ProgressLog *log = nullptr;
        QCOMPARE(exportTo(three, path, &log), 1);
        std::unique_ptr<ProgressLog> owned(log);
        QCOMPARE(log->details(), QStringList({ "1 / 3", "2 / 3", "3 / 3" }));
        // Integer percentages: 1×100/3 = 33, 2×100/3 = 66, 3×100/3 = 100.
        QCOMPARE(log->percents(), QList<int>({ 33, 66, 100 }));
        QCOMPARE(
            log->shown.value(0).status, QStringLiteral("Extracting Calendar events now. Please wait..."));

        // A cancel after the first event: no file of this run, the earlier file as it was.
        const QByteArray before = testsupport::readFile(path);
        // Cancels at the first status lookup; seen is reset because the previous run already
        // counted lookups.
        m_cancel.at = 1;
        m_cancel.seen = 0;
        QList<MessageBoxSeam::Box> boxes;
        // The cancel returns 0 after one Question box, answered Yes by exportTo.
        QCOMPARE(exportTo(three, path, nullptr, &boxes), 0);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, QMessageBox::Question);
        QCOMPARE(testsupport::readFile(path), before);
        // The old file is untouched and no other file, partial or temporary, is left beside it.
        QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files), QStringList({ "p.ics" }));

        const QString fresh = freshPath(QStringLiteral("new.csv"));
        m_cancel.at = 1;
        m_cancel.seen = 0;
        QCOMPARE(exportTo(three, fresh), 0);
        // With no earlier file, a cancelled run leaves the folder empty.
        QVERIFY(QDir(QFileInfo(fresh).path()).entryList(QDir::Files).isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<bool>("diskFull");
        QTest::newRow("folder that cannot hold the file") << false;
        QTest::newRow("disk full half-way") << true;
    }

    void failures()
    {
        QFETCH(bool, diskFull);
        QList<_CalEvent> many;
        // 200 events make an output far larger than the 4096-byte limit, so the write fails
        // part-way.
        for (int i = 0; i < 200; ++i)
            many << makeEvent(
                QStringLiteral("Event %1").arg(i), QDateTime(QDate(2020, 1, 1), QTime(9, 0)).addDays(i));
        QString path = freshPath(QStringLiteral("f.ics"));
        testsupport::writeFile(path, "earlier export");
        if (!diskFull)
            path = path + QStringLiteral("/inside.ics");
        QList<MessageBoxSeam::Box> boxes;
        {
            // The limit exists only within this block, so reading the files back afterwards is not
            // limited.
            std::unique_ptr<FileSizeLimit> limit(diskFull ? new FileSizeLimit(4096) : nullptr);
            QCOMPARE(exportTo(many, path, nullptr, &boxes), 0);
        }
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QVERIFY(!boxes[0].text.isEmpty());
        // For the disk-full row the folder is f.ics's own folder; otherwise it is the parent of
        // the non-folder f.ics.
        const QString folder = QFileInfo(diskFull ? path : QFileInfo(path).path()).path();
        // The failed run leaves no file of its own, and the earlier export keeps its content.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({ "f.ics" }));
        QCOMPARE(testsupport::readFile(QDir(folder).filePath(QStringLiteral("f.ics"))),
            QByteArray("earlier export"));
    }
};

QTEST_MAIN(TestCalendarExport)
#include "tst_calendarexport.moc"
