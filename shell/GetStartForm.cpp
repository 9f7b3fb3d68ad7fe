/*
 * Builds the start page: a picture with the product name and version stacked to its right.
 * Stretches above and below the row, and on both of its sides, centre that group in the page. The
 * texts are set once, from the product text functions, at construction.
 */
#include "GetStartForm.h"

#include "ProductText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

GetStartForm::GetStartForm(QWidget *parent)
    : AbsMainForm(parent)
{
    setObjectName(QStringLiteral("GetStartForm"));
    resize(919, 570);

    auto *column = new QVBoxLayout(this);
    column->setSpacing(15);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch();

    auto *row = new QHBoxLayout();
    row->setSpacing(15);
    row->addStretch();
    label_2 = new QLabel(this);
    label_2->setObjectName(QStringLiteral("label_2"));
    // The resource picture is shown through rich text, scaled to 180 pixels high.
    label_2->setText(QStringLiteral("<p><img src=\":main\" height=\"180\"/></p>"));
    row->addWidget(label_2);

    auto *texts = new QVBoxLayout();
    lbProduct = new QLabel(this);
    lbProduct->setObjectName(QStringLiteral("lbProduct"));
    QFont productFont = lbProduct->font();
    productFont.setPointSize(8);
    lbProduct->setFont(productFont);
    lbVersion = new QLabel(this);
    lbVersion->setObjectName(QStringLiteral("lbVersion"));
    QFont versionFont = lbVersion->font();
    versionFont.setPointSize(16);
    lbVersion->setFont(versionFont);
    texts->addStretch();
    texts->addWidget(lbProduct);
    texts->addWidget(lbVersion);
    texts->addStretch();
    row->addLayout(texts);
    row->addStretch();
    column->addLayout(row);
    column->addStretch();

    QString name = product::title();
    // A leading product word and the blank after it, in any case, are removed because the first
    // line of the label already prints that word.
    name.remove(
        QRegularExpression(QStringLiteral("^tessivarune "), QRegularExpression::CaseInsensitiveOption));
    lbProduct->setTextFormat(Qt::RichText);
    // The name is escaped because the label renders rich text.
    lbProduct->setText(QStringLiteral("<span style=\"font-size:16pt;\">Tessivarune</span><br/>"
                                      "<span style=\"font-size:22pt;\">%1</span>")
                           .arg(name.toHtmlEscaped()));
    lbVersion->setText(QStringLiteral("V ") + product::versionText());
}
