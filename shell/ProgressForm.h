#pragma once

#include "Tips.h"
#include "WinMovable.h"

#include <QDialog>
#include <atomic>

class ElidedLabel;
class QLabel;
class QProgressBar;
class QPushButton;
class QThread;

// The modal progress dialog behind which every long job runs in a worker thread.
//
// The GUI side: build the form (setCancelable(false) when the job must not be interrupted), build
// the worker with the form, and hand it to runWorker.
//
// The worker side: the worker never touches the widgets. It reports only through the invoke...
// calls, which are queued to the GUI thread and run there in the order posted; it ends every run
// with exactly one invokeSucceed or invokeErrorOccurred (for a caught std::exception, its what()
// read as UTF-8). Texts are plain and shown as written; a text of our own with markup goes as a
// RichText. Once the user has confirmed a cancel the form drops that last report, whenever it
// arrives: no box follows the user's own choice, and the job stays cancelled. A worker therefore
// reports as it ends without asking whether it was cancelled.
//
// Cancelling: a worker is never terminated from outside (killing a thread inside SQLite, the device
// library or a file write can crash the process or leave locks held). Every worker must read
// `canceled` at its safe points (between items, between protocol messages) and stop soon after it
// is set; waitForThread waits for it however long it takes.
class ProgressForm : public QDialog {
    Q_OBJECT
public:
    explicit ProgressForm(const QString &title, QWidget *parent = nullptr);

    // Set on every close of the form: true when it closed with result 0 (a cancel or an error).
    std::atomic<bool> canceled { false };
    // True from invokeTipsWait until the box it queued has been closed.
    std::atomic<bool> tipsWaiting { false };

    void setCancelable(bool cancelable);
    // Starts the worker, shows the form modally until the worker reports or the user cancels, then
    // waits for the worker to end. True when the worker reported success and no cancel was made.
    // The worker stays the caller's and has ended when this returns.
    bool runWorker(QThread &worker);
    // Waits for the worker in one-second steps until it has ended. `terminate` is kept for the
    // callers' contract; a cancelled worker that outlives a step is only reported in the log.
    void waitForThread(QThread &thread, bool terminate);

    // Safe from any thread.
    void invokeUpdateProgress(const QString &status, int curProgress, const QString &progressText);
    void invokeErrorOccurred(const QString &err);
    void invokeErrorOccurred(const RichText &err);
    void invokeSucceed(const QString &tipsStr);
    void invokeSucceed(const RichText &tipsStr);
    void invokeTipsWait(const QString &info);
    void invokeSetCancelBtnText(const QString &text);

    // Neither Escape nor a default button may close the form: only the worker's result or a
    // confirmed cancel does.
    void accept() override { }
    void reject() override { }

public slots:
    void setCancelBtnText(const QString &text);

signals:
    void userCancel();

private slots:
    void updateProgress(const QString &status, int curProgress, const QString &progressText);
    void errorOccurred(const QString &err);
    void richErrorOccurred(const QString &err);
    void succeed(const QString &tipsStr);
    void richSucceed(const QString &tipsStr);
    void onFinish(int result);
    void tipsWait(const QString &info);
    void cancel();

private:
    WinMovable m_mover;
    QProgressBar *progressBar;
    ElidedLabel *lbProgress;
    QPushButton *btnCancel;
    QLabel *lbStatus;
    // Set on the GUI thread only, as the reports are read there.
    bool m_cancelConfirmed = false;
};
