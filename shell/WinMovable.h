#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

// Lets the user move a frameless window by dragging it with the left mouse button anywhere on its
// own surface. Presses on children that take the mouse themselves (buttons, lists, edit fields)
// never reach the window and so start no drag. Dialogs hold one as a member next to their widgets.
class WinMovable : public QObject {
public:
    explicit WinMovable(QWidget *window);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    QPoint m_pressPoint;
    bool m_dragging = false;
};
