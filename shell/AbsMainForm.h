#pragma once

#include <QAction>
#include <QList>
#include <QWidget>

// Base of the pages shown in the main window's page area. toolbarActions() gives the page's own
// actions, created by the page with the page as parent; the main window shows those with an icon on
// its tool bar while the page is shown and deletes them all when the page is replaced.
class AbsMainForm : public QWidget {
    Q_OBJECT
public:
    explicit AbsMainForm(QWidget *parent = nullptr)
        : QWidget(parent)
    {
    }

    virtual QList<QAction *> toolbarActions() = 0;

signals:
    // The page changed the records of the archive it shows (imported, added, merged or deleted
    // some): when that is a local database's, the main window recounts the database in the tree.
    // A page that stores records into another local database reports that one by name instead.
    void localDbChanged();
};
