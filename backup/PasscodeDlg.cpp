/*
 * Builds the password prompt for an encrypted backup: a label, a masked entry field and OK and
 * Cancel buttons, laid out top to bottom. Each password typed is tried against the manifest. OK
 * runs btnOKPressed, which accepts the dialog only when the manifest takes the password, and then
 * keeps the text in passcode. Cancel rejects the dialog and leaves passcode empty.
 */
#include "PasscodeDlg.h"

#include "backup/BackupManifest.h"
#include "shell/DialogParts.h"
#include "shell/ProductText.h"
#include "shell/Tips.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

PasscodeDlg::PasscodeDlg(BackupManifest *manifest, QWidget *parent)
    : QDialog(parent)
    , m_mover(this)
    , manifest(manifest)
{
    setObjectName(QStringLiteral("PasscodeDlg"));
    setWindowTitle(product::title());
    resize(338, 147);
    auto *verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    const QMargins margins = verticalLayout->contentsMargins();
    // Only the left, top and right margins change; the bottom keeps the layout's own value.
    verticalLayout->setContentsMargins(12, 15, 12, margins.bottom());

    lbTitle2 = new QLabel(tr("IDS_PLEASE_ENTER_PASSWORD_TO_LOAD_BACKUP"), this);
    lbTitle2->setObjectName(QStringLiteral("lbTitle2"));
    verticalLayout->addWidget(lbTitle2);

    txtPasscode = new QLineEdit(this);
    txtPasscode->setObjectName(QStringLiteral("txtPasscode"));
    txtPasscode->setEchoMode(QLineEdit::Password);
    txtPasscode->setPlaceholderText(tr("IDS_ENTER_PASSWORD"));
    verticalLayout->addWidget(txtPasscode);

    auto *widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    auto *horizontalLayout = new QHBoxLayout(widget);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    // The expanding spacer takes the free width, so the two buttons sit at the right edge.
    horizontalLayout->addSpacerItem(new QSpacerItem(149, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnOK = new QPushButton(tr("OK"), widget);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    horizontalLayout->addWidget(btnOK);
    btnCancel = new QPushButton(tr("Cancel"), widget);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    horizontalLayout->addWidget(btnCancel);
    verticalLayout->addWidget(widget);

    applyDialogLook(this);
    // Both buttons act on pressed, not clicked, so the slot runs as soon as the button goes down.
    connect(btnOK, &QPushButton::pressed, this, &PasscodeDlg::btnOKPressed);
    connect(btnCancel, &QPushButton::pressed, this, &QDialog::reject);
}

void PasscodeDlg::btnOKPressed()
{
    const QString text = txtPasscode->text();
    if (text.isEmpty()) {
        Tips::warning(tr("IDS_PWD_IS_NULL"));
        return;
    }
    // passcode is set only here, just before accept, so after a cancel it stays empty.
    if (manifest->setPasscode(text)) {
        passcode = text;
        accept();
        return;
    }
    // When the manifest reports that the unlock was canceled, no warning is shown, the dialog
    // stays open and the typed text is kept.
    if (manifest->unlockCanceled)
        return;
    Tips::warning(tr("IDS_INVALID_PASSWORD"));
    // A wrong password clears the field and leaves the dialog open for another try.
    txtPasscode->clear();
}
