/*
 * List model of notes, newest modification first. loadNotes sorts the given list, keeps it in
 * `notes` and rebuilds one row per note; cellText supplies the date, title and summary columns.
 */
#include "ItemModelNotes.h"

#include <QLocale>
#include <algorithm>

bool compareNotesByDateLess(const _Notes &a, const _Notes &b)
{
    // Greater-than makes this a descending order.
    return a.modified > b.modified;
}

ItemModelNotes::ItemModelNotes(QObject *parent)
    : RecordListModel({ "Modification Date", "Title", "Summary" }, parent)
{
}

ItemModelNotes::~ItemModelNotes() = default;

void ItemModelNotes::loadNotes(QList<_Notes> list)
{
    // Stable, so notes with equal modification times keep their input order.
    std::stable_sort(list.begin(), list.end(), compareNotesByDateLess);
    notes = list;
    resetRows<_NotesItemNode>(notes);
}

QString ItemModelNotes::cellText(const _ItemNode *node, int column) const
{
    const _Notes &note = static_cast<const _NotesItemNode *>(node)->note;
    switch (column) {
    case 0:
        return note.modified.isValid() ? QLocale::system().toString(note.modified, QLocale::ShortFormat)
                                       : QString();
    case 1:
        return note.title;
    // Column 2 and any other column show the summary.
    default:
        return note.summary;
    }
}
