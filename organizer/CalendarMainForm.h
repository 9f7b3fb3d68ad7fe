#pragma once

#include "organizer/Calendar.h"
#include "organizer/ItemModelCalendar.h"
#include "shell/AbsMainForm.h"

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
class CalendarMainForm : public AbsMainForm {
    Q_OBJECT
public:
    CalendarMainForm(AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent = nullptr);
    ~CalendarMainForm() override;

    QList<QAction *> toolbarActions() override;

    void reload();
    QList<_CalEvent> getSelections() const;
    QList<_CalEvent> allCalendarEvetns() const;
    void exportCalendars(const QList<_CalEvent> &events);
    void backupCalendars(const QList<_CalEvent> &events);
    void transfer2IOS(const QList<_CalEvent> &events);

    ItemModelCalendar *itemModel() { return &model; }
    MyTreeView *view() const { return ui->listCalendars; }
    QLabel *countLabel() const { return ui->lbCount; }

signals:
    void backupFinished(QString name);

protected:
    void resizeEvent(QResizeEvent *event) override;

protected slots:
    void contextMenu();
    void miExport();
    void miToolbarExport();
    void miBackup();
    void miToolbarBackup();
    void miDelete();
    void miToolbarDelete();
    void miI2I();
    void miToolbarI2I();
    void miDB2I();
    void miToolbarDB2I();

private:
    struct Entry {
        const char *toolbarText;
        const char *menuText;
        const char *icon;
        void (CalendarMainForm::*toolbarSlot)();
        void (CalendarMainForm::*menuSlot)();
        bool enabled;
    };
    QList<Entry> entries() const;
    bool hasSelection() const;

    Ui_CalendarMainForm *ui;
    AbsTreeItemModel::_ItemNode *node;
    _RootDeviceItemNode *root;
    QSharedPointer<LocalCalendarsDb> db;
    QSharedPointer<ICalendarDb> archive;
    ItemModelCalendar model;
};
