// Renders the drawings in resources/art into the pictures the resource files compile in.
// A drawing "x.png.svg" becomes "x.png", "x.jpg.svg" becomes "x.jpg", "x.svg" becomes a PNG "x";
// a "res_" prefix puts the picture into the "res" folder, a "bubble_" prefix into "bubble" (the
// conversation view's folder beside the executable). Run through scripts/render-images.sh.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char *argv[])
{
    // Drawings with text need fonts, which only a GUI application has; no window is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ART_DIR OUT_DIR\n", argv[0]);
        return 2;
    }
    const QDir art(QString::fromLocal8Bit(argv[1]));
    const QDir out(QString::fromLocal8Bit(argv[2]));
    int failures = 0;
    for (const QString &name : art.entryList({ QStringLiteral("*.svg") }, QDir::Files, QDir::Name)) {
        QString target = name.chopped(4);
        if (target.startsWith(QLatin1String("res_")))
            target = QStringLiteral("res/") + target.mid(4);
        else if (target.startsWith(QLatin1String("bubble_")))
            target = QStringLiteral("bubble/") + target.mid(7);
        const bool jpeg = target.endsWith(QLatin1String(".jpg"));
        QSvgRenderer renderer(art.filePath(name));
        if (!renderer.isValid()) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(name));
            ++failures;
            continue;
        }
        QImage image(
            renderer.defaultSize(), jpeg ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        image.fill(jpeg ? Qt::white : Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        const QString path = out.filePath(target);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!image.save(path, jpeg ? "JPG" : "PNG", jpeg ? 92 : -1)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
