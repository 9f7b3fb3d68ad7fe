/*
 * A dialog that edits one contact and reports the edits as a list of changes. setupUi builds a
 * title label, a ContactEditor and Apply and Cancel buttons, and the constructor fills the editor
 * from the source contact. Apply accepts only when a first name, a last name or a company has been
 * typed. When a db was given, it also requires that no contact with that full name already exists.
 * After the dialog is accepted, the caller passes the same source contact to getChanges, which
 * compares the editor's entities with the stored ones, using the rule's lists of fields, to
 * produce additions, updates and deletions.
 */
#include "EditContactForm.h"

#include "contacts/ContactCombineRule.h"
#include "contacts/LocalContactsDb.h"
#include "contacts/workspace/ContactEditor.h"
#include "foundation/ErrorText.h"
#include "shell/DialogParts.h"
#include "shell/Tips.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSpacerItem>
#include <QVBoxLayout>

void Ui_EditContactForm::setupUi(QDialog *form)
{
    // The default object name is set only when the form has none.
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("EditContactForm"));
    form->resize(500, 660);
    auto *verticalLayout = new QVBoxLayout(form);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(5);
    verticalLayout->setContentsMargins(12, 12, 12, 12);
    lbTitle = new QLabel(form);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    lbTitle->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    lbTitle->setMinimumSize(0, 25);
    // The title holds the contact's name: shown as typed.
    lbTitle->setTextFormat(Qt::PlainText);
    verticalLayout->addWidget(lbTitle);
    wdEditContact = new ContactEditor(form);
    wdEditContact->setObjectName(QStringLiteral("wdEditContact"));
    verticalLayout->addWidget(wdEditContact);
    auto *widget = new QWidget(form);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *horizontalLayout = new QHBoxLayout(widget);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnSave = new QPushButton(widget);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    horizontalLayout->addWidget(btnSave);
    btnCancel = new QPushButton(widget);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    horizontalLayout->addWidget(btnCancel);
    verticalLayout->addWidget(widget);
    retranslateUi(form);
    // The buttons are connected explicitly in the constructor, not by slot names.
    QMetaObject::connectSlotsByName(form);
}

void Ui_EditContactForm::retranslateUi(QDialog *form)
{
    form->setWindowTitle(QCoreApplication::translate("EditContactForm", "新增联系人"));
    // Stays empty until the constructor copies the window title into it.
    lbTitle->setText(QString());
    btnSave->setText(QCoreApplication::translate("EditContactForm", "Apply"));
    btnCancel->setText(QCoreApplication::translate("EditContactForm", "Cancel"));
}

EditContactForm::EditContactForm(const pim::_Contact *source, LocalContactsDb *db, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_EditContactForm)
    , db(db)
    , mover(this)
{
    ui->setupUi(this);
    applyDialogLook(this);
    // The buttons react on press, not on release.
    connect(ui->btnSave, &QPushButton::pressed, this, &EditContactForm::onBtnSavePressed);
    connect(ui->btnCancel, &QPushButton::pressed, this, &EditContactForm::onBtnCancelPressed);
    // With no source, the window title stays the one that retranslateUi set.
    if (source) {
        ui->wdEditContact->fillContact(source);
        if (!source->fullName.isEmpty())
            setWindowTitle(tr("IDS_EDIT_CONTACT_%1").arg(source->fullName));
        else
            setWindowTitle(tr("IDS_NEW_CONTACT"));
    }
    ui->lbTitle->setText(windowTitle());
}

EditContactForm::~EditContactForm()
{
    delete ui;
}

ContactEditor *EditContactForm::editor() const
{
    return ui->wdEditContact;
}

void EditContactForm::keyPressEvent(QKeyEvent *event)
{
    // Escape and the keypad Enter key are dropped, so neither of them closes the dialog; it closes
    // through its buttons.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

void EditContactForm::onBtnSavePressed()
{
    ContactEditor *editor = ui->wdEditContact;
    // Both name fields are trimmed, so a field holding only spaces counts as empty.
    const bool named = !editor->nameEdit.first->text().trimmed().isEmpty()
        || !editor->nameEdit.last->text().trimmed().isEmpty();
    // A company card has no person's name; it is saved under its company.
    const bool company = !editor->orgEdit.company->text().trimmed().isEmpty();
    if (!named && !company) {
        Tips::warning(tr("IDS_ENTER_FIRSTNAME_OR_LASTNAME"));
        return;
    }
    // When a db is given, a non-zero id from isContactBaseExist means that the full name is taken,
    // and the dialog stays open. A read error also keeps the dialog open.
    if (db) {
        const QString fullName = editor->nameEdit.toEntity().fullName();
        quint64 existing = 0;
        try {
            existing = db->isContactBaseExist(fullName);
        } catch (const std::exception &e) {
            Tips::error(g_errorText(e));
            return;
        }
        if (existing != 0) {
            Tips::warning(tr("IDS_CONTACT_NAME_%1_EXIST").arg(fullName));
            return;
        }
    }
    accept();
}

void EditContactForm::onBtnCancelPressed()
{
    // Cancel closes the dialog only after the user confirms.
    if (Tips::question(tr("IDS_CANCEL_EDIT_CONTACT_WILL_LOST_CHANGES_CONTINUE")))
        reject();
}

QList<EditContactForm::_ChangeData> EditContactForm::getChanges(
    AbsContactCombineRule *rule, const pim::_Contact &source) const
{
    // The log gets kinds, actions and ids only: names and values are the user's personal data.
    QList<_ChangeData> changes;
    const ContactEditor *editor = ui->wdEditContact;

    // Only the first stored name is compared, and only on these five keys; with no stored name,
    // the editor's name is always reported as added.
    const pim::Entity name = editor->nameEdit.toEntity();
    const QList<pim::Entity> storedNames = source.entities.value(pim::ENTITY_NAME);
    if (!storedNames.isEmpty()) {
        static const QStringList nameKeys { QStringLiteral("data5"), QStringLiteral("data2"),
            QStringLiteral("data4"), QStringLiteral("data3"), QStringLiteral("data6") };
        if (!AbsContactCombineRule::isEntityEqual(name, storedNames.first(), nameKeys)) {
            changes << _ChangeData(pim::ENTITY_NAME, ACTION_UPDATED, name);
            qDebug("action=ACTION_UPDATED, type=%d, _id=%llu", pim::ENTITY_NAME, name.id);
        }
    } else {
        changes << _ChangeData(pim::ENTITY_NAME, ACTION_ADDED, name);
        qDebug("action=ACTION_ADDED, type=%d", pim::ENTITY_NAME);
    }

    QMap<int, QList<pim::Entity>> current;
    // A photo enters the list only when the editor holds one. A cleared photo is therefore missing
    // from seen and is reported as deleted below.
    if (!editor->photoEdit.photo.isEmpty())
        current[pim::ENTITY_PHOTO] << editor->photoEdit.toEntity();
    current[pim::ENTITY_NICKNAME] << editor->nicknameEdit.toEntity();
    current[pim::ENTITY_ORG] << editor->orgEdit.toEntity();
    current[pim::ENTITY_NOTE] << editor->notesEdit.toEntity();
    // The list editors map their type code, label and value to the data2, data3 and data1 keys.
    const QString code = QStringLiteral("data2"), label = QStringLiteral("data3"),
                  value = QStringLiteral("data1");
    current[pim::ENTITY_PHONE] = editor->phoneEditor->toEntityList(code, label, value);
    current[pim::ENTITY_EMAIL] = editor->emailEditor->toEntityList(code, label, value);
    current[pim::ENTITY_RELATION] = editor->relationEditor->toEntityList(code, label, value);
    current[pim::ENTITY_URL] = editor->urlEditor->toEntityList(code, label, value);
    current[pim::ENTITY_EVENT] = editor->dateEditor->toEntityList(code, label, value);
    current[pim::ENTITY_IM] = editor->imEditor->toEntityList();
    current[pim::ENTITY_ADDRESS] = editor->addressEditor->toEntityList();

    // Holds the ids of the editor's non-empty entities. A field cleared to empty is skipped, so
    // its stored entity is not seen and is reported as deleted below.
    QSet<quint64> seen;
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        const int type = it.key();
        const QStringList emptyKeys = rule->checkEmptyFields(type);
        const QStringList fullKeys = rule->checkEqualFieldsFull(type);
        for (const pim::Entity &entity : it.value()) {
            if (AbsContactCombineRule::isEntityEmpty(entity, emptyKeys)) {
                qDebug("EditContactForm::getChanges, Empty Entity: type=%d, _id=%llu", type, entity.id);
                continue;
            }
            seen.insert(entity.id);
            // Id 0 marks an entity the editor created.
            if (entity.id == 0) {
                changes << _ChangeData(type, ACTION_ADDED, entity);
                qDebug("action=ACTION_ADDED, type=%d", type);
                continue;
            }
            // Ids are matched only among stored entities of the same type. A non-zero id with no
            // stored match produces no change.
            for (const pim::Entity &stored : source.entities.value(type)) {
                if (stored.id != entity.id)
                    continue;
                if (!AbsContactCombineRule::isEntityEqual(entity, stored, fullKeys)) {
                    changes << _ChangeData(type, ACTION_UPDATED, entity);
                    qDebug("action=ACTION_UPDATED, type=%d, _id=%llu", type, entity.id);
                }
                break;
            }
        }
    }

    // Only what the editor showed can have been removed: never the name, the group memberships or
    // a second photo, nickname, note or organization.
    for (auto it = source.entities.cbegin(); it != source.entities.cend(); ++it) {
        const int type = it.key();
        QList<pim::Entity> shown;
        switch (type) {
        case pim::ENTITY_PHOTO:
        case pim::ENTITY_NICKNAME:
        case pim::ENTITY_NOTE:
        case pim::ENTITY_ORG:
            // Only the first entity of these types is shown in the editor, so only that one can be
            // reported as deleted.
            shown = it.value().mid(0, 1);
            break;
        case pim::ENTITY_PHONE:
        case pim::ENTITY_EMAIL:
        case pim::ENTITY_EVENT:
        case pim::ENTITY_IM:
        case pim::ENTITY_RELATION:
        case pim::ENTITY_ADDRESS:
        case pim::ENTITY_URL:
            shown = it.value();
            break;
        // Every other type, including the name, is never reported as deleted.
        default:
            break;
        }
        for (const pim::Entity &stored : shown) {
            if (seen.contains(stored.id))
                continue;
            changes << _ChangeData(type, ACTION_DELETED, stored);
            qDebug("action=ACTION_DELETED, type=%d, _id=%llu", type, stored.id);
        }
    }
    return changes;
}
