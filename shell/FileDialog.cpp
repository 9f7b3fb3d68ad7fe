/*
 * Routes the pages' file and folder questions either to QFileDialog or, while the test seam is
 * enabled, to a queue of prepared answers. The overloads that take a kind first read the folder
 * remembered for that kind from an INI file in the data folder, then call the plain overloads, so
 * the seam applies to them too. All seam calls share one state object: answers are taken first in,
 * first out, and every question is appended to a request list until takeRequests empties it.
 */
#include "FileDialog.h"

#include "foundation/DataFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QQueue>
#include <QSettings>

namespace {

// One prepared answer. An empty path list stands for a cancelled dialog.
struct Answer {
    QStringList paths;
    QString selectedFilter;
};

struct SeamState {
    bool enabled = false;
    QQueue<Answer> answers;
    QList<FileDialogSeam::Request> requests;
};

// A function-local static, so the one state is built on first use and shared by every seam call in
// the process.
SeamState &seam()
{
    static SeamState state;
    return state;
}

// The settings file of the user's choices, in the data folder.
QString settingsPath()
{
    return g_dataSaveDir().filePath(QStringLiteral("settings.ini"));
}

// For example, kind "notesExport" is stored under "lastFolders/notesExport".
QString settingsKey(const QString &kind)
{
    return QStringLiteral("lastFolders/") + kind;
}

void remember(const QString &kind, const QString &folder)
{
    // An empty folder is skipped, so a cancelled question never erases the folder remembered
    // before it.
    if (folder.isEmpty())
        return;
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.setValue(settingsKey(kind), QDir(folder).absolutePath());
}

} // namespace

QString FileDialog::lastFolder(const QString &kind)
{
    const QSettings settings(settingsPath(), QSettings::IniFormat);
    const QString folder = settings.value(settingsKey(kind)).toString();
    // A stored folder that is gone or is no longer a directory yields empty, and the caller falls
    // back to its own proposal.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

QString FileDialog::getSaveFileName(const QString &kind, QWidget *parent, const QString &caption,
    const QString &dir, const QString &filter, QString *selectedFilter, QFileDialog::Options options)
{
    QString start = dir;
    const QString folder = lastFolder(kind);
    // When `dir` is an existing folder, the remembered folder replaces it. Otherwise only the file
    // name is kept: with "/exports" remembered and "notes.html" proposed, the dialog starts at
    // "/exports/notes.html".
    if (!folder.isEmpty())
        start = QFileInfo(dir).isDir() ? folder : QDir(folder).filePath(QFileInfo(dir).fileName());
    // Nothing is remembered here. Only rememberSaved, called after a successful save, stores the
    // folder.
    return getSaveFileName(parent, caption, start, filter, selectedFilter, options);
}

void FileDialog::rememberSaved(const QString &kind, const QString &path)
{
    if (!path.isEmpty())
        remember(kind, QFileInfo(path).absolutePath());
}

QString FileDialog::getExistingDirectory(const QString &kind, QWidget *parent, const QString &caption,
    const QString &dir, QFileDialog::Options options)
{
    const QString folder = lastFolder(kind);
    const QString chosen = getExistingDirectory(parent, caption, folder.isEmpty() ? dir : folder, options);
    // An empty result means the dialog was cancelled, and the remembered folder stays as it was.
    if (!chosen.isEmpty())
        remember(kind, chosen);
    return chosen;
}

QString FileDialog::getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
    const QString &filter, QString *selectedFilter, QFileDialog::Options options)
{
    // value(0) turns an empty answer list into an empty string, the same result a cancelled
    // QFileDialog gives.
    if (FileDialogSeam::isEnabled())
        return FileDialogSeam::answer({ QStringLiteral("save"), caption, dir, filter }, selectedFilter)
            .value(0);
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, selectedFilter, options);
}

QString FileDialog::getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
    const QString &filter, QString *selectedFilter, QFileDialog::Options options)
{
    if (FileDialogSeam::isEnabled())
        return FileDialogSeam::answer({ QStringLiteral("open"), caption, dir, filter }, selectedFilter)
            .value(0);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter, selectedFilter, options);
}

QStringList FileDialog::getOpenFileNames(QWidget *parent, const QString &caption, const QString &dir,
    const QString &filter, QString *selectedFilter, QFileDialog::Options options)
{
    if (FileDialogSeam::isEnabled())
        return FileDialogSeam::answer({ QStringLiteral("openMany"), caption, dir, filter }, selectedFilter);
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter, selectedFilter, options);
}

QString FileDialog::getExistingDirectory(
    QWidget *parent, const QString &caption, const QString &dir, QFileDialog::Options options)
{
    if (FileDialogSeam::isEnabled())
        return FileDialogSeam::answer({ QStringLiteral("folder"), caption, dir, QString() }).value(0);
    return QFileDialog::getExistingDirectory(parent, caption, dir, options);
}

void FileDialogSeam::enable(bool on)
{
    seam().enabled = on;
}
bool FileDialogSeam::isEnabled()
{
    return seam().enabled;
}

void FileDialogSeam::setNextFileName(const QString &path, const QString &selectedFilter)
{
    // An empty path queues an empty list, so the question answered by it counts as cancelled.
    seam().answers.enqueue({ path.isEmpty() ? QStringList() : QStringList(path), selectedFilter });
}

void FileDialogSeam::setNextFileNames(const QStringList &paths, const QString &selectedFilter)
{
    seam().answers.enqueue({ paths, selectedFilter });
}

void FileDialogSeam::setNextFolder(const QString &path)
{
    // Folder answers share one queue with file answers, so a test must queue them in the order the
    // questions are asked.
    setNextFileName(path);
}

QList<FileDialogSeam::Request> FileDialogSeam::takeRequests()
{
    QList<Request> requests;
    // The swap hands back everything recorded so far and leaves the list empty for the next check.
    requests.swap(seam().requests);
    return requests;
}

void FileDialogSeam::clear()
{
    // Leaves the enabled flag unchanged.
    seam().answers.clear();
    seam().requests.clear();
}

QStringList FileDialogSeam::answer(const Request &request, QString *selectedFilter)
{
    SeamState &state = seam();
    // The request is recorded before the queue is checked, so a question that finds no answer
    // still shows up in takeRequests.
    state.requests.append(request);
    if (state.answers.isEmpty()) {
        qWarning("FileDialogSeam: no answer queued for a %s dialog", qPrintable(request.kind));
        return QStringList();
    }
    const Answer next = state.answers.dequeue();
    // On a cancelled answer the caller's filter is left untouched.
    if (selectedFilter && !next.paths.isEmpty())
        *selectedFilter = next.selectedFilter;
    return next.paths;
}
