// Shows the common forms on a real display and saves what the screen shows, for a look by eye:
//   xvfb-run -s "-screen 0 1024x768x24" build/bin/shell_screens OUT_DIR
// Texts come from the English key list, as the application's catalogue will give them.
#include "common/WindowGrab.h"
#include "resources/Resources.h"
#include "shell/AboutUsForm.h"
#include "shell/LocalDbSelForm.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QScreen>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QTranslator>

namespace {

// A translator that answers straight from the tab-separated key list, with no compiled catalogue.
class KeyListTranslator : public QTranslator {
public:
    // If the file cannot be opened, the translator stays empty. Lines without exactly three fields
    // are skipped, and a later line with the same context and key replaces the earlier one.
    explicit KeyListTranslator(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return;
        QTextStream in(&file);
        in.setCodec("UTF-8");
        while (!in.atEnd()) {
            const QString line = in.readLine();
            if (line.startsWith(QLatin1Char('#')))
                continue;
            const QStringList parts = line.split(QLatin1Char('\t'));
            if (parts.size() == 3)
                m_texts.insert(parts[0] + QLatin1Char('\x1f') + unescape(parts[1]), unescape(parts[2]));
        }
    }
    bool isEmpty() const override { return m_texts.isEmpty(); }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        // An unknown key yields a null QString, which QCoreApplication::translate treats as
        // untranslated, so it falls back to the source text. The disambiguation and plural count
        // are ignored.
        return m_texts.value(QString::fromUtf8(context) + QLatin1Char('\x1f') + QString::fromUtf8(source));
    }

private:
    static QString unescape(QString text)
    {
        text.replace(QLatin1String("\\t"), QLatin1String("\t"));
        text.replace(QLatin1String("\\n"), QLatin1String("\n"));
        text.replace(QLatin1String("\\\\"), QLatin1String("\\"));
        return text;
    }
    QHash<QString, QString> m_texts;
};

using testsupport::grabWindow;

// Call this before the call that opens a modal box and blocks. The timer fires inside that box's
// event loop, grabs the active modal widget, then lets the callback close it so the blocking call
// returns.
void grabModalThen(const QString &path, std::function<void(QWidget *)> close)
{
    QTimer::singleShot(400, [path, close] {
        QWidget *box = QApplication::activeModalWidget();
        grabWindow(box, path);
        close(box);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    tr_initResources();
    // With no argument, pictures go to the current directory.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    // The source directory comes from TR_SOURCE_DIR, or from the build-time default when that
    // variable is unset.
    KeyListTranslator translator(qEnvironmentVariable("TR_SOURCE_DIR", QStringLiteral(TR_SOURCE_DIR_DEFAULT))
        + QStringLiteral("/resources/i18n/en_keys.tsv"));
    app.installTranslator(&translator);
    WebSettings::setReportService(QUrl(QStringLiteral("http://127.0.0.1:9")));

    {
        ProgressForm form(QStringLiteral("Copying photos to the computer..."), nullptr);
        // Set before exec, so the first grab shows 37 percent with no detail line.
        form.invokeUpdateProgress(QString(), 37, QString());
        // Each step is chained from the one before, so every grab sees the previous update
        // painted.
        QTimer::singleShot(400, [&] {
            grabWindow(&form, out + QStringLiteral("/progressform.png"));
            form.invokeUpdateProgress(
                QStringLiteral("Copying IMG_0042.JPG"), 64, QStringLiteral("Files:64/100"));
            QTimer::singleShot(100, [&] {
                grabWindow(&form, out + QStringLiteral("/progressform-detail.png"));
                // A copy deep in the device's folders: the detail line keeps both ends of the path.
                form.invokeUpdateProgress(QStringLiteral("Copying IMG_0042.JPG"), 71,
                    QStringLiteral(
                        "/private/var/mobile/Media/DCIM/Camera Roll Exports/2024 Summer Holiday in "
                        "the Mountains/Day 12 - Lake Walk/Originals/IMG_0042.JPG"));
                QTimer::singleShot(100, [&] {
                    grabWindow(&form, out + QStringLiteral("/progressform-longpath.png"));
                    // The final step of the chain, run from inside form.exec()'s event loop.
                    form.invokeSucceed(QString());
                });
            });
        });
        // Starts the event loop in which the queued timers run.
        form.exec();
    }

    grabModalThen(out + QStringLiteral("/messagebox-error.png"),
        [](QWidget *box) { static_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click(); });
    Tips::error(QStringLiteral("Failed to copy the file \"IMG_0042.JPG\" from the device.\nAFC error 7."));

    grabModalThen(out + QStringLiteral("/messagebox-question.png"),
        [](QWidget *box) { static_cast<QMessageBox *>(box)->button(QMessageBox::No)->click(); });
    // Answered No, so the question closes without accepting.
    Tips::question(QCoreApplication::translate("ProgressForm", "Are You Sure You Want To Cancel?"));

    // A long path makes the box wider than the picture of its ground.
    grabModalThen(out + QStringLiteral("/messagebox-wide.png"),
        [](QWidget *box) { static_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click(); });
    Tips::warning(QStringLiteral("Could not copy /private/var/mobile/Media/DCIM/100APPLE/"
                                 "Camera_Roll_Exports/2024_Summer_Holiday/IMG_0042.JPG"));

    // A file name of 255 bytes without a blank wraps inside the box, whole.
    grabModalThen(out + QStringLiteral("/messagebox-longname.png"),
        [](QWidget *box) { static_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click(); });
    // 125 copies of U+00E9 take 2 UTF-8 bytes each, 250 bytes, and ".jpeg" adds 5, giving the 255
    // bytes.
    Tips::error(QStringLiteral("Failed to copy the file \"%1\" from the device.\nAFC error 7.")
                    .arg(QString(125, QChar(0xe9)) + QStringLiteral(".jpeg")));

    {
        AboutUsForm about(nullptr);
        grabModalThen(
            out + QStringLiteral("/about.png"), [](QWidget *box) { static_cast<QDialog *>(box)->reject(); });
        about.exec();
    }
    {
        LocalDbSelForm picker(nullptr, QStringLiteral("iPhone 2024-05-01"));
        grabModalThen(out + QStringLiteral("/localdbsel.png"),
            [](QWidget *box) { static_cast<QDialog *>(box)->reject(); });
        picker.exec();
    }
    // Every form ran in its own modal loop, so no final app.exec() is needed.
    return 0;
}
