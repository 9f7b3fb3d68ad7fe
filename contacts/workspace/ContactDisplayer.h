#pragma once

#include "contacts/Contact.h"

#include <QScrollArea>

class QVBoxLayout;

// The read-only view of one contact on the right of the contacts page: the photo beside the name
// (with the first nickname and organization), then one titled section per kind of entity. A click
// on the photo saves its bytes to a file. The lines are those the HTML export and the printed card
// build too.
class ContactDisplayer : public QScrollArea {
    Q_OBJECT
public:
    explicit ContactDisplayer(QWidget *parent = nullptr);
    ~ContactDisplayer() override;

    void clear();
    // Shows a copy of the contact: a later reload of the list cannot leave the view pointing at
    // freed memory.
    void showContact(const pim::_Contact *contact);
    void showEntities(
        QString title, const QList<pim::Entity> &entities, QString (*format)(const pim::Entity &));

    // The text beside the photo, one name line a text line.
    static QString nameText(const pim::_Contact &contact);

    // The contact shown last (an empty contact before the first).
    const pim::_Contact &shownContact() const { return currentContact; }
    QWidget *content() const { return contentWidget; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void savePhoto();
    void fitContent();

    pim::_Contact currentContact;
    QWidget *contentWidget = nullptr;
    QVBoxLayout *contentLayout = nullptr;
};
