/*
 * Turns Qt's own file dialog into one that returns several files and folders at once. The
 * constructor widens the selection of its list and detail views and sends the button box's accept
 * straight to QDialog::accept through go(). exec() hands the question to FileDialogSeam when that
 * is enabled and keeps its answer for selectedFiles().
 */
#include "MultiSelFileDialog.h"

#include "FileDialog.h"

#include <QDialogButtonBox>
#include <QListView>
#include <QTreeView>

MultiSelFileDialog::MultiSelFileDialog(QWidget *parent)
    : QFileDialog(parent, QString(), QString(), QString())
{
    setOption(QFileDialog::DontUseNativeDialog, true);
    if (auto *list = findChild<QListView *>(QStringLiteral("listView")))
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (auto *tree = findChild<QTreeView *>())
        tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The file dialog's own accept enters a chosen folder instead of returning it.
    if (auto *buttons = findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))) {
        disconnect(buttons, &QDialogButtonBox::accepted, this, nullptr);
        connect(buttons, &QDialogButtonBox::accepted, this, &MultiSelFileDialog::go);
    }
}

int MultiSelFileDialog::exec()
{
    if (FileDialogSeam::isEnabled()) {
        m_answeredBySeam = true;
        m_seamFiles = FileDialogSeam::answer(
            { QStringLiteral("multi"), windowTitle(), directory().absolutePath(), QString() });
        // An empty answer from the seam counts as a cancel, so exec() returns 0 just as a closed
        // dialog would.
        setResult(m_seamFiles.isEmpty() ? QDialog::Rejected : QDialog::Accepted);
        return result();
    }
    m_answeredBySeam = false;
    return QFileDialog::exec();
}

QStringList MultiSelFileDialog::selectedFiles() const
{
    return m_answeredBySeam ? m_seamFiles : QFileDialog::selectedFiles();
}

void MultiSelFileDialog::go()
{
    QDialog::accept();
}
