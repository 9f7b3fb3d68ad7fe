#include "ContactText.h"
#include "common/LockHolder.h"
#include "common/SqliteShell.h"
#include "common/TestSupport.h"
#include "contacts/LocalContactsDb.h"
#include "contacts/formats/VCardImport.h"
#include "resources/Resources.h"

#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sqlite3.h>

using contacttext::contactText;

namespace {

QSharedPointer<AbsContactCombineRule> rule(bool device)
{
    if (device)
        return QSharedPointer<AbsContactCombineRule>(new IOSContactCombineRule);
    return QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule);
}

QStringList archiveText(LocalContactsDb &archive)
{
    QStringList contacts;
    Sqlite3Cursor ids = archive.db.queryThrow("select _id from contact order by _id");
    while (ids.moveNext())
        contacts << contactText(archive.contact(quint64(ids.getInt64(0))));
    return contacts;
}

QString resultText(const QMap<int, QList<pim::Entity>> &result)
{
    return contactText(QString(), result).mid(1);
}

int changes(LocalContactsDb &archive)
{
    return sqlite3_total_changes(archive.db.handle);
}

pim::_Contact merged(LocalContactsDb &archive, const pim::_Contact &in, bool &existed)
{
    pim::_Contact stored;
    archive.beginEdit();
    archive.combineContact(in, stored, existed);
    archive.endEdit(true);
    return stored;
}

pim::_Contact merged(LocalContactsDb &archive, const QString &spec, bool &existed)
{
    return merged(archive, contacttext::contact(spec), existed);
}

int countStep(void *count)
{
    ++*static_cast<int *>(count);
    return 0;
}

// The steps of SQLite's engine while one contact is merged again: what finding it costs, counted
// rather than timed, rows a statement only passes over included.
int stepsMerging(LocalContactsDb &archive, const QString &spec)
{
    int steps = 0;
    sqlite3_progress_handler(archive.db.handle, 1, countStep, &steps);
    bool existed = false;
    merged(archive, spec, existed);
    sqlite3_progress_handler(archive.db.handle, 0, nullptr, nullptr);
    return existed ? steps : -1;
}

// A file as a build that kept a key of what each nameless contact holds left it: the key's column
// with a key on every nameless contact, its index, and the triggers that forgot a key when a row
// it was made from changed. A file that has the column already keeps its own.
void leaveAsKeyingBuild(const QString &path)
{
    Sqlite3DB db;
    db.openThrow(path, 2);
    if (db.tbInfo(QStringLiteral("contact")).contains(QStringLiteral("nameless_key")))
        return;
    QString error;
    QCOMPARE(db.exec(QStringLiteral(
                         "ALTER TABLE contact ADD COLUMN nameless_key TEXT;"
                         "CREATE INDEX index_contact_nameless_key ON contact (nameless_key, full_name);"
                         "CREATE TRIGGER data_insert_forgets_nameless_key AFTER INSERT ON data BEGIN UPDATE "
                         "contact SET nameless_key=NULL WHERE _id=NEW.contact_id AND nameless_key IS NOT "
                         "NULL; END;"
                         "CREATE TRIGGER data_update_forgets_nameless_key AFTER UPDATE ON data BEGIN UPDATE "
                         "contact SET nameless_key=NULL WHERE _id IN (OLD.contact_id, NEW.contact_id) AND "
                         "nameless_key IS NOT NULL; END;"
                         "CREATE TRIGGER data_delete_forgets_nameless_key AFTER DELETE ON data BEGIN UPDATE "
                         "contact SET nameless_key=NULL WHERE _id=OLD.contact_id AND nameless_key IS NOT "
                         "NULL; END;"
                         "CREATE TRIGGER contact_name_forgets_nameless_key AFTER UPDATE OF full_name ON "
                         "contact BEGIN UPDATE contact SET nameless_key=NULL WHERE _id=NEW._id AND "
                         "nameless_key IS NOT NULL; END;"
                         "UPDATE contact SET nameless_key='key '||_id WHERE full_name IS NULL OR "
                         "full_name='';"
                         "PRAGMA user_version=2;"),
                 error),
        SQLITE_OK);
}

} // namespace

class TestCombineContact : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { tr_initResources(); }
    void merge_data();
    void merge();
    void dateFromEveryRoad_data();
    void dateFromEveryRoad();
    void typeACardNames_data();
    void typeACardNames();
    void groupIds();
    void failureUndoneByCaller();
    void namelessFoundWithoutReadingTheOthers_data();
    void namelessFoundWithoutReadingTheOthers();
    void namelessFoundByWhatItHoldsNow_data();
    void namelessFoundByWhatItHoldsNow();
    void namelessFoundAfterAnotherProgram_data();
    void namelessFoundAfterAnotherProgram();
    void namelessAfterARolledBackBatch();
    void namelessAfterARolledBackChange_data();
    void namelessAfterARolledBackChange();
    void namelessFoundAfterAnotherProgramsTrigger_data();
    void namelessFoundAfterAnotherProgramsTrigger();
    void failureOutsideABatchEndsItsTransaction_data();
    void failureOutsideABatchEndsItsTransaction();
    void batchGoesOnAfterAFailedMerge_data();
    void batchGoesOnAfterAFailedMerge();
    void twoProgramsMergingOneCard_data();
    void twoProgramsMergingOneCard();
    void closedWithAStatementAlive();

private:
    QTemporaryDir m_dir;
    int m_files = 0;
};

void TestCombineContact::merge_data()
{
    QTest::addColumn<bool>("device");
    QTest::addColumn<QStringList>("stored"); // stored as written, in order
    QTest::addColumn<QString>("incoming");
    QTest::addColumn<bool>("existed");
    QTest::addColumn<QString>("result"); // entities written, as contact text without the name
    QTest::addColumn<QStringList>("after"); // every contact of the archive by row id
    QTest::addColumn<bool>("remerge"); // merging the same contact again writes nothing

    QTest::newRow("new contact, first name only, srcIds dropped")
        << false << QStringList() << "Ann Lee|1:2=Ann,3=Lee,1=Ann Lee,@=dev|1:2=Other|3:1=555,2=#2,@=dev"
        << false << "1:1=Ann Lee,2=Ann,3=Lee|3:1=555,2=2"
        << QStringList { "Ann Lee|1:1=Ann Lee,2=Ann,3=Lee|3:1=555,2=2" } << true;
    QTest::newRow("new contact without a name entity") << false << QStringList() << "Co|10:1=Co" << false
                                                       << "10:1=Co" << QStringList { "Co|10:1=Co" } << true;
    QTest::newRow("ASCII case finds the first stored")
        << false << QStringList { "Ann Lee|3:1=1", "ann lee|3:1=9" } << "ANN LEE|3:1=2" << true << "3:1=2"
        << QStringList { "Ann Lee|3:1=1|3:1=2", "ann lee|3:1=9" } << true;
    QTest::newRow("stored name stays")
        << false << QStringList { "Ann|1:1=Ann,2=Ann" } << "ann|1:1=Ann X,2=Ann,3=X" << true << ""
        << QStringList { "Ann|1:1=Ann,2=Ann" } << true;
    QTest::newRow("equal on merge keys, integer code")
        << false << QStringList { "A|3:1=5,2=2,@=d" } << "A|3:1=5,2=#2" << true << ""
        << QStringList { "A|3:1=5,2=2,@=d" } << true;
    QTest::newRow("label added, srcId kept")
        << false << QStringList { "A|3:1=5,2=2,@=d" } << "A|3:1=5,3=Cell" << true << "3:1=5,2=2,3=Cell,@=d"
        << QStringList { "A|3:1=5,2=2,3=Cell,@=d" } << true;
    QTest::newRow("stored label kept")
        << false << QStringList { "A|3:1=5,3=Cell" } << "A|3:1=5,2=#1,3=" << true << "3:1=5,2=1,3=Cell"
        << QStringList { "A|3:1=5,2=1,3=Cell" } << true;
    QTest::newRow("same incoming number twice: one row")
        << false << QStringList() << "A|3:1=5|3:1=5,2=#3" << false << "3:1=5|3:1=5,2=3"
        << QStringList { "A|3:1=5,2=3" } << true;
    QTest::newRow("new entities keep only merge keys")
        << false << QStringList()
        << "A|10:1=Co,2=#1,3=L,4=Boss,5=Dept,6=x|12:1=St\nCity,2=#1,4=St,5=a,6=b,7=City,11=fr" << false
        << "10:1=Co,4=Boss,5=Dept|12:1=St\nCity,2=1,4=St,7=City,11=fr"
        << QStringList { "A|10:1=Co,4=Boss,5=Dept|12:1=St\nCity,2=1,4=St,7=City,11=fr" } << true;
    QTest::newRow("underscore is not a pattern")
        << false << QStringList { "AxB|9:1=x" } << "A_B|9:1=y" << false << "9:1=y"
        << QStringList { "AxB|9:1=x", "A_B|9:1=y" } << true;
    // A contact without a name is the stored nameless one that holds the same entities (by the keys
    // that make an entity the same), and merges into it as a named one would.
    QTest::newRow("empty names stay apart") << false << QStringList { "|3:1=1" } << "|3:1=2" << false
                                            << "3:1=2" << QStringList { "|3:1=1", "|3:1=2" } << true;
    QTest::newRow("nameless found by what it holds")
        << false << QStringList { "Acme Ltd|3:1=1", "|10:1=Acme Ltd|3:1=1" }
        << "|1:|10:1=Acme Ltd,5=|3:1=1,2=#3" << true << "3:1=1,2=3"
        << QStringList { "Acme Ltd|3:1=1", "|3:1=1,2=3|10:1=Acme Ltd" } << true;
    QTest::newRow("nameless holding a value more is another")
        << false << QStringList { "|10:1=Acme Ltd|3:1=1" } << "|10:1=Acme Ltd|3:1=1|4:1=info@acme" << false
        << "3:1=1|4:1=info@acme|10:1=Acme Ltd"
        << QStringList { "|3:1=1|10:1=Acme Ltd", "|3:1=1|4:1=info@acme|10:1=Acme Ltd" } << true;
    QTest::newRow("nameless of one organization, the second")
        << false << QStringList { "|10:1=Acme Ltd|3:1=1", "|10:1=Acme Ltd|3:1=2" } << "|10:1=Acme Ltd|3:1=2"
        << true << "" << QStringList { "|3:1=1|10:1=Acme Ltd", "|3:1=2|10:1=Acme Ltd" } << true;
    QTest::newRow("nameless holding nothing") << false << QStringList { "|1:", "|9:1=x" } << "|1:|3:2=#2"
                                              << true << "" << QStringList { "|1:", "|9:1=x" } << true;
    // An earlier version read a company's card as a person named after the company: named by the
    // given name alone, which is the organization's name. The company without a name is that contact.
    QTest::newRow("earlier reading of a company found")
        << false << QStringList { "|10:1=Acme|3:1=2", "Acme|1:1=Acme,2=Acme|10:1=Acme|3:1=1,2=12" }
        << "|1:|10:1=Acme,5=|3:1=1|3:1=3" << true << "3:1=3"
        << QStringList { "|3:1=2|10:1=Acme", "Acme|1:1=Acme,2=Acme|3:1=1,2=12|3:1=3|10:1=Acme" } << true;
    QTest::newRow("earlier reading of a company, device rule")
        << true << QStringList { "ACME|1:1=ACME,2=ACME|10:1=ACME" } << "|10:1=Acme" << true << "10:1=Acme"
        << QStringList { "ACME|1:1=ACME,2=ACME|10:1=Acme" } << true;
    QTest::newRow("a person named after a company is another")
        << false
        << QStringList { "Acme|1:1=Acme,3=Acme|10:1=Acme", "Acme|1:1=Acme,2=Acme", "Acme|10:1=Acme",
               "Acme|1:1=Acme,2=Acme,5=Mr|10:1=Acme", "Acme|1:1=Acme,2=Acme|10:1=Acme Ltd" }
        << "|10:1=Acme" << false << "10:1=Acme"
        << QStringList { "Acme|1:1=Acme,3=Acme|10:1=Acme", "Acme|1:1=Acme,2=Acme", "Acme|10:1=Acme",
               "Acme|1:1=Acme,2=Acme,5=Mr|10:1=Acme", "Acme|1:1=Acme,2=Acme|10:1=Acme Ltd", "|10:1=Acme" }
        << true;
    QTest::newRow("single type stays single")
        << false << QStringList() << "A|5:1=Al|5:1=Bo|10:1=Co|10:5=Dept" << false
        << "5:1=Al|5:1=Bo|10:1=Co|10:1=Co,5=Dept" << QStringList { "A|5:1=Bo|10:1=Co,5=Dept" } << false;
    QTest::newRow("single type merges into the stored one")
        << false << QStringList { "A|10:1=Co,4=Boss" } << "A|10:5=Dept" << true << "10:1=Co,4=Boss,5=Dept"
        << QStringList { "A|10:1=Co,4=Boss,5=Dept" } << true;
    QTest::newRow("empty entities dropped")
        << false << QStringList() << "A|3:2=#2,3=Cell|12:4=Street|10:2=#1|9:1=|7:1=#4" << false << ""
        << QStringList { "A" } << true;
    QTest::newRow("photo stored under its hash")
        << false << QStringList() << "A|2:15=b:jpeg bytes,4=stale" << false << "2:4=hash,15=b:jpeg bytes"
        << QStringList { "A|2:4=hash,15=b:jpeg bytes" } << true;
    QTest::newRow("photo replaced") << false << QStringList { "A|2:15=b:old" } << "A|2:15=b:new" << true
                                    << "2:4=hash,15=b:new" << QStringList { "A|2:4=hash,15=b:new" } << true;
    QTest::newRow("local: a date is one entity whatever its type")
        << false << QStringList { "A|6:1=2000-01-01T00:00:00,2=1" } << "A|6:1=2000-01-01T00:00:00,2=#3"
        << true << "6:1=2000-01-01T00:00:00,2=3" << QStringList { "A|6:1=2000-01-01T00:00:00,2=3" } << true;
    QTest::newRow("device: date type is part of it")
        << true << QStringList { "A|6:1=2000-01-01T00:00:00,2=1" } << "A|6:1=2000-01-01T00:00:00,2=#3" << true
        << "6:1=2000-01-01T00:00:00,2=3"
        << QStringList { "A|6:1=2000-01-01T00:00:00,2=1|6:1=2000-01-01T00:00:00,2=3" } << true;
    QTest::newRow("local: custom protocol makes another address")
        << false << QStringList { "A|8:1=h,5=0,6=X" } << "A|8:1=h,5=#0,6=Y" << true << "8:1=h,5=0,6=Y"
        << QStringList { "A|8:1=h,5=0,6=X|8:1=h,5=0,6=Y" } << true;
    QTest::newRow("device: custom protocol ignored")
        << true << QStringList { "A|8:1=h,5=0,6=X" } << "A|8:1=h,5=#0,6=Y" << true << ""
        << QStringList { "A|8:1=h,5=0,6=X" } << true;
    QTest::newRow("device: one note") << true << QStringList() << "A|9:1=one|9:1=two" << false
                                      << "9:1=one|9:1=two" << QStringList { "A|9:1=two" } << false;
    QTest::newRow("local: notes add up") << false << QStringList { "A|9:1=one" } << "A|9:1=two" << true
                                         << "9:1=two" << QStringList { "A|9:1=one|9:1=two" } << true;
    QTest::newRow("device: no group membership")
        << true << QStringList() << "A|7:2=Friends" << false << "" << QStringList { "A" } << true;
    QTest::newRow("a date is written in the archive's spelling")
        << false << QStringList { "A|6:1=2023-12-16,2=1" } << "A|6:1=2000-01-01T00:00:00.000,2=#3" << true
        << "6:1=2000-01-01T00:00:00,2=3"
        << QStringList { "A|6:1=2023-12-16T00:00:00,2=1|6:1=2000-01-01T00:00:00,2=3" } << true;
}

void TestCombineContact::dateFromEveryRoad_data()
{
    // 16 December 2023 as each road gives it: the edit dialog, the device and a backup's address book
    // as the archive spells it, a vCard file as a date-time, another program's CSV file as a day
    // alone, and a CSV file an earlier version wrote from its archive with milliseconds.
    const QList<QPair<const char *, QVariant>> roads {
        { "edit dialog", QStringLiteral("2023-12-16T00:00:00") },
        { "vCard", QDateTime(QDate(2023, 12, 16), QTime(0, 0)) },
        { "CSV of another program", QStringLiteral("2023-12-16") },
        { "CSV of an earlier version", QStringLiteral("2023-12-16T00:00:00.000") },
        { "device", QStringLiteral("2023-12-16T00:00:00") },
        { "backup", QStringLiteral("2023-12-16T00:00:00") },
    };
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("asEarlierVersion"); // written as an earlier version did: the value's text
    QTest::addColumn<QVariant>("incoming");
    for (const auto &from : roads) {
        for (const auto &to : roads)
            QTest::addRow("%s, then %s", from.first, to.first) << from.second << false << to.second;
    }
    for (const auto &to : roads)
        QTest::addRow("earlier version's vCard import, then %s", to.first)
            << QVariant(QDateTime(QDate(2023, 12, 16), QTime(0, 0))) << true << to.second;
}

// One date met again on another road is the date the contact holds: nothing is written, for a named
// and a nameless contact, under either rule.
void TestCombineContact::dateFromEveryRoad()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, asEarlierVersion);
    QFETCH(QVariant, incoming);
    const auto withDate = [](const char *spec, const QVariant &date) {
        pim::_Contact c = contacttext::contact(QString::fromUtf8(spec));
        c.entities[pim::ENTITY_EVENT].first().values.insert(QStringLiteral("data1"), date);
        return c;
    };
    for (const bool device : { false, true }) {
        LocalContactsDb archive(m_dir.filePath(QStringLiteral("dates%1.db").arg(++m_files)), rule(device));
        QList<quint64> ids;
        for (const char *spec : { "Ann Lee|1:2=Ann,3=Lee|6:2=#3", "|10:1=Acme|6:2=#1" }) {
            pim::_Contact c = withDate(spec, stored);
            archive.insertContactBase(c);
            for (auto it = c.entities.begin(); it != c.entities.end(); ++it) {
                for (pim::Entity &e : it.value())
                    archive.insertEntity(c.id, it.key(), e);
            }
            if (asEarlierVersion) {
                Sqlite3Sql sql("update data set data1=? where type=6 and contact_id=?");
                sql.addTextParam(stored.toString());
                sql.addInt64Param(qint64(c.id));
                archive.db.executeThrow(sql);
            }
            ids << c.id;
        }
        const QStringList before = archiveText(archive);
        QCOMPARE(before,
            (QStringList { "Ann Lee|1:2=Ann,3=Lee|6:1=2023-12-16T00:00:00,2=3",
                "|6:1=2023-12-16T00:00:00,2=1|10:1=Acme" }));
        const int changesBefore = changes(archive);
        archive.beginEdit();
        for (const char *spec : { "Ann Lee|6:2=#3", "|10:1=Acme|6:2=#1" }) {
            pim::_Contact target;
            bool existed = false;
            QCOMPARE(
                resultText(archive.combineContact(withDate(spec, incoming), target, existed)), QString());
            QVERIFY(existed);
            QVERIFY(ids.contains(target.id));
        }
        archive.endEdit(true);
        QCOMPARE(changes(archive), changesBefore);
        QCOMPARE(archiveText(archive), before);
    }
}

void TestCombineContact::typeACardNames_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<QString>("after");
    const QString kept = "A|1:1=A,2=A|3:1=1,2=12|3:1=2,2=0,3=Boat|4:1=a,2=4|8:1=h,2=2,5=1|12:1=x,2=1,4=x";
    QTest::newRow("none named: the stored types stay")
        << kept
        << QByteArray("FN:A\r\nTEL:1\r\nTEL;TYPE=voice,pref:2\r\nEMAIL;TYPE=internet:a\r\nX-IM;TYPE=aim:h\r\n"
                      "ADR;TYPE=intl:;;x")
        << kept;
    QTest::newRow("named by TYPE or label: the card's")
        << "A|1:1=A,2=A|3:1=1,2=2|3:1=2,2=2|3:1=3,2=2|4:1=a,2=0|12:1=x,2=0,4=x"
        << QByteArray(
               "FN:A\r\nTEL;TYPE=home:1\r\nitem1.TEL:2\r\nitem1.X-ABLabel:_$!<Main>!$_\r\nitem2.TEL:3\r\n"
               "item2.X-ABLabel:Boat\r\nEMAIL;TYPE=internet,work:a\r\nADR;TYPE=home:;;x")
        << "A|1:1=A,2=A|3:1=1,2=1|3:1=2,2=12|3:1=3,2=0,3=Boat|4:1=a,2=2|12:1=x,2=1,4=x";
}

// A card names no type for some values (ours for a main phone, other or a label of the user's own);
// read with the type most values of the kind have, such a value found stored keeps the stored type.
void TestCombineContact::typeACardNames()
{
    QFETCH(QString, stored);
    QFETCH(QByteArray, card);
    QFETCH(QString, after);
    const auto cards = QVCardParser().parse("BEGIN:VCARD\r\nVERSION:3.0\r\n" + card + "\r\nEND:VCARD\r\n");
    QCOMPARE(cards.size(), 1);
    for (const bool device : { false, true }) {
        LocalContactsDb archive(m_dir.filePath(QStringLiteral("types%1.db").arg(++m_files)), rule(device));
        pim::_Contact c = contacttext::contact(stored);
        archive.insertContactBase(c);
        for (auto it = c.entities.begin(); it != c.entities.end(); ++it) {
            for (pim::Entity &e : it.value())
                archive.insertEntity(c.id, it.key(), e);
        }
        bool existed = false;
        merged(archive, VCardImport::contactFromCard(cards.first()), existed);
        QVERIFY(existed);
        QCOMPARE(archiveText(archive), QStringList { after });
    }
}

void TestCombineContact::merge()
{
    QFETCH(bool, device);
    QFETCH(QStringList, stored);
    QFETCH(QString, incoming);
    QFETCH(bool, existed);
    QFETCH(QString, result);
    QFETCH(QStringList, after);
    QFETCH(bool, remerge);

    LocalContactsDb archive(m_dir.filePath(QStringLiteral("merge%1.db").arg(++m_files)), rule(device));
    for (const QString &spec : stored) {
        pim::_Contact c = contacttext::contact(spec);
        archive.insertContactBase(c);
        for (auto it = c.entities.begin(); it != c.entities.end(); ++it) {
            for (pim::Entity &e : it.value())
                archive.insertEntity(c.id, it.key(), e);
        }
    }

    const pim::_Contact in = contacttext::contact(incoming);
    archive.beginEdit();
    pim::_Contact target;
    bool wasStored = !existed;
    const auto written = archive.combineContact(in, target, wasStored);
    archive.endEdit(true);
    QCOMPARE(wasStored, existed);
    QCOMPARE(resultText(written), result);
    for (const auto &list : written) {
        for (const pim::Entity &e : list)
            QVERIFY(e.id != 0);
    }
    QCOMPARE(archiveText(archive), after);
    // The stored contact shows what the archive now holds.
    QCOMPARE(contactText(target), contactText(archive.contact(target.id)));

    if (remerge) {
        const int before = changes(archive);
        archive.beginEdit();
        pim::_Contact again;
        bool againExisted = false;
        QVERIFY(archive.combineContact(in, again, againExisted).isEmpty());
        archive.endEdit(true);
        QVERIFY(againExisted);
        QCOMPARE(changes(archive), before);
        QCOMPARE(archiveText(archive), after);
    }
}

void TestCombineContact::groupIds()
{
    LocalContactsDb archive(m_dir.filePath(QStringLiteral("groups.db")), rule(false));
    archive.getGroupIdOrAdd(QStringLiteral("Family"));
    archive.beginEdit();
    for (const char *spec : { "A|7:2=Friends", "B|7:2=friends,1=#99", "C|7:2=Family", "D|7:1=#1" }) {
        pim::_Contact stored;
        bool existed = false;
        archive.combineContact(contacttext::contact(QString::fromLatin1(spec)), stored, existed);
    }
    archive.endEdit(true);
    // Group ids name this archive's rows: found or added by name, whatever id came in.
    QCOMPARE(archiveText(archive),
        (QStringList { "A|7:1=2,2=Friends", "B|7:1=2,2=friends", "C|7:1=1,2=Family", "D" }));
    QCOMPARE(archive.groups().size(), 2);
}

void TestCombineContact::failureUndoneByCaller()
{
    LocalContactsDb archive(m_dir.filePath(QStringLiteral("failure.db")), rule(false));
    pim::_Contact first;
    bool existed = false;
    archive.combineContact(contacttext::contact("Kept|3:1=1"), first, existed);
    archive.db.executeThrow("create trigger boom before insert on data when new.data1='boom' "
                            "begin select raise(abort, 'boom'); end");
    const QStringList before = archiveText(archive);

    archive.beginEdit();
    pim::_Contact stored;
    archive.combineContact(contacttext::contact("Kept|3:1=2"), stored, existed);
    archive.combineContact(contacttext::contact("New|1:2=New|3:1=3"), stored, existed);
    archive.combineContact(contacttext::contact("|3:1=4"), stored, existed);
    QVERIFY_EXCEPTION_THROWN(
        archive.combineContact(contacttext::contact("Other|1:2=Other|3:1=4|9:1=boom"), stored, existed),
        std::runtime_error);
    archive.endEdit(false);
    QVERIFY(sqlite3_get_autocommit(archive.db.handle) != 0);
    QCOMPARE(archiveText(archive), before);

    // The archive works on afterwards; the nameless card rolled back is stored anew, then found.
    archive.beginEdit();
    archive.combineContact(contacttext::contact("Kept|3:1=2"), stored, existed);
    for (const bool again : { false, true }) {
        archive.combineContact(contacttext::contact("|3:1=4"), stored, existed);
        QCOMPARE(existed, again);
    }
    archive.endEdit(true);
    QCOMPARE(archiveText(archive), (QStringList { "Kept|3:1=1|3:1=2", "|3:1=4" }));
}

// A nameless card that holds no value the name or value lookups could find it by (a job title, a
// photo, nothing) is found without reading the other nameless contacts: the work does not grow with
// how many the archive holds.
void TestCombineContact::namelessFoundWithoutReadingTheOthers_data()
{
    QTest::addColumn<QString>("card");
    // Every contact and row given the device's identifiers, as sending them to a device does.
    QTest::addColumn<bool>("synced");
    QTest::newRow("job title only") << "|10:4=Title 3" << false;
    QTest::newRow("photo only") << "|2:15=b:photo 3" << false;
    QTest::newRow("nothing") << "|" << false;
    QTest::newRow("organization only") << "|10:1=Company 3" << false;
    QTest::newRow("job title only, after a device sync") << "|10:4=Title 3" << true;
    QTest::newRow("nothing, after a device sync") << "|" << true;
}

void TestCombineContact::namelessFoundWithoutReadingTheOthers()
{
    QFETCH(QString, card);
    QFETCH(bool, synced);
    QList<int> steps;
    for (int count : { 10, 100 }) {
        LocalContactsDb archive(m_dir.filePath(QStringLiteral("nameless%1.db").arg(++m_files)), rule(false));
        archive.beginEdit();
        for (const char *shape : { "|10:4=Title %1", "|2:15=b:photo %1", "|10:1=Company %1" }) {
            for (int i = 0; i < count; ++i) {
                pim::_Contact stored;
                bool existed = false;
                archive.combineContact(
                    contacttext::contact(QString::fromLatin1(shape).arg(i)), stored, existed);
            }
        }
        pim::_Contact stored;
        bool existed = false;
        archive.combineContact(contacttext::contact(QStringLiteral("|")), stored, existed);
        archive.endEdit(true);
        QCOMPARE(archive.total(), qint64(3 * count + 1));
        if (synced) {
            QList<QPair<QString, quint64>> rows;
            Sqlite3Cursor cursor = archive.db.queryThrow(
                "select 'contact',_id from contact union all select 'data',_id from data");
            while (cursor.moveNext())
                rows << qMakePair(cursor.getText(0), quint64(cursor.getInt64(1)));
            archive.beginEdit();
            for (const auto &row : qAsConst(rows)) {
                const QString given = QStringLiteral("device %1").arg(row.second);
                if (row.first == QLatin1String("contact"))
                    archive.updateContactBaseSrcId(row.second, given);
                else
                    archive.updateEntitySrcId(row.second, given);
            }
            archive.endEdit(true);
        }
        steps << stepsMerging(archive, card);
    }
    QVERIFY2(steps[0] > 0, "the card was not found again");
    QCOMPARE(steps[1], steps[0]);
}

// However a stored nameless contact changed after it was first merged, by this archive's roads or
// by another program, a card is found by what the contact holds now, not by what it held; so is a
// contact of an archive an earlier build left, and one merged under the other merge rule (a device's
// cache is merged into under both).
void TestCombineContact::namelessFoundByWhatItHoldsNow_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("device"); // the rule merged with after the change
    QTest::addColumn<QString>("card");
    QTest::addColumn<bool>("found");
    QTest::newRow("value added") << "insert" << false << "|10:4=Chef|3:1=555" << true;
    QTest::newRow("value added, the card as it was") << "insert" << false << "|10:4=Chef" << false;
    QTest::newRow("value changed") << "update" << false << "|10:4=Cook" << true;
    QTest::newRow("value changed, the card as it was") << "update" << false << "|10:4=Chef" << false;
    QTest::newRow("value removed") << "remove" << false << "|" << true;
    QTest::newRow("value changed by another program") << "sql" << false << "|10:4=Cook" << true;
    // Found as it is compared, without the key the file cannot take.
    QTest::newRow("value changed by another program, file read-only")
        << "sql, read-only" << false << "|10:4=Cook" << true;
    QTest::newRow("named") << "name" << false << "|10:4=Chef" << false;
    QTest::newRow("named and nameless again") << "name and back" << false << "|10:4=Chef" << true;
    QTest::newRow("merged under the device rule") << "" << true << "|10:4=Chef" << true;
    QTest::newRow("earlier build's archive") << "earlier" << false << "|10:4=Chef" << true;
    QTest::newRow("earlier build's archive, device rule") << "earlier" << true << "|10:4=Chef" << true;
}

void TestCombineContact::namelessFoundByWhatItHoldsNow()
{
    QFETCH(QString, change);
    QFETCH(bool, device);
    QFETCH(QString, card);
    QFETCH(bool, found);
    testsupport::WriteFault place { testsupport::WriteFault::ReadOnlyFile };
    const bool readOnly = change.endsWith(QLatin1String("read-only"));
    if (readOnly && !place.isValid())
        QSKIP(qPrintable(place.skipReason()));
    const QString path
        = (readOnly ? place.folder() : m_dir.path()) + QStringLiteral("/now%1.db").arg(++m_files);
    quint64 id = 0;
    {
        LocalContactsDb archive(path, rule(false));
        // Another nameless contact before it, holding what neither card holds.
        bool existed = false;
        merged(archive, QStringLiteral("|10:4=Waiter"), existed);
        pim::_Contact chef = merged(archive, QStringLiteral("|10:4=Chef"), existed);
        id = chef.id;
        pim::Entity title = chef.entities.value(pim::ENTITY_ORG).value(0);
        if (change == QLatin1String("insert")) {
            pim::Entity phone = contacttext::entity(QStringLiteral("3:1=555"));
            archive.insertEntity(id, pim::ENTITY_PHONE, phone);
        } else if (change == QLatin1String("update")) {
            title.values.insert(QStringLiteral("data4"), QStringLiteral("Cook"));
            archive.updateEntity(pim::ENTITY_ORG, title);
        } else if (change == QLatin1String("remove")) {
            archive.removeEntity(title.id);
        } else if (change.startsWith(QLatin1String("sql"))) {
            QCOMPARE(sqlite3_exec(archive.db.handle, "update data set data4='Cook' where data4='Chef'",
                         nullptr, nullptr, nullptr),
                SQLITE_OK);
        } else if (change.startsWith(QLatin1String("name"))) {
            chef.fullName = QStringLiteral("Chef");
            archive.updateContactBase(chef);
            if (change == QLatin1String("name and back")) {
                chef.fullName.clear();
                archive.updateContactBase(chef);
            }
        } else if (change == QLatin1String("earlier")) {
            // The file as a build before any of its one-time changes left it.
            archive.db.executeThrow("DROP INDEX index_contacts_full_name_nocase");
            archive.db.executeThrow("DROP INDEX index_contact_group_name_nocase");
            archive.db.executeThrow("PRAGMA user_version=0");
        }
    }
    if (readOnly && !place.apply(path))
        QSKIP(qPrintable(place.skipReason()));
    const QByteArray before = testsupport::readFile(path);
    LocalContactsDb archive(path, rule(device));
    bool existed = !found;
    const pim::_Contact stored = merged(archive, card, existed);
    QCOMPARE(existed, found);
    QCOMPARE(stored.id == id, found);
    if (readOnly)
        QCOMPARE(testsupport::readFile(path), before);
}

// Another program changes the file with SQL while the archive stays open (or this archive's own
// connection does, behind its back; or the file is one a build that kept a key of each nameless
// contact in it left, opened anew): a nameless card is found in the contact that holds what it
// holds now and in no other, and merged again it is found there once more.
void TestCombineContact::namelessFoundAfterAnotherProgram_data()
{
    QTest::addColumn<QString>("how"); // "another program", "own connection" or "keying build's file"
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("found"); // the contact it is found in, "" for a new one
    // Schema objects naming the key, then the file's user_version.
    QTest::addColumn<QString>("leftover");

    // A holds an e-mail and phone 111, B phone 222, C the job title Chef; their ids are 1, 2, 3.
    const QString replaceMove = QStringLiteral(
        "insert or replace into data(_id,type,contact_id,data1) select _id,type,2,data1 from data where "
        "data1='111'");
    const QString cook = QStringLiteral("update data set data4='Cook' where data4='Chef'");
    const QString dropTriggers = QStringLiteral(
        "drop trigger if exists data_insert_forgets_nameless_key; drop trigger if exists "
        "data_update_forgets_nameless_key; drop trigger if exists data_delete_forgets_nameless_key; drop "
        "trigger if exists contact_name_forgets_nameless_key;");
    const QString added = QStringLiteral("insert into data(type,contact_id,data1) values(3,3,'555')");
    const QString named = QStringLiteral("update contact set full_name='Chef' where _id=3");
    const QString wrongKey
        = QStringLiteral("update contact set nameless_key=(select nameless_key from contact where _id=2) "
                         "where _id=1");
    const QString clean = QStringLiteral("0 3");
    const QString other = QStringLiteral("another program");
    QTest::newRow("phone moved by insert or replace, A now") << other << replaceMove << "|4:1=a@x"
                                                             << "A" << clean;
    QTest::newRow("phone moved by insert or replace, A before") << other << replaceMove << "|4:1=a@x|3:1=111"
                                                                << "" << clean;
    QTest::newRow("phone moved by insert or replace, B now") << other << replaceMove << "|3:1=222|3:1=111"
                                                             << "B" << clean;
    QTest::newRow("phone moved by update") << other << "update data set contact_id=2 where data1='111'"
                                           << "|4:1=a@x"
                                           << "A" << clean;
    QTest::newRow("value changed") << other << cook << "|10:4=Cook"
                                   << "C" << clean;
    QTest::newRow("value changed, the card as it was") << other << cook << "|10:4=Chef"
                                                       << "" << clean;
    QTest::newRow("triggers dropped, value changed") << other << dropTriggers + cook << "|10:4=Cook"
                                                     << "C" << clean;
    QTest::newRow("value added") << other << added << "|10:4=Chef|3:1=555"
                                 << "C" << clean;
    QTest::newRow("value added, the card as it was") << other << added << "|10:4=Chef"
                                                     << "" << clean;
    QTest::newRow("value removed") << other << "delete from data where data1='111'"
                                   << "|4:1=a@x"
                                   << "A" << clean;
    QTest::newRow("name set") << other << named << "|10:4=Chef"
                              << "" << clean;
    QTest::newRow("name set and cleared")
        << other << named + "; update contact set full_name=null where _id=3"
        << "|10:4=Chef"
        << "C" << clean;
    QTest::newRow("contact deleted") << other
                                     << "delete from data where contact_id=3; delete from contact where _id=3"
                                     << "|10:4=Chef"
                                     << "" << clean;
    QTest::newRow("own connection: phone moved by insert or replace")
        << "own connection" << replaceMove << "|4:1=a@x"
        << "A" << clean;
    QTest::newRow("own connection: value changed") << "own connection" << cook << "|10:4=Cook"
                                                   << "C" << clean;
    const QString keying = QStringLiteral("keying build's file");
    QTest::newRow("keying build's file, a key on the wrong contact")
        << keying << wrongKey << "|4:1=a@x|3:1=111"
        << "A" << clean;
    QTest::newRow("keying build's file, triggers dropped, value changed")
        << keying << dropTriggers + cook << "|10:4=Cook"
        << "C" << clean;
    // The key cannot be taken out from under a view of another program: it stays, and with it what
    // keeps it true for a build that reads it.
    QTest::newRow("keying build's file, a view of the key")
        << keying << "create view keys as select _id,nameless_key from contact"
        << "|4:1=a@x|3:1=111"
        << "A"
        << "7 3";
}

void TestCombineContact::namelessFoundAfterAnotherProgram()
{
    QFETCH(QString, how);
    QFETCH(QString, sql);
    QFETCH(QString, card);
    QFETCH(QString, found);
    QFETCH(QString, leftover);
    const QString path = m_dir.filePath(QStringLiteral("another%1.db").arg(++m_files));
    auto archive = std::make_unique<LocalContactsDb>(path, rule(false));
    QMap<QString, quint64> ids;
    archive->beginEdit();
    for (const char *spec : { "A|4:1=a@x|3:1=111", "B|3:1=222", "C|10:4=Chef" }) {
        const QString text = QString::fromLatin1(spec);
        pim::_Contact stored;
        bool existed = false;
        archive->combineContact(contacttext::contact(text.mid(1)), stored, existed);
        ids.insert(text.left(1), stored.id);
    }
    archive->endEdit(true);
    QCOMPARE(ids.values(), (QList<quint64> { 1, 2, 3 }));

    if (how == QLatin1String("own connection")) {
        QString error;
        QCOMPARE(archive->db.exec(sql, error), SQLITE_OK);
    } else {
        if (how == QLatin1String("keying build's file")) {
            archive.reset();
            leaveAsKeyingBuild(path);
        }
        QCOMPARE(testsupport::sqliteShell(path, sql), QString());
        if (!archive)
            archive = std::make_unique<LocalContactsDb>(path, rule(false));
    }
    const qint64 before = archive->total();
    quint64 first = 0;
    for (int time = 1; time <= 2; ++time) {
        bool existed = false;
        const pim::_Contact stored = merged(*archive, card, existed);
        if (time == 1) {
            QCOMPARE(existed, !found.isEmpty());
            if (found.isEmpty())
                QVERIFY(!ids.values().contains(stored.id));
            else
                QCOMPARE(stored.id, ids.value(found));
            first = stored.id;
        } else {
            QVERIFY2(existed, "merged again, the card made a contact of its own");
            QCOMPARE(stored.id, first);
        }
        QCOMPARE(archive->total(), before + (found.isEmpty() ? 1 : 0));
    }
    archive.reset();
    QCOMPARE(testsupport::sqliteShell(path,
                 QStringLiteral("select count(*) from sqlite_master where sql like '%nameless_key%'; "
                                "pragma user_version"))
                 .simplified(),
        leftover);
}

// A batch rolled back takes back the contacts it added, and the next contact added may be given the
// row id of one of them: a card is never merged into it for what the contact rolled back held.
void TestCombineContact::namelessAfterARolledBackBatch()
{
    LocalContactsDb archive(m_dir.filePath(QStringLiteral("rolledback.db")), rule(false));
    bool existed = false;
    const quint64 chef = merged(archive, QStringLiteral("|10:4=Chef"), existed).id;
    archive.beginEdit();
    pim::_Contact cook;
    archive.combineContact(contacttext::contact(QStringLiteral("|10:4=Cook")), cook, existed);
    QVERIFY(!existed);
    archive.endEdit(false);
    const pim::_Contact phone = merged(archive, QStringLiteral("|3:1=9"), existed);
    QVERIFY(!existed);
    QCOMPARE(phone.id, cook.id);

    const pim::_Contact again = merged(archive, QStringLiteral("|10:4=Cook"), existed);
    QVERIFY(!existed);
    QVERIFY(again.id != phone.id && again.id != chef);
    QCOMPARE(merged(archive, QStringLiteral("|3:1=9"), existed).id, phone.id);
    QVERIFY(existed);
    QCOMPARE(merged(archive, QStringLiteral("|10:4=Cook"), existed).id, again.id);
    QVERIFY(existed);
    QCOMPARE(archive.total(), qint64(3));
}

// A batch that changes a nameless contact and looks a card up while it holds the change, then is
// rolled back (or its commit is refused, which rolls it back): the contact is back as it was, and
// the card it held is found in it again.
void TestCombineContact::namelessAfterARolledBackChange_data()
{
    QTest::addColumn<QString>("change"); // what the batch does to the nameless contact, or to the archive
    QTest::addColumn<QString>("lookup"); // the card looked up in the batch: merged, or only looked up
    QTest::addColumn<bool>("refused"); // committed under another program's read that outlasts the wait
    QTest::newRow("contact removed, the card merged") << "remove contact"
                                                      << "merge |3:1=5550000" << false;
    QTest::newRow("contact removed, another card looked up") << "remove contact"
                                                             << "|4:1=a@x" << false;
    QTest::newRow("number changed, another card looked up") << "change number"
                                                            << "|4:1=a@x" << false;
    QTest::newRow("number changed, the new number merged") << "change number"
                                                           << "merge |3:1=5551111" << false;
    QTest::newRow("number removed, the empty card merged") << "remove number"
                                                           << "merge |" << false;
    QTest::newRow("contact named, the card merged") << "name"
                                                    << "merge |3:1=5550000" << false;
    QTest::newRow("another card merged, the card looked up") << "merge |4:1=a@x"
                                                             << "|3:1=5550000" << false;
    QTest::newRow("contact removed, the card merged, commit refused") << "remove contact"
                                                                      << "merge |3:1=5550000" << true;
}

void TestCombineContact::namelessAfterARolledBackChange()
{
    QFETCH(QString, change);
    QFETCH(QString, lookup);
    QFETCH(bool, refused);
    const QString path = m_dir.filePath(QStringLiteral("rolledbackchange%1.db").arg(++m_files));
    const QString card = QStringLiteral("|3:1=5550000");
    LocalContactsDb archive(path, rule(false));
    bool existed = false;
    const pim::_Contact first = merged(archive, card, existed);
    QVERIFY(!existed);
    const QString merge = QStringLiteral("merge ");

    archive.beginEdit();
    pim::_Contact stored;
    pim::Entity number = first.entities.value(pim::ENTITY_PHONE).value(0);
    if (change == QLatin1String("remove contact")) {
        archive.removeContact(first.id);
    } else if (change == QLatin1String("change number")) {
        number.values.insert(QStringLiteral("data1"), QStringLiteral("5551111"));
        archive.updateEntity(pim::ENTITY_PHONE, number);
    } else if (change == QLatin1String("remove number")) {
        archive.removeEntity(number.id);
    } else if (change == QLatin1String("name")) {
        pim::_Contact named = first;
        named.fullName = QStringLiteral("Ann");
        archive.updateContactBase(named);
    } else {
        archive.combineContact(contacttext::contact(change.mid(merge.size())), stored, existed);
    }
    if (lookup.startsWith(merge))
        archive.combineContact(contacttext::contact(lookup.mid(merge.size())), stored, existed);
    else
        archive.namelessContactHolding(contacttext::contact(lookup));
    if (refused) {
        testsupport::LockHolder reader(
            path, testsupport::LockHolder::kRead, testsupport::LockHolder::PastTheWait);
        QVERIFY(reader.held());
        QVERIFY_EXCEPTION_THROWN(archive.endEdit(true), std::runtime_error);
    } else {
        archive.endEdit(false);
    }

    // Each card once more, twice: the first is found where it was, any other stored anew and found.
    QStringList cards { card };
    for (const QString &other : { change, lookup }) {
        const QString spec = other.startsWith(merge) ? other.mid(merge.size()) : other;
        if (spec.startsWith(QLatin1Char('|')) && !cards.contains(spec))
            cards << spec;
    }
    for (const QString &spec : qAsConst(cards)) {
        quint64 id = 0;
        for (int time = 1; time <= 2; ++time) {
            const pim::_Contact again = merged(archive, spec, existed);
            QCOMPARE(existed, spec == card || time == 2);
            if (spec == card)
                QCOMPARE(again.id, first.id);
            else if (time == 2)
                QCOMPARE(again.id, id);
            id = again.id;
        }
    }
    QCOMPARE(testsupport::sqliteShell(path, QStringLiteral("select count(*) from contact")),
        QString::number(cards.size()));
}

// Another program's trigger changes a nameless contact when this archive writes to a table: the
// contact is found by what it holds after the write, once, by a later merge.
void TestCombineContact::namelessFoundAfterAnotherProgramsTrigger_data()
{
    QTest::addColumn<QString>("trigger"); // what fires it, and what it does
    QTest::addColumn<QString>("how"); // "another program", "own connection" or "own temporary"
    QTest::addColumn<QString>("write"); // what the archive writes
    QTest::addColumn<QString>("card"); // the card merged after it
    QTest::addColumn<quint64>("found"); // the contact it is found in

    // Ann (1, device id "a") is named, her phone (row 1) has the device id "p"; 2 holds the job title
    // Chef; 3 phone 555 and the group Friends (group 1).
    const QString cook = QStringLiteral(" begin update data set data4='Cook' where data4='Chef'; end");
    const QString other = QStringLiteral("another program");
    QTest::newRow("contact added by a merge")
        << "after insert on contact" + cook << other << "merge Bob|3:1=222"
        << "|10:4=Cook" << quint64(2);
    QTest::newRow("nameless contact added by a merge")
        << "after insert on contact" + cook << other << "merge |3:1=222"
        << "|10:4=Cook" << quint64(2);
    QTest::newRow("entity added by a merge") << "after insert on data" + cook << other << "merge Ann|3:1=222"
                                             << "|10:4=Cook" << quint64(2);
    QTest::newRow("entity changed by a merge")
        << "after update on data" + cook << other << "merge Ann|3:1=111,3=Cell"
        << "|10:4=Cook" << quint64(2);
    QTest::newRow("group added by a merge")
        << "after insert on contact_group" + cook << other << "merge Ann|7:2=Team"
        << "|10:4=Cook" << quint64(2);
    QTest::newRow("group added") << "after insert on contact_group" + cook << other << "add group"
                                 << "|10:4=Cook" << quint64(2);
    QTest::newRow("group removed, its memberships with it")
        << "after delete on contact_group begin delete from data where type=7 and data1=old._id; end" << other
        << "remove group"
        << "|3:1=555" << quint64(3);
    QTest::newRow("group removed") << "after delete on contact_group" + cook << other << "remove group"
                                   << "|10:4=Cook" << quint64(2);
    QTest::newRow("contact's device identifier") << "after update on contact" + cook << other << "contact id"
                                                 << "|10:4=Cook" << quint64(2);
    QTest::newRow("contact's device identifier renamed")
        << "after update on contact" + cook << other << "contact id renamed"
        << "|10:4=Cook" << quint64(2);
    QTest::newRow("entity's device identifier") << "after update on data" + cook << other << "entity id"
                                                << "|10:4=Cook" << quint64(2);
    QTest::newRow("entity's device identifier renamed")
        << "after update on data" + cook << other << "entity id renamed"
        << "|10:4=Cook" << quint64(2);
    // Made while the archive is open, through its own connection: nothing SQLite counts moves.
    QTest::newRow("own connection's trigger, entity added by a merge")
        << "after insert on data" + cook << "own connection"
        << "merge Ann|3:1=222"
        << "|10:4=Cook" << quint64(2);
    QTest::newRow("own connection's temporary trigger, group removed")
        << "after delete on contact_group" + cook << "own temporary"
        << "remove group"
        << "|10:4=Cook" << quint64(2);
}

void TestCombineContact::namelessFoundAfterAnotherProgramsTrigger()
{
    QFETCH(QString, trigger);
    QFETCH(QString, how);
    QFETCH(QString, write);
    QFETCH(QString, card);
    QFETCH(quint64, found);
    const QString path = m_dir.filePath(QStringLiteral("trigger%1.db").arg(++m_files));
    {
        LocalContactsDb archive(path, rule(false));
        QList<quint64> ids;
        bool existed = false;
        for (const char *spec : { "Ann|3:1=111", "|10:4=Chef", "|3:1=555|7:2=Friends" })
            ids << merged(archive, QString::fromLatin1(spec), existed).id;
        QCOMPARE(ids, (QList<quint64> { 1, 2, 3 }));
        // Ann and her phone as a device knows them.
        archive.updateContactBaseSrcId(1, QStringLiteral("a"));
        archive.updateEntitySrcId(quint64(1), QStringLiteral("p"));
    }
    const QString create
        = (how == QLatin1String("own temporary") ? QStringLiteral("create temporary trigger t ")
                                                 : QStringLiteral("create trigger t "))
        + trigger;
    if (how == QLatin1String("another program"))
        QCOMPARE(testsupport::sqliteShell(path, create), QString());
    LocalContactsDb archive(path, rule(false));
    // The nameless contacts as the file holds them before the write.
    QCOMPARE(archive.namelessContactHolding(contacttext::contact(QStringLiteral("|10:4=Chef"))), quint64(2));
    if (how != QLatin1String("another program"))
        archive.db.executeThrow(create);

    archive.beginEdit();
    bool existed = false;
    const QString merge = QStringLiteral("merge ");
    if (write.startsWith(merge)) {
        pim::_Contact stored;
        archive.combineContact(contacttext::contact(write.mid(merge.size())), stored, existed);
    } else if (write == QLatin1String("add group")) {
        archive.getGroupIdOrAdd(QStringLiteral("Team"));
    } else if (write == QLatin1String("remove group")) {
        archive.removeGroupOnly(1);
    } else if (write == QLatin1String("contact id")) {
        archive.updateContactBaseSrcId(1, QStringLiteral("dev"));
    } else if (write == QLatin1String("contact id renamed")) {
        archive.updateContactBaseSrcId(QStringLiteral("a"), QStringLiteral("dev"));
    } else if (write == QLatin1String("entity id")) {
        archive.updateEntitySrcId(quint64(1), QStringLiteral("dev"));
    } else if (write == QLatin1String("entity id renamed")) {
        archive.updateEntitySrcId(QStringLiteral("p"), QStringLiteral("dev"));
    }
    archive.endEdit(true);
    const qint64 written = archive.total();

    for (int time = 1; time <= 2; ++time) {
        const pim::_Contact stored = merged(archive, card, existed);
        QVERIFY2(existed, "the card made a contact of its own");
        QCOMPARE(stored.id, found);
    }
    QCOMPARE(testsupport::sqliteShell(path, QStringLiteral("select count(*) from contact")),
        QString::number(written));
}

// A merge that fails outside any batch ends the transaction it began: later merges reach the file
// at once, and a batch begun later is one of its own, rolled back whole.
void TestCombineContact::failureOutsideABatchEndsItsTransaction_data()
{
    QTest::addColumn<QString>("trigger"); // refusing a write of the merge
    QTest::addColumn<QString>("failing"); // the card whose merge fails
    QTest::newRow("new contact's entity refused") << "before insert on data when new.data1='boom' begin "
                                                     "select raise(abort, 'boom'); end"
                                                  << "|3:1=2|9:1=boom";
    QTest::newRow("stored contact's entity refused")
        << "before update on data when new.data3='boom' begin select raise(abort, 'boom'); end"
        << "|3:1=1,3=boom";
    QTest::newRow("group refused") << "before insert on contact_group begin select raise(abort, 'boom'); end"
                                   << "|3:1=2|7:2=Friends";
    QTest::newRow("transaction rolled back by the refusal")
        << "before insert on data when new.data1='boom' begin select raise(rollback, 'boom'); end"
        << "|3:1=2|9:1=boom";
}

void TestCombineContact::failureOutsideABatchEndsItsTransaction()
{
    QFETCH(QString, trigger);
    QFETCH(QString, failing);
    const QString path = m_dir.filePath(QStringLiteral("outside%1.db").arg(++m_files));
    LocalContactsDb archive(path, rule(false));
    pim::_Contact stored;
    bool existed = false;
    archive.combineContact(contacttext::contact(QStringLiteral("|3:1=1")), stored, existed);
    archive.db.executeThrow(QStringLiteral("create trigger boom ") + trigger);

    QVERIFY_EXCEPTION_THROWN(
        archive.combineContact(contacttext::contact(failing), stored, existed), std::runtime_error);
    QVERIFY(sqlite3_get_autocommit(archive.db.handle) != 0);
    const QString numbers = QStringLiteral("select group_concat(data1) from data");
    QCOMPARE(testsupport::sqliteShell(path, numbers), QStringLiteral("1"));

    for (const bool again : { false, true }) {
        archive.combineContact(contacttext::contact(QStringLiteral("|3:1=2")), stored, existed);
        QCOMPARE(existed, again);
        QCOMPARE(testsupport::sqliteShell(path, numbers), QStringLiteral("1,2"));
    }
    archive.beginEdit();
    archive.combineContact(contacttext::contact(QStringLiteral("|3:1=3")), stored, existed);
    archive.endEdit(false);
    QVERIFY(sqlite3_get_autocommit(archive.db.handle) != 0);
    QCOMPARE(testsupport::sqliteShell(path, numbers), QStringLiteral("1,2"));
    QCOMPARE(archive.total(), qint64(2));
}

// Another program's trigger refuses a card within a batch: the batch goes on, its commit saves what
// it holds (or, where the refusal rolled the whole batch back, says that nothing was saved), and
// nothing stays open after it: another connection reads and writes the file, and a merge after the
// batch is saved on its own.
void TestCombineContact::batchGoesOnAfterAFailedMerge_data()
{
    QTest::addColumn<QString>("raise"); // the trigger's
    QTest::addColumn<QString>("commitError"); // of the batch's commit
    QTest::addColumn<QString>("names"); // in the file at the end, as another connection reads them
    QTest::newRow("card refused") << "abort" << QString() << "Ann,Cid";
    QTest::newRow("card refused, batch rolled back by the refusal")
        << "rollback"
        << "The transaction was ended by an earlier error; its changes were not saved."
        << "Cid";
}

void TestCombineContact::batchGoesOnAfterAFailedMerge()
{
    QFETCH(QString, raise);
    QFETCH(QString, commitError);
    QFETCH(QString, names);
    const QString path = m_dir.filePath(QStringLiteral("goes-on%1.db").arg(++m_files));
    LocalContactsDb(path, rule(false)).open();
    QCOMPARE(testsupport::sqliteShell(path,
                 QStringLiteral("create trigger refuse before insert on contact when new.full_name='Boom' "
                                "begin select raise(%1, 'refused'); end")
                     .arg(raise)),
        QString());
    LocalContactsDb archive(path, rule(false));
    pim::_Contact stored;
    bool existed = true;
    archive.beginEdit();
    archive.combineContact(contacttext::contact(QStringLiteral("Ann|3:1=1")), stored, existed);
    QVERIFY(!existed);
    QVERIFY_EXCEPTION_THROWN(
        archive.combineContact(contacttext::contact(QStringLiteral("Boom|3:1=2")), stored, existed),
        std::runtime_error);
    QString error;
    try {
        archive.endEdit(true);
    } catch (const std::runtime_error &e) {
        error = QString::fromUtf8(e.what());
    }
    QCOMPARE(error, commitError);
    QVERIFY(sqlite3_get_autocommit(archive.db.handle) != 0);
    archive.combineContact(contacttext::contact(QStringLiteral("Cid|3:1=3")), stored, existed);
    QVERIFY(!existed);

    const QString read = QStringLiteral("select group_concat(full_name) from contact");
    QCOMPARE(testsupport::sqliteShell(path, read), names);
    QCOMPARE(
        testsupport::sqliteShell(path, QStringLiteral("insert into contact_group(name) values('Other')")),
        QString());
    archive.close();
    QCOMPARE(testsupport::sqliteShell(path, read), names);
}

// Two programs merge the same card into one archive at the same moment, each outside a batch or
// each in a batch of its own: one adds the contact, the other merges into it. A third program's
// write lock holds both back until each has met it, so that neither has written when the other
// looks.
void TestCombineContact::twoProgramsMergingOneCard_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<bool>("inBatch");
    QTest::newRow("named card") << "Ann|3:1=1" << false;
    QTest::newRow("nameless card") << "|3:1=1|9:1=note" << false;
    QTest::newRow("named card, each in a batch") << "Ann|3:1=1" << true;
    QTest::newRow("nameless card, each in a batch") << "|3:1=1|9:1=note" << true;
}

void TestCombineContact::twoProgramsMergingOneCard()
{
    QFETCH(QString, card);
    QFETCH(bool, inBatch);
    const QString path = m_dir.filePath(QStringLiteral("two%1.db").arg(++m_files));
    LocalContactsDb(path, rule(false)).open();
    const QStringList merging
        = { QStringLiteral("--merge-card"), path, card, inBatch ? QStringLiteral("batch") : QString() };
    QStringList said = testsupport::runHeldByAWriteLock(path, { merging, merging });
    said.sort();
    QCOMPARE(said, (QStringList { "added", "merged" }));
    QCOMPARE(
        testsupport::sqliteShell(path, QStringLiteral("select count(*) from contact")), QStringLiteral("1"));
}

// The archive closes within a batch while a cursor still holds a statement of its connection, and
// goes: SQLite closes the connection, rolling the batch back, only once the statement goes.
void TestCombineContact::closedWithAStatementAlive()
{
    const QString path = m_dir.filePath(QStringLiteral("alive%1.db").arg(++m_files));
    Sqlite3Cursor alive;
    {
        auto archive = std::make_unique<LocalContactsDb>(path, rule(false));
        bool existed = false;
        merged(*archive, QStringLiteral("|3:1=1"), existed);
        archive->beginEdit();
        pim::_Contact stored;
        archive->combineContact(contacttext::contact(QStringLiteral("|3:1=2")), stored, existed);
        QVERIFY(!existed);
        alive = archive->db.queryThrow("select _id from contact");
        QVERIFY(alive.moveNext());
        archive->close();
    }
    alive = Sqlite3Cursor();
    QCOMPARE(
        testsupport::sqliteShell(path, QStringLiteral("select count(*) from contact")), QStringLiteral("1"));
}

// A program of twoProgramsMergingOneCard (arguments: archive, card, "batch" or empty): opens the
// archive, says "ready", merges the card once "go" comes, and says whether it added the contact.
int mergeCard(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    tr_initResources();
    LocalContactsDb archive(QString::fromLocal8Bit(argv[2]), rule(false));
    const bool inBatch = qstrcmp(argv[4], "batch") == 0;
    try {
        archive.open();
        fputs("ready\n", stdout);
        fflush(stdout);
        char line[16];
        if (!fgets(line, sizeof line, stdin))
            return 2;
        pim::_Contact stored;
        bool existed = false;
        if (inBatch)
            archive.beginEdit();
        archive.combineContact(contacttext::contact(QString::fromLocal8Bit(argv[3])), stored, existed);
        if (inBatch)
            archive.endEdit(true);
        fputs(existed ? "merged\n" : "added\n", stdout);
    } catch (const std::exception &e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

int main(int argc, char *argv[])
{
    if (argc == 5 && qstrcmp(argv[1], "--merge-card") == 0)
        return mergeCard(argc, argv);
    QCoreApplication app(argc, argv);
    TestCombineContact test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_combinecontact.moc"
