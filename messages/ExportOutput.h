#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// What one export run writes into the file system, so that a cancel or an error can take back
// exactly that: the folders it created (with everything in them) and the files it wrote into
// folders that were there before. Nothing that existed before the run is touched.
//
// It also hands out the file names of the run: a name already handed out, or already present on
// disk, gets "(n)" before its suffix, n counting on per name across the run rather than probing
// from 1 every time; names are capped to what the folder's file system takes, suffix kept
// (g_capFileName and g_numberedFileName).
class ExportOutput {
public:
    // Creates the folder with its missing parents and remembers the highest one it created.
    // False when the folder cannot be made.
    bool makeFolder(const QString &path);
    // A file name within folder that no file of this run and nothing on disk holds, reserved for
    // the caller. name must not be empty.
    QString uniqueName(const QString &folder, const QString &name);
    // A file this run created.
    void addFile(const QString &path);
    // Removes the files the run created, then the folders it created; forgets them.
    void discard();

    // Copies a regular file to target through a temporary name beside it, so that a copy cut short
    // (a full disk, a read error) never stands at target. Raises std::runtime_error.
    static void copyFileThrow(const QString &source, const QString &target);

private:
    QStringList m_folders;
    QStringList m_files;
    // Per folder: names taken, and the next number to try per name.
    QHash<QString, QSet<QString>> m_taken;
    QHash<QString, QHash<QString, int>> m_next;
    QHash<QString, int> m_nameMax;
};
