#pragma once

#include "organizer/ItemModelNotes.h"
#include "organizer/Notes.h"
#include "organizer/OrganizerPage.h"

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
class NotesMainForm : public OrganizerPage {
    Q_OBJECT
public:
    NotesMainForm(AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent = nullptr);
    ~NotesMainForm() override;

    void reload() override;
    QList<_Notes> getSelections() const;
    QList<_Notes> allNotes() const;
    void exportNotes(const QList<_Notes> &notes);
    void backupNotes(const QList<_Notes> &notes);
    void transfer2IOS(const QList<_Notes> &notes);
    // Writes the note's document into the owner-only viewer folder under a new name and hands it
    // to the desktop's opener; the path written, empty when nothing could be written.
    static QString viewNote(const _Notes &note);

    ItemModelNotes *itemModel() { return &model; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void runJob(Job job, bool toolbar) override;
    bool selectionEmpty() const override { return getSelections().isEmpty(); }
    AbsLocalDb &localArchive() override;
    void deleteSelection() override;

protected slots:
    void noteDoubleClicked(const QModelIndex &index);

private:
    Ui_NotesMainForm *ui;
    QSharedPointer<LocalNotesDb> db;
    QSharedPointer<INotesDb> archive;
    ItemModelNotes model;
};
