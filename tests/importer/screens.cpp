// Shows the main window on a real display and saves what the screen shows, for a look by eye:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bin/importer_screens OUT_DIR
// A local database filled from the simulated iPhone 4S's backup, beside one not yet opened: the
// tree at start (each database with its expand arrow), then after a message was deleted on the
// database's messages page and two contacts were imported on its contacts page (the counts follow,
// the page stays).
#include "common/ScreensApp.h"
#include "backup/BackupManifest.h"
#include "backup/ITunesCacheSMSThread.h"
#include "calls/CallsArea.h"
#include "common/BackupGenerator.h"
#include "common/TestSupport.h"
#include "common/WindowGrab.h"
#include "contacts/ContactsArea.h"
#include "foundation/DataFolders.h"
#include "importer/ImportItunesBackupThread.h"
#include "messages/MessagesArea.h"
#include "messages/SMSMainForm.h"
#include "organizer/OrganizerArea.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/MainWindow.h"
#include "shell/MyTreeView.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"
#include "shell/VersionCheck.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

namespace {

using testsupport::grabWindow;

bool runStep(QThread &worker, ProgressForm &form)
{
    worker.start();
    const bool done = form.exec() == 1 && !form.canceled;
    form.waitForThread(worker, false);
    return done;
}

void answerEveryBox()
{
    for (int i = 0; i < 6; ++i) {
        MessageBoxSeam::setNextAnswer([](const MessageBoxSeam::Box &box) {
            return int(box.icon == QMessageBox::Question ? QMessageBox::Yes : QMessageBox::Ok);
        });
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("TR_SOURCE_DIR"))
        qputenv("TR_SOURCE_DIR", TR_SOURCE_DIR_DEFAULT);
    testsupport::ScreensApp screens(argc, argv);
    QApplication &app = screens.app();
    const QDir home = screens.home();
    const QString out = screens.out();
    MessageBoxSeam::enable();
    FileDialogSeam::enable();

    AppRegistry registry;
    registerMessagesArea(registry);
    registerContactsArea(registry);
    registerOrganizerArea(registry);
    registerCallsArea(registry);

    const QString backupFolder = home.filePath(QStringLiteral("backup"));
    backupgen::run({ QStringLiteral("write"), backupFolder, QStringLiteral("--tree"),
        testsupport::sourceDir() + QStringLiteral("/tests/simdevice/devices/iphone4s-ios6/backup") });
    BackupManifest backup(backupFolder);
    backup.readManifestInfo();
    backup.parseInfo();
    const QDir target(g_localDbDir().filePath(QStringLiteral("iPhone 4S-backup")));
    target.mkpath(QStringLiteral("."));
    g_localDbDir().mkdir(QStringLiteral("Family iPad"));
    answerEveryBox();
    {
        ProgressForm form { QString() };
        ITunesCacheSMSThread cache(backup, form);
        if (!runStep(cache, form))
            return 1;
    }
    {
        ProgressForm form { QString() };
        ImportItunesBackupThread import(&backup, target, form);
        if (!runStep(import, form))
            return 1;
    }
    const QString vcf = home.filePath(QStringLiteral("people.vcf"));
    testsupport::writeFile(vcf,
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Marsh;Cleo;;;\r\nFN:Cleo Marsh\r\nTEL;TYPE=CELL:+44 7400 555111\r\n"
        "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nN:Reed;Dan;;;\r\nFN:Dan Reed\r\n"
        "TEL;TYPE=CELL:+44 7400 555222\r\nEND:VCARD\r\n");

    MainWindow window(registry);
    window.move(20, 20);
    window.show();
    QTimer::singleShot(500, [&] {
        grabWindow(&window, out + QStringLiteral("/tree-at-start.png"));
        ItemModelMain *model = window.model();
        AbsTreeItemModel::_ItemNode *db = nullptr;
        for (AbsTreeItemModel::_ItemNode *node : model->localDbRoot->children) {
            if (node->name == QLatin1String("iPhone 4S-backup"))
                db = node;
        }
        window.tree()->setCurrentIndex(model->indexOfItemNode(db));
        window.tree()->expand(model->indexOfItemNode(db));

        // Contacts imported from a file on the contacts page.
        window.tree()->setCurrentIndex(model->indexOfItemNode(db->children.at(1)));
        FileDialogSeam::setNextFileName(vcf, QStringLiteral("VCard Files(*.vcf)"));
        answerEveryBox();
        QMetaObject::invokeMethod(window.page(), "miImport");

        // A message deleted on the messages page, which stays open.
        window.tree()->setCurrentIndex(model->indexOfItemNode(db->children.at(0)));
        auto *sms = qobject_cast<SMSMainForm *>(window.page());
        if (sms) {
            // One of the two messages of Ann's conversation.
            for (const AbsTreeItemModel::_ItemNode *row : sms->handleItemModel().nodes()) {
                if (ItemModelSMSHandle::mergeOf(row).chats.first()->chat_identifier == "+447400123456")
                    sms->widgets().listHandle->setCurrentIndex(sms->handleItemModel().indexOfItemNode(row));
            }
            sms->widgets().treeViewSMS->selectionModel()->select(
                sms->smsItemModel().indexOfPos(0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
            answerEveryBox();
            QMetaObject::invokeMethod(sms, "miDelMMS");
        }
        QTimer::singleShot(300, [&] {
            grabWindow(&window, out + QStringLiteral("/tree-recount.png"));
            window.close();
        });
    });
    return app.exec();
}
