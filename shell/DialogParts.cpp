#include "DialogParts.h"

#include "StyleSheet.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

void applyDialogLook(QWidget *dialog)
{
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setStyleSheet(getStyleSheet());
}

void addOkCancelRow(QWidget *dialog, QPushButton **ok, QPushButton **cancel)
{
    // The texts translate in the dialog's own context, as its other texts do.
    const char *context = dialog->metaObject()->className();
    auto *buttonRow = new QWidget(dialog);
    buttonRow->setGeometry(100, 105, 211, 32);
    auto *buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    *ok = new QPushButton(QCoreApplication::translate(context, "确定"), buttonRow);
    (*ok)->setObjectName(QStringLiteral("btnOK"));
    *cancel = new QPushButton(QCoreApplication::translate(context, "取消"), buttonRow);
    (*cancel)->setObjectName(QStringLiteral("btnClose"));
    buttons->addWidget(*ok);
    buttons->addStretch();
    buttons->addWidget(*cancel);
}
