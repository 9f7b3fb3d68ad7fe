#pragma once

#include <QFile>
#include <QString>

// A file written under a short temporary name in its target's folder that takes the target's
// name, in place of whatever was there, only in commit(), once every byte was written. Destroyed
// or discarded uncommitted, the temporary is removed and the target keeps what it held.
//
// The temporary's name is short whatever the target's length, so that a target whose name is as
// long as the file system takes still has one (a suffix on the target's name would not fit).
// Writers that open files by path (a copier, a format library) write to temporaryPath() after
// open(); the others write through this device. After a failed write further writes do nothing
// and the first error is kept; its text says when the disk is full.
//
// Only a file is ever replaced: a device, pipe or socket at the target makes open() and commit()
// fail and stays as it is (a link at the target is replaced as a name; what it points to stays).
class StagedFile : public QFile {
public:
    // Whether commit() forces the bytes to the disk before the rename. A single file the user
    // asked for is worth it; an export of many files is not worth a disk flush per file.
    enum Durability { NoSync, Sync };

    explicit StagedFile(const QString &target);
    ~StagedFile() override;

    // Creates the temporary (owner, group and others as the umask allows, like any new file);
    // false with errorString() set when the folder refuses it or a special file is the target.
    bool open();
    // Flushes, closes and renames the temporary over the target, which keeps the permissions of
    // a file it replaces. False, with the target untouched, the temporary removed and
    // errorString() set, after any failed write or when the rename fails.
    bool commit(Durability durability = NoSync);
    // Drops what was written; the target stays as it was.
    void discard();

    QString target() const { return m_target; }
    QString temporaryPath() const { return m_temporary; }
    // The errno of the first failure, 0 when there was none.
    int errorNumber() const { return m_errno; }
    // The first failure's text; Qt's own text when the failure came from QFile itself.
    QString errorString() const;

    // A name in folder that nothing holds yet, short whatever the names around it: for the
    // callers that stage a whole folder rather than a file. Nothing is created.
    static QString temporaryName(const QString &folder);
    // The bare temporary name, for the computer's files and the device's alike: hidden, ending in
    // ".part", and short whatever the length of the name it will replace.
    static QString shortName();
    // Whether a bare name has the form shortName() gives.
    static bool isShortName(const QString &name);

protected:
    qint64 writeData(const char *data, qint64 len) override;

private:
    void fail(int error);
    bool refuseSpecialTarget();

    QString m_target;
    QString m_temporary;
    int m_errno = 0;
    QString m_error;
    bool m_committed = false;
};

// Test seam: while an errno is set, every staged file fails its writes and its commit with it, as on
// a disk that is full (ENOSPC), so that a test shows a failed save without filling a disk or
// writing into a device of the machine. 0 ends it.
class StagedFileSeam {
public:
    static void setWriteError(int error);
};
