#include "DialogParts.h"

#include "StyleSheet.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

namespace {

// Draws the header band of the dialogs' ground across the dialog's whole width. The style sheet's
// background keeps the picture's own 480 pixels and leaves the rest of a wider dialog white, and
// a style sheet cannot stretch a background along one side only. The picture is drawn after the
// style sheet's ground and before the dialog's children, inside the sheet's one-pixel frame.
class HeaderBand : public QObject {
public:
    explicit HeaderBand(QWidget *dialog)
        : QObject(dialog)
    {
        setObjectName(QStringLiteral("HeaderBand"));
        dialog->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched == parent()) {
            auto *dialog = static_cast<QWidget *>(watched);
            const QPixmap band(QStringLiteral(":sub_bg.jpg")); // cached by QPixmapCache after the first load
            const QRect inside = dialog->rect().adjusted(1, 1, -1, -1);
            QPainter painter(dialog);
            painter.setClipRect(inside);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawPixmap(QRect(inside.left(), inside.top(), inside.width(), band.height()), band);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void applyDialogLook(QWidget *dialog)
{
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setStyleSheet(getStyleSheet());
    if (!dialog->findChild<QObject *>(QStringLiteral("HeaderBand"), Qt::FindDirectChildrenOnly))
        new HeaderBand(dialog);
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
