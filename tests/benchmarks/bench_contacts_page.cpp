// Loads a contacts archive of 10,000 contacts (written by make_contacts_archive.py from the schema
// resource: five entities each, one in ten with a photo) into the contacts page until the list is
// filled and painted once offscreen, beside a plain read of the same joined rows through SQLite's
// C interface (every column of every row). Prints the median times of alternating pairs and their
// ratio (goal: at most 1.5). --count and --runs change the defaults of 10000 and 5.

#include "BenchPairs.h"
#include "contacts/workspace/ContactsMainForm.h"
#include "resources/Resources.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <sqlite3.h>

namespace {

double plainRead(const QString &path, qint64 &bytes)
{
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db,
        "select d.*,c.full_name,c.src_id as csrc_id from data as d inner join contact as c on "
        "d.contact_id=c._id order by contact_id asc, d._id asc",
        -1, &stmt, nullptr);
    const int columns = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        for (int i = 0; i < columns; ++i) {
            if (sqlite3_column_type(stmt, i) == SQLITE_BLOB)
                bytes += sqlite3_column_bytes(stmt, i) + (sqlite3_column_blob(stmt, i) ? 1 : 0);
            else
                bytes += sqlite3_column_bytes(stmt, i) + (sqlite3_column_text(stmt, i) ? 1 : 0);
        }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    QApplication app(argc, argv);
    tr_initResources();
    int count = 10000;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--count"))
            count = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
    }
    bench::printLoadAverage();
    const QDir folder(home.path());
    const QString path = folder.filePath(QStringLiteral("contacts.db"));
    QElapsedTimer writing;
    writing.start();
    if (QProcess::execute(QStringLiteral(TR_PYTHON),
            { QStringLiteral(TR_SOURCE_DIR "/tests/benchmarks/make_contacts_archive.py"),
                QStringLiteral(TR_SOURCE_DIR "/resources/schemas/local_contacts_db.sql"), path,
                QString::number(count) })
        != 0) {
        std::fprintf(stderr, "the archive could not be written\n");
        return 1;
    }
    std::printf("archive of %d contacts written in %lld ms\n", count, writing.elapsed());

    qint64 bytes = 0;
    bool listed = true;
    const bench::Pairs pairs = bench::alternate(
        runs,
        [&](int run) {
            QElapsedTimer timer;
            timer.start();
            _LocalDbItemNode owner(folder, _LocalDbStat(), nullptr);
            _RootDeviceItemNode root(QStringLiteral("Devices"));
            ContactsMainForm page(&owner, &root);
            page.resize(1000, 600);
            page.grab();
            const double shown = timer.nsecsElapsed() / 1e6;
            if (page.itemModel()->rowCount() != count) {
                std::fprintf(stderr, "the page lists %d contacts\n", page.itemModel()->rowCount());
                listed = false;
            }
            std::printf("run %d: page %.1f ms\n", run + 1, shown);
            return shown;
        },
        [&](int run) {
            const double plain = plainRead(path, bytes);
            std::printf("run %d: plain read %.1f ms\n", run + 1, plain);
            return plain;
        });
    if (!listed)
        return 1;
    pairs.print("page", "plain read", "ms", "at most 1.5");
    return 0;
}
