#pragma once

#include <QImage>
#include <QSize>

// Turns a picture into a tile of the given size on an opaque white ground, the picture scaled to fit
// 128 x 128 (whatever the tile size) and centred. A null image stays null. Safe on any thread.
void makeThumbnail(QImage &image, QSize size);
