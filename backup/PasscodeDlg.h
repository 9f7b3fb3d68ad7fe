#pragma once

#include "shell/WinMovable.h"

#include <QDialog>
#include <QString>

class BackupManifest;
class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the password of an encrypted backup and stays open until a password unlocks it or the
// user cancels. exec() gives 1 when the backup is unlocked; `passcode` then holds the password.
class PasscodeDlg : public QDialog {
    Q_OBJECT
public:
    PasscodeDlg(BackupManifest *manifest, QWidget *parent = nullptr);

    QString passcode;

private slots:
    void btnOKPressed();

private:
    WinMovable m_mover;
    BackupManifest *manifest; // not owned
    QLabel *lbTitle2;
    QLineEdit *txtPasscode;
    QPushButton *btnOK;
    QPushButton *btnCancel;
};
