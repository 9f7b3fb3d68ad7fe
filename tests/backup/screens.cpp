// Shows the backup chooser and the password dialog on a real display, over a temporary home with
// generated backups, and saves what the screen shows, for a look by eye:
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bin/backup_screens OUT_DIR
#include "backup/BackupManifest.h"
#include "backup/LoadItunesBackupDlg.h"
#include "backup/PasscodeDlg.h"
#include "common/BackupGenerator.h"
#include "common/TestSupport.h"
#include "common/WindowGrab.h"
#include "resources/Resources.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>

namespace {

// The timer fires 400 ms after exec starts its modal loop. before runs first, so the grab shows
// its change, and reject then ends exec. Capturing the dialog by reference holds because exec
// blocks until that lambda has run.
void grabThenReject(QDialog &dialog, const QString &path, std::function<void()> before = {})
{
    QTimer::singleShot(400, [&dialog, path, before] {
        if (before)
            before();
        testsupport::grabWindow(&dialog, path);
        dialog.reject();
    });
    dialog.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("TR_SOURCE_DIR"))
        qputenv("TR_SOURCE_DIR", TR_SOURCE_DIR_DEFAULT);
    // Loads the English translation so that the grabbed text matches the texts the tests expect.
    tr_initResources();
    QTranslator translator;
    translator.load(QStringLiteral(":/en.qm"));
    app.installTranslator(&translator);
    // Points error reports at the loopback address, so a box that reports an error sends nothing
    // off the machine.
    WebSettings::setReportService(QUrl(QStringLiteral("http://127.0.0.1:9")));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);

    // Everything below, the backup folder included, lies under this temporary home; it is kept
    // until main returns.
    testsupport::TemporaryHome home;
    const QString backups = BackupManifest::iTunesBackupDirs().first().absolutePath();
    const QJsonObject desc { { "files",
        QJsonArray { QJsonObject {
            { "domain", "HomeDomain" }, { "path", "Library/SMS/sms.db" }, { "text", "sms" } } } } };
    const struct {
        const char *udid;
        const char *name;
        const char *version;
        const char *password;
    } made[] = { { "00008030-001a2b3c4d5e6f70", "Anna's iPhone", "14.4", nullptr },
        { "8f4c2d1e0b9a87654321fedcba0987654321abcd", "iPad", "12.4.1", "pw" },
        { "1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d", "Work phone", "9.3", nullptr } };
    // Each backup is 40 days older than the one before it (40, 80, then 120 days), so the listing
    // order follows the array order.
    int age = 0;
    for (const auto &m : made) {
        const QString folder = backups + QLatin1Char('/') + QLatin1String(m.udid);
        QStringList args { QStringLiteral("--udid"), QLatin1String(m.udid), QStringLiteral("--device-name"),
            QString::fromUtf8(m.name), QStringLiteral("--ios-version"), QLatin1String(m.version) };
        // Only the entry with a password gets the generator's password arguments, so the chooser
        // shows one encrypted backup among plain ones.
        if (m.password)
            args += backupgen::passwordArgs(QLatin1String(m.password));
        if (!backupgen::write(folder, desc, args))
            return 1;
        QFile status(folder + QStringLiteral("/Status.plist"));
        status.open(QIODevice::ReadWrite);
        // The chooser dates a backup by its status file's modification time, so setting that time
        // is what places the row.
        status.setFileTime(
            QDateTime::currentDateTime().addDays(-40 * ++age), QFileDevice::FileModificationTime);
    }

    {
        LoadItunesBackupDlg chooser;
        // Row 1 is the second newest backup, the encrypted one; selecting it shows a highlighted
        // row in the picture.
        grabThenReject(chooser, out + QStringLiteral("/backup-chooser.png"), [&chooser] {
            auto *view = chooser.findChild<QTreeView *>(QStringLiteral("listBackups"));
            view->setCurrentIndex(view->model()->index(1, 0));
        });
    }
    {
        // The password dialog takes a manifest that has already read its summary, so
        // readManifestInfo is called before it is built.
        BackupManifest backup(backups + QStringLiteral("/8f4c2d1e0b9a87654321fedcba0987654321abcd"));
        backup.readManifestInfo();
        PasscodeDlg dialog(&backup);
        grabThenReject(dialog, out + QStringLiteral("/backup-password.png"), [&dialog] {
            // The grab shows the field with its text; the field's echo mode decides how that text
            // is drawn.
            dialog.findChild<QLineEdit *>(QStringLiteral("txtPasscode"))->setText(QStringLiteral("secret"));
        });
    }
    return 0;
}
