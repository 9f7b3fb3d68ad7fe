/*
 * Runs AttachmentExtractThread behind a recording progress form on messages built with the
 * Fixture, then checks the copied files, their names and times, the progress updates and the
 * message boxes. Each test takes a fresh numbered folder from freshFolder, so runs never share
 * files. The CancelAt translator cancels a run when the worker asks for the extracting text a
 * chosen number of times; extract arms it before a run and disarms it after.
 */
#include "MsgJobFixture.h"
#include "common/RecordingForm.h"
#include "messages/AttachmentExtractThread.h"
#include "resources/Resources.h"
#include "shell/WebSettings.h"

#include <QtTest>
#include <memory>
#include <sys/stat.h>

using namespace msgjob;
using testsupport::RecordingForm;

namespace {

// 2015-03-01 12:00:00 UTC.
constexpr int kPhotoDate = 446904000;
// The same moment as kPhotoDate in Unix seconds; a copy's modification and access times must equal
// it.
constexpr qint64 kPhotoUnix = 1425211200;

QStringList entries(const QString &folder)
{
    QStringList list = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    list.sort();
    return list;
}

} // namespace

class TestAttachmentExtract : public QObject {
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

    // The local form is destroyed on return, so m_cancel.form is reset to keep a later lookup from
    // touching it; cancelAt 0 never cancels.
    int extract(const QList<_MsgMessage *> &messages, const QString &dest, QList<MessageBoxSeam::Box> *boxes,
        RecordingForm *form = nullptr, int cancelAt = 0)
    {
        RecordingForm own;
        RecordingForm &f = form ? *form : own;
        m_cancel.arm(f, "IDS_EXTRACTING_MEDIA_FILES", cancelAt);
        AttachmentExtractThread worker(&f, messages, dest, nullptr);
        const int result = runBehind(f, worker, boxes);
        m_cancel.form = nullptr;
        return result;
    }

private slots:
    void initTestCase()
    {
        tr_initResources();
        QVERIFY(m_english.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&m_english);
        // Qt asks the last installed translator first and falls back to earlier ones on a null
        // string, so CancelAt sees every lookup while the English text stays in use.
        QCoreApplication::installTranslator(&m_cancel);
        MessageBoxSeam::enable();
        testsupport::setTimeZone("Asia/Tokyo");
    }

    // Device names, cleaned and made unique; only regular files present here are copied, each
    // dated with its message.
    void namesAndTimes()
    {
        const QString source = freshFolder();
        Fixture f;
        _MsgChat *c = f.chat("+100", { f.handle("+100") });
        struct File {
            QString deviceName;
            QByteArray bytes; // empty: no file here
        };
        const QList<File> files { { "IMG_0001.JPG", "first" }, { "IMG_0001.JPG", "second" },
            { "a:b\\c.txt", "cleaned" }, { "..", "dots" }, { "gone.png", "" }, { "?*", "stars" } };
        for (int i = 0; i < files.size(); ++i) {
            // Even rows come from the contact and odd rows from the owner, each an hour after the
            // one before.
            _MsgMessage *m = f.message(c, i % 2 ? nullptr : c->_handles.first(), kPhotoDate + 3600 * i, "x");
            const QString local = QStringLiteral("%1/%2.bin").arg(source).arg(i);
            if (!files[i].bytes.isEmpty())
                testsupport::writeFile(local, files[i].bytes);
            f.attach(m, "~/Library/SMS/Attachments/0a/" + files[i].deviceName, "image/jpeg", local);
        }
        f.message(c, nullptr, kPhotoDate, "no attachment");
        // A link and a folder are no regular files.
        testsupport::writeFile(source + "/target.jpg", "behind a link");
        QVERIFY(QFile::link(source + "/target.jpg", source + "/link.jpg"));
        f.attach(f.message(c, nullptr, kPhotoDate, "l"), "~/l/link.jpg", "image/jpeg", source + "/link.jpg");
        f.attach(f.message(c, nullptr, kPhotoDate, "d"), "~/l/dir.jpg", "image/jpeg", source);

        const QString dest = freshFolder() + "/attachments(20150301-120000)";
        QList<MessageBoxSeam::Box> boxes;
        QCOMPARE(extract(f.list, dest, &boxes), 1);
        // Five copies: the second IMG_0001.JPG becomes IMG_0001(1).JPG, a:b\c.txt is cleaned to
        // abc.txt, ".." and "?*" fall back to the guids A-4 and A-6, and gone.png, the link and
        // the folder are skipped.
        QCOMPARE(entries(dest), QStringList({ "A-4", "A-6", "IMG_0001(1).JPG", "IMG_0001.JPG", "abc.txt" }));
        // Read before anything else opens the copies, which would move their access time.
        struct stat st { };
        QCOMPARE(stat(QFile::encodeName(dest + "/IMG_0001.JPG").constData(), &st), 0);
        QCOMPARE(qint64(st.st_mtime), kPhotoUnix);
        QCOMPARE(qint64(st.st_atime), kPhotoUnix);
        QCOMPARE(testsupport::readFile(dest + "/IMG_0001.JPG"), QByteArray("first"));
        QCOMPARE(testsupport::readFile(dest + "/IMG_0001(1).JPG"), QByteArray("second"));
        // Names that clean to nothing usable take the attachment's guid.
        QCOMPARE(testsupport::readFile(dest + "/A-4"), QByteArray("dots"));
        QCOMPARE(testsupport::readFile(dest + "/A-6"), QByteArray("stars"));
        // abc.txt belongs to row 2, two hours after kPhotoDate, hence 14:00 UTC.
        QCOMPARE(QFileInfo(dest + "/abc.txt").lastModified().toUTC(),
            QDateTime(QDate(2015, 3, 1), QTime(14, 0), Qt::UTC));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Successfully extracted 5 MMS attachment to %1.").arg(dest));
    }

    void progressAndEmptyList()
    {
        Fixture f;
        _MsgChat *c = f.chat("+100", { f.handle("+100") });
        for (int i = 0; i < 4; ++i)
            f.message(c, nullptr, kPhotoDate + i, "x");
        RecordingForm form;
        QCOMPARE(extract(f.list, freshFolder() + "/out", nullptr, &form), 1);
        QList<int> percents;
        for (const auto &update : qAsConst(form.updates)) {
            QCOMPARE(update.status, QStringLiteral("Extracting Messages attachment now.Please wait..."));
            QVERIFY(update.detail.isEmpty());
            percents << update.percent;
        }
        // One update per message even without attachments: 1 of 4 gives 25, up to 100.
        QCOMPARE(percents, QList<int>({ 25, 50, 75, 100 }));

        const QString dest = freshFolder() + "/empty";
        QList<MessageBoxSeam::Box> boxes;
        // An empty list still creates the destination and reports zero.
        QCOMPARE(extract({}, dest, &boxes), 1);
        QVERIFY(QFileInfo(dest).isDir());
        QVERIFY(entries(dest).isEmpty());
        QCOMPARE(
            boxes.value(0).text, QStringLiteral("Successfully extracted 0 MMS attachment to %1.").arg(dest));
    }

    // A cancel or a failure takes back the run's copies, and the folder when the run made it; a
    // folder that was there keeps what it held.
    void cancelAndFailures_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("existing");
        QTest::newRow("cancel, new folder") << "cancel" << false;
        QTest::newRow("cancel, folder with a sentinel") << "cancel" << true;
        QTest::newRow("disk full, new folder") << "full" << false;
        QTest::newRow("disk full, folder with a sentinel") << "full" << true;
        QTest::newRow("read-only destination") << "refused" << false;
    }

    void cancelAndFailures()
    {
        QFETCH(QString, how);
        QFETCH(bool, existing);
        const QString source = freshFolder();
        Fixture f;
        _MsgChat *c = f.chat("+100", { f.handle("+100") });
        for (int i = 0; i < 4; ++i) {
            const QString local = QStringLiteral("%1/%2.jpg").arg(source).arg(i);
            // The third file is 100,000 bytes, above the 50,000-byte limit of the full rows, so
            // those runs fail on it after two copies.
            testsupport::writeFile(local, QByteArray(i == 2 ? 100000 : 100, 'x'));
            f.attach(f.message(c, nullptr, kPhotoDate + i, "x"), "~/a/IMG.JPG", "image/jpeg", local);
        }
        QString base = freshFolder();
        if (how == QLatin1String("refused"))
            base = unwritableFolder(base);
        const QString dest = base + "/made/attachments";
        if (existing)
            testsupport::writeFile(dest + "/IMG.JPG", "sentinel");
        QList<MessageBoxSeam::Box> boxes;
        {
            // Scoped to the run, so the limit is lifted before the checks read files.
            std::unique_ptr<FileSizeLimit> limit(
                how == QLatin1String("full") ? new FileSizeLimit(50000) : nullptr);
            // Cancel rows stop at the second lookup of the extracting text, and runBehind answers
            // the cancel's question Yes.
            QCOMPARE(extract(f.list, dest, &boxes, nullptr, how == QLatin1String("cancel") ? 2 : 0), 0);
        }
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(
            boxes[0].icon, how == QLatin1String("cancel") ? QMessageBox::Question : QMessageBox::Critical);
        // Every attachment is named IMG.JPG, so the run's copies had to sit beside the sentinel
        // under other names; only the unchanged sentinel may remain.
        if (existing) {
            QCOMPARE(entries(dest), QStringList { "IMG.JPG" });
            QCOMPARE(testsupport::readFile(dest + "/IMG.JPG"), QByteArray("sentinel"));
        } else {
            // Nothing under made may remain, whether the run created it and took it back or never
            // could.
            QVERIFY(!QFileInfo::exists(base + "/made"));
        }
    }
};

QTEST_MAIN(TestAttachmentExtract)
#include "tst_attachmentextract.moc"
