// Shows the main window on a real display and saves what the screen shows, for a look by eye:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bin/shell_mainwindow_screens OUT_DIR
// (a screen of 1920 or more pixels shows the window at that width in mainwindow-wide.png).
// The data folder lives in a temporary home with two local databases; their counts are sample
// numbers, since no archive is read here.
#include "common/ScreensApp.h"
#include "common/WindowGrab.h"
#include "foundation/DataFolders.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"
#include "shell/MainWindow.h"
#include "shell/MyTreeView.h"
#include "shell/Tips.h"
#include "shell/VersionCheck.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

namespace {

using testsupport::grabWindow;

} // namespace

int main(int argc, char *argv[])
{
    testsupport::ScreensApp screens(argc, argv);
    QApplication &app = screens.app();
    const QString out = screens.out();

    g_localDbDir().mkdir(QStringLiteral("iPhone 12 Pro-backup"));
    g_localDbDir().mkdir(QStringLiteral("Family iPad"));
    AppRegistry registry;
    const qint64 samples[] = { 1284, 312, 96, 57, 18, 405, 6 };
    for (int category = AppRegistry::Messages; category <= AppRegistry::Playlists; ++category)
        registry.registerCounter(AppRegistry::Category(category),
            [&samples, category](const QDir &) { return samples[category]; });

    MainWindow window(registry);
    window.move(20, 20);
    window.show();
    QTimer::singleShot(500, [&] {
        grabWindow(&window, out + QStringLiteral("/mainwindow.png"));
        ItemModelMain *model = window.model();
        AbsTreeItemModel::_ItemNode *db = model->localDbRoot->children.value(0);
        window.tree()->setCurrentIndex(model->indexOfItemNode(db));
        window.tree()->expandAll();
        QTimer::singleShot(300, [&] {
            grabWindow(&window, out + QStringLiteral("/mainwindow-localdb.png"));
            // As wide as the screen allows: the banner must reach the home button at any width.
            window.resize(window.screen()->availableGeometry().width() - 40, window.height());
            QTimer::singleShot(300, [&] {
                grabWindow(&window, out + QStringLiteral("/mainwindow-wide.png"));
                window.close();
            });
        });
    });
    return app.exec();
}
