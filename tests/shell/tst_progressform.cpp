/*
 * Exercises ProgressForm, a frameless modal progress form that a worker thread drives through its
 * invoke calls. invokeSucceed ends the form with 1, invokeErrorOccurred with 0 and sets canceled,
 * and the cancel button asks a question before it sets canceled and emits userCancel.
 * MessageBoxSeam stands in for real boxes: a test queues answers, either a button or a callback
 * that runs while the box is open, then reads back the boxes shown. Most tests build the form and
 * an FnThread, queue answers and schedule clicks with whenShown. They then either call runWorker
 * or call start, exec and waitForThread.
 */
#include "common/TestSupport.h"
#include "resources/Resources.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>

namespace {

using testsupport::FnThread;

// Runs `gui` on the GUI thread once the form's modal loop has started.
void whenShown(ProgressForm &form, std::function<void()> gui)
{
    // A zero timer fires only once an event loop runs, so the action lands inside exec or
    // runWorker; using the form as context drops it if the form goes first.
    QTimer::singleShot(0, &form, std::move(gui));
}

// Polls on the calling thread without processing events, so workers use it; it gives up after ms
// milliseconds and returns false, and the worker then goes on anyway.
bool waitUntil(const std::function<bool()> &condition, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(2);
    }
    return true;
}

QPushButton *cancelButton(ProgressForm &form)
{
    return form.findChild<QPushButton *>(QStringLiteral("btnCancel"));
}
QString label(ProgressForm &form, const char *name)
{
    // Assumes a label with that object name exists.
    return form.findChild<QLabel *>(QLatin1String(name))->text();
}
int barValue(ProgressForm &form)
{
    return form.findChild<QProgressBar *>(QStringLiteral("progressBar"))->value();
}

} // namespace

class TestProgressForm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tr_initResources();
        // Set once, so that every box in this process goes to the seam instead of the screen; init
        // clears its answers and records between rows.
        MessageBoxSeam::enable();
    }

    void init() { MessageBoxSeam::clear(); }

    void layoutAndTitle()
    {
        ProgressForm form(QStringLiteral("Copying"), nullptr);
        QCOMPARE(form.size(), QSize(350, 122));
        QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(form.windowTitle(), QStringLiteral("Copying"));
        QCOMPARE(label(form, "lbStatus"), QStringLiteral("Copying"));
        QCOMPARE(cancelButton(form)->focusPolicy(), Qt::NoFocus);
        QVERIFY(!form.styleSheet().isEmpty());
        QVERIFY(!form.canceled);
    }

    // The worker's last call decides the result and what runWorker returns; the flag follows the
    // result; boxes as the call asks.
    void endOfRun_data()
    {
        QTest::addColumn<int>("kind"); // 0 success, 1 error
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("canceled");
        QTest::addColumn<int>("icon"); // -1: no box

        // A success with an empty text shows no box, while one with text shows an Information box.
        // An error shows a Critical box even without text, and it also sets canceled.
        QTest::newRow("success, silent") << 0 << QString() << 1 << false << -1;
        QTest::newRow("success with a text")
            << 0 << QStringLiteral("Done.") << 1 << false << int(QMessageBox::Information);
        QTest::newRow("error") << 1 << QStringLiteral("disk full") << 0 << true << int(QMessageBox::Critical);
        QTest::newRow("error without text") << 1 << QString() << 0 << true << int(QMessageBox::Critical);
    }

    void endOfRun()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(int, result);
        QFETCH(bool, canceled);
        QFETCH(int, icon);

        ProgressForm form(QString(), nullptr);
        // Not started here: runWorker starts it, runs the form until the worker's last call and
        // waits for the thread, as the isFinished check shows.
        FnThread worker([&] {
            form.invokeUpdateProgress(QStringLiteral("Working"), 40, QString());
            if (kind == 0)
                form.invokeSucceed(text);
            else
                form.invokeErrorOccurred(text);
        });
        if (icon >= 0)
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        // runWorker returns true only when the result is 1.
        QCOMPARE(form.runWorker(worker), result == 1);
        QVERIFY(worker.isFinished());
        QCOMPARE(form.result(), result);
        QCOMPARE(bool(form.canceled), canceled);

        const auto shown = MessageBoxSeam::takeShown();
        QCOMPARE(shown.size(), icon >= 0 ? 1 : 0);
        if (icon >= 0) {
            QCOMPARE(int(shown[0].icon), icon);
            QVERIFY(shown[0].text.contains(text));
        }
    }

    // The detail line keeps both ends of a long path and the whole text in its tool tip; a short
    // detail shows as it is.
    void detailLineElidedInTheMiddle_data()
    {
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("cut");

        // About 300 characters, many times wider than the 350-pixel form, so the label has to cut
        // it.
        const QString deep = QStringLiteral("/var/mobile/Media/DCIM/")
            + QStringLiteral("Very Long Folder Name/").repeated(12) + QStringLiteral("IMG_0001.JPG");
        QTest::newRow("short") << QStringLiteral("Files: 3/7") << false;
        QTest::newRow("long device path") << deep << true;
        // 404 characters with no slash or space, so the cut cannot rely on breaks in the text.
        QTest::newRow("long name without breaks")
            << QStringLiteral("x").repeated(400) + QStringLiteral(".mov") << true;
        QTest::newRow("markup stays text") << QStringLiteral("<b>a.txt</b>") << false;
    }

    void detailLineElidedInTheMiddle()
    {
        QFETCH(QString, detail);
        QFETCH(bool, cut);

        ProgressForm form(QStringLiteral("Copying"), nullptr);
        // Called on the GUI thread itself, the label changes at once, without an event loop.
        form.invokeUpdateProgress(QString(), 10, detail);
        auto *line = form.findChild<QLabel *>(QStringLiteral("lbProgress"));
        const QString shown = line->text();
        QCOMPARE(line->toolTip(), detail);
        QVERIFY(line->geometry().right() < form.width());
        QVERIFY2(
            line->fontMetrics().horizontalAdvance(shown) <= line->contentsRect().width(), qPrintable(shown));
        if (!cut) {
            QCOMPARE(shown, detail);
            return;
        }
        // U+2026 is the ellipsis; it must be neither first nor last, so the text is cut in the
        // middle, and the parts around it must be a start and an end of the detail.
        const int ellipsis = shown.indexOf(QChar(0x2026));
        QVERIFY2(ellipsis > 0 && ellipsis < shown.size() - 1, qPrintable(shown));
        QVERIFY(detail.startsWith(shown.left(ellipsis)));
        QVERIFY(detail.endsWith(shown.mid(ellipsis + 1)));
        // The last four characters survive, e.g. ".JPG" or ".mov".
        QVERIFY(shown.endsWith(detail.right(4)));
    }

    // A worker's texts are plain: a file name or device error with markup shows as written in the
    // error or success box, while a RichText of our own keeps its links and breaks.
    void workerTextsShownAsWritten_data()
    {
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("rich");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reads");

        // Plain worker texts that happen to contain markup or an entity; RichText marks a text as
        // markup of our own.
        const QString tag = QStringLiteral("can not open <b>a.db</b>");
        const QString entity = QStringLiteral("contact \"Tom &amp; Jerry\" refused");
        const QString markup = QStringLiteral("Lost.<br/>See <a href=\"http://x\">this</a>");
        QTest::newRow("error, tag") << true << false << tag << tag;
        QTest::newRow("error, entity") << true << false << entity << entity;
        QTest::newRow("error, line break")
            << true << false << QStringLiteral("a\nb<c") << QStringLiteral("a\nb<c");
        // Rendered, so the break becomes a newline and the link reads as its words.
        QTest::newRow("error, our markup") << true << true << markup << QStringLiteral("Lost.\nSee this");
        QTest::newRow("success, tag") << false << false << tag << tag;
        QTest::newRow("success, entity") << false << false << entity << entity;
        QTest::newRow("success, our markup") << false << true << markup << QStringLiteral("Lost.\nSee this");
    }

    void workerTextsShownAsWritten()
    {
        QFETCH(bool, error);
        QFETCH(bool, rich);
        QFETCH(QString, text);
        QFETCH(QString, reads);

        ProgressForm form(QString(), nullptr);
        FnThread worker([&] {
            if (error)
                rich ? form.invokeErrorOccurred(RichText(text)) : form.invokeErrorOccurred(text);
            else
                rich ? form.invokeSucceed(RichText(text)) : form.invokeSucceed(text);
        });
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        worker.start();
        // exec ends with 0 after an error and 1 after a success.
        QCOMPARE(form.exec(), error ? 0 : 1);
        // Joins the worker before the form and the captured locals go out of scope.
        form.waitForThread(worker, true);
        const auto shown = MessageBoxSeam::takeShown();
        QCOMPARE(shown.size(), 1);
        QTextDocument document;
        // The box text is rich: parsed as HTML, "&amp;" reads back as written only if the form
        // escaped it to "&amp;amp;".
        document.setHtml(shown[0].text);
        QVERIFY2(document.toPlainText().contains(reads), qPrintable(document.toPlainText()));
    }

    // Calls posted by the worker run on the GUI thread in the order posted; -1 keeps the bar, an
    // empty status keeps the status, an empty detail shows the bar's value.
    void updatesArriveInOrder()
    {
        ProgressForm form(QStringLiteral("Title"), nullptr);
        // Counts every change of the bar's value; setting the same value again would emit nothing.
        QSignalSpy values(
            form.findChild<QProgressBar *>(QStringLiteral("progressBar")), &QProgressBar::valueChanged);
        FnThread worker([&] {
            for (int i = 1; i <= 100; ++i)
                form.invokeUpdateProgress(i == 50 ? QStringLiteral("Half way") : QString(), i, QString());
            form.invokeUpdateProgress(QString(), 37, QStringLiteral("File 3 of 8"));
            // -1 leaves the bar at 37 and the empty detail then reads "Progress:37%".
            form.invokeUpdateProgress(QString(), -1, QString());
            form.invokeSucceed(QStringLiteral("Done."));
        });
        QString statusAtEnd, detailAtEnd;
        int barAtEnd = -2;
        // Runs while the success box is open, before the form closes, so it sees the final state
        // of the labels.
        MessageBoxSeam::setNextAnswer([&](const MessageBoxSeam::Box &) {
            statusAtEnd = label(form, "lbStatus");
            detailAtEnd = label(form, "lbProgress");
            barAtEnd = barValue(form);
            return int(QMessageBox::Ok);
        });
        worker.start();
        QCOMPARE(form.exec(), 1);
        form.waitForThread(worker, true);

        // 101 changes: 1 to 100, then 37; the -1 adds none.
        QCOMPARE(values.size(), 101);
        for (int i = 0; i < 100; ++i)
            QCOMPARE(values[i][0].toInt(), i + 1);
        QCOMPARE(values[100][0].toInt(), 37);
        QCOMPARE(statusAtEnd, QStringLiteral("Half way"));
        QCOMPARE(barAtEnd, 37);
        QCOMPARE(detailAtEnd, QStringLiteral("Progress:37%"));
    }

    void cancelAnsweredNoChangesNothing()
    {
        ProgressForm form(QString(), nullptr);
        QSignalSpy cancels(&form, &ProgressForm::userCancel);
        // Holds the worker until the click has been handled, so the success cannot close the form
        // first.
        std::atomic<bool> go { false };
        FnThread worker([&] {
            waitUntil([&] { return go.load(); });
            form.invokeSucceed(QString());
        });
        MessageBoxSeam::setNextAnswer(QMessageBox::No);
        whenShown(form, [&] {
            QTest::mouseClick(cancelButton(form), Qt::LeftButton);
            go = true;
        });
        worker.start();
        // The refused cancel changes nothing: the worker's success still ends the form with 1.
        QCOMPARE(form.exec(), 1);
        form.waitForThread(worker, true);
        QVERIFY(!form.canceled);
        QCOMPARE(cancels.size(), 0);
        const auto shown = MessageBoxSeam::takeShown();
        // Only the question, because the silent success shows no box.
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].icon, QMessageBox::Question);
        QCOMPARE(shown[0].text, QStringLiteral("Are You Sure You Want To Cancel?"));
    }

    // A confirmed cancel tells the job (while the form is still up), closes the form with 0 and sets
    // the flag; the worker sees the flag, and one that needs longer than a wait step to wind down is
    // waited for, never cut off.
    void cancelledWorkerEndsByItself()
    {
        ProgressForm form(QString(), nullptr);
        bool visibleAtSignal = false;
        // Records whether the form was still shown when the signal came.
        connect(&form, &ProgressForm::userCancel, this, [&] { visibleAtSignal = form.isVisible(); });
        QSignalSpy cancels(&form, &ProgressForm::userCancel);
        std::atomic<bool> sawFlag { false };
        std::atomic<bool> cleanedUp { false };
        FnThread worker([&] {
            form.invokeUpdateProgress(QString(), 10, QString());
            // Polls the flag, which is set once the user confirms.
            while (!form.canceled)
                QThread::msleep(5);
            sawFlag = true;
            QThread::msleep(1500); // rolling back takes longer than one wait step
            form.invokeUpdateProgress(QString(), 20, QString()); // dropped with the form, harmless
            cleanedUp = true;
        });
        MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
        whenShown(form, [&] { QTest::mouseClick(cancelButton(form), Qt::LeftButton); });
        worker.start();
        // exec returns 0 as soon as the cancel is confirmed, while the worker is still winding
        // down.
        QCOMPARE(form.exec(), 0);
        QVERIFY(form.canceled);
        QCOMPARE(cancels.size(), 1);
        QVERIFY(visibleAtSignal);
        // Must wait out the worker's 1.5-second cleanup; the three checks after it show it did.
        form.waitForThread(worker, true);
        QVERIFY(worker.isFinished());
        QVERIFY(sawFlag);
        QVERIFY(cleanedUp);
    }

    // Once the user has confirmed a cancel, the report the worker ends with (whatever it saw of the
    // cancel) is dropped, even when it reaches the form after runWorker returned: no box follows the
    // user's own choice and the job stays cancelled.
    void cancelledJobReportsNothing_data()
    {
        QTest::addColumn<int>("ending"); // 0 success, 1 rich success, 2 error, 3 rich error
        QTest::addColumn<QString>("text");

        QTest::newRow("silent success") << 0 << QString();
        QTest::newRow("success with a text") << 0 << QStringLiteral("Done.");
        QTest::newRow("rich success") << 1 << QStringLiteral("Done.<br/>All of it.");
        QTest::newRow("error") << 2 << QStringLiteral("interrupted");
        QTest::newRow("rich error") << 3 << QStringLiteral("Stopped.<br/>See the log.");
    }

    void cancelledJobReportsNothing()
    {
        QFETCH(int, ending);
        QFETCH(QString, text);

        ProgressForm form(QString(), nullptr);
        FnThread worker([&] {
            // The worker reports only after the confirmed cancel, so its report always arrives
            // late.
            waitUntil([&] { return form.canceled.load(); });
            switch (ending) {
            case 0:
                form.invokeSucceed(text);
                break;
            case 1:
                form.invokeSucceed(RichText(text));
                break;
            case 2:
                form.invokeErrorOccurred(text);
                break;
            default:
                form.invokeErrorOccurred(RichText(text));
                break;
            }
        });
        MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
        whenShown(form, [&] { QTest::mouseClick(cancelButton(form), Qt::LeftButton); });
        // The confirmed cancel makes runWorker return false whichever report follows.
        QVERIFY(!form.runWorker(worker));
        QCoreApplication::processEvents(); // the worker's last report arrives now

        QVERIFY(form.canceled);
        QCOMPARE(form.result(), 0);
        QVERIFY(!form.isVisible());
        const auto shown = MessageBoxSeam::takeShown();
        // Only the question box: the worker's report, error or success, rich or plain, shows
        // nothing.
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].icon, QMessageBox::Question);
    }

    void escapeDoesNotClose()
    {
        ProgressForm form(QString(), nullptr);
        std::atomic<bool> go { false };
        FnThread worker([&] {
            waitUntil([&] { return go.load(); });
            form.invokeSucceed(QString());
        });
        bool visibleAfterKeys = false;
        whenShown(form, [&] {
            // Escape, Return and close() all leave the form up; only the worker ends it.
            QTest::keyClick(&form, Qt::Key_Escape);
            QTest::keyClick(&form, Qt::Key_Return);
            form.close();
            visibleAfterKeys = form.isVisible();
            go = true;
        });
        worker.start();
        QCOMPARE(form.exec(), 1);
        form.waitForThread(worker, true);
        QVERIFY(visibleAfterKeys);
        QVERIFY(MessageBoxSeam::takeShown().isEmpty());
    }

    void notCancelableOnlyTheWorkerCloses()
    {
        ProgressForm form(QString(), nullptr);
        // Disables the cancel button, so the click below asks nothing.
        form.setCancelable(false);
        std::atomic<bool> go { false };
        FnThread worker([&] {
            waitUntil([&] { return go.load(); });
            form.invokeSucceed(QString());
        });
        whenShown(form, [&] {
            QTest::mouseClick(cancelButton(form), Qt::LeftButton);
            go = true;
        });
        worker.start();
        QCOMPARE(form.exec(), 1);
        form.waitForThread(worker, true);
        QVERIFY(!cancelButton(form)->isEnabled());
        QVERIFY(MessageBoxSeam::takeShown().isEmpty());
    }

    // A result that arrives while the cancel question is open is handled at once; a Yes given
    // afterwards still cancels, so the job counts as cancelled.
    void resultWhileCancelQuestionOpen_data()
    {
        QTest::addColumn<bool>("error");
        QTest::newRow("success") << false;
        QTest::newRow("error") << true;
    }

    void resultWhileCancelQuestionOpen()
    {
        QFETCH(bool, error);
        ProgressForm form(QString(), nullptr);
        QSignalSpy cancels(&form, &ProgressForm::userCancel);
        std::atomic<bool> go { false };
        FnThread worker([&] {
            waitUntil([&] { return go.load(); });
            if (error)
                form.invokeErrorOccurred(QStringLiteral("device gone"));
            else
                form.invokeSucceed(QStringLiteral("Done."));
        });
        bool closedWhileAsking = false;
        // The first answer is for the cancel question. It releases the worker and pumps events for
        // up to 5 seconds until the result closes the form, showing that the result is handled
        // while the question is open.
        MessageBoxSeam::setNextAnswer([&](const MessageBoxSeam::Box &) {
            go = true;
            QElapsedTimer timer;
            timer.start();
            while (form.isVisible() && timer.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            closedWhileAsking = !form.isVisible();
            // A Yes given after the result still counts: the form ends with 0 and canceled is set.
            return int(QMessageBox::Yes);
        });
        // Queued second, consumed by the result's box, which opens during the question's callback.
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok); // the result's own box
        whenShown(form, [&] { QTest::mouseClick(cancelButton(form), Qt::LeftButton); });
        worker.start();
        QCOMPARE(form.exec(), 0);
        form.waitForThread(worker, true);
        QVERIFY(closedWhileAsking);
        QVERIFY(form.canceled);
        QCOMPARE(cancels.size(), 1);
        const auto shown = MessageBoxSeam::takeShown();
        QCOMPARE(shown.size(), 2);
        // shown[0] is the question, shown[1] the box of the result.
        QCOMPARE(shown[1].icon, error ? QMessageBox::Critical : QMessageBox::Information);
    }

    void tipsWaitHoldsTheWorker()
    {
        ProgressForm form(QString(), nullptr);
        FnThread worker([&] {
            // Shows the text in a box and keeps tipsWaiting set until it is answered; the worker
            // polls that flag to hold.
            form.invokeTipsWait(QStringLiteral("Unlock the device, then press OK."));
            waitUntil([&] { return !form.tipsWaiting; });
            // Checked at the end through the cancel button's text.
            form.invokeSetCancelBtnText(QStringLiteral("Stop"));
            form.invokeSucceed(QString());
        });
        bool waitingWhileBoxOpen = false;
        MessageBoxSeam::setNextAnswer([&](const MessageBoxSeam::Box &) {
            waitingWhileBoxOpen = form.tipsWaiting;
            return int(QMessageBox::Ok);
        });
        worker.start();
        QCOMPARE(form.exec(), 1);
        form.waitForThread(worker, true);
        QVERIFY(waitingWhileBoxOpen);
        QVERIFY(!form.tipsWaiting);
        QCOMPARE(cancelButton(form)->text(), QStringLiteral("Stop"));
        const auto shown = MessageBoxSeam::takeShown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("Unlock the device, then press OK."));
    }
};

QTEST_MAIN(TestProgressForm)
#include "tst_progressform.moc"
