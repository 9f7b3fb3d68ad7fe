/*
 * Drives the PDF export of messages (ExportMessagesThread) and their printing (MMSPrinter), then
 * reads back what they produced with the poppler tools pdfinfo, pdftotext and pdfimages run as
 * processes. Each test builds chats, handles and messages with the shared Fixture and writes into
 * a fresh numbered folder under one temporary directory. It then checks page counts, words in
 * reading order, date lines, image sizes and the message boxes shown. MessageBoxSeam records boxes
 * instead of showing them. CancelAt, installed as a translator, can stop an export at a chosen
 * progress step. The Berlin time zone makes the timestamps print as the local strings the checks
 * expect.
 */
#include "MsgJobFixture.h"
#include "common/RecordingForm.h"
#include "common/WindowGrab.h"
#include "messages/ExportMessagesThread.h"
#include "messages/MMSPrinter.h"
#include "resources/Resources.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QAbstractButton>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

using namespace msgjob;
using testsupport::RecordingForm;

namespace {

// 2015-03-01 12:00:00 UTC, 13:00 in Berlin.
constexpr int kNoon = 446904000;

// Always returns the tool's standard output, even after a failure or a timeout. A failure only
// logs a warning with the error output, so callers then see empty or partial text.
QString run(const QString &program, const QStringList &args)
{
    QProcess tool;
    tool.start(program, args);
    if (!tool.waitForFinished(testsupport::kPatienceMs) || tool.exitCode() != 0)
        qWarning() << program << "failed:" << tool.readAllStandardError();
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// Reads the count from pdfinfo's Pages: line and returns -1 when that line is absent, for example
// when pdfinfo failed.
int pdfPages(const QString &path)
{
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(run("pdfinfo", { path }));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// -layout keeps each page's physical layout, "-" sends the text to standard output, and pages are
// separated by form feeds.
QString pdfText(const QString &path)
{
    return run("pdftotext", { "-layout", path, "-" });
}

struct PdfImage {
    // One row of the pdfimages listing: page number, size in pixels, and the horizontal and
    // vertical pixels per inch at which the image is drawn.
    int page, width, height, xppi, yppi;
};

// The pictures of the file as poppler lists them (their masks left out), with the resolution at
// which each is drawn.
QList<PdfImage> pdfImages(const QString &path)
{
    QList<PdfImage> images;
    const QStringList lines = run("pdfimages", { "-list", path }).split('\n');
    // The first two lines of the listing are the header and a rule. Fields 3 and 4 are width and
    // height, and fields 12 and 13 are the two resolutions. Short lines, such as the empty one
    // after the final newline, are skipped.
    for (const QString &line : lines.mid(2)) {
        const QStringList f = line.simplified().split(' ');
        if (f.size() < 14 || f[2] != QLatin1String("image"))
            continue;
        images.append({ f[0].toInt(), f[3].toInt(), f[4].toInt(), f[12].toInt(), f[13].toInt() });
    }
    return images;
}

QStringList words(const QString &text)
{
    // Splits on any run of whitespace, including newlines and form feeds, and drops empty pieces.
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// Whether the words of `wanted` come in `text` in their order (other words may stand between).
bool inOrder(const QString &text, const QStringList &wanted)
{
    // Each wanted word is searched from just past the previous match. For example, text "a x b a"
    // with wanted {a, b, a} matches at 0, then 2, then 3. Wanted {b, x} fails, because no x
    // follows position 2. A word wanted twice must occur twice.
    const QStringList found = words(text);
    int at = 0;
    for (const QString &word : wanted) {
        at = found.indexOf(word, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

int dateLines(const QString &text)
{
    // Matches stamps such as "01 Mar 2015 1:00 PM". A system notice's own timestamp has this form
    // too and is counted.
    return text.count(QRegularExpression(QStringLiteral("\\d\\d \\w{3} \\d{4} \\d{1,2}:\\d\\d [AP]M")));
}

} // namespace

class TestMessagePrint : public QObject {
    Q_OBJECT

    QTranslator m_english;
    // Armed for each export with the form, the progress text pattern and a step count; exportPdf
    // passes 0 when no cancel is wanted.
    CancelAt m_cancel;
    QTemporaryDir m_dir;
    testsupport::TemporaryHome m_home;
    // Counter behind freshFolder's subfolder names.
    int m_serial = 0;

    QString freshFolder()
    {
        // Subfolders 1, 2, 3 and so on are never reused, so no test sees another test's files.
        const QString folder = m_dir.filePath(QString::number(++m_serial));
        QDir().mkpath(folder);
        return folder;
    }

    // Returns what runBehind returns for the worker: the tests expect 1 for a finished export and
    // 0 for a cancelled or failed one. Boxes shown meanwhile go to boxes when it is given.
    int exportPdf(const QList<_MsgMessage *> &messages, const QString &dest,
        QList<MessageBoxSeam::Box> *boxes = nullptr, int cancelAt = 0)
    {
        RecordingForm form;
        m_cancel.arm(form, "Messages: %1/%2", cancelAt);
        ExportMessagesThread worker(messages, dest, ExportMessagesThread::PDF, form, nullptr);
        const int result = runBehind(form, worker, boxes);
        // The form dies on return, so the cancel helper must not keep pointing at it.
        m_cancel.form = nullptr;
        return result;
    }

    // Runs the print command on the messages and, once its preview is open, `inside` on it; then
    // closes the preview.
    void withPreview(
        const QList<_MsgMessage *> &messages, const std::function<void(QPrintPreviewDialog *)> &inside)
    {
        // The zero-delay timer is queued before printMMS, so it fires from the event loop that
        // runs while the preview is open. The captures by reference rely on this happening before
        // withPreview returns.
        QTimer::singleShot(0, this, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<QPrintPreviewDialog *>(widget);
                if (!dialog || !dialog->isVisible())
                    continue;
                inside(dialog);
                // Rejecting closes the preview, which lets printMMS return.
                dialog->reject();
            }
        });
        MMSPrinter printer(nullptr);
        printer.printMMS(messages);
    }

    // One file's export of the messages; its path.
    QString exportOne(const QList<_MsgMessage *> &messages)
    {
        // Returns an empty string when the export does not succeed or leaves other than exactly
        // one file, so later pdf tool calls then yield empty results.
        const QString dest = freshFolder() + "/pdf";
        if (exportPdf(messages, dest) != 1)
            return QString();
        const QStringList files = QDir(dest).entryList(QDir::Files);
        return files.size() == 1 ? dest + '/' + files[0] : QString();
    }

private slots:
    void initTestCase()
    {
        tr_initResources();
        // The English translation is loaded from the resources so that box texts and placeholders
        // match the English strings checked below.
        QVERIFY(m_english.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&m_english);
        QCoreApplication::installTranslator(&m_cancel);
        MessageBoxSeam::enable();
        // On that date Berlin is at UTC+1, so kNoon prints as 1:00 PM and kNoon+100 as 1:01 PM.
        testsupport::setTimeZone("Europe/Berlin");
    }

    void bubbleSizes()
    {
        for (bool sent : { false, true }) {
            // A one-letter text bubble measures 90 by 52 whether sent or received.
            QCOMPARE(text_bubble("x", 400, sent).size(), QSize(90, 52));
            QImage picture(120, 90, QImage::Format_ARGB32);
            picture.fill(Qt::red);
            const QImage bubble = pm_bubble(picture, sent);
            QCOMPARE(bubble.size(), QSize(170, 120));
            // Stretched ten higher than it is, from 20 (sent) or 30 (received) across and 10 down.
            const int left = sent ? 20 : 30;
            QCOMPARE(bubble.pixelColor(left, 10), QColor(Qt::red));
            QCOMPARE(bubble.pixelColor(left + 119, 10 + 99), QColor(Qt::red));
            // Just past the picture's 120 columns and its 100 stretched rows, the bubble is no
            // longer red.
            QVERIFY(bubble.pixelColor(left + 120, 50) != QColor(Qt::red));
            QVERIFY(bubble.pixelColor(left, 10 + 100) != QColor(Qt::red));
            // A null picture gives a null bubble rather than an empty frame.
            QVERIFY(pm_bubble(QImage(), sent).isNull());
        }
        // Text wider than the limit wraps: the bubble grows downwards, never past the limit.
        const QImage wrapped = text_bubble(QString("word ").repeated(200), 400, false);
        QVERIFY(wrapped.width() <= 400);
        QVERIFY(wrapped.height() > 100);
    }

    // One file per conversation, each from page 1 with its own first date line; conversations that
    // share an identifier share a file, and equal titles get two files.
    void onePdfPerConversation()
    {
        Fixture f;
        _MsgHandle *ann = f.handle("+4915100000001", "Ann");
        _MsgHandle *bob = f.handle("bob@example.com");
        _MsgChat *single = f.chat("+4915100000001", { ann });
        // This chat shares its identifier with single, so its message lands in Ann's file.
        _MsgChat *again = f.chat("+4915100000001", { ann });
        _MsgChat *group = f.chat("chat77", { ann, bob });
        _MsgChat *untitled1 = f.chat("u1", {});
        _MsgChat *untitled2 = f.chat("u2", {});
        f.message(single, ann, kNoon, "Hello from Ann");
        f.message(again, nullptr, kNoon + 30, "Reply to Ann");
        f.message(group, bob, kNoon + 100, "Hello group");
        f.message(group, nullptr, kNoon + 200, "Sent to the group");
        // A message with no chat goes to unknown-chat.pdf.
        f.message(nullptr, ann, kNoon + 300, "Lost message");
        f.message(untitled1, nullptr, kNoon + 400, "first untitled");
        // The two untitled chats have no handles. Their files take the name Unknown, and the
        // second gets the suffix (1).
        f.message(untitled2, nullptr, kNoon + 500, "second untitled");
        const QString dest = freshFolder() + "/made/pdf";
        QList<MessageBoxSeam::Box> boxes;
        QCOMPARE(exportPdf(f.list, dest, &boxes), 1);
        // All seven messages are counted, including the one with no chat.
        QCOMPARE(boxes.value(0).text, QStringLiteral("Successfully extracted 7 Messages."));
        QStringList files = QDir(dest).entryList(QDir::Files);
        // The sort is by code point, so '(' comes before '.' and capitals come before lower case.
        files.sort();
        QCOMPARE(files,
            QStringList({ "Ann (+4915100000001).pdf", "Unknown(1).pdf", "Unknown.pdf", "chat77.pdf",
                "unknown-chat.pdf" }));
        const QString ann1 = pdfText(dest + "/Ann (+4915100000001).pdf");
        QVERIFY2(ann1.contains("01 Mar 2015 1:00 PM") && ann1.contains("Ann\n") && ann1.contains("To: Ann"),
            qPrintable(ann1));
        // Ann's two messages are 30 s apart, so they share one date line and give one bubble image
        // each.
        QCOMPARE(dateLines(ann1), 1);
        QCOMPARE(pdfImages(dest + "/Ann (+4915100000001).pdf").size(), 2);
        const QString groupText = pdfText(dest + "/chat77.pdf");
        // kNoon+100 is 13:01:40 local and kNoon+200 is 13:03:20, so the two group messages get
        // separate date lines.
        QVERIFY2(groupText.contains("bob@example.com") && groupText.contains("To: chat77")
                && groupText.contains("01 Mar 2015 1:01 PM") && groupText.contains("01 Mar 2015 1:03 PM"),
            qPrintable(groupText));
        // A line holding only 1 is the page number.
        QVERIFY2(QRegularExpression("\\n\\s+1\\s*\\n").match(groupText).hasMatch(), qPrintable(groupText));
        // No conversation: no sender line.
        const QString lost = pdfText(dest + "/unknown-chat.pdf");
        QVERIFY2(lost.contains("01 Mar 2015 1:05 PM") && !lost.contains("Ann"), qPrintable(lost));
        for (const QString &file : qAsConst(files))
            QCOMPARE(pdfPages(dest + '/' + file), 1);
        // Each untitled conversation keeps its own message.
        QVERIFY(pdfText(dest + "/Unknown.pdf").contains("01 Mar 2015 1:06 PM"));
        // kNoon+400 is 13:06:40 and kNoon+500 is 13:08:20 local.
        QVERIFY(pdfText(dest + "/Unknown(1).pdf").contains("01 Mar 2015 1:08 PM"));
    }

    // The messages' words are text a reader finds in the file, in reading order: sender lines,
    // bubbles on either side, attachments' placeholders and plain text, whatever the text holds.
    void wordsInReadingOrder_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("plain") << "Hello there" << QStringList { "Hello", "there" };
        QTest::newRow("quotes and markup") << "say \"hi\" <b>now</b> & 'then'"
                                           << QStringList { "say", "\"hi\"", "<b>now</b>", "&", "'then'" };
        // This row expects the placeholder [EMOJI] in place of its middle word.
        QTest::newRow("emoji") << QString::fromUtf8("smile \xF0\x9F\x98\x80 ok")
                               << QStringList { "smile", "[EMOJI]", "ok" };
        // CRLF and LF both count as line breaks, and neither leaves a stray character.
        QTest::newRow("line breaks") << "one\r\ntwo\nthree" << QStringList { "one", "two", "three" };
        QStringList many;
        for (int i = 0; i < 250; ++i)
            many << QStringLiteral("w%1").arg(i, 4, 10, QLatin1Char('0'));
        QTest::newRow("2,000 characters on one line") << many.join(' ') << many;
        QTest::newRow("non-Latin") << QString::fromUtf8("\u00fcber \u0416\u0443\u043a")
                                   << QStringList { QString::fromUtf8("\u00fcber"),
                                          QString::fromUtf8("\u0416\u0443\u043a") };
    }

    void wordsInReadingOrder()
    {
        QFETCH(QString, body);
        QFETCH(QStringList, found);
        const QString folder = freshFolder();
        // The file's content, not its name, is expected in the PDF after the sent attachment.
        testsupport::writeFile(folder + "/note.txt", "attached words");
        Fixture f;
        _MsgHandle *ann = f.handle("+100", "Ann");
        _MsgChat *c = f.chat("+100", { ann });
        f.message(c, ann, kNoon, "Opening question");
        f.message(c, nullptr, kNoon + 10, body);
        // The video has no local file, so only the [VIDEO] placeholder can appear.
        f.attach(f.message(c, ann, kNoon + 20, "clip follows"), "~/a/v.mov", "video/quicktime", QString());
        f.attach(
            f.message(c, nullptr, kNoon + 30, QString()), "~/a/note.txt", "text/plain", folder + "/note.txt");
        f.message(c, ann, kNoon + 40, "Closing remark");
        const QString path = exportOne(f.list);
        // Without -layout, pdftotext gives the text in reading order, which is what inOrder
        // checks.
        const QString text = run("pdftotext", { path, "-" });
        // Run by hand with TR_SCREENSHOT_DIR set, to look at the pages.
        if (!qEnvironmentVariableIsEmpty("TR_SCREENSHOT_DIR"))
            QFile::copy(path,
                qEnvironmentVariable("TR_SCREENSHOT_DIR")
                    + QStringLiteral("/messages-%1.pdf")
                          .arg(QString::fromLatin1(QTest::currentDataTag()).left(5)));
        // A received message is preceded by its sender's name, and a sent one by "To:" and the
        // chat's name.
        QVERIFY2(inOrder(text,
                     QStringList { "Ann", "Opening", "question", "To:", "Ann" } + found
                         + QStringList { "Ann", "clip", "follows", "Ann", "[VIDEO]", "To:", "Ann", "attached",
                             "words", "Ann", "Closing", "remark" }),
            qPrintable(text));
    }

    void dateLineEveryMinute_data()
    {
        QTest::addColumn<int>("gap");
        QTest::addColumn<int>("lines");
        QTest::newRow("60 s apart share one") << 60 << 1;
        QTest::newRow("61 s apart get two") << 61 << 2;
        // Rows stored close together keep their stored order, so the second is the earlier.
        QTest::newRow("an earlier one gets none") << -100 << 1;
    }

    void dateLineEveryMinute()
    {
        QFETCH(int, gap);
        QFETCH(int, lines);
        Fixture f;
        _MsgChat *c = f.chat("+100", { f.handle("+100") });
        f.message(c, nullptr, kNoon, "first");
        // With gap 60 the second message is at 12:01:00 local, still within one minute of the
        // first.
        f.message(c, nullptr, kNoon + gap, "second");
        const QString path = exportOne(f.list);
        QCOMPARE(dateLines(pdfText(path)), lines);
    }

    // A notice is a centred line of its own, with no date line or sender.
    void systemNotice()
    {
        Fixture f;
        _MsgHandle *ann = f.handle("+100", "Ann");
        _MsgChat *c = f.chat("chat9", { ann, f.handle("+200") });
        _MsgMessage *notice = f.message(c, ann, kNoon, QString());
        // Item type 3 from Ann is expected to read as her leaving the conversation.
        notice->item_type = 3;
        const QString text = pdfText(exportOne(f.list));
        QVERIFY2(text.contains("Ann left the conversation."), qPrintable(text));
        QCOMPARE(dateLines(text), 1); // the notice's own time stamp, not a date line
        QVERIFY(!text.contains("To:"));
    }

    // Pictures are drawn at 72 points per inch, whatever the device's resolution: a one-letter
    // bubble is 90 by 52 points, a 120 by 90 thumbnail's bubble 170 by 120, a card's 250 by 120.
    void bubblesInPoints()
    {
        const QString folder = freshFolder();
        QImage photo(240, 180, QImage::Format_RGB32);
        photo.fill(Qt::darkGreen);
        QVERIFY(photo.save(folder + "/photo.jpg", "JPEG"));
        Fixture f;
        _MsgHandle *ann = f.handle("+100", "Ann");
        _MsgChat *c = f.chat("+100", { ann });
        f.message(c, ann, kNoon, "x");
        f.attach(f.message(c, nullptr, kNoon + 10, QString()), "~/a/photo.jpg", "image/jpeg",
            folder + "/photo.jpg");
        // A contact card is shown as its 200 by 90 card picture.
        testsupport::writeFile(folder + "/card.vcf",
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Card Person\r\nTEL:+123\r\nEND:VCARD\r\n");
        f.attach(
            f.message(c, ann, kNoon + 20, QString()), "~/a/card.vcf", "text/x-vCard", folder + "/card.vcf");
        const QList<PdfImage> images = pdfImages(exportOne(f.list));
        // One image per message, listed in the order they are drawn: text bubble, photo, card.
        QCOMPARE(images.size(), 3);
        QCOMPARE(QSize(images[0].width, images[0].height), QSize(90, 52));
        QCOMPARE(QSize(images[1].width, images[1].height), QSize(170, 120));
        QCOMPARE(QSize(images[2].width, images[2].height), QSize(250, 120));
        for (const PdfImage &image : images) {
            // 72 pixels per inch means each pixel covers exactly one point.
            QCOMPARE(image.xppi, 72);
            QCOMPARE(image.yppi, 72);
        }
    }

    // A 300-line message runs over several pages, cut between lines into bubbles that fit: every
    // line is text on one page only, in order, and the page numbers run on.
    void tallBubbleContinues()
    {
        QStringList lines;
        for (int i = 1; i <= 300; ++i)
            lines << QStringLiteral("line%1").arg(i);
        Fixture f;
        _MsgChat *c = f.chat("+100", { f.handle("+100") });
        f.message(c, nullptr, kNoon, lines.join('\n'));
        f.message(c, nullptr, kNoon + 10, "after the long one");
        const QString path = exportOne(f.list);
        // The same text drawn as one bubble, 412 wide, gives the height the page count is checked
        // against.
        const QImage whole = text_bubble(lines.join('\n'), int(515 * 0.8), true);
        const int pages = pdfPages(path);
        // For example, a whole bubble 2000 high needs 2000/762 + 1 = 3 pages or more.
        QVERIFY2(pages >= whole.height() / 762 + 1, qPrintable(QString::number(pages)));
        const QString text = pdfText(path);
        QVERIFY2(inOrder(text, lines + QStringList { "after", "the", "long", "one" }), qPrintable(text));
        for (const QString &line : qAsConst(lines))
            QCOMPARE(words(text).count(line), 1);
        // Each page but the last holds some of the lines, and no bubble runs past a page's bottom.
        const QStringList perPage = text.split('\f');
        for (int page = 0; page + 1 < pages; ++page)
            QVERIFY2(perPage.value(page).contains("line"), qPrintable(perPage.value(page)));
        for (const PdfImage &image : pdfImages(path))
            QVERIFY(image.height <= 762);
        // The text ends with the number of the last page.
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\\s%1\\s*\\n?\\f?$").arg(pages))),
            qPrintable(text.right(200)));
    }

    // A cancel takes back the files of the run; a folder that was there keeps what it held, an
    // earlier file of the same name included. A folder that cannot be written fails the export.
    void cancelAndFailures_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("existing");
        QTest::newRow("cancel, new folder") << "cancel" << false;
        QTest::newRow("cancel, folder with an earlier file") << "cancel" << true;
        QTest::newRow("read-only folder") << "refused" << false;
        QTest::newRow("disk full, folder with an earlier file") << "full" << true;
    }

    void cancelAndFailures()
    {
        QFETCH(QString, how);
        QFETCH(bool, existing);
        Fixture f;
        // Four one-handle chats, +100 to +103, 100 s apart, give one file each.
        for (int i = 0; i < 4; ++i) {
            _MsgChat *c
                = f.chat(QStringLiteral("+10%1").arg(i), { f.handle(QStringLiteral("+10%1").arg(i)) });
            f.message(c, nullptr, kNoon + 100 * i, "hello");
        }
        QString base = freshFolder();
        if (how == QLatin1String("refused"))
            base = unwritableFolder(base);
        const QString dest = base + "/made/pdf";
        // The earlier file takes the name the first chat's export would use.
        if (existing)
            testsupport::writeFile(dest + "/+100.pdf", "earlier");
        QList<MessageBoxSeam::Box> boxes;
        {
            // The size limit lives only in this block, so it covers the export and nothing after.
            std::unique_ptr<FileSizeLimit> limit(
                how == QLatin1String("full") ? new FileSizeLimit(3000) : nullptr);
            // Both a cancel at step 3 of 4 and every failure must make the export report 0.
            QCOMPARE(exportPdf(f.list, dest, &boxes, how == QLatin1String("cancel") ? 3 : 0), 0);
        }
        QCOMPARE(boxes.value(0).icon,
            how == QLatin1String("cancel") ? QMessageBox::Question : QMessageBox::Critical);
        if (existing) {
            QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList { "+100.pdf" });
            QCOMPARE(testsupport::readFile(dest + "/+100.pdf"), QByteArray("earlier"));
        } else {
            // Folders created by the run are removed along with its files.
            QVERIFY(!QFileInfo::exists(base + "/made"));
        }
    }

    // Printing into a PDF file: the file appears only when whole. A disk that fills up, or a file
    // beyond the size the system allows, is told to the user and leaves nothing, an earlier file
    // of that name as it was.
    void printToFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("told");
        QTest::newRow("room enough") << "roomy" << false << QString();
        QTest::newRow("room enough, over an earlier file") << "roomy" << true << QString();
        QTest::newRow("disk full") << "full" << false << "The disk is full.";
        QTest::newRow("disk full, over an earlier file") << "full" << true << "The disk is full.";
        QTest::newRow("file size limit")
            << "limit" << false << "The file is too large for the target file system.";
    }

    void printToFile()
    {
        QFETCH(QString, how);
        QFETCH(bool, existing);
        QFETCH(QString, told);
        std::unique_ptr<testsupport::SmallFileSystem> disk;
        QString folder = freshFolder();
        if (how == QLatin1String("full")) {
            // A 32 KiB file system holding the 60 long messages is expected to fill up.
            disk = std::make_unique<testsupport::SmallFileSystem>(32 * 1024);
            if (!disk->isValid())
                QSKIP("a small file system needs the superuser");
            folder = disk->path();
        }
        const QString path = folder + "/Ann's messages.pdf";
        if (existing)
            testsupport::writeFile(path, "earlier");
        Fixture f;
        _MsgChat *c = f.chat("+100", { f.handle("+100", "Ann") });
        // Even-numbered messages come from Ann and odd ones are sent, each the phrase repeated 20
        // times.
        for (int i = 0; i < 60; ++i)
            f.message(c, i % 2 ? nullptr : c->_handles.first(), kNoon + 100 * i,
                QStringLiteral("message %1 ").arg(i).repeated(20));
        // The preview's print, as it goes when the user has chosen the file.
        withPreview(f.list, [&](QPrintPreviewDialog *dialog) {
            dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
            dialog->printer()->setOutputFileName(path);
            // The limit object lives only inside this lambda, so it covers the drawing and ends
            // before the preview closes.
            std::unique_ptr<FileSizeLimit> limit(
                how == QLatin1String("limit") ? new FileSizeLimit(8000) : nullptr);
            emit dialog->paintRequested(dialog->printer());
        });
        const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
        // Hidden entries are listed too, so a leftover hidden temporary file would show.
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        if (told.isEmpty()) {
            QVERIFY(boxes.isEmpty());
            QCOMPARE(left, QStringList { "Ann's messages.pdf" });
            QVERIFY(pdfPages(path) >= 2);
            // The first and last messages both reach the file, in order.
            QVERIFY(inOrder(pdfText(path), { "message", "0", "message", "59" }));
            return;
        }
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        // The box names both the cause and the file the user chose.
        QVERIFY2(boxes[0].text.contains(told) && boxes[0].text.contains("Ann's messages.pdf"),
            qPrintable(boxes[0].text));
        QCOMPARE(left, existing ? QStringList { "Ann's messages.pdf" } : QStringList());
        if (existing)
            QCOMPARE(testsupport::readFile(path), QByteArray("earlier"));

        // Run by hand under a virtual X server with TR_SCREENSHOT_DIR set, to look at the box.
        if (how == QLatin1String("full") && !existing && !qEnvironmentVariableIsEmpty("TR_SCREENSHOT_DIR")) {
            // The seam is turned off so the real box appears. After 400 ms the timer grabs it and
            // clicks Ok to end its modal loop.
            MessageBoxSeam::enable(false);
            withPreview(f.list, [&](QPrintPreviewDialog *dialog) {
                dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
                dialog->printer()->setOutputFileName(path);
                QTimer::singleShot(400, [] {
                    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                    QVERIFY(box);
                    testsupport::grabWindow(
                        box, qEnvironmentVariable("TR_SCREENSHOT_DIR") + "/print-to-full-disk.png");
                    box->button(QMessageBox::Ok)->click();
                });
                emit dialog->paintRequested(dialog->printer());
            });
            // The seam is turned back on so later tests record boxes again.
            MessageBoxSeam::enable();
        }
    }

    // The preview's pages are drawn on the printer, never into its output file.
    void previewWritesNoFile()
    {
        const QString path = freshFolder() + "/out.pdf";
        Fixture f;
        _MsgChat *c = f.chat("+100", { f.handle("+100", "Ann") });
        f.message(c, nullptr, kNoon, "hello");
        int pages = 0;
        withPreview(f.list, [&](QPrintPreviewDialog *dialog) {
            dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
            dialog->printer()->setOutputFileName(path);
            auto *preview = dialog->findChild<QPrintPreviewWidget *>();
            // updatePreview makes the pages draw now, before they are counted.
            preview->updatePreview();
            pages = preview->pageCount();
        });
        // A single message fills one page, and drawing it leaves no file and no box.
        QCOMPARE(pages, 1);
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(MessageBoxSeam::takeShown().isEmpty());
    }

    // The preview draws on the printer Qt offers here, at its own resolution.
    void printPreviewRenders()
    {
        Fixture f;
        _MsgChat *c = f.chat("+100", { f.handle("+100", "Ann") });
        for (int i = 0; i < 60; ++i)
            f.message(c, i % 2 ? nullptr : c->_handles.first(), kNoon + 100 * i,
                QStringLiteral("message %1").arg(i));
        int pages = 0;
        QString title;
        QImage shot;
        // Same search as withPreview, but it also keeps the title, the page count and a grab of
        // the dialog.
        QTimer::singleShot(0, this, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<QPrintPreviewDialog *>(widget);
                if (!dialog || !dialog->isVisible())
                    continue;
                title = dialog->windowTitle();
                if (auto *preview = dialog->findChild<QPrintPreviewWidget *>()) {
                    preview->updatePreview();
                    pages = preview->pageCount();
                }
                shot = dialog->grab().toImage();
                dialog->reject();
            }
        });
        MMSPrinter printer(nullptr);
        printer.printMMS(f.list);
        QCOMPARE(title, QStringLiteral("Print Messages"));
        // Sixty messages cannot fit on one page.
        QVERIFY(pages >= 2);
        QVERIFY(!shot.isNull());
    }
};

QTEST_MAIN(TestMessagePrint)
#include "tst_messageprint.moc"
