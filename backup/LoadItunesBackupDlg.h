#pragma once

#include "shell/WinMovable.h"

#include <QDialog>
#include <QSharedPointer>

class BackupManifest;
class ItemModelLoadBk;
class QLabel;
class QModelIndex;
class QPushButton;
class QTreeView;

// Lets the user pick one backup folder: those found in the computer's backup folder, newest first,
// and any other folder the user adds. After exec() returned 1, `selectedBackup` is the chosen
// backup with its summary read; unlocking and parsing it are the caller's.
class LoadItunesBackupDlg : public QDialog {
    Q_OBJECT
public:
    explicit LoadItunesBackupDlg(QWidget *parent = nullptr);
    ~LoadItunesBackupDlg() override;

    // Asks for a backup, then for its password when it is encrypted, and parses it. Null when the
    // user gave up or the backup cannot be read (the error already shown).
    static QSharedPointer<BackupManifest> openChosen(QWidget *parent);

    QSharedPointer<BackupManifest> selectedBackup;

public slots:
    void btnAddOtherClicked(const QString &link);
    void btnLoadClicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fillList();

    WinMovable m_mover;
    ItemModelLoadBk *backupModel;
    QLabel *lbTitle;
    QTreeView *listBackups;
    QLabel *lbAddOther;
    QPushButton *btnLoad;
    QPushButton *btnCancel;
};
