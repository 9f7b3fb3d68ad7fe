// Shows the calendar, notes and bookmarks pages of a simulated device in the main window on a real
// display and saves what the screen shows, for a look by eye: the note before the download, each
// page after its download, a bookmark search hit and the target picker of a transfer.
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bin/organizer_device_screens OUT_DIR
// The data folder lives in a temporary home; the devices are the simulated ones.
#include "common/ScreensApp.h"
#include "common/SimDevice.h"
#include "common/WindowGrab.h"
#include "device/DeviceLink.h"
#include "organizer/BookmarksMainForm.h"
#include "organizer/OrganizerArea.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"
#include "shell/MainWindow.h"
#include "shell/MyTreeView.h"
#include "shell/VersionCheck.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace {

using testsupport::grabWindow;

void after(int ms, std::function<void()> step)
{
    QTimer::singleShot(ms, qApp, std::move(step));
}

// Saves the modal dialog that is up next, then closes it with `close`.
void grabModal(const QString &path, std::function<void(QWidget *)> close)
{
    after(700, [path, close] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            grabModal(path, close);
            return;
        }
        grabWindow(modal, path);
        close(modal);
    });
}

void okBox(QWidget *modal)
{
    if (auto *box = qobject_cast<QMessageBox *>(modal))
        box->done(QMessageBox::Ok);
}

} // namespace

int main(int argc, char *argv[])
{
    testsupport::ScreensApp screens(argc, argv);
    QApplication &app = screens.app();
    const QString out = screens.out();

    testsupport::SimDevice sim(testsupport::SimDevice::Paired, { "iphone4s-ios6", "iphone11-ios16" });
    if (!sim.isReady()) {
        std::fprintf(stderr, "simulated device: %s\n", qPrintable(sim.error()));
        return 1;
    }
    sim.control(QStringLiteral("sync-store OLD com.apple.Calendars events45"));
    sim.control(QStringLiteral("sync-store OLD com.apple.Notes notes45"));
    sim.control(QStringLiteral("sync-store OLD com.apple.Bookmarks tree"));

    AppRegistry registry;
    registerDeviceArea(registry);
    registerOrganizerArea(registry);
    MainWindow window(registry);
    window.move(20, 20);
    window.resize(1200, 720);
    window.show();
    ItemModelMain *model = window.model();
    const QString oldId = QLatin1String(testsupport::simdev::OLD);

    auto category = [&](int type) -> AbsTreeItemModel::_ItemNode * {
        for (AbsTreeItemModel::_ItemNode *device : model->deviceRoot->children)
            if (static_cast<_IOSDeviceItemNode *>(device)->udid == oldId)
                for (AbsTreeItemModel::_ItemNode *node : device->children)
                    if (node->type == type)
                        return node;
        return nullptr;
    };
    // Selecting a device's category builds its page, which shows its note and downloads.
    auto show = [&](int type, const QString &boxName) {
        grabModal(out + boxName, okBox);
        window.tree()->expandAll();
        window.tree()->setCurrentIndex(model->indexOfItemNode(category(type)));
    };

    std::function<void()> waitForDevices = [&] {
        // Each arrival shows its own note first.
        okBox(QApplication::activeModalWidget());
        if (model->deviceRoot->children.size() < 2 || !category(ITEMNODE_CALENDAR)) {
            after(200, waitForDevices);
            return;
        }
        after(500, [&] {
            show(ITEMNODE_CALENDAR, QStringLiteral("/device-calendar-note.png"));
            after(400, [&] {
                grabWindow(&window, out + QStringLiteral("/device-calendar.png"));
                show(ITEMNODE_NOTES, QStringLiteral("/device-notes-note.png"));
                after(400, [&] {
                    grabWindow(&window, out + QStringLiteral("/device-notes.png"));
                    show(ITEMNODE_BOOKMARKS, QStringLiteral("/device-bookmarks-note.png"));
                    after(400, [&] {
                        auto *page = window.findChild<BookmarksMainForm *>();
                        if (page) {
                            page->keyword()->setText(QStringLiteral("daily"));
                            QMetaObject::invokeMethod(page, "btnSearchClicked");
                        }
                        after(300, [&, page] {
                            grabWindow(&window, out + QStringLiteral("/device-bookmarks.png"));
                            grabModal(out + QStringLiteral("/device-transfer-picker.png"),
                                [](QWidget *modal) { static_cast<QDialog *>(modal)->reject(); });
                            if (page)
                                QMetaObject::invokeMethod(page, "miToolbarI2I");
                            after(300, [&] { window.close(); });
                        });
                    });
                });
            });
        });
    };
    after(300, waitForDevices);
    return app.exec();
}
