/*
 * Tests contact printing and file export: the card layout and its lines, photos on cards, the
 * print preview, printing to PDF, and the export thread writing vCard, CSV, text, PDF and HTML
 * output. Export tests build a HookedExport, whose wrapped exporter calls a hook on the worker
 * thread after each contact is written, so a test can cancel, throw or check counts part-way
 * through. runExport runs the thread behind a RecordingForm and collects the progress updates and
 * the message boxes that MessageBoxSeam recorded. Outputs are checked with pdfinfo, pdfimages,
 * pdftotext, xmllint and Python readers, and by comparing folder listings or snapshots, to show
 * that a failed or cancelled export leaves an earlier target as it was. Each test row writes into
 * its own numbered folder under one temporary directory, and recorded boxes are cleared before
 * every test.
 */
#include "ContactText.h"
#include "common/RecordingForm.h"
#include "common/TestSupport.h"
#include "common/WindowGrab.h"
#include "contacts/formats/ContactFileExport.h"
#include "contacts/formats/ExportToFileThread.h"
#include "contacts/workspace/ContactsPrinter.h"
#include "organizer/ExportTestSupport.h"
#include "resources/Resources.h"
#include "shell/Tips.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QtTest>
#include <functional>
#include <unistd.h>

using PercentAt = QMap<int, int>;

namespace {

using Type = ExportToFileThread::TYPE;

// Maps an export type, by its integer value, to the suffix the tests give their target files.
// Index 0 yields an empty suffix, and callers must pass only values 0 to 5, since the table has
// six entries.
QString suffixOf(int type)
{
    static const char *suffixes[] = { "", "vcf", "csv", "txt", "html", "pdf" };
    return QString::fromLatin1(suffixes[type]);
}

QList<pim::_Contact> numbered(int count)
{
    QList<pim::_Contact> list;
    for (int i = 1; i <= count; ++i)
        list << contacttext::contact(
            QStringLiteral("Person %1|1:2=Person,3=%1|3:1=555 %1,2=#2|4:1=p%1@example.org").arg(i));
    return list;
}

// Encodes a 40 x 40 image of one colour in the given Qt image format, giving the bytes a photo
// entity holds. If saving fails the array stays empty, which the tests treat as no photo.
QByteArray pictureBytes(const QColor &colour, const char *format)
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The export thread with its exporter wrapped, so that a test can act on the worker's thread right
// after the given contact was written (counted from 1).
class HookedExport : public ExportToFileThread {
public:
    using ExportToFileThread::ExportToFileThread;
    // Set by a test before the thread starts. It is called on the worker thread with the running
    // count of written contacts, and skipped while empty.
    std::function<void(int)> afterWrite;
    // Mutable because makeExporter is const and the wrapper holds only a const reference to the
    // thread. For example, cancelKeepsTarget expects 0 when the export is cancelled before the
    // start.
    mutable int written = 0;

protected:
    // Wraps the exporter the base class would make and forwards init, uninit and finishError
    // unchanged, so only write gains the counting and the hook.
    std::unique_ptr<ContactFileExport> makeExporter(const QString &file) const override
    {
        class Wrapped : public ContactFileExport {
        public:
            // Holds the owning thread by reference, so the wrapper must not outlive the
            // HookedExport that made it.
            Wrapped(std::unique_ptr<ContactFileExport> inner, const HookedExport &owner)
                : inner(std::move(inner))
                , owner(owner)
            {
            }
            void init() override { inner->init(); }
            void write(const pim::_Contact &contact) override
            {
                // The inner write comes first, so the contact is already in the output when the
                // hook runs. An exception thrown by the hook leaves write as if the exporter
                // itself had failed, which the "raises" rows rely on.
                inner->write(contact);
                ++owner.written;
                if (owner.afterWrite)
                    owner.afterWrite(owner.written);
            }
            void uninit() override { inner->uninit(); }
            QString finishError() const override { return inner->finishError(); }

        private:
            std::unique_ptr<ContactFileExport> inner;
            const HookedExport &owner;
        };
        return std::make_unique<Wrapped>(ExportToFileThread::makeExporter(file), *this);
    }
};

// What one export run produced, copied out before the seam is cleared.
struct Outcome {
    // Stays -1 unless runExport stores the run's result. Tests expect 1 for success and 0 for a
    // cancel or a failure.
    int result = -1;
    QList<testsupport::RecordingForm::Update> updates;
    QList<MessageBoxSeam::Box> boxes;
};

Outcome runExport(HookedExport &thread, testsupport::RecordingForm &form)
{
    // Queued before the run so that the success box, which is recorded rather than shown, is
    // answered at once and the run can end.
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok); // the success box, when there is one
    Outcome outcome;
    outcome.result = exporttest::runBehindForm(form, thread);
    outcome.updates = form.updates;
    // The boxes are taken before clear. Clearing also drops any answer still queued, so it cannot
    // reach the next test.
    outcome.boxes = MessageBoxSeam::takeShown();
    MessageBoxSeam::clear();
    return outcome;
}

// Presses Cancel and confirms it on the GUI thread while the worker waits.
void cancelFromWorker(testsupport::RecordingForm &form)
{
    // The answer queued for a success box would otherwise answer the cancel question.
    QMetaObject::invokeMethod(
        &form,
        [&form] {
            MessageBoxSeam::clear();
            // With the blocking connection, the worker stays inside the hook until this lambda has
            // run on the GUI thread, so the cancel is in place before the worker writes again.
            // cancelKeepsTarget relies on this when it expects exactly cancelAfter writes. Called
            // from the GUI thread itself, the blocking call would deadlock.
            form.cancelNow();
        },
        Qt::BlockingQueuedConnection);
}

QStringList folderEntries(const QString &folder)
{
    // Lists hidden entries as well, sorted by name, so a leftover hidden temporary file would make
    // a listing comparison fail.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Runs an outside tool and returns its standard output. A time-out or a non-zero exit only
// produces a warning, so the test fails later on the output rather than here.
QByteArray runTool(const QString &program, const QStringList &args)
{
    QProcess tool;
    tool.start(program, args);
    if (!tool.waitForFinished(testsupport::kPatienceMs) || tool.exitCode() != 0)
        qWarning() << program << tool.readAllStandardError();
    return tool.readAllStandardOutput();
}

int pdfPages(const QString &path)
{
    // pdfinfo prints a "Pages:" line; without one, for instance when the file is missing, the
    // result is -1.
    const QString info = QString::fromUtf8(runTool(QStringLiteral("pdfinfo"), { path }));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Images per page, as pdfimages lists them (soft masks left out).
QList<int> pdfImagesPerPage(const QString &path, int pages)
{
    // Starts every page at zero, so a page without images still appears in the compared list.
    QList<int> perPage;
    for (int i = 0; i < pages; ++i)
        perPage << 0;
    const QStringList lines
        = QString::fromUtf8(runTool(QStringLiteral("pdfimages"), { QStringLiteral("-list"), path }))
              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Skips the two heading lines of pdfimages -list. In each row the first field is the page,
    // counted from 1, and the third is the image type, so soft-mask rows are not counted. A row
    // whose first field is 2 and third is "image" adds one to the second page.
    for (const QString &line : lines.mid(2)) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() > 2 && fields[2] == QLatin1String("image"))
            ++perPage[fields[0].toInt() - 1];
    }
    return perPage;
}

// Every file and folder under `root`, by relative path: a file's bytes, "<dir>" for a folder.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    // A QMap, so keys come sorted, and two snapshots are equal only when the same paths hold the
    // same bytes. Folders map to "<dir>", so an empty folder that is created or removed also
    // counts.
    QMap<QString, QByteArray> files;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to root, so snapshots taken before and after a run line up.
        const QString relative = QDir(root).relativeFilePath(path);
        files.insert(relative, it.fileInfo().isDir() ? QByteArray("<dir>") : testsupport::readFile(path));
    }
    return files;
}

// The page as html5lib parses it (html_peer.py).
QJsonObject parsedPage(const QString &page)
{
    // Runs html_peer.py with "read" on the page and expects a JSON object on standard output, with
    // a "title" and a "blocks" array.
    const QByteArray out = runTool(testsupport::python(),
        { testsupport::sourceDir() + QStringLiteral("/tests/contacts/html_peer.py"), QStringLiteral("read"),
            page });
    // Output that is not a JSON object gives an empty object, so the checks fail on missing keys.
    return QJsonDocument::fromJson(out).object();
}

// One contact block of the parsed page as text: the picture, the name lines joined by " / ", then
// each section as "Title=item;item".
QStringList blockText(const QJsonObject &block)
{
    // For example, picture "photos/contact.png" and name ["Ann", "Boss - R&D", "Acme"] give
    // "photos/contact.png" and "Ann / Boss - R&D / Acme".
    QStringList text { block.value(QStringLiteral("picture")).toString(),
        block.value(QStringLiteral("name")).toVariant().toStringList().join(QStringLiteral(" / ")) };
    for (const QJsonValue &section : block.value(QStringLiteral("sections")).toArray()) {
        // Each section is a [title, items] pair: title "Phone:" with items ["Home:1", "Own:2"]
        // becomes "Phone:=Home:1;Own:2".
        const QJsonArray pair = section.toArray();
        text << pair.at(0).toString() + QLatin1Char('=')
                + pair.at(1).toVariant().toStringList().join(QLatin1Char(';'));
    }
    return text;
}

bool xmllintAccepts(const QString &page)
{
    QProcess lint;
    // --noout keeps xmllint from echoing the document, so any standard error output is a
    // complaint; --nonet keeps it off the network when it reads the page's DOCTYPE.
    lint.start(QStringLiteral("xmllint"), { QStringLiteral("--noout"), QStringLiteral("--nonet"), page });
    lint.waitForFinished(testsupport::kPatienceMs);
    if (lint.exitCode() != 0)
        qWarning() << lint.readAllStandardError();
    // A crash counts as a rejection even if the exit code reads 0.
    return lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0;
}

} // namespace

// One slot per test, most with a _data table of rows. The shared temporary directory and the
// folder counter give every row a new, empty folder.
class TestContactExport : public QObject {
    Q_OBJECT

private slots:
    // Runs once. It loads resources, installs the English translation the expected texts are
    // written in, and turns on the message box seam so that boxes are recorded for takeShown.
    void initTestCase()
    {
        tr_initResources();
        QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&m_translator);
        MessageBoxSeam::enable();
        QVERIFY(m_dir.isValid());
    }
    // Runs before each test function, so boxes from one test are never seen by the next.
    void init() { MessageBoxSeam::clear(); }

    void cardGeometry_data();
    void cardGeometry();
    void cardLines_data();
    void cardLines();
    void cardPhoto_data();
    void cardPhoto();
    void printPreview();
    void printToFile_data();
    void printToFile();
    void pdfPagesAndCards_data();
    void pdfPagesAndCards();
    void progressPercents_data();
    void progressPercents();
    void peersReadTheFiles();
    void cancelKeepsTarget_data();
    void cancelKeepsTarget();
    void htmlBlocks_data();
    void htmlBlocks();
    void htmlFolder_data();
    void htmlFolder();
    void htmlFolderAfterTheEnd_data();
    void htmlFolderAfterTheEnd();
    void failureKeepsTarget_data();
    void failureKeepsTarget();

private:
    // Creates folders "1", "2" and so on in order. A number is never reused, so no row sees files
    // left by another, and the whole tree is removed with m_dir.
    QString freshFolder()
    {
        const QString folder = m_dir.filePath(QString::number(++m_folders));
        QDir().mkpath(folder);
        return folder;
    }
    // QTemporaryDir removes its directory when destroyed, unless told otherwise.
    QTemporaryDir m_dir;
    QTranslator m_translator;
    int m_folders = 0;
};

void TestContactExport::cardGeometry_data()
{
    // Each row gives a resolution, the expected layout area, the first card's rectangle, and the
    // top-left corners of the second and eighth cards. At 72 dpi the gap is 515 / 41 = 12 and a
    // card is (515 - 12) / 2 = 251 by 156. The second card is at x = 20 + 251 + 12 = 283, the row
    // gap is 515 * 45 / 570 = 40, and the eighth card is at y = 20 + 3 * (156 + 40) = 608.
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("first");
    QTest::addColumn<QPoint>("second");
    QTest::addColumn<QPoint>("eighth");
    // The printable rectangle is the A4 sheet of 595 x 842 points in pixels at that resolution
    // (rounded), less the 20-point margins (rounded); the cards keep those margins once more (in
    // pixels, truncated). Column gap: width / 41; row gap: width * 45 / 570; card: half the width
    // left by the gap, 10:16. At 100 dpi: 826 - 56 = 770 wide, 770 - 2 * 27 = 716.
    QTest::newRow("72 dpi") << 72 << QRect(20, 20, 515, 762) << QRect(20, 20, 251, 156) << QPoint(283, 20)
                            << QPoint(283, 608);
    // At 100 dpi the column gap is 716 / 41 = 17, a card is (716 - 17) / 2 = 349 wide and 349 * 10
    // / 16 = 218 high, and the second card is at x = 27 + 349 + 17 = 393. The row gap is 716 * 45
    // / 570 = 56, so the eighth card, in row 4, is at y = 27 + 3 * (218 + 56) = 849.
    QTest::newRow("100 dpi") << 100 << QRect(27, 27, 716, 1059) << QRect(27, 27, 349, 218) << QPoint(393, 27)
                             << QPoint(393, 849);
    // At 300 dpi the same rules give a gap of 52, a card of 1047 x 654, the second card at x = 83
    // + 1047 + 52 = 1182, a row gap of 169, and the eighth card at y = 83 + 3 * (654 + 169) =
    // 2552.
    QTest::newRow("300 dpi") << 300 << QRect(83, 83, 2147, 3176) << QRect(83, 83, 1047, 654)
                             << QPoint(1182, 83) << QPoint(1182, 2552);
}

void TestContactExport::cardGeometry()
{
    QFETCH(int, dpi);
    QFETCH(QRect, area);
    QFETCH(QRect, first);
    QFETCH(QPoint, second);
    QFETCH(QPoint, eighth);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    // The resolution is set explicitly afterwards, so the HighResolution mode does not decide the
    // pixel sizes the rows expect.
    printer.setResolution(dpi);
    printer.setOutputFileName(m_dir.filePath(QStringLiteral("geometry.pdf")));
    // Called before reset so the card layout reads the page set up for cards.
    setUpCardPage(printer);
    ContactsPrinterPrivacy cards;
    cards.reset(&printer);
    QVERIFY(cards.isActive());
    QCOMPARE(cards.layoutArea(), area);
    QCOMPARE(cards.cell(0), first);
    QCOMPARE(cards.cell(1).topLeft(), second);
    QCOMPARE(cards.cell(7).topLeft(), eighth);
    // The fourth row fits in the area, and the ninth card starts the next page where the first did.
    QVERIFY(cards.cell(7).bottom() <= area.bottom());
    // Cell indices wrap every eight cards (two columns by four rows), so index 8 gives the first
    // cell's rectangle again, on the next page.
    QCOMPARE(cards.cell(8), first);
    // Ends painting so the PDF is closed before the next row reuses the file name.
    cards.end();
}

// Each row is a contact in the test text form and the card lines expected from it.
void TestContactExport::cardLines_data()
{
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QStringList>(
        "lines"); // label|value, "=" before the value for one that stays on the line
    // Dates are formatted in the system locale's short format, so the expected text matches on any
    // machine.
    const QString may1 = QLocale::system().toString(QDate(1980, 5, 1), QLocale::ShortFormat);
    QTest::newRow("name only") << "Ann" << QStringList { "Ann|" };
    // An organization with no parts still gives a line, empty on both sides.
    QTest::newRow("empty organization keeps its line") << "Ann|10:2=#1" << QStringList { "Ann|", "|" };
    // Only the first organization shows, its parts ordered as title, department, then company.
    QTest::newRow("organization parts, first only")
        << "Ann|10:1=Acme,4=Boss,5=R&D|10:1=Other Co,4=Clerk" << QStringList { "Ann|", "Boss R&D Acme|" };
    QTest::newRow("department alone") << "Ann|10:5=Sales" << QStringList { "Ann|", "Sales|" };
    // Only the first entry marked like a birthday is printed. The 2001 entry is an anniversary and
    // is skipped, and the 1990 one comes after the first birthday.
    QTest::newRow("first birthday, anniversary left out")
        << "Ann|6:1=2001-02-03,2=#1|6:1=1980-05-01,2=#3|6:1=1990-01-01,2=#3"
        << QStringList { "Ann|", "Birthday:|" + may1 };
    // A birthday stored with year 1604 prints as day and month alone, in the "d MMMM" form.
    QTest::newRow("birthday without its year")
        << "Ann|6:1=1604-05-01,2=#3"
        << QStringList { "Ann|", "Birthday:|" + QLocale::system().toString(QDate(2000, 5, 1), "d MMMM") };
    // An anniversary on its own gives no date line at all.
    QTest::newRow("anniversary only") << "Ann|6:1=2001-02-03,2=#1" << QStringList { "Ann|" };
    // Text that is not a date keeps the label, with an empty value.
    QTest::newRow("birthday that is no date")
        << "Ann|6:1=someday,2=#3" << QStringList { "Ann|", "Birthday:|" };
    // Six phones go in and four come out, in the order mobile, main, home, work, whatever their
    // order in the contact; pager and other are dropped. Each phone's value stays on the label's
    // line.
    QTest::newRow("four phones of six, by priority")
        << "Ann|3:1=other,2=#13|3:1=home,2=#1|3:1=work,2=#3|3:1=pager,2=#6|3:1=mobile,2=#2|3:1=main,2=#12"
        << QStringList { "Ann|", "Mobile:|=mobile", "Main:|=main", "Home:|=home", "Work:|=work" };
    // A phone type code with no label of its own prints an empty label.
    QTest::newRow("phone code without label") << "Ann|3:1=1,2=#7" << QStringList { "Ann|", ":|=1" };
    // The card order is phone, e-mail, address, although the address comes first in the contact.
    // Only the first e-mail and the first address print, and the address splits into the street,
    // then city, state and postal code.
    QTest::newRow("first e-mail and address, in card order")
        << "Ann|12:4=1 Main St,7=Springfield,8=IL,9=62701,2=#1|4:1=a@x|4:1=b@x|12:4=2 Side St|3:1=5,2=#1"
        << QStringList { "Ann|", "Home:|=5", "E-Mail:|=a@x", "Address:|1 Main St\nSpringfield, IL 62701" };
    // None of the other values, from nickname to group, reaches the card.
    QTest::newRow("nothing else shows")
        << "Ann|5:1=Nick|8:1=im|9:1=note|11:1=Bob|13:1=http://x|7:2=Friends" << QStringList { "Ann|" };
}

void TestContactExport::cardLines()
{
    QFETCH(QString, contact);
    QFETCH(QStringList, lines);
    QStringList shown;
    // Qualified with :: so that the free function is called rather than this class's test slot of
    // the same name. Each line is shown as label|value, with "=" marking a value that stays on the
    // label's line.
    for (const CardLine &line : ::cardLines(contacttext::contact(contact)))
        shown << line.label + QLatin1Char('|') + (line.sameLine ? QStringLiteral("=") : QString())
                + line.value;
    QCOMPARE(shown, lines);
}

void TestContactExport::cardPhoto_data()
{
    QTest::addColumn<QByteArray>("photo"); // empty: no photo entity
    QTest::addColumn<QColor>("seen");
    // The empty-contact picture as the card scales it, seen at the point the test looks at.
    const QImage emptyPicture = QImage(QStringLiteral(":res/empty_contact.png"))
                                    .scaled(83, 83, Qt::KeepAspectRatio, Qt::FastTransformation);
    // Falls back to white if the resource cannot be loaded. The card is sampled at (20, 20), and
    // with the box at padding 6 that is (14, 14) inside the scaled picture.
    const QColor empty = emptyPicture.isNull() ? QColor(Qt::white) : emptyPicture.pixelColor(14, 14);
    QTest::newRow("no photo") << QByteArray() << empty;
    // Bytes that are not an image fall back to the empty-contact picture too.
    QTest::newRow("bytes of no picture") << QByteArray("not a picture") << empty;
    // JPEG is lossy, so cardPhoto compares within a tolerance.
    QTest::newRow("JPEG") << pictureBytes(Qt::red, "JPEG") << QColor(Qt::red);
    QTest::newRow("PNG") << pictureBytes(Qt::blue, "PNG") << QColor(Qt::blue);
}

void TestContactExport::cardPhoto()
{
    QFETCH(QByteArray, photo);
    QFETCH(QColor, seen);
    pim::_Contact contact = contacttext::contact(QStringLiteral("Ann|3:1=555,2=#2"));
    // An empty byte array means no photo entity at all, not an empty one.
    if (!photo.isEmpty()) {
        pim::Entity picture;
        picture.values.insert(QStringLiteral("data15"), photo);
        contact.entities[pim::ENTITY_PHOTO] << picture;
    }
    // 251 x 156 is the card size at 72 dpi from cardGeometry.
    const QImage card = printContact(251, 156, contact);
    QCOMPARE(card.size(), QSize(251, 156));
    // Inside the photo box (padding 6, box 83 wide at this width); the border's grey at the edge.
    const QColor inside = card.pixelColor(20, 20);
    // Each channel may differ by less than 16, which absorbs JPEG loss and scaling; the sampled
    // colour's name is printed on failure.
    QVERIFY2(qAbs(inside.red() - seen.red()) < 16 && qAbs(inside.green() - seen.green()) < 16
            && qAbs(inside.blue() - seen.blue()) < 16,
        qPrintable(inside.name()));
    // The border grey must match exactly at the left edge, and the bottom middle is plain white
    // background.
    QCOMPARE(card.pixelColor(0, 80), QColor(185, 185, 187));
    QCOMPARE(card.pixelColor(125, 150), QColor(Qt::white));
}

void TestContactExport::printPreview()
{
    // Nine cards need two pages at eight a page. The first contact is filled with every kind of
    // line a card shows, and the second gets a photo.
    QList<pim::_Contact> contacts = numbered(9);
    contacts[0] = contacttext::contact(
        QStringLiteral("Dr. Ann Example|10:1=Acme,4=Boss,5=R&D|6:1=1980-05-01,2=#3|3:1=555 1,2=#1|3:1=555 "
                       "2,2=#2|4:1=ann@example.org"
                       "|12:4=1 Main St,7=Springfield,8=IL,9=62701,10=USA,2=#1"));
    pim::Entity photo;
    photo.values.insert(QStringLiteral("data15"), pictureBytes(QColor(70, 130, 180), "JPEG"));
    contacts[1].entities[pim::ENTITY_PHOTO] << photo;

    ContactsPrinter printer;
    QString title;
    QSize size;
    int pages = -1;
    bool modal = false;
    // printContacts shows the preview modally and returns only when it closes, so the checks run
    // from a timer that fires inside the dialog's event loop.
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        auto *preview = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
        auto *pagesView = preview ? preview->findChild<QPrintPreviewWidget *>() : nullptr;
        // Waits until the preview has rendered, since pageCount is 0 before that.
        if (!pagesView || pagesView->pageCount() == 0)
            return;
        // Stopped first, so no later tick touches the dialog after it has been rejected.
        poll.stop();
        title = preview->windowTitle();
        size = preview->size();
        modal = preview->windowModality() == Qt::ApplicationModal;
        pages = pagesView->pageCount();
        // Run by hand under a virtual X server with TR_SCREENSHOT_DIR set, to look at it.
        if (!qEnvironmentVariableIsEmpty("TR_SCREENSHOT_DIR"))
            testsupport::grabWindow(preview,
                qEnvironmentVariable("TR_SCREENSHOT_DIR") + QStringLiteral("/contacts-print-preview.png"));
        // Closing the dialog lets printContacts return to the checks below.
        preview->reject();
    });
    // Polls every 50 ms until the preview is ready.
    poll.start(50);
    printer.printContacts(contacts);
    QCOMPARE(title, QStringLiteral("Print Contacts"));
    QCOMPARE(size, QSize(900, 700));
    QVERIFY(modal);
    QCOMPARE(pages, 2);
}

// Printing the cards into a PDF file: the file appears only when whole; a disk that fills up is
// told to the user and leaves nothing, an earlier file of that name as it was.
void TestContactExport::printToFile_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("existing");
    QTest::newRow("room enough") << false << false;
    QTest::newRow("disk full") << true << false;
    QTest::newRow("disk full, over an earlier file") << true << true;
}

void TestContactExport::printToFile()
{
    QFETCH(bool, full);
    QFETCH(bool, existing);
    std::unique_ptr<testsupport::SmallFileSystem> disk;
    QString folder = freshFolder();
    if (full) {
        // Asks for a 16 KiB file system, too small for twenty cards with photos, so the PDF write
        // runs out of space.
        disk = std::make_unique<testsupport::SmallFileSystem>(16 * 1024);
        if (!disk->isValid())
            QSKIP("a small file system needs the superuser");
        folder = disk->path();
    }
    const QString path = folder + QStringLiteral("/cards.pdf");
    // Earlier bytes that the failed print must leave as they were.
    if (existing)
        testsupport::writeFile(path, "earlier");
    QList<pim::_Contact> contacts = numbered(20);
    // Every third contact (indices 0, 3, ... 18, seven in all) gets a PNG photo in its own colour,
    // so the file holds distinct images.
    for (int i = 0; i < contacts.size(); i += 3) {
        pim::Entity photo;
        photo.values.insert(QStringLiteral("data15"), pictureBytes(QColor(i * 10, 130, 180), "PNG"));
        contacts[i].entities[pim::ENTITY_PHOTO] << photo;
    }
    ContactsPrinter printer;
    // A zero timer runs once the preview's modal loop has started, so activeModalWidget finds the
    // dialog.
    QTimer::singleShot(0, [&] {
        auto *preview = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
        QVERIFY(preview);
        // The preview's print, as it goes once the user has chosen the file.
        preview->printer()->setOutputFormat(QPrinter::PdfFormat);
        preview->printer()->setOutputFileName(path);
        emit preview->paintRequested(preview->printer());
        // Rejecting afterwards closes the preview, so printContacts returns and the boxes can be
        // read.
        preview->reject();
    });
    printer.printContacts(contacts);
    const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
    // Hidden files are listed too, so a leftover temporary file would show.
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    if (!full) {
        QVERIFY(boxes.isEmpty());
        QCOMPARE(left, QStringList { "cards.pdf" });
        // Twenty cards at eight a page give 8 + 8 + 4, which is three pages.
        QCOMPARE(pdfPages(path), 3);
        return;
    }
    // Exactly one critical box, naming both the disk-full cause and the file.
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QVERIFY2(
        boxes[0].text.contains(QStringLiteral("The disk is full.")) && boxes[0].text.contains("cards.pdf"),
        qPrintable(boxes[0].text));
    // For a new file nothing is left behind; over an earlier file only that file remains, with its
    // old bytes.
    QCOMPARE(left, existing ? QStringList { "cards.pdf" } : QStringList());
    if (existing)
        QCOMPARE(testsupport::readFile(path), QByteArray("earlier"));
}

void TestContactExport::pdfPagesAndCards_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("cardsPerPage");
    // Even with no contacts the PDF has one page, with no images on it.
    QTest::newRow("none: one empty page") << 0 << QList<int> { 0 };
    QTest::newRow("three") << 3 << QList<int> { 3 };
    QTest::newRow("eight fill a page") << 8 << QList<int> { 8 };
    QTest::newRow("nine") << 9 << QList<int> { 8, 1 };
}

void TestContactExport::pdfPagesAndCards()
{
    QFETCH(int, count);
    QFETCH(QList<int>, cardsPerPage);
    const QString path = freshFolder() + QStringLiteral("/cards.pdf");
    testsupport::RecordingForm form;
    HookedExport thread(numbered(count), ExportToFileThread::PDF, path, &form);
    const Outcome outcome = runExport(thread, form);
    QCOMPARE(outcome.result, 1);
    QCOMPARE(outcome.boxes.size(), 1);
    // The success text carries the count, 0 included.
    QCOMPARE(outcome.boxes[0].text, QStringLiteral("Successfully extracted %1 Contacts.").arg(count));
    QCOMPARE(pdfPages(path), cardsPerPage.size());
    // Each card puts one image on its page, here the picture shown for a contact without a photo,
    // so image counts equal card counts.
    QCOMPARE(pdfImagesPerPage(path, cardsPerPage.size()), cardsPerPage);
    // The folder holds only the PDF, with no temporary file beside it.
    QCOMPARE(folderEntries(QFileInfo(path).path()), QStringList { "cards.pdf" });
    // Each card's lines are text a reader finds, in the card's order (the order the page holds them in), and
    // every card once.
    const QString text = QString::fromUtf8(
        runTool(QStringLiteral("pdftotext"), { QStringLiteral("-raw"), path, QStringLiteral("-") }));
    // Split on whitespace, so line breaks inside a card do not matter.
    const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (int i = 1; i <= count; ++i) {
        const QString name = QStringLiteral("Person %1").arg(i);
        // \b keeps "Person 1" from matching inside a longer number, and each name must occur
        // exactly once.
        QCOMPARE(text.count(QRegularExpression(QStringLiteral("\\bPerson %1\\b").arg(i))), 1);
        const int at = words.indexOf(QStringLiteral("p%1@example.org").arg(i));
        QVERIFY2(at >= 6
                && words.mid(at - 6, 7).join(' ')
                    == name + QStringLiteral(" Mobile: 555 %1 E-Mail: p%1@example.org").arg(i),
            qPrintable(text));
    }
    // With TR_SCREENSHOT_DIR set, the PDF is kept for viewing by hand.
    if (!qEnvironmentVariableIsEmpty("TR_SCREENSHOT_DIR"))
        QFile::copy(
            path, qEnvironmentVariable("TR_SCREENSHOT_DIR") + QStringLiteral("/contacts-%1.pdf").arg(count));
}

void TestContactExport::progressPercents_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<PercentAt>("percentAt"); // report number (from 1) -> percent
    // 29 / 100 in double precision times 100 lies just below 29.
    QTest::newRow("100") << 100 << PercentAt { { 1, 1 }, { 29, 28 }, { 57, 56 }, { 58, 57 }, { 100, 100 } };
    // With three contacts, 1 / 3 * 100 = 33.3 and 2 / 3 * 100 = 66.6, which truncate to 33 and 66.
    QTest::newRow("3") << 3 << PercentAt { { 1, 33 }, { 2, 66 }, { 3, 100 } };
    // No contacts give no reports at all.
    QTest::newRow("none") << 0 << PercentAt();
}

void TestContactExport::progressPercents()
{
    QFETCH(int, count);
    QFETCH(PercentAt, percentAt);
    const QString path = freshFolder() + QStringLiteral("/list.vcf");
    testsupport::RecordingForm form;
    HookedExport thread(numbered(count), ExportToFileThread::VCARD, path, &form);
    // The report for a contact comes before its write.
    thread.afterWrite = [&](int i) { QCOMPARE(thread.written, i); };
    const Outcome outcome = runExport(thread, form);
    QCOMPARE(outcome.result, 1);
    // One report per contact.
    QCOMPARE(outcome.updates.size(), count);
    for (auto it = percentAt.cbegin(); it != percentAt.cend(); ++it) {
        // Keys count from 1, so the list index is one less.
        const auto &update = outcome.updates.at(it.key() - 1);
        QCOMPARE(update.percent, it.value());
        // The detail reads "Contacts:i/count", and the status stays empty throughout.
        QCOMPARE(update.detail, QStringLiteral("Contacts:%1/%2").arg(it.key()).arg(count));
        QCOMPARE(update.status, QString());
    }
    QCOMPARE(outcome.boxes.size(), 1);
    QCOMPARE(outcome.boxes[0].text, QStringLiteral("Successfully extracted %1 Contacts.").arg(count));
}

void TestContactExport::peersReadTheFiles()
{
    const QString folder = freshFolder();
    QList<pim::_Contact> contacts = numbered(2);
    // A third contact with a non-ASCII letter, text that looks like markup and entities, and a
    // note holding a comma, quotes and a line break. These exercise each format's escaping as read
    // by independent parsers.
    contacts << contacttext::contact(
        QStringLiteral("Zo\u00eb <b>&amp;</b>|1:2=Zo\u00eb,3=<b>&amp;</b>|9:1=a\\, \"b\"\nc"));
    // Both files go into one folder, named by suffixOf.
    for (const Type type : { ExportToFileThread::VCARD, ExportToFileThread::CSV }) {
        const QString path = folder + QStringLiteral("/list.") + suffixOf(type);
        testsupport::RecordingForm form;
        HookedExport thread(contacts, type, path, &form);
        QCOMPARE(runExport(thread, form).result, 1);
    }

    QProcess peer;
    peer.start(testsupport::python(),
        { testsupport::sourceDir() + QStringLiteral("/tests/contacts/vcard_peer.py"), QStringLiteral("read"),
            folder + QStringLiteral("/list.vcf") });
    QVERIFY(peer.waitForFinished(testsupport::kPatienceMs));
    QStringList names;
    // vcard_peer.py prints a JSON array of cards, each an array of properties. Element 0 is the
    // property name, compared case-insensitively, and element 2 is its value.
    for (const QJsonValue &card : QJsonDocument::fromJson(peer.readAllStandardOutput()).array()) {
        for (const QJsonValue &property : card.toArray()) {
            if (property.toArray().at(0).toString().toUpper() == QLatin1String("FN"))
                names << property.toArray().at(2).toString();
        }
    }
    // Names come back exactly, markup and entity text included.
    QCOMPARE(names, (QStringList { "Person 1", "Person 2", "Zo\u00eb <b>&amp;</b>" }));

    const QList<QStringList> rows = testsupport::csvByPython(folder + QStringLiteral("/list.csv"));
    // The heading row plus one row per contact.
    QCOMPARE(rows.size(), 4);
    const QStringList heading = rows[0];
    const QStringList last = rows[3];
    // Columns are found by heading name, so their order in the file does not matter; value() gives
    // an empty string if a heading is missing.
    QCOMPARE(last.value(heading.indexOf(QStringLiteral("First Name"))), QStringLiteral("Zo\u00eb"));
    QCOMPARE(last.value(heading.indexOf(QStringLiteral("Last Name"))), QStringLiteral("<b>&amp;</b>"));
    // The note's comma, quotes and line break survive the CSV quoting.
    QCOMPARE(last.value(heading.indexOf(QStringLiteral("Notes"))), QStringLiteral("a, \"b\"\nc"));
    // Nothing else, such as a temporary file, remains.
    QCOMPARE(folderEntries(folder), (QStringList { "list.csv", "list.vcf" }));
}

void TestContactExport::cancelKeepsTarget_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("cancelAfter"); // contacts written when the user cancels; -1 before the start
    QTest::addColumn<bool>("targetExisted");
    // Each of four file formats gets four rows: cancel before the start, after the first contact,
    // during the last, and, for a new file, after the second.
    for (const Type type : { ExportToFileThread::VCARD, ExportToFileThread::CSV, ExportToFileThread::TXT,
             ExportToFileThread::PDF }) {
        const QByteArray s = suffixOf(type).toLatin1();
        // With -1 the form is cancelled before the thread starts, so nothing is written.
        QTest::addRow("%s before the start", s.constData()) << int(type) << 3 << -1 << true;
        QTest::addRow("%s after the first", s.constData()) << int(type) << 3 << 1 << true;
        // The cancel comes after the third and last write, before the export completes; the
        // earlier target must still stand.
        QTest::addRow("%s during the last", s.constData()) << int(type) << 3 << 3 << true;
        // The only row without an earlier file, so nothing may remain afterwards.
        QTest::addRow("%s new file, after the second", s.constData()) << int(type) << 3 << 2 << false;
    }
}

void TestContactExport::cancelKeepsTarget()
{
    QFETCH(int, type);
    QFETCH(int, count);
    QFETCH(int, cancelAfter);
    QFETCH(bool, targetExisted);
    const QString folder = freshFolder();
    const QString name = QStringLiteral("list.") + suffixOf(type);
    const QString path = folder + QLatin1Char('/') + name;
    if (targetExisted)
        testsupport::writeFile(path, "earlier bytes");

    testsupport::RecordingForm form;
    HookedExport thread(numbered(count), Type(type), path, &form);
    // The hook cancels when the count reaches cancelAfter; with -1 it never matches.
    thread.afterWrite = [&](int written) {
        if (written == cancelAfter)
            cancelFromWorker(form);
    };
    // Set before start, so the worker sees the cancel before writing anything.
    if (cancelAfter == -1)
        form.canceled = true;
    thread.start();
    // form.exec is not entered when the export was cancelled beforehand, and 0 stands for the
    // form's cancel result.
    const int result = cancelAfter == -1 ? 0 : form.exec();
    form.waitForThread(thread, true);
    QCOMPARE(result, 0);
    // qMax turns -1 into 0 writes. Otherwise exactly cancelAfter contacts were written, none after
    // the cancel.
    QCOMPARE(thread.written, qMax(cancelAfter, 0));
    // Only the cancel question was shown: no success after it, and no error.
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
        QCOMPARE(box.icon, QMessageBox::Question);
    // The folder holds the old file with its old bytes, or nothing for a new target.
    QCOMPARE(folderEntries(folder), targetExisted ? QStringList { name } : QStringList());
    if (targetExisted)
        QCOMPARE(testsupport::readFile(path), QByteArray("earlier bytes"));
}

void TestContactExport::htmlBlocks_data()
{
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QStringList>("block");
    // The picture the page shows for a contact without a photo.
    const QString noPicture = QStringLiteral("photos/contact.png");
    QTest::newRow("no entities") << "Ann" << QStringList { noPicture, "Ann" };
    // Markup, ampersands and quotes in every field come back as the same text after parsing, so
    // none of them ends up as markup. The phone, address and notes sections appear in that order.
    QTest::newRow("markup in every text stays text")
        << "<script>alert(1)</script> & \"Q\"|5:1=</div><b>x|9:1=</li></ul>&amp;|3:1=<i>1</i>,2=#2"
           "|12:4=<b>St</b>,7=A&B,2=#1|10:1=C<o>,4=T&,5=\"D\""
        << QStringList { noPicture, "<script>alert(1)</script> & \"Q\" / \"</div><b>x\" / T& - \"D\" / C<o>",
               "Phone:=Mobile:<i>1</i>", "Address:=Home\n<b>St</b>\nA&B", "Notes:=</li></ul>&amp;" };
    QTest::newRow("characters XML cannot carry are left out") << QStringLiteral(
        "A\u0001n\u001Fn|9:1=x\u0008y\uFFFEz") << QStringList { noPicture, "Ann", "Notes:=xyz" };
    // The name line adds title - department, then the company, and no Organization section
    // follows.
    QTest::newRow("one organization: only in the name")
        << "Ann|10:1=Acme,4=Boss,5=R&D" << QStringList { noPicture, "Ann / Boss - R&D / Acme" };
    // The first organization goes into the name; the other two form the section, labelled by their
    // types.
    QTest::newRow("three organizations: the others listed")
        << "Ann|10:1=Acme|10:1=B,2=#1|10:4=C,2=#0"
        << QStringList { noPicture, "Ann / Acme", "Organization:=Work:B;Other:C" };
    // A department alone follows the name after " - ".
    QTest::newRow("department alone") << "Ann|10:5=Sales" << QStringList { noPicture, "Ann - Sales" };
    // The first nickname is empty, so none shows, and the second is never used.
    QTest::newRow("first nickname only, and only when set")
        << "Ann|5:1=|5:1=Second" << QStringList { noPicture, "Ann" };
    // Sections come in a fixed order (Phone, E-Mail, Date, IM, Relationship, Address, Website,
    // Notes), whatever order the contact holds them in.
    QTest::newRow("sections in order, names and groups not listed")
        << "Ann|13:1=http://x,2=#1|9:1=n|12:4=S,2=#2|11:1=Bob,2=#2|8:1=h,2=#1,5=#4|6:1=1980-05-01,2=#1"
           "|4:1=a@x,2=#2|3:1=1,2=#1|3:1=2,2=#0,3=Own|1:2=Ann|7:2=Friends"
        << QStringList { noPicture, "Ann", "Phone:=Home:1;Own:2", "E-Mail:=Work:a@x",
               "Date:=Anniversary:" + QLocale::system().toString(QDate(1980, 5, 1), QLocale::ShortFormat),
               "IM:=Home:h(Skype)", "Relationship:=Brother:Bob", "Address:=Work\nS",
               "Website:=Home page:http://x", "Notes:=n" };
}

void TestContactExport::htmlBlocks()
{
    QFETCH(QString, contact);
    QFETCH(QStringList, block);
    const QString folder = freshFolder();
    testsupport::RecordingForm form;
    HookedExport thread(
        { contacttext::contact(contact) }, ExportToFileThread::HTML, folder + "/list.html", &form);
    QCOMPARE(runExport(thread, form).result, 1);
    const QString page = folder + QStringLiteral("/list.html/list.html");
    // The page must be well-formed XML as well as parse as HTML.
    QVERIFY(xmllintAccepts(page));
    const QJsonObject parsed = parsedPage(page);
    QCOMPARE(
        parsed.value(QStringLiteral("title")).toString(), QStringLiteral("Tessivarune Vantoline for Mac"));
    const QJsonArray blocks = parsed.value(QStringLiteral("blocks")).toArray();
    // One block per contact.
    QCOMPARE(blocks.size(), 1);
    QCOMPARE(blockText(blocks.at(0).toObject()), block);
}

void TestContactExport::htmlFolder_data()
{
    QTest::addColumn<QString>("name");
    // Two target names; both produce the same folder layout, named after the target.
    QTest::newRow("HTML") << "list.html";
    QTest::newRow("Word") << "list.doc";
}

void TestContactExport::htmlFolder()
{
    QFETCH(QString, name);
    const QString folder = freshFolder();
    // Two contacts share id 0: each keeps a picture of its own.
    QList<pim::_Contact> contacts;
    // Four cases: a JPEG, a PNG, bytes that are not an image, and no photo at all.
    const QList<QByteArray> photos { pictureBytes(Qt::red, "JPEG"), pictureBytes(Qt::blue, "PNG"),
        QByteArray("no picture"), QByteArray() };
    for (int i = 0; i < photos.size(); ++i) {
        pim::_Contact c = contacttext::contact(QStringLiteral("Person %1").arg(i + 1));
        if (!photos[i].isEmpty()) {
            pim::Entity photo;
            photo.values.insert(QStringLiteral("data15"), photos[i]);
            c.entities[pim::ENTITY_PHOTO] << photo;
        }
        contacts << c;
    }
    testsupport::RecordingForm form;
    HookedExport thread(contacts, ExportToFileThread::HTML, folder + QLatin1Char('/') + name, &form);
    const Outcome outcome = runExport(thread, form);
    QCOMPARE(outcome.result, 1);
    QCOMPARE(outcome.boxes.at(0).text, QStringLiteral("Successfully extracted 4 Contacts."));

    const QString exportDir = folder + QLatin1Char('/') + name;
    // The target folder is the only entry in the row's folder.
    QCOMPARE(folderEntries(folder), QStringList { name });
    // Inside it are the page, named like the target, and a photos folder.
    QCOMPARE(folderEntries(exportDir), (QStringList { name, "photos" }));
    // Only the two readable photos get files, numbered in contact order and both with .jpg; the
    // other two contacts share the copied empty-contact picture.
    QCOMPARE(folderEntries(exportDir + QStringLiteral("/photos")),
        (QStringList { "1.jpg", "2.jpg", "contact.png" }));
    QFile resource(QStringLiteral(":res/empty_contact.png"));
    QVERIFY(resource.open(QIODevice::ReadOnly));
    // contact.png is a byte-for-byte copy of the resource.
    QCOMPARE(testsupport::readFile(exportDir + QStringLiteral("/photos/contact.png")), resource.readAll());
    const QStringList colours { "#ff0000", "#0000ff" };
    for (int i = 0; i < 2; ++i) {
        const QString picture = exportDir + QStringLiteral("/photos/%1.jpg").arg(i + 1);
        // Both files start with the JPEG start-of-image marker, so the PNG was re-encoded; its
        // colour must survive within 16 per channel.
        QVERIFY(testsupport::readFile(picture).startsWith("\xFF\xD8\xFF"));
        const QColor seen = QImage(picture).pixelColor(20, 20);
        QVERIFY2(qAbs(seen.red() - QColor(colours[i]).red()) < 16
                && qAbs(seen.blue() - QColor(colours[i]).blue()) < 16,
            qPrintable(seen.name()));
    }

    const QString page = exportDir + QLatin1Char('/') + name;
    const QByteArray bytes = testsupport::readFile(page);
    // An XHTML 1.0 Transitional doctype, and the page ends after the last block's closing div.
    QVERIFY(bytes.startsWith("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\""));
    QVERIFY(bytes.endsWith("</div>\r\n</body></html>"));
    // The counts of "\n" and "\r\n" match only when no bare line feed exists, so every line ends
    // in CRLF.
    QCOMPARE(bytes.count("\n"), bytes.count("\r\n"));
    QVERIFY(xmllintAccepts(page));
    QStringList pictures;
    for (const QJsonValue &block : parsedPage(page).value(QStringLiteral("blocks")).toArray())
        pictures << block.toObject().value(QStringLiteral("picture")).toString();
    // Block pictures follow contact order; the unreadable photo and the missing one both point to
    // contact.png.
    QCOMPARE(pictures,
        (QStringList { "photos/1.jpg", "photos/2.jpg", "photos/contact.png", "photos/contact.png" }));
    // For viewing by hand, the folder is moved into TR_SCREENSHOT_DIR, replacing an earlier copy.
    if (!qEnvironmentVariableIsEmpty("TR_SCREENSHOT_DIR")) {
        const QString shown = qEnvironmentVariable("TR_SCREENSHOT_DIR") + QLatin1Char('/') + name;
        QDir(shown).removeRecursively();
        QDir().rename(exportDir, shown);
    }
}

void TestContactExport::htmlFolderAfterTheEnd_data()
{
    QTest::addColumn<bool>("existed");
    QTest::addColumn<QString>("ending");
    // Eight rows: with and without an earlier export, each ended by a cancel, an exception, a
    // refused write, or success.
    for (const bool existed : { true, false }) {
        for (const char *ending : { "cancel", "raises", "refused write", "success" })
            QTest::addRow("%s, %s", existed ? "earlier export" : "new folder", ending) << existed << ending;
    }
}

void TestContactExport::htmlFolderAfterTheEnd()
{
    QFETCH(bool, existed);
    QFETCH(QString, ending);
    const QString folder = freshFolder();
    const QString exportDir = folder + QStringLiteral("/list.html");
    if (existed) {
        // An earlier export plus files this run never writes: 7.jpg, beyond this run's three
        // photos, and notes.txt.
        testsupport::writeFile(exportDir + QStringLiteral("/list.html"), "earlier page");
        testsupport::writeFile(exportDir + QStringLiteral("/photos/1.jpg"), "earlier picture 1");
        testsupport::writeFile(exportDir + QStringLiteral("/photos/7.jpg"), "earlier picture 7");
        testsupport::writeFile(exportDir + QStringLiteral("/photos/contact.png"), "earlier default");
        testsupport::writeFile(exportDir + QStringLiteral("/notes.txt"), "the user's");
    }
    // The exact state that every failing ending must leave.
    const QMap<QString, QByteArray> before = snapshot(folder);

    // Three contacts with PNG photos, so a successful run writes 1.jpg to 3.jpg.
    QList<pim::_Contact> contacts = numbered(3);
    for (pim::_Contact &c : contacts) {
        pim::Entity photo;
        photo.values.insert(QStringLiteral("data15"), pictureBytes(Qt::green, "PNG"));
        c.entities[pim::ENTITY_PHOTO] << photo;
    }
    testsupport::RecordingForm form;
    HookedExport thread(contacts, ExportToFileThread::HTML, exportDir, &form);
    thread.afterWrite = [&](int written) {
        // Both failures strike after the second contact, part-way through the run.
        if (written == 2 && ending == QLatin1String("cancel"))
            cancelFromWorker(form);
        if (written == 2 && ending == QLatin1String("raises"))
            throw std::runtime_error("write file error. injected");
    };
    std::unique_ptr<exporttest::FileSizeLimit> limit;
    if (ending == QLatin1String("refused write"))
        limit = std::make_unique<exporttest::FileSizeLimit>(1500);
    const Outcome outcome = runExport(thread, form);
    // Lifted before the snapshot reads the files back.
    limit.reset();

    if (ending != QLatin1String("success")) {
        QCOMPARE(outcome.result, 0);
        // A failure or cancel leaves every path and byte as before: an earlier export intact, and
        // no half-written new folder.
        QCOMPARE(snapshot(folder), before);
        return;
    }
    QCOMPARE(outcome.result, 1);
    const QMap<QString, QByteArray> after = snapshot(folder);
    // The export's own files: the page, the photos folder, 1.jpg to 3.jpg, and contact.png.
    QStringList expected { "list.html", "list.html/list.html", "list.html/photos", "list.html/photos/1.jpg",
        "list.html/photos/2.jpg", "list.html/photos/3.jpg", "list.html/photos/contact.png" };
    // An earlier export adds the files this run does not produce.
    if (existed)
        expected << "list.html/notes.txt"
                 << "list.html/photos/7.jpg";
    // QMap keys come sorted, so the expected list is sorted too.
    expected.sort();
    QCOMPARE(after.keys(), expected);
    // The page was written to its end.
    QVERIFY(after.value("list.html/list.html").endsWith("</body></html>"));
    // 1.jpg was replaced: it now starts with the JPEG marker, not "earlier picture 1".
    QVERIFY(after.value("list.html/photos/1.jpg").startsWith("\xFF\xD8"));
    if (existed) {
        // The user's files and the default picture of the earlier export stay.
        QCOMPARE(after.value("list.html/notes.txt"), QByteArray("the user's"));
        QCOMPARE(after.value("list.html/photos/7.jpg"), QByteArray("earlier picture 7"));
        QCOMPARE(after.value("list.html/photos/contact.png"), QByteArray("earlier default"));
    }
}

void TestContactExport::failureKeepsTarget_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message"); // how the error text starts
    for (const Type type : { ExportToFileThread::VCARD, ExportToFileThread::CSV, ExportToFileThread::TXT,
             ExportToFileThread::PDF }) {
        const QByteArray s = suffixOf(type).toLatin1();
        // Each of four formats meets three faults; the message column gives the text that follows
        // "<br/>" in the error box.
        QTest::addRow("%s refused write", s.constData()) << int(type) << "refused write"
                                                         << "write file error. ";
        QTest::addRow("%s folder unwritable", s.constData()) << int(type) << "folder unwritable"
                                                             << "create file error. ";
        // The box text is rich text, so the exception's "<2>" appears escaped.
        QTest::addRow("%s exporter raises", s.constData()) << int(type) << "exporter raises"
                                                           << "write file error. at &lt;2&gt;";
    }
    // Here the target list.html already exists as a plain file written by the test, so the export
    // folder cannot be made; "none" adds no further fault.
    QTest::newRow("file in place of the HTML folder") << int(ExportToFileThread::HTML) << "none"
                                                      << "create file error. Not a directory";
    // A folder with an entry in it, where the vCard file should go.
    QTest::newRow("folder in place of the file") << int(ExportToFileThread::VCARD) << "folder at target"
                                                 << "create file error. Is a directory";
}

void TestContactExport::failureKeepsTarget()
{
    QFETCH(int, type);
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QString folder = freshFolder();
    const QString name = QStringLiteral("list.") + suffixOf(type);
    QString path = folder + QLatin1Char('/') + name;
    // 200 bytes that the failed export must leave untouched.
    const QByteArray earlier(200, 'e');
    // The folder gets an inner entry, so it is not empty.
    if (fault == QLatin1String("folder at target"))
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inner")));
    else
        testsupport::writeFile(path, earlier);

    // Contacts large enough that the limit below stops every format part-way.
    QList<pim::_Contact> contacts = numbered(3);
    // Each contact carries a 3000-character note and a photo.
    for (pim::_Contact &c : contacts) {
        pim::Entity note;
        note.values.insert(QStringLiteral("data1"), QString(3000, QLatin1Char('n')));
        c.entities[pim::ENTITY_NOTE] << note;
        pim::Entity photo;
        photo.values.insert(QStringLiteral("data15"), pictureBytes(Qt::green, "PNG"));
        c.entities[pim::ENTITY_PHOTO] << photo;
    }
    if (fault == QLatin1String("folder unwritable")) {
        // Permissions do not stop the super-user: a file in place of the folder does.
        if (geteuid() == 0) {
            // As the superuser, the target's folder becomes a path under a plain file, which
            // cannot be created as a folder.
            folder += QStringLiteral("/not-a-folder");
            testsupport::writeFile(folder, "x");
            path = folder + QLatin1Char('/') + name;
        } else {
            // Other users lose write permission on the folder.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        }
    }
    testsupport::RecordingForm form;
    HookedExport thread(contacts, Type(type), path, &form);
    if (fault == QLatin1String("exporter raises")) {
        // Throws from the worker after the second contact.
        thread.afterWrite = [](int written) {
            if (written == 2)
                throw std::runtime_error("write file error. at <2>");
        };
    }
    std::unique_ptr<exporttest::FileSizeLimit> limit;
    if (fault == QLatin1String("refused write"))
        limit = std::make_unique<exporttest::FileSizeLimit>(4000);
    const Outcome outcome = runExport(thread, form);
    // Lifted right after the run.
    limit.reset();
    // Write permission is restored for every row, so the temporary directory can be removed.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(outcome.result, 0);
    QCOMPARE(outcome.boxes.size(), 1);
    QCOMPARE(outcome.boxes[0].icon, QMessageBox::Critical);
    // The cause follows a "<br/>" in the box text.
    QVERIFY2(
        outcome.boxes[0].text.contains(QStringLiteral("<br/>") + message), qPrintable(outcome.boxes[0].text));
    if (fault == QLatin1String("folder at target")) {
        // The folder in place of the file is kept with its entry, and nothing new appears beside
        // it.
        QCOMPARE(folderEntries(path), QStringList { "inner" });
        QCOMPARE(folderEntries(QFileInfo(path).path()), QStringList { name });
    } else if (fault != QLatin1String("folder unwritable")) {
        // The earlier bytes stay and no other file remains. The unwritable-folder rows skip this,
        // since their target may lie under a plain file.
        QCOMPARE(testsupport::readFile(path), earlier);
        QCOMPARE(folderEntries(folder), QStringList { name });
    }
}

// QTEST_MAIN builds the application object and runs the test slots in declaration order.
QTEST_MAIN(TestContactExport)
#include "tst_contactexport.moc"
