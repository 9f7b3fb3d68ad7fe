/*
 * Drives contact edits end to end against a simulated paired device. Each test starts from a fresh
 * simulator and a cache filled by the load thread, then builds a change list through the edit
 * dialog or by hand. applyAndSend mirrors the contacts page: it applies the list to the cache
 * inside a transaction, runs the send thread behind a recording form, and commits or rolls back by
 * the result. Results are checked three ways: the simulator's sync log (session endings and
 * received identifiers), a plistlib diff of the device store against a copy taken in init, and the
 * cache contents. Fault rows check the rollback, and the last step searches the saved logs for
 * contact text.
 */
#include "common/RecordingForm.h"
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "contacts/ContactCombineRule.h"
#include "contacts/IOSLoadContactsThread.h"
#include "contacts/IOSSendChangesThread.h"
#include "contacts/LocalContactsDb.h"
#include "contacts/workspace/ContactEditor.h"
#include "contacts/workspace/EditContactForm.h"
#include "device/IOSDevice.h"
#include "foundation/LogSaver.h"
#include "resources/Resources.h"
#include "shell/Tips.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTextEdit>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>
#include <functional>
#include <memory>

using namespace testsupport;
using Change = EditContactForm::_ChangeData;

namespace {

// What changed between two copies of a device's contact store, one line per record, read with
// plistlib: "added <kind> of <contact reference> <value>", "removed <id>", "changed <id> <keys>".
const char *const kStoreDiff = R"PY(
import plistlib, sys
def load(p):
    with open(p, 'rb') as f:
        return plistlib.load(f)['Records']
a, b = load(sys.argv[1]), load(sys.argv[2])
out = []
for k in sorted(set(a) | set(b)):
    if k not in b:
        out.append('removed ' + k)
    elif k not in a:
        r = b[k]
        kind = r['com.apple.syncservices.RecordEntityName'].split('.')[-1]
        ref = (r.get('contact') or ['-'])[0]
        ref = 'new' if ref not in a else ref
        value = r.get('value', r.get('user', r.get('last name', '')))
        out.append('added %s of %s %s' % (kind, ref, value))
    elif a[k] != b[k]:
        keys = sorted(x for x in set(a[k]) | set(b[k]) if a[k].get(x) != b[k].get(x))
        out.append('changed %s %s' % (k, ','.join(keys)))
print('\n'.join(sorted(out)))
)PY";

} // namespace

// Edits of a connected (simulated) device's contacts: the change list applied to the cache in a
// transaction, sent by the edit upload, and the cache kept only when the device took everything.
class TestContactEdit : public QObject {
    Q_OBJECT

    TemporaryHome home;
    // Kept as a member because installTranslator stores only a pointer, so the translator must
    // outlive initTestCase.
    QTranslator translator;
    // Holds the cache database, the store copy and the log directory for the whole run.
    QTemporaryDir tmp;
    // Directory the log saver writes into; cleanupTestCase reads every file in it.
    QString logDir;
    // Recreated in init and reset in cleanup, so each test function starts from a fresh simulated
    // device.
    std::unique_ptr<SimDevice> sim;
    // Rebuilt from an empty file in init and reset before the simulator in cleanup.
    std::unique_ptr<LocalContactsDb> cache;
    // Path of the store copy taken after the initial load; storeChanges diffs the live store
    // against it.
    QString before;

    // Only the udid is set; the load and send threads find the simulator's OLD device by it.
    QSharedPointer<IOSDevice> device() const
    {
        auto d = QSharedPointer<IOSDevice>::create();
        d->udid = QLatin1String(simdev::OLD);
        return d;
    }
    // The simulated device's contact store inside the simulator's state directory; init copies it
    // to before.
    QString storePath() const
    {
        return sim->statePath() + QStringLiteral("/devices/") + QLatin1String(simdev::OLD)
            + QStringLiteral("/sync/com.apple.Contacts.plist");
    }

    // Runs kStoreDiff under Python with the copy and the live store as its two arguments, and
    // returns the script's sorted output lines.
    QStringList storeChanges()
    {
        QProcess p;
        p.start(python(), { QStringLiteral("-c"), QString::fromLatin1(kStoreDiff), before, storePath() });
        p.waitForFinished(kPatienceMs);
        const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        // Splitting an empty string would give one empty element, so empty output is turned into
        // an empty list, which lets tests expecting no change compare with QStringList().
        return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
    }

    // The control reply's first three characters are skipped so the parse starts at the JSON
    // array.
    QJsonArray syncLog()
    {
        return QJsonDocument::fromJson(sim->control(QStringLiteral("sync-log OLD")).mid(3).toUtf8()).array();
    }

    // The end value of each logged session, in log order; tests compare it with a list holding one
    // expected ending, or none.
    QStringList sessionEnds()
    {
        QStringList ends;
        for (const QJsonValue &entry : syncLog())
            ends << entry.toObject().value(QStringLiteral("end")).toString();
        return ends;
    }

    // First cached contact whose fullName matches exactly. With no match it returns a default
    // contact, whose id the deletion test compares with 0.
    pim::_Contact byName(const QString &name)
    {
        for (const pim::_Contact &c : cache->contacts())
            if (c.fullName == name)
                return c;
        return pim::_Contact();
    }

    // Every contact with its entities, one line each: what the cache holds.
    QStringList dump()
    {
        QStringList lines;
        for (const pim::_Contact &c : cache->contacts()) {
            QStringList entities;
            for (auto it = c.entities.cbegin(); it != c.entities.cend(); ++it)
                for (const pim::Entity &e : it.value()) {
                    QStringList values;
                    for (auto v = e.values.cbegin(); v != e.values.cend(); ++v)
                        values << v.key() + QLatin1Char('=') + v.value().toString();
                    // Each entity line holds its kind, row id, source id and key=value pairs, so a
                    // change to any of them shows when two dumps are compared.
                    entities << QStringLiteral("%1 %2 %3 {%4}")
                                    .arg(it.key())
                                    .arg(e.id)
                                    .arg(e.srcId, values.join(QLatin1Char(',')));
                }
            // Entities and then lines are sorted, so two dumps compare equal whatever order the
            // cache returns them in.
            entities.sort();
            lines << QStringLiteral("%1 %2 \"%3\": %4")
                         .arg(c.id)
                         .arg(c.srcId, c.fullName, entities.join(QStringLiteral("; ")));
        }
        lines.sort();
        return lines;
    }

    // What the contacts page does with a change list: applies it to the cache in a transaction,
    // reads the contact back, sends, and keeps the transaction only when the form returned 1.
    int applyAndSend(pim::_Contact *contact, QList<Change> changes, const QList<pim::_Contact> &deleted = {})
    {
        // Opens the transaction that endEdit below commits or rolls back. Every cache change up to
        // the send happens inside it.
        cache->beginEdit();
        // contact is null when only whole contacts are deleted; then no entity change is applied.
        if (contact) {
            for (Change &change : changes) {
                switch (change.action) {
                case EditContactForm::ACTION_ADDED:
                    // Added entities are attached through the contact's cache id.
                    cache->insertEntity(contact->id, change.type, change.entity);
                    break;
                case EditContactForm::ACTION_UPDATED:
                    cache->updateEntity(change.type, change.entity);
                    break;
                case EditContactForm::ACTION_DELETED:
                    // Deletions go by the entity's row id alone.
                    cache->removeEntity(change.entity.id);
                    break;
                }
                // A name change also rewrites fullName in the contact's base record, so byName
                // finds the contact under its new name.
                if (change.type == pim::ENTITY_NAME) {
                    contact->fullName = change.entity.fullName();
                    cache->updateContactBase(*contact);
                }
            }
            *contact = cache->contact(contact->id);
        }
        // Whole-contact deletions leave the cache before the send, inside the same transaction.
        for (const pim::_Contact &gone : deleted)
            cache->removeContact(gone.id);
        RecordingForm form;
        // The worker reports to the recording form. exec gives its result, and waitForThread makes
        // the thread finish before the transaction is closed.
        IOSSendChangesThread worker(&form, device(), cache.get(), contact, changes, deleted);
        worker.start();
        const int result = form.exec();
        form.waitForThread(worker, true);
        // A result of 1 counts only when the form was not canceled. Otherwise endEdit(false) rolls
        // back every cache change above, which remapFault checks with dump.
        const bool kept = result == 1 && !form.canceled;
        cache->endEdit(kept);
        return kept ? 1 : 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid() && tmp.isValid());
        tr_initResources();
        QVERIFY(translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&translator);
        // Message boxes go through the seam, so remapFault can count them with takeShown.
        MessageBoxSeam::enable();
        logDir = tmp.filePath(QStringLiteral("qlogs"));
        QDir().mkpath(logDir);
        // Routes Qt messages to the log saver in logDir; cleanupTestCase uninstalls the handler
        // and searches these files.
        logsaver_install_msghandler(logDir, 10);
    }

    void init()
    {
        // A fixed zone, so date values written to the store do not depend on the machine's zone.
        setTimeZone("Europe/Berlin");
        MessageBoxSeam::clear();
        // A fresh simulator with one paired device from the named profile for every test.
        sim = std::make_unique<SimDevice>(SimDevice::Paired, QStringList { "iphone4s-ios6" });
        QVERIFY2(sim->isReady(), qPrintable(sim->error()));
        // The previous cache file is removed so the load below starts from an empty database.
        QFile::remove(tmp.filePath(QStringLiteral("cache.db")));
        cache = std::make_unique<LocalContactsDb>(tmp.filePath(QStringLiteral("cache.db")),
            QSharedPointer<AbsContactCombineRule>(new IOSContactCombineRule));
        // Fills the cache from the device as the load thread does in the app; the form must end
        // with result 1.
        RecordingForm form;
        IOSLoadContactsThread load(device(), *cache, form);
        load.start();
        QCOMPARE(form.exec(), 1);
        form.waitForThread(load, true);
        // The device logs a session's end after the computer has left it: on a busy machine
        // that can come after a clear made at once, and then counts as the test's own session.
        QTRY_COMPARE_WITH_TIMEOUT(sessionEnds().size(), 1, kPatienceMs);
        // The log is cleared only after the load's session has ended, so from here on it holds the
        // test's own sessions alone.
        QVERIFY(sim->ok(QStringLiteral("sync-log OLD clear")));
        before = tmp.filePath(QStringLiteral("before.plist"));
        QFile::remove(before);
        // Snapshot of the store after the load, so storeChanges reports only what the test's send
        // changed.
        QVERIFY(QFile::copy(storePath(), before));
    }

    void cleanup()
    {
        cache.reset();
        sim.reset();
    }

    void travels_data()
    {
        // store lines use kStoreDiff's format. In sent, a trailing dash and digits becomes -NEW,
        // because the number the send generates for a new row varies.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QStringList>("store"); // what changed in the device's store
        QTest::addColumn<QStringList>("sent"); // record identifiers the device received
        QTest::newRow("phone label only")
            << "phone label" << QStringList { "changed 3/1/2 type" } << QStringList { "3/1/2" };
        QTest::newRow("phone added, note changed")
            << "phone and note" << QStringList { "added Phone Number of 1 +1 555 0123", "changed 1 notes" }
            << QStringList { "1", "3/1/-NEW" };
        QTest::newRow("nickname added")
            << "nickname" << QStringList { "changed 1 nickname" } << QStringList { "1" };
        QTest::newRow("e-mail removed")
            << "email removed" << QStringList { "removed 4/1/3" } << QStringList { "4/1/3" };
        QTest::newRow("birthday removed")
            << "birthday removed" << QStringList { "changed 1 birthday" } << QStringList { "1" };
        QTest::newRow("birthday turned anniversary")
            << "anniversary" << QStringList { "added Date of 1 1985-04-12 00:00:00", "changed 1 birthday" }
            << QStringList { "1", "12/1/-NEW" };
        QTest::newRow("address city")
            << "city" << QStringList { "changed 5/1/4 city" } << QStringList { "5/1/4" };
        // A row added only to the cache and then removed: nothing is sent, so no session and no
        // store change are expected.
        QTest::newRow("nothing the device holds") << "unknown to device" << QStringList() << QStringList();
    }

    // Edits made in the dialog, sent, then the device's store read back with plistlib: the change
    // is there and nothing else moved; the cache then names every record as the device does.
    void travels()
    {
        QFETCH(QString, edit);
        QFETCH(QStringList, store);
        QFETCH(QStringList, sent);
        // The seeded contact's device identifier is 1, which the expected store lines use as the
        // contact reference.
        pim::_Contact ada = byName(QStringLiteral("Ada Fenwick"));
        QCOMPARE(ada.srcId, QStringLiteral("1"));
        if (edit == QLatin1String("unknown to device")) {
            // Rows the device never had (no identifier): a deletion of them sends nothing.
            pim::Entity local;
            local.values.insert(QStringLiteral("data1"), QStringLiteral("+1 555 0999"));
            // No srcId is set, so this phone exists only in the cache.
            cache->insertEntity(ada.id, pim::ENTITY_PHONE, local);
            // Re-read so the dialog shows the new row as the last phone.
            ada = cache->contact(ada.id);
        }
        EditContactForm form(&ada, nullptr);
        ContactEditor *e = form.editor();
        const QMap<QString, std::function<void()>> edits {
            { "phone label", [&] { e->phoneEditor->items[0].typeBox->setEditText(QStringLiteral("Work")); } },
            { "phone and note",
                [&] {
                    // The phone editor's first tool button adds a row. Emitting pressed works
                    // without showing the dialog.
                    emit e->phoneEditor->findChildren<QToolButton *>().first()->pressed();
                    e->phoneEditor->items.last().valueEdit->setText(QStringLiteral("+1 555 0123"));
                    e->phoneEditor->items.last().typeBox->setEditText(QStringLiteral("Home"));
                    e->notesEdit.notes->setPlainText(QStringLiteral("Moved to Bath"));
                } },
            { "nickname", [&] { e->nicknameEdit.nickname->setText(QStringLiteral("Addie")); } },
            { "email removed", [&] { emit e->emailEditor->items[0].removeButton->pressed(); } },
            { "birthday removed", [&] { emit e->dateEditor->items[0].removeButton->pressed(); } },
            { "anniversary",
                [&] { e->dateEditor->items[0].typeBox->setEditText(QStringLiteral("Anniversary")); } },
            { "city", [&] { e->addressEditor->items[0].cityEdit->setText(QStringLiteral("Bath")); } },
            { "unknown to device", [&] { emit e->phoneEditor->items.last().removeButton->pressed(); } },
        };
        edits.value(edit)();
        // The change list is computed under the cache's own merge rule, the device rule set in
        // init.
        QList<Change> changes = form.getChanges(cache->rule.data(), ada);
        // One change per edited field.
        QCOMPARE(changes.size(), edit == QLatin1String("phone and note") ? 2 : 1);
        QCOMPARE(applyAndSend(&ada, changes), 1);
        // The device records a session's end (and saves its store) as it answers the finish.
        QTRY_COMPARE_WITH_TIMEOUT(
            sessionEnds(), sent.isEmpty() ? QStringList() : QStringList { "finished" }, kPatienceMs);
        // Retried because the device saves its store as the session finishes, which can be after
        // applyAndSend returns.
        QTRY_COMPARE_WITH_TIMEOUT(storeChanges(), store, kPatienceMs);

        // Identifiers of every record the device received, over all logged sessions. They are
        // normalised to the table's -NEW form and sorted before the comparison.
        QStringList received;
        for (const QJsonValue &entry : syncLog())
            for (const QJsonValue &id : entry.toObject().value(QStringLiteral("received")).toArray())
                received << id.toString().replace(
                    QRegularExpression(QStringLiteral("-\\d+$")), QStringLiteral("-NEW"));
        received.sort();
        QCOMPARE(received, sent);

        // Every row the device holds is named by the device's identifier.
        for (const QList<pim::Entity> &list : cache->contact(ada.id).entities)
            for (const pim::Entity &entity : list)
                QVERIFY2(!entity.srcId.contains(QLatin1Char('-')), qPrintable(entity.srcId));
    }

    // A contact the device does not know goes first under a temporary identifier; its phone then
    // names the identifier the device gave it. Deleting two contacts is one send.
    void newAndDeletedContacts()
    {
        // A contact without a device identifier, committed in its own transaction so it has a row
        // id before the dialog opens.
        pim::_Contact fresh(0, QString(), QString());
        cache->beginEdit();
        cache->insertContactBase(fresh);
        cache->endEdit(true);
        // The dialog works on a copy. fresh itself goes to applyAndSend, which re-reads it from
        // the cache and so picks up the identifier the device gave.
        const pim::_Contact empty = fresh;
        EditContactForm form(&empty, cache.get());
        form.editor()->nameEdit.first->setText(QStringLiteral("Nia"));
        form.editor()->nameEdit.last->setText(QStringLiteral("Okafor"));
        emit form.editor()->phoneEditor->findChildren<QToolButton *>().first()->pressed();
        form.editor()->phoneEditor->items.last().valueEdit->setText(QStringLiteral("+1 555 0777"));
        const QList<Change> changes = form.getChanges(cache->rule.data(), empty);
        // One change for the name and one for the phone.
        QCOMPARE(changes.size(), 2);
        QCOMPARE(applyAndSend(&fresh, changes), 1);
        QTRY_COMPARE_WITH_TIMEOUT(sessionEnds(), QStringList { "finished" }, kPatienceMs);
        // In the diff output, new means the referenced contact was not in the store copy.
        QCOMPARE(storeChanges(),
            QStringList({ QStringLiteral("added Contact of new Okafor"),
                QStringLiteral("added Phone Number of new +1 555 0777") }));
        // The cached contact now holds a device identifier, not a temporary one starting with a
        // dash.
        QVERIFY(!fresh.srcId.isEmpty() && !fresh.srcId.startsWith(QLatin1Char('-')));
        QCOMPARE(cache->contact(fresh.id).srcId, fresh.srcId);
        // The second slash-separated part of the phone's source id names its contact, as 3/1/2
        // belongs to contact 1.
        QCOMPARE(cache->contact(fresh.id)
                     .entities.value(pim::ENTITY_PHONE)
                     .first()
                     .srcId.section(QLatin1Char('/'), 1, 1),
            fresh.srcId);

        // Log cleared and store copy retaken, so the deletion step is checked on its own.
        QVERIFY(sim->ok(QStringLiteral("sync-log OLD clear")));
        QFile::remove(before);
        QVERIFY(QFile::copy(storePath(), before));
        // Inserted outside any transaction and never sent, so it has no device identifier.
        pim::_Contact neverSent(0, QString(), QStringLiteral("Local Only"));
        cache->insertContactBase(neverSent);
        // Three deletions: the seeded contact, the contact just sent, and one the device never
        // had.
        const QList<pim::_Contact> gone { byName(QStringLiteral("Ada Fenwick")), cache->contact(fresh.id),
            neverSent };
        // With a null contact, only the deletions are applied and sent.
        QCOMPARE(applyAndSend(nullptr, {}, gone), 1);
        QTRY_COMPARE_WITH_TIMEOUT(sessionEnds(), QStringList { "finished" }, kPatienceMs);
        const QStringList changed = storeChanges();
        QVERIFY(changed.contains(QStringLiteral("removed 1")));
        QVERIFY(changed.contains(QStringLiteral("removed ") + fresh.srcId));
        // The seeded contact's phone row leaves the store with it.
        QVERIFY(changed.contains(QStringLiteral("removed 3/1/2")));
        // Deletions only: no record may be added or changed.
        for (const QString &line : changed)
            QVERIFY2(line.startsWith(QLatin1String("removed")), qPrintable(line));
        const QJsonArray log = syncLog();
        QCOMPARE(log.size(), 1);
        // One session with two received identifiers; the contact the device never had adds none.
        QCOMPARE(log.first().toObject().value(QStringLiteral("received")).toArray().size(), 2);
        // The default contact from byName has id 0, so the contact is gone from the committed
        // cache.
        QVERIFY(byName(QStringLiteral("Ada Fenwick")).id == 0);
    }

    // A date carrying its contact's identifier (a birthday merged into an anniversary in the
    // cache) is never deleted under that identifier: the contact record goes instead.
    void dateOfTheRecordDeleted()
    {
        pim::_Contact ada = byName(QStringLiteral("Ada Fenwick"));
        // The test needs the first event row to carry the contact's own identifier, which the next
        // line checks.
        pim::Entity date = ada.entities.value(pim::ENTITY_EVENT).first();
        QCOMPARE(date.srcId, ada.srcId);
        // Changed in the cache alone, so the device still holds this date on its contact record.
        date.values.insert(QStringLiteral("data2"), 1);
        cache->updateEntity(pim::ENTITY_EVENT, date);
        ada = cache->contact(ada.id);
        QCOMPARE(applyAndSend(&ada, { Change(pim::ENTITY_EVENT, EditContactForm::ACTION_DELETED, date) }), 1);
        QTRY_COMPARE_WITH_TIMEOUT(sessionEnds(), QStringList { "finished" }, kPatienceMs);
        // The date lives on the contact record, so deleting it changes that record's birthday key
        // instead of removing a record.
        QCOMPARE(storeChanges(), QStringList { "changed 1 birthday" });
        QVERIFY(cache->contact(ada.id).entities.value(pim::ENTITY_EVENT).isEmpty());
    }

    void remapFault_data()
    {
        // fault is the argument given to the simulator's sync-fault command; ending is the session
        // end the device then logs.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("ending");
        QTest::newRow("identifier left out") << "send omit"
                                             << "cancelled";
        QTest::newRow("identifier empty") << "send empty"
                                          << "cancelled";
        QTest::newRow("session refused") << "start refuse"
                                         << "refused";
        QTest::newRow("finish refused") << "finish cancel"
                                        << "device-cancelled";
    }

    // A fault fails the run and the rollback leaves the cache as it was.
    void remapFault()
    {
        QFETCH(QString, fault);
        QFETCH(QString, ending);
        pim::_Contact ada = byName(QStringLiteral("Ada Fenwick"));
        const QStringList cacheBefore = dump();
        // Arms the fault on the OLD device's contacts sync before anything is sent.
        QVERIFY(sim->ok(QStringLiteral("sync-fault OLD com.apple.Contacts %1 1").arg(fault)));
        pim::Entity phone;
        phone.values.insert(QStringLiteral("data1"), QStringLiteral("+1 555 0444"));
        phone.values.insert(QStringLiteral("data2"), 2);
        // A new phone for the seeded contact. A result of 0 means the transaction was rolled back.
        QCOMPARE(applyAndSend(&ada, { Change(pim::ENTITY_PHONE, EditContactForm::ACTION_ADDED, phone) }), 0);
        // The rollback leaves every contact and entity as before, row ids and source ids included.
        QCOMPARE(dump(), cacheBefore);
        // Exactly one message box reports the failure.
        QCOMPARE(MessageBoxSeam::takeShown().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(sessionEnds(), QStringList { ending }, kPatienceMs);
        // Only the endings other than a refused finish are held to an unchanged store.
        if (ending != QLatin1String("device-cancelled"))
            QCOMPARE(storeChanges(), QStringList());
    }

    // The daily log names kinds, actions and ids, never a contact's names or values.
    void cleanupTestCase()
    {
        // The handler is removed first so nothing more is written while the files are read.
        qInstallMessageHandler(nullptr);
        QByteArray all;
        QDirIterator files(logDir, QDir::Files);
        while (files.hasNext())
            all += readFile(files.next());
        // The logs must hold the sends' entries, so the search below is not run over empty files.
        QVERIFY(all.contains("action="));
        // Names, numbers, note and address words that the tests above typed or sent.
        for (const char *secret : { "Ada", "Fenwick", "Nia", "Okafor", "555", "7700", "Bath", "Addie",
                 "Moved", "example.org", "Quay", "Harbour" })
            QVERIFY2(!all.contains(secret), secret);
    }
};

QTEST_MAIN(TestContactEdit)
#include "tst_contactedit.moc"
