// Shows the call-history page in the main window, the voicemail page of a virtual device folder and
// a transfer of calls to a simulated device (its picker, progress forms and boxes, each answered as
// a user would) on a real display and saves what the screen shows, for a look by eye:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bin/calls_screens OUT_DIR
// The data folder lives in a temporary home with one local database of sample calls; the voicemail
// comes from a backup the generator writes of a simulated device's files.
#include "common/ScreensApp.h"
#include "calls/CallHistoryMainForm.h"
#include "calls/CallsArea.h"
#include "calls/LocalCallHistoryDb.h"
#include "calls/VoicemailMainForm.h"
#include "common/SimDevice.h"
#include "common/WindowGrab.h"
#include "device/IOSDevice.h"
#include "foundation/DataFolders.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"
#include "shell/DataSourceSelForm.h"
#include "shell/ItemModelMain.h"
#include "shell/MainWindow.h"
#include "shell/MyTreeView.h"
#include "shell/ProgressForm.h"
#include "shell/VersionCheck.h"
#include "shell/WebSettings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace {

using testsupport::grabWindow;

// Writes six sample calls to calls.db in one edit, committed by endEdit(true). The flags 4, 5, 8
// and 0 are the ones the export test below shows as Incoming, Outgoing, Missed and Blocked. Every
// call falls on the same day at twenty past its hour, from 9 to 14.
void writeSamples(const QDir &db)
{
    LocalCallHistoryDb calls(db.filePath(QStringLiteral("calls.db")));
    calls.beginEdit();
    const struct {
        const char *address, *person;
        int flags, duration, hour;
    } rows[] = { { "+44 7400 123456", "Ann Lee", 4, 125, 9 }, { "(555) 010-0200", "Bob Stone", 5, 59, 10 },
        { "+1 555 0100 999", "", 8, 0, 11 }, { "123", "", 0, 3, 12 },
        { "+49 30 1234567", "Carla Weiss", 5, 3600, 13 }, { "07400 123456", "Ann Lee", 8, 0, 14 } };
    for (const auto &row : rows) {
        _CallHistory call;
        call.address = QString::fromUtf8(row.address);
        call.person = QString::fromUtf8(row.person);
        call.flags = row.flags;
        call.duration = row.duration;
        call.date = QDateTime(QDate(2024, 5, 6), QTime(row.hour, 20));
        calls.insertCallHistory(call);
    }
    calls.endEdit(true);
}

} // namespace

int main(int argc, char *argv[])
{
    testsupport::ScreensApp screens(argc, argv);
    QApplication &app = screens.app();
    const QDir home = screens.home();
    const QString out = screens.out();

    // The local database folder is made and filled before the main window exists. Later the timer
    // takes the first child of the model's local root as this database.
    g_localDbDir().mkdir(QStringLiteral("iPhone-backup"));
    writeSamples(QDir(g_localDbDir().filePath(QStringLiteral("iPhone-backup"))));
    const QString backup = home.filePath(QStringLiteral("voicemail-backup"));
    // Runs the generator and waits for it to finish. It writes a backup from the simulated
    // iPhone's file tree into the folder the virtual device below reads its voicemail from.
    QProcess::execute(QStringLiteral(TR_PYTHON),
        { QStringLiteral(TR_SOURCE_DIR "/tests/backupgen/backupgen.py"), QStringLiteral("write"), backup,
            QStringLiteral("--tree"),
            QStringLiteral(TR_SOURCE_DIR "/tests/simdevice/devices/iphone11-ios16/backup") });
    // The calls area is registered before the registry is handed to the main window.
    AppRegistry registry;
    registerCallsArea(registry);

    MainWindow window(registry);
    window.move(20, 20);
    window.resize(1200, 720);
    window.show();
    ItemModelMain *model = window.model();
    window.tree()->expandAll();
    _RootDeviceItemNode root(QStringLiteral("Devices"));
    // A device with no real hardware behind it: its virtualFolder points at the generated backup,
    // and its node feeds the voicemail page.
    QSharedPointer<IOSDevice> device(new IOSDevice);
    device->udid = QStringLiteral("virtual");
    device->deviceName = QStringLiteral("Old iPhone");
    device->virtualFolder = backup;
    _IOSDeviceItemNode node(device, device->deviceName, device->udid, nullptr);
    // A transfer from the local database to a simulated device, every dialog grabbed and answered.
    auto transfer = [&] {
        // If the simulated device is not ready, the transfer returns without any shots, and the
        // app still quits afterwards.
        testsupport::SimDevice sim(testsupport::SimDevice::Paired, { "iphone11-ios16" });
        if (!sim.isReady())
            return;
        QSharedPointer<IOSDevice> target(new IOSDevice);
        target->udid = QLatin1String(testsupport::simdev::NEW);
        target->deviceName = QStringLiteral("iPhone 11");
        target->productVersion = QStringLiteral("16.7.2");
        // Added as a child of root; the nodes are deleted and root is emptied after the transfer
        // ends.
        root.children << new _IOSDeviceItemNode(target, target->deviceName, target->udid, &root);
        _LocalDbItemNode owner(
            QDir(g_localDbDir().filePath(QStringLiteral("iPhone-backup"))), _LocalDbStat(), nullptr);
        CallHistoryMainForm page(&owner, &root);
        int shots = 0;
        QSet<QWidget *> seen;
        // Every 150 ms the timer looks at the active modal widget. transfer2IOS shows its dialogs
        // modally, so these ticks run inside the dialogs' own event loops.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            if (auto *picker = qobject_cast<DataSourceSelForm *>(modal)) {
                // The timer stops while a dialog is grabbed and answered, so no tick handles the
                // same dialog again in the meantime, and restarts after the click.
                poll.stop();
                grabWindow(picker, out + QStringLiteral("/transfer-%1-picker.png").arg(++shots));
                picker->findChild<QPushButton *>(QStringLiteral("btnOK"))->click();
                poll.start();
            } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                poll.stop();
                grabWindow(box, out + QStringLiteral("/transfer-%1-box.png").arg(++shots));
                // Clicks the box's first button, whatever that button is.
                box->buttons().value(0)->click();
                poll.start();
            } else if (auto *form = qobject_cast<ProgressForm *>(modal)) {
                // Each progress form is grabbed only once, kept apart by its pointer in `seen`,
                // and is never clicked; it is left to close by itself.
                if (seen.contains(form))
                    return;
                seen.insert(form);
                poll.stop();
                grabWindow(form, out + QStringLiteral("/transfer-%1-progress.png").arg(++shots));
                poll.start();
            }
        });
        poll.start(150);
        // Runs the whole transfer before returning; polling stops once it is done.
        page.transfer2IOS(page.itemModel()->calls);
        poll.stop();
        qDeleteAll(root.children);
        root.children.clear();
    };
    // After 500 ms, selects the call-history category of the first local database. If that
    // database has no categories yet, the database itself is selected first, then the tree is
    // expanded again before the categories are searched.
    QTimer::singleShot(500, [&] {
        AbsTreeItemModel::_ItemNode *db = model->localDbRoot->children.value(0);
        if (db->children.isEmpty())
            window.tree()->setCurrentIndex(model->indexOfItemNode(db));
        window.tree()->expandAll();
        for (AbsTreeItemModel::_ItemNode *category : db->children)
            if (category->type == ITEMNODE_CALL_HISTORY)
                window.tree()->setCurrentIndex(model->indexOfItemNode(category));
        // Each grab waits 400 ms after the change before it runs.
        QTimer::singleShot(400, [&] {
            grabWindow(&window, out + QStringLiteral("/calls.png"));
            window.close();
            // Made on the heap so the later callback can delete it. That callback captures `page`
            // by value because this lambda's local variables are gone by the time it runs.
            auto *page = new VoicemailMainForm(&node, &root);
            page->move(40, 40);
            page->resize(822, 400);
            page->show();
            QTimer::singleShot(400, [&, page] {
                grabWindow(page, out + QStringLiteral("/voicemail.png"));
                delete page;
                // The transfer starts only after the voicemail shot is saved. app.quit then ends
                // the exec loop in main.
                transfer();
                app.quit();
            });
        });
    });
    return app.exec();
}
