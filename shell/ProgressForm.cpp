/*
 * A fixed-size progress dialog that a worker thread drives through the invoke methods. Each one
 * queues the matching slot on the dialog's thread, so the labels and the bar only change there.
 * runWorker starts the thread and runs the dialog's loop until succeed (result 1), an error or a
 * cancel (result 0) ends it. onFinish turns a zero result into canceled. Once a cancel is
 * confirmed, later success and error calls show nothing.
 */
#include "ProgressForm.h"

#include "DialogParts.h"
#include "ElidedLabel.h"
#include "ProductText.h"
#include "Tips.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

ProgressForm::ProgressForm(const QString &title, QWidget *parent)
    : QDialog(parent)
    , m_mover(this)
{
    setObjectName(QStringLiteral("ProgressForm"));
    setFixedSize(350, 122);

    lbStatus = new QLabel(this);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    lbStatus->setGeometry(20, 20, 311, 16);

    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setGeometry(20, 40, 321, 23);
    progressBar->setValue(0);
    progressBar->setOrientation(Qt::Horizontal);
    progressBar->setTextVisible(true);

    // The detail line often names a long device path: cut in the middle, both ends stay readable,
    // and the tool tip holds the whole text.
    lbProgress = new ElidedLabel(this);
    lbProgress->setObjectName(QStringLiteral("lbProgress"));
    lbProgress->setGeometry(25, 70, 281, 20);
    lbProgress->setAlignment(Qt::AlignCenter);
    lbProgress->setElideMode(Qt::ElideMiddle);

    btnCancel = new QPushButton(tr("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(130, 90, 75, 23);
    btnCancel->setFocusPolicy(Qt::NoFocus);
    btnCancel->setAutoDefault(false);

    // Status and detail lines carry file and device names: never read them as markup.
    lbStatus->setTextFormat(Qt::PlainText);

    applyDialogLook(this);
    connect(this, &QDialog::finished, this, &ProgressForm::onFinish);
    connect(btnCancel, &QPushButton::pressed, this, &ProgressForm::cancel);
    // Many jobs have no title of their own; the window then carries the product's name.
    setWindowTitle(title.isEmpty() ? product::title() : title);
    lbStatus->setText(title);
}

void ProgressForm::setCancelable(bool cancelable)
{
    btnCancel->setEnabled(cancelable);
}

bool ProgressForm::runWorker(QThread &worker)
{
    worker.start(QThread::InheritPriority);
    // Success needs both a result of 1 and no cancel flag.
    const bool succeeded = exec() != 0 && !canceled;
    // The thread is waited for in every case, so that the QThread is not destroyed while it still
    // runs.
    waitForThread(worker, true);
    return succeeded;
}

void ProgressForm::waitForThread(QThread &thread, bool terminate)
{
    bool reported = false;
    // Waits without a limit, one second at a time. With terminate set on a cancelled dialog, only
    // the first timeout logs a warning.
    while (!thread.wait(1000)) {
        if (terminate && canceled && !reported) {
            qWarning(
                "ProgressForm::waitForThread: the cancelled worker is still running; waiting for it to stop");
            reported = true;
        }
    }
}

void ProgressForm::invokeUpdateProgress(const QString &status, int curProgress, const QString &progressText)
{
    // The slots are found by name, so they must stay invokable under these exact names and
    // argument types. A call from the worker is queued and returns at once.
    QMetaObject::invokeMethod(this, "updateProgress", Qt::AutoConnection, Q_ARG(QString, status),
        Q_ARG(int, curProgress), Q_ARG(QString, progressText));
}

void ProgressForm::invokeErrorOccurred(const QString &err)
{
    QMetaObject::invokeMethod(this, "errorOccurred", Qt::AutoConnection, Q_ARG(QString, err));
}

void ProgressForm::invokeErrorOccurred(const RichText &err)
{
    // The rich text crosses threads as its HTML string and is wrapped again in richErrorOccurred.
    QMetaObject::invokeMethod(this, "richErrorOccurred", Qt::AutoConnection, Q_ARG(QString, err.html()));
}

void ProgressForm::invokeSucceed(const QString &tipsStr)
{
    QMetaObject::invokeMethod(this, "succeed", Qt::AutoConnection, Q_ARG(QString, tipsStr));
}

void ProgressForm::invokeSucceed(const RichText &tipsStr)
{
    QMetaObject::invokeMethod(this, "richSucceed", Qt::AutoConnection, Q_ARG(QString, tipsStr.html()));
}

void ProgressForm::invokeTipsWait(const QString &info)
{
    // Set on the caller's thread before the box is queued and cleared only after Tips::info
    // returns, so it reads true while the message is pending or open.
    tipsWaiting = true;
    QMetaObject::invokeMethod(this, "tipsWait", Qt::AutoConnection, Q_ARG(QString, info));
}

void ProgressForm::invokeSetCancelBtnText(const QString &text)
{
    QMetaObject::invokeMethod(this, "setCancelBtnText", Qt::AutoConnection, Q_ARG(QString, text));
}

void ProgressForm::setCancelBtnText(const QString &text)
{
    btnCancel->setText(text);
}

void ProgressForm::updateProgress(const QString &status, int curProgress, const QString &progressText)
{
    if (!status.isEmpty())
        lbStatus->setText(status);
    // A negative value keeps the bar where it is. With the bar at 40, updateProgress(s, -1, "")
    // shows 40 and the text Progress:40%.
    if (curProgress < 0)
        curProgress = progressBar->value();
    progressBar->setValue(curProgress);
    lbProgress->setText(
        progressText.isEmpty() ? QStringLiteral("Progress:%1%").arg(curProgress) : progressText);
}

void ProgressForm::errorOccurred(const QString &err)
{
    if (m_cancelConfirmed)
        return;
    Tips::error(err);
    done(0);
}

void ProgressForm::richErrorOccurred(const QString &err)
{
    if (m_cancelConfirmed)
        return;
    Tips::error(RichText(err));
    done(0);
}

void ProgressForm::succeed(const QString &tipsStr)
{
    if (m_cancelConfirmed)
        return;
    if (!tipsStr.isEmpty())
        Tips::info(tipsStr);
    done(1);
}

void ProgressForm::richSucceed(const QString &tipsStr)
{
    if (m_cancelConfirmed)
        return;
    if (!tipsStr.isEmpty())
        Tips::info(RichText(tipsStr));
    done(1);
}

void ProgressForm::onFinish(int result)
{
    // Every close with result 0 counts as cancelled: cancel(), an error, or a reject by Escape or
    // the close button.
    canceled = result == 0;
}

void ProgressForm::tipsWait(const QString &info)
{
    Tips::info(info);
    tipsWaiting = false;
}

void ProgressForm::cancel()
{
    if (!Tips::question(tr("Are You Sure You Want To Cancel?")))
        return;
    m_cancelConfirmed = true;
    emit userCancel();
    done(0);
}
