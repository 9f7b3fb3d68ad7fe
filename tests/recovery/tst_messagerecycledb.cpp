// The recovery archive: its schema as Python's sqlite3 reads it, what a message or handle
// becomes in it, and how its messages are read back into a message container.

#include "common/TestSupport.h"
#include "messages/MessageRecycleDb.h"
#include "messages/MessageScan.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// An SMS message with only guid, text and date set; every other field keeps the default of
// _MsgMessage.
_MsgMessage message(const QString &guid, int date, const QString &text = QStringLiteral("hello"))
{
    _MsgMessage m;
    m.guid = guid;
    m.text = text;
    m.date = date;
    m.service = QStringLiteral("SMS");
    return m;
}

// A RecycleMsg shaped as messages() returns it, so mergeMessages can be fed directly without
// storing anything in the archive first.
RecycleMsg recycled(qint64 rowid, const QString &guid, const QString &chat, qint64 handleId, int date,
    const QString &service = QStringLiteral("SMS"))
{
    RecycleMsg r;
    r.rowid = rowid;
    r.guid = guid;
    r.chat_identifier = chat;
    r.handle_id = handleId;
    r.date = date;
    r.service = service;
    return r;
}

// Opens its own connection to the file and returns column v of the first row, so every query
// passed in must name its result "as v". When there is no row it returns the text "<no row>",
// which makes a comparison fail with a readable value.
QVariant column(const QString &path, const QString &sql)
{
    Sqlite3DB db;
    db.openThrow(path, 1);
    Sqlite3Cursor c = db.queryThrow(sql);
    if (!c.moveNext())
        return QStringLiteral("<no row>");
    const Sqlite3Row row = c.getRow();
    return row.val(QStringLiteral("v"));
}

} // namespace

// Qt Test calls init before every test function, so each function works on a fresh directory and
// an archive that does not exist yet.
class TestMessageRecycleDb : public QObject {
    Q_OBJECT

private slots:
    void init();
    void schema();
    void failedCreationLeavesNothingMade_data();
    void failedCreationLeavesNothingMade();
    void madeTwiceAtOnce_data();
    void placeThatCannotTakeIt_data();
    void placeThatCannotTakeIt();
    void madeTwiceAtOnce();
    void guids_data();
    void guids();
    void columns();
    void lookup();
    void handles();
    void readBack();
    void merge();
    void conversationIdentifiers();

private:
    QString archivePath() const { return m_dir->filePath(QStringLiteral("recycle.db")); }
    // Held through a pointer so that init can replace it; the replaced QTemporaryDir removes its
    // directory as it is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestMessageRecycleDb::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestMessageRecycleDb::schema()
{
    {
        // Constructing the object alone creates no file, as the next check shows. openCheck is
        // what makes the archive, and the scope closes it before Python reads the file.
        MessageRecycleDb db(archivePath());
        QVERIFY(!QFile::exists(archivePath()));
        db.openCheck();
    }
    const char *script = R"py(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
for (t,) in con.execute("select name from sqlite_master where type='table' and name not like 'sqlite_%' order by rowid"):
    print(t + ": " + ", ".join("%s %s%s%s%s" % (c[1], c[2], " NOT NULL" if c[3] else "",
          " DEFAULT " + c[4] if c[4] is not None else "", " PK" if c[5] else "")
          for c in con.execute("pragma table_info(%s)" % t)))
    for ix in con.execute("pragma index_list(%s)" % t):
        cols = [r[2] for r in con.execute("pragma index_info(%s)" % ix[1])]
        print("  %s%s(%s)" % (ix[1] if ix[3] == "c" else "", "unique" if ix[2] else "", ",".join(cols)))
)py";
    QProcess py;
    py.start(testsupport::python(), { QStringLiteral("-c"), QString::fromLatin1(script), archivePath() });
    QVERIFY(py.waitForFinished(testsupport::kPatienceMs));
    QCOMPARE(py.exitCode(), 0);
    // SkipEmptyParts drops the empty item after the final line feed, so the list holds only the
    // printed lines.
    const QStringList got
        = QString::fromUtf8(py.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The message table's 17 flag columns, each expected as INTEGER DEFAULT 0 in this order.
    QStringList flags;
    for (const char *f : { "is_delivered", "is_finished", "is_emote", "is_from_me", "is_empty", "is_delayed",
             "is_auto_reply", "is_prepared", "is_read", "is_system_message", "is_sent", "has_dd_results",
             "is_service_message", "is_forward", "was_downgraded", "is_archive", "cache_has_attachments" })
        flags << QString::fromLatin1(f) + QStringLiteral(" INTEGER DEFAULT 0");
    const QStringList want = {
        QStringLiteral(
            "message: ROWID INTEGER PK, guid TEXT NOT NULL, text TEXT, replace INTEGER DEFAULT 0, "
            "service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT, "
            "attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, "
            "account TEXT, account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, "
            "date_delivered INTEGER, ")
            + flags.join(QStringLiteral(", "))
            + QStringLiteral(", cache_roomnames TEXT, was_data_detected INTEGER DEFAULT 0, "
                             "was_deduplicated INTEGER DEFAULT 0, chat_identifier TEXT, handle TEXT, "
                             "src_rowid INTEGER, is_skip INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("  message_idx_src_rowid(src_rowid)"),
        QStringLiteral("  message_idx_handle_id(handle_id)"),
        QStringLiteral("  message_idx_chat_date(date)"),
        QStringLiteral("  message_idx_chat_identifier(is_skip,chat_identifier,date)"),
        QStringLiteral("  unique(guid)"),
        QStringLiteral(
            "chat: ROWID INTEGER PK, guid TEXT NOT NULL, style INTEGER, state INTEGER, account_id TEXT, "
            "properties BLOB, chat_identifier TEXT, service_name TEXT, room_name TEXT, "
            "account_login TEXT, is_archived INTEGER DEFAULT 0, last_addressed_handle TEXT, "
            "display_name TEXT, src_rowid INTEGER"),
        QStringLiteral("  chat_idx_src_rowid(src_rowid)"),
        QStringLiteral("  chat_idx_identifier(chat_identifier)"),
        QStringLiteral("  unique(guid)"),
        QStringLiteral("handle: ROWID INTEGER PK, id TEXT NOT NULL, country TEXT, service TEXT NOT NULL, "
                       "uncanonicalized_id TEXT, src_rowid INTEGER"),
        QStringLiteral("  handle_idx_src_rowid(src_rowid)"),
        QStringLiteral("  unique(id,service)"),
        QStringLiteral("  unique(ROWID)"),
    };
    // Both sides are joined into one string, so a mismatch shows the whole schema difference at
    // once.
    QCOMPARE(got.join(QLatin1Char('\n')), want.join(QLatin1Char('\n')));
}

void TestMessageRecycleDb::failedCreationLeavesNothingMade_data()
{
    QTest::addColumn<bool>("cutShort");
    QTest::addColumn<QString>("error");
    // The seam throws just before the archive is built, so the error must come out of openCheck
    // unchanged.
    QTest::newRow("making cut short") << true << QStringLiteral("making cut short");
    // Read as empty, as every archive its place cannot make.
    QTest::newRow("folder missing") << false << QString();
}

void TestMessageRecycleDb::failedCreationLeavesNothingMade()
{
    QFETCH(bool, cutShort);
    QFETCH(QString, error);
    const QString path
        = cutShort ? archivePath() : m_dir->filePath(QStringLiteral("missing/recycle.db"));
    // The hook receives a path and runs before the archive is built; throwing from it stands for a
    // creation that fails partway.
    if (cutShort)
        ArchiveFileSeam::setBeforeBuilding(
            [](const QString &) { throw std::runtime_error("making cut short"); });
    MessageRecycleDb db(path);
    QString raised;
    try {
        db.openCheck();
    } catch (const std::runtime_error &e) {
        raised = QString::fromUtf8(e.what());
    }
    // Cleared before any check, because a failing QCOMPARE returns at once and would otherwise
    // leave the hook in place for later tests.
    ArchiveFileSeam::setBeforeBuilding(nullptr);
    QCOMPARE(raised, error);
    // What it wrote went with it: a file of no bytes, which reads as not made, is all that may stay.
    QVERIFY(g_databaseNotMade(path));
    // Hidden and system files are listed too, so any journal or temporary file left by the failed
    // making would show up. Only recycle.db itself may remain, and only if it exists.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
        QFileInfo::exists(path) ? QStringList { QStringLiteral("recycle.db") } : QStringList());
}

void TestMessageRecycleDb::madeTwiceAtOnce_data()
{
    // emptyFile puts a zero-byte file where the archive goes; makingFails makes the later
    // archive's building throw after the first one has saved.
    QTest::addColumn<bool>("emptyFile");
    QTest::addColumn<bool>("makingFails");
    QTest::newRow("not there") << false << false;
    QTest::newRow("not there, the later making fails") << false << true;
    QTest::newRow("a file of no bytes") << true << false;
    QTest::newRow("a file of no bytes, the later making fails") << true << true;
}

// Two scans open the archive not made yet at the same moment: the message the first one saves while
// the other is still making the archive stays in the file, whether that making goes on or fails,
// and nothing of either making is left beside it.
void TestMessageRecycleDb::madeTwiceAtOnce()
{
    QFETCH(bool, emptyFile);
    QFETCH(bool, makingFails);
    if (emptyFile)
        testsupport::writeFile(archivePath(), QByteArray());
    bool firstSaved = false;
    // Runs when later starts building. It clears itself first so that first's own building does
    // not run it again. first is a local, so it is closed before the lambda returns or its
    // exception leaves.
    ArchiveFileSeam::setBeforeBuilding([&](const QString &) {
        ArchiveFileSeam::setBeforeBuilding(nullptr);
        MessageRecycleDb first(archivePath());
        const _MsgMessage m = message(QStringLiteral("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"), 100);
        first.insertMessage(&m, QString(), QString(), 0);
        firstSaved = true;
        if (makingFails)
            throw std::runtime_error("making cut short");
    });
    // Constructing does not open the archive; the insertMessage below opens and builds it, and
    // that is where the hook runs.
    MessageRecycleDb later(archivePath());
    QString raised;
    try {
        const _MsgMessage m = message(QStringLiteral("1A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"), 200);
        later.insertMessage(&m, QString(), QString(), 0);
    } catch (const std::exception &e) {
        raised = QString::fromUtf8(e.what());
    }
    // Cleared again in case the hook never ran, so it cannot leak into other tests.
    ArchiveFileSeam::setBeforeBuilding(nullptr);
    // Closed before column() reads the file through a second connection.
    later.close();
    QVERIFY(firstSaved);
    QCOMPARE(raised, makingFails ? QStringLiteral("making cut short") : QString());
    // The first scan's message, dated 100, must survive either way. Only the later scan's message,
    // dated 200, depends on its making succeeding.
    QCOMPARE(column(archivePath(), QStringLiteral("select group_concat(date) as v from message")).toString(),
        makingFails ? QStringLiteral("100") : QStringLiteral("100,200"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
        QStringList { QStringLiteral("recycle.db") });
}
// free is the number of bytes left free on the FullDisk place; it is 0 for the other faults.
void TestMessageRecycleDb::placeThatCannotTakeIt_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("reason");
    // A file of no bytes in the archive's place, as a copy cut short leaves it.
    QTest::addColumn<bool>("emptyFile");
    QTest::addColumn<int>("free");
    using testsupport::WriteFault;
    QTest::newRow("folder not writable")
        << int(WriteFault::ReadOnlyFolder) << "the folder cannot be written" << false << 0;
    QTest::newRow("file read-only, a file of no bytes")
        << int(WriteFault::ReadOnlyFile) << "the file is read-only" << true << 0;
    QTest::newRow("full disk") << int(WriteFault::FullDisk) << "the disk is full" << false << 0;
    QTest::newRow("8 KiB free") << int(WriteFault::FullDisk) << "the disk is full" << false << 8 * 1024;
    QTest::newRow("16 KiB free") << int(WriteFault::FullDisk) << "the disk is full" << false << 16 * 1024;
}

// A scan's archive where its place cannot take one reads no message, a message is refused in the
// archive's own name, and nothing is left there; once the place takes it, the next scan's makes it.
void TestMessageRecycleDb::placeThatCannotTakeIt()
{
    QFETCH(int, fault);
    QFETCH(QString, reason);
    QFETCH(bool, emptyFile);
    QFETCH(int, free);
    // The fault is described by its kind and free bytes; folder() is where it applies.
    testsupport::WriteFault place { testsupport::WriteFault::Kind(fault), free };
    // Where the platform cannot produce a fault, the test is skipped with that reason instead of
    // failing.
    if (!place.isValid())
        QSKIP(qPrintable(place.skipReason()));
    const QString path = place.folder() + QStringLiteral("/recycle.db");
    if (emptyFile)
        testsupport::writeFile(path, QByteArray());
    // Setting up the fault can also fail, and then the test is skipped the same way.
    if (!place.apply(path))
        QSKIP(qPrintable(place.skipReason()));
    // A snapshot of the folder, so that anything the failed making leaves behind can be found
    // afterwards.
    const auto before = testsupport::folderState(place.folder());

    // The warning is declared as expected. Qt Test fails the function if no message matching this
    // pattern, with the fault's reason in it, is logged.
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("recycle\\.db: not there, read as empty .*") + reason));
    MessageRecycleDb scan(path);
    const _MsgMessage m = message(QStringLiteral("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"), 100);
    // Reading must not throw here; any exception becomes a failure that carries its message.
    try {
        QCOMPARE(scan.messages().size(), 0);
        QCOMPARE(scan.findMessage(&m), qint64(0));
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    try {
        // Writing must throw, with the native path, " cannot be changed: ", the reason and a final
        // period.
        scan.insertMessage(&m, QString(), QString(), 0);
        QFAIL("changed an archive that could not be made");
    } catch (const std::exception &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
            QDir::toNativeSeparators(path) + QStringLiteral(" cannot be changed: ") + reason
                + QLatin1Char('.'));
    }
    // A file of no bytes the making made may stay: it reads as not made.
    QHash<QString, QString> after = testsupport::folderState(place.folder());
    // A zero-byte archive is forgiven only when none was there before and it reads as not made;
    // anything else left behind fails the comparison.
    if (!before.contains(QStringLiteral("recycle.db")) && g_databaseNotMade(path))
        after.remove(QStringLiteral("recycle.db"));
    QCOMPARE(after, before);

    // Once the fault is lifted, a new instance makes the archive and stores the message.
    place.lift();
    MessageRecycleDb next(path);
    next.insertMessage(&m, QString(), QString(), 0);
    QCOMPARE(next.messages().size(), 1);
}


// Kept guids are ASCII letters or digits in groups of 8-4-4-4-12, of either case and not only hex.
// Braces, prefixes, a trailing line feed, other characters, non-ASCII digits and the empty string
// all cause the guid to be replaced.
void TestMessageRecycleDb::guids_data()
{
    QTest::addColumn<QString>("guid");
    QTest::addColumn<bool>("kept");
    QTest::newRow("upper case") << QStringLiteral("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D") << true;
    QTest::newRow("lower case") << QStringLiteral("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d") << true;
    QTest::newRow("any letters") << QStringLiteral("ZZZZZZZZ-zzzz-YYYY-yyyy-XXXXXXXXXXXX") << true;
    QTest::newRow("braces") << QStringLiteral("{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}") << false;
    QTest::newRow("prefix") << QStringLiteral("p:0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D") << false;
    QTest::newRow("trailing line feed") << QStringLiteral("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D\n") << false;
    QTest::newRow("other characters") << QStringLiteral("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C_D") << false;
    QTest::newRow("non-ASCII digit") << QStringLiteral("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C\u0663D") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestMessageRecycleDb::guids()
{
    QFETCH(QString, guid);
    QFETCH(bool, kept);
    MessageRecycleDb db(archivePath());
    const _MsgMessage m = message(guid, 100);
    // insertMessage returns the new row's rowid, which the query uses to read the stored guid
    // back.
    const qint64 row = db.insertMessage(&m, QString(), QString(), 0);
    const QString stored
        = column(archivePath(), QStringLiteral("select guid as v from message where rowid=%1").arg(row))
              .toString();
    if (kept) {
        QCOMPARE(stored, guid);
    } else {
        // A replaced guid is a fresh UUID in upper-case hex, not a cleaned-up copy of the rejected
        // one.
        QVERIFY(stored != guid);
        QVERIFY(QRegularExpression(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(stored)
                    .hasMatch());
    }
}

void TestMessageRecycleDb::columns()
{
    MessageRecycleDb db(archivePath());
    _MsgMessage bare = message(genUUID(), 100);
    // Set to 1 with no attachments, yet it is stored as 0 (checked below); the stored value
    // follows _attachments, not this field.
    bare.cache_has_attachments = 1;
    // The arguments after the message are the chat identifier, the handle and the source rowid. A
    // source rowid of 0 is stored as NULL.
    const qint64 a = db.insertMessage(&bare, QStringLiteral("+1555"), QStringLiteral("+1555"), 0);

    _MsgMessage full = message(genUUID(), 200);
    full.subject = QStringLiteral("s");
    full.country = QStringLiteral("us");
    full.service_center = QStringLiteral("+1");
    full.attributedBody = QByteArray("\x00\x01", 2);
    // Larger than 2^32, so the stored handle_id must keep all 64 bits.
    full.handle_id = 5000000000LL;
    _MsgAttachment one, two;
    one.rowid = 1;
    two.rowid = 2;
    // The map holds pointers to these locals, which live only until the test ends.
    full._attachments.insert(QStringLiteral("1"), &one);
    full._attachments.insert(QStringLiteral("2"), &two);
    full.cache_has_attachments = 0;
    const qint64 b = db.insertMessage(&full, QStringLiteral("chat1"), QStringLiteral("+1666"), 42);

    const auto row = [&](qint64 r, const char *expr) {
        return column(archivePath(),
            QStringLiteral("select %1 as v from message where rowid=%2").arg(QLatin1String(expr)).arg(r));
    };
    // quote() prints NULL as NULL, strings in single quotes and blobs as X'..', so the
    // concatenation tells unset fields apart from empty ones.
    QCOMPARE(
        row(a,
            "quote(subject)||quote(country)||quote(service_center)||quote(attributedBody)||quote(src_rowid)")
            .toString(),
        QStringLiteral("NULLNULLNULLNULLNULL"));
    // bare claimed attachments but had none, so 0 is stored.
    QCOMPARE(row(a, "cache_has_attachments").toInt(), 0);
    QCOMPARE(row(a, "is_skip").toInt(), 0);
    QCOMPARE(
        row(b, "quote(subject)||quote(country)||quote(service_center)||quote(attributedBody)").toString(),
        QStringLiteral("'s''us''+1'X'0001'"));
    // full claimed none but carries two attachments, so 1 is stored.
    QCOMPARE(row(b, "cache_has_attachments").toInt(), 1);
    QCOMPARE(row(b, "src_rowid").toLongLong(), 42LL);
    QCOMPARE(row(b, "handle_id").toLongLong(), 5000000000LL);
    QCOMPARE(row(b, "chat_identifier||'/'||handle").toString(), QStringLiteral("chat1/+1666"));
}

void TestMessageRecycleDb::lookup()
{
    MessageRecycleDb db(archivePath());
    // Found by date and text although its guid was replaced on the way in; a copy whose flags a
    // later cell wrote over is the same message, and so is a copy cut where its overflow chain
    // was lost, either way round. Another text at that date is another message.
    _MsgMessage odd = message(QStringLiteral("not-a-uuid"), 300, QStringLiteral("hi there"));
    odd.is_from_me = 1;
    // findMessage returns the rowid of the matching stored message, or 0 when there is none.
    const qint64 row = db.insertMessage(&odd, QString(), QString(), 0);
    QCOMPARE(db.findMessage(&odd), row);
    _MsgMessage other = odd;
    other.is_from_me = 0;
    QCOMPARE(db.findMessage(&other), row);
    // Text cut at kIncompleteMark still matches the full stored text when the part before the mark
    // agrees.
    other.text = QStringLiteral("hi th") + QString::fromUtf8(messagescan::kIncompleteMark);
    QCOMPARE(db.findMessage(&other), row);
    // Without the mark, a longer text that starts with the stored one is a different message, so
    // the lookup returns 0.
    other.text = QStringLiteral("hi there, later");
    QCOMPARE(db.findMessage(&other), qint64(0));
    _MsgMessage cut = message(QStringLiteral("not-a-uuid"), 310, QStringLiteral("see y") + QString::fromUtf8(messagescan::kIncompleteMark));
    // The stored copy is the cut one here, and the lookup below uses the full text.
    const qint64 cutRow = db.insertMessage(&cut, QString(), QString(), 0);
    cut.text = QStringLiteral("see you");
    QCOMPARE(db.findMessage(&cut), cutRow);

    // A message without text (and without a usable guid, as iOS 5 messages come) is found again,
    // so a second scan stores it once.
    _MsgMessage bare = message(QString(), 400, QString());
    // The two passes stand for two scans; the second must find the first pass's row and skip the
    // insert.
    for (int scan = 0; scan < 2; ++scan)
        if (!db.findMessage(&bare))
            db.insertMessage(&bare, QString(), QString(), 0);
    QCOMPARE(
        column(archivePath(), QStringLiteral("select count(*) as v from message where date=400")).toInt(), 1);

    // A guid already stored is refused by the table.
    const _MsgMessage kept = message(QStringLiteral("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"), 500);
    db.insertMessage(&kept, QString(), QString(), 0);
    // The unique(guid) index refuses the second row, and the failure reaches the caller as
    // std::runtime_error.
    QVERIFY_EXCEPTION_THROWN(db.insertMessage(&kept, QString(), QString(), 0), std::runtime_error);

    // odd's guid was replaced when it was stored, so the update must find the row some other way;
    // the check reads it back by rowid.
    db.updateMessageChat(&odd, QStringLiteral("chat9"), QStringLiteral("+1999"));
    QCOMPARE(column(archivePath(),
                 QStringLiteral("select chat_identifier||handle as v from message where rowid=%1").arg(row))
                 .toString(),
        QStringLiteral("chat9+1999"));
}

void TestMessageRecycleDb::handles()
{
    MessageRecycleDb db(archivePath());
    _MsgHandle h;
    h.id = QStringLiteral("+15551234567");
    h.country = QStringLiteral("us");
    h.service = QStringLiteral("SMS");
    h.uncanonicalized_id = QStringLiteral("5551234567");
    // An archive with no handles finds nothing, so the lookup returns 0.
    QCOMPARE(db.findHandle(&h), qint64(0));
    const qint64 row = db.insertHandle(&h, 17);
    QCOMPARE(db.findHandle(&h), row);
    // Same id and service as the stored handle, so unique(id,service) refuses it.
    QVERIFY_EXCEPTION_THROWN(db.insertHandle(&h, 18), std::runtime_error);
    _MsgHandle im = h;
    im.service = QStringLiteral("iMessage");
    // Same id under another service is a separate handle. A source rowid of 0 is stored as NULL,
    // as checked below.
    db.insertHandle(&im, 0);

    const _MsgHandle back = db.handleBySrcRowId(17);
    // The returned handle carries the source rowid 17 as its rowid, not the rowid the archive gave
    // it.
    QCOMPARE(back.rowid, qint64(17));
    QCOMPARE(back.id, h.id);
    QCOMPARE(back.uncanonicalized_id, h.uncanonicalized_id);
    const _MsgHandle none = db.handleBySrcRowId(99);
    // An unknown source rowid yields a default handle: rowid 0 and service "SMS".
    QCOMPARE(none.rowid, qint64(0));
    QCOMPARE(none.service, QStringLiteral("SMS"));
    QCOMPARE(db.handles().size(), 2);
    // handles() lists the rows in the order they were stored, so the iMessage handle comes last.
    QCOMPARE(db.handles().last().service, QStringLiteral("iMessage"));
    QCOMPARE(column(archivePath(),
                 QStringLiteral("select quote(src_rowid) as v from handle where service='iMessage'"))
                 .toString(),
        QStringLiteral("NULL"));
}

void TestMessageRecycleDb::readBack()
{
    MessageRecycleDb db(archivePath());
    _MsgMessage m = message(QStringLiteral("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"), 1000);
    m.handle_id = 3;
    m.is_from_me = 1;
    m.attributedBody = QByteArray("body");
    db.insertMessage(&m, QStringLiteral("+15551234567"), QStringLiteral("+15551234567"), 7);
    const QList<RecycleMsg> list = db.messages();
    QCOMPARE(list.size(), 1);
    const RecycleMsg &r = list.first();
    // The single archived message reads back with rowid -2047483649; after merging, its _src_rowid
    // is the same number without the sign.
    QCOMPARE(r.rowid, qint64(-2047483649));
    QVERIFY(r._marked);
    QCOMPARE(r.guid, m.guid);
    QCOMPARE(r.text(), QStringLiteral("hello"));
    QCOMPARE(r.attributedBody, m.attributedBody);
    QCOMPARE(r.handle_id, qint64(3));
    QCOMPARE(r.is_from_me, 1);
    // version 10 and other_handle -1 were never set by this test; they are what messages() fills
    // in.
    QCOMPARE(r.version, 10);
    QCOMPARE(r.other_handle, -1);
    QCOMPARE(r.chat_identifier, QStringLiteral("+15551234567"));
    QCOMPARE(r.handle_address, QStringLiteral("+15551234567"));

    MsgData data;
    // The container keys merged messages by the rowid from the list, which is why -2047483649
    // finds it.
    db.mergeMessages(data, list);
    _MsgMessage *merged = data.p()->messages.value(-2047483649);
    QVERIFY(merged);
    QCOMPARE(merged->_src_rowid, qint64(2047483649));
    QVERIFY(merged->_marked);
    // An SMS message with handle_id 3 and no such conversation in the container.
    _MsgChat *chat = data.p()->chats.value(-1947483650);
    QVERIFY(chat);
    QCOMPARE(merged->_chat, chat);
    QCOMPARE(chat->guid, QStringLiteral("SMS;-;+15551234567"));
    QCOMPARE(chat->account_login, QStringLiteral("E:"));
    QCOMPARE(chat->_last, 1000);
    QCOMPARE(merged->_handle, data.p()->handles.value(-1947483650));
    QCOMPARE(merged->_handle->id, QStringLiteral("+15551234567"));
    QCOMPARE(chat->_messages.value(m.guid), merged);

    // The same list again adds nothing.
    db.mergeMessages(data, list);
    QCOMPARE(data.p()->messages.size(), 1);
    QCOMPARE(data.chats().size(), 1);
}

void TestMessageRecycleDb::merge()
{
    MessageRecycleDb db(archivePath());
    MsgData data;
    // One live conversation, rowid 5, with handle 9 and message 70. Recovered messages are merged
    // against it.
    auto *live = new _MsgChat;
    live->rowid = 5;
    live->chat_identifier = QStringLiteral("+1777");
    live->_last = 100;
    data.p()->chats.insert(5, live);
    auto *liveHandle = new _MsgHandle;
    liveHandle->rowid = 9;
    liveHandle->id = QStringLiteral("+1777");
    data.p()->handles.insert(9, liveHandle);
    live->_handles.insert(QStringLiteral("9"), liveHandle);
    auto *liveMsg = new _MsgMessage;
    liveMsg->rowid = 70;
    liveMsg->guid = QStringLiteral("G-LIVE");
    data.p()->messages.insert(70, liveMsg);
    live->_messages.insert(liveMsg->guid, liveMsg);

    RecycleMsg im = recycled(-2047483660, QStringLiteral("G-IM"), QStringLiteral("me@example.com"), 2, 50,
        QStringLiteral("imessage"));
    im.account_guid = QStringLiteral("not a uuid");
    im.account = QStringLiteral("e:me@example.com");
    // G1 and G2 have no identifier and share handle_id 7. G3 names the live conversation. G-LIVE
    // repeats a live guid, and im is an iMessage whose account_guid is not a UUID.
    const QList<RecycleMsg> list = {
        recycled(-2047483650, QStringLiteral("G1"), QString(), 7, 10),
        recycled(-2047483651, QStringLiteral("G2"), QString(), 7, 30),
        recycled(-2047483652, QStringLiteral("G3"), QStringLiteral("+1777"), 1, 500),
        recycled(-2047483653, QStringLiteral("G-LIVE"), QStringLiteral("+1777"), 1, 20),
        im,
    };
    db.mergeMessages(data, list);

    // Messages without a conversation identifier share one per handle_id.
    _MsgChat *unknown = data.p()->chats.value(-2047483654);
    QVERIFY(unknown);
    QCOMPARE(unknown->chat_identifier, QStringLiteral("unknown7"));
    QCOMPARE(unknown->guid, QStringLiteral("SMS;-;unknown7"));
    QCOMPARE(unknown->_messages.size(), 2);
    // _last takes the later of the two dates, 10 and 30.
    QCOMPARE(unknown->_last, 30);
    QCOMPARE(data.p()->messages.value(-2047483650)->_handle, data.p()->handles.value(-2047483654));

    // One whose identifier matches a live conversation joins it and moves it forward; a
    // recovered message with the guid of a live one does not displace it.
    QCOMPARE(data.p()->messages.value(-2047483652)->_chat, live);
    // The joining message takes the live handle whose id matches the identifier, not a new one.
    QCOMPARE(data.p()->messages.value(-2047483652)->_handle, liveHandle);
    QCOMPARE(live->_last, 500);
    QCOMPARE(live->_messages.value(QStringLiteral("G-LIVE")), liveMsg);
    // The conversation now holds G-LIVE and G3; the recovered copy of G-LIVE was not added.
    QCOMPARE(live->_messages.size(), 2);

    // iMessage: a conversation of its own, its account derived from the identifier.
    _MsgChat *imChat = data.p()->messages.value(-2047483660)->_chat;
    QVERIFY(imChat);
    QCOMPARE(imChat->rowid, qint64(-1947483649));
    // The recovered service "imessage" becomes "iMessage" in the new chat's service name and guid.
    QCOMPARE(imChat->service_name, QStringLiteral("iMessage"));
    QCOMPARE(imChat->guid, QStringLiteral("iMessage;-;me@example.com"));
    // account_guid is not a UUID, so account_id is hashUUID of the identifier; account_login
    // copies the account field.
    QCOMPARE(imChat->account_id, hashUUID(QByteArray("me@example.com")));
    QCOMPARE(imChat->account_login, QStringLiteral("e:me@example.com"));
    QCOMPARE(data.p()->handles.value(-1947483649)->service, QStringLiteral("iMessage"));
    MsgData again;
    // A separate merge into an empty container gives the same account_id, so the derivation
    // depends on the identifier and not on the container.
    db.mergeMessages(again, { im });
    QCOMPARE(again.chats().first()->account_id, imChat->account_id);
}

void TestMessageRecycleDb::conversationIdentifiers()
{
    // iOS 5 messages all carry handle_id 0: three conversations stay three, each listed.
    MessageRecycleDb db(archivePath());
    MsgData data;
    // A, B, C and D all carry handle_id 0 but are split by identifier, so D joins A. E with no
    // identifier becomes unknown0, G with handle_id -3 becomes unknown-3, and F stands alone as
    // +1004. That makes 6 conversations.
    db.mergeMessages(data,
        { recycled(-2047483649, QStringLiteral("A"), QStringLiteral("+1001"), 0, 1),
            recycled(-2047483650, QStringLiteral("B"), QStringLiteral("+1002"), 0, 2),
            recycled(-2047483651, QStringLiteral("C"), QStringLiteral("+1003"), 0, 3),
            recycled(-2047483652, QStringLiteral("D"), QStringLiteral("+1001"), 0, 4),
            recycled(-2047483653, QStringLiteral("E"), QString(), 0, 5),
            recycled(-2047483654, QStringLiteral("F"), QStringLiteral("+1004"), 150000000, 6),
            recycled(-2047483655, QStringLiteral("G"), QString(), -3, 7) });
    const QList<_MsgChat *> chats = data.chats();
    QCOMPARE(chats.size(), 6);
    QStringList ids;
    for (_MsgChat *c : chats) {
        ids << c->chat_identifier;
        // Each conversation's handle is stored under the same key as the conversation, and its id
        // equals the conversation's identifier.
        QCOMPARE(data.p()->handles.value(c->rowid)->id, c->chat_identifier);
        const bool named = !c->chat_identifier.startsWith(QLatin1String("unknown"));
        // Named conversations stay out of the range the archive writer skips; the others in it.
        if (named)
            QVERIFY2(
                c->rowid <= -1947483647 && c->rowid >= -2047483646, qPrintable(QString::number(c->rowid)));
        else
            QVERIFY2(c->rowid <= -2047483647, qPrintable(QString::number(c->rowid)));
    }
    ids.sort();
    QCOMPARE(ids, (QStringList { "+1001", "+1002", "+1003", "+1004", "unknown-3", "unknown0" }));
    // A and D share the identifier +1001, so they end up in one conversation.
    QCOMPARE(data.p()->messages.value(-2047483652)->_chat, data.p()->messages.value(-2047483649)->_chat);
    // The first named conversation takes the top of the named range, -1947483647, and that is
    // +1001, A's conversation.
    QCOMPARE(data.p()->chats.value(-1947483647)->chat_identifier, QStringLiteral("+1001"));
}

QTEST_GUILESS_MAIN(TestMessageRecycleDb)
#include "tst_messagerecycledb.moc"
