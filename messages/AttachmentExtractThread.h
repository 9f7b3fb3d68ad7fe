#pragma once

#include "messages/MsgMessage.h"

#include <QDir>
#include <QList>
#include <QThread>

class ProgressForm;

// Copies the attachment files of chosen messages that are present on this computer into one
// folder under their names on the device, each dated with its message. A cancel, or a copy that
// fails, takes back what the run wrote (the folder itself when the run made it).
class AttachmentExtractThread : public QThread {
    Q_OBJECT
public:
    AttachmentExtractThread(
        ProgressForm *form, const QList<_MsgMessage *> &messages, const QString &destPath, QObject *parent);
    ~AttachmentExtractThread() override;

protected:
    void run() override;

private:
    ProgressForm *form;
    QList<_MsgMessage *> msgList;
    QDir destDir;
};
