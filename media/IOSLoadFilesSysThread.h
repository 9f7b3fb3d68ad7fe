#pragma once

#include <QList>
#include <QThread>

class _FileStruct;
class mobiledevice_afc;
class ProgressForm;

// Lists whole sub-trees before an export, on the page's started connection, while the page waits in
// the progress form: every folder below the given records that has no children yet is listed.
class IOSLoadFilesSysThread : public QThread {
    Q_OBJECT
public:
    IOSLoadFilesSysThread(
        mobiledevice_afc *afc, QList<_FileStruct *> roots, ProgressForm &progress, QObject *parent);

protected:
    void run() override;

private:
    void loadFilesCascade(_FileStruct *node);

    mobiledevice_afc *afc;
    QList<_FileStruct *> roots;
    ProgressForm *progress;
};
