/*
 * Moves calendars and events between a connected device and its local cache archive through the
 * device sync service, using record identifiers of the form K/N. The load thread sorts received
 * records by kind (1 calendar, 2 event, 5 recurrence), attaches recurrences to events and events
 * to calendars, then writes a pending cache committed with the session. The restore thread saves
 * the chosen events into the archive in batches of 20, each batch its own edit. It sends the
 * events the archive did not yet hold, then sends recurrence records that point at the device
 * identifiers returned for those events.
 */
#include "IOSCalendarSyncThreads.h"

#include "device/IOSDevice.h"
#include "foundation/ErrorText.h"
#include "organizer/DeviceSyncSession.h"
#include "organizer/LocalCalendarsDb.h"
#include "shell/ProgressForm.h"

#include <QDebug>
#include <QRegularExpression>
#include <stdexcept>

namespace {

const QString kDataClass = QStringLiteral("com.apple.Calendars");
// Matches K/N with optional minus signs, e.g. 2/-7; the temporary identifiers that restore sends
// use negative numbers.
const QRegularExpression kIdentifier(QStringLiteral("^(\\-?\\d+)/(\\-?\\d+)$"));

// The integer of a number value; 0 for any other type.
int intValue(const PlistCFType &value)
{
    return value.isCFNumber() ? value.CFNumberInt(0) : 0;
}

QDateTime dateValue(const PlistCFType &value, int offset)
{
    // The record's floatingOffset is passed to the date conversion; a value that is not a date
    // gives an invalid QDateTime.
    return value.isCFDate() ? value.CFDateToDateTime(offset) : QDateTime();
}

QString firstReference(const PlistCFType &value)
{
    // Reference fields arrive as arrays; only the first entry counts, and a missing or empty array
    // gives an empty string.
    return value.isCFArray() && value.array_size() > 0 ? textValue(value.at(0)) : QString();
}

// The two numbers of a "K/N" identifier; false when it has another form or a number does not fit
// 32 bits (read as 0 it would merge unrelated records).
bool splitIdentifier(const QString &text, int &kind, int &number)
{
    const QRegularExpressionMatch match = kIdentifier.match(text);
    if (!match.hasMatch())
        return false;
    bool kindOk = false;
    bool numberOk = false;
    kind = match.captured(1).toInt(&kindOk);
    number = match.captured(2).toInt(&numberOk);
    return kindOk && numberOk;
}

QString ruleText(const QString &frequency, int interval)
{
    QString rule;
    for (const char *name : { "daily", "weekly", "monthly", "yearly" }) {
        // Matching ignores case, so "Weekly" with interval 2 gives FREQ=WEEKLY;INTERVAL=2; an
        // interval of 0 or less adds nothing.
        if (frequency.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
            rule = QStringLiteral("FREQ=") + QString::fromLatin1(name).toUpper();
            break;
        }
    }
    if (interval > 0)
        rule += QStringLiteral(";INTERVAL=") + QString::number(interval);
    return rule;
}

} // namespace

IOSLoadCalendarsThread::IOSLoadCalendarsThread(
    QSharedPointer<IOSDevice> device, LocalCalendarsDb &archive, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , device(device)
    , archive(&archive)
    , form(&form)
{
}

IOSLoadCalendarsThread::~IOSLoadCalendarsThread() = default;

void IOSLoadCalendarsThread::run()
{
    form->invokeUpdateProgress(tr("IDS_LOADING_IOS_DEVICE_CALENDARS"), 99, QString());
    try {
        QMap<int, _Calendar> calendars;
        QMap<int, _CalEvent> events;
        QMap<int, QString> rules;

        DeviceSyncSession session(device->udid, kDataClass);
        session.startReceiveAll(QStringLiteral("Calendars"));
        const bool complete = session.receiveAll(
            form->canceled, [&](const QString &identifier, const PlistCFType &record) {
                int kind = 0;
                int number = 0;
                // Records whose identifier is not of the form K/N are dropped.
                if (!splitIdentifier(identifier, kind, number))
                    return;
                // Calendars are keyed by N, so a repeated number overwrites the earlier one.
                if (kind == 1) {
                    _Calendar calendar(number, textValue(record.get(QStringLiteral("title"))));
                    calendar.srcId = identifier;
                    calendars.insert(number, calendar);
                } else if (kind == 2) {
                    int ignored = 0;
                    int calendarNumber = 0;
                    // An event whose calendar reference cannot be parsed is dropped; only the N of
                    // that reference is kept as its calendar id.
                    if (!splitIdentifier(
                            firstReference(record.get(QStringLiteral("calendar"))), ignored, calendarNumber))
                        return;
                    _CalEvent event(number, calendarNumber, QString());
                    event.summary = textValue(record.get(QStringLiteral("summary")));
                    const QString location = textValue(record.get(QStringLiteral("location")));
                    // The location is folded into the summary as a second line, the shape the
                    // restore side splits apart again.
                    if (!location.isEmpty())
                        event.summary += QLatin1Char('\n') + location;
                    event.tz = textValue(record.get(QStringLiteral("start date.timezone")));
                    const int offset = intValue(record.get(QStringLiteral("floatingOffset")));
                    event.start = dateValue(record.get(QStringLiteral("start date")), offset);
                    event.end = dateValue(record.get(QStringLiteral("end date")), offset);
                    event.allDay = intValue(record.get(QStringLiteral("all day")));
                    event.srcId = identifier;
                    event.description = textValue(record.get(QStringLiteral("description")));
                    event.url = textValue(record.get(QStringLiteral("url")));
                    events.insert(number, event);
                } else if (kind == 5) {
                    int ignored = 0;
                    int owner = 0;
                    if (!splitIdentifier(firstReference(record.get(QStringLiteral("owner"))), ignored, owner))
                        return;
                    // Keyed by the owner event's number, so a second recurrence for the same event
                    // replaces the first.
                    rules.insert(owner,
                        ruleText(textValue(record.get(QStringLiteral("frequency"))),
                            intValue(record.get(QStringLiteral("interval")))));
                }
            });
        // A cancel or an incomplete receive returns with no message, before the archive is
        // touched.
        if (!complete)
            return;
        // Rules whose event never arrived are dropped.
        for (auto rule = rules.cbegin(); rule != rules.cend(); ++rule) {
            if (events.contains(rule.key()))
                events[rule.key()].rrule = rule.value();
        }
        for (_CalEvent &event : events) {
            // Events pointing at a calendar that never arrived are left out of the cache.
            if (!calendars.contains(int(event.calendarId)))
                continue;
            _Calendar &calendar = calendars[int(event.calendarId)];
            event.calendarName = calendar.name;
            calendar.events.append(event);
        }

        PendingCache<LocalCalendarsDb> fresh(*archive);
        for (const _Calendar &calendar : qAsConst(calendars)) {
            // Each calendar gets an archive row id from its name and device identifier, and its
            // events are saved under that id.
            const qint64 calendarId = fresh.db().getCalendarOrAdd(calendar.name, calendar.srcId);
            for (const _CalEvent &event : calendar.events)
                fresh.db().saveEvent(calendarId, event, nullptr);
        }
        fresh.commit(session);
        form->invokeSucceed(QString());
    } catch (const std::exception &e) {
        form->invokeErrorOccurred(g_errorText(e));
    }
}

IOSRestoreCalendarsThread::IOSRestoreCalendarsThread(QSharedPointer<IOSDevice> device,
    LocalCalendarsDb &archive, QList<_CalEvent> events, ProgressForm &form, QObject *parent)
    : QThread(parent)
    , device(device)
    , archive(&archive)
    , events(std::move(events))
    , form(&form)
{
}

IOSRestoreCalendarsThread::~IOSRestoreCalendarsThread() = default;

void IOSRestoreCalendarsThread::run()
{
    // The counters are members so that handleBatch can update them; they are reset at the start of
    // each run.
    inEdit = false;
    total = events.size();
    done = 0;
    merged = 0;
    rejected = 0;
    // Rolls back only an edit that a batch opened and has not yet ended; batches committed earlier
    // stay in the archive.
    const auto rollback = [this] {
        if (!inEdit)
            return;
        inEdit = false;
        archive->rollbackQuietly();
    };
    try {
        calendars = archive->calendars();
        // With no calendar in the cache there is nowhere to put the events, so nothing is saved or
        // sent.
        if (calendars.isEmpty()) {
            form->invokeErrorOccurred(tr("IDS_NO_CALENDARS_IN_DEVICE"));
            return;
        }
        for (const _Calendar &calendar : qAsConst(calendars))
            calendarsByName.insert(calendar.name, calendar);
        // With 45 events, handleBatch covers 0..19, 20..39 and 40..44. done advances inside
        // handleBatch, and that is what ends the loop.
        while (done < total)
            handleBatch(done, qMin(20, total - done));
    } catch (int) {
        rollback();
        return;
    } catch (const std::exception &e) {
        rollback();
        form->invokeErrorOccurred(g_errorText(e));
        return;
    }
    // Any event the device did not take makes the whole run report an error, even when the rest
    // went through.
    if (rejected > 0) {
        form->invokeErrorOccurred(tr("IDS_DEVICE_DID_NOT_TAKE_%1_CALENDAR_EVENTS").arg(rejected));
        return;
    }
    // merged counts events the archive already held. If 10 are done and 3 merged, the message
    // reports 7 and 3.
    if (merged > 0)
        form->invokeSucceed(
            tr("IDS_SUC_RESTORE_CALENDAR_EVENTS_%1_MERGED_%2").arg(done - merged).arg(merged));
    else
        form->invokeSucceed(tr("IDS_SUC_RESTORE_CALENDAR_EVENTS_%1").arg(done));
}

const _Calendar &IOSRestoreCalendarsThread::targetCalendar(const _CalEvent &event) const
{
    // An event whose calendar name matches no cached calendar goes to the first calendar; run has
    // already checked that the list is not empty.
    const auto found = calendarsByName.constFind(event.calendarName);
    return found != calendarsByName.cend() ? found.value() : calendars.first();
}

void IOSRestoreCalendarsThread::handleBatch(int start, int count)
{
    // Each batch is its own archive edit, committed at the end of the batch after the device send.
    archive->beginEdit();
    inEdit = true;
    QList<_CalEvent> fresh;
    for (int i = start; i < start + count; ++i) {
        // A copy, so the row id can be set without changing the chosen list.
        _CalEvent event = events.at(i);
        if (form->canceled)
            throw -1;
        ++done;
        form->invokeUpdateProgress(
            QString(), int(double(done) / total * 100), tr("Events:%1 / %2").arg(done).arg(total));
        // The device takes no event without a start: it is neither stored nor sent.
        if (!event.start.isValid()) {
            ++rejected;
            continue;
        }
        bool existed = false;
        // existed means the archive already held this event: it counts as merged and is not sent
        // again.
        const qint64 row = archive->saveEvent(targetCalendar(event).id, event, &existed);
        if (existed) {
            ++merged;
            continue;
        }
        // The archive row id becomes the temporary identifier: row 12 is sent as 2/-12 and its
        // recurrence as 5/-12.
        event.id = row;
        fresh.append(event);
    }
    // A cancel during the batch rolls back its saves before anything reaches the device.
    if (form->canceled)
        throw -1;

    if (!fresh.isEmpty()) {
        PlistCFType records = PlistCFType::createCFDictionary();
        for (const _CalEvent &event : qAsConst(fresh)) {
            PlistCFType record = PlistCFType::createCFDictionary();
            record.put(QStringLiteral("com.apple.syncservices.RecordEntityName"),
                PlistCFType::createCFString(QStringLiteral("com.apple.calendars.Event")));
            record.put(QStringLiteral("start date"), PlistCFType::createCFDate(event.start));
            if (event.allDay != 0)
                record.put(QStringLiteral("all day"), PlistCFType::createCFNumberInt32(event.allDay));
            // Reverses the load side: the first line is the summary, and the remaining lines
            // joined by spaces make the location. For example, "Lunch\nCafe\nDock 3" gives summary
            // Lunch and location "Cafe Dock 3".
            const QStringList lines = event.summary.split(QLatin1Char('\n'));
            record.put(QStringLiteral("summary"), PlistCFType::createCFString(lines.first()));
            if (lines.size() > 1) {
                QString location;
                for (int l = 1; l < lines.size(); ++l)
                    location += QLatin1Char(' ') + lines.at(l);
                record.put(QStringLiteral("location"), PlistCFType::createCFString(location.trimmed()));
            }
            record.put(QStringLiteral("end date"), PlistCFType::createCFDate(event.end));
            if (!event.description.isEmpty())
                record.put(QStringLiteral("description"), PlistCFType::createCFString(event.description));
            if (!event.url.isEmpty())
                record.put(QStringLiteral("url"), PlistCFType::createCFString(event.url));
            PlistCFType calendar = PlistCFType::createCFArray();
            // The srcId of the cached calendar, which the load side filled from the device's K/N
            // identifier.
            calendar.append(PlistCFType::createCFString(targetCalendar(event).srcId));
            record.put(QStringLiteral("calendar"), calendar);
            records.put(QStringLiteral("2/%1").arg(-event.id), record);
        }

        DeviceSyncSession session(device->udid, kDataClass);
        session.start();
        mobiledevice_sync_start_send_to_device_throw(session.holder);
        // The reply maps the temporary identifiers that were sent to the identifiers the device
        // assigned.
        const PlistCFType remap = mobiledevice_sync_send_throw(session.holder, records, false, PlistCFType());
        QMap<qint64, QString> deviceIds;
        for (const PlistCFType &key : remap.dict_keys()) {
            const QString temporary = key.CFStringQString();
            const QString deviceId = textValue(remap.get(key));
            qDebug("IOS Sync, cid:%s => %s", temporary.toLocal8Bit().constData(),
                deviceId.toLocal8Bit().constData());
            // Only identifiers this batch sent count: another key could name an unrelated row.
            if (!records.get(temporary).isCFDictionary() || deviceId.isEmpty())
                continue;
            int kind = 0;
            int number = 0;
            if (splitIdentifier(temporary, kind, number) && kind == 2)
                deviceIds.insert(-qint64(number), deviceId);
        }

        PlistCFType repeats = PlistCFType::createCFDictionary();
        for (const _CalEvent &event : qAsConst(fresh)) {
            // An event the reply did not map counts as rejected, though it stays saved when the
            // edit is committed.
            if (!deviceIds.contains(event.id)) {
                ++rejected;
                continue;
            }
            const QMap<QString, QString> rule = event.ruleDict();
            // Only rules with a FREQ part get a recurrence record; a missing INTERVAL is sent as
            // 1.
            if (!rule.contains(QStringLiteral("FREQ")))
                continue;
            PlistCFType record = PlistCFType::createCFDictionary();
            record.put(QStringLiteral("frequency"),
                PlistCFType::createCFString(rule.value(QStringLiteral("FREQ")).toLower()));
            const int interval = rule.contains(QStringLiteral("INTERVAL"))
                ? rule.value(QStringLiteral("INTERVAL")).toInt()
                : 1;
            record.put(QStringLiteral("interval"), PlistCFType::createCFNumberInt32(interval));
            record.put(QStringLiteral("com.apple.syncservices.RecordEntityName"),
                PlistCFType::createCFString(QStringLiteral("com.apple.calendars.Recurrence")));
            PlistCFType owner = PlistCFType::createCFArray();
            // The owner is the device's identifier for the event, so recurrences can only be built
            // after the event send has replied.
            owner.append(PlistCFType::createCFString(deviceIds.value(event.id)));
            record.put(QStringLiteral("owner"), owner);
            repeats.put(QStringLiteral("5/%1").arg(-event.id), record);
        }
        // Recurrences go in the same session, and the dictionary is sent even when no event
        // repeats.
        const PlistCFType repeatRemap
            = mobiledevice_sync_send_throw(session.holder, repeats, false, PlistCFType());
        for (const PlistCFType &key : repeatRemap.dict_keys()) {
            qDebug("IOS Sync, cid:%s => %s", key.CFStringQString().toLocal8Bit().constData(),
                textValue(repeatRemap.get(key)).toLocal8Bit().constData());
        }
        session.finish();
    }
    // Because the commit comes after the device sends, a throw from any send rolls this batch's
    // saves back.
    archive->endEdit(true);
    inEdit = false;
}
