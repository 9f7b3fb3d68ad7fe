/*
 * Builds the frame shared by the record pages. setupPageFrame comes first; addRecordView and
 * addCountLabel then go onto the rows layout it returns, and the rows stack in the order those
 * calls are made.
 */
#include "PageParts.h"

#include "shell/MyTreeView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace pageparts {

QVBoxLayout *setupPageFrame(QWidget *form, const char *name, int width)
{
    form->setObjectName(QString::fromLatin1(name));
    form->resize(width, 640);
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    // Zero spacing and zero margins on both layouts let the record view and the count label reach
    // the edges of the page.
    formLayout->setSpacing(0);
    formLayout->setContentsMargins(0, 0, 0, 0);
    auto *widget = new QWidget(form);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setFocusPolicy(Qt::WheelFocus);
    formLayout->addWidget(widget);
    auto *rows = new QVBoxLayout(widget);
    rows->setObjectName(QStringLiteral("verticalLayout"));
    rows->setSpacing(0);
    rows->setContentsMargins(0, 0, 0, 0);
    return rows;
}

MyTreeView *addRecordView(QVBoxLayout *rows, const char *name, int indentation)
{
    // The view and the label are parented to the widget that holds the rows layout, so the page
    // owns them and deletes them.
    auto *view = new MyTreeView(rows->parentWidget());
    view->setObjectName(QString::fromLatin1(name));
    view->setStyleSheet(QStringLiteral("border:none;"));
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The indentation is in pixels per tree level; 0 puts child rows flush with their parents.
    view->setIndentation(indentation);
    rows->addWidget(view);
    return view;
}

QLabel *addCountLabel(QVBoxLayout *rows)
{
    auto *label = new QLabel(rows->parentWidget());
    label->setObjectName(QStringLiteral("lbCount"));
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setTextFormat(Qt::PlainText);
    rows->addWidget(label);
    return label;
}

} // namespace pageparts
