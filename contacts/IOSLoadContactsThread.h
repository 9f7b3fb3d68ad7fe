#pragma once

#include <QSharedPointer>
#include <QThread>

class IOSDevice;
class LocalContactsDb;
class ProgressForm;

// Downloads every contact of a connected device into its cache archive, behind a progress form.
// The records go into a new file beside the archive that replaces it only once the whole load
// succeeded: a failure or a cancel leaves the previous cache as it was.
class IOSLoadContactsThread : public QThread {
    Q_OBJECT
public:
    IOSLoadContactsThread(QSharedPointer<IOSDevice> device, LocalContactsDb &archive, ProgressForm &form,
        QObject *parent = nullptr);
    ~IOSLoadContactsThread() override;

protected:
    void run() override;

private:
    QSharedPointer<IOSDevice> device;
    LocalContactsDb *archive;
    ProgressForm *form;
};
