/*
 * Runs the bookmarks page. It builds the widgets, loads the bookmark trees from the page's local
 * archive into the tree model, and carries out the page's jobs on them. The page owns the top
 * nodes in rootList and the model's rows point into them. So each reload fills the model with the
 * new trees before the old ones are deleted, and the destructor empties the model first. Jobs and
 * deletion work on getSelections, which drops any node whose ancestor is also chosen, or on every
 * top node when the whole list is taken.
 */
#include "BookmarksMainForm.h"

#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "foundation/ErrorText.h"
#include "organizer/BackupBookmarsThread.h"
#include "organizer/ExportBookmarkThread.h"
#include "organizer/IOSBookmarkSyncThreads.h"
#include "organizer/LocalBookmarkDb.h"
#include "organizer/OrganizerPage.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/PageParts.h"
#include "shell/ProgressForm.h"
#include "shell/StyleSheet.h"
#include "shell/Tips.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QSet>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace devicenodes;
using namespace organizerpage;
using namespace pageparts;

void Ui_BookmarksMainForm::setupUi(QWidget *form)
{
    QVBoxLayout *rows = setupPageFrame(form, "BookmarksMainForm", 951);
    auto *searchRow = new QWidget(rows->parentWidget());
    searchRow->setObjectName(QStringLiteral("widget_2"));
    searchRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setObjectName(QStringLiteral("horizontalLayout"));
    searchLayout->setSpacing(0);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    txtKeyword = new QLineEdit(searchRow);
    txtKeyword->setObjectName(QStringLiteral("txtKeyword"));
    btnSearch = new QToolButton(searchRow);
    btnSearch->setObjectName(QStringLiteral("btnSearch"));
    btnSearch->setIcon(QIcon(QStringLiteral(":/res/search.png")));
    searchLayout->addWidget(txtKeyword);
    searchLayout->addWidget(btnSearch);
    rows->addWidget(searchRow);
    listBookmarks = addRecordView(rows, "listBookmarks", 20);
    listBookmarks->header()->setVisible(true);
    lbCount = addCountLabel(rows);
    retranslateUi(form);
}

void Ui_BookmarksMainForm::retranslateUi(QWidget *form)
{
    form->setWindowTitle(QCoreApplication::translate("BookmarksMainForm", "Form"));
    btnSearch->setText(QStringLiteral("..."));
    lbCount->setText(QStringLiteral("Total: 0"));
}

BookmarksMainForm::BookmarksMainForm(
    AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent)
    : OrganizerPage(node, root,
        { "IDS_MI_TOOLBAR_BACKUP_BOOKMARKS", "IDS_MI_BACKUP_BOOKMARKS", "IDS_MI_TOOLBAR_EXPORT_BOOKMARKS",
            "IDS_MI_EXPORT_BOOKMARKS", "IDS_MI_TOOLBAR_DELETE_BOOKMARKS", "IDS_CONFIRM_DEL_BOOKMARKS",
            "IDS_DEL_BOOKMARKS_SUC", "IDS_CONFIRM_DEL_ALL_BOOKMARKS", "IDS_DEL_ALL_BOOKMARKS_SUC" },
        parent)
    , ui(new Ui_BookmarksMainForm)
    , model(this)
{
    ui->setupUi(this);
    connect(ui->listBookmarks, &QTreeView::doubleClicked, this, &BookmarksMainForm::bookmarkDoubleClicked);
    connect(ui->btnSearch, &QToolButton::pressed, this, &BookmarksMainForm::btnSearchClicked);
    connect(ui->txtKeyword, &QLineEdit::returnPressed, this, &BookmarksMainForm::btnSearchClicked);
    setStyleSheet(getStyleSheet());
    attachList(ui->listBookmarks, ui->lbCount, &model);

    if (isConnectedDevice())
        Tips::info(RichText(tr("IDS_BEFORE_LOAD_IOS_BOOKMARKS_TIPS")));
    // The archive must exist before downloadOnce fills it and reload reads it.
    archive.reset(new LocalBookmarkDb(archivePath(node, QStringLiteral("bookmarks.db"))));
    // Only on a connected device is the archive filled from the device before the first reload.
    if (isConnectedDevice())
        downloadOnce<IOSLoadBookmarksThread>(*archive, device()->bookmarksTime);
    reload();
}

BookmarksMainForm::~BookmarksMainForm()
{
    delete ui;
    // The model's rows point into these trees: empty it before they go.
    model.loadBookmarks({});
    qDeleteAll(rootList);
}

void BookmarksMainForm::reload()
{
    // If reading fails, the error is shown and the model and rootList keep the trees they had
    // before.
    QList<_Bookmark *> loaded;
    try {
        loaded = archive->bookmarks();
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
        return;
    }
    // The model is filled first and the old trees deleted after, because the model's rows point
    // into the old trees until loadBookmarks replaces them.
    model.loadBookmarks(loaded);
    qDeleteAll(rootList);
    rootList = loaded;
    int total = 0;
    // A top bookmark counts 1 and a top folder counts the bookmarks below it, the same rule the
    // backup worker's recordsIn uses.
    for (const _Bookmark *top : rootList)
        total += top->isFolder ? top->bookmarkCount() : 1;
    showCount(total);
}

QList<_Bookmark *> BookmarksMainForm::getSelections() const
{
    QList<_Bookmark *> chosen;
    // Before a model is set there is no selection model, and nothing is chosen.
    if (!ui->listBookmarks->selectionModel())
        return chosen;
    QList<_Bookmark *> selected;
    for (const QModelIndex &index : ui->listBookmarks->selectionModel()->selectedRows(0))
        if (const auto *row
            = static_cast<const ItemModelBookmark::_BookmarkItemNode *>(index.internalPointer()))
            selected << row->bookmark;
    // A row counts only when none of its ancestors is selected too. Choosing a folder and a
    // bookmark inside it gives the folder alone, so its subtree is not handled twice. Duplicates
    // are dropped as well.
    const QSet<_Bookmark *> set(selected.cbegin(), selected.cend());
    for (_Bookmark *bookmark : selected) {
        bool inside = false;
        for (const _Bookmark *up = bookmark->parent; up && !inside; up = up->parent)
            inside = set.contains(const_cast<_Bookmark *>(up));
        if (!inside && !chosen.contains(bookmark))
            chosen << bookmark;
    }
    return chosen;
}

void BookmarksMainForm::bookmarkDoubleClicked()
{
    // Every selected row is opened, not only the one double-clicked; folders are skipped.
    for (const QModelIndex &index : ui->listBookmarks->selectionModel()->selectedRows(0)) {
        const auto *row = static_cast<const ItemModelBookmark::_BookmarkItemNode *>(index.internalPointer());
        if (!row || row->bookmark->isFolder)
            continue;
        // Addresses come from the device: only web addresses go to the desktop's opener.
        const QString scheme = QUrl(row->bookmark->url, QUrl::TolerantMode).scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            qInfo(
                "Bookmark not opened: its address is not a web address (scheme \"%s\")", qPrintable(scheme));
            continue;
        }
        g_openLink(row->bookmark->url);
    }
}

void BookmarksMainForm::expandUntilShowNode(const AbsTreeItemModel::_ItemNode *hit)
{
    // Expands the hit itself and every ancestor up to the top so the hit is visible, then makes it
    // the current row.
    for (const AbsTreeItemModel::_ItemNode *up = hit; up; up = up->parent)
        ui->listBookmarks->expand(model.indexOfItemNode(up));
    ui->listBookmarks->setCurrentIndex(model.indexOfItemNode(hit));
}

void BookmarksMainForm::btnSearchClicked()
{
    const QString keyword = ui->txtKeyword->text().trimmed();
    if (keyword.isEmpty())
        return;
    const QModelIndex current = ui->listBookmarks->currentIndex();
    const auto *currentNode = current.isValid() && current.model()
        ? static_cast<const AbsTreeItemModel::_ItemNode *>(current.internalPointer())
        : nullptr;
    const QList<AbsTreeItemModel::_ItemNode *> all = model.nodes();
    // The search starts after the current row and wraps around: with 10 nodes and the current one
    // at index 7, it checks 8, 9, then 0 to 7. A current row missing from the list gives indexOf
    // -1, so the search starts at 0.
    const int start
        = currentNode ? all.indexOf(const_cast<AbsTreeItemModel::_ItemNode *>(currentNode)) + 1 : 0;
    for (int step = 0; step < all.size(); ++step) {
        // The cast takes each node of this model as a bookmark row.
        const auto *candidate
            = static_cast<const ItemModelBookmark::_BookmarkItemNode *>(all[(start + step) % all.size()]);
        // Only titles are searched, ignoring case. Pressing again finds the next match after the
        // one now current.
        if (candidate->bookmark->title.contains(keyword, Qt::CaseInsensitive)) {
            expandUntilShowNode(candidate);
            return;
        }
    }
    // Reached when no title matches, including when the model has no nodes.
    Tips::info(tr("IDS_CANNOT_FIND_BOOKMARKS_KW_%1").arg(keyword));
}

void BookmarksMainForm::exportBookmarks(const QList<_Bookmark *> &nodes)
{
    // The proposed file is in the home folder, named by the current local time down to the second.
    const QString proposed
        = QDir(QDir::homePath())
              .filePath(QStringLiteral("bookmarks-%1.html")
                            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"))));
    const QString kind = QStringLiteral("bookmarksExport");
    const QString path = FileDialog::getSaveFileName(kind, this, QString(), proposed);
    // An empty path means the dialog was cancelled, and nothing is written.
    if (path.isEmpty())
        return;
    ProgressForm form(tr("IDS_TITLE_EXPORT_BOOKMARKS"), this);
    ExportBookmarkThread worker(nodes, path, &form, this);
    // The chosen path is remembered only when runWorker reports success.
    if (form.runWorker(worker))
        FileDialog::rememberSaved(kind, path);
}

void BookmarksMainForm::backupBookmarks(const QList<_Bookmark *> &nodes)
{
    // saveRecords hands the lambda a folder, and the lambda reports whether the worker committed,
    // so saveRecords can tell a cancelled or failed save from a finished one.
    saveRecords([&](const QDir &folder) {
        LocalBookmarkDb target(folder.filePath(QStringLiteral("bookmarks.db")));
        ProgressForm form(tr("IDS_TITLE_BACKUPING_BOOKMARKS"), this);
        BackupBookmarsThread worker(&target, nodes, &form, this);
        form.runWorker(worker);
        return worker.committed();
    });
}

void BookmarksMainForm::transfer2IOS(const QList<_Bookmark *> &nodes)
{
    transferRecords<LocalBookmarkDb, IOSLoadBookmarksThread, IOSRestoreBookmarksThread>(
        QStringLiteral("bookmarks.db"), "IDS_TRANSFERING_BOOKMARKS_TO_IOS", nodes);
}

void BookmarksMainForm::runJob(Job job, bool toolbar)
{
    // The trees belong to the page and stay while the job runs.
    const QList<_Bookmark *> nodes = takesEverything(toolbar) ? rootList : getSelections();
    switch (job) {
    case Job::Export:
        exportBookmarks(nodes);
        break;
    case Job::Backup:
        backupBookmarks(nodes);
        break;
    case Job::Transfer:
        transfer2IOS(nodes);
        break;
    }
}

AbsLocalDb &BookmarksMainForm::localArchive()
{
    return *archive;
}

void BookmarksMainForm::deleteSelection()
{
    // getSelections leaves out nodes whose ancestor is also chosen, so a bookmark inside a chosen
    // folder is not passed to deleteBookmark on its own.
    for (const _Bookmark *bookmark : getSelections())
        archive->deleteBookmark(bookmark);
}

void BookmarksMainForm::resizeEvent(QResizeEvent *event)
{
    AbsMainForm::resizeEvent(event);
    resizeColumns(event, 23, { 0.4, 0.6 });
}
