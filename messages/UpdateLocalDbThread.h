#pragma once

#include <QDir>
#include <QThread>

class ProgressForm;

// Converts every old message archive ("mms.db" with its folder "attachments") of the local
// databases into the folder's current message archive, then moves "mms.db" aside as "mms.db-bak".
// Runs at start-up behind a form that cannot be cancelled.
class UpdateLocalDbThread : public QThread {
    Q_OBJECT
public:
    UpdateLocalDbThread(ProgressForm &form, QObject *parent);

    // Converts source's "mms.db" into target's archive; nothing when there is none. Raises
    // std::runtime_error.
    void updateMessagesDbThrow(const QDir &source, const QDir &target);

protected:
    void run() override;

private:
    ProgressForm &m_form;
};
