#pragma once

#include <QFileDialog>
#include <QList>
#include <QString>
#include <QStringList>

// The file and folder questions of the pages, with the arguments of QFileDialog's static functions.
// Pages ask through here so that tests can answer without a modal loop (FileDialogSeam).
class FileDialog {
public:
    static QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
        const QString &filter = QString(), QString *selectedFilter = nullptr,
        QFileDialog::Options options = QFileDialog::Options());
    static QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
        const QString &filter = QString(), QString *selectedFilter = nullptr,
        QFileDialog::Options options = QFileDialog::Options());
    static QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &dir,
        const QString &filter = QString(), QString *selectedFilter = nullptr,
        QFileDialog::Options options = QFileDialog::Options());
    static QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir,
        QFileDialog::Options options = QFileDialog::ShowDirsOnly);

    // The same questions for one kind of export or extraction (a short key such as "notesExport"):
    // the dialog opens in the folder remembered for that kind, kept in the settings, and `dir`
    // (a proposed file or a folder) gives only the name and the first folder. A remembered folder
    // that no longer exists is passed over. A folder dialog remembers the folder it was answered
    // with; a save dialog remembers nothing until the caller reports the save (rememberSaved).
    static QString getSaveFileName(const QString &kind, QWidget *parent, const QString &caption,
        const QString &dir, const QString &filter = QString(), QString *selectedFilter = nullptr,
        QFileDialog::Options options = QFileDialog::Options());
    static QString getExistingDirectory(const QString &kind, QWidget *parent, const QString &caption,
        const QString &dir, QFileDialog::Options options = QFileDialog::ShowDirsOnly);
    // The save of a kind to path succeeded: the next save dialog of that kind opens in path's
    // folder. A name whose save failed (a full disk, a device chosen by mistake) is never reported,
    // so that the next proposal does not start beside it again.
    static void rememberSaved(const QString &kind, const QString &path);

    // The folder last confirmed for a kind, empty when none is known.
    static QString lastFolder(const QString &kind);
};

// Test seam: while enabled, no file dialog runs. Each question (also MultiSelFileDialog::exec) is
// recorded and answered by the next queued answer; with none queued it counts as cancelled.
class FileDialogSeam {
public:
    struct Request {
        QString kind; // "save", "open", "openMany", "folder", "multi"
        QString caption;
        QString dir;
        QString filter;
    };

    static void enable(bool on = true);
    static bool isEnabled();
    // An empty name answers as a cancelled dialog. `selectedFilter` is what the user picked.
    static void setNextFileName(const QString &path, const QString &selectedFilter = QString());
    static void setNextFileNames(const QStringList &paths, const QString &selectedFilter = QString());
    static void setNextFolder(const QString &path);
    static QList<Request> takeRequests();
    static void clear();

    // For the dialogs themselves: records the request and takes the next answer.
    static QStringList answer(const Request &request, QString *selectedFilter = nullptr);
};
