/*
 * Helpers the media pages share for extraction. They ask for a target folder through a dialog that
 * remembers its answer, run a copy engine behind a progress form, and warn with a tutorial link
 * when items cannot go to another device.
 */
#include "MediaExtract.h"

#include "IOSDownloadAfcFilesThread.h"
#include "shell/FileDialog.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QCoreApplication>

namespace mediaextract {

QString chooseFolder(QWidget *parent, const QString &dialogKey)
{
    return FileDialog::getExistingDirectory(
        dialogKey, parent, QString(), QDir(QDir::homePath()).absolutePath(), QFileDialog::ShowDirsOnly);
}

void run(QWidget *parent, const QSharedPointer<IOSDevice> &device, const QList<_FileStruct *> &records,
    const QDir &folder, const QString &title)
{
    // The form and the engine are locals, so both end when run returns after runWorker.
    ProgressForm form(title, parent);
    IOSDownloadAfcFilesThread engine(device, records, folder, form, parent);
    form.runWorker(engine);
}

void showTransferNotice(const char *context, const char *key)
{
    const auto text = [context](const char *source) { return QCoreApplication::translate(context, source); };
    // Each text piece is translated on its own under the page's context. The tutorial URL is
    // HTML-escaped before it goes into the href.
    Tips::warning(RichText(text(key) + text("Click ")
        + QStringLiteral("<a href=\"%1\">%2</a>")
              .arg(WebSettings::sitePage(QStringLiteral("/help/sync-media-to-device.html")).toHtmlEscaped(),
                  text("Here"))
        + text(" to view tutorial.")));
}

} // namespace mediaextract
