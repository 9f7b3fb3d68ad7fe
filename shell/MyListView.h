#pragma once

#include <QItemSelection>
#include <QListView>

// The list view of the designer-built pages: re-emits selection changes and context-menu requests
// as signals, each before the view's own handling.
class MyListView : public QListView {
    Q_OBJECT
public:
    explicit MyListView(QWidget *parent = nullptr);

signals:
    void onSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    void createContextMenu();

protected:
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    // The event then goes on to the parent widget, ignored.
    void contextMenuEvent(QContextMenuEvent *event) override;
};
