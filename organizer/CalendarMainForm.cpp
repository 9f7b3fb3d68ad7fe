/*
 * The calendar page. The constructor builds the tree view and opens the page's local calendars
 * archive. With a device connected, it downloads the device's calendars into that archive, then
 * fills the model from it in reload(). runJob takes either every shown event or the selected ones
 * and hands them to export, backup into a chosen folder, or transfer to a device. deleteSelection
 * removes the selected events from the local archive by id. db and archive share one
 * LocalCalendarsDb object, and the model holds the calendars currently shown.
 */
#include "CalendarMainForm.h"

#include "device/IOSDevice.h"
#include "foundation/ErrorText.h"
#include "organizer/BackupCalendarsThread.h"
#include "organizer/ExportCalendarThread.h"
#include "organizer/IOSCalendarSyncThreads.h"
#include "organizer/LocalCalendarsDb.h"
#include "organizer/OrganizerPage.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/PageParts.h"
#include "shell/ProgressForm.h"
#include "shell/StyleSheet.h"
#include "shell/Tips.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QResizeEvent>
#include <QSet>
#include <QVBoxLayout>

using namespace devicenodes;
using namespace organizerpage;
using namespace pageparts;

void Ui_CalendarMainForm::setupUi(QWidget *form)
{
    QVBoxLayout *rows = setupPageFrame(form, "CalendarMainForm", 867);
    listCalendars = addRecordView(rows, "listCalendars", 15);
    listCalendars->header()->setVisible(true);
    lbCount = addCountLabel(rows);
    retranslateUi(form);
}

void Ui_CalendarMainForm::retranslateUi(QWidget *form)
{
    form->setWindowTitle(QCoreApplication::translate("CalendarMainForm", "Form"));
    lbCount->setText(QStringLiteral("Total: 0"));
}

CalendarMainForm::CalendarMainForm(
    AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent)
    : OrganizerPage(node, root,
        { "IDS_MI_TOOLBAR_BACKUP_CALENDAR_EVENTS", "IDS_MI_BACKUP_CALENDAR_EVENTS",
            "IDS_MI_TOOLBAR_EXPORT_CALENDAR_EVENTS", "IDS_MI_EXPORT_CALENDAR_EVENTS",
            "IDS_MI_TOOLBAR_DELETE_CALENDAR_EVENTS", "IDS_CONFIRM_DEL_CALENDAR_EVENTS",
            "IDS_DEL_CALENDAR_SUC", "IDS_CONFIRM_DEL_ALL_CALENDAR_EVENTS",
            "IDS_DEL_ALL_CALENDAR_EVENTS_SUC" },
        parent)
    , ui(new Ui_CalendarMainForm)
    , model(this)
{
    ui->setupUi(this);
    setStyleSheet(getStyleSheet());
    attachList(ui->listCalendars, ui->lbCount, &model);

    if (isConnectedDevice())
        Tips::info(RichText(tr("IDS_BEFORE_LOAD_IOS_CALENDARS_TIPS")));
    // db serves the local operations (deletion, localArchive), and archive serves the reads
    // through ICalendarDb; both point at the same object.
    db.reset(new LocalCalendarsDb(archivePath(node, QStringLiteral("calendars.db"))));
    archive = db;
    // The download happens before reload() below, so the first listing already shows what came
    // from the device.
    if (isConnectedDevice())
        downloadOnce<IOSLoadCalendarsThread>(*db, device()->calendarsTime);
    reload();
}

CalendarMainForm::~CalendarMainForm()
{
    delete ui;
}

void CalendarMainForm::reload()
{
    try {
        // Without an archive the page stays as setupUi left it, showing "Total: 0".
        if (!archive)
            return;
        QList<_Calendar> calendars = archive->calendars();
        // The total counts events, not calendars: two calendars holding 3 and 4 events show
        // "Total: 7".
        int total = 0;
        for (const _Calendar &calendar : calendars)
            total += calendar.events.size();
        model.loadCalendars(calendars);
        // Expanded so that each event row is visible under its calendar without a click.
        ui->listCalendars->expandAll();
        ui->lbCount->setText(QStringLiteral("Total: %1").arg(total));
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
    }
}

QList<_CalEvent> CalendarMainForm::getSelections() const
{
    QList<_CalEvent> events;
    // Duplicates are removed by event id. Selecting a calendar row and one of its own event rows
    // therefore yields that event once, not twice.
    QSet<qint64> seen;
    auto add = [&](const _CalEvent &event) {
        if (!seen.contains(event.id)) {
            seen.insert(event.id);
            events << event;
        }
    };
    // With no selection model there is nothing selected, and the empty list makes selectionEmpty()
    // true.
    if (!ui->listCalendars->selectionModel())
        return events;
    for (const QModelIndex &index : ui->listCalendars->selectionModel()->selectedRows(0)) {
        const auto *row = static_cast<const AbsTreeItemModel::_ItemNode *>(index.internalPointer());
        if (!row)
            continue;
        // A row of type 1 carries one event and a row of type 0 a whole calendar. Rows of any
        // other type add nothing.
        if (row->type == 1) {
            add(static_cast<const _CalEventItemNode *>(row)->event);
        } else if (row->type == 0) {
            const _Calendar &calendar = static_cast<const _CalendarItemNode *>(row)->calendar;
            // The row keeps the archive's order; the child rows show the newest first.
            for (const _CalEvent &event : calendar.events)
                add(event);
        }
    }
    return events;
}

QList<_CalEvent> CalendarMainForm::allCalendarEvetns() const
{
    QList<_CalEvent> events;
    // Every event of every shown calendar, in model order. Unlike getSelections, this list has no
    // id check.
    for (const _Calendar &calendar : model.calendars)
        events += calendar.events;
    return events;
}

void CalendarMainForm::exportCalendars(const QList<_CalEvent> &events)
{
    const QString csvFilter = tr("CSV Files(*.csv)");
    const QString icsFilter = tr("iCalendar Files(*.ics)");
    // The iCalendar filter is preselected. The dialog writes the filter the user picked back
    // through &filter.
    QString filter = icsFilter;
    const QString proposed
        = QDir(QDir::homePath())
              .filePath(QStringLiteral("calendar-events-%1")
                            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"))));
    const QString kind = QStringLiteral("calendarExport");
    QString path = FileDialog::getSaveFileName(
        kind, nullptr, QString(), proposed, csvFilter + QStringLiteral(";;") + icsFilter, &filter);
    if (path.isEmpty())
        return;
    // Any filter other than the two offered ends the export without writing.
    if (filter != csvFilter && filter != icsFilter)
        return;
    // A suffix is added only when the name has none: "events" under the CSV filter becomes
    // "events.csv". "events.txt" is kept as typed, and ExportCalendarThread then writes it as
    // iCalendar because its suffix is not csv.
    if (QFileInfo(path).suffix().isEmpty())
        path += filter == icsFilter ? QStringLiteral(".ics") : QStringLiteral(".csv");
    ProgressForm form(tr("IDS_TITLE_EXPORT_CALENDAR_ITEMS"), this);
    ExportCalendarThread worker(events, path, &form, this);
    // The path is remembered for the next dialog only when the worker reports success.
    if (form.runWorker(worker))
        FileDialog::rememberSaved(kind, path);
}

void CalendarMainForm::backupCalendars(const QList<_CalEvent> &events)
{
    // The callback gets the chosen folder, writes a new calendars.db there, and returns whether
    // the worker committed it. The value returned is what saveRecords learns about the outcome.
    saveRecords([&](const QDir &folder) {
        LocalCalendarsDb target(folder.filePath(QStringLiteral("calendars.db")));
        ProgressForm form(tr("IDS_TITLE_BACKUPING_CALENDARS"), this);
        BackupCalendarsThread worker(target, events, form, this);
        form.runWorker(worker);
        return worker.committed();
    });
}

void CalendarMainForm::transfer2IOS(const QList<_CalEvent> &events)
{
    transferRecords<LocalCalendarsDb, IOSLoadCalendarsThread, IOSRestoreCalendarsThread>(
        QStringLiteral("calendars.db"), "IDS_TRANSFERING_CALENDAR_EVENTS_TO_IOS", events);
}

void CalendarMainForm::runJob(Job job, bool toolbar)
{
    // takesEverything(toolbar) decides whether the job covers every shown event or only the
    // selection.
    const QList<_CalEvent> events = takesEverything(toolbar) ? allCalendarEvetns() : getSelections();
    switch (job) {
    case Job::Export:
        exportCalendars(events);
        break;
    case Job::Backup:
        backupCalendars(events);
        break;
    case Job::Transfer:
        transfer2IOS(events);
        break;
    }
}

AbsLocalDb &CalendarMainForm::localArchive()
{
    return *db;
}

void CalendarMainForm::deleteSelection()
{
    // Each id is deleted once, since getSelections has already dropped repeats.
    for (const _CalEvent &event : getSelections())
        db->deleteEvent(event.id);
}

void CalendarMainForm::resizeEvent(QResizeEvent *event)
{
    AbsMainForm::resizeEvent(event);
    // The five column shares add up to 1.0 (three times 0.2, plus 0.15 and 0.25).
    resizeColumns(event, 23, { 0.2, 0.2, 0.2, 0.15, 0.25 });
}
