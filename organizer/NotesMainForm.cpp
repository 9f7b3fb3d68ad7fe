/*
 * The notes page: it builds its list view, opens the page's local notes database as the archive
 * the list is read from and, on a connected device whose notes have not been loaded yet, downloads
 * them into that database before the first reload. Commands from the base class arrive in runJob,
 * which takes either every note or the selected ones and hands them to export, saving into a local
 * database, or sending to another device. Deletion runs through deleteSelection inside the base
 * class's transaction. Double-clicking a row writes that note's HTML document into the viewer
 * folder under a fresh name and opens it with the desktop's opener.
 */
#include "NotesMainForm.h"

#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "organizer/BackupNotesThread.h"
#include "organizer/ExportNotesThread.h"
#include "organizer/IOSNotesSyncThreads.h"
#include "organizer/LocalNotesDb.h"
#include "organizer/NotesHtml.h"
#include "organizer/OrganizerPage.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/PageParts.h"
#include "shell/ProgressForm.h"
#include "shell/StyleSheet.h"
#include "shell/Tips.h"

#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

using namespace devicenodes;
using namespace organizerpage;
using namespace pageparts;

void Ui_NotesMainForm::setupUi(QWidget *form)
{
    QVBoxLayout *rows = setupPageFrame(form, "NotesMainForm", 881);
    listNotes = addRecordView(rows, "listNotes", 0);
    lbCount = addCountLabel(rows);
    // Must come after lbCount is created, since it writes the label's text.
    retranslateUi(form);
}

void Ui_NotesMainForm::retranslateUi(QWidget *form)
{
    form->setWindowTitle(QCoreApplication::translate("NotesMainForm", "Form"));
    lbCount->setText(QStringLiteral("Total: 0"));
}

NotesMainForm::NotesMainForm(AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent)
    : OrganizerPage(node, root,
        { "IDS_MI_TOOLBAR_BACKUP_NOTES", "IDS_MI_BACKUP_NOTES", "IDS_MI_TOOLBAR_EXPORT_NOTES",
            "IDS_MI_EXPORT_NOTES", "IDS_MI_TOOLBAR_DELETE_NOTES", "IDS_CONFIRM_DEL_NOTES",
            "IDS_DEL_NOTES_SUC", "IDS_CONFIRM_DEL_ALL_NOTES", "IDS_DEL_ALL_NOTES_SUC" },
        parent)
    , ui(new Ui_NotesMainForm)
    , model(this)
{
    ui->setupUi(this);
    connect(ui->listNotes, &QTreeView::doubleClicked, this, &NotesMainForm::noteDoubleClicked);
    setStyleSheet(getStyleSheet());
    attachList(ui->listNotes, ui->lbCount, &model);

    // db and archive share one object: reload reads through archive, while deletion and the first
    // download write through db.
    db.reset(new LocalNotesDb(archivePath(node, QStringLiteral("notes.db"))));
    archive = db;
    // Unlike the other pages, the note comes only before a download.
    if (isConnectedDevice() && !device()->notesTime.isValid()) {
        // The tip is shown before the download starts, so the user sees it while the progress form
        // runs.
        Tips::info(RichText(tr("IDS_BEFORE_LOAD_IOS_NOTES_TIPS")));
        // The download fills *db, the same database that reload reads just below, so a page that
        // downloads shows its notes straight away.
        downloadOnce<IOSLoadNotesThread>(*db, device()->notesTime);
    }
    reload();
}

NotesMainForm::~NotesMainForm()
{
    delete ui;
}

void NotesMainForm::reload()
{
    try {
        if (!archive)
            return;
        // Any std::exception from reading the archive or filling the model becomes an error tip;
        // the count label then keeps its previous value.
        const QList<_Notes> notes = archive->notes();
        model.loadNotes(notes);
        showCount(notes.size());
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
    }
}

QList<_Notes> NotesMainForm::getSelections() const
{
    return selectedRecords(&_NotesItemNode::note);
}

QList<_Notes> NotesMainForm::allNotes() const
{
    return model.notes;
}

QString NotesMainForm::viewNote(const _Notes &note)
{
    const QDir folder = noteViewerDir();
    // A fresh name each time: a file of that name may still be open in the viewer. The prefix keeps
    // a name from a note identifier that starts with a dot from being hidden.
    const QString path
        = g_getValidFilePath(folder.filePath(QStringLiteral("note-") + noteshtml::fileName(note)));
    QFile file(path);
    // NewOnly makes the open fail when a file of that name already exists, so an existing file is
    // never overwritten; the caller then gets an empty path.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QString();
    // Owner-only permissions are set before any of the note's text is written.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray document = noteshtml::document(note).toUtf8();
    // A short write or a failed flush counts as a failure, just as a failed open does.
    const bool written = file.write(document) == document.size() && file.flush();
    file.close();
    if (!written) {
        // The partial file is removed, so the viewer folder never keeps a truncated note.
        QFile::remove(path);
        return QString();
    }
    // The file is handed to the opener only once it has been written completely.
    g_openFileOrFolder(path);
    return path;
}

void NotesMainForm::noteDoubleClicked(const QModelIndex &index)
{
    // An index without an internal pointer, such as a click on empty space, opens nothing.
    if (const auto *row = static_cast<const _NotesItemNode *>(index.internalPointer()))
        viewNote(row->note);
}

void NotesMainForm::exportNotes(const QList<_Notes> &notes)
{
    // The proposed name sits in the home folder and carries a 14-digit local time stamp, ordered
    // from the year down to the seconds.
    const QString proposed
        = QDir(QDir::homePath())
              .filePath(QStringLiteral("notes-%1")
                            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"))));
    const QString kind = QStringLiteral("notesExport");
    const QString path = FileDialog::getSaveFileName(kind, this, QString(), proposed);
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    ProgressForm form(tr("IDS_TITLE_EXPORT_NOTES"), this);
    ExportNotesThread worker(notes, path, &form, this);
    // The folder is remembered for the next export only when the worker reports success.
    if (form.runWorker(worker))
        FileDialog::rememberSaved(kind, path);
}

void NotesMainForm::backupNotes(const QList<_Notes> &notes)
{
    saveRecords([&](const QDir &folder) {
        LocalNotesDb target(folder.filePath(QStringLiteral("notes.db")));
        ProgressForm form(tr("IDS_TITLE_BACKUPING_NOTES"), this);
        BackupNotesThread worker(&target, notes, &form, this);
        form.runWorker(worker);
        // saveRecords uses this value to decide whether to report a backup; it is the worker's
        // committed() and not the result of runWorker.
        return worker.committed();
    });
}

void NotesMainForm::transfer2IOS(const QList<_Notes> &notes)
{
    transferRecords<LocalNotesDb, IOSLoadNotesThread, IOSRestoreNotesThread>(
        QStringLiteral("notes.db"), "IDS_TRANSFERING_NOTES_TO_IOS", notes);
}

void NotesMainForm::runJob(Job job, bool toolbar)
{
    // From the tool bar with nothing selected, every note is taken; in every other case only the
    // selected notes are.
    const QList<_Notes> notes = takesEverything(toolbar) ? allNotes() : getSelections();
    switch (job) {
    case Job::Export:
        exportNotes(notes);
        break;
    case Job::Backup:
        backupNotes(notes);
        break;
    case Job::Transfer:
        transfer2IOS(notes);
        break;
    }
}

AbsLocalDb &NotesMainForm::localArchive()
{
    return *db;
}

void NotesMainForm::deleteSelection()
{
    // An exception from deleteNote leaves the loop at once and reaches miDelete, which ends the
    // edit without keeping it.
    for (const _Notes &note : getSelections())
        db->deleteNote(note);
}

void NotesMainForm::resizeEvent(QResizeEvent *event)
{
    AbsMainForm::resizeEvent(event);
    resizeColumns(event, 23, { 0.2, 0.2, 0.6 });
}
