/*
 * Reads a backup's call history from one of two call database generations, and names the calls
 * from the backup's address book through SQLite functions registered on that connection. openCheck
 * picks the call database and opens a prepared copy of it. openContactsDbCheck opens the address
 * book; any failure there goes through leaveOutNames, which closes it and keeps the reason so it
 * is not tried again. A save runs beginSave, then saveCall for each call, then endSaveCommit or
 * cancelSave, each reaching the database through the chosen core.
 */
#include "IOSCallHistoryDb.h"

#include "backup/BackupDbCopy.h"
#include "backup/MBDBParser.h"
#include "calls/CallsDbCore.h"
#include "foundation/ErrorText.h"

#include <QFile>
#include <sqlite3.h>
#include <stdexcept>

const char *const IOSCallHistoryDb::kCallStoreId = "5a4935c78a5255723f707230a451d79c540d2741";
const char *const IOSCallHistoryDb::kCallHistoryId = "2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca";
const char *const IOSCallHistoryDb::kAddressBookId = "31bb7ba8914766d4ba40d6dfb6113c8b614be442";

namespace {

struct BackupFile {
    const char *id;
    const char *domain;
    const char *path;
};

const BackupFile kFiles[] = {
    { IOSCallHistoryDb::kCallStoreId, "HomeDomain", "Library/CallHistoryDB/CallHistory.storedata" },
    { IOSCallHistoryDb::kCallHistoryId, "WirelessDomain", "Library/CallHistory/call_history.db" },
    { IOSCallHistoryDb::kAddressBookId, "HomeDomain", "Library/AddressBook/AddressBook.sqlitedb" },
};

// Looks up the domain and path of a file identifier; an identifier not in the table, such as the
// empty one before a database is chosen, gets the first entry.
const BackupFile &fileOf(const QString &id)
{
    for (const BackupFile &file : kFiles) {
        if (id == QLatin1String(file.id))
            return file;
    }
    return kFiles[0];
}

QString textArg(sqlite3_value *value)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    return text ? QString::fromUtf8(text) : QString();
}

void resultText(sqlite3_context *context, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // The bytes live in a local array that goes away on return, so SQLITE_TRANSIENT has SQLite
    // copy them.
    sqlite3_result_text(context, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
}

// Joins the non-empty parts with single spaces and trims, so a null first name with middle "Ann"
// gives " Ann" and then "Ann".
void sqlite3fun_person_name(sqlite3_context *context, int, sqlite3_value **argv)
{
    QString name = textArg(argv[0]);
    const QString middle = textArg(argv[1]);
    const QString last = textArg(argv[2]);
    if (!middle.isEmpty())
        name += QLatin1Char(' ') + middle;
    if (!last.isEmpty())
        name += QLatin1Char(' ') + last;
    resultText(context, name.trimmed());
}

void sqlite3fun_number_suffix(sqlite3_context *context, int, sqlite3_value **argv)
{
    resultText(context, message_numberSuffix(textArg(argv[0])));
}

} // namespace

QString message_numberSuffix(const QString &number)
{
    QString digits;
    digits.reserve(number.size());
    for (const QChar c : number) {
        const ushort u = c.unicode();
        // Any ASCII letter returns the whole input unchanged, punctuation included; "Mom" stays
        // "Mom".
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))
            return number;
        if (u >= '0' && u <= '9')
            digits.append(c);
    }
    // For example, "+1 (555) 123-4567" keeps the digits "15551234567", eleven of them, and returns
    // the last 9, "551234567"; "12-34" returns "1234".
    return digits.size() > 9 ? digits.right(9) : digits;
}

IOSCallHistoryDb::IOSCallHistoryDb(const QDir &folder)
    : m_folder(folder)
{
}

IOSCallHistoryDb::~IOSCallHistoryDb()
{
    // An unfinished save is never committed: closing the connection discards it.
    if (m_contactStmt)
        sqlite3_finalize(m_contactStmt);
}

void IOSCallHistoryDb::openCheck()
{
    // m_core is set only after the core has opened, so a throw leaves it null and the next call
    // tries again.
    if (m_core)
        return;
    std::shared_ptr<AbsCallsDbCore> core;
    if (QFile::exists(m_folder.absoluteFilePath(QLatin1String(kCallStoreId)))) {
        m_fileId = QLatin1String(kCallStoreId);
        core = std::make_shared<IOS8CallsDbCore>();
    } else if (QFile::exists(m_folder.absoluteFilePath(QLatin1String(kCallHistoryId)))) {
        m_fileId = QLatin1String(kCallHistoryId);
        core = std::make_shared<IOS5CallsDbCore>();
    } else {
        throw std::runtime_error(tr("This data is only available when backup encryption is enabled. You can "
                                    "connect your iPhone to iTunes/Finder to enable backup encryption.")
                                     .toStdString());
    }
    const BackupFile &file = fileOf(m_fileId);
    core->openCheck(prepareBackupDbCopy(m_folder, QLatin1String(file.domain), QLatin1String(file.path)));
    m_core = core;
}

bool IOSCallHistoryDb::openContactsDbCheck()
{
    if (m_contacts.handle)
        return true;
    // A recorded reason means the address book already failed and is not retried; a missing file
    // returns false without recording a reason, so leftOut() stays empty in that case.
    if (!m_leftOut.names.isEmpty()
        || !QFile::exists(m_folder.absoluteFilePath(QLatin1String(kAddressBookId))))
        return false;
    const BackupFile &file = fileOf(QLatin1String(kAddressBookId));
    try {
        m_contacts.openThrow(
            prepareBackupDbCopy(m_folder, QLatin1String(file.domain), QLatin1String(file.path)), 2);
        // The queries on this connection use both functions, so failing to register either is
        // treated as a failed open.
        const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
        if (sqlite3_create_function_v2(m_contacts.handle, "person_name", 3, flags, nullptr,
                sqlite3fun_person_name, nullptr, nullptr, nullptr)
                != SQLITE_OK
            || sqlite3_create_function_v2(m_contacts.handle, "number_suffix", 1, flags, nullptr,
                   sqlite3fun_number_suffix, nullptr, nullptr, nullptr)
                != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_contacts.handle));
    } catch (const std::exception &e) {
        leaveOutNames(g_errorText(e));
        return false;
    }
    return true;
}

void IOSCallHistoryDb::leaveOutNames(const QString &reason)
{
    // The statement belongs to the contacts connection, so it is finalized before that connection
    // closes.
    if (m_contactStmt) {
        sqlite3_finalize(m_contactStmt);
        m_contactStmt = nullptr;
    }
    m_contacts.close();
    m_names.clear();
    m_leftOut.names = reason;
}

QString IOSCallHistoryDb::personOf(const QString &address) const
{
    // An address finds a contact only through the shared suffix key: "+1 555 123 4567" and
    // "5551234567" both give "551234567".
    return m_names.isEmpty() ? QString() : m_names.value(message_numberSuffix(address));
}

QList<_CallHistory> IOSCallHistoryDb::callHistories()
{
    openCheck();
    // Names are read only while the map is empty; an address book with no rows keeps it empty, so
    // the query runs again on the next call.
    if (m_names.isEmpty() && openContactsDbCheck()) {
        try {
            Sqlite3Cursor cursor = m_contacts.queryThrow(
                "select number_suffix(a.value) as suffix, person_name(b.first, b.middle, b.last) as name"
                " from ABMultiValue as a inner join abperson as b on a.record_id = b.rowid");
            while (cursor.moveNext())
                m_names.insert(cursor.getText(0), cursor.getText(1));
        } catch (const std::exception &e) {
            // A failure partway clears the names already read, so no partial set of names is used.
            leaveOutNames(g_errorText(e));
        }
    }
    return m_core->callHistories(*this);
}

qint64 IOSCallHistoryDb::total()
{
    openCheck();
    return m_core->total(*this);
}

qint64 IOSCallHistoryDb::contactIdByNumber(const QString &number, qint64 noMatch)
{
    // noMatch comes back when the address book is unavailable, when no contact has the number, and
    // on any SQLite error, which also closes the address book for good.
    if (!openContactsDbCheck())
        return noMatch;
    // Asked once per saved call, so the statement is prepared once.
    if (!m_contactStmt) {
        const char *sql = "select b.rowid from ABMultiValue as a inner join abperson as b"
                          " on a.record_id = b.rowid and a.property=3 and number_suffix(a.value)=?";
        if (sqlite3_prepare_v2(m_contacts.handle, sql, -1, &m_contactStmt, nullptr) != SQLITE_OK) {
            m_contactStmt = nullptr;
            leaveOutNames(QString::fromUtf8(sqlite3_errmsg(m_contacts.handle)));
            return noMatch;
        }
    }
    const QByteArray key = message_numberSuffix(number).toUtf8();
    sqlite3_reset(m_contactStmt);
    sqlite3_bind_text(m_contactStmt, 1, key.constData(), key.size(), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(m_contactStmt);
    qint64 id = noMatch;
    // When several contacts share the suffix, only the first row returned is taken.
    if (rc == SQLITE_ROW)
        id = sqlite3_column_int64(m_contactStmt, 0);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        leaveOutNames(QString::fromUtf8(sqlite3_errmsg(m_contacts.handle)));
        return noMatch;
    }
    sqlite3_reset(m_contactStmt);
    return id;
}

void IOSCallHistoryDb::beginSave()
{
    openCheck();
    // Ending any earlier transfer first makes this save a transfer of its own, so its calls are
    // not tallied together with calls saved before.
    m_core->endTransfer();
    m_core->beginTran();
}

qint64 IOSCallHistoryDb::saveCall(const _CallHistory &call)
{
    openCheck();
    return m_core->saveCall(*this, call);
}

void IOSCallHistoryDb::cancelSave()
{
    // There is nothing to cancel before the database was opened; the rollback is skipped when the
    // core's connection is already closed.
    if (!m_core)
        return;
    m_core->endTransfer();
    if (m_core->handle)
        m_core->rollbackTran();
}

void IOSCallHistoryDb::endSaveCommit()
{
    m_core->endTransfer();
    m_core->endSaveThrow();
    m_core->commitTran();
    // The file goes back to the device alone, so nothing may stay behind in its log.
    Sqlite3Cursor checkpoint = m_core->queryThrow("PRAGMA wal_checkpoint(TRUNCATE)");
    if (checkpoint.moveNext() && checkpoint.getInt(0) != 0)
        throw std::runtime_error(
            tr("The call database is busy; its changes could not be written into the file.").toStdString());
    // The backup's own log and journal were applied on opening and are in the file now; placed
    // again by a later reader of this folder they would put old rows or pages back over the merged
    // ones.
    const BackupFile &file = fileOf(m_fileId);
    removeFetchedCompanions(m_folder, QLatin1String(file.domain), QLatin1String(file.path));
}

void IOSCallHistoryDb::close()
{
    // The statement is finalized before its connection closes, and the core's transfer ends before
    // the core closes.
    if (m_contactStmt) {
        sqlite3_finalize(m_contactStmt);
        m_contactStmt = nullptr;
    }
    if (m_contacts.handle)
        m_contacts.close();
    if (m_core) {
        m_core->endTransfer();
        m_core->close();
    }
}
