#pragma once

#include "ItemModelMusic.h"
#include "MediaListPage.h"

class Ui_MusicMainForm {
public:
    void setupUi(QWidget *form);

    MyTreeView *listMusic = nullptr;
    QLabel *lbCount = nullptr;
};

// The music (node type 17) or ringtones (19) page of a device: the list read once when the page
// opens, and extraction of items under their titles. A connected device is read over AFC; a
// virtual device from its "music.txt" or "ringtones.txt", whose items name no file to extract.
class MusicMainForm : public MediaListPage {
    Q_OBJECT
public:
    MusicMainForm(ITEMNODE_TYPE type, AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root,
        QWidget *parent = nullptr);
    ~MusicMainForm() override;

    void reload();
    QList<_MusicStruct> getSelections() const;
    QList<_MusicStruct> allMusic() const;
    void exportMusic(const QList<_MusicStruct> &items);
    void transferI2I(const QList<_MusicStruct> &items);

    ItemModelMusic *itemModel() { return &model; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    QList<Command> commands() override;
    // The menu is offered on a device's page, with or without a selection.
    bool selectionEmpty() const override { return !device(); }

protected slots:
    void dbClicked(const QModelIndex &index);
    void miExport();
    void miToolbarExport();
    void miI2I();
    void miToolbarI2I();

private:
    Ui_MusicMainForm *ui;
    ITEMNODE_TYPE nodeType;
    ItemModelMusic model;
};
