#pragma once

#include "contacts/Contact.h"

#include <QObject>
#include <QPainter>
#include <QRect>

class QPagedPaintDevice;
class QPrinter;

// Lays contact cards out on the pages of a printer, two to a row and eight to a page. Printing and
// the PDF export share it, so both give the same pages.
class ContactsPrinterPrivacy {
public:
    // Binds the printer (or PDF writer), computes the grid from its page, margins and resolution,
    // and begins painting. Once per document.
    void reset(QPagedPaintDevice *printer);
    // The contact's card in the next cell; a new page before the ninth, seventeenth, ... card.
    void print(const pim::_Contact &contact);
    // Ends the painter, which completes the document; false when it was not painting or the
    // device failed.
    bool end();

    // False when the painter could not begin on the printer (a PDF file that cannot be created).
    bool isActive() const { return painter.isActive(); }
    // The cell of the card with the given running number (from 0), in painter coordinates.
    QRect cell(int index) const;
    QRect layoutArea() const { return area; }

private:
    QPagedPaintDevice *printer = nullptr;
    QPainter painter;
    QRect area;
    int count = 0;
    int colGap = 0;
    int rowGap = 0;
    int cardW = 0;
    int cardH = 0;
};

// The page set-up of printed cards and of the PDF export: A4 portrait, 20-point margins.
void setUpCardPage(QPrinter &printer);

// One text line of a card: a bold label, and a value beside it (sameLine: cut at the card's
// edge) or wrapped below the label's end.
struct CardLine {
    QString label;
    QString value;
    bool sameLine = false;
};

// What a contact's card says, top to bottom: the name; the first organization's title,
// department and company (a line even when they are empty); the first birthday; the four phones
// of highest priority; the first e-mail address; the first postal address.
QList<CardLine> cardLines(const pim::_Contact &contact);

// The card of one contact, w x h pixels from the painter's origin: the photo (or the empty-contact
// picture) on the left and the card's lines beside it, as text. Text past the card's edge is cut
// off.
void drawCard(QPainter &painter, int w, int h, const pim::_Contact &contact);
// The card as an image.
QImage printContact(int w, int h, const pim::_Contact &contact);

// Shows the print preview of the cards of a contact list; the preview prints them on request.
class ContactsPrinter : public QObject {
    Q_OBJECT
public:
    explicit ContactsPrinter(QObject *parent = nullptr);

    // Returns when the preview closes.
    void printContacts(const QList<pim::_Contact> &contacts);

public slots:
    void onPaintRequested(QPrinter *printer);

private:
    QList<pim::_Contact> contacts;
};
