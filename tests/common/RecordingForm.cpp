/*
 * Each slot notes the report, then looks up ProgressForm's slot of the same signature in the
 * base's meta-object and invokes it directly on this form, so the report is shown as the base
 * shows it.
 */
#include "RecordingForm.h"

#include "shell/Tips.h"

#include <QMetaMethod>
#include <QPushButton>

namespace testsupport {

RecordingForm::RecordingForm(const QString &title)
    : ProgressForm(title, nullptr)
{
}

void RecordingForm::cancelNow()
{
    // Queued before the press, so the confirmation box that the press brings up finds its Yes
    // already waiting.
    MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
    emit findChild<QPushButton *>(QStringLiteral("btnCancel"))->pressed();
}

void RecordingForm::updateProgress(const QString &status, int curProgress, const QString &progressText)
{
    const Update update { status, curProgress, progressText };
    updates.append(update);
    // Looked up once, by signature; the static keeps the method for every later report.
    static const QMetaMethod shown = ProgressForm::staticMetaObject.method(
        ProgressForm::staticMetaObject.indexOfMethod("updateProgress(QString,int,QString)"));
    shown.invoke(this, Qt::DirectConnection, Q_ARG(QString, status), Q_ARG(int, curProgress),
        Q_ARG(QString, progressText));
    // The hook runs after the base has shown the report, so a test sees the form already updated.
    if (onUpdate)
        onUpdate(update);
}

} // namespace testsupport

namespace testsupport {

void RecordingForm::errorOccurred(const QString &err)
{
    // A closed form shows no box (after a cancel the report is dropped), so no answer is queued.
    if (!canceled)
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    static const QMetaMethod shown = ProgressForm::staticMetaObject.method(
        ProgressForm::staticMetaObject.indexOfMethod("errorOccurred(QString)"));
    shown.invoke(this, Qt::DirectConnection, Q_ARG(QString, err));
}

void RecordingForm::richErrorOccurred(const QString &err)
{
    // As in errorOccurred: an Ok answer is queued only while the form is not canceled, then the
    // base's slot shows the error.
    if (!canceled)
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    static const QMetaMethod shown = ProgressForm::staticMetaObject.method(
        ProgressForm::staticMetaObject.indexOfMethod("richErrorOccurred(QString)"));
    shown.invoke(this, Qt::DirectConnection, Q_ARG(QString, err));
}

} // namespace testsupport
