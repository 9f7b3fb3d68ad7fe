#include "Startup.h"

#include "AppRegistry.h"
#include "MainWindow.h"
#include "PowerAssertion.h"
#include "ProductText.h"
#include "ProgressForm.h"
#include "SingleInstance.h"
#include "Tips.h"
#include "WebSettings.h"
#include "foundation/DataFolders.h"
#include "foundation/LogSaver.h"

#include <QApplication>
#include <QDebug>
#include <QFileInfo>
#include <QThread>
#include <QTranslator>
#include <memory>

void pinLocalTimeZone()
{
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
}

bool hasOldMessageArchive(const QDir &localDbRoot)
{
    const QFileInfoList folders
        = localDbRoot.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &folder : folders) {
        if (QFileInfo(QDir(folder.absoluteFilePath()).filePath(QStringLiteral("mms.db"))).isFile())
            return true;
    }
    return false;
}

bool startAsOnlyCopy(SingleInstance &instance)
{
    if (instance.claim())
        return true;
    qDebug() << "runApplication: another copy runs on this data folder - handing over to it";
    if (!instance.askRunningCopyToShow()) {
        Tips::info(QCoreApplication::translate(
            "QObject", "%1 is already running. Switch to its window, or close it before you start it again.")
                       .arg(product::title()));
    }
    return false;
}

namespace {

// One worker converts every old archive; the form cannot be cancelled, since a half-converted
// archive would be lost.
void convertOldArchives(const AppRegistry &registry)
{
    if (!hasOldMessageArchive(g_localDbDir()))
        return;
    if (!registry.hasArchiveConverter()) {
        qDebug() << "runApplication: old message archives found; their conversion is not available";
        return;
    }
    ProgressForm form(QString(), nullptr);
    form.setCancelable(false);
    std::unique_ptr<QThread> worker(registry.createArchiveConverter(form, nullptr));
    if (!worker)
        return;
    form.runWorker(*worker);
}

bool defaultRootWritable()
{
    const QFileInfo root(g_defaultSaveDirPath());
    return root.isDir() && root.isWritable();
}

} // namespace

int runApplication(QApplication &app, const AppRegistry &registry)
{
    // The log comes first so that a display-sleep inhibit that cannot be had is recorded there.
    logsaver_install_msghandler(g_dataSaveDir().filePath(QStringLiteral("qlogs")), 10);
    qDebug() << "runApplication: started";

    const quint32 assertion = power_assertion_create(QStringLiteral("Describe Activity Type"));

    auto translator = std::make_unique<QTranslator>();
    translator->load(QStringLiteral(":/en.qm"), QString(), QString(), QString());
    app.installTranslator(translator.get());

    SingleInstance instance(g_dataSaveDir());
    if (!startAsOnlyCopy(instance)) {
        app.removeTranslator(translator.get());
        translator.reset();
        power_assertion_release(assertion);
        qDebug() << "runApplication: ended, another copy runs";
        return 0;
    }

    auto window = std::make_unique<MainWindow>(registry);
    window->show();
    QObject::connect(&instance, &SingleInstance::showRequested, window.get(), [w = window.get()] {
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->show();
        w->raise();
        w->activateWindow();
    });

    convertOldArchives(registry);

    if (!defaultRootWritable()) {
        Tips::warning(
            RichText(QCoreApplication::translate(
                "QObject", "Please allow Tessivarune to access storage on Mac. <a href=\"%1\">How to?</a>")
                         .arg(WebSettings::sitePage(QStringLiteral("/help/allow-backup-folder-access.html"))
                                  .toHtmlEscaped())));
    }

    const int result = app.exec();

    window.reset();
    app.removeTranslator(translator.get());
    translator.reset();
    power_assertion_release(assertion);
    qDebug() << "runApplication: ended with" << result;
    return result;
}
