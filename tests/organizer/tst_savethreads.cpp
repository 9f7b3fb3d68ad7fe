/*
 * Runs each of the four backup workers (calendar events, notes, bookmarks and call history) as a
 * thread that writes records into a local SQLite archive. Meanwhile a modal ProgressForm receives
 * the worker's queued reports and closes on the final one. Job ties an archive to its worker and
 * the records to save; runBehindForm starts the worker and then runs the form's event loop;
 * ProgressLog samples the form after each report. MessageBoxSeam records the message boxes and
 * answers them, so each run sets the answer first and reads the shown boxes afterwards. The cases
 * cover progress text and percent, repeated saves, empty input, cancelling, an unwritable target
 * and the main window's recount after a save.
 */
#include "calls/BackupCallsThread.h"
#include "calls/CallsArea.h"
#include "calls/LocalCallHistoryDb.h"
#include "common/TestSupport.h"
#include "foundation/DataFolders.h"
#include "organizer/BackupBookmarsThread.h"
#include "organizer/BackupCalendarsThread.h"
#include "organizer/BackupNotesThread.h"
#include "organizer/LocalBookmarkDb.h"
#include "organizer/LocalCalendarsDb.h"
#include "organizer/LocalNotesDb.h"
#include "organizer/OrganizerArea.h"
#include "resources/Resources.h"
#include "shell/AbsMainForm.h"
#include "shell/AppRegistry.h"
#include "shell/ItemModelMain.h"
#include "shell/LocalDbStat.h"
#include "shell/MainWindow.h"
#include "shell/MyTreeView.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"
#include "shell/VersionCheck.h"
#include "shell/WebSettings.h"

#include <QLabel>
#include <QProgressBar>
#include <QTranslator>
#include <QtTest>
#include <functional>
#include <memory>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// What the form showed after each report of the worker: status line, bar, detail.
struct Shown {
    // Text of lbStatus right after the report was applied.
    QString status;
    // Value of progressBar; the cases here expect values from 0 to 100.
    int percent;
    // Text of lbProgress, such as "Notes:2 / 3".
    QString detail;
};

// Records the form's state after each queued report that leaves it open (the progress reports;
// the final report closes it).
class ProgressLog : public QObject {
public:
    explicit ProgressLog(ProgressForm &form)
        : m_form(form)
    {
        // The filter has to be installed before the worker starts, or the first reports would go
        // unrecorded.
        form.installEventFilter(this);
    }
    QList<Shown> shown;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The worker's queued invokeMethod calls arrive as MetaCall events; every other event
        // passes through untouched.
        if (watched != &m_form || event->type() != QEvent::MetaCall)
            return false;
        // The event is delivered here, ahead of normal dispatch, so the labels can be read as soon
        // as the form has applied it. The cast reaches QObject's public event(), and virtual
        // dispatch still runs the form's own handler.
        static_cast<QObject &>(m_form).event(event);
        // The final report hides the form, so the visibility check keeps it out of the log; this
        // is why three records give three entries.
        if (m_form.isVisible()) {
            shown.append({ m_form.findChild<QLabel *>(QStringLiteral("lbStatus"))->text(),
                m_form.findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(),
                m_form.findChild<QLabel *>(QStringLiteral("lbProgress"))->text() });
        }
        // Returning true stops Qt from delivering the same call a second time.
        return true;
    }

private:
    // Held by reference, so the log must not outlive the form it watches.
    ProgressForm &m_form;
};

// The enumerators index the file names in Job and kindNames, so their order must match those
// arrays.
enum Kind { Calendars, Notes, Bookmarks, Calls };

// One archive and one worker of a kind, with records the test chooses by number.
struct Job {
    Kind kind;
    QString path;
    // Owned here; worker() passes the thread a reference or pointer to it, so the Job must outlive
    // the worker.
    std::unique_ptr<AbsLocalDb> archive;
    QList<_CalEvent> events;
    QList<_Notes> notes;
    // Deleted by the Job's destructor; the tests that build trees put only the top-level nodes in
    // this list.
    QList<_Bookmark *> nodes;
    QList<_CallHistory> calls;

    Job(Kind kind, const QString &folder)
        : kind(kind)
    {
        static const char *const files[] = { "calendars.db", "notes.db", "bookmarks.db", "calls.db" };
        path = QDir(folder).filePath(QLatin1String(files[kind]));
        switch (kind) {
        case Calendars:
            archive.reset(new LocalCalendarsDb(path));
            break;
        case Notes:
            archive.reset(new LocalNotesDb(path));
            break;
        case Bookmarks:
            archive.reset(new LocalBookmarkDb(path));
            break;
        case Calls:
            archive.reset(new LocalCallHistoryDb(path));
            break;
        }
    }
    // Deletes only the nodes held in the list.
    ~Job() { qDeleteAll(nodes); }

    // `count` plain records numbered from `first`.
    void choose(int first, int count)
    {
        // Each call fills all four lists whatever the kind, and numbering from `first` keeps the
        // records of a later call distinct from earlier ones.
        for (int i = first; i < first + count; ++i) {
            const QString n = QString::number(i);
            // The calendar name alternates with i % 2, so three records are spread over two
            // calendars.
            _CalEvent event(0, 0, QStringLiteral("Cal ") + QString::number(i % 2));
            event.summary = QStringLiteral("Event ") + n;
            // Starts are one hour apart; the note and the call of the same number reuse this time.
            event.start = QDateTime::fromSecsSinceEpoch(1600000000 + i * 3600);
            events << event;
            _Notes note(QStringLiteral("dev"), n);
            note.title = QStringLiteral("Note ") + n;
            note.modified = event.start;
            notes << note;
            // The order field is i and the id is the record number, so bookmarks from different
            // calls keep distinct ids.
            nodes << new _Bookmark(
                nullptr, false, QStringLiteral("Site ") + n, QStringLiteral("http://site/") + n, i, n, 0);
            _CallHistory call;
            call.address = QStringLiteral("+100") + n;
            call.date = event.start;
            call.flags = 4;
            calls << call;
        }
    }

    QThread *worker(ProgressForm &form)
    {
        switch (kind) {
        case Calendars:
            // The caller owns the returned thread. The calendar and call workers take references;
            // the notes and bookmark workers take pointers.
            return new BackupCalendarsThread(*static_cast<LocalCalendarsDb *>(archive.get()), events, form);
        case Notes:
            return new BackupNotesThread(static_cast<LocalNotesDb *>(archive.get()), notes, &form);
        case Bookmarks:
            return new BackupBookmarsThread(static_cast<LocalBookmarkDb *>(archive.get()), nodes, &form);
        case Calls:
            return new BackupCallsThread(*static_cast<LocalCallHistoryDb *>(archive.get()), calls, form);
        }
        return nullptr;
    }

    qint64 total()
    {
        switch (kind) {
        case Calendars:
            return static_cast<LocalCalendarsDb *>(archive.get())->total();
        case Notes:
            return static_cast<LocalNotesDb *>(archive.get())->total();
        case Bookmarks:
            return static_cast<LocalBookmarkDb *>(archive.get())->total();
        case Calls:
            return static_cast<LocalCallHistoryDb *>(archive.get())->total();
        }
        // Reached only for a value outside the enumeration.
        return -1;
    }
};

// Runs the worker behind its form as the pages do; returns the form's result.
int runBehindForm(ProgressForm &form, QThread &worker)
{
    // Starting the worker before exec works because its reports are queued and wait until exec's
    // event loop runs.
    worker.start(QThread::InheritPriority);
    // exec returns when the worker's final report closes the form: 1 after a success, and 0 after
    // a cancel or an error in these cases.
    const int result = form.exec();
    // Waiting makes sure the thread has finished before the caller's unique_ptr destroys it;
    // destroying a QThread that is still running is fatal in Qt.
    form.waitForThread(worker, true);
    return result;
}

// Cancels from inside the worker's own store, after the n-th row it wrote: the worker sees the
// flag at its next check, as when the user confirms the cancel at that moment.
struct CancelAfterRows {
    ProgressForm *form;
    // The row count at which to cancel; the counter is incremented before the check, so the first
    // possible match is 1.
    int rows;
    int seen = 0;
};

// Matches the sqlite3_update_hook callback, which SQLite calls on the writing (worker) thread for
// each row inserted, updated or deleted through that connection.
void onRowWritten(void *context, int, const char *, const char *, sqlite3_int64)
{
    auto *cancel = static_cast<CancelAfterRows *>(context);
    // Fires once, when the count reaches exactly `rows`; later rows only increment the counter.
    if (++cancel->seen != cancel->rows)
        return;
    // The flag is set on the worker's thread so that its next check sees it at once; the cancel
    // slot has to run on the form's thread, hence the queued call.
    cancel->form->canceled = true;
    QMetaObject::invokeMethod(cancel->form, "cancel", Qt::QueuedConnection);
}

// Indexed by Kind to name the data rows.
const char *const kindNames[] = { "calendars", "notes", "bookmarks", "calls" };

// A page of any category that reports the local database it stored records into.
class ReportingPage : public AbsMainForm {
    Q_OBJECT
public:
    using AbsMainForm::AbsMainForm;
    // Returns no actions; the test needs only the page and its signal.
    QList<QAction *> toolbarActions() override { return {}; }
signals:
    // Emitted by the test itself; the name is the local database folder whose counts the main
    // window recounts.
    void backupFinished(const QString &name);
};

} // namespace

class TestSaveThreads : public QObject {
    Q_OBJECT

    testsupport::TemporaryHome m_home;
    // Loaded from ":/en.qm" so that the texts compared below are the English ones.
    QTranslator m_translator;
    QTemporaryDir m_dir;
    // Incremented by freshFolder, so each call gets a new numbered subfolder and no case sees
    // another case's archive.
    int m_serial = 0;
    QString freshFolder()
    {
        const QString folder = m_dir.filePath(QString::number(++m_serial));
        QDir().mkpath(folder);
        return folder;
    }

private slots:
    void initTestCase()
    {
        // The resources must be initialised before the translation can be loaded from ":/en.qm".
        tr_initResources();
        QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&m_translator);
        // From here on, message boxes are recorded and answered by the seam instead of waiting for
        // a user.
        MessageBoxSeam::enable();
        // UTC, so record times built from epoch seconds carry no zone offset.
        testsupport::setTimeZone("UTC");
    }

    // init runs before every test function, so boxes or answers left over from one cannot reach
    // the next.
    void init() { MessageBoxSeam::clear(); }

    void progressAndSuccess_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("details");
        QTest::addColumn<QString>("success");

        // The calendar and call workers keep the form's own title "Saving" as the status; the
        // notes and bookmark workers set their own.
        QTest::newRow("calendars") << int(Calendars) << QString("Saving")
                                   << QStringList({ "Events:1 / 3", "Events:2 / 3", "Events:3 / 3" })
                                   << QString("Successfully backup 3 Calendar events.");
        QTest::newRow("notes") << int(Notes) << QString("Backing up Notes. Please wait...")
                               << QStringList({ "Notes:1 / 3", "Notes:2 / 3", "Notes:3 / 3" })
                               << QString("Successfully backup 3 notes.");
        QTest::newRow("bookmarks") << int(Bookmarks) << QString("Backing up Bookmarks now. Please wait...")
                                   << QStringList({ "Bookmarks:1 / 3", "Bookmarks:2 / 3", "Bookmarks:3 / 3" })
                                   << QString("Successfully backup 3 Bookmarks.");
        QTest::newRow("calls") << int(Calls) << QString("Saving")
                               << QStringList({ "Calls:1 / 3", "Calls:2 / 3", "Calls:3 / 3" })
                               << QString("Successfully backup 3 Call History.");
    }

    // Details and percents per record; saved twice, the same count and nothing added.
    void progressAndSuccess()
    {
        QFETCH(int, kind);
        QFETCH(QString, status);
        QFETCH(QStringList, details);
        QFETCH(QString, success);

        Job job(Kind(kind), freshFolder());
        job.choose(1, 3);
        // The second run saves the same records into the same archive; the total stays 3, so
        // records already stored are not added again.
        for (int run = 0; run < 2; ++run) {
            ProgressForm form(QStringLiteral("Saving"));
            ProgressLog log(form);
            // The answer must be set before the worker runs, because the success box appears when
            // the final report arrives.
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
            std::unique_ptr<QThread> worker(job.worker(form));
            QCOMPARE(runBehindForm(form, *worker), 1);
            QVERIFY(!form.canceled);
            QCOMPARE(log.shown.size(), 3);
            for (int i = 0; i < 3; ++i) {
                QCOMPARE(log.shown[i].status, status);
                QCOMPARE(log.shown[i].detail, details[i]);
                // Percent is done * 100 / total with integer division: 100 / 3 gives 33 and 200 /
                // 3 gives 66.
                QCOMPARE(log.shown[i].percent, QList<int>({ 33, 66, 100 })[i]);
            }
            const auto boxes = MessageBoxSeam::takeShown();
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].text, success);
            QCOMPARE(job.total(), qint64(3));
        }
    }

    void emptyListSucceedsWithZero()
    {
        // No records are chosen, so each worker receives empty lists.
        for (int kind = Calendars; kind <= Calls; ++kind) {
            Job job(Kind(kind), freshFolder());
            ProgressForm form(QStringLiteral("Saving"));
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
            std::unique_ptr<QThread> worker(job.worker(form));
            QCOMPARE(runBehindForm(form, *worker), 1);
            const auto boxes = MessageBoxSeam::takeShown();
            QCOMPARE(boxes.size(), 1);
            // Only the number is checked; the spaces around it keep a 0 inside another number from
            // matching.
            QVERIFY2(boxes[0].text.contains(QLatin1String(" 0 ")), qPrintable(boxes[0].text));
            // The archive file is created even when there is nothing to store.
            QVERIFY(QFile::exists(job.path));
        }
    }

    void cancelLeavesTargetAsItWas_data()
    {
        QTest::addColumn<int>("kind");
        // The same two rows are added for each kind, so all four workers are tested for
        // cancelling.
        QTest::addColumn<int>("rows"); // 0: before the first record

        for (int kind = Calendars; kind <= Calls; ++kind) {
            QTest::addRow("%s, before the first", kindNames[kind]) << kind << 0;
            QTest::addRow("%s, midway", kindNames[kind]) << kind << 2;
        }
    }

    void cancelLeavesTargetAsItWas()
    {
        QFETCH(int, kind);
        QFETCH(int, rows);

        // The earlier save and this one share the folder, so the archive file already exists and
        // holds two records.
        const QString folder = freshFolder();
        {
            // The target already holds records of an earlier save.
            Job earlier(Kind(kind), folder);
            // Records 100 and 101 do not overlap records 1 to 5 chosen below.
            earlier.choose(100, 2);
            ProgressForm form(QStringLiteral("Saving"));
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
            std::unique_ptr<QThread> worker(earlier.worker(form));
            QCOMPARE(runBehindForm(form, *worker), 1);
            // The earlier Job goes out of scope at the closing brace, so its archive is gone
            // before the file bytes are read.
            MessageBoxSeam::clear();
        }
        Job job(Kind(kind), folder);
        const QByteArray before = testsupport::readFile(job.path);
        job.choose(1, 5);
        // Opened here so that the connection handle exists for the hook; the worker then writes
        // through this same archive object, whose connection the hook watches.
        job.archive->open();

        ProgressForm form(QStringLiteral("Saving"));
        ProgressLog log(form);
        CancelAfterRows cancel { &form, rows };
        // With 0 the flag is set before the worker starts, so the worker may stop before storing
        // anything.
        if (rows == 0)
            form.canceled = true;
        else
            sqlite3_update_hook(job.archive->db.handle, onRowWritten, &cancel);
        // This answers the confirmation the form asks for when cancel runs.
        MessageBoxSeam::setNextAnswer(QMessageBox::Yes); // "Are You Sure You Want To Cancel?"
        std::unique_ptr<QThread> worker(job.worker(form));
        if (rows == 0)
            QMetaObject::invokeMethod(&form, "cancel", Qt::QueuedConnection);
        QCOMPARE(runBehindForm(form, *worker), 0);
        QVERIFY(form.canceled);
        // Removed before close, so no later write reaches the callback.
        sqlite3_update_hook(job.archive->db.handle, nullptr, nullptr);

        // Only the question was shown: no success, no error.
        const auto boxes = MessageBoxSeam::takeShown();
        QCOMPARE(boxes.size(), 1);
        // The question is the only box: no success box and no error box.
        QCOMPARE(boxes[0].icon, QMessageBox::Question);
        // Fewer than five entries means the worker stopped before reporting every record.
        QVERIFY(log.shown.size() < 5);
        job.archive->close();
        // Byte-for-byte equality shows that the partial writes were undone and the two earlier
        // records remain.
        QCOMPARE(testsupport::readFile(job.path), before);
    }

    void unwritableTargetReportsTheError_data()
    {
        QTest::addColumn<int>("kind");
        for (int kind = Calendars; kind <= Calls; ++kind)
            QTest::addRow("%s", kindNames[kind]) << kind;
    }

    void unwritableTargetReportsTheError()
    {
        QFETCH(int, kind);
        // A read-only folder where the file system honours it; a file in place of the folder for
        // the super-user, whom permissions do not stop.
        QString folder = freshFolder();
        // geteuid returns 0 for the super-user.
        if (geteuid() == 0) {
            // A path below a regular file cannot be a folder, so creating the archive fails even
            // for the super-user.
            folder += QStringLiteral("/not-a-folder");
            testsupport::writeFile(folder, "x");
        } else {
            // The owner may read and enter the folder but not create files in it.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        }
        Job job(Kind(kind), folder);
        job.choose(1, 2);
        ProgressForm form(QStringLiteral("Saving"));
        ProgressLog log(form);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        std::unique_ptr<QThread> worker(job.worker(form));
        // The error ends the run like a cancel: the result is 0 and the flag is set, with no
        // progress shown.
        QCOMPARE(runBehindForm(form, *worker), 0);
        QVERIFY(form.canceled);
        QVERIFY(log.shown.isEmpty());
        const auto boxes = MessageBoxSeam::takeShown();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        const QString cause = geteuid() == 0 ? QStringLiteral("the folder does not exist")
                                             : QStringLiteral("the folder cannot be written");
        // The message gives the archive path in native form, followed by the cause that matches
        // how the target was blocked.
        QVERIFY2(boxes[0].text.contains(QDir::toNativeSeparators(job.path)
                     + QStringLiteral(" cannot be changed: ") + cause + '.'),
            qPrintable(boxes[0].text));
        // No archive file is left behind.
        QVERIFY(!QFile::exists(job.path));
        // Restores write permission so that QTemporaryDir can delete the folder when the test
        // ends.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void bookmarkCounts_data()
    {
        QTest::addColumn<bool>("onlyEmptyFolders");
        QTest::newRow("nested folder and a bookmark") << false;
        QTest::newRow("only empty folders") << true;
    }

    void bookmarkCounts()
    {
        QFETCH(bool, onlyEmptyFolders);
        Job job(Bookmarks, freshFolder());
        // Each node is attached to its parent through children; only the top-level nodes go into
        // job.nodes, the list the worker is given and the Job deletes.
        auto add = [](_Bookmark *parent, bool folder, const QString &title) {
            auto *node
                = new _Bookmark(parent, folder, title, folder ? QString() : "http://" + title, 0, title, 0);
            if (parent)
                parent->children << node;
            return node;
        };
        QStringList details;
        QList<int> percents;
        if (onlyEmptyFolders) {
            // Two empty top-level folders give two reports, each with 0 bookmarks of 0; a zero
            // total yields percent 0.
            job.nodes << add(nullptr, true, QStringLiteral("E1")) << add(nullptr, true, QStringLiteral("E2"));
            details << "Bookmarks:0 / 0"
                    << "Bookmarks:0 / 0";
            percents << 0 << 0;
        } else {
            _Bookmark *top = add(nullptr, true, QStringLiteral("Top"));
            add(top, false, QStringLiteral("a"));
            add(top, true, QStringLiteral("Empty"));
            _Bookmark *mid = add(top, true, QStringLiteral("Mid"));
            add(mid, false, QStringLiteral("b"));
            _Bookmark *deep = add(mid, true, QStringLiteral("Deep"));
            add(deep, false, QStringLiteral("c"));
            add(deep, false, QStringLiteral("d"));
            add(deep, false, QStringLiteral("e"));
            // Top holds five bookmarks at three depths (a, b, c, d, e) plus the folders Empty, Mid
            // and Deep; loose adds a sixth bookmark.
            job.nodes << top << add(nullptr, false, QStringLiteral("loose"));
            // There is one report per top-level node, carrying the running bookmark count: 5 after
            // Top and 6 after loose, and 500 / 6 gives 83.
            details << "Bookmarks:5 / 6"
                    << "Bookmarks:6 / 6";
            percents << 83 << 100;
        }
        ProgressForm form(QStringLiteral("Saving"));
        ProgressLog log(form);
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        std::unique_ptr<QThread> worker(job.worker(form));
        QCOMPARE(runBehindForm(form, *worker), 1);
        QCOMPARE(log.shown.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(log.shown[i].detail, details[i]);
            QCOMPARE(log.shown[i].percent, percents[i]);
        }
        const auto boxes = MessageBoxSeam::takeShown();
        // value(0) yields a default box with empty text when no box was shown, so a missing box
        // fails the comparison instead of indexing out of range.
        QCOMPARE(boxes.value(0).text,
            QString(
                onlyEmptyFolders ? "Successfully backup 0 Bookmarks." : "Successfully backup 6 Bookmarks."));
        // In both rows two top-level nodes are read back, empty folders included; the caller owns
        // the returned nodes, hence the qDeleteAll.
        const QList<_Bookmark *> stored = static_cast<LocalBookmarkDb *>(job.archive.get())->bookmarks();
        QCOMPARE(stored.size(), 2);
        qDeleteAll(stored);
    }

    // A page's report after a save makes the main window count the archives again.
    void mainWindowRecounts()
    {
        AppRegistry registry;
        registerOrganizerArea(registry);
        registerCallsArea(registry);
        // The calendar page is replaced by ReportingPage so that the test can emit backupFinished
        // from a page the window created itself.
        registry.registerPage(
            ITEMNODE_CALENDAR,
            [](int, AbsTreeItemModel::_ItemNode *, _RootDeviceItemNode *, QWidget *parent) -> AbsMainForm * {
                return new ReportingPage(parent);
            },
            true);
        versioncheck::writeCheckTime(versioncheck::now());
        // The folder must exist before MainWindow is built so that the model lists it under the
        // local database root.
        QVERIFY(g_localDbDir().mkpath(QStringLiteral("Family")));
        const QString folder = g_localDbDir().filePath(QStringLiteral("Family"));

        MainWindow window(registry);
        ItemModelMain *model = window.model();
        _LocalDbItemNode *family = nullptr;
        for (AbsTreeItemModel::_ItemNode *node : model->localDbRoot->children) {
            if (node->name == QLatin1String("Family"))
                family = static_cast<_LocalDbItemNode *>(node);
        }
        QVERIFY(family);
        // Selecting the folder and then its calendar child makes window.page() the calendar page.
        window.tree()->setCurrentIndex(model->indexOfItemNode(family));
        QCOMPARE(family->stat.calendars, 0);
        AbsTreeItemModel::_ItemNode *calendarNode = nullptr;
        for (AbsTreeItemModel::_ItemNode *child : family->children) {
            if (child->type == ITEMNODE_CALENDAR)
                calendarNode = child;
        }
        QVERIFY(calendarNode);
        window.tree()->setCurrentIndex(model->indexOfItemNode(calendarNode));
        auto *page = qobject_cast<ReportingPage *>(window.page());
        QVERIFY(page);

        for (int kind = Calendars; kind <= Calls; ++kind) {
            Job job(Kind(kind), folder);
            // kind + 1 records per kind means 1 event, 2 notes, 3 bookmarks and 4 calls, so each
            // count can match only its own archive.
            job.choose(1, kind + 1);
            ProgressForm form(QStringLiteral("Saving"));
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
            std::unique_ptr<QThread> worker(job.worker(form));
            QCOMPARE(runBehindForm(form, *worker), 1);
        }
        // Emitting the page's signal triggers the recount whose results are checked below.
        emit page->backupFinished(QStringLiteral("Family"));
        QCOMPARE(family->stat.calendars, 1);
        QCOMPARE(family->stat.notes, 2);
        QCOMPARE(family->stat.bookmarks, 3);
        QCOMPARE(family->stat.calls, 4);
    }
};

QTEST_MAIN(TestSaveThreads)
#include "tst_savethreads.moc"
