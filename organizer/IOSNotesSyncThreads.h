#pragma once

#include "organizer/Notes.h"

#include <QSharedPointer>
#include <QThread>

class IOSDevice;
class LocalNotesDb;
class ProgressForm;

// Copies every note of a connected device into its cache archive; devices from iOS 11 on are
// refused. The cache is replaced only once the whole download is in.
class IOSLoadNotesThread : public QThread {
    Q_OBJECT
public:
    IOSLoadNotesThread(QSharedPointer<IOSDevice> device, LocalNotesDb &archive, ProgressForm &form,
        QObject *parent = nullptr);
    ~IOSLoadNotesThread() override;

protected:
    void run() override;

private:
    QSharedPointer<IOSDevice> device;
    LocalNotesDb *archive;
    ProgressForm *form;
};

// Merges chosen notes into the target device's refreshed cache and sends the new ones, 20 per
// batch and sync session; a batch's cache rows are committed only after its session finished.
class IOSRestoreNotesThread : public QThread {
    Q_OBJECT
public:
    IOSRestoreNotesThread(QSharedPointer<IOSDevice> device, LocalNotesDb &archive, QList<_Notes> notes,
        ProgressForm &form, QObject *parent = nullptr);
    ~IOSRestoreNotesThread() override;

protected:
    void run() override;

private:
    void handleBatch(int start, int count);

    QSharedPointer<IOSDevice> device;
    LocalNotesDb *archive;
    QList<_Notes> notes;
    ProgressForm *form;
    int total = 0;
    int done = 0;
    int merged = 0;
    bool inEdit = false;
};
