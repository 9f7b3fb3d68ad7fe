/*
 * Tests the text and CSV exports of ExportMessagesThread. It checks the exact bytes for a fixed
 * sample under Berlin time and the en_US locale, and reads CSV cells back one by one through a
 * Python judge. It also checks the progress updates the form receives and the files left after
 * empty, cancelled or failed runs. Another test checks the sort that groups messages by
 * conversation. Every run goes through exportTo, which arms the cancel hook on a given or local
 * form, runs the worker and clears the hook again.
 */
#include "MsgJobFixture.h"
#include "common/RecordingForm.h"
#include "messages/ExportMessagesThread.h"
#include "messages/ExportMessagesTxt.h"
#include "resources/Resources.h"
#include "shell/WebSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>
#include <memory>

using namespace msgjob;
using testsupport::RecordingForm;

namespace {

// 2015-03-01 12:00:00 UTC, 13:00 in Berlin.
constexpr int kNoon = 446904000;

// Two conversations and a message without one, with the texts a CSV file must carry whole.
struct Sample : Fixture {
    Sample()
    {
        _MsgHandle *ann = handle("+4915100000001", "Ann");
        _MsgHandle *bob = handle("bob@example.com");
        _MsgChat *single = chat("+4915100000001", { ann });
        _MsgChat *group = chat("chat77", { ann, bob });
        // A comma and quotes force CSV quoting and quote doubling.
        message(single, ann, kNoon, "Hello, \"world\"");
        message(single, nullptr, kNoon + 60, "line1\nline2");
        // A lone carriage return must survive unchanged in both formats.
        message(group, bob, kNoon + 120, "a\rb");
        // An attachment with no file path; the text still gains an [IMAGE] tag.
        attach(message(group, nullptr, kNoon + 180, "pic"), "~/Library/SMS/Attachments/0a/IMG_1.JPG",
            "image/jpeg", QString());
        // The emoji comes out as [EMOJI]. With no conversation, the text file says From: Unknown,
        // and the CSV leaves person and number empty.
        message(nullptr, ann, kNoon + 240, QString::fromUtf8("smile \xF0\x9F\x98\x80"));
    }
};

QJsonArray pythonCsv(const QString &path)
{
    QProcess python;
    python.start(testsupport::python(),
        { testsupport::sourceDir() + QStringLiteral("/tests/messages/export_judge.py"), "csv", path });
    if (!python.waitForFinished(testsupport::kPatienceMs) || python.exitCode() != 0)
        qWarning() << "export_judge failed:" << python.readAllStandardError();
    // Returns the rows as arrays of strings; empty or invalid output gives an empty array.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

} // namespace

class TestExportMessagesText : public QObject {
    Q_OBJECT

    QTranslator m_english;
    CancelAt m_cancel;
    QTemporaryDir m_dir;
    int m_serial = 0;

    QString freshFolder()
    {
        const QString folder = m_dir.filePath(QString::number(++m_serial));
        QDir().mkpath(folder);
        return folder;
    }

    int exportTo(const QList<_MsgMessage *> &messages, const QString &path,
        ExportMessagesThread::FormatType format, QList<MessageBoxSeam::Box> *boxes = nullptr,
        RecordingForm *form = nullptr, int cancelAt = 0)
    {
        RecordingForm own;
        // Callers pass their own form when they need to inspect its updates afterwards; otherwise
        // a local form is used.
        RecordingForm &f = form ? *form : own;
        m_cancel.arm(f, "Messages: %1/%2", cancelAt);
        ExportMessagesThread worker(messages, path, format, f, nullptr);
        const int result = runBehind(f, worker, boxes);
        // The local form dies with this call, so the hook's pointer to it is cleared first.
        m_cancel.form = nullptr;
        return result;
    }

private slots:
    void initTestCase()
    {
        tr_initResources();
        QVERIFY(m_english.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&m_english);
        QCoreApplication::installTranslator(&m_cancel);
        MessageBoxSeam::enable();
        testsupport::setTimeZone("Europe/Berlin");
        // The expected dates use the en_US short format, so the tests depend on this locale.
        QCOMPARE(QLocale::system().name(), QStringLiteral("en_US"));
    }

    // The whole file under a fixed time zone and locale; the messages are handed over out of order.
    void exactBytes_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("text")
            << int(ExportMessagesThread::TXT)
            << QByteArray("Date: 3/1/15 1:00 PM\nFrom: Ann (+4915100000001)\nHello, \"world\"\n\n"
                          "Date: 3/1/15 1:01 PM\nTo: Ann (+4915100000001)\nline1\nline2\n\n"
                          "Date: 3/1/15 1:02 PM\nFrom: Ann (+4915100000001), bob@example.com\na\rb\n\n"
                          "Date: 3/1/15 1:03 PM\nTo: Ann (+4915100000001), bob@example.com\n"
                          "pic [IMAGE]\n\n"
                          "Date: 3/1/15 1:04 PM\nFrom: Unknown\nsmile [EMOJI]\n\n");
        QTest::newRow("csv") << int(ExportMessagesThread::CSV)
                             << QByteArray(
                                    "date,send,person,number,content\n"
                                    "2015-03-01 13:00:00,0,Ann,+4915100000001,\"Hello, \"\"world\"\"\"\n"
                                    "2015-03-01 13:01:00,1,Ann,+4915100000001,\"line1\nline2\"\n"
                                    "2015-03-01 13:02:00,0,chat77,chat77,\"a\rb\"\n"
                                    "2015-03-01 13:03:00,1,chat77,chat77,pic [IMAGE]\n"
                                    "2015-03-01 13:04:00,0,,,smile [EMOJI]\n");
    }

    void exactBytes()
    {
        QFETCH(int, format);
        QFETCH(QByteArray, expected);
        Sample sample;
        QList<_MsgMessage *> shuffled = sample.list;
        // Reversed input must come out in date order.
        std::reverse(shuffled.begin(), shuffled.end());
        const QString path = freshFolder() + QStringLiteral("/out.file");
        QList<MessageBoxSeam::Box> boxes;
        QCOMPARE(exportTo(shuffled, path, ExportMessagesThread::FormatType(format), &boxes), 1);
        QCOMPARE(testsupport::readFile(path), expected);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Successfully extracted 5 Messages."));
        // Only the target file remains, so no temporary file is left behind.
        QCOMPARE(
            QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList { "out.file" });
    }

    // PDF and HTML files follow the conversations' newest messages: messages without conversation
    // (0) first, then each conversation's messages together, in message order.
    void conversationOrder()
    {
        Fixture f;
        _MsgChat *later = f.chat("+200", { f.handle("+200") });
        _MsgChat *earlier = f.chat("+100", { f.handle("+100") });
        _MsgMessage *l1 = f.message(later, nullptr, 5000, "l1");
        _MsgMessage *e1 = f.message(earlier, nullptr, 1000, "e1");
        _MsgMessage *l2 = f.message(later, nullptr, 6000, "l2");
        _MsgMessage *e2 = f.message(earlier, nullptr, 2000, "e2");
        _MsgMessage *lost = f.message(nullptr, nullptr, 9000, "lost");
        QList<_MsgMessage *> list = f.list;
        std::reverse(list.begin(), list.end());
        // The chatless message sorts first despite its latest date of 9000. Chat +100's messages
        // end at 2000 and chat +200's at 6000, so e1 and e2 precede l1 and l2, although +200 was
        // created first.
        msgMergeSort(list, compareMsgMessageChatDateAsc);
        QCOMPARE(list, QList<_MsgMessage *>({ lost, e1, e2, l1, l2 }));
    }

    // Python's csv module reads every cell back as it was, whatever quotes and line ends it holds;
    // control characters but tab and line breaks are left out.
    void csvReadBack()
    {
        Fixture f;
        // The handle's id and name hold a comma, quotes and a CRLF, so the person and number cells
        // need quoting too.
        _MsgHandle *odd = f.handle("+1 555, \"0100\"", "Doe, \"J\"\r\nJr");
        _MsgChat *single = f.chat("odd", { odd });
        QStringList texts { "plain", "comma, inside", "\"quoted\"", "two\nlines", "carriage\rreturn",
            "both\r\nends", "\"\"", "tab\there", QString::fromUtf8("ümlaut ✓"),
            "<b>bold</b> &amp; <script>x</script>", QString(2000, QLatin1Char('m')) };
        // Eight UTF-16 units. Once the NUL, ESC, BEL and DEL characters are dropped, 'null'
        // remains, and that is appended to texts as the expected cell.
        const QString controls = QString::fromUtf16(u"n\0u\x1bl\x07l\x7f", 8);
        // Runs once past the end of texts to add the control-character message. Messages at even
        // indices come from odd (send 0), and those at odd indices are sent (send 1).
        for (int i = 0; i <= texts.size(); ++i)
            f.message(
                single, i % 2 ? nullptr : odd, kNoon + 1000 * i, i < texts.size() ? texts[i] : controls);
        texts << QStringLiteral("null");
        const QString path = freshFolder() + QStringLiteral("/cells.csv");
        QCOMPARE(exportTo(f.list, path, ExportMessagesThread::CSV), 1);
        const QJsonArray rows = pythonCsv(path);
        // A header row plus one row per message: 11 texts and the control message make 13 rows.
        QCOMPARE(rows.size(), texts.size() + 1);
        QCOMPARE(rows[0].toArray().toVariantList(),
            QVariantList({ "date", "send", "person", "number", "content" }));
        for (int i = 0; i < texts.size(); ++i) {
            const QJsonArray row = rows[i + 1].toArray();
            QCOMPARE(row.size(), 5);
            QCOMPARE(row[1].toString(), i % 2 ? QStringLiteral("1") : QStringLiteral("0"));
            // Person and number name the handle even on sent rows.
            QCOMPARE(row[2].toString(), odd->_ct_name);
            QCOMPARE(row[3].toString(), odd->id);
            QCOMPARE(row[4].toString(), texts[i]);
        }
    }

    void progress()
    {
        Sample sample;
        RecordingForm form;
        QCOMPARE(exportTo(sample.list.mid(0, 3), freshFolder() + QStringLiteral("/p.txt"),
                     ExportMessagesThread::TXT, nullptr, &form),
            1);
        // One opening update with a status and percent -1, then one update per message.
        QCOMPARE(form.updates.size(), 4);
        QCOMPARE(form.updates[0].status, QStringLiteral("Exporting Messages..."));
        QCOMPARE(form.updates[0].percent, -1);
        QList<int> percents;
        QStringList details;
        for (const auto &update : form.updates.mid(1)) {
            QVERIFY(update.status.isEmpty());
            percents << update.percent;
            details << update.detail;
        }
        // The percent is rounded down: 1 of 3 gives 33 and 2 of 3 gives 66.
        QCOMPARE(percents, QList<int>({ 33, 66, 100 }));
        QCOMPARE(details, QStringList({ "Messages: 1/3", "Messages: 2/3", "Messages: 3/3" }));
    }

    // A long export tells the form each percent once, and the last message.
    void progressOncePerPercent()
    {
        Fixture many;
        _MsgHandle *ann = many.handle("+4915100000001", "Ann");
        _MsgChat *single = many.chat("+4915100000001", { ann });
        for (int i = 0; i < 1000; ++i)
            many.message(single, ann, kNoon + i, QString::number(i));
        RecordingForm form;
        QCOMPARE(exportTo(many.list, freshFolder() + QStringLiteral("/p.csv"), ExportMessagesThread::CSV,
                     nullptr, &form),
            1);
        const QList<RecordingForm::Update> updates = form.updates.mid(1);
        // 1000 messages, but only 101 updates after the opening one: each percent from 0 to 100 is
        // reported once.
        QCOMPARE(updates.size(), 101);
        for (int i = 0; i < updates.size(); ++i)
            QCOMPARE(updates[i].percent, i);
        // Percent 1 is first reached at message 10, since 10 × 100 / 1000 = 1.
        QCOMPARE(updates[1].detail, QStringLiteral("Messages: 10/1000"));
        QCOMPARE(updates.last().detail, QStringLiteral("Messages: 1000/1000"));
    }

    void emptyListWritesNothing_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("text") << int(ExportMessagesThread::TXT);
        QTest::newRow("csv") << int(ExportMessagesThread::CSV);
    }

    void emptyListWritesNothing()
    {
        QFETCH(int, format);
        const QString folder = freshFolder();
        QList<MessageBoxSeam::Box> boxes;
        QCOMPARE(
            exportTo({}, folder + QStringLiteral("/none"), ExportMessagesThread::FormatType(format), &boxes),
            1);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Successfully extracted 0 Messages."));
        // Not even an empty file is created at the path.
        QVERIFY(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }

    // A cancel or a failed write leaves the folder as it was: an earlier file at the path keeps
    // its bytes, and no partial or temporary file stays.
    void cancelAndFailuresLeaveNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("earlier");
        QTest::newRow("cancel, new text file") << "cancel" << int(ExportMessagesThread::TXT) << false;
        QTest::newRow("cancel over an earlier csv") << "cancel" << int(ExportMessagesThread::CSV) << true;
        QTest::newRow("disk full, text") << "full" << int(ExportMessagesThread::TXT) << true;
        QTest::newRow("disk full, csv") << "full" << int(ExportMessagesThread::CSV) << false;
        QTest::newRow("folder refused") << "refused" << int(ExportMessagesThread::CSV) << false;
    }

    void cancelAndFailuresLeaveNothing()
    {
        QFETCH(QString, how);
        QFETCH(int, format);
        QFETCH(bool, earlier);
        Fixture f;
        _MsgChat *c = f.chat("+100", { f.handle("+100") });
        // 400 lines of about 40 bytes each pass the 4096-byte limit long before the end.
        for (int i = 0; i < 400; ++i)
            f.message(
                c, nullptr, kNoon + i, QStringLiteral("message number %1 with some words in it").arg(i));
        QString folder = freshFolder();
        if (how == QLatin1String("refused"))
            folder = unwritableFolder(folder);
        // The format is given apart from the name, so the .txt name serves the CSV cases too.
        const QString path = folder + QStringLiteral("/out.txt");
        if (earlier)
            testsupport::writeFile(path, "earlier export");
        QList<MessageBoxSeam::Box> boxes;
        {
            std::unique_ptr<FileSizeLimit> limit(
                how == QLatin1String("full") ? new FileSizeLimit(4096) : nullptr);
            QCOMPARE(exportTo(f.list, path, ExportMessagesThread::FormatType(format), &boxes, nullptr,
                         how == QLatin1String("cancel") ? 2 : 0),
                0);
        }
        QCOMPARE(boxes.size(), 1);
        // A cancel is reported with a Question icon and a failure with a Critical one.
        QCOMPARE(
            boxes[0].icon, how == QLatin1String("cancel") ? QMessageBox::Question : QMessageBox::Critical);
        // Only an earlier file may remain, with its bytes unchanged, and no partial or temporary
        // file stays.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            earlier ? QStringList { "out.txt" } : QStringList());
        if (earlier)
            QCOMPARE(testsupport::readFile(path), QByteArray("earlier export"));
    }
};

QTEST_MAIN(TestExportMessagesText)
#include "tst_exportmessagestext.moc"
