// Saves a picture of the whole screen of the display it runs on, for looking at the application
// run by hand under Xvfb:
//   DISPLAY=:99 build/bin/tr_screengrab [--wait SECONDS] out.png
// With --wait it first waits, up to that long, until something is drawn on the screen and the
// picture has stopped changing: the application started beside it may still be building or
// opening its window, and an empty virtual screen is one colour.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QImage grabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

bool isOneColour(const QImage &image)
{
    if (image.isNull())
        return true;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

// A window that has just appeared is still painting: two equal pictures half a second apart
// show it settled. A screen that keeps changing (a progress bar) is taken as it is at the limit;
// only a screen still empty then is a failure.
bool waitForDrawnScreen(qint64 limitMs)
{
    QElapsedTimer clock;
    clock.start();
    QImage previous;
    for (;;) {
        const QImage current = grabScreen();
        const bool drawn = !isOneColour(current);
        if (drawn && current == previous)
            return true;
        if (clock.elapsed() >= limitMs)
            return drawn;
        previous = drawn ? current : QImage();
        QThread::msleep(500);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    qint64 waitMs = -1;
    const char *out = nullptr;
    if (argc == 2) {
        out = argv[1];
    } else if (argc == 4 && std::strcmp(argv[1], "--wait") == 0 && std::atoi(argv[2]) > 0) {
        waitMs = qint64(std::atoi(argv[2])) * 1000;
        out = argv[3];
    } else {
        std::fprintf(stderr, "usage: %s [--wait SECONDS] OUT.png\n", argv[0]);
        return 2;
    }
    if (waitMs > 0 && !waitForDrawnScreen(waitMs)) {
        std::fprintf(stderr, "nothing was drawn on the screen within %lld seconds\n",
                     static_cast<long long>(waitMs / 1000));
        return 1;
    }
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(out))) {
        std::fprintf(stderr, "cannot grab the screen into %s\n", out);
        return 1;
    }
    return 0;
}
