// The contact-file road end to end: a vCard file of --count cards (10000 by default; one in ten
// with a photo) written by python3-vobject is read into contacts by VCardImport alone, then by
// ImportContactsToLocalThread and merged by BackupContactsThread into an empty archive, and again
// into the filled archive (everything merges, nothing is written). Each time is set beside
// vobject's parse of the same file. Then a CSV file of as many rows is read with the file
// reader worker. Last, single cards of 1.25, 2.5, 5 and 10 MB in several shapes (one parameter
// repeated, bare parameters, many properties, one long value) are imported: the time per
// megabyte stays about the same as the card grows, since reading is linear in its size.
// --shape NAME times only the single cards of that shape.

#include "BenchPairs.h"
#include "contacts/BackupContactsThread.h"
#include "contacts/ImportContactsToLocalThread.h"
#include "contacts/LocalContactsDb.h"
#include "contacts/formats/AbsTextExport.h"
#include "contacts/formats/VCardImport.h"
#include "resources/Resources.h"
#include "shell/ProgressForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

namespace {

QString peer()
{
    return QStringLiteral(TR_SOURCE_DIR "/tests/contacts/vcard_peer.py");
}

double seconds(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e9;
}

QList<pim::_Contact> readWithWorker(
    const QString &path, ImportContactsToLocalThread::TYPE kind, double &elapsed)
{
    ProgressForm form(QStringLiteral("Reading"));
    ImportContactsToLocalThread worker(path, kind, &form);
    QElapsedTimer timer;
    timer.start();
    worker.start();
    worker.wait();
    elapsed = seconds(timer);
    return worker.contacts();
}

double mergeWithWorker(LocalContactsDb &archive, const QList<pim::_Contact> &contacts)
{
    ProgressForm form(QStringLiteral("Saving"));
    BackupContactsThread worker(&archive, contacts, &form);
    QElapsedTimer timer;
    timer.start();
    worker.start();
    worker.wait();
    return seconds(timer);
}

// One card of about `bytes` octets in the given shape.
QByteArray hugeCard(const char *shape, int bytes)
{
    QByteArray body;
    const QByteArray kind(shape);
    if (kind == "repeated TYPE") {
        body = "TEL";
        while (body.size() < bytes)
            body += ";TYPE=cell";
        body += ":1\r\n";
    } else if (kind == "bare parameters") {
        body = "TEL";
        for (int i = 0; body.size() < bytes; ++i)
            body += ";P" + QByteArray::number(i % 1000);
        body += ":1\r\n";
    } else if (kind == "many properties") {
        for (int i = 0; body.size() < bytes; ++i)
            body += "TEL;TYPE=cell:+1 555 " + QByteArray::number(i) + "\r\n";
    } else {
        body = "NOTE:";
        while (body.size() < bytes)
            body += "long text\\, with escapes\\n";
        body += "\r\n";
    }
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jo\r\n" + body + "END:VCARD\r\n";
}

double readCard(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    VCardImport reader;
    reader.initialize(path);
    while (reader.hasNext())
        reader.nextContact();
    return seconds(timer);
}

// Each shape and size is timed in pairs against the long value of the same size, the plainest card
// to read, so that a shape whose time per megabyte grows with the size shows in its ratio as well.
void hugeCards(const QTemporaryDir &dir, int runs, const QByteArray &onlyShape)
{
    const QString path = dir.filePath(QStringLiteral("huge.vcf"));
    const QString reference = dir.filePath(QStringLiteral("huge-reference.vcf"));
    for (const char *shape : { "repeated TYPE", "bare parameters", "many properties", "long value" }) {
        if (!onlyShape.isEmpty() && onlyShape != shape)
            continue;
        for (const int megabytes4 : { 5, 10, 20, 40 }) {
            const int bytes = megabytes4 * 256 * 1024;
            const double megabytes = bytes / 1048576.0;
            QFile file(path), plain(reference);
            if (!file.open(QIODevice::WriteOnly) || !plain.open(QIODevice::WriteOnly))
                return;
            file.write(hugeCard(shape, bytes));
            file.close();
            plain.write(hugeCard("long value", bytes));
            plain.close();
            const bench::Pairs pairs = bench::alternate(
                runs, [&](int) { return readCard(path) / megabytes; },
                [&](int) { return readCard(reference) / megabytes; });
            const QByteArray what = "one card, " + QByteArray(shape) + ", "
                + QByteArray::number(megabytes, 'f', 2) + " MB, per MB";
            pairs.print(what.constData(), "long value", "s", nullptr);
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tr_initResources();
    int count = 10000;
    int runs = 5;
    QByteArray onlyShape;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0)
            count = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--shape") == 0)
            onlyShape = argv[i + 1];
    }
    bench::printLoadAverage();
    QTemporaryDir dir;
    if (!onlyShape.isEmpty()) {
        hugeCards(dir, runs, onlyShape);
        return 0;
    }
    const QString vcf = dir.filePath(QStringLiteral("cards.vcf"));
    QProcess python;
    python.start(QStringLiteral(TR_PYTHON), { peer(), QStringLiteral("large"), QString::number(count), vcf });
    python.waitForFinished(-1);
    int read = 0;
    QString parsed;
    const bench::Pairs pairs = bench::alternate(
        runs,
        [&](int) {
            QElapsedTimer timer;
            timer.start();
            VCardImport reader;
            reader.initialize(vcf);
            read = 0;
            while (reader.hasNext()) {
                reader.nextContact();
                ++read;
            }
            return seconds(timer);
        },
        [&](int) {
            python.start(QStringLiteral(TR_PYTHON), { peer(), QStringLiteral("parse"), vcf });
            python.waitForFinished(-1);
            const QStringList answer
                = QString::fromLatin1(python.readAllStandardOutput()).split(QLatin1Char(' '));
            parsed = answer.value(1).trimmed();
            return answer.value(0).toDouble();
        });
    const double vobjectParse = pairs.reference.median();
    const QByteArray what = "VCardImport of " + QByteArray::number(read) + " cards";
    const QByteArray reference = "vobject parse of " + parsed.toUtf8() + " cards";
    pairs.print(what.constData(), reference.constData(), "s", nullptr);

    LocalContactsDb archive(dir.filePath(QStringLiteral("contacts.db")),
        QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
    for (int run = 0; run < 2; ++run) {
        double reading = 0;
        const QList<pim::_Contact> contacts
            = readWithWorker(vcf, ImportContactsToLocalThread::VCARD, reading);
        const double merging = mergeWithWorker(archive, contacts);
        std::printf("%s: read %.3f s + merge %.3f s = %.3f s (ratio to vobject %.3f)\n",
            run == 0 ? "file into an empty archive" : "same file again (all merged)", reading, merging,
            reading + merging, (reading + merging) / vobjectParse);
    }

    const QString csv = dir.filePath(QStringLiteral("contacts.csv"));
    const QList<pim::_Contact> all = archive.contacts();
    CSVExport writer(csv, all);
    writer.init();
    for (const pim::_Contact &c : all)
        writer.write(c);
    writer.uninit();
    double csvReading = 0;
    const int csvContacts = readWithWorker(csv, ImportContactsToLocalThread::CSV, csvReading).size();
    std::printf("CSV file of %d rows read: %.3f s\n", csvContacts, csvReading);

    hugeCards(dir, runs, QByteArray());
    return 0;
}
