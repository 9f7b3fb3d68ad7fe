/*
 * Shows one contact read-only inside a scroll area. Each showContact throws away the previous
 * content widget and builds a new one: a photo-and-name header, then one section for each entry
 * that contactlines::sections returns. After each build and each resize, fitContent keeps the
 * content as wide as the viewport and as tall as its wrapped lines need. The shown contact is a
 * copy held in currentContact, and a left click on a loaded photo writes that copy's photo bytes
 * to a file.
 */
#include "ContactDisplayer.h"

#include "contacts/ContactLines.h"
#include "foundation/StagedFile.h"
#include "shell/FileDialog.h"
#include "shell/Tips.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    // The label belongs to parent and is deleted with it; showEntities later switches address
    // lines to rich text after this call.
    auto *label = new QLabel(parent);
    // Names, notes and numbers come from outside: markup in them is shown as typed, never
    // rendered (and never loads the images it names).
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

} // namespace

ContactDisplayer::ContactDisplayer(QWidget *parent)
    : QScrollArea(parent)
{
    // Content is sized to the viewport width in fitContent, so long lines wrap instead of
    // scrolling sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contentWidget = new QWidget(this);
    setWidget(contentWidget);
}

ContactDisplayer::~ContactDisplayer() = default;

void ContactDisplayer::clear()
{
    // takeWidget hands the old content back without deleting it. deleteLater defers its deletion
    // to the event loop, so a call made while one of its widgets is handling an event does not
    // free it under its handler.
    QWidget *old = takeWidget();
    if (old)
        old->deleteLater();
    contentWidget = new QWidget(this);
    // With no layout, showEntities adds nothing until the next showContact builds one.
    contentLayout = nullptr;
    setWidget(contentWidget);
}

QString ContactDisplayer::nameText(const pim::_Contact &contact)
{
    return contactlines::nameLines(contact).join(QLatin1Char('\n'));
}

void ContactDisplayer::showContact(const pim::_Contact *contact)
{
    QWidget *old = takeWidget();
    if (old)
        old->deleteLater();
    // A null pointer shows an empty contact, and shownContact then returns that empty contact.
    currentContact = contact ? *contact : pim::_Contact();
    contentWidget = new QWidget(this);
    contentLayout = new QVBoxLayout(contentWidget);
    contentLayout->setContentsMargins(15, 0, 15, 15);

    auto *header = new QWidget(contentWidget);
    auto *headerLayout = new QHBoxLayout(header);

    auto *photo = new QLabel(header);
    photo->setAccessibleName(QStringLiteral("imgPhoto"));
    photo->setFixedSize(128, 128);
    photo->setStyleSheet(QStringLiteral("border:1px solid #A9A9A9;"));
    QPixmap pixmap;
    const QList<pim::Entity> photos = currentContact.entities.value(pim::ENTITY_PHOTO);
    bool loaded = false;
    if (!photos.isEmpty()) {
        // data15 holds the photo bytes, the key the vCard import stores PHOTO under. JPEG is tried
        // first, then PNG. Only a decoded image gets the click filter and hand cursor, so a photo
        // that cannot be shown cannot be saved by clicking.
        const QByteArray bytes = photos.first().values.value(QStringLiteral("data15")).toByteArray();
        loaded = pixmap.loadFromData(bytes, "JPEG") || pixmap.loadFromData(bytes, "PNG");
    }
    if (loaded) {
        photo->setPixmap(pixmap.scaledToWidth(128, Qt::FastTransformation));
        photo->installEventFilter(this);
        photo->setCursor(Qt::PointingHandCursor);
    } else {
        photo->setPixmap(QPixmap(QStringLiteral(":res/empty_contact.png")));
    }
    headerLayout->addWidget(photo, 0, Qt::AlignTop);

    QString shownName = nameText(currentContact);
    // A company card has no name: its company opens the text rather than an empty line.
    while (currentContact.fullName.isEmpty() && shownName.startsWith(QLatin1Char('\n')))
        shownName.remove(0, 1);
    // With an empty full name, leading newlines are removed one at a time, so a text "\nAcme"
    // shows as "Acme". A contact with a full name keeps its lines as built.
    QLabel *name = plainLabel(shownName, header);
    name->setObjectName(QStringLiteral("lbName"));
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    name->setWordWrap(true);
    name->setStyleSheet(QStringLiteral("font-size:21px;font-weight:bold;font-style:italic"));
    headerLayout->addWidget(name, 0, Qt::AlignTop);
    contentLayout->addWidget(header, 0, Qt::AlignTop);

    // contentLayout is already set at this point, so each section is added below the header in the
    // order sections returns them.
    for (const contactlines::Section &section : contactlines::sections(currentContact))
        showEntities(section.title, section.entities, section.format);

    // The widget is placed once it is full, so fitContent measures the finished layout.
    setWidget(contentWidget);
    fitContent();
}

void ContactDisplayer::fitContent()
{
    // Wrapped lines need the height they take at the width shown, or they overlap what follows.
    const int width = viewport()->width();
    QLayout *layout = contentWidget->layout();
    // Word-wrapped labels make the layout height-for-width, so its height at the viewport width is
    // asked for. A widget without such a layout falls back to its size hint.
    const int height = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                             : contentWidget->sizeHint().height();
    contentWidget->resize(width, height);
}

void ContactDisplayer::showEntities(
    QString title, const QList<pim::Entity> &entities, QString (*format)(const pim::Entity &))
{
    // After clear, contentLayout is null and the call does nothing.
    if (!contentLayout)
        return;
    auto *section = new QWidget(contentWidget);
    section->setStyleSheet(QStringLiteral("font-size:16px;"));
    auto *layout = new QVBoxLayout(section);
    QLabel *heading = plainLabel(title, section);
    heading->setStyleSheet(QStringLiteral("font-size:18px;font-style:italic;font-weight:bold;"));
    layout->addWidget(heading, 0, Qt::AlignTop);
    // Only the address line is markup, and the formatter escapes every outside text in it.
    const bool rich = format == &contactlines::address;
    for (const pim::Entity &entity : entities) {
        // Each line starts as plain text and becomes rich text only when the formatter is
        // contactlines::address, matched by function address. Text from any other formatter,
        // markup included, is shown as typed.
        QLabel *line = plainLabel(QString(), section);
        line->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
        line->setText(format(entity));
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->setWordWrap(true);
        layout->addWidget(line, 0, Qt::AlignTop);
    }
    contentLayout->addWidget(section, 0, Qt::AlignTop);
}

bool ContactDisplayer::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    // Only the header photo carries the accessible name imgPhoto, and it gets this filter only
    // when its image loaded. Every press on it is consumed, but only the left button saves.
    if (widget && widget->accessibleName() == QLatin1String("imgPhoto")
        && event->type() == QEvent::MouseButtonPress) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            savePhoto();
        return true;
    }
    // Events of other watched objects go on to the scroll area.
    return QScrollArea::eventFilter(watched, event);
}

void ContactDisplayer::savePhoto()
{
    // The photo is read again from the kept copy, not from the widget's scaled pixmap, so the
    // original bytes are saved.
    const QList<pim::Entity> photos = currentContact.entities.value(pim::ENTITY_PHOTO);
    if (photos.isEmpty())
        return;
    // The proposal stays in the home folder whatever the name holds.
    QString name = currentContact.fullName;
    // A name such as "A/B" proposes "A_B.jpg" in the home folder.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    // The same kind is passed to the dialog and to rememberSaved after a save.
    const QString kind = QStringLiteral("contactPhotoSave");
    const QString path = FileDialog::getSaveFileName(
        kind, nullptr, QString(), QDir(QDir::homePath()).filePath(name + QStringLiteral(".jpg")));
    // An empty path means the dialog was cancelled, and nothing is written.
    if (path.isEmpty())
        return;
    // Written beside the chosen name and put in its place only when whole: a full disk leaves an
    // earlier file of that name as it was, and a device or pipe chosen by mistake is never replaced.
    StagedFile file(path);
    // The stored bytes are written unchanged, whatever image format they hold.
    const QByteArray bytes = photos.first().values.value(QStringLiteral("data15")).toByteArray();
    // A short write counts as a failure just like a failed open or commit. Each of the three
    // failures shows the file's error text and stops.
    if (!file.open() || file.write(bytes) != bytes.size() || !file.commit(StagedFile::Sync)) {
        Tips::warning(file.errorString());
        return;
    }
    // Remembered only after the commit succeeded.
    FileDialog::rememberSaved(kind, path);
}

void ContactDisplayer::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // The content is refitted so that wrapped lines take their height at the new width.
    if (contentWidget)
        fitContent();
}
