#pragma once

#include "shell/RecordListModel.h"

#include <QSharedPointer>

class BackupManifest;

// The backups offered by the backup chooser: one top-level row per backup, newest first, with
// its name, date and folder. Each row shares its backup object with whoever takes it.
class ItemModelLoadBk : public RecordListModel {
public:
    class _BKItemNode : public AbsTreeItemModel::_ItemNode {
    public:
        explicit _BKItemNode(const QSharedPointer<BackupManifest> &manifest);
        ~_BKItemNode() override;

        QSharedPointer<BackupManifest> manifest;
    };

    explicit ItemModelLoadBk(QObject *parent = nullptr);
    ~ItemModelLoadBk() override;

    // Inserts the row before the first backup dated earlier (after rows of the same date).
    _BKItemNode *addBackup(const QSharedPointer<BackupManifest> &manifest);

protected:
    QString cellText(const _ItemNode *node, int column) const override;
    QVariant decoration(const _ItemNode *node, int column) const override;
};
