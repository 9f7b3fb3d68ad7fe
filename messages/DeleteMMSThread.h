#pragma once

#include "messages/MsgMessage.h"

#include <QDir>
#include <QList>
#include <QThread>

class ProgressForm;

// Deletes chosen messages from the local message archive they were read from, in one transaction,
// and then removes their attachment files. The folder and the list are the caller's, who keeps
// them alive until the thread has ended.
class DeleteMMSThread : public QThread {
    Q_OBJECT
public:
    DeleteMMSThread(
        const QDir &folder, const QList<_MsgMessage *> &messages, ProgressForm &form, QObject *parent);

protected:
    void run() override;

private:
    const QDir &folder;
    const QList<_MsgMessage *> &messages;
    ProgressForm *form;
};
