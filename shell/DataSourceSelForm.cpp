/*
 * A fixed-size dialog that lets the user pick one item of a list in a combo box and hands back the
 * opaque pointer stored with it. execSel fills the box, runs the dialog modally and reads the
 * chosen item's data back. OK only accepts once an item is chosen; otherwise a warning asks for
 * one.
 */
#include "DataSourceSelForm.h"

#include "DialogParts.h"
#include "ProductText.h"
#include "Tips.h"

#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>

DataSourceSelForm::DataSourceSelForm(QWidget *parent)
    : QDialog(parent)
    , m_mover(this)
{
    setObjectName(QStringLiteral("DataSourceSelForm"));
    setWindowTitle(product::title());
    setFixedSize(421, 152);

    lbSelDevice = new QLabel(tr("IDS_TITLE_SELECT_ONE_DEVICE_TO_TRANSFER"), this);
    lbSelDevice->setObjectName(QStringLiteral("lbSelDevice"));
    lbSelDevice->setGeometry(10, 20, 401, 30);

    cbDevice = new QComboBox(this);
    cbDevice->setObjectName(QStringLiteral("cbDevice"));
    cbDevice->setEditable(false);
    cbDevice->setGeometry(10, 60, 401, 22);

    addOkCancelRow(this, &btnOK, &btnClose);

    applyDialogLook(this);
    connect(btnOK, &QPushButton::pressed, this, &DataSourceSelForm::onBtnOkPressed);
    connect(btnClose, &QPushButton::pressed, this, &QDialog::reject);
}

void *DataSourceSelForm::execSel(const QString &title, const QList<_SelItem> &items)
{
    lbSelDevice->setText(title);
    // Device names are elided to the box's text field, whole in the tool tip: the form keeps its size.
    QStyleOptionComboBox option;
    option.initFrom(cbDevice);
    option.iconSize = cbDevice->iconSize();
    // The width left for text is the edit field less the icon and a margin of 8 pixels, so that an
    // elided name fits beside its icon.
    const int room
        = cbDevice->style()
              ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, cbDevice)
              .width()
        - cbDevice->iconSize().width() - 8;
    for (const _SelItem &item : items) {
        // The item's pointer is stored in the item data as a 64-bit number and turned back into a
        // pointer when the dialog returns.
        cbDevice->addItem(QIcon(item.icon),
            cbDevice->fontMetrics().elidedText(item.text, Qt::ElideRight, room),
            QVariant::fromValue(quint64(quintptr(item.data))));
        cbDevice->setItemData(cbDevice->count() - 1, item.text, Qt::ToolTipRole);
    }
    // With several items none is preselected, so the user must choose; a single item is already
    // chosen. With no items the box stays empty, and OK only warns.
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
