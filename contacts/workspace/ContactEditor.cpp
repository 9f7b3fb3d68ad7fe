/*
 * Builds the contact edit form: a header with a 64-pixel photo and line edits for name, nickname
 * and organization, then list editors for phones, e-mails, dates, IM, relations, addresses and
 * URLs, then notes. Each single-entity part pairs two methods. fillEntity loads an entity into the
 * widgets and records in its Kept what was shown; toEntity builds an entity back from the widgets
 * through that Kept, keeping the id and srcId. fillContact only fills and appends and clears
 * nothing itself. A photo is chosen by clicking its label and stored re-encoded as JPEG.
 */
#include "ContactEditor.h"

#include "contacts/LabelTables.h"
#include "shell/FileDialog.h"

#include <QBuffer>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QResizeEvent>
#include <QTextEdit>
#include <QVBoxLayout>

using entityeditors::Kept;

namespace {

QString value(const pim::Entity &entity, const char *key)
{
    // A missing key gives an invalid QVariant, which reads as an empty string.
    return entity.values.value(QLatin1String(key)).toString();
}

void fillLine(Kept &kept, QLineEdit *edit, const pim::Entity &entity, const char *key)
{
    // What is remembered is the edit's text after setText, not the stored value. A QLineEdit can
    // hold less than it is given (for example, past its maximum length), so the comparison is with
    // what was shown.
    edit->setText(value(entity, key));
    kept.remember(QLatin1String(key), edit->text());
}

void readLine(const Kept &kept, pim::Entity &out, QLineEdit *edit, const char *key)
{
    // Both the text as typed and its trimmed form go to Kept, which decides what the entity gets.
    kept.put(out, QLatin1String(key), edit->text(), edit->text().trimmed());
}

void startFill(Kept &kept, quint64 &id, QString &srcId, const pim::Entity &entity)
{
    // Must run before the fillLine calls. It keeps the identity and the whole original for
    // toEntity, and clears shown so that values remembered by an earlier fill do not carry over.
    id = entity.id;
    srcId = entity.srcId;
    kept.original = entity;
    kept.filled = true;
    kept.shown.clear();
}

} // namespace

void ContactEditor::_NameEdit::fillEntity(const pim::Entity &entity)
{
    startFill(kept, id, srcId, entity);
    // The keys match those the vCard import gives N's components: family data3, given data2,
    // additional data4, prefix data5, suffix data6.
    fillLine(kept, prefix, entity, "data5");
    fillLine(kept, first, entity, "data2");
    fillLine(kept, middle, entity, "data4");
    fillLine(kept, last, entity, "data3");
    fillLine(kept, suffix, entity, "data6");
}

pim::Entity ContactEditor::_NameEdit::toEntity() const
{
    pim::Entity entity = kept.start(id, srcId);
    readLine(kept, entity, prefix, "data5");
    readLine(kept, entity, first, "data2");
    readLine(kept, entity, middle, "data4");
    readLine(kept, entity, last, "data3");
    readLine(kept, entity, suffix, "data6");
    // data1 is rebuilt from the parts after they are read, so the full name follows the edits, as
    // the import does at the end of a card.
    entity.values.insert(QStringLiteral("data1"), entity.fullName());
    return entity;
}

void ContactEditor::_PhotoEdit::fillEntity(const pim::Entity &entity)
{
    startFill(kept, id, srcId, entity);
    setPhoto(entity.values.value(QStringLiteral("data15")).toByteArray());
}

pim::Entity ContactEditor::_PhotoEdit::toEntity() const
{
    pim::Entity entity = kept.start(id, srcId);
    entity.values.insert(QStringLiteral("data15"), photo);
    // The hash is taken after data15 is set, so it always describes the bytes being saved.
    entity.values.insert(QStringLiteral("data4"), entity.photoHash());
    return entity;
}

void ContactEditor::_PhotoEdit::setPhoto(QByteArray bytes)
{
    // The bytes are kept even when they do not decode. The label then keeps its previous pixmap,
    // which is the empty picture when nothing was shown yet.
    photo = std::move(bytes);
    QPixmap pixmap;
    if (pixmap.loadFromData(photo, "JPEG") || pixmap.loadFromData(photo, "PNG"))
        photoLabel->setPixmap(pixmap.scaledToWidth(64, Qt::FastTransformation));
}

void ContactEditor::_PhotoEdit::reset()
{
    // After reset, toEntity writes empty photo bytes.
    photo.clear();
    photoLabel->setPixmap(
        QPixmap(QStringLiteral(":res/empty_contact.png")).scaledToWidth(64, Qt::FastTransformation));
}

void ContactEditor::_NicknameEdit::fillEntity(const pim::Entity &entity)
{
    startFill(kept, id, srcId, entity);
    fillLine(kept, nickname, entity, "data1");
}

pim::Entity ContactEditor::_NicknameEdit::toEntity() const
{
    pim::Entity entity = kept.start(id, srcId);
    // Every nickname written back gets data2 set to 1, whatever it held before.
    entity.values.insert(QStringLiteral("data2"), 1);
    readLine(kept, entity, nickname, "data1");
    return entity;
}

void ContactEditor::_OrgEdit::fillEntity(const pim::Entity &entity)
{
    startFill(kept, id, srcId, entity);
    // The keys match the import: ORG's name data1, its unit data5, TITLE data4.
    fillLine(kept, title, entity, "data4");
    fillLine(kept, department, entity, "data5");
    fillLine(kept, company, entity, "data1");
}

pim::Entity ContactEditor::_OrgEdit::toEntity() const
{
    pim::Entity entity = kept.start(id, srcId);
    readLine(kept, entity, title, "data4");
    readLine(kept, entity, department, "data5");
    readLine(kept, entity, company, "data1");
    return entity;
}

void ContactEditor::_NotesEdit::fillEntity(const pim::Entity &entity)
{
    startFill(kept, id, srcId, entity);
    // Plain text: a note holding "<b>" is text the user wrote, not markup to render.
    notes->setPlainText(value(entity, "data1"));
    // As with line edits, the remembered text is what the widget holds after loading.
    kept.remember(QStringLiteral("data1"), notes->toPlainText());
}

pim::Entity ContactEditor::_NotesEdit::toEntity() const
{
    pim::Entity entity = kept.start(id, srcId);
    // The notes go through Kept like a line edit: the text as typed and its trimmed form.
    kept.put(entity, QStringLiteral("data1"), notes->toPlainText(), notes->toPlainText().trimmed());
    return entity;
}

ContactEditor::ContactEditor(QWidget *parent)
    : QScrollArea(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contentWidget = new QWidget(this);
    QPalette transparent = palette();
    // Alpha 0 makes the window brush invisible, so both the scroll area and its content show what
    // lies behind them.
    transparent.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(0, 255, 0, 0), Qt::SolidPattern));
    contentWidget->setPalette(transparent);
    setPalette(transparent);

    mainLayout = new QVBoxLayout(contentWidget);
    // SetFixedSize holds the content widget at its layout's size hint, so a long form scrolls
    // rather than being squeezed.
    mainLayout->setSizeConstraint(QLayout::SetFixedSize);
    mainLayout->setContentsMargins(20, 10, 20, 10);
    mainLayout->setSpacing(3);

    headerWidget = new QWidget(contentWidget);
    auto *headerLayout = new QHBoxLayout(headerWidget);
    headerLayout->setContentsMargins(0, 0, 0, 0);

    auto *photoColumn = new QWidget(contentWidget);
    auto *photoLayout = new QVBoxLayout(photoColumn);
    photoLayout->setContentsMargins(0, 0, 0, 0);
    photoEdit.photoLabel = new QLabel(headerWidget);
    photoEdit.photoLabel->setAccessibleName(QStringLiteral("lbPhoto"));
    photoEdit.photoLabel->setFixedSize(64, 64);
    // Clicks on the photo reach eventFilter, which opens choosePhoto.
    photoEdit.photoLabel->installEventFilter(this);
    photoEdit.photoLabel->setCursor(Qt::PointingHandCursor);
    // The empty picture is shown from the start, before any fillContact.
    photoEdit.reset();
    photoLayout->addWidget(photoEdit.photoLabel, 0, Qt::AlignLeft | Qt::AlignTop);
    auto *deletePhoto = new QLabel(tr("<a href=\"#\">Delete Photo</a>"), photoColumn);
    deletePhoto->setObjectName(QStringLiteral("lbDeletePhoto"));
    // linkActivated passes the link target, which resetPhoto ignores.
    connect(deletePhoto, &QLabel::linkActivated, this, &ContactEditor::resetPhoto);
    photoLayout->addWidget(deletePhoto, 0, Qt::AlignHCenter);
    headerLayout->addWidget(photoColumn, 0, Qt::AlignLeft | Qt::AlignTop);

    auto *fields = new QWidget(headerWidget);
    auto *fieldsLayout = new QVBoxLayout(fields);
    fieldsLayout->setContentsMargins(0, 0, 0, 0);
    // The order of calls below sets the top-to-bottom order of the header fields.
    auto field = [&](const QString &placeholder) {
        auto *edit = new QLineEdit(fields);
        edit->setPlaceholderText(placeholder);
        fieldsLayout->addWidget(edit);
        return edit;
    };
    nameEdit.prefix = field(tr("Prefix"));
    nameEdit.first = field(tr("First Name"));
    nameEdit.middle = field(tr("Middle Name"));
    nameEdit.last = field(tr("Last Name"));
    nameEdit.suffix = field(tr("Suffix"));
    nicknameEdit.nickname = field(tr("Nickname"));
    orgEdit.title = field(tr("Job Title"));
    orgEdit.department = field(tr("Department"));
    orgEdit.company = field(tr("Company"));
    headerLayout->addWidget(fields);
    mainLayout->addWidget(headerWidget);

    phoneEditor
        = new GenericEntitiesEditor(tr("Phone:"), tr("Phone Number"), pim::phoneTypeMap(), 2, contentWidget);
    emailEditor = new GenericEntitiesEditor(
        tr("E-Mail:"), tr("E-Mail Address"), pim::emailTypeMap(), 1, contentWidget);
    dateEditor = new DateEntitiesEditor(tr("Date (year-month-day):"), pim::eventTypeMap(), 3, contentWidget);
    imEditor = new IMEntitiesEditor(tr("IM:"), 1, 0, contentWidget);
    relationEditor
        = new GenericEntitiesEditor(tr("Relationship:"), tr("Name"), pim::relTypeMap(), 1, contentWidget);
    addressEditor = new AddrEntitiesEditor(tr("Address:"), 1, contentWidget);
    urlEditor = new GenericEntitiesEditor(tr("Url:"), tr("Url"), pim::urlTypeMap(), 1, contentWidget);
    // The editors appear in this order below the header.
    for (QWidget *editor : std::initializer_list<QWidget *> {
             phoneEditor, emailEditor, dateEditor, imEditor, relationEditor, addressEditor, urlEditor })
        mainLayout->addWidget(editor, 0, Qt::AlignTop);

    auto *notesRow = new QWidget(contentWidget);
    auto *notesLayout = new QHBoxLayout(notesRow);
    notesLayout->setContentsMargins(0, 6, 0, 0);
    notesLayout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    auto *notesTitle = new QLabel(tr("Notes:"), notesRow);
    notesTitle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    notesLayout->addWidget(notesTitle, 0, Qt::AlignTop);
    notesEdit.notes = new QTextEdit(notesRow);
    // Rich text pasted in arrives as plain text, matching the plain-text loading in _NotesEdit.
    notesEdit.notes->setAcceptRichText(false);
    notesEdit.notes->setMaximumHeight(80);
    notesLayout->addWidget(notesEdit.notes, 0, Qt::AlignTop);
    mainLayout->addWidget(notesRow, 0, Qt::AlignTop);

    setWidget(contentWidget);
}

ContactEditor::~ContactEditor() = default;

void ContactEditor::fillContact(const pim::_Contact *contact)
{
    if (!contact)
        return;
    // Returns null when the type is absent or its list is empty. For these kinds only the first
    // entity is shown and edited.
    const auto first = [&](int type) -> const pim::Entity * {
        const auto it = contact->entities.constFind(type);
        return it == contact->entities.cend() || it->isEmpty() ? nullptr : &it->first();
    };
    if (const pim::Entity *photo = first(pim::ENTITY_PHOTO))
        photoEdit.fillEntity(*photo);
    if (const pim::Entity *name = first(pim::ENTITY_NAME))
        nameEdit.fillEntity(*name);
    if (const pim::Entity *nickname = first(pim::ENTITY_NICKNAME))
        nicknameEdit.fillEntity(*nickname);
    if (const pim::Entity *org = first(pim::ENTITY_ORG))
        orgEdit.fillEntity(*org);
    // Every entity of the list kinds is appended in stored order.
    for (const pim::Entity &phone : contact->entities.value(pim::ENTITY_PHONE))
        phoneEditor->addEntity(phone);
    for (const pim::Entity &email : contact->entities.value(pim::ENTITY_EMAIL))
        emailEditor->addEntity(email);
    for (const pim::Entity &date : contact->entities.value(pim::ENTITY_EVENT))
        dateEditor->addEntity(date);
    for (const pim::Entity &im : contact->entities.value(pim::ENTITY_IM))
        imEditor->addItem(im);
    for (const pim::Entity &relation : contact->entities.value(pim::ENTITY_RELATION))
        relationEditor->addEntity(relation);
    for (const pim::Entity &address : contact->entities.value(pim::ENTITY_ADDRESS))
        addressEditor->addItem(address);
    for (const pim::Entity &url : contact->entities.value(pim::ENTITY_URL))
        urlEditor->addEntity(url);
    if (const pim::Entity *note = first(pim::ENTITY_NOTE))
        notesEdit.fillEntity(*note);
}

void ContactEditor::resetPhoto(QString)
{
    photoEdit.reset();
}

bool ContactEditor::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    // Only the photo label carries the name lbPhoto. Any press on it is consumed, and only the
    // left button opens the chooser.
    if (widget && widget->accessibleName() == QLatin1String("lbPhoto")
        && event->type() == QEvent::MouseButtonPress) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            choosePhoto();
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}

void ContactEditor::choosePhoto()
{
    const QString path
        = FileDialog::getOpenFileName(nullptr, QString(), QString(), QStringLiteral("Images (*.png *.jpg)"));
    if (path.isEmpty())
        return;
    QFile file(path);
    // An unreadable file leaves the current photo as it was, without a message.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    QPixmap pixmap;
    // The format is tried from the content, JPEG then PNG, whatever the extension. A file that is
    // neither leaves the photo unchanged.
    if (!pixmap.loadFromData(bytes, "JPEG") && !pixmap.loadFromData(bytes, "PNG"))
        return;
    // The image is scaled to fit in 320 by 320, keeping its aspect. Larger images shrink and
    // smaller ones grow: 640×480 becomes 320×240, and 100×50 becomes 320×160.
    const QPixmap scaled = pixmap.scaled(320, 320, Qt::KeepAspectRatio, Qt::FastTransformation);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // The image is re-encoded as JPEG in memory, so the stored photo is JPEG bytes whatever was
    // chosen.
    scaled.save(&buffer, "JPEG");
    photoEdit.setPhoto(jpeg);
}

void ContactEditor::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // The 40 pixels are the 20-pixel left and right margins of mainLayout. For example, a scroll
    // area 600 pixels wide keeps the header at least 560 pixels wide.
    headerWidget->setMinimumWidth(event->size().width() - 40);
}
