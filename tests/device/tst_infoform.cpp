/*
 * Checks the device information page built for a device record with set values. The labels show
 * the device's values as plain text, and the product code is shown as a model name. The cache link
 * names the device's cache folder, which exists once the page is built. Opening the link goes
 * through opener's launcher; the test replaces it to capture the arguments instead of starting a
 * program.
 */
#include "common/TestSupport.h"
#include "device/IOSDeviceInfoForm.h"
#include "foundation/Opener.h"
#include "resources/Resources.h"

#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace testsupport;

namespace {

// The anchor target and text of a rich-text label, as Qt's own HTML reader sees them.
QPair<QString, QString> anchor(const QLabel *label)
{
    // Parses the label's HTML and returns the href and text of the first anchor fragment, or an
    // empty pair when there is none.
    QTextDocument doc;
    doc.setHtml(label->text());
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isAnchor())
                return { it.fragment().charFormat().anchorHref(), it.fragment().text() };
        }
    }
    return {};
}

} // namespace

class TestInfoForm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A temporary home keeps the cache folder the page creates away from the user's own data
        // folder.
        QVERIFY(home.isValid());
        tr_initResources();
    }

    // The device's values are its own text; the cache folder is made when the page is shown and
    // opened through its link.
    void devicePage()
    {
        auto device = QSharedPointer<IOSDevice>::create();
        // A name with markup and a quote shows that the label keeps it as text rather than
        // rendering it.
        device->deviceName = QStringLiteral("<b>Ada</b>'s iPhone");
        device->productType = QStringLiteral("iPhone4,1");
        device->productVersion = QStringLiteral("6.1.3");
        device->serialNumber = QStringLiteral("DX4HK0ABDTC0");
        device->udid = QStringLiteral("3f2a9c1d5e7b8a6c4d2e0f1a3b5c7d9e1f2a3b4c");
        device->imei = QStringLiteral("013033001234567");
        const QString cache = home.path()
            + QStringLiteral("/Library/Application Support/TessivaRune/"
                             "5D3C09E7B14F2A6680C7E2D95B1A4F38/ios_cache/")
            + device->udid;
        // The folder must be absent before the page is built, so finding it afterwards shows the
        // page made it.
        QVERIFY(!QFileInfo::exists(cache));

        IOSDeviceInfoForm page(device);
        QVERIFY(page.toolbarActions().isEmpty());
        QVERIFY(QFileInfo(cache).isDir());
        const auto *name = page.findChild<QLabel *>(QStringLiteral("lbDeviceName"));
        QCOMPARE(name->text(), device->deviceName);
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QVERIFY(page.findChild<QLabel *>(QStringLiteral("lbPicture"))
                    ->text()
                    .contains(QLatin1String(":res/iphone-big.png")));
        QVERIFY(!QPixmap(QStringLiteral(":res/iphone-big.png")).isNull());

        QStringList texts;
        for (const QLabel *label :
            page.findChild<QWidget *>(QStringLiteral("infoArea"))->findChildren<QLabel *>())
            texts << label->text();
        // Only the first 11 labels are compared: captions alternate with values, and the product
        // code appears as its model name.
        QCOMPARE(texts.mid(0, 11),
            QStringList({ "<b><i>Device:</i></b>", "iPhone 4S", "<b><i>IOS Version:</i></b>", "6.1.3",
                "<b><i>Serial:</i></b>", "DX4HK0ABDTC0", "<b><i>Device ID:</i></b>", device->udid,
                "<b><i>IMEI:</i></b>", "013033001234567", "<b><i>Cache Path:</i></b>" }));

        const auto *link = page.findChild<QLabel *>(QStringLiteral("lbCacheLink"));
        // The folder name is shortened in the middle to the link's width; the target is whole.
        const QString shown = anchor(link).second;
        QCOMPARE(anchor(link).first, cache);
        // The shown text fits within the label's maximum width. Either the whole identifier fits,
        // or an ellipsis (U+2026) replaces its middle and at least the first and last four
        // characters stay.
        QVERIFY(link->fontMetrics().horizontalAdvance(shown) <= link->maximumWidth());
        QVERIFY2(shown == device->udid
                || (shown.contains(QChar(0x2026)) && shown.startsWith(device->udid.left(4))
                    && shown.endsWith(device->udid.right(4))),
            qPrintable(shown));
        QVERIFY(link->toolTip().contains(cache));
        QStringList opened;
        // Records the launcher's arguments and reports success, so activating the link starts
        // nothing.
        opener::setLauncher([&](const QString &, const QStringList &arguments) {
            opened << arguments;
            return true;
        });
        emit const_cast<QLabel *>(link)->linkActivated(anchor(link).first);
        // Restores the default launcher before the comparison, so a failed check does not leave
        // the capture installed.
        opener::setLauncher({});
        QCOMPARE(opened, QStringList { cache });
    }

private:
    TemporaryHome home;
};

QTEST_MAIN(TestInfoForm)
#include "tst_infoform.moc"
