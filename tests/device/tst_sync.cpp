/*
 * Tests the device sync wrappers against a simulated device: loading every record of a data class
 * in batches, sending records and reading back the device's identifiers for them, a device that
 * announces readiness by itself, how each failing step words its error, and steps on a holder that
 * has no client. Each test starts a SimDevice, runs the wrappers through a Session, and checks the
 * results against the store plist the simulator keeps for each device and data class. The wrappers
 * must be called in order. A session starts first. It then either asks for all records and reads
 * batches until none remain, or announces the computer's changes, sends them and finishes. Faults
 * are armed through simulator commands before the session starts, so the step they target meets
 * them.
 */
#include "common/SimDevice.h"
#include "common/TestSupport.h"
#include "device/iDevice.h"
#include "device/mobiledevice_sync.h"

#include <QDateTime>
#include <QTest>
#include <functional>
#include <stdexcept>

using namespace testsupport;

namespace {

// A sync session as the device workers run it: the client is freed on every way out.
struct Session {
    // Filled by mobiledevice_sync_start_throw; its client stays null when the start fails before
    // one exists.
    mobiledevice_sync_client holder;
    ~Session()
    {
        // The destructor also runs on the early return a failed QVERIFY makes, so every way out of
        // a test frees the client.
        if (holder.client)
            mobilesync_client_free(holder.client);
    }
};

// Each call stamps the context with the current time in ISO format, so two sessions never share a
// stale stamp.
_mobiledevice_sync_ctx context(const QString &dataClass)
{
    // The first argument names the data class the session syncs, such as com.apple.Notes.
    return _mobiledevice_sync_ctx(
        dataClass, QStringLiteral("---"), QDateTime::currentDateTime().toString(Qt::ISODate));
}

// The text of the error a step raises, or "" when it raises none.
QString raised(const std::function<void()> &step)
{
    // Only std::runtime_error is turned into text; any other exception leaves the test function.
    try {
        step();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    // An empty result means the step finished without raising, which is what STEP checks.
    return QString();
}

// The records of the device's store of a data class.
PlistCFType store(SimDevice &sim, const QString &udid, const QString &dataClass)
{
    // For udid X and com.apple.Notes the path is <statePath>/devices/X/sync/com.apple.Notes.plist.
    const PlistCFType root
        = PlistCFType::createCFPropertyListFromFile(sim.statePath() + QStringLiteral("/devices/") + udid
            + QStringLiteral("/sync/") + dataClass + QStringLiteral(".plist"));
    // Only the Records entry is returned: a dictionary keyed by record identifier, which the tests
    // count and look up.
    return PlistCFType::clone(root.get(QStringLiteral("Records")));
}

// Restarts the simulator with the device's "SyncReadyDelay": the seconds of the computer's silence
// after a session start before the device announces on its own that it is ready for changes.
bool setReadyDelay(SimDevice &sim, const QString &udid, double seconds)
{
    // The simulator is stopped before its device description is rewritten and is started again
    // afterwards, so the new delay takes effect.
    sim.stop();
    const QString description
        = sim.statePath() + QStringLiteral("/devices/") + udid + QStringLiteral("/device.plist");
    // The rest of the device description is kept; only SyncReadyDelay is set.
    PlistCFType settings = PlistCFType::createCFPropertyListFromFile(description);
    settings.put(QStringLiteral("SyncReadyDelay"), PlistCFType::createCFNumberDouble(seconds));
    QFile file(description);
    // On an open or write failure this returns false and the simulator stays stopped.
    if (!file.open(QIODevice::WriteOnly)
        || file.write(settings.CFPropertyListToBytes(CFPropertyListXMLFormat)) <= 0)
        return false;
    file.close();
    // The result is whether the simulator came up again with the new setting.
    return sim.start();
}

// Builds a minimal note record: its entity name, the given subject, and a fixed body.
PlistCFType note(const QString &subject)
{
    PlistCFType record = PlistCFType::createCFDictionary();
    // The entity name key tells the device which kind of record this dictionary holds.
    record.put(QStringLiteral("com.apple.syncservices.RecordEntityName"),
        PlistCFType::createCFString(QStringLiteral("com.apple.notes.Note")));
    record.put(QStringLiteral("subject"), PlistCFType::createCFString(subject));
    record.put(QStringLiteral("content"), PlistCFType::createCFString(QStringLiteral("<div>text</div>")));
    return record;
}

// Turns (identifier, record) pairs into the dictionary the send step takes. Negative identifiers
// such as "-1" are ones the device replaces, as sendRecords shows.
PlistCFType entities(const QList<QPair<QString, PlistCFType>> &records)
{
    PlistCFType dictionary = PlistCFType::createCFDictionary();
    for (const auto &record : records)
        dictionary.put(record.first, PlistCFType::clone(record.second));
    return dictionary;
}

} // namespace

// A step that must not raise: its text becomes the failure message.
#define STEP(statement)                                                                                      \
    do {                                                                                                     \
        const QString error_ = raised([&] { statement; });                                                   \
        QVERIFY2(error_.isEmpty(), qPrintable(error_));                                                      \
    } while (false)

// Each test builds its own simulator, so rows and tests do not share device state.
class TestSync : public QObject {
    Q_OBJECT

private slots:
    // home must be valid before any test runs, since every test works under it.
    void initTestCase() { QVERIFY(home.isValid()); }

    // Each row pairs a data class with the short name the tethered switch takes.
    void loadAllRecords_data()
    {
        QTest::addColumn<QString>("dataClass");
        QTest::addColumn<QString>("shortName");
        QTest::newRow("contacts") << "com.apple.Contacts"
                                  << "Contacts";
        QTest::newRow("calendars") << "com.apple.Calendars"
                                   << "Calendars";
        QTest::newRow("notes") << "com.apple.Notes"
                               << "Notes";
        QTest::newRow("bookmarks") << "com.apple.Bookmarks"
                                   << "Bookmarks";
    }

    // Tethered switch, start, ask for all records, batches until the last; no finish.
    void loadAllRecords()
    {
        QFETCH(QString, dataClass);
        QFETCH(QString, shortName);
        SimDevice sim;
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        const QString udid = QLatin1String(simdev::NEW);
        const PlistCFType expected = store(sim, udid, dataClass);
        // An empty store would make the identifier and batch counts pass trivially.
        QVERIFY(expected.dict_size() > 0);

        // Passing false lets the start go ahead; the failures test passes true and the start is
        // refused.
        QVERIFY(mobiledevice_sync_set_tethered_throw(udid, shortName, false));
        Session session;
        STEP(mobiledevice_sync_start_throw(udid, context(dataClass), session.holder));
        // A set client shows the start completed its handshake.
        QVERIFY(session.holder.client);
        STEP(mobiledevice_sync_start_recv_all_records_throw(session.holder));
        QStringList identifiers;
        int batches = 0;
        bool more = true;
        PlistCFType actions;
        // record_next returns whether more batches follow, so the final batch is still read before
        // the loop ends.
        while (more) {
            PlistCFType batch;
            // The actions are taken for the first batch only; the others' are freed.
            STEP(more = mobiledevice_sync_record_next_throw(
                     session.holder, batch, batches == 0 ? &actions : nullptr));
            // Every batch, including the last, is a dictionary of identifier to record.
            QVERIFY(batch.isCFDictionary());
            for (const PlistCFType &key : batch.dict_keys())
                identifiers << key.CFStringQString();
            ++batches;
        }
        // The identifiers gathered across all batches must match the store's count exactly.
        QCOMPARE(identifiers.size(), expected.dict_size());
        // Each identifier must name a dictionary record in the store, so no batch holds one the
        // device does not keep. With five records per batch, 12 records give (12 + 4) / 5 = 3
        // batches.
        for (const QString &identifier : identifiers)
            QVERIFY2(expected.get(identifier).isCFDictionary(), qPrintable(identifier));
        // Batches of five records.
        QCOMPARE(batches, (expected.dict_size() + 4) / 5);
        // Only the first batch's actions were kept, and they must carry the entity names array.
        QVERIFY(actions.get(QStringLiteral("SyncDeviceLinkEntityNamesKey")).isCFArray());
    }

    // Start, the announcement right after it, batches with the device's remapping, finish.
    void sendRecords()
    {
        SimDevice sim;
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        const QString udid = QLatin1String(simdev::NEW);
        const QString notes = QStringLiteral("com.apple.Notes");
        // Counted before the session, to show after finish that exactly two records were added.
        const int before = store(sim, udid, notes).dict_size();

        Session session;
        STEP(mobiledevice_sync_start_throw(udid, context(notes), session.holder));
        // The computer announces its changes before any send.
        STEP(mobiledevice_sync_start_send_to_device_throw(session.holder));
        PlistCFType first;
        // The send returns the device's remapping: temporary identifier to device identifier.
        STEP(first = mobiledevice_sync_send_throw(session.holder,
                 entities({ { "-1", note(QStringLiteral("Tide tables")) },
                     { "-2", note(QStringLiteral("Boat")) } }),
                 false, PlistCFType()));
        // One entry for each of the two records sent.
        QCOMPARE(first.dict_size(), 2);
        const QString tide = first.get(QStringLiteral("-1")).CFStringQString();
        // The device's identifier for a note begins with ModernNote/.
        QVERIFY2(tide.startsWith(QLatin1String("ModernNote/")), qPrintable(tide));
        // The two notes get distinct identifiers.
        QVERIFY(first.get(QStringLiteral("-2")).CFStringQString() != tide);
        // A record sent under its device identifier is changed in place: nothing to remap.
        PlistCFType actions = PlistCFType::createCFDictionary();
        // An empty entity names array goes with the second send.
        actions.put(QStringLiteral("SyncDeviceLinkEntityNamesKey"), PlistCFType::createCFArray());
        PlistCFType second;
        STEP(second = mobiledevice_sync_send_throw(
                 session.holder, entities({ { tide, note(QStringLiteral("Tides")) } }), false, actions));
        // A null result means no remapping came back.
        QVERIFY(!second.ref());
        // Only the finish stores what was sent; the failures test shows that nothing stays without
        // it.
        STEP(mobiledevice_sync_send_finish_throw(session.holder));

        const PlistCFType records = store(sim, udid, notes);
        // Two records were added: "Tides" replaced "Tide tables" under the same identifier.
        QCOMPARE(records.dict_size(), before + 2);
        // The record changed in place now has the second send's subject.
        QCOMPARE(records.get(tide).get(QStringLiteral("subject")).CFStringQString(), QStringLiteral("Tides"));
    }

    // A device that announces on its own that it is ready (the computer was silent after the
    // start) still gets the changes and answers them.
    void deviceReadyFirst()
    {
        SimDevice sim;
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        const QString udid = QLatin1String(simdev::NEW);
        // A delay of zero makes the device announce readiness as soon as the session starts.
        QVERIFY2(setReadyDelay(sim, udid, 0), qPrintable(sim.error()));

        Session session;
        STEP(mobiledevice_sync_start_throw(udid, context(QStringLiteral("com.apple.Notes")), session.holder));
        // The 200 ms pause lets the device's announcement arrive before the computer's own.
        QTest::qWait(200);
        STEP(mobiledevice_sync_start_send_to_device_throw(session.holder));
        PlistCFType remap;
        STEP(remap = mobiledevice_sync_send_throw(
                 session.holder, entities({ { "-7", note(QStringLiteral("Late")) } }), false, PlistCFType()));
        // The temporary identifier is still remapped when the device spoke first.
        QVERIFY(remap.get(QStringLiteral("-7")).isCFString());
        STEP(mobiledevice_sync_send_finish_throw(session.holder));
    }

    // Rows give a setup command, the step that fails, and the start of the error text.
    void failures_data()
    {
        // Empty setup arms nothing; "tethered off" goes through the tethered switch, and anything
        // else is a simulator command.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("failingStep");
        QTest::addColumn<QString>("text");
        // A device the multiplexer does not list is one that was unplugged: the start did nothing,
        // and says no more than the other device jobs do.
        QTest::newRow("device not known")
            << ""
            << "start unknown"
            << "The device was disconnected. Connect it again and try once more.";
        // Texts ending in "return " are prefixes; the number after them is not compared.
        QTest::newRow("service refused") << "cut NEW com.apple.mobilesync 0 drop 1"
                                         << "start"
                                         << "mobiledevice_sync_start_throw: start service failed. return ";
        QTest::newRow("session refused")
            << "sync-fault NEW com.apple.Notes start refuse 1"
            << "start"
            << "mobiledevice_sync_start_throw: start failed. return -7. The device "
               "refused to sync Notes.";
        QTest::newRow("tethered sync off")
            << "tethered off"
            << "start"
            << "mobiledevice_sync_start_throw: start failed. return -7. Notes are "
               "synced with another service on this device.";
        QTest::newRow("session cancelled")
            << "sync-fault NEW com.apple.Notes start cancel 1"
            << "start"
            << "mobiledevice_sync_start_throw: start failed. return -8. The device "
               "cancelled the sync.";
        QTest::newRow("request on a dropped link")
            << "sync-fault NEW com.apple.Notes ready drop 1"
            << "all records"
            << "mobilesync_get_all_records_from_device failed. return ";
        QTest::newRow("batch cancelled") << "sync-fault NEW com.apple.Notes records cancel 1"
                                         << "next"
                                         << "mobilesync_receive_changes failed. return -8.";
        QTest::newRow("announcement on a dropped link")
            << "sync-fault NEW com.apple.Notes ready drop 1"
            << "ready"
            << "mobilesync_ready_to_send_changes_from_computer failed. "
               "return ";
        // No fault is armed here: the records themselves are an array, not a dictionary.
        QTest::newRow("records not a dictionary") << ""
                                                  << "send array"
                                                  << "mobilesync_send_changes failed. return -1.";
        QTest::newRow("remapping cancelled") << "sync-fault NEW com.apple.Notes send cancel 1"
                                             << "send"
                                             << "mobilesync_remap_identifiers failed. return -8.";
        QTest::newRow("finish cancelled") << "sync-fault NEW com.apple.Notes finish cancel 1"
                                          << "finish"
                                          << "mobilesync_finish failed. return -8.";
    }

    // Every step names itself and the library's result; the session is abandoned after it.
    void failures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, failingStep);
        QFETCH(QString, text);
        SimDevice sim;
        QVERIFY2(sim.isReady(), qPrintable(sim.error()));
        const QString udid = QLatin1String(simdev::NEW);
        const QString notes = QStringLiteral("com.apple.Notes");
        const int before = store(sim, udid, notes).dict_size();
        // This setup turns tethered sync off through the wrapper, not through the simulator.
        if (setup == QLatin1String("tethered off"))
            QVERIFY(mobiledevice_sync_set_tethered_throw(udid, QStringLiteral("Notes"), true));
        else if (!setup.isEmpty())
            QVERIFY2(sim.ok(setup), qPrintable(setup));
        // The device drops the link when the computer stays silent after the start.
        const bool silentAfterStart = setup.contains(QLatin1String(" ready drop"));
        // These rows need a short ready delay so the device drops a silent link.
        if (silentAfterStart) {
            QVERIFY2(setReadyDelay(sim, udid, 0.2), qPrintable(sim.error()));
            // The fault is armed again because the restart in setReadyDelay came after the first
            // arming.
            QVERIFY2(sim.ok(setup), qPrintable(setup));
        }

        Session session;
        // A row targets an identifier no attached device has.
        const QString startId
            = failingStep == QLatin1String("start unknown") ? QStringLiteral("00000000-0000") : udid;
        QString error
            = raised([&] { mobiledevice_sync_start_throw(startId, context(notes), session.holder); });
        if (failingStep == QLatin1String("start unknown")) {
            // For an unknown device the whole text must match, and no client may exist.
            QCOMPARE(error, text);
            QVERIFY(!session.holder.client);
            return;
        }
        // Other start failures match by prefix and must end with a period.
        if (failingStep.startsWith(QLatin1String("start"))) {
            QVERIFY2(error.startsWith(text), qPrintable(error));
            QVERIFY(error.endsWith(QLatin1Char('.')));
            return;
        }
        // For later-step rows the start must succeed; the simulator's log tail explains it if not.
        QVERIFY2(error.isEmpty(), qPrintable(error + sim.logTail()));
        // 600 ms exceeds the 0.2 s delay, so the link is gone before the next step.
        if (silentAfterStart)
            QTest::qWait(600);

        // The receive road: the request, then batches until none remain or one raises.
        if (failingStep == QLatin1String("all records") || failingStep == QLatin1String("next")) {
            error = raised([&] {
                mobiledevice_sync_start_recv_all_records_throw(session.holder);
                PlistCFType batch;
                while (mobiledevice_sync_record_next_throw(session.holder, batch, nullptr)) { }
            });
        } else {
            // The send road runs through to the finish, so the failing step is whichever raises
            // first.
            error = raised([&] {
                mobiledevice_sync_start_send_to_device_throw(session.holder);
                PlistCFType records = failingStep == QLatin1String("send array")
                    ? PlistCFType::createCFArray()
                    : entities({ { "-1", note(QStringLiteral("Lost")) } });
                mobiledevice_sync_send_throw(session.holder, records, false, PlistCFType());
                mobiledevice_sync_send_finish_throw(session.holder);
            });
        }
        // The first step that raises decides the text; later steps never run.
        QVERIFY2(error.startsWith(text), qPrintable(error + sim.logTail()));
        QVERIFY(error.endsWith(QLatin1Char('.')));
        // What the computer sent is not kept without the finish.
        QCOMPARE(store(sim, udid, notes).dict_size(), before);
    }

    // Steps with a holder whose start failed before the client existed do nothing.
    void emptyHolder()
    {
        // A holder that was never started has a null client, like one whose start failed early.
        mobiledevice_sync_client holder;
        PlistCFType batch = PlistCFType::createCFString(QStringLiteral("untouched"));
        // Each step with no client returns without raising.
        mobiledevice_sync_start_recv_all_records_throw(holder);
        // record_next reports no more batches and leaves the caller's batch unchanged.
        QVERIFY(!mobiledevice_sync_record_next_throw(holder, batch, nullptr));
        QCOMPARE(batch.CFStringQString(), QStringLiteral("untouched"));
        mobiledevice_sync_start_send_to_device_throw(holder);
        // send returns a null value rather than a remapping.
        QVERIFY(!mobiledevice_sync_send_throw(holder, PlistCFType::createCFDictionary(), false, PlistCFType())
                     .ref());
        // finish is likewise a no-op without a client.
        mobiledevice_sync_send_finish_throw(holder);
        // No device behind the identifier: false, nothing raised.
        QVERIFY(!mobiledevice_sync_set_tethered_throw(
            QStringLiteral("00000000-0000"), QStringLiteral("Notes"), false));
    }

private:
    // Created with the test object, so the home is set up before initTestCase checks it.
    TemporaryHome home;
};

// No widgets are used, so the test needs no GUI application object.
QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
