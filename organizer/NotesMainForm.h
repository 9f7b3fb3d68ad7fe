#pragma once

#include "organizer/ItemModelNotes.h"
#include "organizer/Notes.h"
#include "shell/AbsMainForm.h"

#include <QSharedPointer>

class LocalNotesDb;
class MyTreeView;
class QLabel;
class _RootDeviceItemNode;

class Ui_NotesMainForm {
public:
    void setupUi(QWidget *form);
    void retranslateUi(QWidget *form);

    MyTreeView *listNotes = nullptr;
    QLabel *lbCount = nullptr;
};

// The notes page (node type 10) of a device or a local database: the notes newest first, a viewer,
// export, saving into a local database, sending to a connected device and, on a local database,
// deletion.
class NotesMainForm : public AbsMainForm {
    Q_OBJECT
public:
    NotesMainForm(AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent = nullptr);
    ~NotesMainForm() override;

    QList<QAction *> toolbarActions() override;

    void reload();
    QList<_Notes> getSelections() const;
    QList<_Notes> allNotes() const;
    void exportNotes(const QList<_Notes> &notes);
    void backupNotes(const QList<_Notes> &notes);
    void transfer2IOS(const QList<_Notes> &notes);
    // Writes the note's document into the owner-only viewer folder under a new name and hands it
    // to the desktop's opener; the path written, empty when nothing could be written.
    static QString viewNote(const _Notes &note);

    ItemModelNotes *itemModel() { return &model; }
    MyTreeView *view() const { return ui->listNotes; }
    QLabel *countLabel() const { return ui->lbCount; }

signals:
    void backupFinished(QString name);

protected:
    void resizeEvent(QResizeEvent *event) override;

protected slots:
    void noteDoubleClicked(const QModelIndex &index);
    void contextMenu();
    void miExport();
    void miToolbarExport();
    void miBackup();
    void miToolbarBackup();
    void miDelete();
    void miToolbarDelete();
    void miI2I();
    void miToolbarI2I();
    void miDB2I();
    void miToolbarDB2I();

private:
    struct Entry {
        const char *toolbarText;
        const char *menuText;
        const char *icon;
        void (NotesMainForm::*toolbarSlot)();
        void (NotesMainForm::*menuSlot)();
        bool enabled;
    };
    QList<Entry> entries() const;
    bool hasSelection() const;

    Ui_NotesMainForm *ui;
    AbsTreeItemModel::_ItemNode *node;
    _RootDeviceItemNode *root;
    QSharedPointer<LocalNotesDb> db;
    QSharedPointer<INotesDb> archive;
    ItemModelNotes model;
};
