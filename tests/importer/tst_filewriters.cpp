// Every writer of local files puts its file in place under a name as long as the file system takes
// (255 bytes), and leaves nothing else beside it: the temporary it writes first is short whatever
// the target's name.

#include "calls/ExportCallHistoryThread.h"
#include "common/RecordingForm.h"
#include "common/TestSupport.h"
#include "contacts/formats/ExportToFileThread.h"
#include "messages/ExportOutput.h"
#include "organizer/ExportBookmarkThread.h"
#include "organizer/ExportCalendarThread.h"
#include "shell/Tips.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

using namespace testsupport;

namespace {

// Writes target; returns the error the writer reported, empty on success.
using Writer = std::function<QString(const QString &target)>;

// Builds a worker with a recording form as its progress form, starts it and runs the form's modal
// loop while it works. It returns empty only when the form ended with 1 and no critical box
// showed; otherwise it returns the result and the joined errors, e.g. "0 disk full".
QString runWorker(std::function<QThread *(ProgressForm *)> make)
{
    // Boxes left from an earlier row would otherwise count as this writer's errors.
    MessageBoxSeam::clear();
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok); // the success box
    RecordingForm form;
    std::unique_ptr<QThread> worker(make(&form));
    worker->start();
    // exec blocks until the worker ends the form, so the thread runs inside this loop.
    const int result = form.exec();
    // The thread must have finished before the unique_ptr deletes it, as Qt treats destroying a
    // running QThread as fatal.
    form.waitForThread(*worker, true);
    QStringList errors;
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown()) {
        if (box.icon == QMessageBox::Critical)
            errors << box.text;
    }
    return result == 1 && errors.isEmpty() ? QString()
                                           : QStringLiteral("%1 %2").arg(result).arg(errors.join('|'));
}

} // namespace

// Lets the data table's Writer column and QFETCH carry std::function values.
Q_DECLARE_METATYPE(Writer)

class TestFileWriters : public QObject {
    Q_OBJECT

    TemporaryHome home;
    QTemporaryDir tmp;
    // Numbers the output folders out1, out2, ..., so each row lists a folder holding only its own
    // writer's files.
    int folders = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid() && tmp.isValid());
        MessageBoxSeam::enable();
    }

    void longTargetName_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<Writer>("writer");
        // Written once and captured by value, for the attachment-copy row only.
        const QString source = tmp.filePath(QStringLiteral("source.jpg"));
        writeFile(source, "picture");
        QTest::newRow("calendar export") << ".ics" << Writer([](const QString &target) {
            // Capturing target by reference holds because runWorker calls make before the writer
            // returns.
            return runWorker([&](ProgressForm *form) {
                return new ExportCalendarThread({ _CalEvent(1, 1, QStringLiteral("home")) }, target, form);
            });
        });
        QTest::newRow("bookmark export") << ".html" << Writer([](const QString &target) {
            return runWorker([&](ProgressForm *form) { return new ExportBookmarkThread({}, target, form); });
        });
        QTest::newRow("call history export") << ".csv" << Writer([](const QString &target) {
            return runWorker(
                [&](ProgressForm *form) { return new ExportCallHistoryThread({}, target, form); });
        });
        using Type = QPair<ExportToFileThread::TYPE, QString>;
        // One row per contacts format, each with its own suffix.
        for (const Type &type :
            { Type(ExportToFileThread::VCARD, ".vcf"), Type(ExportToFileThread::CSV, ".csv"),
                Type(ExportToFileThread::PDF, ".pdf"), Type(ExportToFileThread::HTML, ".html") }) {
            QTest::newRow(qPrintable(QStringLiteral("contacts export %1").arg(type.second)))
                << type.second << Writer([type](const QString &target) {
                       return runWorker([&](ProgressForm *form) {
                           return new ExportToFileThread({ pim::_Contact() }, type.first, target, form);
                       });
                   });
        }
        // copyFileThrow reports failure by throwing; the message becomes the writer's error
        // string.
        QTest::newRow("message attachment copy") << ".jpg" << Writer([source](const QString &target) {
            try {
                ExportOutput::copyFileThrow(source, target);
            } catch (const std::exception &e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        });
    }

    void longTargetName()
    {
        QFETCH(QString, suffix);
        QFETCH(Writer, writer);
        const QString folder = tmp.filePath(QStringLiteral("out%1").arg(++folders));
        QVERIFY(QDir().mkpath(folder));
        // The name always totals 255 ASCII characters, hence 255 bytes: for ".html", 250 'w's plus
        // 5.
        const QString name = QString(255 - suffix.size(), QLatin1Char('w')) + suffix;
        QCOMPARE(writer(folder + '/' + name), QString());
        // Hidden and system entries are listed too, so a leftover temporary of any kind breaks the
        // match with the single name.
        QCOMPARE(
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { name });
    }
};

QTEST_MAIN(TestFileWriters)
#include "tst_filewriters.moc"
