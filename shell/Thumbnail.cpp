#include "Thumbnail.h"

#include <QPainter>

void makeThumbnail(QImage &image, QSize size)
{
    if (image.isNull())
        return;
    // The photo grids are built for 128-pixel pictures; the tile only frames them.
    const QImage scaled = image.scaled(128, 128, Qt::KeepAspectRatio, Qt::FastTransformation);
    QImage tile(size, QImage::Format_ARGB32);
    tile.fill(QColor(255, 255, 255, 255));
    QPainter painter(&tile);
    painter.drawImage((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2, scaled);
    painter.end();
    image = tile;
}
