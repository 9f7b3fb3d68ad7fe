#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>

class IOSDevice;
class QDir;
class QWidget;
class _FileStruct;

// How the media pages extract device files to the computer.
namespace mediaextract {

// Asks for the folder to extract into (the file dialog remembers its last answer under
// `dialogKey`; the first time it starts at the home folder); empty when the user chose none.
QString chooseFolder(QWidget *parent, const QString &dialogKey);
// Copies the device records into `folder` behind a progress form titled `title`; the engine
// reports the outcome itself. The records stay the caller's.
void run(QWidget *parent, const QSharedPointer<IOSDevice> &device, const QList<_FileStruct *> &records,
    const QDir &folder, const QString &title);
// Tells that the items cannot go to another device directly and links the tutorial on syncing
// them; the texts are the translations of the page class `context`, the first one under `key`.
void showTransferNotice(const char *context, const char *key);

} // namespace mediaextract
