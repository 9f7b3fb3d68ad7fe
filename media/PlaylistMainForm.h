#pragma once

#include "ItemModelPlaylist.h"
#include "MediaListPage.h"

class LocalPlaylistDb;

class Ui_PlaylistMainForm {
public:
    void setupUi(QWidget *form);

    MyTreeView *listPl = nullptr;
    QLabel *lbCount = nullptr;
};

// The playlists page (node type 18) of a device or a local database. A connected device's
// playlists come from its media library, copied once per connection; a virtual device's and a
// local database's from their "playlists.db". A device's playlists can be saved into a local
// database, a local database's deleted.
class PlaylistMainForm : public MediaListPage {
    Q_OBJECT
public:
    PlaylistMainForm(AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent = nullptr);
    ~PlaylistMainForm() override;

    void reload();
    QList<_PlaylistStruct> getSelections() const;
    void backupPlaylists(const QList<_PlaylistStruct> &list);

    ItemModelPlaylist *itemModel() { return &model; }

signals:
    void backupFinished(QString name);

protected:
    void resizeEvent(QResizeEvent *event) override;
    QList<Command> commands() override;

protected slots:
    void miBackup();
    void miToolbarBackup();
    void miI2I() { }
    void miToolbarI2I() { }
    void miDB2I() { }
    void miToolbarDB2I() { }
    void miDelete();
    void miToolbarDelete();

private:
    Ui_PlaylistMainForm *ui;
    QSharedPointer<IPlaylistDb> source;
    // The same object as `source` on a local database, for its delete commands; null otherwise.
    LocalPlaylistDb *archive = nullptr;
    ItemModelPlaylist model;
};
