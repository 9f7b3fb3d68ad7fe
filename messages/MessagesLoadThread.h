#pragma once

#include "messages/AbsMessageDb.h"
#include "messages/MsgData.h"

#include <QString>
#include <QThread>

class ProgressForm;

// Reads every conversation and message of a reader into a container of its own, away from the GUI
// thread, telling the progress form the rows read; stops soon after the form is cancelled. It
// always ends by closing the form with success: whether the read completed, and its error, are
// for the caller to read once the thread has ended (the caller may never have shown the form).
class MessagesLoadThread : public QThread {
    Q_OBJECT
public:
    MessagesLoadThread(AbsIOSMessageDb &reader, ProgressForm &form, QObject *parent = nullptr);

    MsgData data;
    // Set once the thread has ended: the read went to its end without error or cancel.
    bool complete = false;
    // The text of the error that ended the read, empty without one.
    QString error;

protected:
    void run() override;

private:
    AbsIOSMessageDb &reader;
    ProgressForm &form;
};
