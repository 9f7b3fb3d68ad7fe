// The call export in both forms and the call list model.

#include "../organizer/ExportTestSupport.h"
#include "calls/ExportCallHistoryThread.h"
#include "calls/ItemModelCall.h"
#include "common/RecordingForm.h"
#include "resources/Resources.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QImage>
#include <QJsonArray>
#include <QLocale>
#include <QPixmap>
#include <QTranslator>
#include <QtTest>

using namespace exporttest;

namespace {

// Builds one call record from its five fields, in the order flags, address, person, date and
// duration.
_CallHistory call(
    int flags, const QString &address, const QString &person, const QDateTime &date, int duration)
{
    _CallHistory c;
    c.flags = flags;
    c.address = address;
    c.person = person;
    c.date = date;
    c.duration = duration;
    return c;
}

// A time of 5 minutes past the hour on a day in March 2024; for example, at(3) is 3 March 2024 at
// 09:05.
QDateTime at(int day, int hour = 9)
{
    return QDateTime(QDate(2024, 3, day), QTime(hour, 5));
}

// Expected dates are built with the same system-locale short format the export is checked against.
// Run with the UTC zone set in initTestCase, the expected bytes follow the locale instead of being
// fixed.
QString shortDate(const QDateTime &date)
{
    return QLocale::system().toString(date, QLocale::ShortFormat);
}

// Turns a decoration into a QImage, so QCOMPARE compares pixels.
QImage pictureOf(const QVariant &value)
{
    return value.value<QPixmap>().toImage();
}

} // namespace

class TestCallExport : public QObject {
    Q_OBJECT

    QTranslator m_translator;
    // Each export writes into its own numbered subfolder, so a test can check that a folder holds
    // only what that export left.
    QTemporaryDir m_dir;
    int m_serial = 0;

    // The first call returns "<dir>/1/name", the next "<dir>/2/name", and so on. Each folder is
    // made before its path is returned.
    QString freshPath(const QString &name)
    {
        const QString folder = m_dir.filePath(QString::number(++m_serial));
        QDir().mkpath(folder);
        return folder + QLatin1Char('/') + name;
    }

    // Exports behind a form; the boxes shown go to `boxes`, the form's reports to `updates`.
    int exportTo(const QList<_CallHistory> &calls, const QString &path,
        QList<MessageBoxSeam::Box> *boxes = nullptr,
        QList<testsupport::RecordingForm::Update> *updates = nullptr, bool cancelAtFirst = false)
    {
        testsupport::RecordingForm form(QStringLiteral("Export"));
        // The first progress report cancels the export. The canceled check keeps cancelNow from
        // being called again on later reports.
        if (cancelAtFirst)
            form.onUpdate = [&form](const testsupport::RecordingForm::Update &) {
                if (!form.canceled)
                    form.cancelNow();
            };
        // The answer Yes is set before the worker starts, so any question box the export asks is
        // answered Yes.
        MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
        ExportCallHistoryThread worker(calls, path, &form);
        // The tests expect 1 when the export finishes and 0 when it fails or is canceled.
        const int result = runBehindForm(form, worker);
        // The shown boxes are taken and the seam cleared, so no box or answer carries over into
        // the next export.
        const auto shown = MessageBoxSeam::takeShown();
        MessageBoxSeam::clear();
        if (boxes)
            *boxes = shown;
        if (updates)
            *updates = form.updates;
        return result;
    }

private slots:
    // Loads the English translation so box texts compare in English, turns on the seam so boxes
    // are recorded, and sets the zone to UTC.
    void initTestCase()
    {
        tr_initResources();
        QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&m_translator);
        MessageBoxSeam::enable();
        testsupport::setTimeZone("UTC");
    }

    // Clears the seam before each test function, so boxes from one test never reach the next.
    void init() { MessageBoxSeam::clear(); }

    // Every byte of both forms: direction texts (8 is a missed call), durations, the padded
    // columns, a contact that overflows its column, quotes and commas.
    void exactBytes_data()
    {
        // The file suffix decides the form: "csv" in any letter case gives CSV, and any other
        // suffix, or none, gives text.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("csv");
        QTest::newRow("csv") << "calls.csv" << true;
        QTest::newRow("csv, upper-case suffix") << "calls.CSV" << true;
        QTest::newRow("text") << "calls.txt" << false;
        QTest::newRow("other suffix: text") << "calls.log" << false;
        QTest::newRow("no suffix: text") << "calls" << false;
    }

    void exactBytes()
    {
        QFETCH(QString, name);
        QFETCH(bool, csv);
        // The name is cut to 25 characters, more than the 20-column contact field of the text
        // form. Text that long is written unpadded, and the date follows right after it.
        const QString contact25 = QStringLiteral("Maximilian Alexander Gra\u00DF").left(25);
        QCOMPARE(contact25.size(), 25);
        const QList<_CallHistory> calls {
            call(4, QStringLiteral("+44 7400 123456"), QStringLiteral("Ann Lee"), at(1), 125),
            call(5, QStringLiteral("555,0100"), QStringLiteral("Bob \"Bobby\" Stone"), at(2), 59),
            call(8, QStringLiteral("07400"), contact25, at(3), 3600),
            call(0, QStringLiteral("123"), QString(), at(4), 0),
        };
        const QString path = freshPath(name);
        QList<MessageBoxSeam::Box> boxes;
        QCOMPARE(exportTo(calls, path, &boxes), 1);

        QByteArray expected;
        if (csv) {
            // A cell with a comma or a quote is put in quotes, with inner quotes doubled: Bob
            // "Bobby" Stone becomes "Bob ""Bobby"" Stone". An empty contact leaves two adjacent
            // commas.
            expected = "Flag,Number,Contact,Date,Duration\n"
                       "Incoming,+44 7400 123456,Ann Lee,"
                + shortDate(at(1)).toUtf8()
                + ",125\n"
                  "Outgoing,\"555,0100\",\"Bob \"\"Bobby\"\" Stone\","
                + shortDate(at(2)).toUtf8() + ",59\nMissed,07400," + contact25.toUtf8() + ","
                + shortDate(at(3)).toUtf8() + ",3600\nBlocked,123,," + shortDate(at(4)).toUtf8() + ",0\n";
        } else {
            // The text form pads its columns to 15, 20, 20, 25 and 15 characters. Durations are
            // written as minutes and seconds: 125 becomes 2' 5'' and 3600 becomes 60' 0''.
            auto pad = [](const QString &text, int width) { return text.leftJustified(width).toUtf8(); };
            expected = "Flag           Number              Contact             Date                     "
                       "Duration       \n"
                + pad(QStringLiteral("Incoming"), 15) + pad(QStringLiteral("+44 7400 123456"), 20)
                + pad(QStringLiteral("Ann Lee"), 20) + pad(shortDate(at(1)), 25) + "2' 5''         \n"
                + pad(QStringLiteral("Outgoing"), 15) + pad(QStringLiteral("555,0100"), 20)
                + "Bob \"Bobby\" Stone   " + pad(shortDate(at(2)), 25) + "0' 59''        \n"
                + "Missed         07400               " + contact25.toUtf8() + pad(shortDate(at(3)), 25)
                + "60' 0''        \n" + "Blocked        123                                     "
                + pad(shortDate(at(4)), 25) + "0' 0''         \n";
        }
        QCOMPARE(testsupport::readFile(path), expected);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Successfully extracted 4 Call history."));

        if (csv) {
            // Python's csv module reads the cells back as they were.
            const QJsonArray rows = judge(QStringLiteral("csv"), path).array();
            // Five rows are expected: the header plus the four calls. rows[2] is the second call,
            // the one with the comma and the quotes.
            QCOMPARE(rows.size(), 5);
            QCOMPARE(rows[2].toArray()[1].toString(), QStringLiteral("555,0100"));
            QCOMPARE(rows[2].toArray()[2].toString(), QStringLiteral("Bob \"Bobby\" Stone"));
            QCOMPARE(rows[3].toArray()[2].toString(), contact25);
            // The blocked call's empty contact still counts as a cell, giving five in its row.
            QCOMPARE(rows[4].toArray().size(), 5);
        }
    }

    // Values a device may hold, read back by Python's csv module: the cells as they were, less the
    // control characters but tab and line breaks.
    void csvHostileValues_data() { testsupport::addHostileTextRows(QLatin1Char('9')); }

    // The value fills both number and contact. The durations 7 and 8 and the five-cell count show
    // that the value did not shift cells or split rows.
    void csvHostileValues()
    {
        QFETCH(QString, value);
        QFETCH(QString, readBack);
        const QString path = freshPath(QStringLiteral("calls.csv"));
        QCOMPARE(
            exportTo(
                { call(4, value, value, at(1), 7), call(5, QStringLiteral("1"), QString(), at(2), 8) }, path),
            1);
        const QJsonArray rows = judge(QStringLiteral("csv"), path).array();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[1].toArray().size(), 5);
        QCOMPARE(rows[1].toArray()[1].toString(), readBack);
        QCOMPARE(rows[1].toArray()[2].toString(), readBack);
        QCOMPARE(rows[1].toArray()[4].toString(), QStringLiteral("7"));
        QCOMPARE(rows[2].toArray()[4].toString(), QStringLiteral("8"));
    }

    // An empty list still writes the header line and still reports success, with a count of 0.
    void emptyList()
    {
        const QString path = freshPath(QStringLiteral("none.csv"));
        QList<MessageBoxSeam::Box> boxes;
        QCOMPARE(exportTo({}, path, &boxes), 1);
        QCOMPARE(testsupport::readFile(path), QByteArray("Flag,Number,Contact,Date,Duration\n"));
        QCOMPARE(boxes.value(0).text, QStringLiteral("Successfully extracted 0 Call history."));
    }

    // Three calls report three times. The detail runs from "1 / 3" to "3 / 3" and the percent is i
    // * 100 / 3 truncated: 33, 66 and then 100.
    void progressAndCancel()
    {
        QList<_CallHistory> three;
        for (int i = 0; i < 3; ++i)
            three << call(4, QStringLiteral("10%1").arg(i), QString(), at(1 + i), i);
        const QString path = freshPath(QStringLiteral("p.txt"));
        QList<testsupport::RecordingForm::Update> updates;
        QCOMPARE(exportTo(three, path, nullptr, &updates), 1);
        QCOMPARE(updates.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(updates[i].status, QString());
            QCOMPARE(updates[i].detail, QStringLiteral("%1 / 3").arg(i + 1));
            QCOMPARE(updates[i].percent, QList<int>({ 33, 66, 100 }).at(i));
        }

        // Cancelled: the earlier file stays as it was, and nothing else is left beside it.
        QList<_CallHistory> many;
        // 20000 calls, so the cancel at the first report comes well before the export could
        // finish.
        for (int i = 0; i < 20000; ++i)
            many << call(5, QStringLiteral("%1").arg(i), QStringLiteral("P%1").arg(i), at(1).addSecs(i), i);
        const QByteArray before = testsupport::readFile(path);
        QList<MessageBoxSeam::Box> boxes;
        // Over an earlier file, a canceled export returns 0, the old bytes stay, and the folder
        // holds only p.txt.
        QCOMPARE(exportTo(many, path, &boxes, nullptr, true), 0);
        QCOMPARE(testsupport::readFile(path), before);
        QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files), QStringList({ "p.txt" }));
        for (const MessageBoxSeam::Box &box : boxes)
            QVERIFY(!box.text.startsWith(QLatin1String("Successfully")));

        // Into a fresh folder, a canceled export leaves no file at all.
        const QString fresh = freshPath(QStringLiteral("new.csv"));
        QCOMPARE(exportTo(many, fresh, nullptr, nullptr, true), 0);
        QVERIFY(QDir(QFileInfo(fresh).path()).entryList(QDir::Files).isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<bool>("diskFull");
        QTest::newRow("folder that cannot hold the file") << false;
        QTest::newRow("disk full half-way") << true;
    }

    // One case limits files to 4096 bytes so the write fails part-way. The other points the export
    // at a path below a regular file, so the folder cannot exist.
    void failures()
    {
        QFETCH(bool, diskFull);
        QList<_CallHistory> many;
        for (int i = 0; i < 2000; ++i)
            many << call(4, QStringLiteral("0740012%1").arg(i), QStringLiteral("Person %1").arg(i),
                at(1).addSecs(i), i);
        QString path = freshPath(QStringLiteral("f.csv"));
        testsupport::writeFile(path, "earlier export");
        if (!diskFull)
            path = path + QStringLiteral("/inside.csv");
        QList<MessageBoxSeam::Box> boxes;
        {
            // The limit lives only for the export, and is lifted before the files are read back.
            std::unique_ptr<FileSizeLimit> limit(diskFull ? new FileSizeLimit(4096) : nullptr);
            QCOMPARE(exportTo(many, path, &boxes), 0);
        }
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QVERIFY(!boxes[0].text.isEmpty());
        // In the folder case, the file's folder is itself f.csv, so the check goes one level up:
        // ".../3/f.csv/inside.csv" gives ".../3".
        const QString folder = QFileInfo(diskFull ? path : QFileInfo(path).path()).path();
        // Either way the failure leaves f.csv alone, with its earlier contents and no file beside
        // it.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({ "f.csv" }));
        QCOMPARE(testsupport::readFile(QDir(folder).filePath(QStringLiteral("f.csv"))),
            QByteArray("earlier export"));
    }

    // A call without a date shows an empty date in the list and in both export forms, after the
    // dated calls.
    void undatedCall()
    {
        // The undated call is given first but shown second, at row 1, after the dated one.
        const QList<_CallHistory> calls { call(4, QStringLiteral("1"), QString(), QDateTime(), 7),
            call(5, QStringLiteral("2"), QString(), at(1), 8) };
        ItemModelCall model;
        model.loadCalls(calls);
        QCOMPARE(model.index(1, 1).data().toString(), QStringLiteral("1"));
        QCOMPARE(model.index(1, 3).data().toString(), QString());
        const QString csv = freshPath(QStringLiteral("undated.csv"));
        QCOMPARE(exportTo(calls, csv), 1);
        QCOMPARE(testsupport::readFile(csv),
            "Flag,Number,Contact,Date,Duration\nIncoming,1,,,7\nOutgoing,2,," + shortDate(at(1)).toUtf8()
                + ",8\n");
        const QString text = freshPath(QStringLiteral("undated.txt"));
        QCOMPARE(exportTo(calls, text), 1);
        // The number column pads "1" to 20 characters and the empty contact fills 20 more, then
        // the empty date fills its 25 columns before the duration.
        QVERIFY(testsupport::readFile(text).contains(
            "Incoming       1                                       " + QByteArray(25, ' ') + "0' 7''"));
    }

    // Flags 8 and 0 both use the error icon and differ only in their text.
    void model_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");
        QTest::newRow("incoming") << 4 << "Incoming"
                                  << ":res/call_in.png";
        QTest::newRow("outgoing") << 5 << "Outgoing"
                                  << ":res/call_out.png";
        QTest::newRow("missed") << 8 << "Missed"
                                << ":res/call_err.png";
        QTest::newRow("none") << 0 << "Blocked"
                              << ":res/call_err.png";
    }

    void model()
    {
        QFETCH(int, flags);
        QFETCH(QString, text);
        QFETCH(QString, icon);
        ItemModelCall model;
        // The tester checks the model's consistency as the model is loaded and cleared.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Given oldest first, shown newest first.
        model.loadCalls({ call(4, QStringLiteral("1"), QString(), at(1), 0),
            call(flags, QStringLiteral("2"), QStringLiteral("Ann <b>Lee</b>"), at(9), 3600),
            call(5, QStringLiteral("3"), QString(), at(5), 125) });
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.columnCount(), 5);
        // The call dated the 9th is listed first, then the 5th, then the 1st.
        QCOMPARE(model.calls.first().address, QStringLiteral("2"));
        const QModelIndex first = model.index(0, 0);
        QCOMPARE(first.data().toString(), text);
        // The expected icon is the resource scaled to 18 pixels wide without smoothing.
        const QImage expected = QPixmap(icon).scaledToWidth(18, Qt::FastTransformation).toImage();
        QVERIFY(!expected.isNull());
        QCOMPARE(pictureOf(first.data(Qt::DecorationRole)), expected);
        // Only the first column carries an icon.
        QVERIFY(!model.index(0, 1).data(Qt::DecorationRole).isValid());
        QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("Ann <b>Lee</b>"));
        // A name that looks like markup is shown as text in its tool tip too.
        QVERIFY(model.index(0, 2).data(Qt::ToolTipRole).toString().contains(QLatin1String("&lt;b&gt;")));
        QCOMPARE(model.index(0, 3).data().toString(), shortDate(at(9)));
        QCOMPARE(model.index(0, 4).data().toString(), QStringLiteral("60' 0''"));
        // Row 1 is the call dated the 5th, whose 125 seconds show as 2' 5''.
        QCOMPARE(model.index(1, 4).data().toString(), QStringLiteral("2' 5''"));
        QCOMPARE(model.index(2, 4).data().toString(), QStringLiteral("0' 0''"));
        // Row 0 has a light gray background and row 1 a white one.
        QCOMPARE(model.index(0, 0).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(250, 250, 250));
        QCOMPARE(model.index(1, 3).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(255, 255, 255));
        QCOMPARE(model.index(1, 1).data(Qt::SizeHintRole).toSize(), QSize(0, 25));
        QCOMPARE(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Contact"));
        QVERIFY(!model.headerData(2, Qt::Vertical, Qt::DisplayRole).isValid());

        // Loading an empty list clears both the rows and the calls list.
        model.loadCalls({});
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(model.calls.isEmpty());
    }
};

QTEST_MAIN(TestCallExport)
#include "tst_callexport.moc"
