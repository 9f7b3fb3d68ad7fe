/*
 * Runs the backup and file-import worker threads behind a real ProgressForm and checks their
 * result codes, progress values, message boxes and the archive they write. runBehindForm queues
 * the box answers, starts the worker, runs the form's modal loop until the worker ends it, waits
 * for the thread and takes the boxes MessageBoxSeam recorded. A cancel is made from inside the
 * worker: HookedRule calls a hook before each contact's phone merge, and that hook presses Cancel
 * on the GUI thread. archivePath gives every test a new database file, so no contacts carry over
 * between tests.
 */
#include "ContactText.h"
#include "common/TestSupport.h"
#include "contacts/BackupContactsThread.h"
#include "contacts/ImportContactsToLocalThread.h"
#include "contacts/LocalContactsDb.h"
#include "resources/Resources.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <functional>

namespace {

// Makes count contacts "Person from" onward, each with its own name parts and a phone whose value
// is its number, e.g. numbered(10) gives Person 1 to Person 10.
QList<pim::_Contact> numbered(int count, int from = 1)
{
    QList<pim::_Contact> list;
    for (int i = from; i < from + count; ++i)
        list << contacttext::contact(QStringLiteral("Person %1|1:2=Person,3=%1|3:1=%1").arg(i));
    return list;
}

// A local rule that runs a hook on the worker's thread before each contact's merge of phones.
class HookedRule : public LocalDbCombineRule {
public:
    // Empty unless a test sets it, so the rule then acts like LocalDbCombineRule.
    std::function<void()> beforePhone;
    // The tests treat each call with the phone type as one contact's merge, and the base rule's
    // answer is returned unchanged so merging itself is not altered.
    QStringList checkEqualFieldsMin(int type) override
    {
        if (type == pim::ENTITY_PHONE && beforePhone)
            beforePhone();
        return LocalDbCombineRule::checkEqualFieldsMin(type);
    }
};

struct Run {
    // The form's exec code, left at -1 until exec returns.
    int result = -1;
    bool canceled = false;
    QList<MessageBoxSeam::Box> boxes;
    QList<int> percents;
};

// Runs the worker behind a real form.
Run runBehindForm(ProgressForm &form, QThread &worker)
{
    Run run;
    auto *bar = form.findChild<QProgressBar *>(QStringLiteral("progressBar"));
    bar->reset(); // so that a first 0% shows as a change
    // Records every value the bar takes, in order, so tests can check the first and last percent.
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) { run.percents << value; });
    // Yes to the cancel question, OK to the rest.
    for (int i = 0; i < 3; ++i)
        MessageBoxSeam::setNextAnswer([](const MessageBoxSeam::Box &box) {
            // Three answers are queued ahead: Yes for a question, which confirms a cancel, and OK
            // for any other box.
            return int(box.icon == QMessageBox::Question ? QMessageBox::Yes : QMessageBox::Ok);
        });
    // The worker starts before exec, and exec only returns once the run has closed the form.
    worker.start();
    run.result = form.exec();
    // The thread is waited for before the flag and the boxes are read, so nothing it still shows
    // is missed.
    form.waitForThread(worker, true);
    run.canceled = form.canceled;
    // Takes the boxes shown during the run, and clear then drops any unused answers so the next
    // run starts empty.
    run.boxes = MessageBoxSeam::takeShown();
    MessageBoxSeam::clear();
    return run;
}

// Presses Cancel and confirms it, on the GUI thread, while the calling worker waits.
void cancelFromWorker(ProgressForm &form)
{
    // A blocking queued call makes the worker thread wait until the click, and the confirmation it
    // raises, have been handled on the GUI thread, so the cancel is settled before that contact's
    // merge goes on. It would deadlock if called from the GUI thread.
    QMetaObject::invokeMethod(
        &form, [&form] { form.findChild<QPushButton *>(QStringLiteral("btnCancel"))->click(); },
        Qt::BlockingQueuedConnection);
}

// Full names of the archive's contacts, in the order the archive returns them.
QStringList names(LocalContactsDb &archive)
{
    QStringList list;
    for (const pim::_Contact &c : archive.contacts())
        list << c.fullName;
    return list;
}

} // namespace

class TestContactWorkers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // English translations are loaded so box and label texts can be compared with literal
        // strings.
        tr_initResources();
        QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&m_translator);
        // From here on, boxes are recorded and answered by MessageBoxSeam, and init clears it
        // before each test.
        MessageBoxSeam::enable();
    }
    void init() { MessageBoxSeam::clear(); }

    void saveReportsCounts_data();
    void saveReportsCounts();
    void progressFromZeroToHundred();
    void cancelKeepsWhatWasMerged();
    void failureLeavesArchiveAsItWas();
    void readFile_data();
    void readFile();
    void cancelledReadStopsSilently();

private:
    // Counting up gives every call a new file, so each test opens an empty archive.
    QString archivePath() { return m_dir.filePath(QStringLiteral("contacts%1.db").arg(++m_files)); }
    QTemporaryDir m_dir;
    QTranslator m_translator;
    int m_files = 0;
};

void TestContactWorkers::saveReportsCounts_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("incoming");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty list") << QStringList() << QStringList() << "Successfully backup 0 contacts.";
    QTest::newRow("all new") << QStringList() << QStringList { "A|3:1=1", "B|3:1=2" }
                             << "Successfully backup 2 contacts.";
    // A stored "B" is already in the archive before the three incoming contacts are saved, and the
    // expected text has one merge.
    QTest::newRow("one merged") << QStringList { "B|3:1=9" } << QStringList { "A|3:1=1", "B|3:1=2", "C" }
                                << "Successfully backup 2 contacts with 1  merged.";
}

void TestContactWorkers::saveReportsCounts()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, incoming);
    QFETCH(QString, text);
    LocalContactsDb archive(archivePath(), QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
    bool existed = false;
    for (const QString &spec : stored) {
        pim::_Contact s;
        archive.combineContact(contacttext::contact(spec), s, existed);
    }
    QList<pim::_Contact> list;
    for (const QString &spec : incoming)
        list << contacttext::contact(spec);
    ProgressForm form(QStringLiteral("Saving"));
    BackupContactsThread worker(&archive, list, &form);
    const Run run = runBehindForm(form, worker);
    QCOMPARE(run.result, 1);
    QVERIFY(!run.canceled);
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes[0].text, text);
    // Expected total is stored plus incoming, minus one when the text names a merge: for "one
    // merged", 1 + 3 - 1 = 3.
    QCOMPARE(archive.total(), qint64(stored.size() + incoming.size() - (text.contains("merged") ? 1 : 0)));
}

void TestContactWorkers::progressFromZeroToHundred()
{
    LocalContactsDb archive(archivePath(), QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
    ProgressForm form(QStringLiteral("Saving"));
    BackupContactsThread worker(&archive, numbered(200), &form);
    const Run run = runBehindForm(form, worker);
    QCOMPARE(run.result, 1);
    // At least the first 0% and the final 100% must have been seen.
    QVERIFY(run.percents.size() >= 2);
    QCOMPARE(run.percents.first(), 0);
    QCOMPARE(run.percents.last(), 100);
    QCOMPARE(form.findChild<QLabel *>(QStringLiteral("lbStatus"))->text(),
        QStringLiteral("Backing up contacts now. Please wait..."));
    QCOMPARE(
        form.findChild<QLabel *>(QStringLiteral("lbProgress"))->text(), QStringLiteral("Contacts:200/200"));
    QCOMPARE(archive.total(), qint64(200));
}

void TestContactWorkers::cancelKeepsWhatWasMerged()
{
    auto *rule = new HookedRule;
    LocalContactsDb archive(archivePath(), QSharedPointer<AbsContactCombineRule>(rule));
    ProgressForm form(QStringLiteral("Saving"));
    int merges = 0;
    // The hook fires before each phone merge; on the fifth it cancels and waits for the
    // confirmation. The worker then stops, and Person 1 to Person 5 remain.
    rule->beforePhone = [&] {
        if (++merges == 5)
            cancelFromWorker(form);
    };
    BackupContactsThread worker(&archive, numbered(10), &form);
    const Run run = runBehindForm(form, worker);
    // A confirmed cancel ends the form with 0 and shows only the question, with no success
    // message.
    QCOMPARE(run.result, 0);
    QVERIFY(run.canceled);
    // The confirmation question, and no success box.
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes[0].icon, QMessageBox::Question);
    archive.close();
    QCOMPARE(names(archive), (QStringList { "Person 1", "Person 2", "Person 3", "Person 4", "Person 5" }));
}

void TestContactWorkers::failureLeavesArchiveAsItWas()
{
    LocalContactsDb archive(archivePath(), QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
    pim::_Contact stored;
    bool existed = false;
    archive.combineContact(contacttext::contact("Person 3|3:1=old"), stored, existed);
    // This trigger aborts any insert into data whose data1 is '7', so the save fails partway
    // through the ten contacts with this message.
    archive.db.executeThrow("create trigger boom before insert on data when new.data1='7' "
                            "begin select raise(abort, 'disk <full>'); end");
    ProgressForm form(QStringLiteral("Saving"));
    BackupContactsThread worker(&archive, numbered(10), &form);
    const Run run = runBehindForm(form, worker);
    QCOMPARE(run.result, 0);
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes[0].icon, QMessageBox::Critical);
    // The message text carries the error with < and > escaped as HTML entities.
    QVERIFY2(run.boxes[0].text.contains(QLatin1String("disk &lt;full&gt;")), qPrintable(run.boxes[0].text));
    // Nothing written before the failure remains, and the stored Person 3 still has only its one
    // old phone entity.
    QCOMPARE(names(archive), QStringList { "Person 3" });
    QCOMPARE(archive.contact(archive.isContactBaseExist("Person 3")).entities.value(3).size(), 1);
}

void TestContactWorkers::readFile_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("file"); // "-" for a file that is not there
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<QString>("error");
    // The middle card has only a phone and is counted as skipped; N:Lee;Ann gives the full name
    // "Ann Lee".
    QTest::newRow("vCard")
        << 1
        << QByteArray("BEGIN:VCARD\r\nN:Lee;Ann\r\nEND:VCARD\r\nBEGIN:VCARD\r\nTEL:1\r\nEND:VCARD\r\n"
                      "BEGIN:VCARD\r\nFN:Bo\r\nEND:VCARD\r\n")
        << 1 << QStringList { "Ann Lee", "Bo" } << 1 << "";
    QTest::newRow("vCard, no names") << 1 << QByteArray("BEGIN:VCARD\r\nTEL:1\r\nEND:VCARD\r\n") << 1
                                     << QStringList() << 1 << "";
    // A card with empty name parts but an organisation is kept with an empty full name and is not
    // skipped.
    QTest::newRow("vCard, a company's card kept without a name")
        << 1 << QByteArray("BEGIN:VCARD\r\nN:;;;;\r\nFN:Acme\r\nORG:Acme\r\nEND:VCARD\r\n") << 1
        << QStringList { "" } << 0 << "";
    // Text without any BEGIN:VCARD gives result 0 and this error.
    QTest::newRow("vCard without a card") << 1 << QByteArray("N:Lee;Ann\r\nTEL:1\r\n") << 0 << QStringList()
                                          << 0 << "The file holds no contacts";
    // The ",2" row has no name and is skipped, and the last line, with no line feed, is still
    // read.
    QTest::newRow("CSV") << 2 << QByteArray("First Name,Tel:Mobile\nAnn,1\n,2\nBo,3") << 1
                         << QStringList { "Ann", "Bo" } << 1 << "";
    QTest::newRow("missing file") << 2 << QByteArray("-") << 0 << QStringList() << 0
                                  << "No such file or directory";
    QTest::newRow("unknown kind") << 3 << QByteArray("x") << 0 << QStringList() << 0
                                  << "This kind of contact file cannot be read.";
}

void TestContactWorkers::readFile()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, file);
    QFETCH(int, result);
    QFETCH(QStringList, names);
    QFETCH(int, skipped);
    QFETCH(QString, error);
    const QString path = m_dir.filePath(QStringLiteral("input%1").arg(++m_files));
    // "-" writes nothing, so the path does not exist.
    if (file != "-")
        testsupport::writeFile(path, file);
    ProgressForm form(QStringLiteral("Reading"));
    ImportContactsToLocalThread worker(path, ImportContactsToLocalThread::TYPE(kind), &form);
    const Run run = runBehindForm(form, worker);
    QCOMPARE(run.result, result);
    QStringList read;
    for (const pim::_Contact &c : worker.contacts())
        read << c.fullName;
    QCOMPARE(read, names);
    QCOMPARE(worker.skipped(), skipped);
    // A message box appears only on failure, and it must contain the expected error text.
    QCOMPARE(run.boxes.size(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty())
        QVERIFY2(run.boxes[0].text.contains(error), qPrintable(run.boxes[0].text));
}

// The flag as a confirmed cancel leaves it: the reader stops at once and reports nothing.
void TestContactWorkers::cancelledReadStopsSilently()
{
    const QString path = m_dir.filePath(QStringLiteral("cancelled.vcf"));
    testsupport::writeFile(path, "BEGIN:VCARD\r\nN:A\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:B\r\nEND:VCARD\r\n");
    ProgressForm form(QStringLiteral("Reading"));
    // Set before the worker starts, the flag is read as if a cancel had already been confirmed.
    form.canceled = true;
    QSignalSpy finished(&form, &QDialog::finished);
    ImportContactsToLocalThread worker(path, ImportContactsToLocalThread::VCARD, &form);
    worker.start();
    QVERIFY(worker.wait(testsupport::kPatienceMs));
    // Delivers anything the worker queued to the GUI thread, so an empty spy and no boxes show
    // that nothing was posted.
    QCoreApplication::processEvents();
    QVERIFY(worker.contacts().isEmpty());
    QCOMPARE(finished.size(), 0);
    QVERIFY(MessageBoxSeam::takeShown().isEmpty());
}

QTEST_MAIN(TestContactWorkers)
#include "tst_contactworkers.moc"
