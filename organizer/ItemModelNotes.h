#pragma once

#include "organizer/Notes.h"
#include "shell/AbsTreeItemModel.h"

// One row of the notes list, holding a copy of its note.
class _NotesItemNode : public AbsTreeItemModel::_ItemNode {
public:
    _NotesItemNode(AbsTreeItemModel::_ItemNode *parent, const _Notes &note)
        : _ItemNode(0, QString(), parent)
        , note(note)
    {
    }
    _Notes note;
};

// The notes page's list: newest first; modification date, title and summary.
class ItemModelNotes : public AbsTreeItemModel {
public:
    explicit ItemModelNotes(QObject *parent = nullptr);
    ~ItemModelNotes() override;

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void loadNotes(QList<_Notes> list);

    // The notes last loaded, newest first.
    QList<_Notes> notes;
};

// Latest modification first.
bool compareNotesByDateLess(const _Notes &a, const _Notes &b);
