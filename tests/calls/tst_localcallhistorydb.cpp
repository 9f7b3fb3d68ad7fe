#include "calls/LocalCallHistoryDb.h"
#include "common/LockHolder.h"
#include "common/SqliteShell.h"
#include "common/TestSupport.h"
#include "foundation/ErrorText.h"
#include "foundation/RecordKey.h"
#include "resources/Resources.h"

#include <QtTest>
#include <thread>

namespace {

using testsupport::LockHolder;
using testsupport::sqliteShell;

_CallHistory makeCall(const QString &address, qint64 msecs, int flags, int duration = 60)
{
    _CallHistory call;
    call.address = address;
    call.date = QDateTime::fromMSecsSinceEpoch(msecs);
    call.flags = flags;
    call.duration = duration;
    return call;
}

QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The call of no date as the build before keyed it: address, flags and no seconds.
QString formerUndatedKey(const QString &address, int flags)
{
    char bytes[4];
    qToLittleEndian<qint32>(flags, bytes);
    return md5Hex(QByteArray(4, '\0') + address.toUtf8() + QByteArray(bytes, 4));
}

// An archive at path as the build before left it: a dated call and the call without a date
// returned, under the key that build gave it. Gives the statements that take the file back to
// that build (the key and the version); the caller adds what else it wants of the file.
QString writeEarlierBuildArchive(const QString &path, _CallHistory &undated)
{
    undated = makeCall(QStringLiteral("+4930123"), 0, 4, 42);
    undated.date = QDateTime();
    {
        LocalCallHistoryDb made(path);
        made.insertCallHistory(makeCall(QStringLiteral("+4930999"), 1500000000000, 5, 7));
        made.insertCallHistory(undated);
    }
    return "update call set hash='" + formerUndatedKey(undated.address, undated.flags)
        + "' where date is null; PRAGMA user_version=0;";
}

// The key the build before gave a call without a date: every field of the call but the read
// mark and the contact's name.
QString formerKey(const _CallHistory &call)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    g_addKeySeconds(md5, call.date);
    md5.addData(call.address.toUtf8());
    char bytes[4];
    qToLittleEndian<qint32>(call.flags, bytes);
    md5.addData(bytes, 4);
    g_addKeyField(md5, qint64(call.duration));
    g_addKeyField(md5, call.name);
    g_addKeyField(md5, call.country_code);
    g_addKeyField(md5, call.network_code);
    g_addKeyField(md5, qint64(call.assisted));
    g_addKeyField(md5, call.face_time_data);
    g_addKeyField(md5, call.originalAddress);
    g_addKeyField(md5, qint64(call.answered));
    g_addKeyField(md5, qint64(call.call_type));
    g_addKeyField(md5, qint64(call.availability));
    g_addKeyField(md5, call.device_id);
    g_addKeyField(md5, call.cn);
    g_addKeyField(md5, call.unique_id);
    return QString::fromLatin1(md5.result().toHex());
}

} // namespace

class TestLocalCallHistoryDb : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_serial = 0;
    QString freshPath()
    {
        const QString folder = m_dir.filePath(QString::number(++m_serial));
        QDir().mkpath(folder);
        return folder + QStringLiteral("/calls.db");
    }

private slots:
    void initTestCase()
    {
        tr_initResources();
        testsupport::setTimeZone("Australia/Sydney");
    }

    void key_data()
    {
        QTest::addColumn<qint64>("msecs");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("key");

        QTest::newRow("plain") << qint64(10000) << QString("+15551234") << 4
                               << md5Hex(QByteArray("\x0a\0\0\0", 4) + "+15551234"
                                      + QByteArray("\x04\0\0\0", 4));
        QTest::newRow("milliseconds dropped")
            << qint64(10999) << QString("+15551234") << 4
            << md5Hex(QByteArray("\x0a\0\0\0", 4) + "+15551234" + QByteArray("\x04\0\0\0", 4));
        QTest::newRow("after 2038 wraps")
            << qint64(2208988800) * 1000 << QString("x") << 5
            << md5Hex(QByteArray("\x80\x7e\xaa\x83", 4) + "x" + QByteArray("\x05\0\0\0", 4));
        QTest::newRow("empty address")
            << qint64(0) << QString() << 8 << md5Hex(QByteArray(4, '\0') + QByteArray("\x08\0\0\0", 4));
    }

    void key()
    {
        QFETCH(qint64, msecs);
        QFETCH(QString, address);
        QFETCH(int, flags);
        QFETCH(QString, key);
        _CallHistory call = makeCall(address, msecs, flags);
        QCOMPARE(QString::fromLatin1(call.toHash()), key);
        call.duration = 999;
        call.name = QStringLiteral("other");
        QCOMPARE(QString::fromLatin1(call.toHash()), key);
    }

    void createInsertAndShell()
    {
        const QString path = freshPath();
        {
            LocalCallHistoryDb db(path);
            _CallHistory call = makeCall(QStringLiteral("+4930123"), 1700000000500, 5, 42);
            call.person = QStringLiteral("Ann");
            call.name = QStringLiteral("Ann B");
            call.face_time_data = QByteArray("\x00\x01", 2);
            call.cn = QStringLiteral("DE");
            call.unique_id = QStringLiteral("U-1");
            call.read = 0;
            QCOMPARE(db.insertCallHistory(call), qint64(1));
            call.duration = 7; // same second, address and flags: the stored call
            QCOMPARE(db.insertCallHistory(call), qint64(1));
            QCOMPARE(db.insertCallHistory(makeCall(QStringLiteral("+4930123"), 1700000000000, 4)), qint64(2));
        }
        QCOMPARE(sqliteShell(path, "PRAGMA integrity_check"), QStringLiteral("ok"));
        QCOMPARE(sqliteShell(path, "select group_concat(name) from pragma_table_info('call')"),
            QStringLiteral(
                "_id,address,date,duration,flags,person,hash,name,country_code,network_code,read,assisted,"
                "face_time_data,originalAddress,answered,call_type,availability,device_id,cn,unique_id"));
        QCOMPARE(
            sqliteShell(path,
                "select _id,address,date,duration,flags,person,name,read,hex(face_time_data),cn,unique_id,"
                "answered,call_type from call where _id=1"),
            QStringLiteral("1|+4930123|1700000000|42|5|Ann|Ann B|0|0001|DE|U-1|1|1"));

        LocalCallHistoryDb db(path);
        const QList<_CallHistory> calls = db.callHistories();
        QCOMPARE(calls.size(), 2);
        // Equal dates come in no fixed order.
        const _CallHistory &first = calls[0].id == 1 ? calls[0] : calls[1];
        QCOMPARE(first.date, QDateTime::fromSecsSinceEpoch(1700000000));
        QCOMPARE(first.face_time_data, QByteArray("\x00\x01", 2));
        QCOMPARE(first.read, 0);
        QCOMPARE(first.person, QStringLiteral("Ann"));
        QCOMPARE(db.total(), qint64(2));
        db.deleteCallHistory(2);
        QCOMPARE(db.total(), qint64(1));
    }

    // A call stored without a date reads back without one; a date no calendar can hold, as an
    // archive made elsewhere may store it, is no date either.
    void storedDates_data()
    {
        QTest::addColumn<QString>("stored"); // an SQL expression
        QTest::addColumn<QString>("read"); // Unix seconds, or "none"
        QTest::newRow("NULL") << "NULL"
                              << "none";
        QTest::newRow("1970") << "0"
                              << "0";
        QTest::newRow("before 1970") << "-86400"
                                     << "-86400";
        QTest::newRow("last second of 9999") << "253402300799"
                                             << "253402300799";
        QTest::newRow("first second of 10000") << "253402300800"
                                               << "none";
        QTest::newRow("largest integer") << "9223372036854775807"
                                         << "none";
        QTest::newRow("smallest integer") << "-9223372036854775808"
                                          << "none";
    }

    void storedDates()
    {
        QFETCH(QString, stored);
        QFETCH(QString, read);
        const QString path = freshPath();
        {
            LocalCallHistoryDb db(path);
            _CallHistory undated = makeCall(QStringLiteral("+4930123"), 0, 4);
            undated.date = QDateTime();
            QCOMPARE(db.insertCallHistory(undated), qint64(1));
        }
        QCOMPARE(sqliteShell(path, "select typeof(date) from call"), QStringLiteral("null"));
        QCOMPARE(sqliteShell(path, "update call set date=" + stored + "; select count(*) from call"),
            QStringLiteral("1"));
        LocalCallHistoryDb db(path);
        const QList<_CallHistory> calls = db.callHistories();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].date.isValid() ? QString::number(calls[0].date.toSecsSinceEpoch()) : "none", read);
    }

    // Nothing but the fields every store of calls keeps tells a call without a date from another
    // one of its number and direction, or from one at 1970-01-01 00:00 UTC. A field that a device's
    // call database fills or drops does not make it another call, nor do the read mark and the
    // contact's name. Two such calls that come as two rows of one file (one batch) are two calls
    // all the same, and the same batch again adds nothing.
    void undatedCalls_data()
    {
        QTest::addColumn<QString>("differs"); // the second call's fields that differ, or "1970"
        QTest::addColumn<bool>("firstAt1970"); // the first call at 1970 instead of without a date
        QTest::addColumn<bool>("together"); // both in one batch, as the rows of one file
        QTest::addColumn<bool>("apart"); // two calls, or one
        QTest::newRow("duration") << "duration" << false << false << true;
        QTest::newRow("name") << "name" << false << false << true;
        QTest::newRow("beside one at 1970") << "" << true << false << true;
        QTest::newRow("one at 1970 beside it") << "1970" << false << false << true;
        QTest::newRow("unique identifier") << "unique_id" << false << false << false;
        QTest::newRow("country codes") << "country" << false << false << false;
        QTest::newRow("FaceTime data") << "face_time_data" << false << false << false;
        QTest::newRow("answered") << "answered" << false << false << false;
        QTest::newRow("second generation's own") << "second" << false << false << false;
        QTest::newRow("first generation's own") << "first" << false << false << false;
        QTest::newRow("two rows of one file") << "" << false << true << true;
        QTest::newRow("two rows of one file, two identifiers") << "unique_id" << false << true << true;
        QTest::newRow("two rows of one file, apart anyway") << "duration" << false << true << true;
    }

    void undatedCalls()
    {
        QFETCH(QString, differs);
        QFETCH(bool, firstAt1970);
        QFETCH(bool, together);
        QFETCH(bool, apart);
        _CallHistory first = makeCall(QStringLiteral("+4930123"), 0, 4, 42);
        first.name = QStringLiteral("Ann");
        first.country_code = QStringLiteral("262");
        if (!firstAt1970)
            first.date = QDateTime();
        _CallHistory second = first;
        second.date = QDateTime();
        if (together)
            first.unique_id = QStringLiteral("U-1");
        if (differs == "duration") {
            second.duration = 43;
        } else if (differs == "name") {
            second.name = QStringLiteral("Bob");
        } else if (differs == "unique_id") {
            second.unique_id = QStringLiteral("U-2");
        } else if (differs == "country") {
            second.country_code.clear();
            second.network_code = QStringLiteral("10");
            second.cn = QStringLiteral("de");
        } else if (differs == "face_time_data") {
            second.face_time_data = QByteArray("\x01", 1);
        } else if (differs == "answered") {
            second.answered = 0;
        } else if (differs == "second") {
            second.call_type = 8;
            second.availability = 1;
            second.device_id = QStringLiteral("D-1");
        } else if (differs == "first") {
            second.assisted = 1;
            second.originalAddress = QStringLiteral("030123");
        } else if (differs == "1970") {
            second.date = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
        }

        const QString path = freshPath();
        LocalCallHistoryDb db(path);
        const qint64 secondRow = apart ? 2 : 1;
        if (together) {
            for (int round = 0; round < 2; ++round) {
                db.beginEdit();
                QCOMPARE(db.insertCallHistory(first), qint64(1));
                QCOMPARE(db.insertCallHistory(second), secondRow);
                db.endEdit(true);
            }
        } else {
            QCOMPARE(db.insertCallHistory(first), qint64(1));
            QCOMPARE(db.insertCallHistory(second), secondRow);
            QCOMPARE(db.insertCallHistory(first), qint64(1));
            QCOMPARE(db.insertCallHistory(second), secondRow);
            second.read = 0;
            second.person = QStringLiteral("Someone");
            QCOMPARE(db.insertCallHistory(second), secondRow);
        }
        db.close();
        const QString dates = !apart ? "none"
            : firstAt1970            ? "0,none"
            : differs == "1970"      ? "none,0"
                                     : "none,none";
        QCOMPARE(sqliteShell(path,
                     "select group_concat(d) from (select ifnull(date, 'none') d from call order by _id)"),
            dates);
    }

    // A call and the same call with an identifier of its own come in one batch (a local database's
    // calls saved into another) to an archive that holds the call without one: the identifier is
    // kept whichever comes first, the call without one keeps the row as it was (with the
    // identifier a second-generation phone derived for it, where it has one), and the batch again
    // adds nothing.
    void identifierKeptInEitherOrder_data()
    {
        QTest::addColumn<bool>("identifiedFirst");
        QTest::addColumn<bool>("derived");
        QTest::newRow("identified first") << true << false;
        QTest::newRow("identified second") << false << false;
        QTest::newRow("identified first, a derived identifier held") << true << true;
    }

    void identifierKeptInEitherOrder()
    {
        QFETCH(bool, identifiedFirst);
        QFETCH(bool, derived);
        _CallHistory plain = makeCall(QStringLiteral("+4930123"), 1500000000000, 4, 42);
        if (derived)
            plain.unique_id = derivedCallId(plain.toHash());
        _CallHistory identified = plain;
        identified.unique_id = QStringLiteral("U-1");
        const QString path = freshPath();
        LocalCallHistoryDb db(path);
        db.insertCallHistory(plain);
        const QList<_CallHistory> batch = identifiedFirst ? QList<_CallHistory> { identified, plain }
                                                          : QList<_CallHistory> { plain, identified };
        for (int round = 0; round < 2; ++round) {
            db.beginEdit();
            for (const _CallHistory &call : batch)
                db.insertCallHistory(call);
            db.endEdit(true);
        }
        db.close();
        QCOMPARE(
            sqliteShell(path,
                "select group_concat(id) from (select ifnull(nullif(unique_id, ''), 'none') id from call "
                "order by _id)"),
            (derived ? plain.unique_id : QStringLiteral("none")) + QStringLiteral(",U-1"));
    }

    // Two connections add the same call at the same moment outside a batch: another program's write
    // lock holds both back until each has met it, so that neither has written when the other looks.
    void twoConnectionsAddingOneCall_data()
    {
        QTest::addColumn<QString>("uniqueId");
        QTest::newRow("call without an identifier") << QString();
        QTest::newRow("call with an identifier of its own") << QStringLiteral("U-7");
    }

    void twoConnectionsAddingOneCall()
    {
        QFETCH(QString, uniqueId);
        const QString path = freshPath();
        _CallHistory call = makeCall(QStringLiteral("+4930777"), 1600000000000, 4, 30);
        call.unique_id = uniqueId;
        LocalCallHistoryDb first(path);
        LocalCallHistoryDb second(path);
        QCOMPARE(first.total() + second.total(), qint64(0));
        qint64 rows[2] = { 0, 0 };
        QString errors[2];
        {
            LockHolder lock(path, QStringLiteral("BEGIN IMMEDIATE"), LockHolder::PastTheWait);
            QVERIFY(lock.held());
            std::thread adding[2];
            LocalCallHistoryDb *archives[2] = { &first, &second };
            for (int i = 0; i < 2; ++i) {
                adding[i] = std::thread([&, i] {
                    try {
                        rows[i] = archives[i]->insertCallHistory(call);
                    } catch (const std::exception &e) {
                        errors[i] = g_errorText(e);
                    }
                });
            }
            for (int tries = 0; lock.waits() < 2 && tries < 100000; ++tries)
                QThread::msleep(1);
            const int waits = lock.waits();
            lock.release();
            for (std::thread &thread : adding)
                thread.join();
            QCOMPARE(waits, 2);
        }
        QCOMPARE(errors[0] + errors[1], QString());
        QCOMPARE(rows[0], rows[1]);
        QCOMPARE(sqliteShell(path, "select count(*) from call"), QStringLiteral("1"));
    }

    // Archives of earlier builds keyed a call without a date as one at 1970 with nothing else of
    // it, and later with fields that a trip through a device's call database fills or drops, so
    // that the trip left a second row. Once the archive is opened, such a call is found again from
    // whichever store it comes, and no longer stands for another; rows already there all stay.
    void undatedCallOfAnEarlierBuild_data()
    {
        QTest::addColumn<int>("version"); // the archive's user_version
        QTest::newRow("keyed as at 1970") << 0;
        QTest::newRow("keyed with every field") << 1;
    }

    void undatedCallOfAnEarlierBuild()
    {
        QFETCH(int, version);
        const QString path = freshPath();
        _CallHistory undated = makeCall(QStringLiteral("+4930123"), 0, 4, 42);
        undated.date = QDateTime();
        undated.country_code = QStringLiteral("262");
        // The same call as the second generation gives it back.
        _CallHistory trip = undated;
        trip.country_code.clear();
        trip.cn = QStringLiteral("de");
        trip.unique_id = QStringLiteral("8B9E33C5-7A10-2D6F-0C41-5B0E7E12A9F4");
        QString fixture;
        if (version == 0) {
            // The first layout, as the earliest builds made it.
            QFile script(QStringLiteral(":res/local_callhistory_db.sql"));
            QVERIFY(script.open(QIODevice::ReadOnly));
            fixture = QString::fromUtf8(script.readAll())
                + "insert into call(address,date,duration,flags,person,hash) "
                  "values('+4930123',NULL,42,4,NULL,'"
                + formerUndatedKey(QStringLiteral("+4930123"), 4) + "');";
        } else {
            // Every column; the call, and the second row the trip through the second generation left.
            QCOMPARE(LocalCallHistoryDb(path).total(), qint64(0));
            const QString insert
                = QStringLiteral("insert into call(address,date,duration,flags,country_code,cn,"
                                 "unique_id,hash) values('+4930123',NULL,42,4,%1,%2,%3,'%4');");
            fixture = insert.arg("'262'", "NULL", "NULL", formerKey(undated))
                + insert.arg("NULL", "'de'", "'" + trip.unique_id + "'", formerKey(trip))
                + "PRAGMA user_version=1;";
        }
        QCOMPARE(sqliteShell(path, fixture + "select count(*) from call where date is null;"),
            QString::number(version + 1));
        LocalCallHistoryDb db(path);
        QCOMPARE(db.insertCallHistory(undated), qint64(1));
        // By its identifier, the row the earlier trip left where there is one.
        QCOMPARE(db.insertCallHistory(trip), qint64(version + 1));
        _CallHistory longer = undated;
        longer.duration = 43;
        QCOMPARE(db.insertCallHistory(longer), qint64(version + 2));
        QCOMPARE(db.insertCallHistory(makeCall(QStringLiteral("+4930123"), 0, 4, 42)), qint64(version + 3));
        QCOMPARE(db.total(), qint64(version + 3));
        db.close();
        // The change is made once: a later opening finds nothing to do.
        QCOMPARE(sqliteShell(path, "PRAGMA user_version"), QStringLiteral("3"));
        LocalCallHistoryDb again(path);
        QCOMPARE(again.insertCallHistory(undated), qint64(1));
    }

    // An archive of the earlier build that cannot take the change for now, nor the columns later
    // builds added where it lacks them, reads every call it holds, as it is; it takes no call
    // beside one it has not re-keyed, and a change refused says why; a later opening makes the
    // change.
    void earlierBuildThatCannotBeChanged_data()
    {
        testsupport::WriteFault::addRows({ QStringLiteral("every column"), QStringLiteral("first layout") });
    }

    void earlierBuildThatCannotBeChanged()
    {
        QFETCH(int, fault);
        QFETCH(QString, reason);
        QFETCH(QString, layout);
        testsupport::WriteFault place { testsupport::WriteFault::Kind(fault) };
        if (!place.isValid())
            QSKIP(qPrintable(place.skipReason()));
        const QString path = place.folder() + QStringLiteral("/calls.db");
        _CallHistory undated;
        QString earlier = writeEarlierBuildArchive(path, undated);
        if (layout == QLatin1String("first layout")) {
            for (const char *column : { "name", "country_code", "network_code", "read", "assisted",
                     "face_time_data", "originalAddress", "answered", "call_type", "availability",
                     "device_id", "cn", "unique_id" })
                earlier += QStringLiteral("ALTER TABLE call DROP COLUMN %1;").arg(QLatin1String(column));
        }
        QCOMPARE(sqliteShell(path, earlier + "select count(*) from pragma_table_info('call');"),
            layout == QLatin1String("first layout") ? QStringLiteral("7") : QStringLiteral("20"));
        const QByteArray before = testsupport::readFile(path);
        if (!place.apply(path))
            QSKIP(qPrintable(place.skipReason()));

        const QRegularExpression logged(QStringLiteral("calls\\.db: read as it is .*") + reason);
        QTest::ignoreMessage(QtWarningMsg, logged);
        QCOMPARE(LocalCallHistoryDb(path).total(), qint64(2));
        LocalCallHistoryDb db(path);
        QTest::ignoreMessage(QtWarningMsg, logged);
        const QList<_CallHistory> calls = db.callHistories();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0].address, QStringLiteral("+4930999"));
        QCOMPARE(calls[0].duration, 7);
        QCOMPARE(calls[1].address, QStringLiteral("+4930123"));
        QCOMPARE(calls[1].duration, 42);
        QVERIFY(!calls[1].date.isValid());
        // A column the archive lacks reads as the column once added would.
        QCOMPARE(calls[1].answered, 1);
        QCOMPARE(calls[1].call_type, 1);
        QCOMPARE(calls[1].availability, 0);
        // Room again, or the folder writable, while the archive is open: the undated call under its
        // new key would be a second row of the same call. The user reads why the archive takes no
        // change, not the read-only state it was opened in for that reason.
        place.lift();
        const std::function<void()> changes[]
            = { [&] { db.deleteCallHistory(calls[0].id); }, [&] { db.insertCallHistory(undated); } };
        for (const auto &change : changes) {
            try {
                change();
                QFAIL("an archive kept as it is was changed");
            } catch (const std::runtime_error &e) {
                QVERIFY2(g_errorText(e).contains(reason), qPrintable(g_errorText(e)));
                QVERIFY2(g_errorText(e).contains(QStringLiteral("calls.db")), qPrintable(g_errorText(e)));
            }
        }
        db.close();
        QCOMPARE(testsupport::readFile(path), before);

        LocalCallHistoryDb again(path);
        QCOMPARE(again.insertCallHistory(undated), qint64(2));
        QCOMPARE(again.total(), qint64(2));
        QCOMPARE(sqliteShell(path, "PRAGMA user_version; select count(*) from pragma_table_info('call');"),
            QStringLiteral("3\n20"));
    }

    void currentArchiveThatCannotBeChanged_data() { testsupport::WriteFault::addRows(); }

    // An archive that needs no change to be read, on a place that takes none: the user reads which
    // file cannot be changed and why, the archive keeps its calls, and the change goes in once the
    // place takes it.
    void currentArchiveThatCannotBeChanged()
    {
        QFETCH(int, fault);
        QFETCH(QString, reason);
        testsupport::WriteFault place { testsupport::WriteFault::Kind(fault) };
        if (!place.isValid())
            QSKIP(qPrintable(place.skipReason()));
        const QString path = place.folder() + QStringLiteral("/calls.db");
        _CallHistory call;
        call.address = QStringLiteral("+4930123");
        call.date = QDateTime::fromSecsSinceEpoch(1600000000);
        call.duration = 42;
        call.flags = 4;
        {
            LocalCallHistoryDb made(path);
            made.insertCallHistory(call);
            call.date = call.date.addSecs(60);
            made.insertCallHistory(call);
        }
        const QByteArray before = testsupport::readFile(path);
        if (!place.apply(path))
            QSKIP(qPrintable(place.skipReason()));

        LocalCallHistoryDb db(path);
        const QList<_CallHistory> calls = db.callHistories();
        QCOMPARE(calls.size(), 2);
        try {
            db.deleteCallHistory(calls[0].id);
            QFAIL("a call was deleted from a place that takes no change");
        } catch (const std::runtime_error &e) {
            QVERIFY2(g_errorText(e)
                    == QStringLiteral("%1 cannot be changed: %2.")
                           .arg(QDir::toNativeSeparators(path), reason),
                qPrintable(g_errorText(e)));
        }
        db.close();
        place.lift();
        QCOMPARE(testsupport::readFile(path), before);
        db.deleteCallHistory(calls[0].id);
        QCOMPARE(db.total(), qint64(1));
    }

    // Another connection holds a lock on the archive while it opens and would make its one-time
    // change: the change waits for no lock, so the archive reads as it is, waiting only where the
    // lock keeps out reads too (an exclusive one), and the next use after the lock makes the change.
    void lockedForAMoment_data()
    {
        QTest::addColumn<QString>("begin");
        // Let go when the reading waits for it, where it does.
        QTest::addColumn<bool>("releasedWhileWaiting");
        QTest::newRow("write lock") << "BEGIN IMMEDIATE" << true;
        QTest::newRow("exclusive lock") << "BEGIN EXCLUSIVE" << true;
        QTest::newRow("held past the wait") << "BEGIN IMMEDIATE" << false;
        // Only the commit waits for another program's read.
        QTest::newRow("read") << LockHolder::kRead << true;
        QTest::newRow("read held past the wait") << LockHolder::kRead << false;
    }

    void lockedForAMoment()
    {
        QFETCH(QString, begin);
        QFETCH(bool, releasedWhileWaiting);
        const QString path = freshPath();
        _CallHistory undated;
        const QString earlier = writeEarlierBuildArchive(path, undated);
        QCOMPARE(sqliteShell(path, earlier + "select count(*) from call;"), QStringLiteral("2"));

        LockHolder lock(
            path, begin, releasedWhileWaiting ? LockHolder::WhenWaitedFor : LockHolder::PastTheWait);
        QVERIFY(lock.held());
        LocalCallHistoryDb db(path);
        const bool readWaits = begin == QLatin1String("BEGIN EXCLUSIVE");
        // A lock that also keeps reads out is met by the opening's first read, which waits for it:
        // one let go then is gone before the change, which is made there and then.
        if (!(readWaits && releasedWhileWaiting)) {
            QTest::ignoreMessage(QtWarningMsg,
                qPrintable(QDir::toNativeSeparators(path)
                    + QStringLiteral(": read as it is until a later opening can change it: another "
                                     "program is using it (")
                    + QDir::toNativeSeparators(path)
                    + QStringLiteral(" cannot be changed: another program is using it.)")));
        }
        try {
            QCOMPARE(db.callHistories().size(), 2);
        } catch (const std::runtime_error &e) {
            QFAIL(qPrintable(g_errorText(e)));
        }
        const bool heldAfterReading = lock.held();
        lock.release();
        try {
            db.deleteCallHistory(1);
            QCOMPARE(db.insertCallHistory(undated), qint64(2));
        } catch (const std::runtime_error &e) {
            QFAIL(qPrintable(g_errorText(e)));
        }
        QCOMPARE(db.total(), qint64(1));
        QCOMPARE(sqliteShell(path, "PRAGMA user_version"), QStringLiteral("3"));
        QCOMPARE(lock.waitedFor(), readWaits);
        QCOMPARE(heldAfterReading, !(readWaits && releasedWhileWaiting));
    }

    void batchUnderLock_data()
    {
        QTest::addColumn<QString>("begin");
        QTest::addColumn<int>("release");
        QTest::addColumn<bool>("held"); // the archive holds the call without the identifier it brings
        QTest::newRow("write lock of a moment")
            << "BEGIN IMMEDIATE" << int(LockHolder::AfterAMoment) << false;
        QTest::newRow("write lock held past the wait")
            << "BEGIN IMMEDIATE" << int(LockHolder::PastTheWait) << false;
        QTest::newRow("exclusive lock held past the wait")
            << "BEGIN EXCLUSIVE" << int(LockHolder::PastTheWait) << false;
        QTest::newRow("read held past the wait")
            << LockHolder::kRead << int(LockHolder::PastTheWait) << false;
        QTest::newRow("identifier into a held row, write lock held past the wait")
            << "BEGIN IMMEDIATE" << int(LockHolder::PastTheWait) << true;
        QTest::newRow("identifier into a held row, read held past the wait")
            << LockHolder::kRead << int(LockHolder::PastTheWait) << true;
    }

    // A batch reads before it writes (whether the call is held), where SQLite refuses a deferred
    // transaction the write lock at once: the batch waits for another program's lock from its
    // start. Past the wait the user reads which file and why, the batch is over, with nothing of it
    // kept or locked (also when its caller does not roll back), and the next batch goes in.
    void batchUnderLock()
    {
        QFETCH(QString, begin);
        QFETCH(int, release);
        QFETCH(bool, held);
        const QString path = freshPath();
        _CallHistory call;
        call.address = QStringLiteral("+4930555");
        call.date = QDateTime::fromSecsSinceEpoch(1600000000);
        call.duration = 30;
        call.flags = 4;
        {
            LocalCallHistoryDb made(path);
            QCOMPARE(made.total(), qint64(0));
            if (held) {
                made.insertCallHistory(call);
                call.unique_id = QStringLiteral("U-1");
            }
        }
        const qint64 before = held ? 1 : 0;
        LocalCallHistoryDb db(path);
        QCOMPARE(db.total(), before);
        const auto batch = [&] {
            db.beginEdit();
            db.insertCallHistory(call);
            db.endEdit(true);
        };
        {
            LockHolder lock(path, begin, LockHolder::Release(release));
            QVERIFY(lock.held());
            try {
                batch();
                QCOMPARE(release, int(LockHolder::AfterAMoment));
            } catch (const std::runtime_error &e) {
                QVERIFY2(g_errorText(e)
                        == QDir::toNativeSeparators(path)
                            + QStringLiteral(" cannot be changed: another program is using it."),
                    qPrintable(g_errorText(e)));
                QCOMPARE(release, int(LockHolder::PastTheWait));
                if (begin != QLatin1String("BEGIN EXCLUSIVE"))
                    QCOMPARE(sqliteShell(path, "select count(*), count(nullif(unique_id, '')) from call"),
                        QStringLiteral("%1|0").arg(before));
            }
            QVERIFY(lock.waitedFor());
            QCOMPARE(lock.waits(), 1);
        }
        if (release == int(LockHolder::PastTheWait)) {
            QCOMPARE(db.total(), before);
            batch();
        }
        db.close();
        QCOMPARE(sqliteShell(path, "select address, duration from call"), QStringLiteral("+4930555|30"));
        QCOMPARE(sqliteShell(path, "select unique_id from call"), call.unique_id);
    }

    void upgradeOfTheFirstLayout()
    {
        const QString path = freshPath();
        QFile script(QStringLiteral(":res/local_callhistory_db.sql"));
        QVERIFY(script.open(QIODevice::ReadOnly));
        // Two rows of an old archive; the flags 6 and 7 of old builds read as none.
        QCOMPARE(
            sqliteShell(path,
                QString::fromUtf8(script.readAll())
                    + "insert into call(address,date,duration,flags,person,hash) "
                      "values('a',-100000000,1,6,'P','h1');"
                      "insert into call(address,date,duration,flags,person,hash) "
                      "values('b',4102444800,2,8,NULL,'h2');"
                      "insert into call(address,date,duration,flags,person,hash) values('c',5,3,7,NULL,'h3');"
                      "select count(*) from call;"),
            QStringLiteral("3"));
        LocalCallHistoryDb db(path);
        const QList<_CallHistory> calls = db.callHistories();
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls[0].address, QStringLiteral("b"));
        QCOMPARE(calls[0].flags, 8);
        QCOMPARE(calls[0].date, QDateTime::fromSecsSinceEpoch(4102444800));
        QCOMPARE(calls[2].address, QStringLiteral("a"));
        QCOMPARE(calls[2].flags, 0);
        QCOMPARE(calls[2].date, QDateTime::fromSecsSinceEpoch(-100000000));
        QCOMPARE(calls[1].flags, 0);
        for (const _CallHistory &call : calls) {
            QCOMPARE(call.answered, 1);
            QCOMPARE(call.call_type, 1);
            QCOMPARE(call.availability, 0);
            QCOMPARE(call.read, 0);
            QCOMPARE(call.assisted, 0);
        }
        // A call read as none is the call stored with 6 or 7, whichever key an earlier build gave it.
        for (const _CallHistory &none : { calls[1], calls[2] })
            QCOMPARE(db.insertCallHistory(none), none.id);
        QCOMPARE(db.total(), qint64(3));
        db.close();
        QCOMPARE(sqliteShell(path, "select count(*) from pragma_table_info('call')"), QStringLiteral("20"));

        // An archive with every column opens without a statement: its schema text stays as it was.
        const QString before = sqliteShell(path, "select sql from sqlite_master");
        LocalCallHistoryDb again(path);
        again.open();
        again.close();
        QCOMPARE(sqliteShell(path, "select sql from sqlite_master"), before);
    }

    void totalOnMissingAndUnreadable()
    {
        const QString path = freshPath();
        QCOMPARE(LocalCallHistoryDb(path).total(), qint64(0));
        QVERIFY(QFile::exists(path));
        testsupport::writeFile(path, QByteArray(2048, 'c'));
        QCOMPARE(LocalCallHistoryDb(path).total(), _LocalDbStat::uncounted);
        LocalCallHistoryDb db(path);
        QVERIFY_EXCEPTION_THROWN(db.callHistories(), std::runtime_error);
        db.deleteDbFile();
        QVERIFY(g_databaseNotMade(path));
        QCOMPARE(db.callHistories().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLocalCallHistoryDb)
#include "tst_localcallhistorydb.moc"
