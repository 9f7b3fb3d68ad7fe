/*
 * Checks three look helpers: the style sheet read from the resources, makeThumbnail placing a
 * picture on a white tile of a given size, and WinMovable dragging a frameless window. The
 * thumbnail case compares every pixel against the expected rectangle clipped to the tile. The drag
 * case drives the window with hand-built mouse events, so positions follow exactly from the deltas
 * sent.
 */
#include "resources/Resources.h"
#include "shell/StyleSheet.h"
#include "shell/Thumbnail.h"
#include "shell/WinMovable.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWidget>

namespace {

// A move reports NoButton as its button but carries the held button in the state, and a release
// holds nothing, matching what Qt delivers.
void sendMouse(QWidget *target, QEvent::Type type, QPoint pos, Qt::MouseButton button)
{
    const Qt::MouseButtons held
        = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, pos, target->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : button,
        held, Qt::NoModifier);
    // Sent synchronously, so the move has happened when the next line checks the position.
    QApplication::sendEvent(target, &event);
}

} // namespace

class TestWindowLook : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { tr_initResources(); }

    void styleSheetComesFromTheResource()
    {
        const QString css = getStyleSheet();
        QVERIFY(css.contains(QLatin1String("#ProgressForm")));
        QVERIFY(css.contains(QLatin1String("url(:sub_bg.jpg)")));
        // A second call must give the same text.
        QCOMPARE(getStyleSheet(), css);
        // Every picture the sheet names is in the resources.
        QVERIFY(!QImage(QStringLiteral(":sub_bg.jpg")).isNull());
        QVERIFY(!QImage(QStringLiteral(":main_bg.jpg")).isNull());
        // And Qt accepts the sheet as a whole.
        QWidget w;
        w.setStyleSheet(css);
        // Polishing makes Qt parse and apply the sheet.
        w.ensurePolished();
    }

    // The tile is the requested size; the picture fills 128 on its long side, centred, on white.
    void thumbnailGeometry_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("tile");
        QTest::addColumn<QRect>("placed");

        // 64x32 scales to 128x64 and is centred at y = (128 - 64) / 2 = 32.
        QTest::newRow("wide, enlarged") << QSize(64, 32) << QSize(128, 128) << QRect(0, 32, 128, 64);
        QTest::newRow("tall, reduced") << QSize(300, 600) << QSize(128, 128) << QRect(32, 0, 64, 128);
        QTest::newRow("square") << QSize(500, 500) << QSize(128, 128) << QRect(0, 0, 128, 128);
        QTest::newRow("one pixel") << QSize(1, 1) << QSize(128, 128) << QRect(0, 0, 128, 128);
        // (128 - 45) / 2 is 41.5, placed at 41.
        QTest::newRow("odd band") << QSize(128, 45) << QSize(128, 128) << QRect(0, 41, 128, 45);
        // In a 200x101 tile, x = (200 - 128) / 2 = 36 and y = (101 - 64) / 2 = 18.
        QTest::newRow("larger tile") << QSize(64, 32) << QSize(200, 101) << QRect(36, 18, 128, 64);
        // A 128-high picture in a 100-high tile starts at y = -14 and is cut off top and bottom.
        QTest::newRow("smaller tile") << QSize(32, 64) << QSize(100, 100) << QRect(18, -14, 64, 128);
    }

    void thumbnailGeometry()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, tile);
        QFETCH(QRect, placed);

        QImage image(picture, QImage::Format_RGB32);
        image.fill(QColor(200, 0, 0));
        makeThumbnail(image, tile);
        QCOMPARE(image.size(), tile);
        QCOMPARE(image.format(), QImage::Format_ARGB32);
        // Clipped to the tile, so the smaller-tile row expects red up to the tile's edges.
        const QRect visible = placed.intersected(QRect(QPoint(0, 0), tile));
        for (int y = 0; y < tile.height(); ++y) {
            for (int x = 0; x < tile.width(); ++x) {
                const QRgb expected = visible.contains(x, y) ? qRgb(200, 0, 0) : qRgba(255, 255, 255, 255);
                // Stops at the first wrong pixel and names its coordinates.
                if (image.pixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }
    }

    void nullPictureStaysNull()
    {
        QImage image;
        // A null image must stay null rather than become a blank white tile.
        makeThumbnail(image, QSize(128, 128));
        QVERIFY(image.isNull());
    }

    void dragging()
    {
        QWidget window(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
        // The label sits at the window's origin, so its press coordinates equal window
        // coordinates.
        auto *label = new QLabel(QStringLiteral("drag me"), &window);
        auto *button = new QPushButton(QStringLiteral("OK"), &window);
        button->move(0, 60);
        WinMovable mover(&window);
        window.setGeometry(100, 100, 200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint start = window.pos();

        // Left press on a label (which ignores presses) drags; the release ends it.
        QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        // Press at (10, 10) and move to (30, 15) move the window by (20, 5).
        sendMouse(&window, QEvent::MouseMove, QPoint(30, 15), Qt::LeftButton);
        QCOMPARE(window.pos(), start + QPoint(20, 5));
        sendMouse(&window, QEvent::MouseButtonRelease, QPoint(30, 15), Qt::LeftButton);
        // Once released, a move with no button held leaves the window where it is.
        sendMouse(&window, QEvent::MouseMove, QPoint(80, 80), Qt::NoButton);
        QCOMPARE(window.pos(), start + QPoint(20, 5));

        // The right button does not drag.
        sendMouse(&window, QEvent::MouseButtonPress, QPoint(10, 10), Qt::RightButton);
        sendMouse(&window, QEvent::MouseMove, QPoint(50, 50), Qt::RightButton);
        QCOMPARE(window.pos(), start + QPoint(20, 5));
        sendMouse(&window, QEvent::MouseButtonRelease, QPoint(50, 50), Qt::RightButton);

        // A button takes its press itself.
        QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        sendMouse(&window, QEvent::MouseMove, QPoint(60, 90), Qt::LeftButton);
        QCOMPARE(window.pos(), start + QPoint(20, 5));
        // The release goes to the button so it does not stay pressed.
        QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    }
};

QTEST_MAIN(TestWindowLook)
#include "tst_windowlook.moc"
