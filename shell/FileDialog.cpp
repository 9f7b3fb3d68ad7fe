#include "FileDialog.h"

#include <QQueue>

namespace {

struct Answer {
    QStringList paths;
    QString selectedFilter;
};

struct SeamState {
    bool enabled = false;
    QQueue<Answer> answers;
    QList<FileDialogSeam::Request> requests;
};

SeamState &seam()
{
    static SeamState state;
    return state;
}

} // namespace

QString FileDialog::getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
    const QString &filter, QString *selectedFilter, QFileDialog::Options options)
{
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
    seam().answers.enqueue({ path.isEmpty() ? QStringList() : QStringList(path), selectedFilter });
}

void FileDialogSeam::setNextFileNames(const QStringList &paths, const QString &selectedFilter)
{
    seam().answers.enqueue({ paths, selectedFilter });
}

void FileDialogSeam::setNextFolder(const QString &path)
{
    setNextFileName(path);
}

QList<FileDialogSeam::Request> FileDialogSeam::takeRequests()
{
    QList<Request> requests;
    requests.swap(seam().requests);
    return requests;
}

void FileDialogSeam::clear()
{
    seam().answers.clear();
    seam().requests.clear();
}

QStringList FileDialogSeam::answer(const Request &request, QString *selectedFilter)
{
    SeamState &state = seam();
    state.requests.append(request);
    if (state.answers.isEmpty()) {
        qWarning("FileDialogSeam: no answer queued for a %s dialog", qPrintable(request.kind));
        return QStringList();
    }
    const Answer next = state.answers.dequeue();
    if (selectedFilter && !next.paths.isEmpty())
        *selectedFilter = next.selectedFilter;
    return next.paths;
}
