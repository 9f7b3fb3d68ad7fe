#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// One note. Its duplicate key runs title and content together, so two different notes can share
// a key; sameNote() tells them apart.
class _Notes {
public:
    _Notes(const QString &devId, const QString &srcId)
        : devId(devId)
        , srcId(srcId)
    {
    }

    // MD5 of the UTF-8 title followed directly by the UTF-8 content; archives made elsewhere
    // store these keys.
    QByteArray toHash() const;
    // The one test of "the same note" for every notes archive: equal key, title and content.
    bool sameNote(const _Notes &other) const { return title == other.title && content == other.content; }

    QDateTime created;
    QDateTime modified;
    QString title;
    QString summary;
    QString content;
    QString devId;
    QString srcId;
};

// Every source of notes: the archives and the backup reader.
class INotesDb {
public:
    virtual ~INotesDb() = default;
    virtual QList<_Notes> notes() = 0;
};
