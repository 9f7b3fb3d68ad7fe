/*
 * Two worker threads sync notes with a connected device through the "com.apple.Notes" sync data
 * class. The load thread receives all records into a pending cache and commits it only when the
 * receive completed. The restore thread walks the chosen notes in batches of 20. It stores the new
 * ones in the archive inside an open edit and sends them in one sync session per batch. The edit
 * is ended only after that session finishes. The counters and the inEdit flag are shared between
 * run and handleBatch, so run's rollback knows whether a batch's edit is still open.
 */
#include "IOSNotesSyncThreads.h"

#include "device/IOSDevice.h"
#include "device/iDevice.h"
#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "organizer/DeviceSyncSession.h"
#include "organizer/LocalNotesDb.h"
#include "shell/ProgressForm.h"

#include <QDebug>
#include <QRegularExpression>
#include <stdexcept>

namespace {

const QString kDataClass = QStringLiteral("com.apple.Notes");

// Anything other than a date gives an invalid QDateTime, so a missing date stays unset.
QDateTime dateValue(const PlistCFType &value)
{
    return value.isCFDate() ? value.CFDateToDateTime(0) : QDateTime();
}

} // namespace

IOSLoadNotesThread::IOSLoadNotesThread(
    QSharedPointer<IOSDevice> device, LocalNotesDb &archive, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , device(device)
    , archive(&archive)
    , form(&form)
{
}

IOSLoadNotesThread::~IOSLoadNotesThread() = default;

void IOSLoadNotesThread::run()
{
    form->invokeUpdateProgress(tr("IDS_LOADING_IOS_DEVICE_NOTES"), 99, QString());
    try {
        const QList<int> version = device->versionList();
        // An empty version list counts as unknown and the load goes on; major versions 11 and up
        // are refused before any session opens.
        if (!version.isEmpty() && version.first() >= 11)
            throw std::runtime_error(
                tr("iOS 11 or later is not currently supported.").toUtf8().toStdString());
        // Matched without regard to case, so "note/42" yields source id "42".
        const QRegularExpression numbered(
            QStringLiteral("^Note/(\\d+)$"), QRegularExpression::CaseInsensitiveOption);

        DeviceSyncSession session(device->udid, kDataClass);
        session.startReceiveAll(QStringLiteral("Notes"));
        PendingCache<LocalNotesDb> fresh(*archive);
        const bool complete
            = session.receiveAll(form->canceled, [&](const QString &identifier, const PlistCFType &record) {
                  QString srcId;
                  const QRegularExpressionMatch match = numbered.match(identifier);
                  if (match.hasMatch())
                      srcId = match.captured(1);
                  else if (identifier.startsWith(QLatin1String("ModernNote/"), Qt::CaseInsensitive))
                      srcId = identifier.mid(11);
                  else
                      return;
                  _Notes note(device->udid, srcId);
                  note.created = dateValue(record.get(QStringLiteral("dateCreated")));
                  note.modified = dateValue(record.get(QStringLiteral("dateModified")));
                  note.title = textValue(record.get(QStringLiteral("subject")));
                  note.content = textValue(record.get(QStringLiteral("content")));
                  fresh.db().saveNote(note);
              });
        // An incomplete receive returns without committing the pending cache and without reporting
        // to the form.
        if (!complete)
            return;
        fresh.commit(session);
        form->invokeSucceed(QString());
    } catch (const std::exception &e) {
        form->invokeErrorOccurred(g_errorText(e));
    }
}

IOSRestoreNotesThread::IOSRestoreNotesThread(QSharedPointer<IOSDevice> device, LocalNotesDb &archive,
    QList<_Notes> notes, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , device(device)
    , archive(&archive)
    , notes(std::move(notes))
    , form(&form)
{
}

IOSRestoreNotesThread::~IOSRestoreNotesThread() = default;

void IOSRestoreNotesThread::run()
{
    // Reset on every run so a restarted thread counts from zero.
    total = notes.size();
    done = 0;
    merged = 0;
    inEdit = false;
    // Acts only while a batch's edit is open, and clears the flag first so the archive is rolled
    // back at most once.
    const auto rollback = [this] {
        if (!inEdit)
            return;
        inEdit = false;
        archive->rollbackQuietly();
    };
    try {
        // handleBatch advances done itself, one per note including merged ones. With 45 notes this
        // calls (0,20), (20,20) and (40,5).
        while (done < total)
            handleBatch(done, qMin(20, total - done));
    } catch (int) {
        rollback();
        return;
    } catch (const mobiledevice_gone_error &e) {
        rollback();
        form->invokeErrorOccurred(g_errorText(e));
        return;
    } catch (const std::exception &e) {
        rollback();
        form->invokeErrorOccurred(tr("Notes currently is not supported for device with iOS 9.0 or newer.")
            + QStringLiteral("\n\n Error:\n") + g_errorText(e));
        return;
    }
    // With merged notes both counts are shown. For example, done 45 and merged 5 report 40 sent
    // and 5 merged.
    if (merged > 0)
        form->invokeSucceed(tr("IDS_SUC_RESTORE_NOTES_%1_MERGED_%2").arg(done - merged).arg(merged));
    else
        form->invokeSucceed(tr("IDS_SUC_RESTORE_NOTES_%1").arg(done));
}

void IOSRestoreNotesThread::handleBatch(int start, int count)
{
    archive->beginEdit();
    inEdit = true;
    QList<_Notes> pending;
    int temporary = 0;
    for (int i = start; i < start + count; ++i) {
        _Notes note = notes.at(i);
        // Checked before each note, so a cancel takes effect mid-batch and run rolls the batch
        // back.
        if (form->canceled)
            throw -1;
        ++done;
        // Integer percentage: 7 of 45 gives 15.
        form->invokeUpdateProgress(
            QString(), int(double(done) / total * 100), tr("Notes:%1 / %2").arg(done).arg(total));
        // The same note, not merely the same key: a title and content that run together into
        // another note's text make another note, which the device does not hold yet.
        _Notes stored { QString(), QString() };
        if (archive->findNote(note, stored)) {
            // Notes already in the archive count as merged and are neither stored again nor sent.
            ++merged;
            continue;
        }
        archive->saveNote(note);
        // Stored under its own source id first; the copy then gets a per-batch negative number
        // (-1, -2, ...). This keeps the identifiers sent in one batch distinct.
        note.srcId = QString::number(--temporary);
        pending.append(note);
    }
    // A cancel after the last note still discards the batch before anything is sent.
    if (form->canceled)
        throw -1;
    if (!pending.isEmpty()) {
        const QList<int> version = device->versionList();
        // Majors above 8 get "ModernNote/" plus an MD5 of the temporary number, others "Note/-1"
        // and so on. An empty version list takes the older form.
        const bool modern = !version.isEmpty() && version.first() > 8;
        PlistCFType records = PlistCFType::createCFDictionary();
        for (const _Notes &note : qAsConst(pending)) {
            PlistCFType record = PlistCFType::createCFDictionary();
            record.put(QStringLiteral("subject"), PlistCFType::createCFString(note.title));
            record.put(QStringLiteral("content"), PlistCFType::createCFString(note.content));
            record.put(QStringLiteral("com.apple.syncservices.RecordEntityName"),
                PlistCFType::createCFString(QStringLiteral("com.apple.notes.Note")));
            record.put(QStringLiteral("dateCreated"), PlistCFType::createCFDate(note.created));
            record.put(QStringLiteral("dateModified"), PlistCFType::createCFDate(note.modified));
            record.put(
                QStringLiteral("contentType"), PlistCFType::createCFString(QStringLiteral("text/html")));
            const QString identifier = modern
                ? QStringLiteral("ModernNote/") + g_md5(note.srcId.toUtf8(), true)
                : QStringLiteral("Note/") + note.srcId;
            records.put(identifier, record);
        }
        // The order is fixed: start the session, switch it to sending, send all records at once,
        // then finish.
        DeviceSyncSession session(device->udid, kDataClass);
        session.start();
        mobiledevice_sync_start_send_to_device_throw(session.holder);
        mobiledevice_sync_send_throw(session.holder, records, false, PlistCFType());
        session.finish();
    }
    // Committed only after the session finished. A failure while sending leaves the edit open for
    // run's rollback.
    archive->endEdit(true);
    inEdit = false;
}
