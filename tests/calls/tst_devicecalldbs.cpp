/*
 * Tests the device's call databases as they sit in a folder of backup files: the first
 * generation's call_history.db in its layouts, the second generation's CallHistory.storedata in an
 * early and a recent layout, the address book, and the voicemail database. Each case writes its
 * files with the Python generator, named by backup file identifier, through writeDb. It then reads
 * them with IOSCallHistoryDb, saves into them, or merges calls into them with RestoreCallsThread,
 * and often passes the calls through the LocalCallHistoryDb archive and back. Results are checked
 * by judge, which reads the main file alone with Python's sqlite3. init gives every row a new
 * folder, while m_empty keeps one empty file per kind across the rows of hostileDates.
 */
#include "backup/MBDBParser.h"
#include "calls/CallsDbCore.h"
#include "calls/IOSCallHistoryDb.h"
#include "calls/IOSVoicemailDb.h"
#include "calls/LocalCallHistoryDb.h"
#include "calls/RestoreCallsThread.h"
#include "common/RecordingForm.h"
#include "common/SqliteShell.h"
#include "common/TestSupport.h"
#include "resources/Resources.h"
#include "shell/Tips.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTranslator>
#include <QtTest>

namespace {

// Unix seconds at the second generation's epoch. The store's REAL ZDATE is Unix seconds minus this
// value, so 1400000000 is kept as 421692800, and reading adds it back.
const qint64 k2001 = 978307200;

using testsupport::row;

// Where a generator kind lives in a backup. id is the main file's identifier; domain and path are
// kept to derive the identifiers of its "-wal" and "-journal" companions.
struct Layout {
    QString id;
    const char *domain;
    const char *path;
};

// Prefix tests let "callstore_recent" share the storedata file and "calls12"/"calls7" share
// call_history.db. "callstore" must be tested before "calls", since "callstore" also starts with
// "calls". Any other kind, "addressbook" among them, falls to the address book.
Layout layoutOf(const QString &kind)
{
    // The voicemail identifier is derived from its domain and path with the same function the
    // backup uses, so the tests never hard-code it.
    if (kind == QLatin1String("voicemail"))
        return { MBDBParser::getFileHashName("HomeDomain", "Library/Voicemail/voicemail.db"), "HomeDomain",
            "Library/Voicemail/voicemail.db" };
    if (kind.startsWith(QLatin1String("callstore")))
        return { IOSCallHistoryDb::kCallStoreId, "HomeDomain",
            "Library/CallHistoryDB/CallHistory.storedata" };
    if (kind.startsWith(QLatin1String("calls")))
        return { IOSCallHistoryDb::kCallHistoryId, "WirelessDomain", "Library/CallHistory/call_history.db" };
    return { IOSCallHistoryDb::kAddressBookId, "HomeDomain", "Library/AddressBook/AddressBook.sqlitedb" };
}

// Writes a device database into a folder of backup files under its file identifier, and its
// "-wal" (rows under the "wal" key) or hot "-journal" (statements under the "journal" key) under
// their own identifiers, as the backup store copies them.
void writeDb(const QString &folder, const QString &kind, const QJsonObject &rows = {})
{
    // The kind's file name and domain decide the identifier the file is written under, and later
    // the identifiers of its companions.
    const Layout layout = layoutOf(kind);
    const QString path = folder + "/" + layout.id;
    // The JSON description goes through a temporary file that stays open while Python runs, and
    // the flush makes its whole content readable by the other process.
    QTemporaryFile desc;
    QVERIFY(desc.open());
    desc.write(QJsonDocument(rows).toJson());
    desc.flush();
    QProcess python;
    // The generator's "write" command builds a database of the kind at path and, when the
    // description asks for them, leaves a "-wal" or "-journal" beside it.
    python.start(testsupport::python(),
        { testsupport::sourceDir() + "/tests/backupgen/devicedbs.py", "write", path, kind, "--json",
            desc.fileName() });
    QVERIFY(python.waitForFinished(testsupport::kPatienceMs));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    // Each companion the generator left is renamed to the identifier the backup gives the same
    // suffix on the device path, so the folder looks as a backup stores it. A companion that was
    // not written is skipped.
    for (const char *suffix : { "-wal", "-journal" }) {
        if (QFile::exists(path + suffix)) {
            const QString id = MBDBParser::getFileHashName(layout.domain, QString(layout.path) + suffix);
            QVERIFY(QFile::rename(path + suffix, folder + "/" + id));
        }
    }
}

// Only the main file's path. Its companions sit under identifiers of their own and are not beside
// this path.
QString dbPath(const QString &folder, const QString &kind)
{
    return folder + "/" + layoutOf(kind).id;
}

// Python's sqlite3 on a copy of the file alone, as the device receives it: the integrity check's
// answer on the first line, then the rows of the query ("|" between columns, blobs in hex).
QString judge(const QString &file, const QString &sql)
{
    // The file is copied alone into a fresh folder, so no companion of the original is seen. Rows
    // still waiting in a log are therefore invisible, and the check covers only what the main file
    // holds by itself. The integrity check prints first, which is why expected answers begin with
    // "ok\n".
    static const char *script = R"(
import os, shutil, sqlite3, sys, tempfile
folder = tempfile.mkdtemp()
alone = os.path.join(folder, "alone.db")
shutil.copyfile(sys.argv[1], alone)
db = sqlite3.connect(alone)
print(db.execute("PRAGMA integrity_check").fetchone()[0])
for r in db.execute(sys.argv[2]):
    print("|".join("NULL" if v is None else v.hex() if isinstance(v, bytes) else str(v) for v in r))
db.close()
shutil.rmtree(folder)
)";
    QProcess python;
    python.start(testsupport::python(), { "-c", script, file, sql });
    // A timeout or a failing script gives a marked string with Python's error text instead of
    // failing here. The caller's comparison then shows why.
    if (!python.waitForFinished(testsupport::kPatienceMs) || python.exitCode() != 0)
        return "<python failed: " + QString::fromUtf8(python.readAllStandardError()) + ">";
    // The output is trimmed, so a single empty value after the integrity line leaves only "ok".
    // countryCodes trims its expected text to match.
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

// A call of the given Unix seconds, address and flags, lasting 30 seconds unless told otherwise.
_CallHistory call(qint64 secs, const QString &address, int flags, int duration = 30)
{
    _CallHistory c;
    c.date = QDateTime::fromSecsSinceEpoch(secs);
    c.address = address;
    c.flags = flags;
    c.duration = duration;
    return c;
}

// The calls go through the reader's save path: beginSave, saveCall for each, then endSaveCommit
// and close. The kind's main file is then judged alone. A comparison therefore holds only what the
// save left in that file.
QString savedRows(
    const QString &folder, const QString &kind, const QList<_CallHistory> &calls, const QString &sql)
{
    IOSCallHistoryDb reader { QDir(folder) };
    reader.beginSave();
    for (const _CallHistory &c : calls)
        reader.saveCall(c);
    reader.endSaveCommit();
    reader.close();
    return judge(dbPath(folder, kind), sql);
}

// The fields each store keeps, as one line for comparison; the direction's answered value is
// derived from the flags, and the person from the address book, so neither is listed.
QStringList keptFields(const QString &kind)
{
    // The archive keeps every field compared here. The storedata layouts have no country_code,
    // network_code, assisted or originalAddress. "calls7" keeps the fewest. roundTrips compares
    // only the fields both the source and the target keep.
    if (kind == "archive")
        return { "address", "date", "duration", "flags", "name", "country_code", "network_code", "read",
            "assisted", "face_time_data", "originalAddress", "call_type", "availability", "device_id", "cn",
            "unique_id" };
    if (kind.startsWith("callstore"))
        return { "address", "date", "duration", "flags", "name", "read", "face_time_data", "call_type",
            "availability", "device_id", "cn", "unique_id" };
    if (kind == "calls7")
        return { "address", "date", "duration", "flags", "name", "country_code", "network_code" };
    return { "address", "date", "duration", "flags", "name", "country_code", "network_code", "read",
        "assisted", "face_time_data", "originalAddress" };
}

// Each field becomes "name=value", joined by spaces. The FaceTime data is shown in hex, so empty
// and non-empty blobs differ visibly. A field name missing from the table gives "name=" with no
// value.
QString fieldsOf(const _CallHistory &c, const QStringList &fields)
{
    const QHash<QString, QString> all { { "address", c.address },
        { "date", QString::number(c.date.toSecsSinceEpoch()) }, { "duration", QString::number(c.duration) },
        { "flags", QString::number(c.flags) }, { "name", c.name }, { "country_code", c.country_code },
        { "network_code", c.network_code }, { "read", QString::number(c.read) },
        { "assisted", QString::number(c.assisted) },
        { "face_time_data", QString::fromLatin1(c.face_time_data.toHex()) },
        { "originalAddress", c.originalAddress }, { "call_type", QString::number(c.call_type) },
        { "availability", QString::number(c.availability) }, { "device_id", c.device_id }, { "cn", c.cn },
        { "unique_id", c.unique_id } };
    QStringList out;
    for (const QString &f : fields)
        out << f + "=" + all.value(f);
    return out.join(' ');
}

// Three calls an hour apart whose fields all vary, so a round trip that drops or swaps a field
// shows it. read and assisted alternate, the second call has no FaceTime data, the first has no
// device id, and only the third has call type 8. No unique id is set, so a store derives one.
QList<_CallHistory> richCalls()
{
    QList<_CallHistory> calls;
    // These flag values are the ones readFlags reads back for an answered call (4), an originated
    // one (5) and one neither answered nor originated (8).
    const int flags[] = { 4, 5, 8 };
    for (int i = 0; i < 3; ++i) {
        _CallHistory c = call(1400000000 + i * 3600, QString("+44 20 7946 000%1").arg(i), flags[i], 60 + i);
        c.name = QString("Name %1").arg(i);
        c.country_code = "234";
        c.network_code = QString("1%1").arg(i);
        c.read = i % 2;
        c.assisted = 1 - i % 2;
        c.face_time_data = i == 1 ? QByteArray() : QByteArray("\x01\x00\xff", 3);
        c.originalAddress = QString("020794600%1").arg(i);
        c.call_type = i == 2 ? 8 : 1;
        c.availability = i;
        c.device_id = i == 0 ? QString() : QString("device-%1").arg(i);
        calls.append(c);
    }
    return calls;
}

// A count of the kind's call table. Every "calls" layout uses the table "call", and both storedata
// layouts use ZCALLRECORD.
QString pathOfRowCount(const QString &kind)
{
    return kind.startsWith("callstore") ? "select count(*) from ZCALLRECORD" : "select count(*) from call";
}

// Calls as a device keeps them in a file of the kind, each direction in the layout's coding, each
// call of the store under its identifier, or one of the device's own.
QJsonObject deviceRows(const QString &kind, const QList<_CallHistory> &calls)
{
    // A JSON null, so an invalid date becomes NULL in the file and never 0.
    const QJsonValue null;
    QJsonArray rows;
    for (int i = 0; i < calls.size(); ++i) {
        const _CallHistory &c = calls[i];
        const bool out = c.flags == CallHistoryFlagOutgoing;
        const bool answered = c.flags == CallHistoryFlagIncoming;
        // The store keeps the direction as two columns and the date as seconds after k2001. When a
        // call has no unique id of its own, it gets one numbered by its index in the list (index 0
        // gives ...-000000000001), so two otherwise equal calls stay two rows.
        if (kind.startsWith("callstore")) {
            rows.append(row({ { "Z_ENT", 2 }, { "ZADDRESS", c.address },
                { "ZDATE", c.date.isValid() ? QJsonValue(double(c.date.toSecsSinceEpoch() - k2001)) : null },
                { "ZDURATION", double(c.duration) }, { "ZORIGINATED", out ? 1 : 0 },
                { "ZANSWERED", answered ? 1 : 0 }, { "ZISO_COUNTRY_CODE", "gb" },
                { "ZUNIQUE_ID",
                    !c.unique_id.isEmpty()
                        ? c.unique_id
                        : QString("D1CE0000-0000-4000-8000-%1").arg(i + 1, 12, 10, QChar('0')) } }));
            continue;
        }
        QJsonObject r = row({ { "address", c.address },
            { "date", c.date.isValid() ? QJsonValue(double(c.date.toSecsSinceEpoch())) : null },
            { "duration", c.duration }, { "country_code", c.country_code },
            { "network_code", c.network_code } });
        // The "calls" layout codes an outgoing call as 9 and answered. A call that is neither
        // outgoing, incoming nor missed gets the value 1507328 and answered. Anything else gets 0,
        // and answered only when it is incoming.
        if (kind == "calls") {
            const bool none = !out && !answered && c.flags != CallHistoryFlagMissed;
            r.insert("flags", out ? 9 : none ? 1507328 : 0);
            r.insert("answered", out || answered || none ? 1 : 0);
        } else if (kind == "calls12") {
            r.insert("flags", out ? 9 : answered ? 0 : 17);
        } else {
            // Any other layout, "calls7" here, keeps the record's flags as they are.
            r.insert("flags", c.flags);
        }
        rows.append(r);
    }
    // The description's top-level key is the table the rows go into.
    return { { kind.startsWith("callstore") ? "ZCALLRECORD" : "call", rows } };
}

// Runs the worker on its own thread behind the form, as the write-back jobs do.
int runBehindForm(ProgressForm &form, QThread &worker)
{
    // The thread starts before the form's modal loop, so its reports arrive while exec runs. The
    // thread is waited for only after exec returns. The result is exec's code, which the tests
    // expect as 1 for a finished merge and 0 for a refused one.
    worker.start();
    const int result = form.exec();
    form.waitForThread(worker, true);
    return result;
}

// The worker's loop run on the test's thread, so that the form's reports arrive at once and a
// test can cancel between two calls exactly.
class DirectRestore : public RestoreCallsThread {
public:
    using RestoreCallsThread::RestoreCallsThread;
    using RestoreCallsThread::run;
};

} // namespace

// Every test row works in its own folder from init. m_empty is created once and kept for all rows.
class TestDeviceCallDbs : public QObject {
    Q_OBJECT

    testsupport::TemporaryHome m_home;
    // Loaded from the resources in initTestCase, so error texts compare in English.
    QTranslator m_translator;
    // Replaced in init. Destroying the previous QTemporaryDir removes the last row's files, so no
    // file carries over between rows.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Holds one freshly generated empty file per kind. hostileDates copies it for each row instead
    // of running the generator again.
    QTemporaryDir m_empty;
    QString folder() const { return m_dir->path(); }

private slots:
    // UTC keeps every date in the test data at the seconds written. The seam collects message
    // boxes for takeShown and answers them from setNextAnswer, so nothing waits for a user.
    void initTestCase()
    {
        testsupport::setTimeZone("UTC");
        tr_initResources();
        QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&m_translator);
        MessageBoxSeam::enable();
    }
    void init()
    {
        // A new folder per row, since most cases write files under fixed identifiers that an
        // earlier row would otherwise have left behind.
        m_dir = std::make_unique<QTemporaryDir>();
        // Boxes left over from an earlier row would otherwise be counted by this one.
        MessageBoxSeam::clear();
    }

    // Punctuation and an international prefix go, and the last nine digits stay: "+1 (415)
    // 555-0132" gives 155550132. Shorter numbers, nine-digit ones and text with letters are kept
    // whole.
    void matchingKey_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("key");
        QTest::newRow("international, punctuated") << "+1 (415) 555-0132"
                                                   << "155550132";
        QTest::newRow("short with leading 0") << "0123"
                                              << "0123";
        QTest::newRow("nine digits") << "020794600"
                                     << "020794600";
        QTest::newRow("letters kept whole") << "Ann Lee, ann@example.com"
                                            << "Ann Lee, ann@example.com";
        QTest::newRow("empty") << ""
                               << "";
    }
    void matchingKey()
    {
        QFETCH(QString, number);
        QFETCH(QString, key);
        QCOMPARE(message_numberSuffix(number), key);
    }

    // Contact names come from the address book whatever the generation; the later of two people
    // with one key wins, and every kind of entry (an e-mail address too) names calls.
    void contactNames_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("first generation") << "calls";
        QTest::newRow("second generation") << "callstore";
    }
    // The same address book is read for each generation, and only the call file changes.
    void contactNames()
    {
        QFETCH(QString, kind);
        // Address of the call, the name it gets.
        const QList<QPair<QString, QString>> cases { { "+44 20 7946 0001", "Ann Lee" },
            { "0044 (20) 79460001", "Ann Lee" }, // other prefix, same last 9 digits
            { "555-0002", "Bell" }, // last name only
            { "5550003", "Cy Dee" }, // first and middle
            { "5550004", "Eve Later" }, // two people with one key: the later row
            { "fay@example.com", "Fay Gold" }, // any kind of entry names calls
            { "5559999", "" } };
        // A JSON null, written as SQL NULL, so a missing first name is a real NULL rather than an
        // empty string.
        const QJsonValue null;
        // Person 2 has only a last name and person 3 has no last name. Persons 4 and 5 have
        // numbers with the same key, and the later row's name is expected. Person 6's entry has a
        // different property number from the others.
        QJsonArray people { row({ { "ROWID", 1 }, { "First", "Ann" }, { "Middle", "" }, { "Last", "Lee" } }),
            row({ { "ROWID", 2 }, { "First", null }, { "Last", "Bell" } }),
            row({ { "ROWID", 3 }, { "First", "Cy" }, { "Middle", "Dee" } }),
            row({ { "ROWID", 4 }, { "First", "Eve" }, { "Last", "Earlier" } }),
            row({ { "ROWID", 5 }, { "First", "Eve" }, { "Last", "Later" } }),
            row({ { "ROWID", 6 }, { "First", "Fay" }, { "Last", "Gold" } }) };
        QJsonArray values { row({ { "record_id", 1 }, { "property", 3 }, { "value", "+44 20 7946 0001" } }),
            row({ { "record_id", 2 }, { "property", 3 }, { "value", "5550002" } }),
            row({ { "record_id", 3 }, { "property", 3 }, { "value", "555 0003" } }),
            row({ { "record_id", 4 }, { "property", 3 }, { "value", "5550004" } }),
            row({ { "record_id", 5 }, { "property", 3 }, { "value", "555-0004" } }),
            row({ { "record_id", 6 }, { "property", 4 }, { "value", "fay@example.com" } }) };
        writeDb(folder(), "addressbook", { { "ABPerson", people }, { "ABMultiValue", values } });
        QJsonArray rows;
        // Dates fall as i grows, and the reader lists the newest call first (datesAndLog shows
        // that order), so calls[i] lines up with cases[i].
        for (int i = 0; i < cases.size(); ++i) {
            rows.append(kind == "calls"
                    ? row({ { "address", cases[i].first }, { "date", 1000 - i } })
                    : row({ { "Z_ENT", 2 }, { "ZADDRESS", cases[i].first }, { "ZDATE", 1000 - i } }));
        }
        writeDb(folder(), kind, { { kind == "calls" ? "call" : "ZCALLRECORD", rows } });
        IOSCallHistoryDb reader { QDir(folder()) };
        const auto calls = reader.callHistories();
        QCOMPARE(calls.size(), cases.size());
        // Address and name are compared as one string, so a failure shows which call got which
        // name.
        for (int i = 0; i < cases.size(); ++i)
            QCOMPARE(calls[i].address + ": " + calls[i].person, cases[i].first + ": " + cases[i].second);
    }

    // An address book that is no database, or cut short, leaves the calls without names, read or
    // saved (a saved call of the first generation gets no contact row), and tells why.
    void namesLeftOut_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("reason");
        for (const bool save : { false, true }) {
            const char *road = save ? "saved" : "read";
            QTest::addRow("not a database, %s", road) << "garbage" << save << "file is not a database";
            QTest::addRow("cut short, %s", road) << "cut" << save << "database disk image is malformed";
        }
    }
    // Writes a valid address book, damages it in place, then either lists or saves a call that the
    // book would otherwise name.
    void namesLeftOut()
    {
        QFETCH(QString, damage);
        QFETCH(bool, save);
        QFETCH(QString, reason);
        writeDb(folder(), "addressbook",
            { { "ABPerson", QJsonArray { row({ { "ROWID", 1 }, { "First", "Ann" }, { "Last", "Lee" } }) } },
                { "ABMultiValue",
                    QJsonArray {
                        row({ { "record_id", 1 }, { "property", 3 }, { "value", "5550100" } }) } } });
        // "garbage" replaces the file with 4096 bytes of 'x'. "cut" keeps its first half, which
        // leaves a header sqlite still opens but pages it cannot read.
        QFile book(dbPath(folder(), "addressbook"));
        QVERIFY(book.open(QIODevice::ReadWrite));
        if (damage == QLatin1String("garbage"))
            QVERIFY(book.resize(0) && book.write(QByteArray(4096, 'x')) == 4096);
        else
            QVERIFY(book.resize(book.size() / 2));
        book.close();
        writeDb(folder(), "calls",
            { { "call", QJsonArray { row({ { "address", "5550100" }, { "date", 1000 } }) } } });
        // This reader is opened before the save branch and reports leftOut afterwards.
        IOSCallHistoryDb reader { QDir(folder()) };
        if (save) {
            // The saved call's contact column is -1, since no person could be matched in the
            // unreadable book.
            QCOMPARE(savedRows(folder(), "calls", { call(1400000000, "5550100", 4) },
                         "select address, id from call where date=1400000000"),
                QStringLiteral("ok\n5550100|-1"));
            // savedRows used a reader of its own, so a lookup on this reader is what makes it meet
            // the damaged book and record why names are left out.
            reader.contactIdByNumber(QStringLiteral("5550100"), -1);
        } else {
            const QList<_CallHistory> calls = reader.callHistories();
            QCOMPARE(calls.size(), 1);
            QCOMPARE(calls[0].person, QString());
        }
        // The reason is sqlite's own message. The photos reason stays empty because only names
        // were asked for.
        QCOMPARE(reader.leftOut().names, reason);
        QCOMPARE(reader.leftOut().photos, QString());
    }

    // Direction as each layout codes it, read into the record's flags.
    void readFlags_data()
    {
        // The raw value is the flags column, or ZORIGINATED for the store. An answered value of -1
        // means the row has no answered column at all.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("raw"); // flags, or ZORIGINATED for the store
        QTest::addColumn<int>("answered");
        QTest::addColumn<int>("flags");
        // With an answered column, flags 0 reads as incoming when answered and missed when not, 9
        // as outgoing, and 4 as no direction (0).
        QTest::newRow("answered column: 0, not answered") << "calls" << 0 << 0 << 8;
        QTest::newRow("answered column: 0, answered") << "calls" << 0 << 1 << 4;
        QTest::newRow("answered column: 9") << "calls" << 9 << 1 << 5;
        QTest::newRow("answered column: 4") << "calls" << 4 << 1 << 0;
        // Version 12 reads 0 as incoming, 9 as outgoing, and any other value (17 or 1) as missed.
        QTest::newRow("version 12: 0") << "calls12" << 0 << -1 << 4;
        QTest::newRow("version 12: 9") << "calls12" << 9 << -1 << 5;
        QTest::newRow("version 12: 17") << "calls12" << 17 << -1 << 8;
        QTest::newRow("version 12: 1") << "calls12" << 1 << -1 << 8;
        // Version 7 keeps the record's own flags, so 4, 5 and 8 read as themselves and anything
        // else reads as 0.
        QTest::newRow("version 7: 17") << "calls7" << 17 << -1 << 0;
        QTest::newRow("version 7: 1") << "calls7" << 1 << -1 << 0;
        QTest::newRow("version 7: 4") << "calls7" << 4 << -1 << 4;
        QTest::newRow("version 7: 5") << "calls7" << 5 << -1 << 5;
        QTest::newRow("version 7: 8") << "calls7" << 8 << -1 << 8;
        QTest::newRow("store: originated") << "callstore" << 1 << 1 << 5;
        QTest::newRow("store: answered") << "callstore" << 0 << 1 << 4;
        QTest::newRow("store: neither") << "callstore" << 0 << 0 << 8;
    }
    void readFlags()
    {
        QFETCH(QString, kind);
        QFETCH(int, raw);
        QFETCH(int, answered);
        QFETCH(int, flags);
        QJsonObject r;
        // The store's direction is set through its two columns, and the other layouts through
        // flags plus the optional answered column.
        if (kind == "callstore") {
            r = row(
                { { "Z_ENT", 2 }, { "ZADDRESS", "1" }, { "ZORIGINATED", raw }, { "ZANSWERED", answered } });
            writeDb(folder(), kind, { { "ZCALLRECORD", QJsonArray { r } } });
        } else {
            r = row({ { "address", "1" }, { "flags", raw } });
            if (answered >= 0)
                r.insert("answered", answered);
            writeDb(folder(), kind, { { "call", QJsonArray { r } } });
        }
        IOSCallHistoryDb reader { QDir(folder()) };
        const auto calls = reader.callHistories();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].flags, flags);
    }

    // The record's flags written in each layout's coding, and read back; a direction the coding
    // does not tell from another is held once. The store codes no call without a direction, but
    // the identifier it derives for one tells it.
    void writeFlags_data()
    {
        // stored is the raw row as judge prints it, and readBack is what listing the file gives
        // afterwards.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("readBack");
        QTest::newRow("answered column: 4") << "calls" << 4 << "0|1" << 4;
        QTest::newRow("answered column: 5") << "calls" << 5 << "9|1" << 5;
        QTest::newRow("answered column: 8") << "calls" << 8 << "0|0" << 8;
        QTest::newRow("answered column: 0") << "calls" << 0 << "1507328|1" << 0;
        QTest::newRow("version 12: 4") << "calls12" << 4 << "0" << 4;
        QTest::newRow("version 12: 5") << "calls12" << 5 << "9" << 5;
        QTest::newRow("version 12: 8") << "calls12" << 8 << "17" << 8;
        // Version 12 codes a call without a direction as 0, the same as incoming, so it reads back
        // as 4.
        QTest::newRow("version 12: 0") << "calls12" << 0 << "0" << 4;
        QTest::newRow("version 7: 8") << "calls7" << 8 << "8" << 8;
        // Flags that are no known direction are written as 0 and read back as 0.
        QTest::newRow("version 7: 3") << "calls7" << 3 << "0" << 0;
        QTest::newRow("store: 5") << "callstore" << 5 << "1|0" << 5;
        QTest::newRow("store: 4") << "callstore" << 4 << "0|1" << 4;
        QTest::newRow("store: 8") << "callstore" << 8 << "0|0" << 8;
        // The recent store writes a call without a direction as 0|0, the same columns as a missed
        // call. The row reads back as 8, and only the derived identifier tells the two apart when
        // merging.
        QTest::newRow("store: 0") << "callstore_recent" << 0 << "0|0" << 8;
    }
    void writeFlags()
    {
        QFETCH(QString, kind);
        QFETCH(int, flags);
        QFETCH(QString, stored);
        QFETCH(int, readBack);
        // The kind's file with no rows, so the saved call is the only one.
        writeDb(folder(), kind);
        const QString sql = kind.startsWith("callstore") ? "select ZORIGINATED, ZANSWERED from ZCALLRECORD"
            : kind == "calls"                            ? "select flags, answered from call"
                                                         : "select flags from call";
        QCOMPARE(savedRows(folder(), kind, { call(1400000000, "5550100", flags) }, sql), "ok\n" + stored);
        // value(0) gives an empty record if nothing is listed, so the comparison fails instead of
        // reading past the list.
        const _CallHistory back = IOSCallHistoryDb(QDir(folder())).callHistories().value(0);
        QCOMPARE(back.flags, readBack);
        // Sent again, and as the file gives it back (the second generation with the identifier that
        // tells a call without a direction from a missed one), each time alone: the same call.
        for (const _CallHistory &sent : { call(1400000000, "5550100", flags), back })
            QCOMPARE(savedRows(folder(), kind, { sent }, pathOfRowCount(kind)), "ok\n1");
    }

    // A call without a direction that the second generation lists as missed, as it stores it,
    // reaches every other store as the call it was, wherever the store codes it, and only once.
    void noDirectionFromTheStore_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("readBack");
        QTest::newRow("answered column") << "calls" << 0;
        QTest::newRow("version 12") << "calls12" << 4;
        QTest::newRow("version 7") << "calls7" << 0;
        QTest::newRow("archive") << "archive" << 0;
    }
    // A call without a direction is saved into a store, where it lists as missed. That listed call
    // is then sent twice to each other store. The archive also gets the original call without a
    // direction, and every target must end with one row.
    void noDirectionFromTheStore()
    {
        QFETCH(QString, target);
        QFETCH(int, readBack);
        QTemporaryDir store;
        // An empty store, into which one call without a direction is saved next.
        writeDb(store.path(), "callstore");
        savedRows(
            store.path(), "callstore", { call(1400000000, "5550100", CallHistoryFlagNone) }, "select 1");
        const QList<_CallHistory> listed = IOSCallHistoryDb(QDir(store.path())).callHistories();
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0].flags, int(CallHistoryFlagMissed));
        QList<_CallHistory> back;
        // The archive gets the listed call twice plus the original, and all three must match one
        // row.
        if (target == "archive") {
            LocalCallHistoryDb archive(folder() + "/calls.db");
            for (int round = 0; round < 2; ++round)
                archive.insertCallHistory(listed[0]);
            archive.insertCallHistory(call(1400000000, "5550100", CallHistoryFlagNone));
            back = archive.callHistories();
        } else {
            // Two merges of the same listed call into the target's file must leave one row whose
            // flags are the target's reading of it: 4 for version 12, 0 elsewhere.
            writeDb(folder(), target);
            for (int round = 0; round < 2; ++round)
                savedRows(folder(), target, listed, "select 1");
            back = IOSCallHistoryDb(QDir(folder())).callHistories();
        }
        QCOMPARE(back.size(), 1);
        QCOMPARE(back[0].flags, readBack);
    }

    // Mobile and ISO country codes turned into each other through the country table.
    void countryCodes_data()
    {
        // countryCode is the record's mobile country code, cn its ISO code, and stored the column
        // as judge prints it ("NULL" for SQL NULL).
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("countryCode");
        QTest::addColumn<QString>("cn");
        QTest::addColumn<QString>("stored");
        // The first generation keeps a mobile code the record has. Otherwise it looks one up from
        // cn in either case, taking the first of several ("us" gives 310). An unknown cn stores an
        // empty string, and no code at all stores NULL.
        QTest::newRow("first: own code kept") << "calls"
                                              << "262"
                                              << "gb"
                                              << "262";
        QTest::newRow("first: from cn") << "calls"
                                        << ""
                                        << "GB"
                                        << "234";
        QTest::newRow("first: lower-case cn") << "calls"
                                              << ""
                                              << "gb"
                                              << "234";
        QTest::newRow("first: several codes, the first") << "calls"
                                                         << ""
                                                         << "us"
                                                         << "310";
        QTest::newRow("first: unknown cn") << "calls"
                                           << ""
                                           << "zz"
                                           << "";
        QTest::newRow("first: neither") << "calls"
                                        << ""
                                        << ""
                                        << "NULL";
        // The second generation keeps a cn the record has, else derives it from the mobile code.
        // An unknown code stores an empty string, and neither stores NULL.
        QTest::newRow("second: own cn kept") << "callstore"
                                             << "234"
                                             << "fr"
                                             << "fr";
        QTest::newRow("second: from mobile code") << "callstore"
                                                  << "234"
                                                  << ""
                                                  << "gb";
        QTest::newRow("second: unknown mobile code") << "callstore"
                                                     << "000"
                                                     << ""
                                                     << "";
        QTest::newRow("second: neither") << "callstore"
                                         << ""
                                         << ""
                                         << "NULL";
    }
    void countryCodes()
    {
        QFETCH(QString, kind);
        QFETCH(QString, countryCode);
        QFETCH(QString, cn);
        QFETCH(QString, stored);
        writeDb(folder(), kind);
        _CallHistory c = call(1400000000, "5550100", 4);
        c.country_code = countryCode;
        c.cn = cn;
        const QString sql
            = kind == "calls" ? "select country_code from call" : "select ZISO_COUNTRY_CODE from ZCALLRECORD";
        // The expected text is trimmed because judge trims away a final empty value, leaving "ok"
        // alone.
        QCOMPARE(savedRows(folder(), kind, { c }, sql), QString("ok\n" + stored).trimmed());
    }

    // The store's own bookkeeping: the derived identifier's exact bytes, Z_MAX after the commit,
    // the entity number, real dates and the fixed-value columns only where the file has them.
    void storeRows_data()
    {
        // The early store has none of the fixed-value columns. The recent one must fill them with
        // the values in fixed.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("fixed");
        QTest::newRow("early") << "callstore"
                               << "";
        QTest::newRow("recent") << "callstore_recent"
                                << "|1|2|<<RecentsNumberLocationNotFound>>|com.apple.Telephony|0|0|4";
    }
    void storeRows()
    {
        QFETCH(QString, kind);
        QFETCH(QString, fixed);
        // A row with Z_PK 7 already in place makes the saved calls take 8 and 9 and Z_MAX end at
        // 9.
        writeDb(folder(), kind,
            { { "ZCALLRECORD",
                QJsonArray { row(
                    { { "Z_PK", 7 }, { "Z_ENT", 2 }, { "ZADDRESS", "old" }, { "ZUNIQUE_ID", "OLD" } }) } } });
        // This call carries its own identifier and must keep it. The other call gets a derived
        // one.
        _CallHistory withId = call(1400000100, "5550101", 5);
        withId.unique_id = "KEPT-ID";
        // The fixed-value columns are queried only for the recent layout, where they exist.
        const QString columns = kind == "callstore"
            ? QString()
            : ", ZCALL_CATEGORY, ZHANDLE_TYPE, ZLOCATION, ZSERVICE_PROVIDER, "
              "ZFILTERED_OUT_REASON, ZJUNKCONFIDENCE, ZVERIFICATIONSTATUS";
        const QString rows
            = savedRows(folder(), kind, { call(1400000000, "+44 20 7946 0018", 4, 61), withId },
                "select Z_PK, Z_ENT, Z_OPT, ZUNIQUE_ID, ZDATE, typeof(ZDURATION), ZDURATION, ZNAME is null, "
                "ZDEVICE_ID is null, ZFACE_TIME_DATA is null, ZCALLTYPE, ZREAD, ZNUMBER_AVAILABILITY"
                    + columns + " from ZCALLRECORD where Z_PK > 7 order by Z_PK");
        // The first row's identifier is derived, and the second keeps "KEPT-ID". ZDATE is Unix
        // seconds minus k2001. Durations are stored as REAL, so 61 prints as 61.0. Name, device id
        // and FaceTime data are NULL, and call type, read and availability take the values shown.
        QCOMPARE(rows,
            QString("ok\n8|2|1|30F4E02C-9B4A-21C7-4184-944C06BC9EDD|%1|real|61.0|1|1|1|1|1|0%2\n"
                    "9|2|1|KEPT-ID|%3|real|30.0|1|1|1|1|1|0%2")
                .arg(1400000000 - k2001)
                .arg(fixed)
                .arg(1400000100 - k2001));
        // After the commit, the primary-key table must show the highest Z_PK handed out, so a
        // later save by the device does not reuse 8 or 9.
        QCOMPARE(judge(dbPath(folder(), kind), "select Z_MAX from Z_PRIMARYKEY where Z_NAME='CallRecord'"),
            "ok\n9");
    }

    // With both generations present the store is read. With only call_history.db that file is
    // read. With neither, every entry point refuses.
    void chooseDatabase_data()
    {
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("both: the second")
            << QStringList { "calls", "callstore" } << IOSCallHistoryDb::kCallStoreId;
        QTest::newRow("first only") << QStringList { "calls" } << IOSCallHistoryDb::kCallHistoryId;
        QTest::newRow("address book only") << QStringList { "addressbook" } << "";
    }
    void chooseDatabase()
    {
        QFETCH(QStringList, kinds);
        QFETCH(QString, chosen);
        for (const QString &kind : kinds) {
            if (kind == "calls")
                writeDb(folder(), kind,
                    { { "call", QJsonArray { row({ { "address", "first" }, { "flags", 0 } }) } } });
            else if (kind == "callstore")
                writeDb(folder(), kind,
                    { { "ZCALLRECORD", QJsonArray { row({ { "Z_ENT", 2 }, { "ZADDRESS", "second" } }) } } });
            else
                writeDb(folder(), kind);
        }
        IOSCallHistoryDb reader { QDir(folder()) };
        if (chosen.isEmpty()) {
            // Listing, counting and starting a save must each throw the encryption message. QFAIL
            // catches an entry point that returns normally.
            for (const auto &op : std::vector<std::function<void()>> { [&] { reader.callHistories(); },
                     [&] { reader.total(); }, [&] { reader.beginSave(); } }) {
                try {
                    op();
                    QFAIL("no error");
                } catch (const std::runtime_error &e) {
                    QCOMPARE(QString::fromUtf8(e.what()),
                        "This data is only available when backup encryption is enabled. You can connect your "
                        "iPhone to iTunes/Finder to enable backup encryption.");
                }
            }
            return;
        }
        // The address tells which file answered: "second" comes only from the store and "first"
        // only from call_history.db.
        const auto calls = reader.callHistories();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].address, chosen == IOSCallHistoryDb::kCallStoreId ? "second" : "first");
        QCOMPARE(reader.chosenFileId(), chosen);
    }

    // Dates and durations: 64-bit seconds, fractions dropped, and the rows only in the "-wal".
    void datesAndLog()
    {
        // ZDATE 100.9 and duration 12.7 must drop their fractions. 5000000000 does not fit in 32
        // bits. The row "log" exists only in the "-wal".
        writeDb(folder(), "callstore",
            { { "ZCALLRECORD",
                  QJsonArray {
                      row({ { "Z_ENT", 2 }, { "ZADDRESS", "a" }, { "ZDATE", 100.9 }, { "ZDURATION", 12.7 } }),
                      row({ { "Z_ENT", 2 }, { "ZADDRESS", "far" }, { "ZDATE", 5000000000.0 } }) } },
                { "wal",
                    QJsonObject { { "ZCALLRECORD",
                        QJsonArray {
                            row({ { "Z_ENT", 2 }, { "ZADDRESS", "log" }, { "ZDATE", 200.0 } }) } } } } });
        IOSCallHistoryDb reader { QDir(folder()) };
        const auto calls = reader.callHistories();
        // Three calls means the reader saw the "-wal". Newest first: "far", then "log" at 200,
        // then "a" at 100.
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls[0].address, "far");
        QCOMPARE(calls[0].date.toSecsSinceEpoch(), 5000000000LL + k2001);
        QCOMPARE(calls[1].address, "log");
        QCOMPARE(calls[2].date.toSecsSinceEpoch(), 100 + k2001);
        QCOMPARE(calls[2].duration, 12);
    }

    // Dates as a device file holds them, in both generations (Unix seconds in the first, REAL
    // seconds from 2001 in the second) and in the voicemail database: NULL, or a count no date can
    // hold, lists as no date, never as 1970 or 2001 and never wrapped. A call's date goes on as
    // read: into the archive, and back into a file of its generation, where merging it again adds
    // nothing.
    void hostileDates_data()
    {
        // stored is the SQL written into the date column. For the store, k2001 is subtracted so
        // the same Unix instant is meant, except for the integer extremes and the infinities,
        // which are out of range with or without it.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("stored"); // an SQL expression
        QTest::addColumn<QString>("read"); // Unix seconds, or "none"
        for (const char *kind : { "calls", "callstore", "voicemail" }) {
            const bool from2001 = kind == QLatin1String("callstore");
            const auto tag
                = [kind](const char *what) -> QByteArray { return QByteArray(kind) + ": " + what; };
            const QString offset = from2001 ? QStringLiteral(" - 978307200") : QString();
            QTest::newRow(tag("NULL").constData()) << kind << "NULL"
                                                   << "none";
            // 0 must read as 1970 and not as "none", so only NULL and unrepresentable counts are
            // treated as no date.
            QTest::newRow(tag("1970").constData()) << kind << "0" + offset << "0";
            QTest::newRow(tag("past 2038").constData()) << kind << "4102444800" + offset << "4102444800";
            // The last second of 9999 (253402300799) must still read, and one second more must
            // read as no date.
            QTest::newRow(tag("last second of 9999").constData())
                << kind << "253402300799" + offset << "253402300799";
            QTest::newRow(tag("first second of 10000").constData())
                << kind << "253402300800" + offset << "none";
            QTest::newRow(tag("before year 1").constData()) << kind << "-62135596801" + offset << "none";
            QTest::newRow(tag("largest integer").constData()) << kind << "9223372036854775807"
                                                              << "none";
            QTest::newRow(tag("smallest integer").constData()) << kind << "-9223372036854775808"
                                                               << "none";
            QTest::newRow(tag("infinity").constData()) << kind << "9e999"
                                                       << "none";
            QTest::newRow(tag("minus infinity").constData()) << kind << "-9e999"
                                                             << "none";
        }
    }

    // A row with the hostile date is inserted into a copy of the empty file and listed. Calls go
    // on into the archive and are merged twice into a second empty file; voicemail is only listed.
    void hostileDates()
    {
        QFETCH(QString, kind);
        QFETCH(QString, stored);
        QFETCH(QString, read);
        const bool store = kind == QLatin1String("callstore");
        const bool voicemail = kind == QLatin1String("voicemail");
        const QString table = store ? "ZCALLRECORD" : voicemail ? "voicemail" : "call";
        const QString dateColumn = store ? "ZDATE" : "date";
        // Empty files of the kind, written once: one read with the row below, one merged into.
        const QString empty = m_empty.filePath(kind);
        if (!QFileInfo::exists(dbPath(empty, kind)))
            writeDb(empty, kind);
        QTemporaryDir back;
        // folder() receives the hostile row to be read, and back stays empty to be merged into.
        QVERIFY(QFile::copy(dbPath(empty, kind), dbPath(folder(), kind)));
        QVERIFY(QFile::copy(dbPath(empty, kind), dbPath(back.path(), kind)));
        const QString columns = store ? "Z_ENT, ZADDRESS" : voicemail ? "sender" : "address, flags";
        const QString values = store ? "2, 'a'" : voicemail ? "'a'" : "'a', 4";
        // The insert runs through the sqlite shell, so the value reaches the file exactly as the
        // SQL gives it. The count confirms the single row.
        QCOMPARE(testsupport::sqliteShell(dbPath(folder(), kind),
                     QStringLiteral("insert into %1 (%2, %3) values (%4, %5); select count(*) from %1")
                         .arg(table, columns, dateColumn, values, stored)),
            QStringLiteral("1"));
        // An invalid date prints as "none", matching the data's way of writing no date.
        const auto text = [](const QDateTime &date) {
            return date.isValid() ? QString::number(date.toSecsSinceEpoch()) : QStringLiteral("none");
        };

        // IOSVoicemailDb finds its file through a manifest node, so one node for voicemail.db is
        // built by hand under the manifest's root.
        if (voicemail) {
            BackupManifest manifest(folder());
            MBDBParser::_MBDBItem item;
            item.domain.setVal("HomeDomain");
            item.relativePath.setVal(layoutOf(kind).path);
            manifest.voicemailDbNode
                = new BackupManifest::_FileNode(&manifest.rootNode, item, "voicemail.db");
            manifest.rootNode.children << manifest.voicemailDbNode;
            const QList<_Voicemail> messages = IOSVoicemailDb(&manifest, QDir(folder())).voicemails();
            QCOMPARE(messages.size(), 1);
            QCOMPARE(text(messages[0].date), read);
            return;
        }

        const QList<_CallHistory> calls = IOSCallHistoryDb { QDir(folder()) }.callHistories();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(text(calls[0].date), read);

        // The archive must keep the date as read. A missing date is NULL there, which ifnull turns
        // into "none" for the comparison.
        const QString archivePath = folder() + "/calls.db";
        {
            LocalCallHistoryDb archive(archivePath);
            archive.insertCallHistory(calls[0]);
        }
        QCOMPARE(testsupport::sqliteShell(archivePath, "select ifnull(date, 'none') from call"), read);

        // Both merges count the one call. The second must find the row the first wrote instead of
        // adding another.
        for (int round = 0; round < 2; ++round) {
            testsupport::RecordingForm form;
            DirectRestore worker(calls, QDir(back.path()), form);
            worker.run();
            QCOMPARE(worker.mergedCount, 1);
        }
        // The merged row's date column is NULL exactly when the call had no date.
        QCOMPARE(testsupport::sqliteShell(dbPath(back.path(), kind),
                     QStringLiteral("select %1 is null from %2").arg(dateColumn, table)),
            read == "none" ? "1" : "0");
        const QList<_CallHistory> merged = IOSCallHistoryDb { QDir(back.path()) }.callHistories();
        QCOMPARE(merged.size(), 1);
        QCOMPARE(text(merged[0].date), read);
    }

    // A store naming no "CallRecord" entity still lists; saving into it is refused before any row.
    void storeWithoutCallEntity()
    {
        // The row has no Z_ENT. Emptying Z_PRIMARYKEY removes the entity names the store's
        // bookkeeping needs when saving.
        writeDb(folder(), "callstore", { { "ZCALLRECORD", QJsonArray { row({ { "ZADDRESS", "a" } }) } } });
        QCOMPARE(testsupport::sqliteShell(dbPath(folder(), "callstore"), "delete from Z_PRIMARYKEY"), "");
        IOSCallHistoryDb reader { QDir(folder()) };
        QCOMPARE(reader.callHistories().size(), 1);
        // Listing still works, but the first saveCall must throw. cancelSave then ends the save,
        // so the file still holds only its original row.
        reader.beginSave();
        QVERIFY_EXCEPTION_THROWN(reader.saveCall(call(1400000000, "b", 4)), std::runtime_error);
        reader.cancelSave();
        reader.close();
        QCOMPARE(judge(dbPath(folder(), "callstore"), "select count(*) from ZCALLRECORD"), "ok\n1");
    }

    // Calls read from one store merged into another and read back keep every field both keep;
    // the country codes are carried across generations; merging the same calls again adds nothing.
    void roundTrips_data()
    {
        // Two sources, the first generation and the recent store, each sent to six targets, four
        // device layouts plus the early store and the archive, give twelve rows.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        for (const char *source : { "calls", "callstore_recent" }) {
            for (const char *target :
                { "calls", "calls12", "calls7", "callstore", "callstore_recent", "archive" })
                QTest::addRow("%s to %s", source, target) << source << target;
        }
    }
    void roundTrips()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QTemporaryDir from;
        // The source file is filled by saving richCalls into it, so the calls then listed carry
        // what that source keeps and derives.
        writeDb(from.path(), source);
        {
            IOSCallHistoryDb writer { QDir(from.path()) };
            writer.beginSave();
            for (const _CallHistory &c : richCalls())
                writer.saveCall(c);
            writer.endSaveCommit();
            writer.close();
        }
        const QList<_CallHistory> calls = IOSCallHistoryDb(QDir(from.path())).callHistories();
        QCOMPARE(calls.size(), 3);

        QList<_CallHistory> back;
        // The archive takes the calls in two separate batches, and the second must add nothing.
        if (target == "archive") {
            LocalCallHistoryDb archive(folder() + "/calls.db");
            for (int round = 0; round < 2; ++round) {
                archive.beginEdit();
                for (const _CallHistory &c : calls)
                    archive.insertCallHistory(c);
                archive.endEdit(true);
            }
            back = archive.callHistories();
            archive.close();
        } else {
            writeDb(folder(), target);
            // Each merge counts all three calls and lists the one changed file. The second merge
            // must not add rows.
            for (int round = 0; round < 2; ++round) {
                testsupport::RecordingForm form;
                DirectRestore worker(calls, QDir(folder()), form);
                worker.run();
                QCOMPARE(worker.mergedCount, 3);
                QCOMPARE(worker.fileItems.size(), 1);
            }
            QCOMPARE(judge(dbPath(folder(), target), pathOfRowCount(target)), "ok\n3");
            back = IOSCallHistoryDb(QDir(folder())).callHistories();
        }
        QCOMPARE(back.size(), 3);
        // Only fields both sides keep can survive the trip, so the comparison is narrowed to
        // those.
        QStringList both;
        for (const QString &f : keptFields(source)) {
            if (keptFields(target).contains(f))
                both << f;
        }
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(fieldsOf(back[i], both), fieldsOf(calls[i], both));
            // Mobile code 234 from the first generation becomes ISO "gb" in a store, as in
            // countryCodes.
            if (!source.startsWith("callstore") && target.startsWith("callstore"))
                QCOMPARE(back[i].cn, "gb");
            // From a store into a first-generation file, ISO "gb" becomes mobile code 234 again.
            if (source.startsWith("callstore") && target.startsWith("calls")
                && !target.startsWith("callstore"))
                QCOMPARE(back[i].country_code, "234");
            // A call that came without an identifier gets exactly the one
            // IOS8CallsDbCore::uniqueId derives from the call as read.
            if (target.startsWith("callstore") && calls[i].unique_id.isEmpty())
                QCOMPARE(back[i].unique_id, IOS8CallsDbCore::uniqueId(calls[i]));
        }
    }

    // Who is the same call is one rule on every road. Two calls of an archive taken into a device
    // file of either generation, merged there twice, read back and stored into the same archive,
    // and merged again as the device gives them; or two calls of a device file stored into an
    // archive, merged back into the file twice and stored again. Two calls stay two, two rows of
    // one file that nothing else tells apart included, and one call stays one; the merge counts
    // every call of its list, and the file holds each afterwards. The calls carry what a device
    // road fills or drops: a mobile country code, which the second generation keeps as an ISO code
    // only, and no identifier, which the second generation derives. A call without a direction
    // comes back as it went wherever the file can tell it, the second generation through the
    // identifier it derives for each of two such calls of one key; the later first generation's
    // files code it as answered, and that call is the call of no direction the archive holds.
    void sameCallOnEveryRoad_data()
    {
        // The kinds are the five device layouts; from says where the pair first lives.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("pair");
        QTest::addColumn<QString>("from"); // "archive" or "device": where the two calls are first
        // Five kinds, eight pairs and two starting sides, less the six rows that start a pair
        // without a direction on a device whose layout cannot code it, give 74 rows.
        for (const char *kind : { "calls", "calls12", "calls7", "callstore", "callstore_recent" }) {
            for (const char *pair : { "two undated of one number", "dated and undated", "1970 and undated",
                     "one second, two directions", "two undated missed, one key", "one second, one direction",
                     "no direction and missed, one second", "two undated of no direction, one key" }) {
                for (const char *from : { "archive", "device" }) {
                    const bool noDirection = QByteArray(pair).contains("no direction");
                    // Only the first generation's earliest and latest layouts code a call without
                    // a direction.
                    if (noDirection && from == QByteArray("device") && kind != QByteArray("calls")
                        && kind != QByteArray("calls7"))
                        continue;
                    QTest::addRow("%s: %s, from %s", kind, pair, from) << kind << pair << from;
                }
            }
        }
    }
    void sameCallOnEveryRoad()
    {
        QFETCH(QString, kind);
        QFETCH(QString, pair);
        QFETCH(QString, from);
        // The base call. second starts as an undated copy of it, which is the "dated and undated"
        // pair, and each other pair changes one or both calls below.
        _CallHistory first = call(1372020000, "+15550100777", 4, 42);
        first.country_code = "234";
        first.network_code = "10";
        _CallHistory second = first;
        second.date = QDateTime();
        // The two calls share number and direction and no date, and differ only by duration (42
        // and 43).
        if (pair == "two undated of one number") {
            first.date = QDateTime();
            first.flags = second.flags = CallHistoryFlagOutgoing;
            second.duration = 43;
        } else if (pair == "1970 and undated") {
            first.date = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
            first.flags = second.flags = CallHistoryFlagMissed;
        } else if (pair == "one second, two directions") {
            second.date = first.date;
            second.flags = CallHistoryFlagOutgoing;
        } else if (pair == "two undated missed, one key") {
            first.date = QDateTime();
            first.flags = second.flags = CallHistoryFlagMissed;
        } else if (pair == "one second, one direction") {
            second.date = first.date;
            second.duration = 43;
        } else if (pair == "no direction and missed, one second") {
            first.flags = CallHistoryFlagNone;
            second.date = first.date;
            second.flags = CallHistoryFlagMissed;
        } else if (pair == "two undated of no direction, one key") {
            first.date = QDateTime();
            first.flags = second.flags = CallHistoryFlagNone;
        }
        LocalCallHistoryDb archive(folder() + "/calls.db");
        // As the import and the saving worker store the calls of one source: in one batch.
        const auto store = [&](const QList<_CallHistory> &calls) {
            archive.beginEdit();
            for (const _CallHistory &c : calls)
                archive.insertCallHistory(c);
            archive.endEdit(true);
        };
        // Every merge must count both calls, list one changed file and leave exactly two rows in
        // the file alone, so a doubled or lost call fails here.
        const auto merge = [&](const QList<_CallHistory> &calls) {
            testsupport::RecordingForm form;
            DirectRestore worker(calls, QDir(folder()), form);
            worker.run();
            QCOMPARE(worker.fileItems.size(), 1);
            QCOMPARE(worker.mergedCount, 2);
            QCOMPARE(judge(dbPath(folder(), kind), pathOfRowCount(kind)), "ok\n2");
        };
        // QCOMPARE returns from the function it sits in, and this lambda returns a list, so the
        // check sits in an inner lambda of its own.
        const auto deviceCalls = [&] {
            const QList<_CallHistory> calls = IOSCallHistoryDb(QDir(folder())).callHistories();
            [&] { QCOMPARE(calls.size(), 2); }();
            return calls;
        };

        // Device road: the file is written with the pair, the archive stores it, the archive's
        // calls are merged back twice, and the device's calls are stored again, with the archive
        // holding two calls throughout.
        if (from == "device") {
            writeDb(folder(), kind, deviceRows(kind, { first, second }));
            store(deviceCalls());
            QCOMPARE(archive.total(), qint64(2));
            for (int round = 0; round < 2; ++round) {
                merge(archive.callHistories());
                // A failing QCOMPARE inside merge only leaves the lambda, so the test stops here
                // itself.
                if (QTest::currentTestFailed())
                    return;
            }
            store(deviceCalls());
            QCOMPARE(archive.total(), qint64(2));
            return;
        }

        // Archive road: the pair is stored, merged twice into an empty device file, read back,
        // stored into the archive again, and merged once more as the device gives it.
        store({ first, second });
        QCOMPARE(archive.total(), qint64(2));
        const QList<_CallHistory> archivedCalls = archive.callHistories();
        writeDb(folder(), kind);
        for (int round = 0; round < 2; ++round) {
            merge(archivedCalls);
            if (QTest::currentTestFailed())
                return;
        }
        const QList<_CallHistory> back = deviceCalls();
        store(back);
        QCOMPARE(archive.total(), qint64(2));
        merge(back);
    }

    // Calls of one key are told apart by what the target keeps of them (their own identifier, the
    // duration), so a call a side has lost is given back to it once, whichever order the calls
    // come in and whatever the other side lost; calls the target cannot tell apart are counted. An
    // identifier a call carries reaches the archive beside the same call without one. A call
    // without a direction is the call the later first generation's file keeps as incoming, and
    // the incoming call an archive holds for it. A row the file numbers below zero is held like
    // any other; the calls of an archive an earlier build keyed with flags it reads as none are the
    // calls it holds. The archive and the device file go through three trips there and back,
    // starting with the side that lost a call, each trip adding nothing but what was lost.
    void tripsSettle_data()
    {
        // archived is the archive's expected row count after each trip.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("from"); // "archive" or "device": where the calls are first
        QTest::addColumn<int>("archived"); // the archive's rows after each trip
        for (const char *kind : { "calls", "calls12", "calls7", "callstore", "callstore_recent" }) {
            // Only the storedata kinds keep a call's own identifier.
            const bool store = QByteArray(kind).startsWith("callstore");
            for (const char *calls :
                { "twins, one gone on the device", "twins, one gone from the archive",
                    "three twins, one gone on the device", "one second, 10 and 20, the 10 gone on the device",
                    "one second, 10 and 20, the 10 gone from the archive",
                    "one second, 20 and 10, the 10 gone on the device",
                    "one second, 20 and 10, the 10 gone from the archive",
                    "one second, 10 and 20, the 10 gone on the device, the 20 from the archive",
                    "one second, 20 and 10, the 10 gone on the device, the 20 from the archive",
                    "one second, 30, 0 and 0, the 0s gone on the device, the 30 from the archive",
                    "one second, two identifiers, the first gone on the device, the second from the archive",
                    "identified and not, the identified gone from the archive",
                    "not and identified, the identified gone from the archive", "no direction",
                    "no direction, kept as incoming by the archive", "a row below zero",
                    "an earlier build's flags 6 and 7" }) {
                const QByteArray name(calls);
                // Only the second generation keeps identifiers of the calls' own.
                if (name.contains("two identifiers") && !store)
                    continue;
                for (const char *from : { "archive", "device" }) {
                    // Only an archive holds such flags.
                    if (name.startsWith("an earlier") && from == QByteArray("device"))
                        continue;
                    // Only the first generation's earliest and latest layouts code a call without
                    // a direction.
                    if (name.startsWith("no direction") && from == QByteArray("device")
                        && kind != QByteArray("calls") && kind != QByteArray("calls7"))
                        continue;
                    // "no direction" rows hold one call, the three-twin and "30, 0 and 0" rows
                    // three, every other row two.
                    const int archived = name.startsWith("no direction")           ? 1
                        : name.startsWith("three") || name.contains("30, 0 and 0") ? 3
                                                                                   : 2;
                    QTest::addRow("%s: %s, from %s", kind, calls, from) << kind << calls << from << archived;
                }
            }
        }
    }
    void tripsSettle()
    {
        QFETCH(QString, kind);
        QFETCH(QString, calls);
        QFETCH(QString, from);
        QFETCH(int, archived);
        const bool store = kind.startsWith("callstore");
        const QString table = store ? "ZCALLRECORD" : "call";
        const QString rowid = store ? "Z_PK" : "ROWID";
        const QString duration = store ? "ZDURATION" : "duration";
        // The twin is an undated missed call with country and network codes. Twins are copies that
        // nothing in either file tells apart.
        _CallHistory twin = call(0, "+15550100777", CallHistoryFlagMissed, 42);
        twin.date = QDateTime();
        twin.country_code = "234";
        twin.network_code = "10";
        QList<_CallHistory> sent;
        QString deviceEdit;
        QString archiveEdit;
        // Gives a copy of the call an identifier ending in the given text, such as "A1".
        const auto identified = [](_CallHistory c, const char *id) {
            c.unique_id = QString("D1CE0000-0000-4000-8000-0000000000%1").arg(id);
            return c;
        };
        if (calls.contains("twins")) {
            sent = { twin, twin };
            if (calls.startsWith("three"))
                sent << twin;
        } else if (calls.contains("identifiers")) {
            const _CallHistory one = call(1372020000, "+15550100777", CallHistoryFlagIncoming, 10);
            sent = { identified(one, "A1"), identified(one, "B2") };
            deviceEdit = QString("delete from %1 where ZUNIQUE_ID='%2';").arg(table, sent[0].unique_id);
            archiveEdit = QString("delete from call where unique_id='%1';").arg(sent[1].unique_id);
        } else if (calls.contains("identified")) {
            const _CallHistory one = call(1372020000, "+15550100777", CallHistoryFlagIncoming, 30);
            sent = { identified(one, "A1"), one };
            if (calls.startsWith("not"))
                std::swap(sent[0], sent[1]);
            archiveEdit
                = QString("delete from call where unique_id='%1';").arg(identified(one, "A1").unique_id);
        } else if (calls.startsWith("one second")) {
            // Each side lists calls of one second in an order of its own: both orders are given.
            const QString list = calls.section(", the", 0, 0).mid(QString("one second, ").size());
            for (const QString &seconds : list.split(QRegularExpression(",? and |, ")))
                sent << call(1372020000, "+15550100777", CallHistoryFlagIncoming, seconds.toInt());
            // "s?" lets "the 0s gone on the device" match, and that edit deletes both zero-length
            // calls. The archive pattern accepts the wording with or without "gone".
            const QRegularExpressionMatch onDevice
                = QRegularExpression("the (\\d+)s? gone on the device").match(calls);
            const QRegularExpressionMatch fromArchive
                = QRegularExpression("the (\\d+)s? (gone )?from the archive").match(calls);
            if (onDevice.hasMatch())
                deviceEdit
                    = QString("delete from %1 where %2=%3;").arg(table, duration, onDevice.captured(1));
            if (fromArchive.hasMatch())
                archiveEdit = QString("delete from call where duration=%1;").arg(fromArchive.captured(1));
        } else if (calls.startsWith("no direction")) {
            // One call with no direction. In the "incoming" row, the archive's row is rewritten to
            // flags 4 with the hash of the incoming copy.
            sent = { call(1372020000, "+15550100777", CallHistoryFlagNone, 42) };
            if (calls.contains("incoming")) {
                // As an archive holds it that took it from a file keeping it as incoming.
                _CallHistory incoming = sent[0];
                incoming.flags = CallHistoryFlagIncoming;
                archiveEdit = QString("update call set flags=4, hash='%1';")
                                  .arg(QString::fromLatin1(incoming.toHash()));
            }
        } else {
            // Two different outgoing calls an hour apart: the pair used by "a row below zero" and
            // "an earlier build's flags 6 and 7".
            sent = { call(1372020000, "+15550100777", CallHistoryFlagOutgoing, 42),
                call(1372023600, "+15550100778", CallHistoryFlagOutgoing, 43) };
        }
        // Each side loses the row with its highest row id, and then only the side the row name
        // mentions keeps its edit.
        if (calls.contains("twins, one gone")) {
            deviceEdit = QString("delete from %1 where %2=(select max(%2) from %1);").arg(table, rowid);
            archiveEdit = "delete from call where _id=(select max(_id) from call);";
            if (calls.endsWith("on the device"))
                archiveEdit.clear();
            if (calls.endsWith("from the archive"))
                deviceEdit.clear();
        } else if (calls == "a row below zero") {
            // The lowest row on each side is renumbered to -3, and both sides must still treat it
            // as an ordinary call.
            deviceEdit = QString("update %1 set %2=-3 where %2=(select min(%2) from %1);").arg(table, rowid);
            archiveEdit = "update call set _id=-3 where _id=(select min(_id) from call);";
        } else if (calls.startsWith("an earlier")) {
            // The calls get flags 6 and 7. Each archive row's hash is rewritten from the call with
            // those flags, and user_version 2 is set on the archive file.
            sent[0].flags = 6;
            sent[1].flags = 7;
            // As the earlier build keyed them: with the flags as stored.
            for (const _CallHistory &c : qAsConst(sent))
                archiveEdit += QString("update call set hash='%1' where flags=%2;")
                                   .arg(QString::fromLatin1(c.toHash()))
                                   .arg(c.flags);
            archiveEdit += "PRAGMA user_version=2;";
        }

        const QString archivePath = folder() + "/calls.db";
        LocalCallHistoryDb archive(archivePath);
        const auto storeInto = [&](const QList<_CallHistory> &list) {
            archive.beginEdit();
            for (const _CallHistory &c : list)
                archive.insertCallHistory(c);
            archive.endEdit(true);
        };
        const auto deviceCalls = [&] { return IOSCallHistoryDb(QDir(folder())).callHistories(); };
        // A merge must count every call of its list, whatever it adds, and list one changed file.
        const auto merge = [&](const QList<_CallHistory> &list) {
            testsupport::RecordingForm form;
            DirectRestore worker(list, QDir(folder()), form);
            worker.run();
            QCOMPARE(worker.fileItems.size(), 1);
            QCOMPARE(worker.mergedCount, list.size());
        };
        // Sorted durations compare the calls' contents without relying on the order either side
        // lists them in.
        const auto durations = [](const QList<_CallHistory> &list) {
            QList<int> out;
            for (const _CallHistory &c : list)
                out << c.duration;
            std::sort(out.begin(), out.end());
            return out;
        };

        if (from == "device") {
            writeDb(folder(), kind, deviceRows(kind, sent));
            storeInto(deviceCalls());
        } else {
            storeInto(sent);
            writeDb(folder(), kind);
            // The earlier build's archive is edited before anything reaches the device, so no
            // merge is run here.
            if (!calls.startsWith("an earlier"))
                merge(archive.callHistories());
        }
        // Before any edit the archive holds every call sent, twins included.
        QCOMPARE(archive.total(), qint64(sent.size()));
        archive.close();
        if (!deviceEdit.isEmpty())
            QCOMPARE(testsupport::sqliteShell(dbPath(folder(), kind), deviceEdit), QString());
        if (!archiveEdit.isEmpty())
            QCOMPARE(testsupport::sqliteShell(archivePath, archiveEdit), QString());

        // When only the device lost a call, or for the earlier build's archive, the archive is
        // merged into the device first. When the archive lost one, the device is stored into the
        // archive first. Either way the side that lost a call is refilled first.
        const bool archiveFirst = archiveEdit.isEmpty() || calls.startsWith("an earlier");
        for (int trip = 1; trip <= 3; ++trip) {
            if (archiveFirst)
                merge(archive.callHistories());
            storeInto(deviceCalls());
            if (!archiveFirst)
                merge(archive.callHistories());
            if (QTest::currentTestFailed())
                return;
            // After every trip the device holds as many calls as were sent with the same
            // durations, and the archive holds archived calls.
            const QList<_CallHistory> onDevice = deviceCalls();
            QVERIFY2(onDevice.size() == sent.size(),
                qPrintable(QString("trip %1: %2 calls on the device").arg(trip).arg(onDevice.size())));
            QCOMPARE(durations(onDevice), durations(sent));
            QVERIFY2(archive.total() == archived,
                qPrintable(QString("trip %1: %2 calls in the archive").arg(trip).arg(archive.total())));
            if (archived == sent.size())
                QCOMPARE(durations(archive.callHistories()), durations(sent));
            // For the store kinds, each call's own identifier must be held by both the device and
            // the archive.
            for (const _CallHistory &c : qAsConst(sent)) {
                if (!store || c.unique_id.isEmpty())
                    continue;
                const auto holds = [&](const QList<_CallHistory> &list) {
                    return std::any_of(list.begin(), list.end(),
                        [&](const _CallHistory &held) { return held.unique_id == c.unique_id; });
                };
                QVERIFY2(holds(onDevice) && holds(archive.callHistories()),
                    qPrintable(QString("trip %1: %2 is held on the device: %3, in the archive: %4")
                                   .arg(trip)
                                   .arg(c.unique_id)
                                   .arg(holds(onDevice))
                                   .arg(holds(archive.callHistories()))));
            }
            // The call comes back as the call it was, whatever the device shows for it.
            if (calls == "no direction")
                QCOMPARE(archive.callHistories().first().flags, int(CallHistoryFlagNone));
        }
        // The device's main file alone must finish with exactly the calls sent.
        QCOMPARE(judge(dbPath(folder(), kind), "select count(*) from " + table),
            "ok\n" + QString::number(sent.size()));
    }

    // A call the archive holds without an identifier of its own (from a first-generation phone, or
    // from a second-generation one that derived one for it) takes the identifier the same call
    // brings from a phone that keeps its own, in whichever order the phones come, and once only:
    // a phone that lost the call gets it back under that identifier. Of two calls with identifiers
    // of their own that could both be that row, one takes it and the other is a call of its own.
    void ownIdentifierReachesTheArchive_data()
    {
        // first is calls, derived or own. ids are the identifiers of the phone that keeps its own.
        QTest::addColumn<QString>("first"); // the phone the archive takes the call from first
        QTest::addColumn<QStringList>("ids"); // the calls' own identifiers on the other phone
        const QString a1 = "5C1D0E2A-0000-4000-8000-0000000000A1";
        const QString b2 = "5C1D0E2A-0000-4000-8000-0000000000B2";
        QTest::newRow("first generation first") << "calls" << QStringList { a1 };
        QTest::newRow("derived identifier first") << "derived" << QStringList { a1 };
        QTest::newRow("own identifier first") << "own" << QStringList { a1 };
        QTest::newRow("two identifiers, one row") << "calls" << QStringList { a1, b2 };
    }
    void ownIdentifierReachesTheArchive()
    {
        QFETCH(QString, first);
        QFETCH(QStringList, ids);
        // The call the other phone holds without an identifier of its own. The identified copies
        // are this call plus an id.
        _CallHistory plain = call(1372020000, "+15550100777", CallHistoryFlagIncoming, 42);
        QList<_CallHistory> identified;
        for (const QString &id : qAsConst(ids)) {
            identified << plain;
            identified.last().unique_id = id;
        }
        QTemporaryDir ownPhone;
        QTemporaryDir otherPhone;
        writeDb(ownPhone.path(), "callstore", deviceRows("callstore", identified));
        if (first == "derived") {
            // The identifier the second generation derives for the call, stored as its own by the
            // other phone.
            plain.unique_id = IOS8CallsDbCore::uniqueId(plain);
            writeDb(otherPhone.path(), "callstore", deviceRows("callstore", { plain }));
        } else {
            writeDb(otherPhone.path(), "calls", deviceRows("calls", { plain }));
        }
        LocalCallHistoryDb archive(folder() + "/calls.db");
        const auto importPhone = [&](const QString &phone) {
            const QList<_CallHistory> calls = IOSCallHistoryDb(QDir(phone)).callHistories();
            archive.beginEdit();
            for (const _CallHistory &c : calls)
                archive.insertCallHistory(c);
            archive.endEdit(true);
        };
        // The other phone is imported first unless the row starts with the phone that keeps its
        // own identifiers. Two rounds check that repeating the imports adds nothing.
        QStringList phones { otherPhone.path(), ownPhone.path() };
        if (first == "own")
            phones.swapItemsAt(0, 1);
        for (int round = 0; round < 2; ++round) {
            for (const QString &phone : qAsConst(phones))
                importPhone(phone);
        }
        archive.close();
        const QString sorted = ids.join(',');
        // The archive must hold the own identifiers, sorted and joined, and nothing else. With A1
        // and B2, one takes the plain call's row and the other is a row of its own.
        QCOMPARE(testsupport::sqliteShell(folder() + "/calls.db",
                     "select group_concat(unique_id) from (select unique_id from call order by unique_id)"),
            sorted);

        // The phone loses every call. Merging the archive back must return each call under its own
        // identifier.
        QCOMPARE(
            testsupport::sqliteShell(dbPath(ownPhone.path(), "callstore"), "delete from ZCALLRECORD"), "");
        testsupport::RecordingForm form;
        DirectRestore worker(archive.callHistories(), QDir(ownPhone.path()), form);
        worker.run();
        QCOMPARE(worker.mergedCount, ids.size());
        QCOMPARE(judge(dbPath(ownPhone.path(), "callstore"),
                     "select group_concat(ZUNIQUE_ID) from (select ZUNIQUE_ID from ZCALLRECORD order by "
                     "ZUNIQUE_ID)"),
            "ok\n" + sorted);
    }

    // The merge behind its form: progress, the changed file listed, the file complete on its own
    // (the backup's log applied and gone), whichever generation the folder holds.
    void mergeBehindForm_data()
    {
        // companion "log" puts a row only in the "-wal". "journal" adds a hot journal whose insert
        // was never committed. rows is the call count expected afterwards.
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QString>(
            "companion"); // "log": a row only in the log; "journal": one of an unfinished transaction
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<int>("rows");
        QTest::newRow("first generation") << QStringList { "calls" } << QString() << "WirelessDomain"
                                          << "Library/CallHistory/call_history.db" << 4;
        QTest::newRow("second, with a log") << QStringList { "callstore_recent" } << "log"
                                            << "HomeDomain"
                                            << "Library/CallHistoryDB/CallHistory.storedata" << 5;
        QTest::newRow("both: the second") << QStringList { "calls", "callstore" } << QString() << "HomeDomain"
                                          << "Library/CallHistoryDB/CallHistory.storedata" << 4;
        QTest::newRow("second, with a hot journal") << QStringList { "callstore" } << "journal"
                                                    << "HomeDomain"
                                                    << "Library/CallHistoryDB/CallHistory.storedata" << 4;
        QTest::newRow("first, with a hot journal") << QStringList { "calls" } << "journal"
                                                   << "WirelessDomain"
                                                   << "Library/CallHistory/call_history.db" << 4;
    }
    void mergeBehindForm()
    {
        QFETCH(QStringList, kinds);
        QFETCH(QString, companion);
        QFETCH(QString, domain);
        QFETCH(QString, relativePath);
        QFETCH(int, rows);
        const bool log = companion == QLatin1String("log");
        for (const QString &kind : kinds) {
            // Each kind gets one old row. The store's rows carry identifiers, so the logged and
            // unfinished rows stay distinct.
            QJsonObject desc;
            if (kind.startsWith("callstore")) {
                desc.insert("ZCALLRECORD",
                    QJsonArray { row({ { "Z_ENT", 2 }, { "ZADDRESS", "old" }, { "ZUNIQUE_ID", "A" } }) });
                if (log)
                    desc.insert("wal",
                        QJsonObject { { "ZCALLRECORD",
                            QJsonArray { row(
                                { { "Z_ENT", 2 }, { "ZADDRESS", "logged" }, { "ZUNIQUE_ID", "B" } }) } } });
                if (companion == QLatin1String("journal"))
                    desc.insert("journal",
                        QJsonArray { QJsonArray { "INSERT INTO ZCALLRECORD (Z_ENT, ZADDRESS, ZUNIQUE_ID) "
                                                  "VALUES (2, 'unfinished', 'U')",
                            QJsonArray() } });
            } else {
                desc.insert(
                    "call", QJsonArray { row({ { "address", "old" }, { "date", 5 }, { "flags", 0 } }) });
                if (companion == QLatin1String("journal"))
                    desc.insert("journal",
                        QJsonArray { QJsonArray {
                            "INSERT INTO call (address, date, flags) VALUES ('unfinished', 6, 0)",
                            QJsonArray() } });
            }
            writeDb(folder(), kind, desc);
        }
        // The identifiers of the chosen database and its two companions, from the domain and path
        // of the row.
        const QString file = folder() + "/" + MBDBParser::getFileHashName(domain, relativePath);
        const QString walCopy = folder() + "/" + MBDBParser::getFileHashName(domain, relativePath + "-wal");
        const QString journalCopy
            = folder() + "/" + MBDBParser::getFileHashName(domain, relativePath + "-journal");
        // Before the merge, each companion exists exactly when the row asks for it.
        QCOMPARE(QFile::exists(walCopy), log);
        QCOMPARE(QFile::exists(journalCopy), companion == QLatin1String("journal"));

        testsupport::RecordingForm form;
        RestoreCallsThread worker(richCalls(), QDir(folder()), form);
        // The worker runs on its own thread behind the form and must finish with 1, no cancel and
        // no box.
        QCOMPARE(runBehindForm(form, worker), 1);
        QVERIFY(!form.canceled);
        QVERIFY(MessageBoxSeam::takeShown().isEmpty());
        QStringList seen;
        for (const auto &u : form.updates)
            seen << QString("%1 %2 %3").arg(u.status).arg(u.percent).arg(u.detail);
        // One report per call, with percentages 66, 82 and 99 for calls 1, 2 and 3 of 3.
        QCOMPARE(seen,
            QStringList({ "Merging Call History... 66 Calls: 1 / 3",
                "Merging Call History... 82 Calls: 2 / 3", "Merging Call History... 99 Calls: 3 / 3" }));
        QCOMPARE(worker.mergedCount, 3);
        QCOMPARE(worker.fileItems.size(), 1);
        // The one listed item names the device path of the chosen database and its local copy, to
        // be written over the device's file.
        const auto &item = worker.fileItems[0];
        QCOMPARE(item.domain, domain);
        QCOMPARE(item.relativePath, relativePath);
        QCOMPARE(item.localPath, file);
        QVERIFY(item.overwrite && item.classFour);
        // Both companion copies are gone, and any "-wal" beside the file is empty, so the file is
        // complete on its own.
        QVERIFY(!QFile::exists(walCopy));
        QVERIFY(!QFile::exists(journalCopy));
        QVERIFY(QFileInfo(file + "-wal").size() == 0);
        // Read alone, the file holds the old row, the logged row when there was one, and the three
        // new calls in order. The unfinished journal row is gone.
        QCOMPARE(judge(file,
                     relativePath.endsWith("storedata") ? "select ZADDRESS from ZCALLRECORD order by Z_PK"
                                                        : "select address from call order by ROWID"),
            QString("ok\nold\n") + (log ? "logged\n" : "")
                + "+44 20 7946 0000\n+44 20 7946 0001\n+44 20 7946 0002");
        QCOMPARE(IOSCallHistoryDb(QDir(folder())).total(), qint64(rows));
    }

    // Stopped before the first call, midway, or by a failure at the third call: the database as
    // it was, no file listed; a cancel says nothing, a failure says why.
    void stopsLeaveTheDatabase_data()
    {
        // cancelAfter is the number of progress reports after which the form cancels. -1 means no
        // cancel, with a failure at the third call instead.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("cancelAfter"); // -1: a failure instead
        for (const char *kind : { "calls", "callstore_recent" }) {
            QTest::addRow("%s: cancel before the first", kind) << kind << 0;
            QTest::addRow("%s: cancel midway", kind) << kind << 2;
            QTest::addRow("%s: failure at the third", kind) << kind << -1;
        }
    }
    void stopsLeaveTheDatabase()
    {
        QFETCH(QString, kind);
        QFETCH(int, cancelAfter);
        const bool store = kind.startsWith("callstore");
        writeDb(folder(), kind,
            store ? QJsonObject { { "ZCALLRECORD",
                QJsonArray { row({ { "Z_ENT", 2 }, { "ZADDRESS", "old" } }) } } }
                  : QJsonObject { { "call", QJsonArray { row({ { "address", "old" }, { "date", 5 } }) } } });
        const QString file = dbPath(folder(), kind);
        // A trigger aborts any insert of the address "boom" with the message "injected failure".
        QCOMPARE(testsupport::sqliteShell(file,
                     QString("create trigger fail before insert on %1 when new.%2='boom' begin "
                             "select raise(abort, 'injected failure'); end")
                         .arg(store ? "ZCALLRECORD" : "call", store ? "ZADDRESS" : "address")),
            "");
        // The exact bytes before the merge, so any change to the file shows.
        const QByteArray before = testsupport::readFile(file);
        QList<_CallHistory> calls = richCalls();
        // Five calls. The move puts "boom" third: the first two rich calls, "boom", the third rich
        // call, then "after".
        calls << call(1500000000, "boom", 4) << call(1500000001, "after", 4);
        calls.move(3, 2);

        testsupport::RecordingForm form;
        DirectRestore worker(calls, QDir(folder()), form);
        if (cancelAfter == 0)
            form.canceled = true;
        // The cancel comes as the report numbered cancelAfter arrives. A zero is set before run,
        // so no report comes at all.
        form.onUpdate = [&](const testsupport::RecordingForm::Update &) {
            if (form.updates.size() == cancelAfter)
                form.canceled = true;
        };
        worker.run();
        const auto boxes = MessageBoxSeam::takeShown();
        // A cancel shows no box and must stop reports at the cancel. A failure shows one critical
        // box with the trigger's message after three reports.
        if (cancelAfter >= 0) {
            QVERIFY(boxes.isEmpty());
            QCOMPARE(form.updates.size(), cancelAfter);
        } else {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].icon, QMessageBox::Critical);
            QVERIFY2(boxes[0].text.contains("injected failure"), qPrintable(boxes[0].text));
            QCOMPARE(form.updates.size(), 3);
        }
        // In every case no file is listed for the device and the file is byte for byte as before,
        // with its one old row.
        QVERIFY(worker.fileItems.isEmpty());
        QCOMPARE(testsupport::readFile(file), before);
        QCOMPARE(judge(file, pathOfRowCount(kind)), "ok\n1");
    }

    // A cancel on a database whose last rows are still in its log keeps those rows.
    void cancelKeepsTheLoggedRows()
    {
        // The row "logged" is only in the store's "-wal".
        writeDb(folder(), "callstore",
            { { "ZCALLRECORD", QJsonArray { row({ { "Z_ENT", 2 }, { "ZADDRESS", "old" } }) } },
                { "wal",
                    QJsonObject { { "ZCALLRECORD",
                        QJsonArray { row({ { "Z_ENT", 2 }, { "ZADDRESS", "logged" } }) } } } } });
        testsupport::RecordingForm form;
        DirectRestore worker(richCalls(), QDir(folder()), form);
        // The cancel comes with the first report, before any call is merged.
        form.onUpdate = [&](const testsupport::RecordingForm::Update &) { form.canceled = true; };
        worker.run();
        QVERIFY(worker.fileItems.isEmpty());
        QStringList addresses;
        for (const _CallHistory &c : IOSCallHistoryDb(QDir(folder())).callHistories())
            addresses << c.address;
        addresses.sort();
        // The listing of the folder still shows the logged row beside the old one.
        QCOMPARE(addresses, QStringList({ "logged", "old" }));
    }

    void refusedMerges_data()
    {
        // A folder with only an address book is merged with either no calls or three.
        QTest::addColumn<bool>("empty");
        QTest::addColumn<QString>("text");
        // No calls gives "Find no Call History to restore.". Calls but no call database give the
        // encryption message.
        QTest::newRow("no calls") << true << "Find no Call History to restore.";
        QTest::newRow("no call database")
            << false
            << "This data is only available when backup encryption is enabled. You "
               "can connect your iPhone to iTunes/Finder to enable backup encryption.";
    }
    void refusedMerges()
    {
        QFETCH(bool, empty);
        QFETCH(QString, text);
        writeDb(folder(), "addressbook");
        const QStringList filesBefore = QDir(folder()).entryList(QDir::Files);
        testsupport::RecordingForm form;
        RestoreCallsThread worker(empty ? QList<_CallHistory>() : richCalls(), QDir(folder()), form);
        // The form ends with 0 and one box. No file is listed and the folder's files are the same
        // names as before.
        QCOMPARE(runBehindForm(form, worker), 0);
        const auto boxes = MessageBoxSeam::takeShown();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].text.contains(text), qPrintable(boxes[0].text));
        QVERIFY(worker.fileItems.isEmpty());
        QCOMPARE(QDir(folder()).entryList(QDir::Files), filesBefore);
    }

    void tableRowsTakesOnlyTheFilesTables()
    {
        writeDb(folder(), "callstore", { { "ZCALLRECORD", QJsonArray { row({ { "ZADDRESS", "a" } }) } } });
        // The store's core opened directly, so tableRows is tested without a reader.
        IOS8CallsDbCore core;
        core.openCheck(dbPath(folder(), "callstore"));
        // Z_PRIMARYKEY holds two rows, and ZCALLRECORD gives back the row written.
        QCOMPARE(core.tableRows("Z_PRIMARYKEY").size(), 2);
        QCOMPARE(core.tableRows("ZCALLRECORD").value(0).val("ZADDRESS").toString(), "a");
        // A name that is not a table of the file, one carrying a second statement or one that
        // names nothing, throws. ZCALLRECORD still holds its row afterwards.
        QVERIFY_EXCEPTION_THROWN(core.tableRows("ZCALLRECORD; drop table ZCALLRECORD"), std::runtime_error);
        QVERIFY_EXCEPTION_THROWN(core.tableRows("nothing"), std::runtime_error);
        QCOMPARE(core.tableRows("ZCALLRECORD").size(), 1);
    }
};

// Builds the test executable that runs every slot of TestDeviceCallDbs.
QTEST_MAIN(TestDeviceCallDbs)
#include "tst_devicecalldbs.moc"
