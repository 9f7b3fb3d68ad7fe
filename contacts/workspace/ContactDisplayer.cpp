#include "ContactDisplayer.h"

#include "contacts/LabelTables.h"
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

QString text(const pim::Entity &entity, const char *key)
{
    return entity.values.value(QLatin1String(key)).toString();
}

QString label(const pim::Entity &entity, const QMap<int, QString> &labels)
{
    const QString custom = text(entity, "data3");
    if (!custom.isEmpty())
        return custom;
    return labels.value(entity.values.value(QStringLiteral("data2")).toInt());
}

QString labelled(const pim::Entity &entity, const QMap<int, QString> &labels, const QString &value)
{
    return label(entity, labels) + QLatin1Char(':') + value;
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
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
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contentWidget = new QWidget(this);
    setWidget(contentWidget);
}

ContactDisplayer::~ContactDisplayer() = default;

void ContactDisplayer::clear()
{
    QWidget *old = takeWidget();
    if (old)
        old->deleteLater();
    contentWidget = new QWidget(this);
    contentLayout = nullptr;
    setWidget(contentWidget);
}

QString ContactDisplayer::nameText(const pim::_Contact &contact)
{
    QString name = contact.fullName;
    const QList<pim::Entity> nicknames = contact.entities.value(pim::ENTITY_NICKNAME);
    if (!nicknames.isEmpty()) {
        const QString nickname = text(nicknames.first(), "data1");
        if (!nickname.isEmpty())
            name += QStringLiteral("\n\"%1\"").arg(nickname);
    }
    const QList<pim::Entity> orgs = contact.entities.value(pim::ENTITY_ORG);
    if (!orgs.isEmpty()) {
        const pim::Entity &org = orgs.first();
        if (!text(org, "data4").isEmpty())
            name += QLatin1Char('\n') + text(org, "data4");
        if (!text(org, "data5").isEmpty())
            name += QStringLiteral(" - ") + text(org, "data5");
        if (!text(org, "data1").isEmpty())
            name += QLatin1Char('\n') + text(org, "data1");
    }
    return name;
}

void ContactDisplayer::showContact(const pim::_Contact *contact)
{
    QWidget *old = takeWidget();
    if (old)
        old->deleteLater();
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
    QLabel *name = plainLabel(shownName, header);
    name->setObjectName(QStringLiteral("lbName"));
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    name->setWordWrap(true);
    name->setStyleSheet(QStringLiteral("font-size:21px;font-weight:bold;font-style:italic"));
    headerLayout->addWidget(name, 0, Qt::AlignTop);
    contentLayout->addWidget(header, 0, Qt::AlignTop);

    struct Section {
        const char *title;
        int type;
        QString (*format)(const pim::Entity &);
        int first; // organizations: the first one is in the name text
    };
    static const Section sections[] = {
        { "Phone:", pim::ENTITY_PHONE, &g_phoneDisplay, 0 },
        { "E-Mail:", pim::ENTITY_EMAIL, &g_emailDisplay, 0 },
        { "Date:", pim::ENTITY_EVENT, &g_eventDisplay, 0 },
        { "IM:", pim::ENTITY_IM, &g_imDisplay, 0 },
        { "Organization:", pim::ENTITY_ORG, &g_orgDisplay, 1 },
        { "Relationship:", pim::ENTITY_RELATION, &g_relDisplay, 0 },
        { "Address:", pim::ENTITY_ADDRESS, &g_addrDisplay, 0 },
        { "Website:", pim::ENTITY_URL, &g_urlDisplay, 0 },
        { "Notes:", pim::ENTITY_NOTE, &g_notesDisplay, 0 },
    };
    for (const Section &section : sections) {
        const QList<pim::Entity> list = currentContact.entities.value(section.type);
        if (list.size() > section.first)
            showEntities(QString::fromLatin1(section.title), list.mid(section.first), section.format);
    }

    setWidget(contentWidget);
    fitContent();
}

void ContactDisplayer::fitContent()
{
    // Wrapped lines need the height they take at the width shown, or they overlap what follows.
    const int width = viewport()->width();
    QLayout *layout = contentWidget->layout();
    const int height = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                             : contentWidget->sizeHint().height();
    contentWidget->resize(width, height);
}

void ContactDisplayer::showEntities(
    QString title, const QList<pim::Entity> &entities, QString (*format)(const pim::Entity &))
{
    if (!contentLayout)
        return;
    auto *section = new QWidget(contentWidget);
    section->setStyleSheet(QStringLiteral("font-size:16px;"));
    auto *layout = new QVBoxLayout(section);
    QLabel *heading = plainLabel(title, section);
    heading->setStyleSheet(QStringLiteral("font-size:18px;font-style:italic;font-weight:bold;"));
    layout->addWidget(heading, 0, Qt::AlignTop);
    // Only the address line is markup, and the formatter escapes every outside text in it.
    const bool rich = format == &g_addrDisplay;
    for (const pim::Entity &entity : entities) {
        QLabel *line = plainLabel(QString(), section);
        line->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
        line->setText(format(entity));
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->setWordWrap(true);
        layout->addWidget(line, 0, Qt::AlignTop);
    }
    contentLayout->addWidget(section, 0, Qt::AlignTop);
}

QString ContactDisplayer::g_phoneDisplay(const pim::Entity &entity)
{
    return labelled(entity, pim::phoneTypeMap(), text(entity, "data1"));
}

QString ContactDisplayer::g_emailDisplay(const pim::Entity &entity)
{
    return labelled(entity, pim::emailTypeMap(), text(entity, "data1"));
}

QString ContactDisplayer::g_relDisplay(const pim::Entity &entity)
{
    return labelled(entity, pim::relTypeMap(), text(entity, "data1"));
}

QString ContactDisplayer::g_urlDisplay(const pim::Entity &entity)
{
    return labelled(entity, pim::urlTypeMap(), text(entity, "data1"));
}

QString ContactDisplayer::g_eventDisplay(const pim::Entity &entity)
{
    const QDateTime date = QDateTime::fromString(text(entity, "data1"), Qt::ISODate);
    QString value;
    // A date known without its year shows its day and month only, never the placeholder year.
    if (date.isValid() && date.date().year() == pim::kUnknownYear)
        value = QLocale::system().toString(date.date(), QStringLiteral("d MMMM"));
    else if (date.isValid())
        value = QLocale::system().toString(date.date(), QLocale::ShortFormat);
    return labelled(entity, pim::eventTypeMap(), value);
}

QString ContactDisplayer::g_imDisplay(const pim::Entity &entity)
{
    QString protocol = text(entity, "data6");
    if (protocol.isEmpty())
        protocol = pim::imProtocolMap().value(entity.values.value(QStringLiteral("data5")).toInt());
    return QStringLiteral("%1:%2(%3)").arg(label(entity, pim::imTypeMap()), text(entity, "data1"), protocol);
}

QString ContactDisplayer::g_orgDisplay(const pim::Entity &entity)
{
    QString value = text(entity, "data4");
    if (!text(entity, "data5").isEmpty())
        value += QLatin1Char(' ') + text(entity, "data5");
    if (!text(entity, "data1").isEmpty())
        value += QLatin1Char(' ') + text(entity, "data1");
    return labelled(entity, pim::orgTypeMap(), value.trimmed());
}

QString ContactDisplayer::g_addrDisplay(const pim::Entity &entity)
{
    QString address = entity.formattedAddr().toHtmlEscaped();
    address.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
    return QStringLiteral("<b>%1</b><br/>%2").arg(label(entity, pim::addrTypeMap()).toHtmlEscaped(), address);
}

QString ContactDisplayer::g_notesDisplay(const pim::Entity &entity)
{
    return text(entity, "data1");
}

bool ContactDisplayer::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (widget && widget->accessibleName() == QLatin1String("imgPhoto")
        && event->type() == QEvent::MouseButtonPress) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            savePhoto();
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}

void ContactDisplayer::savePhoto()
{
    const QList<pim::Entity> photos = currentContact.entities.value(pim::ENTITY_PHOTO);
    if (photos.isEmpty())
        return;
    // The proposal stays in the home folder whatever the name holds.
    QString name = currentContact.fullName;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString path = FileDialog::getSaveFileName(QStringLiteral("contactPhotoSave"), nullptr, QString(),
        QDir(QDir::homePath()).filePath(name + QStringLiteral(".jpg")));
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        Tips::warning(file.errorString());
        return;
    }
    const QByteArray bytes = photos.first().values.value(QStringLiteral("data15")).toByteArray();
    // A full disk must not pass for a saved photo.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString error = file.errorString();
        file.close();
        file.remove();
        Tips::warning(error);
        return;
    }
    file.close();
}

void ContactDisplayer::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    if (contentWidget)
        fitContent();
}
