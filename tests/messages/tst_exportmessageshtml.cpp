/*
 * Tests the HTML export of ExportMessagesThread end to end. A fixture of hostile names, texts and
 * attachment files is exported, and every written page is then checked in two ways: xmllint checks
 * that it is well-formed, and a Python judge script reports scripts, missing and outside links,
 * and the classed items in order. A second test exports into folders that already hold files,
 * under finishing, cancelling, refused and disk-full conditions, and checks which files and bytes
 * remain. Each export gets a fresh numbered folder under one temporary directory. The form's
 * cancel hook is armed before every run and cleared after it.
 */
#include "MsgJobFixture.h"
#include "common/RecordingForm.h"
#include "messages/ExportMessagesThread.h"
#include "resources/Resources.h"
#include "shell/WebSettings.h"

#include <QDirIterator>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <memory>

using namespace msgjob;
using testsupport::RecordingForm;

namespace {

// 2015-03-01 12:00:00 UTC, 13:00 in Berlin.
constexpr int kNoon = 446904000;

// Carries every character that HTML and URLs treat specially: tags, ampersand, both quote kinds, a
// hash and a percent escape. Any unescaped use therefore shows up as markup, a script or a broken
// link.
const QString kHostile = QStringLiteral("<script>alert(\"x\")</script> & \"quotes\" #hash %20 'apos'");

QJsonObject judge(const QString &path)
{
    QProcess python;
    python.start(testsupport::python(),
        { testsupport::sourceDir() + QStringLiteral("/tests/messages/export_judge.py"), "html", path });
    // A failed or slow judge only logs a warning, and its output is still parsed. Empty or invalid
    // JSON yields an empty object, so the caller's comparisons fail instead of crashing.
    if (!python.waitForFinished(testsupport::kPatienceMs) || python.exitCode() != 0)
        qWarning() << "export_judge failed:" << python.readAllStandardError();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

bool wellFormed(const QString &path)
{
    QProcess xmllint;
    xmllint.start("xmllint", { "--noout", path });
    xmllint.waitForFinished(testsupport::kPatienceMs);
    if (xmllint.exitCode() != 0)
        qWarning() << path << xmllint.readAllStandardError();
    // True only when xmllint ended normally with exit code 0; on a nonzero code its error text is
    // logged with the path.
    return xmllint.exitStatus() == QProcess::NormalExit && xmllint.exitCode() == 0;
}

// Every file under folder, relative to it, sorted.
QStringList tree(const QString &folder)
{
    QStringList files;
    // QDir::Hidden takes in dot files and Subdirectories descends, so no written file escapes the
    // listing. Sorting makes comparisons independent of directory order.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The items of a judged document of one class, in order.
QStringList texts(const QJsonObject &judged, const QString &cls)
{
    QStringList found;
    // Each judged item is an array: the class comes first and its text second. Later elements,
    // which hostileExport reads, hold picture and link lists.
    for (const QJsonValue &item : judged["items"].toArray()) {
        if (item.toArray()[0].toString() == cls)
            found << item.toArray()[1].toString();
    }
    return found;
}

// A conversation whose title, contact name, texts and attachment names are all hostile, a group
// with a notice, and a message without conversation.
struct Hostile : Fixture {
    explicit Hostile(const QString &files)
    {
        // The contact name holds a quote, a tag and an already escaped entity, and each must reach
        // the page as these literal characters.
        _MsgHandle *ann = handle("+4915100000001", "Ann \"<b>&amp;");
        _MsgHandle *bob = handle("bob@example.com");
        _MsgChat *single = chat("+4915100000001", { ann });
        single->display_name = "Evil \"" + kHostile;
        _MsgChat *group = chat("chat77", { ann, bob });
        // QChar(1) is a control character that must be dropped: the bubble text expected below is
        // kHostile plus the second line, without it.
        message(single, ann, kNoon, kHostile + QChar(1) + "\nsecond line");
        // A sent message with no text, so each of its seven attachments gets a bubble of its own.
        _MsgMessage *sent = message(single, nullptr, kNoon + 60, QString());
        QImage photo(240, 180, QImage::Format_RGB32);
        photo.fill(Qt::darkCyan);
        QDir().mkpath(files + "/a");
        QDir().mkpath(files + "/b");
        // Two attachments share a base name but come from different folders, so the export must
        // rename the second copy to IMG_0001(1).JPG.
        photo.save(files + "/a/IMG_0001.JPG", "JPEG");
        photo.save(files + "/b/IMG_0001.JPG", "JPEG");
        testsupport::writeFile(files + "/we\"ird <&#%>.pdf", "pdf bytes");
        // The explicit length 21 keeps the zero byte and the text after it; the page must show the
        // text only up to that byte.
        testsupport::writeFile(files + "/note.txt", QByteArray("plain <b>\nline\0hidden", 21));
        testsupport::writeFile(files + "/card.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Card\r\nEND:VCARD\r\n");
        attach(sent, "~/a/IMG_0001.JPG", "image/jpeg", files + "/a/IMG_0001.JPG");
        attach(sent, "~/b/IMG_0001.JPG", "IMAGE/JPEG", files + "/b/IMG_0001.JPG");
        attach(sent, "~/x.pdf", "application/pdf", files + "/we\"ird <&#%>.pdf");
        attach(sent, "~/note.txt", "text/plain", files + "/note.txt");
        attach(sent, "~/card.vcf", "text/x-vCard", files + "/card.vcf");
        // gone.mov and gone.jpg are never written. The test expects a [VIDEO] bubble, a
        // placeholder picture and '#' links for them.
        attach(sent, "~/gone.mov", "video/quicktime", files + "/gone.mov");
        attach(sent, "~/gone.jpg", "image/jpeg", files + "/gone.jpg");
        message(group, bob, kNoon + 120, "group hello");
        message(group, nullptr, kNoon + 180, "to the group");
        _MsgMessage *notice = message(group, ann, kNoon + 240, QString());
        // item_type 1 with an other handle turns this into a notice, which is expected as a sysif
        // item saying that Ann added bob.
        notice->item_type = 1;
        notice->_other_handle = bob;
        // Without a conversation, this message is expected in unknown-chat.html.
        message(nullptr, bob, kNoon + 300, "lost");
    }
};

} // namespace

class TestExportMessagesHtml : public QObject {
    Q_OBJECT

    QTranslator m_english;
    // Installed as a translator in initTestCase and armed for each run with the progress detail
    // format and a cancel step; 0 means no cancel.
    CancelAt m_cancel;
    QTemporaryDir m_dir;
    testsupport::TemporaryHome m_home;
    // Numbers the folders that freshFolder makes, so every call returns a new, empty one.
    int m_serial = 0;

    QString freshFolder()
    {
        const QString folder = m_dir.filePath(QString::number(++m_serial));
        QDir().mkpath(folder);
        return folder;
    }

    int exportHtml(const QList<_MsgMessage *> &messages, const QString &dest,
        QList<MessageBoxSeam::Box> *boxes = nullptr, int cancelAt = 0)
    {
        RecordingForm form;
        m_cancel.arm(form, "Messages: %1/%2", cancelAt);
        ExportMessagesThread worker(messages, dest, ExportMessagesThread::HTML, form, nullptr);
        const int result = runBehind(form, worker, boxes);
        // The form is local to this call, so the hook's pointer to it is cleared before the form
        // goes out of scope.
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
        // Expected dates are in Berlin time, and expected texts are the English strings of en.qm.
        testsupport::setTimeZone("Europe/Berlin");
    }

    // Hostile texts, titles and names stay text and attribute values; every link names a file
    // under "files"; every document is well-formed XML.
    void hostileExport()
    {
        Hostile f(freshFolder());
        const QString dest = freshFolder() + "/out-html";
        QList<MessageBoxSeam::Box> boxes;
        // Six messages: two in the single chat, three in the group and one without a conversation.
        QCOMPARE(exportHtml(f.list, dest, &boxes), 1);
        QCOMPARE(boxes.value(0).text, QStringLiteral("Successfully extracted 6 Messages."));
        // The name is the title with quote, angle bracket and slash characters removed. For
        // example, 'Evil "<script>alert("x")</script>' becomes 'Evil scriptalert(x)script'.
        const QString evil = "Evil scriptalert(x)script & quotes #hash %20 'apos'.html";
        QStringList documents = QDir(dest).entryList(QDir::Files);
        documents.sort();
        QCOMPARE(documents, QStringList({ evil, "chat77.html", "unknown-chat.html" }));
        const QStringList files = tree(dest + "/files");
        // The first three names are not attachments. The rest are the five attachments that exist
        // on disk, with the second IMG_0001 renamed.
        for (const char *name : { "style.css", "bb1_01.png", "empty_photo.jpg", "IMG_0001.JPG",
                 "IMG_0001(1).JPG", "we\"ird <&#%>.pdf", "note.txt", "card.vcf" })
            QVERIFY2(files.contains(QString::fromUtf8(name)), name);

        for (const QString &document : qAsConst(documents)) {
            const QString path = dest + '/' + document;
            QVERIFY2(wellFormed(path), qPrintable(document));
            const QByteArray bytes = testsupport::readFile(path);
            QVERIFY(bytes.endsWith("</body></html>"));
            QVERIFY(bytes.startsWith("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\""));
            const QJsonObject judged = judge(path);
            QCOMPARE(judged["scripts"].toInt(), 0);
            QCOMPARE(judged["missing"].toArray(), QJsonArray());
            QCOMPARE(judged["outside"].toArray(), QJsonArray());
        }

        // One line per message after the five of the start, the end on a line of its own.
        const QJsonObject single = judge(dest + '/' + evil);
        // The newline inside the first message must not add a line: 5 opening lines, 2 messages
        // and the closing line make 8 parts.
        QCOMPARE(testsupport::readFile(dest + '/' + evil).split('\n').size(), 5 + 2 + 1);
        // 12:00 UTC is 1:00 PM in Berlin in March, and the sent message is 60 seconds later.
        QCOMPARE(texts(single, "dt"), QStringList({ "3/1/15 1:00 PM", "3/1/15 1:01 PM" }));
        QCOMPARE(texts(single, "bb1"), QStringList { kHostile + "\nsecond line" });
        const QString to = "To: Evil \"" + kHostile;
        QCOMPARE(texts(single, "ct_left"), QStringList { "Ann \"<b>&amp; (+4915100000001)" });
        // One 'To:' header for each bubble of the sent message, which has seven attachments.
        QCOMPARE(texts(single, "ct_right"), QVector<QString>(7, to).toList());
        // No text: one bubble per attachment; the plain text shown up to its zero byte.
        QCOMPARE(texts(single, "bb2"),
            QStringList({ "", "", "[ATTACHMENT]", "plain <b>\nline", "", "[VIDEO]", "" }));
        QStringList pictures, anchors;
        for (const QJsonValue &item : single["items"].toArray()) {
            if (item.toArray()[0].toString() != QLatin1String("bb2"))
                continue;
            for (const QJsonValue &v : item.toArray()[2].toArray())
                pictures << v.toString();
            for (const QJsonValue &v : item.toArray()[3].toArray())
                anchors << v.toString();
        }
        // note.txt is shown inline and gets no link, and the two missing files link to '#'. Names
        // are percent-encoded, so (1) becomes %281%29.
        QCOMPARE(anchors,
            QStringList({ "files/IMG_0001.JPG", "files/IMG_0001%281%29.JPG",
                "files/we%22ird%20%3C%26%23%25%3E.pdf", "files/card.vcf", "#", "#" }));
        QCOMPARE(pictures.size(), 4);
        // The last picture is the placeholder for the missing gone.jpg, the last attachment.
        QCOMPARE(pictures.last(), QStringLiteral("files/empty_photo.jpg"));

        const QJsonObject group = judge(dest + "/chat77.html");
        // Ann's only group message is the notice, so bob is the only left-hand contact, and the
        // group title heads the one sent message.
        QCOMPARE(texts(group, "ct_left"), QStringList { "bob@example.com" });
        QCOMPARE(texts(group, "ct_right"), QStringList { "To: chat77" });
        QCOMPARE(texts(group, "dt").size(), 2);
        QCOMPARE(texts(group, "sysif").size(), 1);
        QVERIFY(
            texts(group, "sysif")[0].startsWith("Ann \"<b>&amp; Added bob@example.com to the conversation."));
        const QJsonObject lost = judge(dest + "/unknown-chat.html");
        QCOMPARE(texts(lost, "bb1"), QStringList { "lost" });
        QVERIFY(texts(lost, "ct_left").isEmpty());
    }

    // A cancel takes back what the run wrote; a folder that was there keeps its files and their
    // bytes, and a finished run leaves them too, writing beside them.
    void earlierFilesStay_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("existing");
        QTest::newRow("finished, folder with earlier files") << "finish" << true;
        QTest::newRow("cancel, folder with earlier files") << "cancel" << true;
        QTest::newRow("cancel, new folder") << "cancel" << false;
        QTest::newRow("read-only folder") << "refused" << false;
        QTest::newRow("disk full, folder with earlier files") << "full" << true;
    }

    void earlierFilesStay()
    {
        QFETCH(QString, how);
        QFETCH(bool, existing);
        const QString source = freshFolder();
        Hostile f(source);
        // Only the full case grows the PDF to 100000 bytes, beyond the 8000-byte limit set below.
        if (how == QLatin1String("full"))
            testsupport::writeFile(source + "/we\"ird <&#%>.pdf", QByteArray(100000, 'x'));
        QString base = freshFolder();
        if (how == QLatin1String("refused"))
            base = unwritableFolder(base);
        const QString dest = base + "/made/html";
        if (existing) {
            // The earlier files sit at names the export itself writes, so the case shows whether
            // any of them is overwritten.
            testsupport::writeFile(dest + "/chat77.html", "earlier document");
            testsupport::writeFile(dest + "/files/style.css", "earlier style");
            testsupport::writeFile(dest + "/files/IMG_0001.JPG", "earlier picture");
        }
        QList<MessageBoxSeam::Box> boxes;
        {
            // Room for the bubble folder, the pictures and the documents, not for the large attachment.
            std::unique_ptr<FileSizeLimit> limit(
                how == QLatin1String("full") ? new FileSizeLimit(8000) : nullptr);
            // Cancel is armed at step 4, and only the finished run returns 1.
            QCOMPARE(exportHtml(f.list, dest, &boxes, how == QLatin1String("cancel") ? 4 : 0),
                how == QLatin1String("finish") ? 1 : 0);
        }
        if (how == QLatin1String("refused") || how == QLatin1String("full"))
            QCOMPARE(boxes.value(0).icon, QMessageBox::Critical);
        if (!existing) {
            // The export creates the missing 'made' folder, so a cancelled or failed run must
            // remove it again.
            QVERIFY(!QFileInfo::exists(base + "/made"));
            return;
        }
        QCOMPARE(testsupport::readFile(dest + "/chat77.html"), QByteArray("earlier document"));
        QCOMPARE(testsupport::readFile(dest + "/files/style.css"), QByteArray("earlier style"));
        QCOMPARE(testsupport::readFile(dest + "/files/IMG_0001.JPG"), QByteArray("earlier picture"));
        if (how != QLatin1String("finish")) {
            // Only the three earlier files remain, with no new page, attachment or stylesheet
            // beside them.
            QCOMPARE(tree(dest), QStringList({ "chat77.html", "files/IMG_0001.JPG", "files/style.css" }));
        } else {
            // A finished run writes beside the earlier files with a (1) suffix, and the new page's
            // links must resolve to its own renamed files.
            QVERIFY(QFileInfo::exists(dest + "/chat77(1).html"));
            QCOMPARE(judge(dest + "/chat77(1).html")["missing"].toArray(), QJsonArray());
            QVERIFY(QFileInfo::exists(dest + "/files/IMG_0001(1).JPG"));
        }
    }
};

QTEST_MAIN(TestExportMessagesHtml)
#include "tst_exportmessageshtml.moc"
