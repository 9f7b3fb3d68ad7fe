#pragma once

#include "organizer/Calendar.h"
#include "shell/AbsTreeItemModel.h"

// A calendar row (type 0) holding a copy of its calendar.
class _CalendarItemNode : public AbsTreeItemModel::_ItemNode {
public:
    explicit _CalendarItemNode(const _Calendar &calendar)
        : _ItemNode(0, QString(), nullptr)
        , calendar(calendar)
    {
    }
    _Calendar calendar;
};

// An event row (type 1) under its calendar's row, holding a copy of its event.
class _CalEventItemNode : public AbsTreeItemModel::_ItemNode {
public:
    _CalEventItemNode(const _CalEvent &event, _ItemNode *parent)
        : _ItemNode(1, event.summary, parent)
        , event(event)
    {
    }
    _CalEvent event;
};

// The calendar page's tree: calendars by name, each with its events newest first, five columns.
class ItemModelCalendar : public AbsTreeItemModel {
public:
    explicit ItemModelCalendar(QObject *parent = nullptr);
    ~ItemModelCalendar() override;

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void loadCalendars(QList<_Calendar> list);

    // The list last loaded, sorted as the rows show it.
    QList<_Calendar> calendars;
};
