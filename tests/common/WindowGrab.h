#pragma once

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>

namespace testsupport {

// Saves a picture of the window with its frame, taken from the screen (so under Xvfb it shows
// what a user would see, style sheet and all), after letting the window finish painting.
inline void grabWindow(QWidget *window, const QString &path)
{
    QApplication::processEvents();
    QThread::msleep(300);
    QApplication::processEvents();
    const QRect frame = window->frameGeometry();
    QApplication::primaryScreen()
        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .save(path);
}

} // namespace testsupport
