#pragma once

#include "shell/RecordListPage.h"

#include <QSharedPointer>
#include <QSize>

class IOSDevice;
class QVBoxLayout;

// Base of the music, recordings and playlists pages: a record list page owned by a device node or
// a local database node, with the device behind it.
class MediaListPage : public RecordListPage {
    Q_OBJECT
public:
    using RecordListPage::RecordListPage;

    // The frame of the pages' forms, of the size given, its window title the translation of
    // `title`; the rows for the list and its count line are returned.
    static QVBoxLayout *setupFrame(QWidget *form, const char *name, QSize size, const char *title);

protected:
    QSharedPointer<IOSDevice> device() const;
    // Whether the source tree holds another device to transfer to.
    bool manyDevices() const;
    bool isLocalDb() const;
};
