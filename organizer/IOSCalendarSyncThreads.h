#pragma once

#include "organizer/Calendar.h"

#include <QMap>
#include <QSharedPointer>
#include <QThread>

class IOSDevice;
class LocalCalendarsDb;
class ProgressForm;

// Copies every calendar and event of a connected device into its cache archive. The cache is
// replaced only once the whole download is in; a failure or a cancel keeps the previous one.
class IOSLoadCalendarsThread : public QThread {
    Q_OBJECT
public:
    IOSLoadCalendarsThread(QSharedPointer<IOSDevice> device, LocalCalendarsDb &archive, ProgressForm &form,
        QObject *parent = nullptr);
    ~IOSLoadCalendarsThread() override;

protected:
    void run() override;

private:
    QSharedPointer<IOSDevice> device;
    LocalCalendarsDb *archive;
    ProgressForm *form;
};

// Merges chosen events into the target device's refreshed cache and sends the new ones, 20 per
// batch and sync session; a batch's cache rows are committed only after its session finished.
class IOSRestoreCalendarsThread : public QThread {
    Q_OBJECT
public:
    IOSRestoreCalendarsThread(QSharedPointer<IOSDevice> device, LocalCalendarsDb &archive,
        QList<_CalEvent> events, ProgressForm &form, QObject *parent = nullptr);
    ~IOSRestoreCalendarsThread() override;

protected:
    void run() override;

private:
    void handleBatch(int start, int count);
    const _Calendar &targetCalendar(const _CalEvent &event) const;

    QSharedPointer<IOSDevice> device;
    LocalCalendarsDb *archive;
    QList<_CalEvent> events;
    ProgressForm *form;
    int total = 0;
    int done = 0;
    int merged = 0;
    // Events stored and sent that the device did not take (no remapping, or no valid start).
    int rejected = 0;
    bool inEdit = false;
    QList<_Calendar> calendars;
    QMap<QString, _Calendar> calendarsByName;
};
