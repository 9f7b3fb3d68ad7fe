#pragma once

// Where the application keeps its files, names for the files it writes, MD5 names for cache
// files, and handing files and web links to the desktop's opener. None of these report errors but
// the deletions whose names end in Throw: callers find out through the file operations that follow.

#include <QByteArray>
#include <QDir>
#include <QString>

// "Library/Application Support" in the user's home folder.
QDir g_osAppDir();
// The default root folder "TessivaRune"; the temporary device backups live there, never redirected.
QString g_defaultSaveDirPath();
// The root named by the redirect file in the default root, or empty when the file is missing,
// unreadable or names nothing that exists.
QString g_dataSaveDirLink();
void g_setDataSaveDirLink(const QString &path);
// The data folder (the product identifier inside the root in use), worked out once per process
// and created, readable by the owner only, on every call.
QDir g_dataSaveDir();
// "local_databases" in the data folder, one subfolder per local database.
QDir g_localDbDir();

// Deletes a folder tree. Links are removed, never followed; hidden entries stay, and with them
// the folders that hold them.
void g_delDirCascade(const QString &path);
// Deletes the file or folder tree at `path`, hidden entries included, but the files named in `kept`
// (absolute paths) and the folders that lead to them. Links are removed, never followed. Whatever
// cannot be removed is tried last and then said, in the words of a refused change
// ("<path> cannot be removed: the folder cannot be written."), the first of them raised with the
// count of the others, each of them logged.
void g_delDirCascadeThrow(const QString &path, const QStringList &kept = QStringList());
// Deletes the folder of a local database with everything in it, as a change of each archive it
// keeps: those the application names in it ("contacts.db", "calendars.db", "notes.db",
// "bookmarks.db", "calls.db", "playlists.db", the message archive
// "file-relay/var/mobile/Library/SMS/sms.db", the recovery archive "recycle.db" and the earlier
// layout's "mms.db"), each reached without a link. Their locks are taken first
// (ArchiveFile::holdDatabasesThrow: other programs' locks waited for once in all, and past the wait
// refused with nothing removed), then the names go (g_delDirCascadeThrow). Every other file, an
// attachment named like a database among them, is only removed, never opened. No file's content is
// changed: another name of a file, within the folder or outside it, keeps it whole, and a connection
// that keeps one open elsewhere finds its path leading to none. Links are removed, never followed.
// `removing` is set to whether names began to go, which a failure to remove one leaves so.
void g_delDbDirCascadeThrow(const QString &path, bool *removing = nullptr);
// A path where a new file can be written without replacing anything: "x.tar.gz" becomes
// "x.tar(1).gz", then "x.tar(2).gz", ... (g_numberedFileName, so a numbered name still fits).
QString g_getValidFilePath(const QString &path);
// The longest name, in bytes of UTF-8, that the file system holding the folder takes.
int g_maxFileNameBytes(const QString &folder);
// The name cut to at most maxBytes bytes of UTF-8, never inside a character; a suffix of up to
// 32 bytes after the last dot is kept behind the cut.
QString g_capFileName(const QString &name, int maxBytes);
// The n-th free-name candidate of a name: "(n)" before such a suffix, or at the end; when that
// is longer than maxBytes, the stem before the number is cut (never inside a character) so
// that the number and the suffix stay.
QString g_numberedFileName(const QString &name, int n, int maxBytes);
// The name without the characters that file systems refuse (\ / : * ? " < > | and line breaks
// and tabs), as it is otherwise.
QString g_stripRefusedChars(const QString &name);
// The same, trimmed.
QString g_formatFileName(const QString &name);

// MD5 of the text's UTF-8 bytes as 32 lower-case hex digits.
QString g_pathHash(const QString &text);
QString g_md5(const QString &text);
// MD5 of the bytes; with guidForm the digits are grouped 8-4-4-4-12 with hyphens.
QString g_md5(const QByteArray &bytes, bool guidForm);

void g_openFileOrFolder(const QString &path);
// Opens only http and https addresses.
void g_openLink(const QString &url);
