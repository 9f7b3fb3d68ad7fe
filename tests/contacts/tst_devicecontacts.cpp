/*
 * Checks the contact sync threads against a simulated paired device. Each test may restart the
 * simulator with chosen device settings, runs a download or upload worker behind a recording form,
 * then checks three things: the local cache, the device's record store, and the simulator's log of
 * sync sessions. runJob drives one worker to its end and gathers the critical message boxes it
 * showed. dump flattens a cache into sorted text, so caches built in different ways compare as
 * plain lists. The simulator is built anew in init and dropped in cleanup, while the translator,
 * temporary home and temporary directory last for the whole case.
 */
#include "common/RecordingForm.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "contacts/ContactCombineRule.h"
#include "contacts/IOSLoadContactsThread.h"
#include "contacts/IOSRestoreContactsThread.h"
#include "contacts/LocalContactsDb.h"
#include "contacts/formats/VCardExport.h"
#include "contacts/formats/VCardImport.h"
#include "contacts/workspace/ItemModelContacts.h"
#include "device/IOSDevice.h"
#include "foundation/PlistCFType.h"
#include "resources/Resources.h"
#include "shell/Tips.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QTranslator>
#include <memory>

using namespace testsupport;

namespace {

// Sync class whose sessions sessionLog reports; expected log entries are built as kClass, a colon
// and how the session ended, e.g. "com.apple.Contacts:finished".
const QString kClass = QStringLiteral("com.apple.Contacts");

// What one job leaves behind. result keeps -1 until exec returns; the tests treat 1 as success and
// 0 as failure. errors holds the text of each critical box shown during the run.
struct Outcome {
    int result = -1;
    bool canceled = false;
    QStringList errors;
};

// Starts the worker, runs the form until exec returns, waits for the thread, and only then reads
// the cancel flag and the boxes, so nothing is read while the worker may still change it.
Outcome runJob(QThread &worker, RecordingForm &form)
{
    // Boxes left from an earlier job are dropped first, so errors holds only what this job showed.
    MessageBoxSeam::clear();
    worker.start();
    Outcome outcome;
    outcome.result = form.exec();
    form.waitForThread(worker, true);
    // Handles events still pending after the thread is joined, before canceled and the shown boxes
    // are read.
    QCoreApplication::processEvents();
    outcome.canceled = form.canceled;
    // Only boxes with the Critical icon count as errors; boxes with any other icon are taken off
    // the list but ignored.
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
        if (box.icon == QMessageBox::Critical)
            outcome.errors << box.text;
    return outcome;
}

// Every contact with its entities, one line each, in a fixed order: what a cache holds.
QStringList dump(LocalContactsDb &archive)
{
    QStringList lines;
    // Each contact becomes one line: srcId, the quoted full name, then its entities as "kind srcId
    // {key=value,...}", e.g. "6 1 {data1=1985-04-12T00:00:00,data2=3}".
    for (const pim::_Contact &c : archive.contacts()) {
        QStringList entities;
        for (auto it = c.entities.cbegin(); it != c.entities.cend(); ++it)
            for (const pim::Entity &e : it.value()) {
                QStringList values;
                for (auto v = e.values.cbegin(); v != e.values.cend(); ++v)
                    if (v.key() != QLatin1String("data15") && !v.value().toString().isEmpty())
                        values << v.key() + QLatin1Char('=') + v.value().toString();
                entities
                    << QStringLiteral("%1 %2 {%3}").arg(it.key()).arg(e.srcId, values.join(QLatin1Char(',')));
            }
        // Sorting entities here, and lines below, makes the dump independent of the order records
        // arrived in. That is what lets every batch size and record order compare equal.
        entities.sort();
        lines
            << QStringLiteral("%1 \"%2\": %3").arg(c.srcId, c.fullName, entities.join(QStringLiteral("; ")));
    }
    lines.sort();
    return lines;
}

} // namespace

// One object serves the whole case: QTest runs each private slot once per data row, with init
// before and cleanup after each run.
class TestDeviceContacts : public QObject {
    Q_OBJECT

    TemporaryHome home;
    // Loaded from resources in initTestCase and installed for the whole case, so texts the tests
    // compare, such as the progress detail and the error wording, come from that catalogue.
    QTranslator translator;
    // Made in init and reset in cleanup, so each test starts on a fresh simulator; restartWith
    // only stops and starts it in place.
    std::unique_ptr<SimDevice> sim;
    // Outlives every test, so the data rows of download all open the same contacts.db path, and
    // birthdaysInEveryZone reuses zone.db in each loop.
    QTemporaryDir tmp;
    // Names both the device's folder in the simulator state and the IOSDevice handed to each
    // worker; sim control commands address the same device as OLD.
    const QString udid = QLatin1String(simdev::OLD);

    // Joins the simulator state path, "devices", the udid and rest, e.g. rest "device.plist" gives
    // <state>/devices/<udid>/device.plist.
    QString devicePath(const QString &rest) const
    {
        return sim->statePath() + QStringLiteral("/devices/") + udid + QLatin1Char('/') + rest;
    }
    QString storePath() const { return devicePath(QStringLiteral("sync/com.apple.Contacts.plist")); }

    // A new IOSDevice carrying only the udid, built for each worker rather than shared between
    // them.
    QSharedPointer<IOSDevice> device() const
    {
        auto d = QSharedPointer<IOSDevice>::create();
        d->udid = udid;
        return d;
    }

    // Restarts the simulator with the given settings of the device.
    bool restartWith(const QList<QPair<QString, PlistCFType>> &settings)
    {
        // Stops the simulator, puts each given key on the root of device.plist, writes the whole
        // file back as XML and starts again. An empty list just restarts with the file as it was;
        // the return is whether start succeeded.
        sim->stop();
        const QString description = devicePath(QStringLiteral("device.plist"));
        PlistCFType root = PlistCFType::createCFPropertyListFromFile(description);
        for (const auto &s : settings)
            root.put(s.first, PlistCFType::clone(s.second));
        writeFile(description, root.CFPropertyListToBytes(CFPropertyListXMLFormat));
        return sim->start();
    }

    bool writeHardStore()
    {
        // Runs the Python script from the source tree on the store file and succeeds only on exit
        // code 0. Every caller follows it with restartWith, and afterwards the store holds the
        // hard cases that download expects in place of the fixture.
        return QProcess::execute(python(),
                   { sourceDir() + QStringLiteral("/tests/contacts/contact_store.py"), storePath() })
            == 0;
    }

    PlistCFType storeRecords() const
    {
        // Re-read from the file on every call, so copies taken before and after an upload can be
        // compared.
        return PlistCFType::clone(
            PlistCFType::createCFPropertyListFromFile(storePath()).get(QStringLiteral("Records")));
    }
    QByteArray storeBytes() const
    {
        // The Records dictionary serialised as XML, so two snapshots match only when the store is
        // byte-for-byte the same.
        return PlistCFType::createCFPropertyListFromFile(storePath())
            .get(QStringLiteral("Records"))
            .CFPropertyListToBytes(CFPropertyListXMLFormat);
    }

    // How each sync session ended, oldest first, as "class:end".
    QStringList sessionLog()
    {
        QStringList ends;
        const QJsonArray log
            = QJsonDocument::fromJson(sim->control(QStringLiteral("sync-log OLD")).mid(3).toUtf8()).array();
        for (const QJsonValue &entry : log)
            ends << entry.toObject().value(QStringLiteral("class")).toString() + QLatin1Char(':')
                    + entry.toObject().value(QStringLiteral("end")).toString();
        return ends;
    }

    Outcome download(LocalContactsDb &archive, std::function<void(RecordingForm &)> onFirstUpdate = {})
    {
        RecordingForm form;
        // The hook runs for every update with a detail until the form is canceled. A callback that
        // cancels therefore acts on the first such update and is not called again.
        if (onFirstUpdate)
            form.onUpdate = [&](const RecordingForm::Update &u) {
                if (!u.detail.isEmpty() && !form.canceled)
                    onFirstUpdate(form);
            };
        IOSLoadContactsThread worker(device(), archive, form);
        return runJob(worker, form);
    }

    Outcome upload(LocalContactsDb &archive, const QList<pim::_Contact> &contacts)
    {
        RecordingForm form;
        IOSRestoreContactsThread worker(device(), archive, contacts, form);
        return runJob(worker, form);
    }

    // Tests pick distinct file names, so caches from other tests never reach one another's checks.
    QString cachePath(const QString &name) const { return tmp.filePath(name); }

    static QList<pim::_Contact> people(int count, const QString &prefix = QStringLiteral("Person"))
    {
        QList<pim::_Contact> list;
        for (int i = 1; i <= count; ++i) {
            pim::_Contact c(
                0, QString(), QStringLiteral("%1 %2").arg(prefix).arg(i, 2, 10, QLatin1Char('0')));
            pim::Entity name;
            name.values.insert(QStringLiteral("data2"), prefix);
            name.values.insert(QStringLiteral("data3"), QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
            name.values.insert(QStringLiteral("data1"), c.fullName);
            c.entities[pim::ENTITY_NAME] << name;
            pim::Entity phone;
            phone.values.insert(
                QStringLiteral("data1"), QStringLiteral("+1 555 01%1").arg(i, 2, 10, QLatin1Char('0')));
            phone.values.insert(QStringLiteral("data2"), 2);
            c.entities[pim::ENTITY_PHONE] << phone;
            if (i % 5 == 0) {
                pim::Entity birthday;
                birthday.values.insert(QStringLiteral("data1"),
                    QStringLiteral("1970-01-%1T00:00:00").arg(i, 2, 10, QLatin1Char('0')));
                // Date type 3 is what the tests treat as a birthday, and type 1 as an anniversary.
                birthday.values.insert(QStringLiteral("data2"), 3);
                c.entities[pim::ENTITY_EVENT] << birthday;
            }
            if (i % 7 == 0) {
                pim::Entity mail;
                mail.values.insert(QStringLiteral("data1"), QStringLiteral("p%1@example.org").arg(i));
                mail.values.insert(QStringLiteral("data2"), 2);
                c.entities[pim::ENTITY_EMAIL] << mail;
            }
            list << c;
        }
        return list;
    }

private slots:
    // Runs once, before any test: checks both temporary locations, loads the resources and the
    // English catalogue, and enables the message-box seam that runJob reads through takeShown.
    void initTestCase()
    {
        QVERIFY(home.isValid() && tmp.isValid());
        tr_initResources();
        QVERIFY(translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&translator);
        MessageBoxSeam::enable();
    }

    void init()
    {
        // Reset before every test because birthdaysInEveryZone changes the zone, and later tests
        // must not inherit its last one.
        setTimeZone("Europe/Berlin");
        // A paired simulator with the named profile; a failure to get ready aborts the test with
        // the simulator's own error text.
        sim = std::make_unique<SimDevice>(SimDevice::Paired, QStringList { "iphone4s-ios6" });
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
    }
    void cleanup() { sim.reset(); }

    // Twelve rows: the fixture or the hard store, batch sizes 1, 2 and 50, each in normal or
    // owned-first order, e.g. "hard cases, batches of 2, sub-records first".
    void download_data()
    {
        QTest::addColumn<int>("batch");
        QTest::addColumn<bool>("ownedFirst");
        QTest::addColumn<bool>("hard");
        for (bool hard : { false, true })
            for (int batch : { 1, 2, 50 })
                for (bool ownedFirst : { false, true })
                    QTest::addRow("%s, batches of %d%s", hard ? "hard cases" : "fixture", batch,
                        ownedFirst ? ", sub-records first" : "")
                        << batch << ownedFirst << hard;
    }

    // Every batch size and record order gives the same cache; a sub-record is stored under each
    // contact it names that the device holds, whichever comes first.
    void download()
    {
        QFETCH(int, batch);
        QFETCH(bool, ownedFirst);
        QFETCH(bool, hard);
        if (hard)
            QVERIFY(writeHardStore());
        // Batch size and record order go into device.plist before the restart, so the simulator
        // runs this download with them.
        QVERIFY(restartWith({ { QStringLiteral("SyncBatchSize"), PlistCFType::createCFNumberInt32(batch) },
            { QStringLiteral("SyncRecordOrder"),
                PlistCFType::createCFString(
                    ownedFirst ? QStringLiteral("owned-first") : QStringLiteral("normal")) } }));
        LocalContactsDb archive(
            cachePath(QStringLiteral("contacts.db")), QSharedPointer<IOSContactCombineRule>::create());
        const Outcome outcome = download(archive);
        QVERIFY2(outcome.errors.isEmpty(), qPrintable(outcome.errors.join(QLatin1Char('|'))));
        QCOMPARE(outcome.result, 1);
        // Exactly one session, which ended finished; polled because the simulator may log the end
        // after the worker returns.
        QTRY_COMPARE_WITH_TIMEOUT(
            sessionLog(), QStringList { kClass + QStringLiteral(":finished") }, kPatienceMs);
        // No ".download" file may be left beside the cache after a successful run.
        QVERIFY(!QFile::exists(archive.path + QStringLiteral(".download")));

        const QStringList expected = hard
            ? QStringList {
                  "1 \"Old Timer\": 1 1 {data1=Old Timer,data2=Old,data3=Timer}; 3 3/1/10 {data1=+1 555 0100,data2=2}; "
                  "3 3/1/11 {data1=+1 555 0101}; 6 1 {data1=1920-03-04T00:00:00,data2=3}",
                  "2 \"Far Future\": 1 2 {data1=Far Future,data2=Far,data3=Future}; 3 3/1/10 {data1=+1 555 0100,data2=2}; "
                  "6 12/2/15 {data2=1}; 6 2 {data1=2070-08-09T00:00:00,data2=3}; 8 13/2/14 {data1=far,data2=0,data3=Games,data5=1}",
                  "3 \"\": 1 3 {}; 10 3 {data1=Corner Bakery,data2=1}",
                  "4 \"\": 1 4 {}; 10 4 {data2=1,data4=Clerk}",
                  "5 \"Summer\": 1 5 {data1=Summer,data2=Summer}; 6 5 {data1=1990-07-01T00:00:00,data2=3}",
              }
            : QStringList {
                  "1 \"Ada Fenwick\": 1 1 {data1=Ada Fenwick,data2=Ada,data3=Fenwick}; 10 1 {data1=Harbour Works,data2=1,data4=Engineer}; "
                  "12 5/1/4 {data1=1 Quay Road\nBristol, BS1 1AA\nUnited Kingdom,data10=United Kingdom,data11=gb,data2=1,data4=1 Quay Road,"
                  "data7=Bristol,data9=BS1 1AA}; 3 3/1/2 {data1=+44 7700 900111,data2=2}; 4 4/1/3 {data1=ada@example.org,data2=1}; "
                  "6 1 {data1=1985-04-12T00:00:00,data2=3}; 9 1 {data1=Met at the harbour fair}",
              };
        const QStringList cache = dump(archive);
        // Hard rows must match all five contacts exactly. Fixture rows check only the count, the
        // first contact and one phone of another contact.
        if (hard) {
            QCOMPARE(cache, expected);
        } else {
            QCOMPARE(cache.size(), 4);
            QCOMPARE(cache.first(), expected.first());
            QVERIFY(cache.join(QLatin1Char('\n'))
                        .contains(QStringLiteral("3 3/10/12 {data1=+44 7700 900222,data2=0,data3=Boat}")));
        }
    }

    // Dates read as written, whatever the computer's zone.
    void birthdaysInEveryZone()
    {
        QVERIFY(writeHardStore());
        QVERIFY(restartWith({}));
        QStringList first;
        // Runs in zones on both sides of UTC, out to UTC+14, so a date moved by the zone would
        // shift a day and fail the contains check or the comparison with the first run.
        for (const char *tz : { "UTC", "America/Los_Angeles", "Europe/Berlin", "Pacific/Kiritimati" }) {
            setTimeZone(tz);
            LocalContactsDb archive(
                cachePath(QStringLiteral("zone.db")), QSharedPointer<IOSContactCombineRule>::create());
            QCOMPARE(download(archive).result, 1);
            const QStringList cache = dump(archive);
            QVERIFY(cache.join(QLatin1Char('\n')).contains(QStringLiteral("1990-07-01T00:00:00")));
            // The first zone's dump becomes the reference for all the others.
            if (first.isEmpty())
                first = cache;
            QCOMPARE(cache, first);
        }
    }

    void faultKeepsOldCache_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("ending");
        // Each row is a fault given to the simulator and how the second session is then logged to
        // end.
        QTest::newRow("refused start") << "start refuse"
                                       << "refused";
        QTest::newRow("cancel instead of the records") << "records cancel"
                                                       << "device-cancelled";
        QTest::newRow("connection dropped after a batch") << "ack drop"
                                                          << "abandoned";
        QTest::newRow("cancel instead of the finish") << "finish cancel"
                                                      << "device-cancelled";
    }

    void faultKeepsOldCache()
    {
        QFETCH(QString, fault);
        QFETCH(QString, ending);
        // Batches of two, so the "ack drop" row has a batch acknowledged before the connection
        // goes.
        QVERIFY(restartWith({ { QStringLiteral("SyncBatchSize"), PlistCFType::createCFNumberInt32(2) } }));
        LocalContactsDb archive(
            cachePath(QStringLiteral("fault.db")), QSharedPointer<IOSContactCombineRule>::create());
        // A clean first download produces the cache whose bytes must survive the faulted one; it
        // is closed first so the file is complete on disk.
        QCOMPARE(download(archive).result, 1);
        archive.close();
        const QByteArray before = readFile(archive.path);
        QVERIFY(!before.isEmpty());

        // Arms the fault on the Contacts class just before the second download.
        QVERIFY(sim->ok(QStringLiteral("sync-fault OLD com.apple.Contacts %1 1").arg(fault)));
        const Outcome outcome = download(archive);
        // The faulted run must fail with exactly one critical box and leave both the file bytes
        // and the absence of ".download" as they were.
        QCOMPARE(outcome.result, 0);
        QCOMPARE(outcome.errors.size(), 1);
        archive.close();
        QCOMPARE(readFile(archive.path), before);
        QVERIFY(!QFile::exists(archive.path + QStringLiteral(".download")));
        // The log holds the clean first session and then the faulted one with the row's ending.
        QStringList log = { kClass + QStringLiteral(":finished") };
        if (!ending.isEmpty())
            log << kClass + QLatin1Char(':') + ending;
        QTRY_COMPARE_WITH_TIMEOUT(sessionLog(), log, kPatienceMs);
    }

    void cancelKeepsOldCache()
    {
        // Batches of one, with the simulator slowed before the second download, so records still
        // arrive when the hook cancels.
        QVERIFY(restartWith({ { QStringLiteral("SyncBatchSize"), PlistCFType::createCFNumberInt32(1) } }));
        LocalContactsDb archive(
            cachePath(QStringLiteral("cancel.db")), QSharedPointer<IOSContactCombineRule>::create());
        QCOMPARE(download(archive).result, 1);
        archive.close();
        const QByteArray before = readFile(archive.path);
        QVERIFY(sim->ok(QStringLiteral("sync-slow OLD 500")));
        // Cancels on the first update that carries a detail.
        const Outcome outcome = download(archive, [](RecordingForm &form) { form.cancelNow(); });
        // A user cancel shows no critical box, keeps the old bytes, and the device logs the
        // session as cancelled.
        QVERIFY(outcome.canceled);
        QVERIFY(outcome.errors.isEmpty());
        archive.close();
        QCOMPARE(readFile(archive.path), before);
        QTRY_COMPARE_WITH_TIMEOUT(sessionLog(),
            QStringList({ kClass + QStringLiteral(":finished"), kClass + QStringLiteral(":cancelled") }),
            kPatienceMs);
    }

    // Three batches, three sessions; afterwards the cache names every record as the device does,
    // and the same list again sends nothing.
    void uploadInBatches()
    {
        LocalContactsDb cache(
            cachePath(QStringLiteral("up.db")), QSharedPointer<IOSContactCombineRule>::create());
        // The first download is the first logged session; the three upload batches follow it.
        QCOMPARE(download(cache).result, 1);
        const QList<pim::_Contact> list = people(25);
        RecordingForm form;
        IOSRestoreContactsThread worker(device(), cache, list, form);
        const Outcome outcome = runJob(worker, form);
        QCOMPARE(outcome.result, 1);
        QVERIFY(outcome.errors.isEmpty());
        // Four sessions in all: the download and three upload batches, every one ended finished.
        QTRY_COMPARE_WITH_TIMEOUT(sessionLog().size(), 4, kPatienceMs);
        QCOMPARE(sessionLog().count(kClass + QStringLiteral(":finished")), 4);
        QStringList details;
        for (const RecordingForm::Update &u : form.updates)
            if (!u.detail.isEmpty())
                details << u.detail;
        // One progress detail per contact, the last reading "Contacts: 25/25".
        QCOMPARE(details.size(), 25);
        QCOMPARE(details.last(), QStringLiteral("Contacts: 25/25"));

        // What the device holds, read back fresh, is the cache.
        LocalContactsDb fresh(
            cachePath(QStringLiteral("fresh.db")), QSharedPointer<IOSContactCombineRule>::create());
        QCOMPARE(download(fresh).result, 1);
        const QStringList cacheDump = dump(cache);
        // 29 lines: the fixture's four contacts plus the 25 uploaded.
        QCOMPARE(cacheDump.size(), 29);
        QCOMPARE(dump(fresh), cacheDump);

        // Sending the same list again must leave the store bytes and the session count unchanged,
        // so no session was opened at all.
        const QByteArray before = storeBytes();
        const int sessions = sessionLog().size();
        QCOMPARE(upload(cache, list).result, 1);
        QCOMPARE(storeBytes(), before);
        QCOMPARE(sessionLog().size(), sessions);

        // A download followed by an upload of what it read leaves every device record as it was.
        // (A contact without any name part is not matched by the merge, which goes by full name,
        // so the fixture's nameless company comes back as a new contact.)
        const PlistCFType records = storeRecords();
        // Uploads fresh's own contacts back to the device.
        QCOMPARE(upload(fresh, fresh.contacts()).result, 1);
        const PlistCFType after = storeRecords();
        // Only keys present before the upload are compared, so a record added by the upload, like
        // the nameless company, does not fail the loop.
        for (const PlistCFType &key : records.dict_keys()) {
            const QString id = key.CFStringQString();
            QCOMPARE(after.get(id).CFPropertyListToBytes(CFPropertyListXMLFormat),
                records.get(id).CFPropertyListToBytes(CFPropertyListXMLFormat));
        }
    }

    // Nameless cards (a company and a number each) sent in two batches, then again: the second time
    // each is found in the cache by what it holds, past the batch in between and the device's
    // identifiers written after each, and nothing reaches the device.
    void namelessSentAgain()
    {
        LocalContactsDb cache(
            cachePath(QStringLiteral("nameless.db")), QSharedPointer<IOSContactCombineRule>::create());
        QCOMPARE(download(cache).result, 1);
        QList<pim::_Contact> list;
        // Twelve cards with no name at all, holding only a company "Company i" and a phone "+1 555
        // 02ii".
        for (int i = 1; i <= 12; ++i) {
            pim::_Contact card;
            pim::Entity company;
            company.values.insert(QStringLiteral("data1"), QStringLiteral("Company %1").arg(i));
            card.entities[pim::ENTITY_ORG] << company;
            pim::Entity phone;
            phone.values.insert(
                QStringLiteral("data1"), QStringLiteral("+1 555 02%1").arg(i, 2, 10, QLatin1Char('0')));
            card.entities[pim::ENTITY_PHONE] << phone;
            list << card;
        }
        QCOMPARE(upload(cache, list).result, 1);
        // After the second send the cache total, the store bytes and the session count must all be
        // unchanged.
        const qint64 stored = cache.total();
        const QByteArray before = storeBytes();
        const int sessions = sessionLog().size();
        QCOMPARE(upload(cache, list).result, 1);
        QCOMPARE(cache.total(), stored);
        QCOMPARE(storeBytes(), before);
        QCOMPARE(sessionLog().size(), sessions);
    }

    // A birthday merged into an anniversary leaves the contact record and becomes a date record
    // of its own; the contact stays on the device.
    // A device's contacts saved into a local database and written to a vCard file; the file read
    // into that database, then into the database emptied, and the device's contacts saved again: each
    // contact and each date is there once.
    void datesSavedExportedAndSavedAgain()
    {
        QVERIFY(writeHardStore());
        QVERIFY(restartWith({}));
        LocalContactsDb cache(
            cachePath(QStringLiteral("again-cache.db")), QSharedPointer<IOSContactCombineRule>::create());
        QCOMPARE(download(cache).result, 1);
        const QList<pim::_Contact> device = cache.contacts();
        // A local database with the local combine rule, as opposed to the device cache above it.
        LocalContactsDb local(
            cachePath(QStringLiteral("again-local.db")), QSharedPointer<LocalDbCombineRule>::create());
        // Combines each contact into local inside one edit; the stored copy and the existed flag
        // are ignored.
        const auto save = [&local](const QList<pim::_Contact> &contacts) {
            local.beginEdit();
            for (const pim::_Contact &contact : contacts) {
                pim::_Contact stored;
                bool existed = false;
                local.combineContact(contact, stored, existed);
            }
            local.endEdit(true);
        };
        // Each date as "full name, date, type", sorted, e.g. "Summer 1990-07-01T00:00:00 3".
        const auto datesByName = [&local] {
            QStringList dates;
            for (const pim::_Contact &c : local.contacts())
                for (const pim::Entity &date : c.entities.value(pim::ENTITY_EVENT))
                    dates << c.fullName + QLatin1Char(' ') + date.text("data1") + QLatin1Char(' ')
                            + date.text("data2");
            dates.sort();
            return dates;
        };
        // As the page lists them: a card read as another contact shows twice.
        const auto listed = [&local] {
            QStringList names;
            for (const pim::_Contact &c : local.contacts())
                names << ItemModelContacts::columnText(c, 0);
            names.sort();
            return names;
        };
        save(device);
        const QStringList saved = datesByName();
        QCOMPARE(saved,
            QStringList({ "Far Future 2070-08-09T00:00:00 3", "Old Timer 1920-03-04T00:00:00 3",
                "Summer 1990-07-01T00:00:00 3" }));
        const QStringList contacts = listed();
        // The two nameless device contacts list as "" and "Corner Bakery".
        QCOMPARE(contacts, QStringList({ "", "Corner Bakery", "Far Future", "Old Timer", "Summer" }));

        const QString file = cachePath(QStringLiteral("again.vcf"));
        // Exports every local contact to a vCard file and reads the file back; the export must
        // report no error.
        VCardExport out(file);
        out.init();
        for (const pim::_Contact &contact : local.contacts())
            out.write(contact);
        out.uninit();
        QVERIFY(out.finishError().isEmpty());
        VCardImport in;
        in.initialize(file);
        QList<pim::_Contact> read;
        while (in.hasNext())
            read << in.nextContact();
        // The cards read back, combined into the database that already holds them, must match
        // existing contacts and list nothing twice.
        save(read);
        QCOMPARE(listed(), contacts);
        // Empties the database, then saves the cards and then the device's contacts. Each step
        // must give the same dates and list as the first save.
        local.deleteDbFile();
        save(read);
        QCOMPARE(datesByName(), saved);
        QCOMPARE(listed(), contacts);
        save(device);
        QCOMPARE(datesByName(), saved);
        QCOMPARE(listed(), contacts);
    }

    void birthdayTurnedAnniversary()
    {
        // Uses the local combine rule, not the device one, for the cache this upload merges into.
        LocalContactsDb cache(
            cachePath(QStringLiteral("anniversary.db")), QSharedPointer<LocalDbCombineRule>::create());
        QCOMPARE(download(cache).result, 1);
        // Named like the fixture's contact 1, so the upload merges into it; the date has type 1.
        pim::_Contact ada(0, QString(), QStringLiteral("Ada Fenwick"));
        pim::Entity date;
        date.values.insert(QStringLiteral("data1"), QStringLiteral("1985-04-12T00:00:00"));
        date.values.insert(QStringLiteral("data2"), 1);
        ada.entities[pim::ENTITY_EVENT] << date;
        const Outcome outcome = upload(cache, { ada });
        QVERIFY2(outcome.errors.isEmpty(), qPrintable(outcome.errors.join(QLatin1Char('|'))));
        QCOMPARE(outcome.result, 1);

        const PlistCFType records = storeRecords();
        // Record "1" is the fixture's Ada Fenwick, as the cache dump in download shows.
        const PlistCFType contact = records.get(QStringLiteral("1"));
        QCOMPARE(contact.get(QStringLiteral("com.apple.syncservices.RecordEntityName")).CFStringQString(),
            QStringLiteral("com.apple.contacts.Contact"));
        QCOMPARE(contact.get(QStringLiteral("first name")).CFStringQString(), QStringLiteral("Ada"));
        // The contact keeps its first name but holds no birthday key.
        QVERIFY(!contact.get(QStringLiteral("birthday")).ref());
        QStringList anniversaries;
        // Finds anniversary records whose contact list starts with "1"; exactly one must exist.
        for (const PlistCFType &key : records.dict_keys()) {
            const PlistCFType record = records.get(key.CFStringQString());
            if (record.get(QStringLiteral("type")).CFStringQString() == QLatin1String("anniversary")
                && record.get(QStringLiteral("contact")).at(0).CFStringQString() == QLatin1String("1"))
                anniversaries << key.CFStringQString();
        }
        QCOMPARE(anniversaries.size(), 1);
        // The cache names the date by the device's identifier of its record.
        QVERIFY(
            dump(cache)
                .join(QLatin1Char('\n'))
                .contains(
                    QStringLiteral("6 %1 {data1=1985-04-12T00:00:00,data2=1}").arg(anniversaries.first())));
        // The upload's session, the last one logged, ended finished.
        QTRY_COMPARE_WITH_TIMEOUT(sessionLog().last(), kClass + QStringLiteral(":finished"), kPatienceMs);
    }

    // A birthday with a label of its own goes out once, as a date record with that label; the
    // contact record keeps no birthday.
    void labelledBirthdayTravelsOnce()
    {
        LocalContactsDb cache(
            cachePath(QStringLiteral("labelled.db")), QSharedPointer<LocalDbCombineRule>::create());
        QCOMPARE(download(cache).result, 1);
        pim::_Contact ada(0, QString(), QStringLiteral("Ada Fenwick"));
        pim::Entity date;
        date.values.insert(QStringLiteral("data1"), QStringLiteral("1985-04-12T00:00:00"));
        // Type 3 with a label of its own in data3.
        date.values.insert(QStringLiteral("data2"), 3);
        date.values.insert(QStringLiteral("data3"), QStringLiteral("Lunar"));
        ada.entities[pim::ENTITY_EVENT] << date;
        const Outcome outcome = upload(cache, { ada });
        QVERIFY2(outcome.errors.isEmpty(), qPrintable(outcome.errors.join(QLatin1Char('|'))));
        QCOMPARE(outcome.result, 1);

        const PlistCFType records = storeRecords();
        // The contact record has no birthday, and exactly one Date record for contact 1 exists,
        // carrying the label "Lunar".
        QVERIFY(!records.get(QStringLiteral("1")).get(QStringLiteral("birthday")).ref());
        QStringList dates;
        for (const PlistCFType &key : records.dict_keys()) {
            const PlistCFType record = records.get(key.CFStringQString());
            if (record.get(QStringLiteral("com.apple.syncservices.RecordEntityName")).CFStringQString()
                    == QLatin1String("com.apple.contacts.Date")
                && record.get(QStringLiteral("contact")).at(0).CFStringQString() == QLatin1String("1"))
                dates << record.get(QStringLiteral("label")).CFStringQString();
        }
        QCOMPARE(dates, QStringList { QStringLiteral("Lunar") });
    }

    void remapFault_data()
    {
        // Each row is a send fault and whether the upload still succeeds under it.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("identifier left out") << "omit" << false;
        QTest::newRow("empty identifier") << "empty" << false;
        QTest::newRow("identifier never sent") << "extra" << true;
    }

    // A send whose answer leaves a record without its device identifier fails its batch: the
    // batch is rolled back and its session cancelled, the batch before it stays.
    void remapFault()
    {
        QFETCH(QString, fault);
        QFETCH(bool, succeeds);
        LocalContactsDb cache(
            cachePath(QStringLiteral("remap.db")), QSharedPointer<IOSContactCombineRule>::create());
        QCOMPARE(download(cache).result, 1);
        // Counted before the upload, so a rejected batch can be shown to leave the device's record
        // count unchanged.
        const int deviceRecords = storeRecords().dict_size();
        QVERIFY(sim->ok(QStringLiteral("sync-fault OLD com.apple.Contacts send %1 0").arg(fault)));
        // Three new people go up with the send fault armed.
        const Outcome outcome = upload(cache, people(3));
        if (succeeds) {
            QCOMPARE(outcome.result, 1);
            QTRY_COMPARE_WITH_TIMEOUT(sessionLog().last(), kClass + QStringLiteral(":finished"), kPatienceMs);
            // 7 lines: the four fixture contacts plus the three sent.
            QCOMPARE(dump(cache).size(), 7);
            return;
        }
        QCOMPARE(outcome.result, 0);
        QCOMPARE(outcome.errors.size(), 1);
        QVERIFY2(outcome.errors.first().contains(QStringLiteral("did not confirm the record")),
            qPrintable(outcome.errors.first()));
        // Only the fixture's four remain, so the failed batch's contacts were taken back out of
        // the cache.
        QCOMPARE(dump(cache).size(), 4);
        QTRY_COMPARE_WITH_TIMEOUT(sessionLog().last(), kClass + QStringLiteral(":cancelled"), kPatienceMs);
        QCOMPARE(storeRecords().dict_size(), deviceRecords);
    }
};

// Creates the application and the test object and runs the slots; the moc include below supplies
// the Q_OBJECT code for a class declared in this file.
QTEST_MAIN(TestDeviceContacts)
#include "tst_devicecontacts.moc"
