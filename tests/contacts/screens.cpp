// Shows the contacts page in the main window on a real display and saves what the screen shows,
// for a look by eye:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bin/contacts_screens OUT_DIR
// First a local database of sample contacts (a photo, every section, non-ASCII text, a long note,
// a company without a name) and the edit dialog on the fullest one; then the simulated iPhone 4S,
// whose contacts are downloaded when its Contacts node is selected (the tip before the download,
// then the page); last the simulated iPhone 11, unplugged while a menu is open and its Contacts
// node selected once the menu closed (the box of the download that finds it gone).
#include "ContactText.h"
#include "common/ScreensApp.h"
#include "common/SimDevice.h"
#include "common/WindowGrab.h"
#include "contacts/ContactsArea.h"
#include "contacts/LocalContactsDb.h"
#include "contacts/workspace/ContactsMainForm.h"
#include "contacts/workspace/EditContactForm.h"
#include "device/DeviceLink.h"
#include "device/iDevice.h"
#include "foundation/DataFolders.h"
#include "resources/Resources.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"
#include "shell/MainWindow.h"
#include "shell/MyTreeView.h"
#include "shell/VersionCheck.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <functional>

namespace {

using testsupport::grabWindow;

// Draws a 200×240 figure of a head and shoulders on a plain background and returns it as JPEG
// bytes, used as the sample photo's data15.
QByteArray portrait()
{
    QImage image(200, 240, QImage::Format_RGB32);
    image.fill(QColor(0x9a, 0xc8, 0xe8));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xf2, 0xc2, 0x9b));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(100, 95), 50, 58);
    p.setBrush(QColor(0x2c, 0x52, 0x82));
    p.drawRoundedRect(30, 170, 140, 90, 40, 40);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// Builds the sample that fills every section. The note is added outside the spec because its text
// holds commas, '<', '>' and '&'. The photo is added outside it because it is binary JPEG data.
pim::_Contact fullest()
{
    // Adjacent string literals join, so "Bagarvägen " "3" is the single value "Bagarvägen 3".
    pim::_Contact c = contacttext::contact(
        QString::fromUtf8("Dr Zoë Åkesson-Nakamura"
                          "|1:1=Dr Zoë Åkesson-Nakamura,2=Zoë,3=Åkesson-Nakamura,5=Dr"
                          "|5:1=Zo"
                          "|10:1=Nordlicht Bäckerei GmbH,2=#1,4=Head of Ovens,5=Sourdough"
                          "|10:1=Öresund Choir,2=#0,4=Alto"
                          "|3:1=+46 70 123 45 67,2=#2|3:1=+46 8 765 43 21,2=#3|3:1=+1 555 0100,3=Boat"
                          "|4:1=zoe@nordlicht.example,2=#2|4:1=zoe.ak@mail.example,2=#1"
                          "|6:1=1984-06-21,2=#3|6:1=2010-09-04,2=#1"
                          "|8:1=zoe.ak,2=#1,5=#4|8:1=zoe@chat.example,2=#2,6=Matrix"
                          "|11:1=Kenji Nakamura,2=#14|11:1=Ingrid Åkesson,2=#8"
                          "|12:4=Storgatan 12,7=Malmö,9=211 34,10=Sweden,2=#1|12:4=Bagarvägen "
                          "3,7=Lund,8=Skåne,9=222 22,10=Sweden,2=#2"
                          "|13:1=https://nordlicht.example,2=#5"));
    pim::Entity note;
    note.values.insert(QStringLiteral("data1"),
        QString::fromUtf8("Met at the Malmö bread festival in 2019; she won the rye category with a "
                          "hundred-year-old starter. Prefers calls after 18:00. Ask about the choir "
                          "concert in December, and bring the <b>recipe</b> book back & say thanks."));
    c.entities[pim::ENTITY_NOTE] << note;
    pim::Entity photo;
    photo.values.insert(QStringLiteral("data15"), portrait());
    c.entities[pim::ENTITY_PHOTO] << photo;
    return c;
}

void writeSamples(const QString &path)
{
    // All inserts run between beginEdit and endEdit(true).
    LocalContactsDb archive(path, QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
    archive.beginEdit();
    // The second sample starts with '|', so its full name is empty: the company without a name.
    QList<pim::_Contact> all { fullest(),
        contacttext::contact(QString::fromUtf8("|10:1=Corner Bakery,2=#1|3:1=+1 555 0142,2=#10")),
        contacttext::contact(
            QString::fromUtf8("Ann Lee|1:2=Ann,3=Lee|3:1=555 0101,2=#2|4:1=ann@example.org")),
        contacttext::contact(QString::fromUtf8("Бориc Петров|1:2=Бориc,3=Петров|3:1=+7 495 000 00 00,2=#1")),
        contacttext::contact(QString::fromUtf8("李小龙|1:2=小龙,3=李|4:1=li@example.cn,2=#2")),
        contacttext::contact(QString::fromUtf8("<b>Bold</b> & Co|1:2=<b>Bold</b>,3=& Co|9:1=<img src=x>")) };
    for (pim::_Contact &c : all) {
        // The contact's base row is inserted before its entities, which are then inserted under
        // c.id.
        archive.insertContactBase(c);
        for (auto it = c.entities.begin(); it != c.entities.end(); ++it)
            for (pim::Entity &e : it.value()) {
                // Address entities get data1 set to their formatted address before they are
                // stored.
                if (it.key() == pim::ENTITY_ADDRESS)
                    e.values.insert(QStringLiteral("data1"), e.formattedAddr());
                archive.insertEntity(c.id, it.key(), e);
            }
    }
    archive.endEdit(true);
}

// Returns the owner's first child of type ITEMNODE_CONTACTS, or nullptr while the node has none.
AbsTreeItemModel::_ItemNode *contactsNode(AbsTreeItemModel::_ItemNode *owner)
{
    for (AbsTreeItemModel::_ItemNode *node : owner->children)
        if (node->type == ITEMNODE_CONTACTS)
            return node;
    return nullptr;
}

// Runs `step` after `ms`, then the next ones.
void later(int ms, std::function<void()> step)
{
    // Steps chain by calling later again from inside a step. None of them runs until app.exec()
    // starts the event loop.
    QTimer::singleShot(ms, std::move(step));
}

} // namespace

int main(int argc, char *argv[])
{
    testsupport::ScreensApp screens(argc, argv);
    QApplication &app = screens.app();
    const QString out = screens.out();

    // The samples go into contacts.db in a "Family" folder under the local database folder.
    g_localDbDir().mkdir(QStringLiteral("Family"));
    writeSamples(
        QDir(g_localDbDir().filePath(QStringLiteral("Family"))).filePath(QStringLiteral("contacts.db")));
    // older and newer hold the identifiers of the two simulated devices; deviceOf matches them
    // against a node's udid.
    testsupport::SimDevice sim(testsupport::SimDevice::Paired, { "iphone4s-ios6", "iphone11-ios16" });
    const QString older = QLatin1String(testsupport::simdev::OLD);
    const QString newer = QLatin1String(testsupport::simdev::NEW);
    AppRegistry registry;
    registerDeviceArea(registry);
    registerContactsArea(registry);

    MainWindow window(registry);
    window.move(20, 20);
    window.resize(1240, 760);
    window.show();
    ItemModelMain *model = window.model();
    // Makes the node current and expands the whole tree, so the chosen node is visible in the
    // pictures.
    auto select = [&](AbsTreeItemModel::_ItemNode *node) {
        window.tree()->setCurrentIndex(model->indexOfItemNode(node));
        window.tree()->expandAll();
    };
    // Gives nullptr until the device's node has appeared under deviceRoot.
    auto deviceOf = [&](const QString &udid) -> AbsTreeItemModel::_ItemNode * {
        for (AbsTreeItemModel::_ItemNode *node : model->deviceRoot->children)
            if (static_cast<_IOSDeviceItemNode *>(node)->udid == udid)
                return node;
        return nullptr;
    };
    // All three are declared before they are assigned because the steps capture them by reference
    // and call one another. Each is assigned before app.exec(), so each holds its step before any
    // timer fires.
    std::function<void()> deviceStep, localStep, goneStep;
    // First the devices arrive; the window's notices on their arrival are closed before any picture.
    std::function<void()> arrival = [&] {
        // The close is queued so the box closes after this timer callback has returned. A
        // ProgressForm is left open.
        QWidget *box = QApplication::activeModalWidget();
        if (box && !box->inherits("ProgressForm"))
            QMetaObject::invokeMethod(box, "close", Qt::QueuedConnection);
        const bool both = deviceOf(older) && contactsNode(deviceOf(older)) && deviceOf(newer)
            && contactsNode(deviceOf(newer));
        // The chosen std::function is copied when the timer is set. This is why localStep,
        // assigned below, must already hold its step when the first arrival runs 600 ms after
        // start.
        later(300, both ? localStep : arrival);
    };
    later(600, arrival);
    localStep = [&] {
        // The first local database is the "Family" folder made above.
        AbsTreeItemModel::_ItemNode *db = model->localDbRoot->children.value(0);
        if (db->children.isEmpty())
            select(db);
        select(contactsNode(db));
        later(400, [&] {
            auto *page = window.findChild<ContactsMainForm *>();
            // Picks row 3 of the page's model for the first picture, then row 0 for the second.
            page->view()->setCurrentIndex(page->itemModel()->index(3, 0));
            later(400, [&, page] {
                grabWindow(&window, out + QStringLiteral("/contacts-local.png"));
                page->view()->setCurrentIndex(page->itemModel()->index(0, 0));
                later(300, [&, page] {
                    grabWindow(&window, out + QStringLiteral("/contacts-company.png"));
                    // The edit dialog is opened for element 3 of loadedContacts, with the main
                    // window as its parent.
                    const pim::_Contact source = page->itemModel()->loadedContacts.value(3);
                    auto *dialog = new EditContactForm(&source, nullptr, &window);
                    dialog->resize(500, 760);
                    dialog->show();
                    later(500, [&, dialog] {
                        grabWindow(dialog, out + QStringLiteral("/contact-edit.png"));
                        // The dialog is scheduled for deletion before the device part of the run
                        // begins.
                        dialog->deleteLater();
                        deviceStep();
                    });
                });
            });
        });
    };
    // The device: wait for its node, select its Contacts node, grab the tip and then the page.
    deviceStep = [&] {
        AbsTreeItemModel::_ItemNode *device = deviceOf(older);
        // Polls every 100 ms for a modal widget other than a ProgressForm. It grabs the first one
        // as the tip, closes it and stops. The timer is parented to the application.
        auto *tipWatch = new QTimer(&app);
        tipWatch->start(100);
        QObject::connect(tipWatch, &QTimer::timeout, [&, tipWatch] {
            QWidget *box = QApplication::activeModalWidget();
            if (!box || box->inherits("ProgressForm"))
                return;
            tipWatch->stop();
            grabWindow(box, out + QStringLiteral("/contacts-device-tip.png"));
            QMetaObject::invokeMethod(box, "close", Qt::QueuedConnection);
        });
        // Selection waits for a zero timeout, so it happens on a later pass of the event loop,
        // after the watch is running.
        later(0, [&, device] {
            select(contactsNode(device));
            later(600, [&] {
                auto *page = window.findChild<ContactsMainForm *>();
                // Without a page, the window is still grabbed as it is.
                if (page)
                    page->view()->setCurrentIndex(page->itemModel()->index(0, 0));
                later(400, [&] {
                    grabWindow(&window, out + QStringLiteral("/contacts-device.png"));
                    goneStep();
                });
            });
        });
    };
    // The iPhone 11 leaves while a menu is open, so its node is still there when the menu closes:
    // the tip, then the box of the download.
    goneStep = [&] {
        // The menu pops up over the centre of the window and stays open while the device is
        // detached.
        auto *menu = new QMenu(&window);
        menu->addAction(QStringLiteral("Refresh"));
        menu->popup(window.geometry().center());
        later(300, [&, menu] {
            sim.control(QStringLiteral("detach NEW"));
            // This busy wait blocks the event loop. The selection at the end of this callback runs
            // before the loop resumes.
            while (!mobiledevice_gone(newer))
                QThread::msleep(50);
            menu->close();
            auto *boxWatch = new QTimer(&app);
            boxWatch->start(100);
            // Closes every message box that is not critical, such as the tip. It grabs the first
            // critical box, closes it and stops polling.
            QObject::connect(boxWatch, &QTimer::timeout, [&, boxWatch] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (!box)
                    return;
                if (box->icon() != QMessageBox::Critical) {
                    QMetaObject::invokeMethod(box, "close", Qt::QueuedConnection);
                    return;
                }
                boxWatch->stop();
                grabWindow(box, out + QStringLiteral("/contacts-device-gone.png"));
                QMetaObject::invokeMethod(box, "close", Qt::QueuedConnection);
                // The main window closes half a second after the last picture.
                later(500, [&] { window.close(); });
            });
            select(contactsNode(deviceOf(newer)));
        });
    };
    // Everything above only sets up the first timer. All the pictures are taken inside exec.
    return app.exec();
}
