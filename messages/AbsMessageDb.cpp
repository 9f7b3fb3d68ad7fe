/*
 * Tells the two generations of device message database apart by the tables each layout needs, and
 * raises a refusal that names what a file lacks. checkDbType opens the file itself; a reader that
 * already holds the open file's table names calls requireTablesThrow for its one generation.
 */
#include "AbsMessageDb.h"

namespace {

// The required tables of a layout: the older list for generation 5, the newer list for any other
// value.
const QStringList &layoutTables(int generation)
{
    static const QStringList newer { QStringLiteral("chat"), QStringLiteral("handle"),
        QStringLiteral("chat_handle_join"), QStringLiteral("message"), QStringLiteral("chat_message_join") };
    static const QStringList older { QStringLiteral("message"), QStringLiteral("msg_group"),
        QStringLiteral("group_member"), QStringLiteral("msg_pieces") };
    return generation == 5 ? older : newer;
}

QStringList missingOf(const QStringList &tables, int generation)
{
    QStringList missing;
    for (const QString &name : layoutTables(generation)) {
        if (!tables.contains(name))
            missing << name;
    }
    return missing;
}

[[noreturn]] void refuse(const QString &path, const QStringList &missing)
{
    g_raiseMissingTables(path, QStringLiteral("message database"), missing);
}

} // namespace

int AbsIOSMessageDb::checkDbType(const QString &path)
{
    QStringList tables;
    {
        // The block ends db's lifetime before the tables are compared.
        Sqlite3DB db;
        db.openThrow(path, 1);
        tables = db.tableNames();
    }
    // The newer layout is tried first, so a file that holds every table of both layouts counts as
    // 6.
    const QStringList newer = missingOf(tables, 6);
    if (newer.isEmpty())
        return 6;
    const QStringList older = missingOf(tables, 5);
    if (older.isEmpty())
        return 5;
    // Named after the layout the file comes closer to; the current one when it has nothing of either.
    const int newerFound = layoutTables(6).size() - newer.size();
    const int olderFound = layoutTables(5).size() - older.size();
    refuse(path, olderFound > newerFound ? older : newer);
}

void AbsIOSMessageDb::requireTablesThrow(const QString &path, const QStringList &tables, int generation)
{
    const QStringList missing = missingOf(tables, generation);
    if (!missing.isEmpty())
        refuse(path, missing);
}
