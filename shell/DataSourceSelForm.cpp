#include "DataSourceSelForm.h"

#include "StyleSheet.h"
#include "Tips.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

DataSourceSelForm::DataSourceSelForm(QWidget *parent)
    : QDialog(parent)
    , m_mover(this)
{
    setObjectName(QStringLiteral("DataSourceSelForm"));
    setWindowTitle(QStringLiteral("Dialog"));
    setFixedSize(421, 152);

    lbSelDevice = new QLabel(tr("IDS_TITLE_SELECT_ONE_DEVICE_TO_TRANSFER"), this);
    lbSelDevice->setObjectName(QStringLiteral("lbSelDevice"));
    lbSelDevice->setGeometry(10, 20, 401, 30);

    cbDevice = new QComboBox(this);
    cbDevice->setObjectName(QStringLiteral("cbDevice"));
    cbDevice->setEditable(false);
    cbDevice->setGeometry(10, 60, 401, 22);

    auto *buttonRow = new QWidget(this);
    buttonRow->setGeometry(100, 105, 211, 32);
    auto *buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    btnOK = new QPushButton(tr("确定"), buttonRow);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnClose = new QPushButton(tr("取消"), buttonRow);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    buttons->addWidget(btnOK);
    buttons->addStretch();
    buttons->addWidget(btnClose);

    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(getStyleSheet());
    connect(btnOK, &QPushButton::pressed, this, &DataSourceSelForm::onBtnOkPressed);
    connect(btnClose, &QPushButton::pressed, this, &QDialog::reject);
}

void *DataSourceSelForm::execSel(const QString &title, const QList<_SelItem> &items)
{
    lbSelDevice->setText(title);
    for (const _SelItem &item : items)
        cbDevice->addItem(QIcon(item.icon), item.text, QVariant::fromValue(quint64(quintptr(item.data))));
    cbDevice->setCurrentIndex(items.size() > 1 ? -1 : 0);
    if (exec() != QDialog::Accepted)
        return nullptr;
    return reinterpret_cast<void *>(quintptr(cbDevice->currentData(Qt::UserRole).value<quint64>()));
}

void DataSourceSelForm::onBtnOkPressed()
{
    if (cbDevice->currentIndex() >= 0)
        accept();
    else
        Tips::warning(tr("IDS_PLEASE_SELECT_ONE_DATASOURCE"));
}
