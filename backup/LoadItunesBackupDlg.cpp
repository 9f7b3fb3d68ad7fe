/*
 * Builds the backup chooser: the constructor lays out a title, a tree view over an
 * ItemModelLoadBk, a link for adding another folder and the Load and Cancel buttons, then fills
 * the list from the computer's backup folders. fillList and btnAddOtherClicked both read a
 * candidate's summary with readManifestInfo before adding it to the model, so a folder that fails
 * to read is reported and not listed. btnLoadClicked, reached by the button or a double click,
 * stores the current row's manifest in selectedBackup and accepts. openChosen runs the dialog,
 * asks for the password of an encrypted backup and parses it.
 */
#include "LoadItunesBackupDlg.h"

#include "backup/BackupManifest.h"
#include "backup/ItemModelLoadBk.h"
#include "backup/PasscodeDlg.h"
#include "foundation/ErrorText.h"
#include "shell/DialogParts.h"
#include "shell/FileDialog.h"
#include "shell/ProductText.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeView>
#include <QVBoxLayout>
#include <exception>

LoadItunesBackupDlg::LoadItunesBackupDlg(QWidget *parent)
    : QDialog(parent)
    , m_mover(this)
    , backupModel(new ItemModelLoadBk(this))
{
    setObjectName(QStringLiteral("LoadItunesBackupDlg"));
    setWindowTitle(product::title());
    resize(600, 400);
    auto *verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(10);
    const QMargins margins = verticalLayout->contentsMargins();
    verticalLayout->setContentsMargins(margins.left(), 15, margins.right(), 15);

    lbTitle = new QLabel(tr("IDS_SELECT_AN_ITUNES_BACKUP_TO_LOAD"), this);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    lbTitle->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    verticalLayout->addWidget(lbTitle);

    listBackups = new QTreeView(this);
    listBackups->setObjectName(QStringLiteral("listBackups"));
    listBackups->setIndentation(0);
    // The columns share the width by the resize rule alone.
    listBackups->header()->setStretchLastSection(false);
    listBackups->setModel(backupModel);
    verticalLayout->addWidget(listBackups);

    lbAddOther = new QLabel(tr("IDS_NO_BACKUP_LISTED_THERE_CLICK_<a href=\"#\">Here</a>_ADD"), this);
    lbAddOther->setObjectName(QStringLiteral("lbAddOther"));
    lbAddOther->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    lbAddOther->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbAddOther->setTextFormat(Qt::RichText);
    verticalLayout->addWidget(lbAddOther);

    auto *widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    auto *horizontalLayout = new QHBoxLayout(widget);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addSpacerItem(new QSpacerItem(250, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnLoad = new QPushButton(tr("Load"), widget);
    btnLoad->setObjectName(QStringLiteral("btnLoad"));
    btnLoad->setStyleSheet(QStringLiteral("margin-right:15px;"));
    horizontalLayout->addWidget(btnLoad);
    btnCancel = new QPushButton(tr("Cancel"), widget);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    horizontalLayout->addWidget(btnCancel);
    verticalLayout->addWidget(widget);

    connect(lbAddOther, &QLabel::linkActivated, this, &LoadItunesBackupDlg::btnAddOtherClicked);
    connect(btnLoad, &QPushButton::pressed, this, &LoadItunesBackupDlg::btnLoadClicked);
    connect(listBackups, &QTreeView::doubleClicked, this, &LoadItunesBackupDlg::btnLoadClicked);
    connect(btnCancel, &QPushButton::pressed, this, &QDialog::reject);
    applyDialogLook(this);

    // The list is filled last, once the view has its model, so the current index that fillList
    // clears belongs to that model.
    fillList();
}

LoadItunesBackupDlg::~LoadItunesBackupDlg() = default;

QSharedPointer<BackupManifest> LoadItunesBackupDlg::openChosen(QWidget *parent)
{
    QSharedPointer<BackupManifest> backup;
    {
        // The chooser lives in its own scope, so it is closed and destroyed before any password
        // dialog opens; the shared pointer keeps the chosen manifest alive past it.
        LoadItunesBackupDlg chooser(parent);
        // exec returns 1 only after accept, which btnLoadClicked calls; selectedBackup is checked
        // as well, so either test failing gives a null result.
        if (chooser.exec() != 1 || !chooser.selectedBackup)
            return {};
        backup = chooser.selectedBackup;
    }
    try {
        // An encrypted backup is parsed only after PasscodeDlg is accepted; cancelling it returns
        // null without parsing.
        if (backup->info.isEncrypted) {
            PasscodeDlg dialog(backup.data(), parent);
            if (dialog.exec() != 1)
                return {};
        }
        backup->parseInfo();
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
        return {};
    }
    return backup;
}

void LoadItunesBackupDlg::fillList()
{
    for (const QDir &root : BackupManifest::iTunesBackupDirs()) {
        const QFileInfoList folders
            = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed);
        for (const QFileInfo &folder : folders) {
            const QDir dir(folder.absoluteFilePath());
            // A folder qualifies only with a records file of either layout and a Manifest.plist;
            // any other folder is skipped without a message.
            const bool hasRecords = QFileInfo::exists(dir.filePath(QStringLiteral("Manifest.mbdb")))
                || QFileInfo::exists(dir.filePath(QStringLiteral("Manifest.db")));
            if (!hasRecords || !QFileInfo::exists(dir.filePath(QStringLiteral("Manifest.plist"))))
                continue;
            auto backup = QSharedPointer<BackupManifest>::create(folder.absoluteFilePath(), nullptr);
            // A folder whose summary cannot be read is logged and shown, and the loop goes on with
            // the next one.
            try {
                backup->readManifestInfo();
                backupModel->addBackup(backup);
            } catch (const std::exception &e) {
                qWarning("%s", e.what());
                Tips::error(tr("load %1 error. %2").arg(folder.absoluteFilePath(), g_errorText(e)));
            }
        }
    }
    // No row is current after filling, so Load pressed without a pick warns rather than taking the
    // first backup.
    listBackups->setCurrentIndex(QModelIndex());
    // With no backups listed, the warning carries a help link whose address is HTML-escaped so
    // that it cannot break the href attribute.
    if (backupModel->rowCount() == 0) {
        const QString link = WebSettings::sitePage(QStringLiteral("/help/allow-backup-folder-access.html"));
        Tips::warning(
            RichText(tr("Can't find any backups. If you are using MacOS 10.14 or above,  please click ")
                + QStringLiteral("<a href=\"%1\">HERE</a>.").arg(link.toHtmlEscaped())));
    }
}

void LoadItunesBackupDlg::btnAddOtherClicked(const QString &)
{
    const QString path
        = FileDialog::getExistingDirectory(nullptr, QString(), QDir::homePath(), QFileDialog::ShowDirsOnly);
    // An empty path means the folder dialog was cancelled.
    if (path.isEmpty())
        return;
    auto backup = QSharedPointer<BackupManifest>::create(path, nullptr);
    const QString md5 = backup->dirPathMd5();
    // A folder already listed is found by comparing dirPathMd5 with every listed backup; a match
    // warns and adds nothing, before the folder is read at all.
    for (const AbsTreeItemModel::_ItemNode *node : backupModel->nodes()) {
        if (static_cast<const ItemModelLoadBk::_BKItemNode *>(node)->manifest->dirPathMd5() == md5) {
            Tips::warning(tr("IDS_LOAD_BK_EXISTS"));
            return;
        }
    }
    try {
        backup->readManifestInfo();
    } catch (const std::exception &e) {
        qWarning("%s", e.what());
        Tips::error(tr("load %1 error. %2").arg(path, g_errorText(e)));
        return;
    }
    // The added backup becomes the current row, so Load takes it at once.
    const ItemModelLoadBk::_BKItemNode *node = backupModel->addBackup(backup);
    listBackups->setCurrentIndex(backupModel->indexOfItemNode(node));
}

void LoadItunesBackupDlg::btnLoadClicked()
{
    const QModelIndex current = listBackups->currentIndex();
    // Without a current row the dialog warns and stays open.
    if (!current.isValid()) {
        Tips::warning(tr("IDS_PLEASE_SELECT_ONE_ITUNES_BACKUP"));
        return;
    }
    selectedBackup = static_cast<ItemModelLoadBk::_BKItemNode *>(current.internalPointer())->manifest;
    accept();
}

void LoadItunesBackupDlg::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // In whole percent: 0.35 as a double is a little below it, and would cost a pixel.
    const int available = event->size().width() - 80;
    // The 80 pixels are kept out of the width that the three columns share; for a width of 600,
    // available is 520 and the columns are 208, 130 and 182, which fill it exactly.
    listBackups->setColumnWidth(0, available * 40 / 100);
    listBackups->setColumnWidth(1, available * 25 / 100);
    listBackups->setColumnWidth(2, available * 35 / 100);
}
