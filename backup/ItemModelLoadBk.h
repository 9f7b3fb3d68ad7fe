#pragma once

#include "shell/AbsTreeItemModel.h"

#include <QSharedPointer>

class BackupManifest;

// The backups offered by the backup chooser: one top-level row per backup, newest first, with
// its name, date and folder. Each row shares its backup object with whoever takes it.
class ItemModelLoadBk : public AbsTreeItemModel {
public:
    class _BKItemNode : public AbsTreeItemModel::_ItemNode {
    public:
        explicit _BKItemNode(const QSharedPointer<BackupManifest> &manifest);
        ~_BKItemNode() override;

        QSharedPointer<BackupManifest> manifest;
    };

    explicit ItemModelLoadBk(QObject *parent = nullptr);
    ~ItemModelLoadBk() override;

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Inserts the row before the first backup dated earlier (after rows of the same date).
    _BKItemNode *addBackup(const QSharedPointer<BackupManifest> &manifest);
};
