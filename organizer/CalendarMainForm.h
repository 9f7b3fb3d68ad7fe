#pragma once

#include "organizer/Calendar.h"
#include "organizer/ItemModelCalendar.h"
#include "organizer/OrganizerPage.h"

#include <QSharedPointer>

class LocalCalendarsDb;
class MyTreeView;
class QLabel;
class _RootDeviceItemNode;

class Ui_CalendarMainForm {
public:
    void setupUi(QWidget *form);
    void retranslateUi(QWidget *form);

    MyTreeView *listCalendars = nullptr;
    QLabel *lbCount = nullptr;
};

// The calendar page (node type 9) of a device or a local database: the calendars with their
// events, export, saving into a local database, sending to a connected device and, on a local
// database, deletion.
class CalendarMainForm : public OrganizerPage {
    Q_OBJECT
public:
    CalendarMainForm(AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent = nullptr);
    ~CalendarMainForm() override;

    void reload() override;
    QList<_CalEvent> getSelections() const;
    QList<_CalEvent> allCalendarEvetns() const;
    void exportCalendars(const QList<_CalEvent> &events);
    void backupCalendars(const QList<_CalEvent> &events);
    void transfer2IOS(const QList<_CalEvent> &events);

    ItemModelCalendar *itemModel() { return &model; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void runJob(Job job, bool toolbar) override;
    bool selectionEmpty() const override { return getSelections().isEmpty(); }
    AbsLocalDb &localArchive() override;
    void deleteSelection() override;

private:
    Ui_CalendarMainForm *ui;
    QSharedPointer<LocalCalendarsDb> db;
    QSharedPointer<ICalendarDb> archive;
    ItemModelCalendar model;
};
