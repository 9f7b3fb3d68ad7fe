#include "backup/LoadItunesBackupDlg.h"
#include "backup/PasscodeDlg.h"
#include "common/TestSupport.h"
#include "contacts/workspace/EditContactForm.h"
#include "messages/CountrySelForm.h"
#include "resources/Resources.h"
#include "shell/AboutUsForm.h"
#include "shell/DataSourceSelForm.h"
#include "shell/LocalDbSelForm.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

Q_DECLARE_METATYPE(std::function<QWidget *()>)

namespace {

// What is wrong with the header band at the top of a dialog's picture: the band's warm tint must
// reach from the left to the right end, and the black frame must stay around it. Empty when right.
QString bandFault(const QImage &image)
{
    const int y = 4;
    const int right = image.width() - 1;
    for (const int x : { 6, image.width() / 2, right - 6 }) {
        const QColor seen = image.pixelColor(x, y);
        // The band runs from a light yellow at the top to white: well less blue than red.
        if (seen.red() - seen.blue() < 20)
            return QStringLiteral("no band at %1,%2: %3").arg(x).arg(y).arg(seen.name());
    }
    for (const QPoint frame : { QPoint(right, y), QPoint(0, y), QPoint(right / 2, 0) }) {
        if (image.pixelColor(frame) != QColor(Qt::black))
            return QStringLiteral("no frame at %1,%2: %3")
                .arg(frame.x())
                .arg(frame.y())
                .arg(image.pixelColor(frame).name());
    }
    return QString();
}

} // namespace

// Every window the user can meet names the product or itself: never a designer's placeholder,
// never the executable's name that the window system shows for an untitled window.
class TestWindowTitles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { tr_initResources(); }

    void everyWindowHasATitle_data()
    {
        QTest::addColumn<std::function<QWidget *()>>("make");
        QTest::addColumn<QString>("title"); // empty: any real title

        QTest::newRow("progress form without a title")
            << std::function<QWidget *()>([] { return new ProgressForm(QString()); }) << QString();
        QTest::newRow("progress form with a title")
            << std::function<QWidget *()>([] { return new ProgressForm(QStringLiteral("Copying")); })
            << QStringLiteral("Copying");
        QTest::newRow("about box") << std::function<QWidget *()>([] { return new AboutUsForm(); })
                                   << QString();
        QTest::newRow("device picker")
            << std::function<QWidget *()>([] { return new DataSourceSelForm(); }) << QString();
        QTest::newRow("local database picker")
            << std::function<QWidget *()>([] { return new LocalDbSelForm(nullptr, QString()); }) << QString();
        QTest::newRow("backup chooser")
            << std::function<QWidget *()>([] { return new LoadItunesBackupDlg(); }) << QString();
        QTest::newRow("backup password")
            << std::function<QWidget *()>([] { return new PasscodeDlg(nullptr); }) << QString();
        QTest::newRow("country picker")
            << std::function<QWidget *()>([] { return new CountrySelForm(nullptr); }) << QString();
        QTest::newRow("contact editor")
            << std::function<QWidget *()>([] { return new EditContactForm(nullptr, nullptr); }) << QString();
    }

    void everyWindowHasATitle()
    {
        QFETCH(std::function<QWidget *()>, make);
        QFETCH(QString, title);

        MessageBoxSeam::enable();
        MessageBoxSeam::clear();
        for (int i = 0; i < 4; ++i)
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        const std::unique_ptr<QWidget> window(make());
        const QString seen = window->windowTitle();
        QVERIFY2(!seen.trimmed().isEmpty(), "no title");
        QVERIFY2(seen != QLatin1String("Dialog") && seen != QLatin1String("Form"), qPrintable(seen));
        QVERIFY2(
            seen.compare(QCoreApplication::applicationName(), Qt::CaseInsensitive) != 0, qPrintable(seen));
        if (!title.isEmpty())
            QCOMPARE(seen, title);
        MessageBoxSeam::clear();
        MessageBoxSeam::enable(false);
    }

    // The header band of a dialog's ground runs across the whole dialog, however wide, inside the
    // dialog's frame.
    void headerBandSpansTheWidth_data() { everyWindowHasATitle_data(); }

    void headerBandSpansTheWidth()
    {
        QFETCH(std::function<QWidget *()>, make);

        MessageBoxSeam::enable();
        MessageBoxSeam::clear();
        for (int i = 0; i < 4; ++i)
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        const std::unique_ptr<QWidget> window(make());
        window->setFixedSize(900, qMax(window->height(), 150));
        const QString fault = bandFault(window->grab().toImage());
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        MessageBoxSeam::clear();
        MessageBoxSeam::enable(false);
    }

    // A message box as Tips shows it, made wide.
    void messageBoxBandSpansTheWidth()
    {
        MessageBoxSeam::enable(false);
        QString fault = QStringLiteral("no box");
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            box->setFixedWidth(700);
            fault = bandFault(box->grab().toImage());
            box->done(0);
        });
        Tips::warning(QStringLiteral("Could not copy /private/var/mobile/Media/DCIM/100APPLE/"
                                     "Camera_Roll_Exports/2024_Summer_Holiday/IMG_0042.JPG"));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    // A real message box carries the product's name as well.
    void messageBoxTitle()
    {
        MessageBoxSeam::enable(false);
        QString seen;
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            seen = box->windowTitle();
            box->done(QMessageBox::Ok);
        });
        Tips::info(QStringLiteral("Done."));
        QCOMPARE(seen, QStringLiteral("Tessivarune Vantoline for Mac"));
    }
};

QTEST_MAIN(TestWindowTitles)
#include "tst_windowtitles.moc"
