#pragma once

#include "organizer/Bookmark.h"
#include "organizer/ItemModelBookmark.h"
#include "shell/AbsMainForm.h"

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
class BookmarksMainForm : public AbsMainForm {
    Q_OBJECT
public:
    BookmarksMainForm(
        AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent = nullptr);
    ~BookmarksMainForm() override;

    QList<QAction *> toolbarActions() override;

    void reload();
    void expandUntilShowNode(const AbsTreeItemModel::_ItemNode *node);
    QList<_Bookmark *> getSelections() const;
    void exportBookmarks(const QList<_Bookmark *> &nodes);
    void backupBookmarks(const QList<_Bookmark *> &nodes);
    void transfer2IOS(const QList<_Bookmark *> &nodes);

    ItemModelBookmark *itemModel() { return &model; }
    MyTreeView *view() const { return ui->listBookmarks; }
    QLabel *countLabel() const { return ui->lbCount; }
    QLineEdit *keyword() const { return ui->txtKeyword; }
    const QList<_Bookmark *> &roots() const { return rootList; }

signals:
    void backupFinished(QString name);

protected:
    void resizeEvent(QResizeEvent *event) override;

protected slots:
    void bookmarkDoubleClicked();
    void contextMenu();
    void btnSearchClicked();
    void miExport();
    void miBackup();
    void miDelete();
    void miToolbarExport();
    void miToolbarBackup();
    void miToolbarDelete();
    void miI2I();
    void miToolbarI2I();
    void miDB2I();
    void miToolbarDB2I();

private:
    struct Entry {
        const char *toolbarText;
        const char *menuText;
        const char *icon;
        void (BookmarksMainForm::*toolbarSlot)();
        void (BookmarksMainForm::*menuSlot)();
        bool enabled;
    };
    QList<Entry> entries() const;
    bool hasSelection() const;
    QList<_Bookmark *> toolbarChoice() const;

    Ui_BookmarksMainForm *ui;
    AbsTreeItemModel::_ItemNode *node;
    _RootDeviceItemNode *root;
    QSharedPointer<LocalBookmarkDb> archive;
    ItemModelBookmark model;
    QList<_Bookmark *> rootList;
};
