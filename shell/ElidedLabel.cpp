#include "ElidedLabel.h"

#include <QResizeEvent>

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidedLabel::setText(const QString &text)
{
    m_fullText = text;
    setToolTip(text);
    // Until the layout has given it a width the label shows the whole text.
    if (testAttribute(Qt::WA_Resized) || isVisible())
        elide();
    else
        QLabel::setText(text);
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    if (testAttribute(Qt::WA_Resized) || isVisible())
        elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for the ellipsis; the height is the text's.
    const QSize hint = QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    return QSize(
        fontMetrics().horizontalAdvance(QChar(0x2026)) + 2 * margin() + margins.left() + margins.right(),
        hint.height());
}

QSize ElidedLabel::sizeHint() const
{
    // The whole text is what the label would like; the minimum above is what it needs.
    const QMargins margins = contentsMargins();
    return QSize(
        fontMetrics().horizontalAdvance(m_fullText) + 2 * margin() + margins.left() + margins.right(),
        QLabel::sizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    const int width = contentsRect().width() - 2 * margin();
    const QString shown = fontMetrics().elidedText(m_fullText, m_mode, qMax(0, width));
    if (shown != text())
        QLabel::setText(shown);
}
