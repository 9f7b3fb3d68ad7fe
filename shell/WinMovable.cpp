/*
 * Moves a window by the mouse: an event filter on the window remembers where a left press landed,
 * and each later move shifts the window so that point stays under the cursor. A release, or a
 * press with another button, ends the drag.
 */
#include "WinMovable.h"

#include <QMouseEvent>
#include <QWidget>

WinMovable::WinMovable(QWidget *window)
    : m_window(window)
{
    m_window->installEventFilter(this);
}

bool WinMovable::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            // pos() is relative to the window, so the window's own move does not change the point
            // being dragged.
            m_pressPoint = mouse->pos();
            m_dragging = mouse->button() == Qt::LeftButton;
            break;
        }
        case QEvent::MouseButtonRelease:
            m_dragging = false;
            break;
        case QEvent::MouseMove:
            // A press exactly at the window's top-left pixel leaves the point null, and no drag
            // follows it.
            if (m_dragging && !m_pressPoint.isNull()) {
                const auto *mouse = static_cast<QMouseEvent *>(event);
                const QRect geometry = m_window->geometry();
                // Example: a press at (10,5) followed by a move to (14,9) shifts the window by
                // (4,4).
                m_window->move(geometry.x() + mouse->x() - m_pressPoint.x(),
                    geometry.y() + mouse->y() - m_pressPoint.y());
            }
            break;
        default:
            break;
        }
    }
    // The base filter's result is returned, so the window still receives every event it watches.
    return QObject::eventFilter(watched, event);
}
