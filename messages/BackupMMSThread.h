#pragma once

#include "messages/CountryLibDb.h"
#include "messages/MsgMessage.h"

#include <QDir>
#include <QList>
#include <QThread>

class ProgressForm;

// Saves chosen messages, with their conversations, handles and attachment files, into the message
// archive of a local database, in one transaction: a cancel or an error keeps no row of the run
// (attachment files copied before it stay in the folder).
class BackupMMSThread : public QThread {
    Q_OBJECT
public:
    BackupMMSThread(const QDir &folder, const _CountryInfo &country, const QList<_MsgMessage *> &messages,
        ProgressForm &form, QObject *parent);
    ~BackupMMSThread() override;

protected:
    void run() override;

private:
    QDir folder;
    _CountryInfo country;
    QList<_MsgMessage *> messages;
    ProgressForm *form;
};
