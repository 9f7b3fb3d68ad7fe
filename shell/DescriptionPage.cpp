/*
 * Builds the widgets that the description pages share: a heading label, captions for the value
 * grid, and a link to a folder. Each function creates its widget under the given parent, which
 * owns it from then on, and sets the text format before returning it.
 */
#include "DescriptionPage.h"

#include "ElidedLabel.h"

#include <QLabel>

namespace descpage {

ElidedLabel *titleLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new ElidedLabel(parent);
    label->setObjectName(objectName);
    QFont italic = label->font();
    italic.setItalic(true);
    label->setFont(italic);
    label->setStyleSheet(QStringLiteral("font-size:28px; font-style:italic; "));
    label->setAlignment(Qt::AlignCenter);
    // Selectable, so that the user can copy a device or database name out of the heading.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::RichText);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QLabel *folderLink(const QDir &dir, int maxWidth, const QString &objectName, QWidget *parent)
{
    const QString path = dir.absolutePath();
    auto *link = new QLabel(parent);
    link->setObjectName(objectName);
    link->setTextFormat(Qt::RichText);
    link->setMaximumWidth(maxWidth);
    // Elided with the link's own font metrics, so the shown name fits the maximum width set just
    // above.
    const QString name = link->fontMetrics().elidedText(dir.dirName(), Qt::ElideMiddle, maxWidth);
    link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(path.toHtmlEscaped(), name.toHtmlEscaped()));
    link->setToolTip(QStringLiteral("<nobr>%1</nobr>").arg(path.toHtmlEscaped()));
    return link;
}

} // namespace descpage
