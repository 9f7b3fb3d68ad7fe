#include "Sqlite3DB.h"

#include "ErrorText.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sqlite3.h>
#include <stdexcept>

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

// A failure in the user's words with the file it met: the file's place or another program's lock
// as the cause where one kept the change or the read out, else SQLite's own words. Every archive's
// changes pass through here, so each says the same of the same cause. Empty where SQLite's text
// stands alone: a read of a connection that does not tell its failures with its file
// (Sqlite3DB::tellFailuresWithFile), or one without a file.
QString failureInWords(
    sqlite3 *db, const QString &sql, const QString &readOnlyReason, bool forChange, bool withFile)
{
    const int code = sqlite3_extended_errcode(db);
    const bool changing = changesFile(sql.toUtf8());
    const bool change = changing || forChange;
    // A connection kept read-only for a reason is refused a change for that reason; a read is never
    // told as a refused change, and a connection opened read-only is no read-only file.
    const bool readOnly = (code & 0xff) == SQLITE_READONLY && code != SQLITE_READONLY_DIRECTORY;
    if (readOnly && change && !readOnlyReason.isEmpty())
        return readOnlyReason;
    const char *name = sqlite3_db_filename(db, "main");
    if (!name || !*name)
        return QString();
    const QString file = QDir::toNativeSeparators(QFile::decodeName(name));
    if ((code & 0xff) == SQLITE_BUSY) {
        const QString cause = QStringLiteral("another program is using it");
        return change ? g_cannotBeChangedText(file, cause) : g_cannotBeReadText(file, cause);
    }
    // An input or output error while reading says nothing of writing.
    if (!readOnly && (changing || (code & 0xff) == SQLITE_FULL || code == SQLITE_READONLY_DIRECTORY)) {
        const QString cause = g_placeCannotTakeChange(code);
        if (!cause.isEmpty())
            return g_cannotBeChangedText(file, cause);
    }
    // Any other cause (a damaged file, one that is no database, a statement the file refuses) is
    // SQLite's to tell.
    const QString words = QString::fromUtf8(sqlite3_errmsg(db));
    if (change)
        return g_cannotBeChangedText(file, words);
    return withFile ? g_cannotBeReadText(file, words) : QString();
}

// A change refused by a connection that was opened read-only for a reason is told in that reason:
// SQLite would name the read-only state, not what caused it.
QString failureText(sqlite3 *db, const QString &sql, const QString &readOnlyReason = QString(),
    bool forChange = false, bool logged = true, bool withFile = false)
{
    const QString message = loggedError(db, sql, logged);
    const QString words = db ? failureInWords(db, sql, readOnlyReason, forChange, withFile) : QString();
    return words.isEmpty() ? message : words;
}

[[noreturn]] void raiseSql(sqlite3 *db, const QString &sql, const QString &readOnlyReason = QString(),
    bool forChange = false, bool logged = true, bool withFile = false)
{
    throw Sqlite3Error(failureText(db, sql, readOnlyReason, forChange, logged, withFile),
        db ? sqlite3_extended_errcode(db) : SQLITE_MISUSE);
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

QString g_quoteSqlName(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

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
        columns.append(g_quoteSqlName(m_names.at(i)));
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
        raiseSql(sqlite3_db_handle(stmt), sql, readOnlyReason, forChange, failuresLogged, failuresWithFile);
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
    raiseSql(handle, what, m_readOnlyReason, m_forChange, m_failuresLogged, m_failuresWithFile);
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
    sqlite3_busy_handler(handle, &Sqlite3DB::waitForLock, this);
    if (flags != 1 && sqlite3_db_readonly(handle, "main") == 1) {
        m_readOnlyReason = g_cannotBeChangedText(path, g_placeCannotTakeChange(SQLITE_READONLY));
    }
    opened();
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
    m_readyBeforeChange = false;
}

std::shared_ptr<Sqlite3Stmt> Sqlite3DB::prepareThrow(const Sqlite3Sql &sql)
{
    checkChangeThrow(sql.m_sql);
    if (!handle)
        raise(sql.m_sql);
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
    prepared->failuresWithFile = m_failuresWithFile;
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
    try {
        checkChangeThrow(sql);
    } catch (const std::exception &e) {
        error = g_errorText(e);
        const int code = failureCode(e);
        return code != SQLITE_OK ? code : SQLITE_ERROR;
    }
    if (!handle) {
        error = QStringLiteral("database is not open");
        return SQLITE_MISUSE;
    }
    char *message = nullptr;
    const int rc = sqlite3_exec(handle, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) {
        error.clear();
    } else {
        error = failureInWords(handle, sql, m_readOnlyReason, m_forChange, m_failuresWithFile);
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

void Sqlite3DB::checkChangeThrow(const QString &sql)
{
    const bool readying = m_readyBeforeChange && m_tranDepth == 0;
    if ((!readying && !batchEnded()) || !changesFile(sql.toUtf8()))
        return;
    if (readying)
        readyForChangeThrow();
    if (batchEnded())
        throw Sqlite3Error(kEndedByAnEarlierError, SQLITE_ABORT);
}

void Sqlite3DB::beginTran()
{
    if (m_tranDepth == 0 && m_readyBeforeChange)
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
    const QString failure = failureText(handle, QStringLiteral("COMMIT"), m_readOnlyReason, m_forChange,
        m_failuresLogged, m_failuresWithFile);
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
    const bool nested = !m_batchDepths.empty();
    m_batchDepths.push_back(depth);
    try {
        beginTran();
    } catch (...) {
        // Its caller ends a batch that failed to begin as any failed batch: within another batch that
        // end must be its own, or it would end the owner's, whose later steps would then be saved on
        // their own under a commit that says saved. Outside every batch nothing is left to end.
        if (!nested)
            m_batchDepths.pop_back();
        throw;
    }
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

QList<_SqliteCol> Sqlite3DB::tbCols(const QString &table)
{
    QList<_SqliteCol> columns;
    Sqlite3Cursor cursor = queryThrow(QStringLiteral("PRAGMA table_info(%1)").arg(g_quoteSqlName(table)));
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

QString g_cannotBeReadText(const QString &file, const QString &cause)
{
    return QStringLiteral("%1 cannot be read: %2.").arg(QDir::toNativeSeparators(file), cause);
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
