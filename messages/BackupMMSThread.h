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

    // The run's rows were committed; read once the thread has ended.
    bool committed() const { return m_committed; }

protected:
    void run() override;

private:
    QDir folder;
    _CountryInfo country;
    QList<_MsgMessage *> messages;
    ProgressForm *form;
    bool m_committed = false;
};
