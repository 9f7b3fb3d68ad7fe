// Opens the messages page of a large local message archive in the main window on a real display
// and saves the screen while it loads and once it is loaded, for a look by eye:
//   xvfb-run -a -s "-screen 0 1400x900x24" build/bin/messages_largepage_screens OUT_DIR [COUNT]
// (COUNT messages, 400,000 unless given, generated into a temporary home's local database).
#include "common/ScreensApp.h"
#include "common/MsgGenerator.h"
#include "foundation/DataFolders.h"
#include "messages/MessagesArea.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"
#include "shell/MainWindow.h"
#include "shell/MyTreeView.h"
#include "shell/ProgressForm.h"
#include "shell/VersionCheck.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

namespace {

void grabScreen(const QString &path)
{
    QApplication::processEvents();
    QThread::msleep(300);
    QApplication::processEvents();
    QApplication::primaryScreen()->grabWindow(0).save(path);
}

} // namespace

int main(int argc, char *argv[])
{
    testsupport::ScreensApp screens(argc, argv);
    QApplication &app = screens.app();
    const QString out = screens.out();
    const QString count = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("400000");

    const QDir local(g_localDbDir().filePath(QStringLiteral("Large archive")));
    msggen::run({ QStringLiteral("large"),
        local.absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db")), QStringLiteral("ios11"),
        QStringLiteral("--count"), count });
    AppRegistry registry;
    registerMessagesArea(registry);

    MainWindow window(registry);
    window.move(20, 20);
    window.resize(1300, 820);
    window.show();
    // While the page reads, the progress form is up: the screen is taken from its event loop.
    QTimer loading;
    loading.setInterval(200);
    QObject::connect(&loading, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *form = qobject_cast<ProgressForm *>(top);
            if (form && form->isVisible()) {
                loading.stop();
                QTimer::singleShot(600, [&] { grabScreen(out + QStringLiteral("/messages-loading.png")); });
                return;
            }
        }
    });
    QTimer::singleShot(500, [&] {
        ItemModelMain *model = window.model();
        AbsTreeItemModel::_ItemNode *db = model->localDbRoot->children.value(0);
        window.tree()->setCurrentIndex(model->indexOfItemNode(db));
        window.tree()->expandAll();
        QTimer::singleShot(500, [&, model, db] {
            AbsTreeItemModel::_ItemNode *messages = nullptr;
            for (AbsTreeItemModel::_ItemNode *child : db->children) {
                if (child->type == ITEMNODE_SMS)
                    messages = child;
            }
            if (!messages) {
                fprintf(stderr, "no messages node\n");
                app.exit(1);
                return;
            }
            loading.start();
            window.tree()->setCurrentIndex(model->indexOfItemNode(messages));
            QTimer::singleShot(2000, [&] {
                grabScreen(out + QStringLiteral("/messages-loaded.png"));
                window.close();
            });
        });
    });
    return app.exec();
}
