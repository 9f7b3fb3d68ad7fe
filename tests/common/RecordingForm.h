#pragma once

#include "shell/ProgressForm.h"

#include <QList>
#include <QString>
#include <functional>

namespace testsupport {

// A progress form that keeps every progress report a worker sent it, in order, and can be
// cancelled by a test as a user would (the confirmation answered Yes). Message boxes must go
// through MessageBoxSeam.
class RecordingForm : public ProgressForm {
    Q_OBJECT
public:
    struct Update {
        QString status;
        int percent;
        QString detail;
    };

    explicit RecordingForm(const QString &title = QString());

    // Presses Cancel and confirms; on the GUI thread.
    void cancelNow();

    QList<Update> updates;
    // Called on the GUI thread after each report has been shown.
    std::function<void(const Update &)> onUpdate;

public slots:
    // Found before the base's slot of the same signature, which the workers' queued calls name: the
    // report is noted, then shown as the base shows it.
    void updateProgress(const QString &status, int curProgress, const QString &progressText);
    // The same for the error report: its box, when the form shows one, is answered, so that the seam
    // has no answer missing.
    void errorOccurred(const QString &err);
    void richErrorOccurred(const QString &err);
};

} // namespace testsupport
