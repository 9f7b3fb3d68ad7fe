#pragma once

#include "organizer/Bookmark.h"
#include "organizer/ItemModelBookmark.h"
#include "organizer/OrganizerPage.h"

#include <QSharedPointer>

class LocalBookmarkDb;
class MyTreeView;
class QLabel;
class QLineEdit;
class QToolButton;
class _RootDeviceItemNode;

class Ui_BookmarksMainForm {
public:
    void setupUi(QWidget *form);
    void retranslateUi(QWidget *form);

    QLineEdit *txtKeyword = nullptr;
    QToolButton *btnSearch = nullptr;
    MyTreeView *listBookmarks = nullptr;
    QLabel *lbCount = nullptr;
};

// The bookmarks page (node type 13) of a device or a local database: the bookmark tree, search by
// title, opening web addresses, export, saving into a local database, sending to a connected
// device and, on a local database, deletion.
class BookmarksMainForm : public OrganizerPage {
    Q_OBJECT
public:
    BookmarksMainForm(
        AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent = nullptr);
    ~BookmarksMainForm() override;

    void reload() override;
    void expandUntilShowNode(const AbsTreeItemModel::_ItemNode *node);
    QList<_Bookmark *> getSelections() const;
    void exportBookmarks(const QList<_Bookmark *> &nodes);
    void backupBookmarks(const QList<_Bookmark *> &nodes);
    void transfer2IOS(const QList<_Bookmark *> &nodes);

    ItemModelBookmark *itemModel() { return &model; }
    QLineEdit *keyword() const { return ui->txtKeyword; }
    const QList<_Bookmark *> &roots() const { return rootList; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void runJob(Job job, bool toolbar) override;
    bool selectionEmpty() const override { return getSelections().isEmpty(); }
    AbsLocalDb &localArchive() override;
    void deleteSelection() override;

protected slots:
    void bookmarkDoubleClicked();
    void btnSearchClicked();

private:
    Ui_BookmarksMainForm *ui;
    QSharedPointer<LocalBookmarkDb> archive;
    ItemModelBookmark model;
    QList<_Bookmark *> rootList;
};
