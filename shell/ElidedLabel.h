#pragma once

#include <QLabel>

// A one-line plain-text label for names from outside (a device's, a folder's): the text is cut
// with an ellipsis to the width the layout gives it, and the tool tip holds the whole text, so a
// long name never widens the window or squeezes its neighbours.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // Hides QLabel::setText: the text shown is the elided form of this one.
    void setText(const QString &text);
    QString fullText() const { return m_fullText; }
    // Where the text is cut: at the end unless told otherwise (a path keeps both ends in the middle).
    void setElideMode(Qt::TextElideMode mode);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QString m_fullText;
    Qt::TextElideMode m_mode = Qt::ElideRight;
};
