/*
 * Drives the calendar, notes and bookmark item models under QAbstractItemModelTester, which fails
 * the test on any structural inconsistency it sees, and checks what each role returns for records
 * built by hand. The helpers in the anonymous namespace build events and read a model's display
 * text, its first column, its tool tip as a reader would see it, and its background colour.
 * initTestCase fixes the time zone and the locale so that date strings and orders compare the same
 * on any machine. Each slot loads records and reads the rows back, then reloads with fewer records
 * or none to check that the old rows disappear.
 */
#include "common/TestSupport.h"
#include "organizer/ItemModelBookmark.h"
#include "organizer/ItemModelCalendar.h"
#include "organizer/ItemModelNotes.h"
#include "resources/Resources.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QLocale>
#include <QPixmap>
#include <QTextDocument>
#include <QtTest>

namespace {

// Sets only id, summary and start, with 1 and an empty string for the other constructor arguments;
// a default QDateTime gives the undated events that the calendar test expects at the end.
_CalEvent makeEvent(qint64 id, const QString &summary, const QDateTime &start)
{
    _CalEvent event(id, 1, QString());
    event.summary = summary;
    event.start = start;
    return event;
}

// Reads any role as a string; a role with no value gives an empty string, which the tests use to
// check blank cells.
QString text(const QAbstractItemModel &model, const QModelIndex &index, int role = Qt::DisplayRole)
{
    return model.data(index, role).toString();
}

// Lists column 0 of each row under parent, top to bottom. The default invalid parent means the top
// level, and a leaf parent gives an empty list.
QStringList column0(const QAbstractItemModel &model, const QModelIndex &parent = QModelIndex())
{
    QStringList list;
    for (int row = 0; row < model.rowCount(parent); ++row)
        list << text(model, model.index(row, 0, parent));
    return list;
}

// What a tool tip shows: Qt takes text that looks like markup for rich text.
QString shownToolTip(const QAbstractItemModel &model, const QModelIndex &index)
{
    const QString tip = model.data(index, Qt::ToolTipRole).toString();
    // Plain text is returned as it is. Otherwise the HTML is rendered and flattened, so real tags
    // vanish and escaped tags come back as literal characters, which is what the comparisons below
    // rely on.
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// Keeps only the colour of the brush. Cells without a background are checked through the raw
// QVariant instead.
QColor background(const QAbstractItemModel &model, const QModelIndex &index)
{
    return model.data(index, Qt::BackgroundRole).value<QBrush>().color();
}

} // namespace

// One slot per model. Each tester object is local to its slot, so it watches only that slot's
// model, through every later reset and data call.
class TestModels : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tr_initResources();
        // The expected dates are formatted with QLocale::system() in ShortFormat, so the tests
        // expect the model to format them the same way; the fixed zone keeps the times as written.
        testsupport::setTimeZone("UTC");
        QLocale::setDefault(QLocale::c());
    }

    void calendarTree()
    {
        ItemModelCalendar model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        // Five columns even with nothing loaded, because the header texts come from the model and
        // not from the data.
        QCOMPARE(model.columnCount(), 5);
        QStringList headers;
        for (int c = 0; c < 5; ++c)
            headers << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        QCOMPARE(headers, QStringList({ "Calendar/Event", "Start Date", "End Date", "All day", "Rule" }));

        _Calendar work(1, QStringLiteral("work"));
        const QDateTime monday(QDate(2024, 5, 6), QTime(9, 0));
        // The events go in as Old (Monday), Undated A, New (Wednesday), Undated B, Mid (Tuesday),
        // so the sorted order differs from the order they were given in.
        work.events << makeEvent(1, QStringLiteral("Old"), monday)
                    << makeEvent(2, QStringLiteral("Undated A"), QDateTime())
                    << makeEvent(3, QStringLiteral("New\nRoom 4"), monday.addDays(2))
                    << makeEvent(4, QStringLiteral("Undated B"), QDateTime())
                    << makeEvent(5, QStringLiteral("Mid"), monday.addDays(1));
        // Only New carries a description, URL, end, all-day flag and rule, so its row alone fills
        // every column.
        work.events[2].description = QStringLiteral("bring <b>slides</b>");
        work.events[2].url = QStringLiteral("http://x/");
        work.events[2].end = monday.addDays(2).addSecs(3600);
        work.events[2].allDay = 1;
        work.events[2].rrule = QStringLiteral("FREQ=WEEKLY");
        _Calendar home(2, QStringLiteral("Home"));
        // A calendar name that looks like markup checks that the display text and tool tip give it
        // back literally.
        _Calendar tags(3, QStringLiteral("<b>tags</b>"));
        // Passed as work, tags, home but shown as tags, Home, work, so the model orders calendars
        // by name and not in the order given.
        model.loadCalendars({ work, tags, home });

        QCOMPARE(column0(model), QStringList({ "<b>tags</b>", "Home", "work" }));
        // work sorts last, so it is row 2. In its first row the summary's newline becomes a space,
        // and the description and URL follow after Notes: and Url:, with the <b> tags left as
        // text.
        const QModelIndex workIndex = model.index(2, 0);
        // Newest first; undated last, in the order they came.
        QCOMPARE(column0(model, workIndex),
            QStringList({ "New Room 4 Notes:bring <b>slides</b> Url:http://x/", "Mid", "Old", "Undated A",
                "Undated B" }));
        // model.calendars holds the sorted copy, so its first event is New (id 3). The node behind
        // the index still holds work's events in the order given, starting with Old (id 1).
        QCOMPARE(model.calendars[2].events[0].id, qint64(3));
        QCOMPARE(
            static_cast<_CalendarItemNode *>(workIndex.internalPointer())->calendar.events[0].id, qint64(1));

        const QModelIndex newest = model.index(0, 0, workIndex);
        // Unlike the display text, the tool tip keeps the summary's line break and puts the notes
        // and the URL on lines of their own.
        QCOMPARE(shownToolTip(model, newest),
            QStringLiteral("New\nRoom 4\nNotes:bring <b>slides</b>\nUrl:http://x/"));
        QCOMPARE(shownToolTip(model, model.index(0, 0)), QStringLiteral("<b>tags</b>"));
        QCOMPARE(shownToolTip(model, model.index(1, 0)), QStringLiteral("Home"));
        // On a calendar row, column 3 shows -- where event rows show Yes or nothing.
        QCOMPARE(text(model, model.index(1, 3)), QStringLiteral("--"));
        // Row 0 is New, two days after monday.
        QCOMPARE(text(model, model.index(0, 1, workIndex)),
            QLocale::system().toString(monday.addDays(2), QLocale::ShortFormat));
        QCOMPARE(text(model, model.index(0, 3, workIndex)), QStringLiteral("Yes"));
        QCOMPARE(text(model, model.index(0, 4, workIndex)), QStringLiteral("FREQ=WEEKLY"));
        // Mid has no end and keeps the default all-day flag, so both cells are blank; row 3 is
        // Undated A, and its start cell is blank too.
        QCOMPARE(text(model, model.index(1, 2, workIndex)), QString());
        QCOMPARE(text(model, model.index(1, 3, workIndex)), QString());
        QCOMPARE(text(model, model.index(3, 1, workIndex)), QString());
        // On event rows, row 0 is light grey 250,250,250 and row 1 is white. Calendar rows have no
        // background at all.
        QCOMPARE(background(model, model.index(0, 2, workIndex)), QColor(250, 250, 250));
        QCOMPARE(background(model, model.index(1, 0, workIndex)), QColor(255, 255, 255));
        QVERIFY(!model.data(model.index(0, 0), Qt::BackgroundRole).isValid());
        // Calendar rows carry an icon. Event icons are 18 pixels wide, and event rows ask for a
        // height of 25 with a width of 0.
        QVERIFY(!model.data(workIndex, Qt::DecorationRole).value<QPixmap>().isNull());
        QCOMPARE(model.data(newest, Qt::DecorationRole).value<QPixmap>().width(), 18);
        QCOMPARE(model.data(newest, Qt::SizeHintRole).toSize(), QSize(0, 25));

        // Reloading replaces everything: work and tags disappear and Home comes back with no
        // events. An empty list then leaves no rows.
        model.loadCalendars({ home });
        QCOMPARE(column0(model), QStringList({ "Home" }));
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);
        model.loadCalendars({});
        QCOMPARE(model.rowCount(), 0);
    }

    void notesList()
    {
        ItemModelNotes model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Column 0 holds the date and column 2 the summary. The title sits in column 1, which the
        // loop below reads. Vertical headers give nothing.
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Modification Date"));
        QCOMPARE(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Summary"));
        QVERIFY(!model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());

        const QDateTime monday(QDate(2024, 5, 6), QTime(9, 0));
        QList<_Notes> notes;
        const QStringList titles { "Monday", "Wednesday", "<i>Tuesday</i>", "Undated" };
        // Day offsets from monday, one per title: Monday +0, Wednesday +2, <i>Tuesday</i> +1. The
        // -1 leaves Undated with an invalid modification time.
        const QList<int> days { 0, 2, 1, -1 };
        for (int i = 0; i < titles.size(); ++i) {
            // Each note gets its row number as its source id, so no two notes are equal.
            _Notes note(QStringLiteral("d"), QString::number(i));
            note.title = titles[i];
            note.summary = QStringLiteral("s") + titles[i];
            if (days[i] >= 0)
                note.modified = monday.addDays(days[i]);
            notes << note;
        }
        model.loadNotes(notes);
        QCOMPARE(model.columnCount(), 3);
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown << text(model, model.index(row, 1));
        // Newest first: Wednesday, Tuesday, Monday, with the undated note last. The markup title
        // is shown as written.
        QCOMPARE(shown, QStringList({ "Wednesday", "<i>Tuesday</i>", "Monday", "Undated" }));
        // model.notes holds the notes in that same sorted order.
        QCOMPARE(model.notes.size(), 4);
        QCOMPARE(model.notes[0].title, QStringLiteral("Wednesday"));
        QCOMPARE(text(model, model.index(0, 0)),
            QLocale::system().toString(monday.addDays(2), QLocale::ShortFormat));
        // The undated note's date cell is empty.
        QCOMPARE(text(model, model.index(3, 0)), QString());
        QCOMPARE(text(model, model.index(1, 2)), QStringLiteral("s<i>Tuesday</i>"));
        QCOMPARE(shownToolTip(model, model.index(1, 1)), QStringLiteral("<i>Tuesday</i>"));
        QCOMPARE(background(model, model.index(0, 1)), QColor(250, 250, 250));
        QCOMPARE(background(model, model.index(1, 2)), QColor(255, 255, 255));
        // Only column 0 carries the 18-pixel icon.
        QCOMPARE(model.data(model.index(0, 0), Qt::DecorationRole).value<QPixmap>().width(), 18);
        QVERIFY(!model.data(model.index(0, 1), Qt::DecorationRole).isValid());
        // The internal pointer of row 2 leads to Monday's node, third in the sorted order.
        QCOMPARE(static_cast<_NotesItemNode *>(model.index(2, 0).internalPointer())->note.title,
            QStringLiteral("Monday"));

        // Equal times: both shown.
        notes[0].modified = notes[1].modified;
        // Only Monday and Wednesday are loaded, now with the same timestamp, and both must still
        // get a row.
        model.loadNotes(notes.mid(0, 2));
        QCOMPARE(model.rowCount(), 2);
        // An empty load clears both the rows and the backing list.
        model.loadNotes({});
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(model.notes.isEmpty());
    }

    void bookmarkTree()
    {
        ItemModelBookmark model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Title"));
        QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Url"));

        // The constructor arguments are parent, folder flag, title, URL, an order value, an empty
        // string and a distinct id. The records are linked through children, and the model gets
        // only the top-level pointers.
        auto *menu = new _Bookmark(nullptr, true, QStringLiteral("Menu"), QString(), 2, QString(), 1);
        auto *b
            = new _Bookmark(menu, false, QStringLiteral("b"), QStringLiteral("http://b/"), 1, QString(), 2);
        auto *big
            = new _Bookmark(menu, false, QStringLiteral("B"), QStringLiteral("http://B/"), 1, QString(), 3);
        auto *empty = new _Bookmark(menu, true, QStringLiteral("<b>Empty</b>"), QString(), 0, QString(), 4);
        menu->children << b << big << empty;
        auto *loose = new _Bookmark(
            nullptr, false, QStringLiteral("Loose"), QStringLiteral("http://l/"), 10, QString(), 5);
        const QList<_Bookmark *> top { loose, menu };
        // Loose comes first in the list passed in, with order 10 against Menu's 2.
        model.loadBookmarks(top);

        // The rows are Menu then Loose. Under Menu the empty folder (order 0) comes first, then B
        // before b, even though b was added first and both have order 1.
        QCOMPARE(column0(model), QStringList({ "Menu", "Loose" }));
        const QModelIndex menuIndex = model.index(0, 0);
        QCOMPARE(column0(model, menuIndex), QStringList({ "<b>Empty</b>", "B", "b" }));
        QCOMPARE(menu->children, QList<_Bookmark *>({ b, big, empty })); // the records keep their order
        // An empty folder has no child rows.
        QCOMPARE(model.rowCount(model.index(0, 0, menuIndex)), 0);
        // Folders have an empty URL cell.
        QCOMPARE(text(model, model.index(0, 1)), QString());
        // The raw tool tip of a plain title is the title itself. The markup title is checked after
        // rendering.
        QCOMPARE(text(model, model.index(0, 0), Qt::ToolTipRole), QStringLiteral("Menu"));
        QCOMPARE(shownToolTip(model, model.index(0, 0, menuIndex)), QStringLiteral("<b>Empty</b>"));
        QCOMPARE(text(model, model.index(1, 1, menuIndex)), QStringLiteral("http://B/"));
        const QPixmap folderIcon = model.data(menuIndex, Qt::DecorationRole).value<QPixmap>();
        const QPixmap fileIcon = model.data(model.index(1, 0), Qt::DecorationRole).value<QPixmap>();
        QCOMPARE(folderIcon.width(), 18);
        // Folder rows and bookmark rows get different icons of the same 18-pixel width.
        QVERIFY(folderIcon.toImage() != fileIcon.toImage());
        // Only column 0 has icons and bookmark rows have no background, while the size hint height
        // of 25 holds in column 1 as well.
        QVERIFY(!model.data(model.index(1, 1), Qt::DecorationRole).isValid());
        QVERIFY(!model.data(model.index(1, 0), Qt::BackgroundRole).isValid());
        QCOMPARE(model.data(model.index(1, 1), Qt::SizeHintRole).toSize(), QSize(0, 25));

        // The model is emptied before the records it was given are deleted.
        model.loadBookmarks({});
        QCOMPARE(model.rowCount(), 0);
        qDeleteAll(top);
    }
};

QTEST_MAIN(TestModels)
#include "tst_models.moc"
