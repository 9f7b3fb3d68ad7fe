/*
 * Runs a fixed-size dialog with an editable combo box listing the folders directly under the
 * local-database root. OK trims the text, rejects empty or unusable names with a warning, and maps
 * the name onto an existing folder where one matches. Otherwise it creates the folder. It then
 * sets chosenDir and createdDir and accepts. Close rejects and leaves both untouched.
 */
#include "LocalDbSelForm.h"

#include "DialogParts.h"
#include "Tips.h"
#include "foundation/DataFolders.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

LocalDbSelForm::LocalDbSelForm(QWidget *parent, const QString &defaultName)
    : QDialog(parent)
    , m_mover(this)
{
    setObjectName(QStringLiteral("LocalDbSelForm"));
    setWindowTitle(tr("选择要备份到哪个数据库"));
    setFixedSize(423, 156);

    label = new QLabel(tr("选择或输入新的数据库名称:"), this);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(10, 20, 401, 30);

    cbLocalDbNames = new QComboBox(this);
    cbLocalDbNames->setObjectName(QStringLiteral("cbLocalDbNames"));
    cbLocalDbNames->setEditable(true);
    cbLocalDbNames->setGeometry(10, 60, 401, 22);
    cbLocalDbNames->setToolTip(tr("选择现有的数据库会将短信息附加到里面,输入新的名字会创建新的本地数据库."));

    addOkCancelRow(this, &btnOK, &btnClose);

    applyDialogLook(this);
    connect(btnOK, &QPushButton::pressed, this, &LocalDbSelForm::onBtnOkPress);
    connect(btnClose, &QPushButton::pressed, this, &QDialog::reject);

    cbLocalDbNames->addItem(QString());
    const QDir root = g_localDbDir();
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted))
        cbLocalDbNames->addItem(name);
    // No item starts selected, so the edit field is blank unless defaultName is put there;
    // defaultName is only typed in, never added to the list.
    cbLocalDbNames->setCurrentIndex(-1);
    if (!defaultName.isEmpty())
        cbLocalDbNames->setEditText(defaultName);
}

bool LocalDbSelForm::isValidName(const QString &name)
{
    // Path separators and the other listed characters are refused, so a name can never reach
    // outside the root or into a subfolder.
    static const QString refused = QStringLiteral("\\/:*?\"<>|\n\r\t");
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (refused.contains(c))
            return false;
    }
    return name != QLatin1String(".") && name != QLatin1String("..");
}

int LocalDbSelForm::indexOfName(const QStringList &names, const QString &name)
{
    // An exact spelling wins over an earlier case-only match: with names {"work","Work"}, "Work"
    // gives 1 and "WORK" gives 0.
    const int exact = names.indexOf(name);
    if (exact >= 0)
        return exact;
    for (int i = 0; i < names.size(); ++i) {
        if (names.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void LocalDbSelForm::onBtnOkPress()
{
    const QString name = cbLocalDbNames->currentText().trimmed();
    if (name.isEmpty()) {
        Tips::warning(tr("IDS_PLEASE_SELECT_DATABASE_OR_INPUT_NEW_NAME"));
        return;
    }
    if (!isValidName(name)) {
        Tips::warning(tr("IDS_INVALID_LOCALDB_NAME"));
        return;
    }
    const QDir root = g_localDbDir();
    const QStringList existing = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    const int known = indexOfName(existing, name);
    // A match reuses the folder's own spelling, so typing "work" for an existing "Work" appends to
    // it rather than making a second folder.
    const QString folderName = known < 0 ? name : existing.at(known);
    chosenDir = QDir(root.filePath(folderName));
    if (!chosenDir.exists())
        createdDir = root.mkpath(folderName); // a failure shows when the job writes into the folder
    accept();
}
