#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QThread>

class ProgressForm;

// Device-layer utilities kept for installations of the device software that run from a copied
// iTunes: the worker that copies such an installation into the user's home folder, the cascading
// delete beside it, the remembered installation path and the path of an auxiliary program. No
// command of the application starts them.

// Copies `sourcePath` into "tessivarune_itunes/" of the home folder and marks the copy finished
// with the file "__CopyUWPItunesThread". Reports only through the form; stops between files once
// the form is cancelled.
class CopyUWPItunesThread : public QThread {
    Q_OBJECT
public:
    CopyUWPItunesThread(
        const QString &sourcePath, bool cleanFirst, ProgressForm *form, QObject *parent = nullptr);

    // "tessivarune_itunes/<file name of sourcePath>" in the home folder.
    static QDir uwpItunesSaveDir(const QString &sourcePath);
    static bool isUWPItunesCopied(const QDir &dir);

    // Copies a file into `target`, or a folder into its namesake inside `target`; files already
    // present are kept. A source that names nothing copies nothing and succeeds. On a failed copy
    // `error` holds the file's error text.
    bool copyFiles(const QFileInfo &source, QDir target, QString &error);

    QString sourcePath;
    bool cleanFirst;
    ProgressForm *form;

protected:
    void run() override;
};

// Deletes a folder tree on the computer. Links are removed as links and never followed, also when
// `path` itself is one.
void delDirCascade(const QString &path);

// Sets up the device layer; shows the error as a warning and gives 0 when that fails.
int mobiledevice_init();
// Remembers the installation path; always 1. The error text and the list are left as they are.
int mobiledevice_loader_ini(QString &error, const QString &uwpiTunesPath, QStringList &list);
QString mobiledevice_loader_ini_uwpiTunesPath();
// The path of an auxiliary program in the system's device framework; `environment` is not used.
QString mobiledevice_exe32_path(const QString &name, const QStringList &environment = QStringList());
