#pragma once

#include <QAction>
#include <QDir>
#include <QList>
#include <QWidget>
#include <functional>

// Base of the pages shown in the main window's page area. toolbarActions() gives the page's own
// actions, created by the page with the page as parent; the main window shows those with an icon on
// its tool bar while the page is shown and deletes them all when the page is replaced.
class AbsMainForm : public QWidget {
    Q_OBJECT
public:
    explicit AbsMainForm(QWidget *parent = nullptr)
        : QWidget(parent)
    {
    }

    virtual QList<QAction *> toolbarActions() = 0;

signals:
    // The page changed the records of the archive it shows (imported, added, merged or deleted
    // some): when that is a local database's, the main window recounts the database in the tree.
    // A page that stores records into another local database reports that one by name instead.
    void localDbChanged();
    // A job that stored records into a local database chosen or named in the picker kept none: it
    // failed, was refused or was cancelled before its commit. `createdFolder`: the picker made the
    // database's folder for this job. Nothing in the database changed, so nothing is counted again
    // (a count would wait once more for a lock that refused the job), and a folder made for the job
    // holds nothing.
    void localDbJobFailed(const QString &folderName, bool createdFolder);

protected:
    // Runs a job that stores records into a local database the user chooses or names in the picker,
    // `defaultName` proposed there. `job` gets the database's folder, runs its worker behind a
    // progress form and tells whether the worker kept records there (its batch was committed,
    // whole or up to a cancel); whatever it opened in the folder is closed when it returns. Gives
    // the database's folder name when the job kept records, for the page's report that has the
    // window count it again; an empty text when the user gave up in the picker or the job kept
    // none, which the page has then reported with localDbJobFailed.
    QString saveIntoLocalDb(const QString &defaultName, const std::function<bool(const QDir &folder)> &job);
};
