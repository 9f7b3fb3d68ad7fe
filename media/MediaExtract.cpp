#include "MediaExtract.h"

#include "IOSDownloadAfcFilesThread.h"
#include "shell/FileDialog.h"
#include "shell/ProgressForm.h"

namespace mediaextract {

QString chooseFolder(QWidget *parent, const QString &dialogKey)
{
    return FileDialog::getExistingDirectory(
        dialogKey, parent, QString(), QDir(QDir::homePath()).absolutePath(), QFileDialog::ShowDirsOnly);
}

void run(QWidget *parent, const QSharedPointer<IOSDevice> &device, const QList<_FileStruct *> &records,
    const QDir &folder, const QString &title)
{
    ProgressForm form(title, parent);
    IOSDownloadAfcFilesThread engine(device, records, folder, form, parent);
    engine.start(QThread::InheritPriority);
    form.exec();
    form.waitForThread(engine, true);
}

} // namespace mediaextract
