#pragma once

#include "calls/CallHistory.h"
#include "foundation/DbSchema.h"
#include "foundation/Sqlite3DB.h"
#include "messages/CountryLibDb.h"

#include <QHash>

class IOSCallHistoryDb;

// One connection to a device call database of either generation; the backup reader chooses the
// generation, opens the core on the file and drives its transactions.
class AbsCallsDbCore : public Sqlite3DB {
public:
    ~AbsCallsDbCore() override = default;

    virtual void openCheck(const QString &path) = 0;
    virtual QList<_CallHistory> callHistories(IOSCallHistoryDb &reader) = 0;
    virtual qint64 total(IOSCallHistoryDb &reader) = 0;
    // Adds the call unless the file holds it already, and returns the row of the call held or
    // added. Which call the file holds is matched through the transfer (CallTally), against the
    // file's calls as the file gives them back, read once on the transfer's first call.
    virtual qint64 saveCall(IOSCallHistoryDb &reader, const _CallHistory &call) = 0;
    // Work that must precede the commit of a batch of saved calls.
    virtual void endSaveThrow() { }
    // Ends a transfer: the next call saved begins another, which reads the file's calls again.
    virtual void endTransfer()
    {
        m_tally.clear();
        m_tallied = false;
    }

protected:
    CallTally m_tally;
    // Whether the file's calls are in m_tally for the transfer under way.
    bool m_tallied = false;
};

// "call_history.db": table call with Unix seconds. Older files lack columns and code the
// direction differently, so reading and writing follow the columns and client version found.
class IOS5CallsDbCore : public AbsCallsDbCore {
public:
    IOS5CallsDbCore();

    void openCheck(const QString &path) override;
    QList<_CallHistory> callHistories(IOSCallHistoryDb &reader) override;
    qint64 total(IOSCallHistoryDb &reader) override;
    qint64 saveCall(IOSCallHistoryDb &reader, const _CallHistory &call) override;

    int callFlag(int raw, int answered) const;
    // The file's flags value of a CallHistoryFlag; sets answered when the table has that column.
    int callRawFlag(int flag, int &answered) const;

private:
    bool hasColumn(const char *name) const { return m_columns.contains(QLatin1String(name)); }
    // One row of table call, without the contact's name.
    _CallHistory readCall(const Sqlite3Cursor &cursor) const;
    void tallyThrow();
    // Inserts the call; its row.
    qint64 addThrow(IOSCallHistoryDb &reader, const _CallHistory &call);

    QHash<QString, _SqliteCol> m_columns;
    CountryLibDb m_countries;
    int m_clientVersion = 0;
};

// "CallHistory.storedata": the object store of later devices, times in seconds from 2001.
class IOS8CallsDbCore : public AbsCallsDbCore {
public:
    IOS8CallsDbCore();

    void openCheck(const QString &path) override;
    QList<_CallHistory> callHistories(IOSCallHistoryDb &reader) override;
    qint64 total(IOSCallHistoryDb &reader) override;
    qint64 saveCall(IOSCallHistoryDb &reader, const _CallHistory &call) override;
    void endSaveThrow() override;
    void endTransfer() override;

    // Every row of one of the file's own tables; raises for a name the file does not hold.
    QList<Sqlite3Row> tableRows(const QString &table);

    // The identifier a call is stored under: its own, or one derived from its duplicate key. A
    // call of a key whose first derived identifier a row holds already gets the next that none
    // holds (`occurrence`), which shares its first half with the first's.
    static QString uniqueId(const _CallHistory &call, int occurrence = 1);

private:
    // One row of ZCALLRECORD, without the contact's name, as the device lists it.
    static _CallHistory readCall(const Sqlite3Cursor &cursor);
    void tallyThrow();
    // Inserts the call, or gives the row that holds its own identifier already; its row.
    qint64 addThrow(const _CallHistory &call);

    // 0 when the store names no "CallRecord" entity; saving is then refused.
    int m_callEntity = 0;
    CountryLibDb m_countries;
    DbSchema m_schema;
    // The rows by identifier, for the transfer under way (with m_tally).
    QHash<QString, qint64> m_rowsById;
    // By a call's key, the first derived identifier (its number) that a row may not hold yet.
    QHash<QByteArray, int> m_nextOccurrence;
};
