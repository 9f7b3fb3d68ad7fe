#pragma once

#include "organizer/Notes.h"
#include "shell/RecordListModel.h"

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
class ItemModelNotes : public RecordListModel {
public:
    explicit ItemModelNotes(QObject *parent = nullptr);
    ~ItemModelNotes() override;

    void loadNotes(QList<_Notes> list);

    // The notes last loaded, newest first.
    QList<_Notes> notes;

protected:
    QString cellText(const _ItemNode *node, int column) const override;
};

// Latest modification first.
bool compareNotesByDateLess(const _Notes &a, const _Notes &b);
