#include "backup/LoadItunesBackupDlg.h"
#include "backup/PasscodeDlg.h"
#include "common/TestSupport.h"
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
    }

    void everyWindowHasATitle()
    {
        QFETCH(std::function<QWidget *()>, make);
        QFETCH(QString, title);

        testsupport::TemporaryHome home;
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
