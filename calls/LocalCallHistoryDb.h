#pragma once

#include "calls/CallHistory.h"
#include "shell/AbsLocalDb.h"

#include <QHash>

// The archive "calls.db" of a local database. Opened on first use, created from its schema and
// given the columns later versions added (read with the columns it has where its place cannot take
// them); calls are recognised under their match key (callMatchKey) as the archive gives them
// back, matched through one batch (CallTally): the calls of one source come in one batch, and two
// calls of one key there are two calls.
class LocalCallHistoryDb : public AbsLocalDb, public ICallHistoryDb {
public:
    explicit LocalCallHistoryDb(const QString &path);
    ~LocalCallHistoryDb() override;

    void open() override;
    // Newest first.
    QList<_CallHistory> callHistories() override;
    // The number of calls; as AbsLocalDb::countOrUncounted when the archive cannot be read.
    qint64 total();
    // The row of the stored call this call is (matched through the batch by CallTally), or of the
    // call inserted now. Outside a batch the call is a batch of its own. A stored row without an
    // identifier of its own takes that of the call that is it. Looked up and written as one change,
    // under the write lock.
    qint64 insertCallHistory(const _CallHistory &call);
    void deleteCallHistory(qint64 id);

private:
    // The columns later versions added, and the one-time changes, on the open file.
    void upgradeThrow();
    // Gives rows (by _id) the keys given.
    void rekeyThrow(const QList<QPair<qint64, QString>> &keys);
    qint64 addThrow(const _CallHistory &call);

    // The columns of table call as found on opening, before the upgrade.
    QHash<QString, _SqliteCol> m_columns;
    // The calls of the batch m_tallyEdit; a key's stored calls are read when the batch first
    // meets it.
    CallTally m_tally;
    quint64 m_tallyEdit = 0;
};
