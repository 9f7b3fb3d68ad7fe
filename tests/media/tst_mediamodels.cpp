#include "media/FileStruct.h"
#include "media/ItemModelBucket.h"
#include "media/ItemModelFileSys.h"
#include "media/ItemModelMusic.h"
#include "media/ItemModelPhotoIcon.h"
#include "media/ItemModelPlaylist.h"
#include "media/ItemModelRecording.h"

#include <QTest>
#include <QTextDocument>
#include <memory>

// Names in the media lists come from the device. Qt shows a tool tip as rich text when it merely
// looks like markup, so a name such as "<b>Live</b>" would lose its tags (or, with a link or an
// image tag, turn into one): each list must show its names as written.
class TestMediaModels : public QObject {
    Q_OBJECT

private slots:
    void plainToolTips_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("name");
        for (const char *list : { "music", "albums", "photos", "files", "playlists", "recordings" }) {
            QTest::newRow(qPrintable(QStringLiteral("%1, markup").arg(QLatin1String(list))))
                << list << "<b>Live</b> <img src=\"x\">";
        }
        QTest::newRow("music, angle bracket only") << "music"
                                                   << "a < b";
    }

    void plainToolTips()
    {
        QFETCH(QString, list);
        QFETCH(QString, name);
        _FileStruct file(nullptr, false, QStringLiteral("/DCIM/a.jpg"), name, true, true, true, QString());
        std::unique_ptr<AbsTreeItemModel> model;
        // The text the tool tip of the first row's first cell should read.
        QString expected = name;
        if (list == QLatin1String("music")) {
            auto *music = new ItemModelMusic(ITEMNODE_MUSIC);
            _MusicStruct item;
            item.title = name;
            music->addMusicNode(new ItemModelMusic::_MusicItemNode(item));
            model.reset(music);
        } else if (list == QLatin1String("albums")) {
            auto *albums = new ItemModelBucket;
            albums->addBucketNode(new ItemModelBucket::_BucketItemNode(_BucketStruct(1, name)));
            model.reset(albums);
        } else if (list == QLatin1String("photos")) {
            auto *photos = new ItemModelPhotoIcon;
            _ImageStruct image;
            image.name = name;
            image.path = QStringLiteral("/DCIM/a.jpg");
            photos->addPhotoNode(new ItemModelPhotoIcon::_PhotoIconItemNode(image, QString()));
            model.reset(photos);
            expected = QStringLiteral("Name:%1\nDate:\nPath:/DCIM/a.jpg").arg(name);
        } else if (list == QLatin1String("files")) {
            auto *files = new ItemModelFileSys;
            files->addFileNode(nullptr, &file);
            model.reset(files);
        } else if (list == QLatin1String("playlists")) {
            auto *playlists = new ItemModelPlaylist;
            _PlaylistStruct playlist(1);
            playlist.name = name;
            playlists->loadPlaylists({ playlist });
            model.reset(playlists);
        } else {
            auto *recordings = new ItemModelRecording;
            _Recording recording;
            recording.path = QStringLiteral("/Recordings/") + name;
            recordings->loadRecordings({ recording });
            model.reset(recordings);
            expected = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        }
        model->contentsUpdate();
        const QString tip = model->data(model->index(0, 0), Qt::ToolTipRole).toString();
        QString read = tip;
        if (Qt::mightBeRichText(tip)) {
            QTextDocument document;
            document.setHtml(tip);
            read = document.toPlainText();
        }
        QCOMPARE(read, expected);
    }
};

QTEST_MAIN(TestMediaModels)
#include "tst_mediamodels.moc"
