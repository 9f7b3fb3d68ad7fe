#include "Sqlite3DB.h"

#include "DbCompanions.h"
#include "ErrorText.h"
#include "StagedFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kEndedByAnEarlierError
    = QStringLiteral("The transaction was ended by an earlier error; its changes were not saved.");

// The user reads SQLite's words only; the statement goes to the log, for whoever looks into the
// failure, never into a message box; unless the connection's owner tells its failures itself.
QString loggedError(sqlite3 *db, const QString &sql, bool logged = true)
{
    const QString message
        = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("database is not open");
    if (logged && !sql.isEmpty())
        qWarning().noquote() << QStringLiteral("SQLite: %1 [%2]").arg(message, sql);
    return message;
}

// Whether a statement's text changes the file, judged by its first word: the one way to tell a
// statement that cannot be prepared. A transaction's begin and commit count as changes: what they
// meet (a lock, a journal that cannot be made, a full disk) keeps the changes out.
bool changesFile(const QByteArray &sql)
{
    static const char *const changes[]
        = { "insert", "update", "delete", "replace", "alter", "create", "drop", "begin", "commit", "end" };
    const QByteArray text = sql.trimmed();
    int end = 0;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text.at(end))))
        ++end;
    const QByteArray first = text.left(end).toLower();
    for (const char *word : changes) {
        if (first == word)
            return true;
    }
    return false;
}

// A failure that comes from the file's place or from another program, in the user's words with
// the file it met; empty for any other, whose SQLite text stands. Every archive's changes pass
// through here, so each says the same of the same cause.
QString failureInWords(sqlite3 *db, const QString &sql, const QString &readOnlyReason, bool forChange)
{
    const int code = sqlite3_extended_errcode(db);
    const bool changing = changesFile(sql.toUtf8());
    // A connection kept read-only for a reason is refused a change for that reason; a read is never
    // told as a refused change.
    if ((code & 0xff) == SQLITE_READONLY && code != SQLITE_READONLY_DIRECTORY)
        return changing || forChange ? readOnlyReason : QString();
    const char *name = sqlite3_db_filename(db, "main");
    if (!name || !*name)
        return QString();
    const QString file = QDir::toNativeSeparators(QFile::decodeName(name));
    if ((code & 0xff) == SQLITE_BUSY) {
        return changing || forChange
            ? g_cannotBeChangedText(file, QStringLiteral("another program is using it"))
            : QStringLiteral("%1 cannot be read: another program is using it.").arg(file);
    }
    // An input or output error while reading says nothing of writing.
    if (!changing && (code & 0xff) != SQLITE_FULL && code != SQLITE_READONLY_DIRECTORY)
        return QString();
    const QString cause = g_placeCannotTakeChange(code);
    return cause.isEmpty() ? QString() : g_cannotBeChangedText(file, cause);
}

// A change refused by a connection that was opened read-only for a reason is told in that reason:
// SQLite would name the read-only state, not what caused it.
QString failureText(sqlite3 *db, const QString &sql, const QString &readOnlyReason = QString(),
    bool forChange = false, bool logged = true)
{
    const QString message = loggedError(db, sql, logged);
    const QString words = db ? failureInWords(db, sql, readOnlyReason, forChange) : QString();
    return words.isEmpty() ? message : words;
}

[[noreturn]] void raiseSql(sqlite3 *db, const QString &sql, const QString &readOnlyReason = QString(),
    bool forChange = false, bool logged = true)
{
    throw Sqlite3Error(failureText(db, sql, readOnlyReason, forChange, logged),
        db ? sqlite3_extended_errcode(db) : SQLITE_MISUSE);
}

// Whether no other connection holds a lock on the file that a change would wait for, a reader's
// included; asked at once, without waiting, on a connection of its own without a busy handler.
// EXCLUSIVE: in a file with a rollback journal a reader keeps a commit out as a writer does, and
// IMMEDIATE would pass it; in one with a write-ahead log a commit waits for no reader, and SQLite
// takes EXCLUSIVE as IMMEDIATE there.
bool noLockInTheWay(const QString &path)
{
    sqlite3 *probe = nullptr;
    const bool free
        = sqlite3_open_v2(QFile::encodeName(path).constData(), &probe, SQLITE_OPEN_READWRITE, nullptr)
            == SQLITE_OK
        && sqlite3_exec(probe, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (free)
        sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(probe);
    return free;
}

QString quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

int bindValue(sqlite3_stmt *stmt, int position, const QVariant &value)
{
    if (!value.isValid())
        return sqlite3_bind_null(stmt, position);
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::Bool:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return sqlite3_bind_int(stmt, position, value.toInt());
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return sqlite3_bind_int64(stmt, position, value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(stmt, position, value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // constData() of an empty array is "", never null, so it binds a zero-length blob.
        return sqlite3_bind_blob(stmt, position, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
    }
    default: {
        const QByteArray text = value.toString().toUtf8();
        return sqlite3_bind_text(stmt, position, text.constData(), text.size(), SQLITE_TRANSIENT);
    }
    }
}

} // namespace

Sqlite3Error::Sqlite3Error(const QString &text, int code)
    : std::runtime_error(text.toUtf8().toStdString())
    , m_code(code)
{
}

// _SqliteCol

_SqliteCol::_SqliteCol(
    const QString &name, const QString &type, bool notNull, bool hasDefault, bool primaryKey)
    : name(name)
    , type(type)
    , notNull(notNull)
    , hasDefault(hasDefault)
    , primaryKey(primaryKey)
{
}

namespace {

enum class Affinity { Integer, Text, Blob, Real, Numeric };

// SQLite's rules for a declared type, tried in this order (section 3.1 of its datatype notes).
Affinity affinityOf(const QString &type)
{
    const auto has
        = [&type](const char *part) { return type.contains(QLatin1String(part), Qt::CaseInsensitive); };
    if (has("INT"))
        return Affinity::Integer;
    if (has("CHAR") || has("CLOB") || has("TEXT"))
        return Affinity::Text;
    if (has("BLOB") || type.trimmed().isEmpty())
        return Affinity::Blob;
    if (has("REAL") || has("FLOA") || has("DOUB"))
        return Affinity::Real;
    return Affinity::Numeric;
}

} // namespace

bool _SqliteCol::isInteger() const
{
    return affinityOf(type) == Affinity::Integer;
}
bool _SqliteCol::isNumeric() const
{
    return affinityOf(type) == Affinity::Numeric;
}
bool _SqliteCol::isReal() const
{
    return affinityOf(type) == Affinity::Real;
}
bool _SqliteCol::isText() const
{
    return affinityOf(type) == Affinity::Text;
}
bool _SqliteCol::isBlob() const
{
    return affinityOf(type) == Affinity::Blob;
}

// Sqlite3Sql

Sqlite3Sql::Sqlite3Sql(const char *sql)
    : m_sql(QString::fromUtf8(sql))
{
}

Sqlite3Sql::Sqlite3Sql(const QString &sql)
    : m_sql(sql)
{
}

void Sqlite3Sql::appendSql(const QString &sql)
{
    m_sql += sql;
}

// A null QString binds as empty text, so a NOT NULL text column accepts it.
void Sqlite3Sql::addTextParam(const QString &value)
{
    m_params.append(QVariant(value.isNull() ? QString(QLatin1String("")) : value));
}

void Sqlite3Sql::addIntParam(int value)
{
    m_params.append(QVariant(value));
}

void Sqlite3Sql::addInt64Param(qint64 value)
{
    m_params.append(QVariant(value));
}

void Sqlite3Sql::addBlobParam(const QByteArray &value)
{
    m_params.append(QVariant(value));
}

void Sqlite3Sql::addNullParam()
{
    m_params.append(QVariant());
}

// Sqlite3Row

int Sqlite3Row::indexOf(const QString &name) const
{
    // Letter case is folded one UTF-16 unit at a time, so names of other lengths never match:
    // filling a row of many columns then costs a length test per column named before.
    for (int i = 0; i < m_names.size(); ++i) {
        const QString &known = m_names.at(i);
        if (known.size() == name.size() && known.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QVariant &Sqlite3Row::operator[](const QString &name)
{
    const int index = indexOf(name);
    if (index >= 0)
        return m_values[index];
    m_names.append(name);
    m_values.append(QVariant());
    return m_values.last();
}

QVariant Sqlite3Row::val(const QString &name) const
{
    const int index = indexOf(name);
    return index >= 0 ? m_values.at(index) : QVariant();
}

QVector<int> Sqlite3Row::insertedColumns(const QSet<QString> &excluded) const
{
    QSet<QString> left;
    for (const QString &name : excluded)
        left.insert(name.toLower());
    QVector<int> inserted;
    for (int i = 0; i < m_names.size(); ++i) {
        if (!left.contains(m_names.at(i).toLower()))
            inserted.append(i);
    }
    return inserted;
}

Sqlite3Sql Sqlite3Row::insertSql(const QString &table, const QSet<QString> &excluded) const
{
    Sqlite3Sql sql;
    QStringList columns;
    for (const int i : insertedColumns(excluded)) {
        columns.append(quoteIdentifier(m_names.at(i)));
        sql.m_params.append(m_values.at(i));
    }
    if (columns.isEmpty()) {
        sql.m_sql = QStringLiteral("insert into %1 default values").arg(table);
    } else {
        QStringList marks;
        for (int i = 0; i < columns.size(); ++i)
            marks.append(QStringLiteral("?"));
        sql.m_sql = QStringLiteral("insert into %1 (%2) values (%3)")
                        .arg(table, columns.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    }
    return sql;
}

// Sqlite3Stmt

Sqlite3Stmt::Sqlite3Stmt(sqlite3_stmt *stmt, const QString &sql)
    : stmt(stmt)
    , sql(sql)
{
    if (stmt)
        m_reprepared = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
    readNames();
}

void Sqlite3Stmt::readNames()
{
    names.clear();
    m_exact.clear();
    m_folded.clear();
    m_exactUtf8.clear();
    m_utf8Names.clear();
    m_nameHits.fill(NameHit());
    const int columns = stmt ? sqlite3_column_count(stmt) : 0;
    names.reserve(columns);
    // The views in m_exactUtf8 point into these arrays, which never move once filled.
    m_utf8Names.reserve(size_t(columns));
    for (int i = 0; i < columns; ++i) {
        m_utf8Names.emplace_back(sqlite3_column_name(stmt, i));
        const QByteArray &utf8 = m_utf8Names.back();
        m_exactUtf8.emplace(std::string_view(utf8.constData(), size_t(utf8.size())), i);
        const QString name = QString::fromUtf8(utf8);
        names.append(name);
        // With repeated names (a join of two tables) the first column of a name wins.
        if (!m_exact.contains(name))
            m_exact.insert(name, i);
        const QString folded = name.toLower();
        if (!m_folded.contains(folded))
            m_folded.insert(folded, i);
    }
}

Sqlite3Stmt::~Sqlite3Stmt()
{
    sqlite3_finalize(stmt);
}

int Sqlite3Stmt::indexOfFolded(const QString &name) const
{
    return m_folded.value(name.toLower(), -1);
}

bool Sqlite3Stmt::firstOfName(int index) const
{
    return indexOfFolded(names.at(index)) == index;
}

bool Sqlite3Stmt::step()
{
    if (!stmt || finished) {
        onRow = false;
        return false;
    }
    const int rc = sqlite3_step(stmt);
    const int reprepared = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (reprepared != m_reprepared) {
        m_reprepared = reprepared;
        readNames();
    }
    if (rc == SQLITE_ROW) {
        onRow = true;
        ++rowsStepped;
        return true;
    }
    onRow = false;
    finished = true;
    if (rc != SQLITE_DONE)
        raiseSql(sqlite3_db_handle(stmt), sql, readOnlyReason, forChange, failuresLogged);
    return false;
}

void Sqlite3Stmt::reset()
{
    if (stmt)
        sqlite3_reset(stmt);
    onRow = false;
    finished = false;
    rowsStepped = 0;
}

// Sqlite3StmtPool

class Sqlite3StmtPool {
public:
    ~Sqlite3StmtPool() { qDeleteAll(m_idle); }

    std::unique_ptr<Sqlite3Stmt> take(const QString &sql)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::unique_ptr<Sqlite3Stmt>(m_idle.take(sql));
    }

    // Called when the last cursor lets go. The reset ends the statement's read, so an unfinished
    // cursor holds no lock once it is gone, as it did when its statement was finalized.
    void giveBack(Sqlite3Stmt *statement)
    {
        std::unique_ptr<Sqlite3Stmt> owned(statement);
        if (!statement->stmt)
            return;
        statement->reset();
        sqlite3_clear_bindings(statement->stmt);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_idle.contains(statement->sql))
            return;
        if (m_idle.size() >= kCapacity) {
            const auto oldest = m_idle.begin();
            delete oldest.value();
            m_idle.erase(oldest);
        }
        m_idle.insert(statement->sql, owned.release());
    }

private:
    static constexpr int kCapacity = 64;
    std::mutex m_mutex;
    QHash<QString, Sqlite3Stmt *> m_idle;
};

// Sqlite3Cursor

bool Sqlite3Cursor::moveNext()
{
    return m_stmt && m_stmt->step();
}

int Sqlite3Cursor::count()
{
    if (!m_stmt)
        return 0;
    // Count on the statement itself, then bring it back to where the caller left it: the bound
    // values survive a reset.
    const qint64 position = m_stmt->rowsStepped;
    const bool finished = m_stmt->finished;
    m_stmt->reset();
    int rows = 0;
    while (m_stmt->step())
        ++rows;
    m_stmt->reset();
    for (qint64 i = 0; i < position; ++i)
        m_stmt->step();
    if (finished)
        m_stmt->step();
    return rows;
}

bool Sqlite3Cursor::readable(int index) const
{
    return m_stmt && m_stmt->onRow && index >= 0 && index < m_stmt->names.size();
}

QString Sqlite3Cursor::getText(int index) const
{
    if (!readable(index))
        return QString();
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt->stmt, index));
    return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt->stmt, index));
}

int Sqlite3Cursor::getInt(int index) const
{
    return readable(index) ? sqlite3_column_int(m_stmt->stmt, index) : 0;
}

qint64 Sqlite3Cursor::getInt64(int index) const
{
    return readable(index) ? sqlite3_column_int64(m_stmt->stmt, index) : 0;
}

QByteArray Sqlite3Cursor::getBlob(int index) const
{
    if (!readable(index))
        return QByteArray();
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt->stmt, index));
    return QByteArray(data, sqlite3_column_bytes(m_stmt->stmt, index));
}

bool Sqlite3Cursor::isNull(int index) const
{
    return !readable(index) || sqlite3_column_type(m_stmt->stmt, index) == SQLITE_NULL;
}

Sqlite3Row Sqlite3Cursor::getRow() const
{
    Sqlite3Row row;
    if (!m_stmt || !m_stmt->onRow)
        return row;
    sqlite3_stmt *stmt = m_stmt->stmt;
    for (int i = 0; i < m_stmt->names.size(); ++i) {
        if (!m_stmt->firstOfName(i))
            continue;
        QVariant value;
        switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            value = QVariant(qint64(sqlite3_column_int64(stmt, i)));
            break;
        case SQLITE_FLOAT:
            value = QVariant(sqlite3_column_double(stmt, i));
            break;
        case SQLITE_TEXT:
            value = QVariant(getText(i));
            break;
        case SQLITE_BLOB:
            value = QVariant(getBlob(i));
            break;
        default:
            break;
        }
        row.m_names.append(m_stmt->names.at(i));
        row.m_values.append(value);
    }
    return row;
}

// Sqlite3DB

Sqlite3DB::~Sqlite3DB()
{
    close();
}

void Sqlite3DB::raise(const QString &what) const
{
    raiseSql(handle, what, m_readOnlyReason, m_forChange, m_failuresLogged);
}

void Sqlite3DB::setReadOnlyReason(const QString &reason)
{
    m_readOnlyReason = reason;
}

namespace {

// The wait shared by the connections of one thread while a Sqlite3DB::OneLockWait lives there.
thread_local Sqlite3DB::OneLockWait *t_oneLockWait = nullptr;

} // namespace

Sqlite3DB::OneLockWait::OneLockWait()
    : m_outermost(!t_oneLockWait)
{
    if (m_outermost)
        t_oneLockWait = this;
}

Sqlite3DB::OneLockWait::~OneLockWait()
{
    if (m_outermost)
        t_oneLockWait = nullptr;
}

// Another connection's write lock lasts a moment (a save in another window, another program's
// change): it is waited for in short steps, then in steps of 100 ms, up to kLockWaitMs in all.
int Sqlite3DB::waitForLock(void *connection, int tries)
{
    static const int steps[] = { 1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100 };
    constexpr int kSteps = int(sizeof(steps) / sizeof(steps[0]));
    auto *self = static_cast<Sqlite3DB *>(connection);
    if (self->m_noLockWait || (self->m_waitOnce && self->m_lockWaitRanOut))
        return 0;
    Sqlite3DB::OneLockWait *shared = t_oneLockWait;
    int waited = 0;
    for (int i = 0; i < qMin(tries, kSteps); ++i)
        waited += steps[i];
    waited += qMax(0, tries - kSteps) * 100;
    if (shared)
        waited = qMax(waited, shared->m_waitedMs);
    if (waited >= kLockWaitMs) {
        self->m_lockWaitRanOut = true;
        return 0;
    }
    if (tries == 0) {
        qDebug().noquote() << QStringLiteral("%1 is locked by another connection: waiting")
                                  .arg(QDir::toNativeSeparators(self->m_path));
    }
    const int step = qMin(steps[qMin(tries, kSteps - 1)], kLockWaitMs - waited);
    if (shared)
        shared->m_waitedMs += step;
    sqlite3_sleep(step);
    return 1;
}

void Sqlite3DB::openThrow(const QString &path, int flags)
{
    if (flags != 1 && flags != 2 && flags != 6)
        g_raise(QStringLiteral("Can't open database %1: unsupported open mode %2.")
                    .arg(path, QString::number(flags)));
    close();
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        g_raise(QStringLiteral("Can't open database %1: %2").arg(path, message));
    }
    handle = db;
    m_pool = std::make_shared<Sqlite3StmtPool>();
    m_path = path;
    m_lockWaitRanOut = false;
    struct stat info;
    const bool there = ::stat(QFile::encodeName(path).constData(), &info) == 0;
    m_device = there ? quint64(info.st_dev) : 0;
    m_inode = there ? quint64(info.st_ino) : 0;
    sqlite3_busy_handler(handle, &Sqlite3DB::waitForLock, this);
    if (flags != 1 && sqlite3_db_readonly(handle, "main") == 1) {
        m_readOnlyReason = g_cannotBeChangedText(path, g_placeCannotTakeChange(SQLITE_READONLY));
    }
}

void Sqlite3DB::openImmutableThrow(const QString &path)
{
    close();
    // The URI form is the only one that carries "immutable"; '%', '?' and '#' of the path are
    // escaped so that they stay part of the file name.
    const QByteArray absolute = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    const QByteArray uri = "file:" + absolute.toPercentEncoding("/") + "?immutable=1";
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        g_raise(QStringLiteral("Can't open database %1: %2").arg(path, message));
    }
    handle = db;
    m_pool = std::make_shared<Sqlite3StmtPool>();
    m_path = path;
}

void Sqlite3DB::close()
{
    if (!handle)
        return;
    // The _v2 form defers the close while cursors still hold statements; SQLite rolls back a
    // transaction that is still open. Idle statements go first, or the deferred close would keep
    // the file (and a write-ahead log beside it) open for as long as the connection object lives.
    // A rollback hook goes with the connection it watches: the rollback SQLite plays at a deferred
    // close would reach its owner after the owner may be gone, and nothing it watched is left.
    m_pool.reset();
    sqlite3_rollback_hook(handle, nullptr, nullptr);
    sqlite3_close_v2(handle);
    handle = nullptr;
    m_tranDepth = 0;
    m_readOnlyReason.clear();
    m_waitOnce = false;
    m_failuresLogged = true;
    m_keptAsItIs = false;
    m_keptForALock = false;
    m_standIn = false;
    m_device = 0;
    m_inode = 0;
}

std::shared_ptr<Sqlite3Stmt> Sqlite3DB::prepareThrow(const Sqlite3Sql &sql)
{
    if (m_keptForALock && m_tranDepth == 0 && changesFile(sql.m_sql.toUtf8()))
        readyForChangeThrow();
    if (!handle)
        raise(sql.m_sql);
    if (batchEnded() && changesFile(sql.m_sql.toUtf8()))
        g_raise(kEndedByAnEarlierError);
    std::unique_ptr<Sqlite3Stmt> prepared = m_pool ? m_pool->take(sql.m_sql) : nullptr;
    if (!prepared) {
        const QByteArray text = sql.m_sql.toUtf8();
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(handle, text.constData(), text.size(), &stmt, nullptr) != SQLITE_OK) {
            // A change that the file as it is cannot even take (a column it lacks, which it could
            // not be given) is refused for the same reason as any other.
            if (!m_readOnlyReason.isEmpty() && changesFile(text)) {
                loggedError(handle, sql.m_sql, m_failuresLogged);
                g_raise(m_readOnlyReason);
            }
            raise(sql.m_sql);
        }
        prepared = std::make_unique<Sqlite3Stmt>(stmt, sql.m_sql);
    }
    prepared->readOnlyReason = m_readOnlyReason;
    prepared->forChange = m_forChange;
    prepared->failuresLogged = m_failuresLogged;
    if (sqlite3_stmt *stmt = prepared->stmt) {
        for (int i = 0; i < sql.m_params.size(); ++i) {
            if (bindValue(stmt, i + 1, sql.m_params.at(i)) != SQLITE_OK)
                raise(sql.m_sql);
        }
    }
    // A statement whose connection was closed meanwhile finds its pool gone and is finalized.
    const std::weak_ptr<Sqlite3StmtPool> pool = m_pool;
    return std::shared_ptr<Sqlite3Stmt>(prepared.release(), [pool](Sqlite3Stmt *statement) {
        if (const auto alive = pool.lock())
            alive->giveBack(statement);
        else
            delete statement;
    });
}

Sqlite3Cursor Sqlite3DB::queryThrow(const Sqlite3Sql &sql)
{
    return Sqlite3Cursor(prepareThrow(sql));
}

void Sqlite3DB::executeThrow(const Sqlite3Sql &sql)
{
    const auto prepared = prepareThrow(sql);
    while (prepared->step()) { }
}

qint64 Sqlite3DB::lastInsertId() const
{
    return handle ? sqlite3_last_insert_rowid(handle) : 0;
}

int Sqlite3DB::exec(const QString &sql, QString &error)
{
    if (m_keptForALock && m_tranDepth == 0 && changesFile(sql.toUtf8())) {
        try {
            readyForChangeThrow();
        } catch (const std::exception &e) {
            error = g_errorText(e);
            const int code = failureCode(e);
            return code != SQLITE_OK ? code : SQLITE_ERROR;
        }
    }
    if (!handle) {
        error = QStringLiteral("database is not open");
        return SQLITE_MISUSE;
    }
    if (batchEnded() && changesFile(sql.toUtf8())) {
        error = kEndedByAnEarlierError;
        return SQLITE_ABORT;
    }
    char *message = nullptr;
    const int rc = sqlite3_exec(handle, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) {
        error.clear();
    } else {
        error = failureInWords(handle, sql, m_readOnlyReason, m_forChange);
        if (error.isEmpty())
            error = QString::fromUtf8(message ? message : sqlite3_errstr(rc));
    }
    sqlite3_free(message);
    return rc;
}

void Sqlite3DB::runThrow(const char *sql)
{
    if (!handle || sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        raise(QString::fromLatin1(sql));
}

void Sqlite3DB::readyForChangeThrow()
{
    if (!m_keptForALock || !m_reopenForChange || m_reopeningForChange)
        return;
    m_reopeningForChange = true;
    const auto done = qScopeGuard([this] { m_reopeningForChange = false; });
    const ForChange forChange(*this);
    m_reopenForChange();
}

void Sqlite3DB::beginTran()
{
    if (m_tranDepth == 0)
        readyForChangeThrow();
    if (m_tranDepth == 0)
        runThrow("BEGIN IMMEDIATE");
    // The batch ended before its commit (SQLite ended it after an error of a step within it, or a
    // rollback within it did): a step begun now would be saved on its own, while the batch's commit
    // says that nothing of it was.
    else if (batchEnded())
        g_raise(kEndedByAnEarlierError);
    ++m_tranDepth;
}

bool Sqlite3DB::batchEnded() const
{
    return m_tranDepth > 0 && handle && sqlite3_get_autocommit(handle);
}

void Sqlite3DB::commitTran()
{
    if (m_tranDepth == 0 || --m_tranDepth > 0)
        return;
    if (!handle)
        return;
    // SQLite ends a transaction on its own after some errors (a full disk, an I/O error);
    // committing then would report as saved what was already thrown away.
    if (sqlite3_get_autocommit(handle))
        g_raise(kEndedByAnEarlierError);
    if (sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
        return;
    // SQLite keeps the transaction open after a refused commit (another program's read that
    // outlasted the wait) for the commit to be tried again. No caller does: every later batch
    // would only nest inside it, be reported saved and be thrown away at the close, while the lock
    // it holds keeps every other connection out. The batch ends here, told in the commit's words,
    // taken before the rollback sets the connection's own.
    const QString failure
        = failureText(handle, QStringLiteral("COMMIT"), m_readOnlyReason, m_forChange, m_failuresLogged);
    const int code = sqlite3_extended_errcode(handle);
    rollbackOrClose();
    throw Sqlite3Error(failure, code);
}

void Sqlite3DB::rollbackTran()
{
    // SQLite keeps no nested transactions: a rollback at any depth discards the whole batch. The
    // levels around it, still open, end with it as after an error that SQLite ended the batch with:
    // their later changes and their commit raise, rather than be saved on their own and reported
    // saved.
    m_tranDepth = qMax(0, m_tranDepth - 1);
    if (handle && !sqlite3_get_autocommit(handle))
        runThrow("ROLLBACK");
}

void Sqlite3DB::rollbackTranTo(int depth)
{
    if (m_tranDepth <= depth)
        return;
    m_tranDepth = depth + 1;
    rollbackTran();
}

void Sqlite3DB::beginBatch()
{
    const int depth = m_tranDepth;
    beginTran();
    m_batchDepths.push_back(depth);
}

void Sqlite3DB::endBatch(bool commit)
{
    if (m_batchDepths.empty())
        return;
    const int depth = m_batchDepths.back();
    m_batchDepths.pop_back();
    if (!commit) {
        rollbackTranTo(depth);
        return;
    }
    // Its transaction is gone: a close took it, or it ended below the batch's own level.
    if (m_tranDepth <= depth)
        g_raise(kEndedByAnEarlierError);
    if (m_tranDepth > depth + 1) {
        qWarning().noquote() << QStringLiteral("%1: %2 level(s) begun within a batch were never ended; "
                                               "they end with it")
                                    .arg(QDir::toNativeSeparators(m_path))
                                    .arg(m_tranDepth - depth - 1);
        m_tranDepth = depth + 1;
    }
    commitTran();
}

void Sqlite3DB::rollbackOrClose() noexcept
{
    m_tranDepth = 0;
    if (!handle || sqlite3_get_autocommit(handle)
        || sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK)
        return;
    // Closing is the one end of a transaction left that SQLite always takes: the next use opens
    // the file again.
    loggedError(handle, QStringLiteral("ROLLBACK"), m_failuresLogged);
    close();
}

Sqlite3DB::Transaction::Transaction(Sqlite3DB &db)
    : m_db(db)
    , m_depth(db.m_tranDepth)
{
    db.beginTran();
}

Sqlite3DB::Transaction::~Transaction()
{
    if (!m_open)
        return;
    if (m_depth == 0)
        m_db.rollbackOrClose();
    // The batch's own commit is then the outermost again, and saves what the batch holds.
    else if (m_db.m_tranDepth > m_depth)
        m_db.m_tranDepth = m_depth;
}

void Sqlite3DB::Transaction::commit()
{
    // A commit that fails has ended the transaction already.
    m_open = false;
    m_db.commitTran();
}

int Sqlite3DB::failureCode(const std::exception &failure) const
{
    if (const auto *sqlite = dynamic_cast<const Sqlite3Error *>(&failure))
        return sqlite->code();
    return handle ? sqlite3_extended_errcode(handle) : SQLITE_MISUSE;
}

bool Sqlite3DB::changeOrKeepThrow(const std::function<bool()> &needed, const std::function<void()> &change)
{
    const auto keepAsItIs = [this](const QString &cause, const QString &detail) {
        if (m_readOnlyReason.isEmpty())
            m_readOnlyReason = g_cannotBeChangedText(m_path, cause);
        if (!m_keptAsItIs) {
            qWarning().noquote() << QStringLiteral("%1: read as it is until a later opening can "
                                                   "change it: %2 (%3)")
                                        .arg(QDir::toNativeSeparators(m_path), cause, detail);
        }
        m_keptAsItIs = true;
        return false;
    };
    // Read-only from here on: a write would go in beside records the change has not reached, and a
    // later step would count this one as made.
    // Opened read-write all the same: SQLite settles a hot journal that another connection is removing
    // under its wait only where it may write, and a read-only connection is refused such a read at once.
    const auto readOnlyAsItIs = [this, &keepAsItIs](const QString &cause, const QString &detail) {
        const QString path = m_path;
        openThrow(path, 2);
        runThrow("PRAGMA query_only=1");
        m_readOnlyReason.clear();
        return keepAsItIs(cause, detail);
    };
    // A stand-in is made as the file would be, and takes none.
    if (m_standIn)
        return !needed();
    // This opening reads the file as it is already, and has said why: its later steps wait for the
    // next opening too.
    if (m_keptAsItIs)
        return false;
    if (sqlite3_db_readonly(handle, "main") == 1)
        return keepAsItIs(g_placeCannotTakeChange(SQLITE_READONLY), QStringLiteral("opened read-only"));
    QString detail;
    for (int tries = 0;; ++tries) {
        {
            // Another program's lock is not waited for here. While a commit waits for a reader,
            // SQLite's pending lock keeps every other connection from beginning even a read, so each
            // opening at the same moment would wait for the one before it; and the change serves
            // this application's later use, which a read of the file as it is does without. The
            // change's own statements tell no failure: this opening says once why it reads as it is.
            const Unwaited unwaited(*this);
            bool asking = true;
            try {
                if (!needed())
                    return true;
                asking = false;
                beginTran();
                // Asked again with every other writer kept out: one that found the change missing at
                // the same moment may have made it since.
                if (needed())
                    change();
                commitTran();
                return true;
            } catch (const std::exception &e) {
                const int code = failureCode(e);
                detail = g_errorText(e);
                rollbackOrClose();
                if ((code & 0xff) != SQLITE_BUSY) {
                    const QString cause = asking ? QString() : g_placeCannotTakeChange(code);
                    if (cause.isEmpty()) {
                        close();
                        throw;
                    }
                    return readOnlyAsItIs(cause, detail);
                }
            } catch (...) {
                rollbackOrClose();
                close();
                throw;
            }
        }
        // A batch needs the change before its own: it waits for the lock once, in steps that hold
        // nothing in between, and is refused in the lock's words when the wait runs out, the
        // connection closed so that the next use tries again. Any other opening reads the file as it
        // is, and a later one tries again.
        if (!m_forChange)
            break;
        if (!waitForLock(this, tries)) {
            const QString refused
                = g_cannotBeChangedText(m_path, QStringLiteral("another program is using it"));
            close();
            throw Sqlite3Error(refused, SQLITE_BUSY);
        }
    }
    const bool kept = readOnlyAsItIs(QStringLiteral("another program is using it"), detail);
    m_keptForALock = true;
    return kept;
}

bool Sqlite3DB::reopenWanted() const
{
    if (!handle || m_tranDepth > 0 || !sqlite3_get_autocommit(handle))
        return false;
    struct stat info;
    const bool there = ::stat(QFile::encodeName(m_path).constData(), &info) == 0;
    // A stand-in's file once another opening made it; one of no bytes would only fail again.
    if (m_standIn)
        return there && info.st_size > 0;
    // A database in memory, or one opened where no file was.
    if (m_inode == 0)
        return false;
    if (!there || quint64(info.st_dev) != m_device || quint64(info.st_ino) != m_inode
        || (S_ISREG(info.st_mode) && info.st_size == 0))
        return true;
    return m_keptForALock && noLockInTheWay(m_path);
}

QList<_SqliteCol> Sqlite3DB::tbCols(const QString &table)
{
    QList<_SqliteCol> columns;
    Sqlite3Cursor cursor = queryThrow(QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdentifier(table)));
    while (cursor.moveNext()) {
        // dflt_value holds the default's SQL text ('' for an empty text), NULL when there is none.
        columns.append(_SqliteCol(cursor.getText(QStringLiteral("name")),
            cursor.getText(QStringLiteral("type")), cursor.getInt(QStringLiteral("notnull")) != 0,
            !cursor.getText(QStringLiteral("dflt_value")).isEmpty(),
            cursor.getInt(QStringLiteral("pk")) > 0));
    }
    return columns;
}

QHash<QString, _SqliteCol> Sqlite3DB::tbInfo(const QString &table)
{
    QHash<QString, _SqliteCol> columns;
    for (const _SqliteCol &column : tbCols(table))
        columns.insert(column.name, column);
    return columns;
}

QStringList Sqlite3DB::tableNames()
{
    QStringList names;
    Sqlite3Cursor cursor = queryThrow("select name from sqlite_master where type='table'");
    while (cursor.moveNext())
        names << cursor.getText(0);
    return names;
}

void g_raiseMissingTables(const QString &file, const QString &kind, const QStringList &missing)
{
    QString list = missing.value(0);
    for (int i = 1; i < missing.size(); ++i)
        list += (i + 1 < missing.size() ? QStringLiteral(", ") : QStringLiteral(" and ")) + missing.at(i);
    g_raise(missing.size() == 1
            ? QStringLiteral("%1 is not a %2 that can be read: its table %3 is missing.")
                  .arg(file, kind, list)
            : QStringLiteral("%1 is not a %2 that can be read: its tables %3 are missing.")
                  .arg(file, kind, list));
}

namespace {

// Cuts a file that is no database, which SQLite therefore cannot lock either, to no bytes: why it
// cannot be, or nothing.
QString truncateUnreadable(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    const bool done = fd >= 0 && ::ftruncate(fd, 0) == 0 && ::fsync(fd) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    return done ? QString() : g_systemErrorCause(error);
}

bool unreadableAsDatabase(const Sqlite3Error &failure)
{
    const int kind = failure.code() & 0xff;
    return kind == SQLITE_NOTADB || kind == SQLITE_CORRUPT;
}

// The row an emptying leaves in sqlite_sequence until the space the records took, which holds their
// bytes, is given back: a name no table can have ("sqlite_" is SQLite's own), so that no numbering
// reads it, and in the file itself, so that any later opening finds it, after a crash too.
const char kEmptyingUnfinished[] = "sqlite_emptied";

// Ends the modes an emptying of a file with a rollback journal runs in, on its way out whatever
// happened: the lock it kept goes with the connection, and the journal it kept, cut to no bytes, as
// the connection leaves the mode that kept it. A file in log mode was never put in them.
void leaveKeptLock(sqlite3 *db) noexcept
{
    if (!db)
        return;
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    QByteArray mode;
    sqlite3_exec(
        db, "PRAGMA locking_mode",
        [](void *found, int, char **values, char **) {
            *static_cast<QByteArray *>(found) = values[0];
            return 0;
        },
        &mode, nullptr);
    if (mode == "exclusive")
        sqlite3_exec(db, "PRAGMA locking_mode=NORMAL; PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
}

bool inLogMode(Sqlite3DB &db)
{
    Sqlite3Cursor mode = db.queryThrow("PRAGMA journal_mode");
    return mode.moveNext() && mode.getText(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
}

} // namespace

std::unique_ptr<Sqlite3DB> Sqlite3DB::holdThrow(const QString &path, bool emptying)
{
    auto db = std::make_unique<Sqlite3DB>();
    db->m_forChange = true;
    db->openThrow(path, 2);
    const bool readOnly = sqlite3_db_readonly(db->handle, "main") == 1;
    if (readOnly && emptying)
        g_raise(db->m_readOnlyReason);
    try {
        // The file's own triggers, or another program's, would write as the records go.
        sqlite3_db_config(db->handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        if (emptying) {
            // The VACUUM after the deletion drops the freed pages from the file: zeroing them first,
            // as secure_delete=ON does (this SQLite's default), would write each of them twice, once
            // through the journal, and need as much room beside the file. FAST still clears what the
            // deletion writes anyway, the tables' first pages.
            db->runThrow("PRAGMA secure_delete=FAST");
            // What the VACUUM copies is a database without records: no room elsewhere is needed.
            db->runThrow("PRAGMA temp_store=MEMORY");
            // With a rollback journal the lock the deletion takes is kept past its commit, through the
            // VACUUM, so that no other connection comes between; the journal, kept as long, is cut at
            // each commit rather than left holding pages of the records. A log has no such lock.
            if (!inLogMode(*db)) {
                db->runThrow("PRAGMA locking_mode=EXCLUSIVE");
                db->runThrow("PRAGMA journal_mode=TRUNCATE");
            }
        }
        // SQLite rolls a hot journal back as it begins; the read takes the lock of a file that cannot
        // be written as far as it can be taken.
        db->runThrow("BEGIN EXCLUSIVE");
        db->m_tranDepth = 1;
        db->runThrow("SELECT count(*) FROM sqlite_master");
    } catch (const Sqlite3Error &e) {
        leaveKeptLock(db->handle);
        // A file this process may not write: a journal it could not play back is no live writer's.
        if (readOnly && (e.code() & 0xff) == SQLITE_READONLY)
            return nullptr;
        throw;
    }
    return db;
}

void Sqlite3DB::emptyDatabaseThrow(const QString &path)
{
    if (g_databaseNotMade(path))
        return;
    const OneLockWait oneWait;
    std::unique_ptr<Sqlite3DB> db;
    const auto leave = qScopeGuard([&db] {
        if (db)
            leaveKeptLock(db->handle);
    });
    try {
        db = holdThrow(path, true);
        QStringList tables;
        bool numbered = false;
        {
            // Shadow tables are a virtual table's own, emptied with it; the schema's own is no record.
            // Each table's numbering (sqlite_sequence) stays: a number that named a deleted record
            // never names another, which a page still showing that record would act on.
            Sqlite3Cursor list = db->queryThrow("SELECT name FROM pragma_table_list WHERE schema='main' "
                                                "AND type IN ('table','virtual') AND name NOT IN "
                                                "('sqlite_schema','sqlite_master')");
            while (list.moveNext()) {
                if (list.getText(0) == QLatin1String("sqlite_sequence"))
                    numbered = true;
                else
                    tables << list.getText(0);
            }
        }
        for (const QString &table : qAsConst(tables))
            db->executeThrow(QStringLiteral("DELETE FROM main.") + quoteIdentifier(table));
        if (numbered) {
            Sqlite3Sql mark("INSERT INTO main.sqlite_sequence(name,seq) SELECT ?,0 WHERE NOT EXISTS "
                            "(SELECT 1 FROM main.sqlite_sequence WHERE name=?)");
            mark.addTextParam(QLatin1String(kEmptyingUnfinished));
            mark.addTextParam(QLatin1String(kEmptyingUnfinished));
            db->executeThrow(mark);
        }
        db->commitTran();
    } catch (const Sqlite3Error &e) {
        // A damaged database may still be read by others, and is left as it is; a file that is no
        // database is one no program uses as one.
        if ((e.code() & 0xff) != SQLITE_NOTADB)
            throw;
        leaveKeptLock(db ? db->handle : nullptr);
        db.reset();
        const QString cause = truncateUnreadable(path);
        if (!cause.isEmpty())
            g_raise(g_cannotBeChangedText(path, cause));
        return;
    }
    db->giveBackEmptiedSpace(true);
}

bool Sqlite3DB::giveBackEmptiedSpace(bool emptying) noexcept
{
    const QString file = QDir::toNativeSeparators(m_path);
    QString error;
    const auto unmark = [this] {
        Sqlite3Sql unmark("DELETE FROM main.sqlite_sequence WHERE name=?");
        unmark.addTextParam(QLatin1String(kEmptyingUnfinished));
        executeThrow(unmark);
    };
    try {
        if (emptying)
            Sqlite3DBSeam::beforeGivingBack(m_path);
        // The records are gone; the pages they took still hold their bytes until the VACUUM drops
        // them from the file. The mark goes once they are gone.
        if (exec(QStringLiteral("VACUUM"), error) != SQLITE_OK) {
            qWarning().noquote() << (emptying
                    ? QStringLiteral("%1: emptied; the space the records took, which still "
                                     "holds their bytes, is given back at a later opening: %2")
                    : QStringLiteral("%1: the space an emptying left is still to be given back: %2"))
                                        .arg(file, error);
            return false;
        }
        if (tableNames().contains(QStringLiteral("sqlite_sequence")))
            unmark();
        if (!emptying)
            qInfo().noquote() << QStringLiteral("%1: the space an emptying left is given back").arg(file);
        if (inLogMode(*this))
            copyLogInOrSay(emptying);
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("%1: the space an emptying left is given back; what "
                                               "follows is left to a later opening: %2")
                                    .arg(file, g_errorText(e));
    }
    return true;
}

void Sqlite3DB::copyLogInOrSay(bool emptying)
{
    // The log holds the file as the VACUUM left it until it is copied in, which also cuts the file
    // to that size; the pages past it, the records' among them, go then. A reader of the file as it
    // was is waited for within the one wait; past it the copying-in is left to a later opening.
    // SQLite tells such a reader in the statement's row, not in its result code.
    Sqlite3Cursor checkpoint = queryThrow("PRAGMA wal_checkpoint(TRUNCATE)");
    const bool busy = checkpoint.moveNext() && checkpoint.getInt(0) != 0;
    const QString file = QDir::toNativeSeparators(m_path);
    if (busy && emptying) {
        qWarning().noquote() << QStringLiteral("%1: emptied; its log, and the records' bytes the file "
                                               "still holds, go at a later opening: another program is "
                                               "reading it")
                                    .arg(file);
    } else if (!busy && !emptying) {
        qInfo().noquote() << QStringLiteral("%1: the log an emptying left is copied in").arg(file);
    }
}

void Sqlite3DB::finishEmptyingLeft() noexcept
{
    if (!handle || sqlite3_db_readonly(handle, "main") == 1)
        return;
    // Done where no other connection is in the way: an opening never waits for it.
    const Unwaited unwaited(*this);
    try {
        // Free pages are where an emptying's records' bytes stay; a file without any has nothing
        // of them left there, whatever it is marked.
        bool unfinished = false;
        Sqlite3Cursor cursor = queryThrow("PRAGMA freelist_count");
        if (cursor.moveNext() && cursor.getInt64(0) > 0) {
            cursor = queryThrow("SELECT count(*) FROM sqlite_master WHERE name='sqlite_sequence'");
            if (cursor.moveNext() && cursor.getInt(0) > 0) {
                Sqlite3Sql marked("SELECT count(*) FROM sqlite_sequence WHERE name=?");
                marked.addTextParam(QLatin1String(kEmptyingUnfinished));
                cursor = queryThrow(marked);
                unfinished = cursor.moveNext() && cursor.getInt(0) > 0;
            }
        }
        // A file longer than the database it holds keeps past its end pages a VACUUM dropped: in log
        // mode until the log is copied in; with a rollback journal where a crash came between the
        // VACUUM's commit and the cut SQLite makes after it, which only a later commit makes.
        cursor = queryThrow("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size");
        const qint64 size = cursor.moveNext() ? cursor.getInt64(0) : 0;
        cursor = Sqlite3Cursor();
        struct stat info;
        const bool longer
            = size > 0 && ::stat(QFile::encodeName(m_path).constData(), &info) == 0 && info.st_size > size;
        const bool log = longer && inLogMode(*this);
        if (unfinished || (longer && !log))
            giveBackEmptiedSpace(false);
        else if (log)
            copyLogInOrSay(false);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("%1: what an emptying left is left to a later opening: %2")
                                  .arg(QDir::toNativeSeparators(m_path), g_errorText(e));
    }
}

void Sqlite3DB::holdDatabasesThrow(const QStringList &paths, const std::function<void()> &remove)
{
    const OneLockWait oneWait;
    std::vector<std::unique_ptr<Sqlite3DB>> held;
    // Two names of one file would wait for each other's lock.
    QSet<QPair<quint64, quint64>> met;
    for (const QString &path : paths) {
        struct stat info;
        if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)
            || info.st_size == 0)
            continue;
        const QPair<quint64, quint64> file(quint64(info.st_dev), quint64(info.st_ino));
        if (met.contains(file))
            continue;
        met.insert(file);
        try {
            if (auto db = holdThrow(path, false))
                held.push_back(std::move(db));
        } catch (const Sqlite3Error &e) {
            if (!unreadableAsDatabase(e))
                throw;
        }
    }
    remove();
}

QString g_placeCannotTakeChange(int code)
{
    if (code == SQLITE_READONLY_DIRECTORY)
        return QStringLiteral("the folder cannot be written");
    switch (code & 0xff) {
    case SQLITE_FULL:
        return QStringLiteral("the disk is full");
    case SQLITE_READONLY:
        return QStringLiteral("the file is read-only");
    case SQLITE_CANTOPEN:
        // What fails to open here is the journal beside the file, which is open already.
        return QStringLiteral("the folder cannot be written");
    case SQLITE_IOERR:
        return QStringLiteral("the disk cannot be written");
    case SQLITE_PERM:
        return QStringLiteral("writing it is not permitted");
    default:
        return QString();
    }
}

QString g_cannotBeChangedText(const QString &file, const QString &cause)
{
    return QStringLiteral("%1 cannot be changed: %2.").arg(QDir::toNativeSeparators(file), cause);
}

bool Sqlite3DB::standInForUnmadeThrow(
    const QString &path, const std::exception &failure, const std::function<void()> &build)
{
    if (!g_databaseNotMade(path))
        return false;
    // Asked of the failure itself, not of a small file made to see: a place with a few pages free
    // takes such a file and not the database's schema.
    QString cause = g_placeCannotTakeChange(failureCode(failure));
    if (cause.isEmpty() && !QFileInfo(path).absoluteDir().exists())
        cause = QStringLiteral("the folder does not exist");
    if (cause.isEmpty())
        return false;
    const QString detail = g_errorText(failure);
    try {
        openThrow(QStringLiteral(":memory:"), 6);
        build();
        executeThrow("PRAGMA query_only=1");
    } catch (...) {
        close();
        throw;
    }
    m_standIn = true;
    // Its file's path, where a later opening finds the file once it is made.
    m_path = path;
    setReadOnlyReason(g_cannotBeChangedText(path, cause));
    qWarning().noquote() << QStringLiteral(
        "%1: not there, read as empty until a later opening can make it: %2 (%3)")
                                .arg(QDir::toNativeSeparators(path), cause, detail);
    return true;
}

namespace {

enum SeamPoint { BeforeBuilding, BeforeGivingBack, SeamPoints };

std::function<void(const QString &)> &seamHook(SeamPoint point)
{
    static std::function<void(const QString &)> hooks[SeamPoints];
    return hooks[point];
}

void callSeamHook(SeamPoint point, const QString &path)
{
    // A copy: the hook may end the seam while it runs.
    const std::function<void(const QString &)> hook = seamHook(point);
    if (hook)
        hook(path);
}

} // namespace

void Sqlite3DBSeam::setBeforeBuilding(std::function<void(const QString &path)> hook)
{
    seamHook(BeforeBuilding) = std::move(hook);
}

void Sqlite3DBSeam::beforeBuilding(const QString &path)
{
    callSeamHook(BeforeBuilding, path);
}

void Sqlite3DBSeam::setBeforeGivingBack(std::function<void(const QString &path)> hook)
{
    seamHook(BeforeGivingBack) = std::move(hook);
}

void Sqlite3DBSeam::beforeGivingBack(const QString &path)
{
    callSeamHook(BeforeGivingBack, path);
}

bool g_databaseNotMade(const QString &path)
{
    const QFileInfo info(path);
    return !info.exists() ? !info.isSymLink() : info.isFile() && info.size() == 0;
}

int g_placeCodeOfSystemError(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return SQLITE_FULL;
    case EACCES:
    case EROFS:
        return SQLITE_READONLY_DIRECTORY;
    case EPERM:
        return SQLITE_PERM;
    case EIO:
        return SQLITE_IOERR;
    default:
        // Says nothing of the place (a folder that does not exist is asked for by its caller).
        return SQLITE_NOTFOUND;
    }
}

QString g_systemErrorCause(int error)
{
    const QString cause = g_placeCannotTakeChange(g_placeCodeOfSystemError(error));
    return cause.isEmpty() ? QString::fromLocal8Bit(std::strerror(error)) : cause;
}

void g_raiseCannotMake(const QString &path, int error)
{
    throw Sqlite3Error(QStringLiteral("Can't make database %1: %2")
                           .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error))),
        g_placeCodeOfSystemError(error));
}

namespace {

bool isThere(const QString &path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// An empty file at `path`, made only where nothing has that name; false where something has.
bool newEmptyFileThrow(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST)
        g_raiseCannotMake(path, errno);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// An earlier way of making built the database under "<name>.<ten letters or digits>.part" beside
// it and gave it the name once whole; one cut short left that file and its journal behind.
void removeEarlierMakingsLeftovers(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const QDir folder = info.absoluteDir();
    for (const QString &entry : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!entry.startsWith(name))
            continue;
        QString rest = entry.mid(name.size());
        for (const char *suffix : DbCompanions::kSuffixes) {
            if (rest.endsWith(QLatin1String(suffix))) {
                rest.chop(int(qstrlen(suffix)));
                break;
            }
        }
        if (StagedFile::isShortName(rest))
            QFile::remove(folder.filePath(entry));
    }
}

} // namespace

bool Sqlite3DB::openIfMadeThrow(const QString &path)
{
    close();
    if (g_databaseNotMade(path))
        return false;
    openThrow(path, 2);
    try {
        // The first read plays back a hot journal: a making killed at its commit leaves pages that
        // are rolled back to a file of no bytes.
        Sqlite3Cursor objects = queryThrow("select count(*) from sqlite_master");
        if (objects.moveNext() && objects.getInt64(0) > 0) {
            objects = Sqlite3Cursor();
            finishEmptyingLeft();
            return true;
        }
    } catch (...) {
        close();
        throw;
    }
    close();
    return false;
}

void Sqlite3DB::buildWhereEmptyThrow(const std::function<void()> &build)
{
    const auto empty = [this] {
        Sqlite3Cursor objects = queryThrow("select count(*) from sqlite_master");
        return objects.moveNext() && objects.getInt64(0) == 0;
    };
    // One that another connection made meanwhile is read as it is, without waiting for the write
    // lock that connection may hold for a batch of its own: the lock is asked for without a wait, and
    // between the tries the file is read again, so that a making another connection holds the lock
    // for is read as soon as it is committed, whatever that connection holds the lock for next.
    if (!empty())
        return;
    // The tries and the reads between them are one wait: a read that meets the maker's commit under
    // way waits in the same steps, and within the same time, as the lock does.
    for (int tries = 0;; ++tries) {
        m_noLockWait = true;
        auto restore = qScopeGuard([this] { m_noLockWait = false; });
        try {
            beginTran();
            break;
        } catch (const Sqlite3Error &e) {
            if ((e.code() & 0xff) != SQLITE_BUSY)
                throw;
            try {
                if (!empty())
                    return;
            } catch (const Sqlite3Error &read) {
                if ((read.code() & 0xff) != SQLITE_BUSY)
                    throw;
            }
            m_noLockWait = false;
            if (!waitForLock(this, tries))
                throw;
        }
    }
    if (empty())
        build();
    commitTran();
}

void Sqlite3DB::makeThrow(const QString &path, const std::function<void()> &build)
{
    close();
    removeEarlierMakingsLeftovers(path);
    if (!isThere(path))
        newEmptyFileThrow(path);
    openThrow(path, 2);
    // The making tells its failure once, through its owner; the connection's statements would each
    // add a line.
    m_failuresLogged = false;
    try {
        Sqlite3DBSeam::beforeBuilding(path);
        buildWhereEmptyThrow(build);
    } catch (const std::exception &e) {
        // Taken before the rollback sets the connection's own code: the owner asks it what kept
        // the place from taking the database.
        const int code = failureCode(e);
        const QString text = g_errorText(e);
        rollbackOrClose();
        close();
        throw Sqlite3Error(text, code);
    } catch (...) {
        rollbackOrClose();
        close();
        throw;
    }
    m_failuresLogged = true;
}

void Sqlite3DB::makeOrStandInThrow(
    const QString &path, const std::function<void()> &build, const QString &root)
{
    // The folders on the way belong to the making: one that fails leaves none of them behind. The
    // root is never among them.
    QStringList madeFolders;
    if (!root.isEmpty()) {
        const QString top = QDir::cleanPath(QDir(root).absolutePath());
        for (QString folder = QFileInfo(path).absolutePath();
             folder != top && folder.startsWith(top + QLatin1Char('/')) && !QFileInfo::exists(folder);
             folder = QFileInfo(folder).absolutePath())
            madeFolders << folder;
    }
    try {
        for (auto folder = madeFolders.crbegin(); folder != madeFolders.crend(); ++folder) {
            if (::mkdir(QFile::encodeName(*folder).constData(), 0777) != 0 && errno != EEXIST)
                g_raiseCannotMake(path, errno);
        }
        makeThrow(path, build);
    } catch (const std::exception &e) {
        close();
        // Deepest first; one that another making has put a file in stays.
        for (const QString &folder : qAsConst(madeFolders))
            QDir().rmdir(folder);
        if (!standInForUnmadeThrow(path, e, build))
            throw;
    }
}
