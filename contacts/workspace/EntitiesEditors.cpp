/*
 * Builds the row widgets of the contact editor's list editors and turns each row back into a
 * pim::Entity. Every editor puts a title and an add button in grid row 0, then appends item rows
 * below it. Each row's Kept records the entity it was filled from and the text each widget showed
 * at that moment. toEntityList starts every result from that stored entity and overwrites only the
 * keys whose widget text now differs, so keys the row never shows pass through untouched. Rows
 * made by the add button are unfilled, so all their shown keys are written.
 */
#include "EntitiesEditors.h"

#include "contacts/LabelTables.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QToolButton>
#include <functional>

namespace entityeditors {

QComboBox *typeBox(
    QWidget *parent, const QMap<int, QString> &labels, int code, const QString &custom, int width)
{
    auto *box = new QComboBox(parent);
    // Editable with NoInsert: the user may type a label that is not in the map, and readTypeBox
    // then reports it as code 0 plus that text instead of a new item being added.
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // QMap iterates in ascending key order, so the items follow their codes; each item carries its
    // code as user data for findData and readTypeBox.
    for (auto it = labels.cbegin(); it != labels.cend(); ++it)
        box->addItem(it.value(), it.key());
    // A custom label selects the item of code 0 before its text is shown; e.g. code 1 with custom
    // "Cottage" looks up code 0, not 1.
    const int effective = custom.isEmpty() ? code : 0;
    const int index = box->findData(effective);
    // A code missing from the map makes findData return -1, which falls back to the first item
    // rather than leaving the box with no selection.
    box->setCurrentIndex(index < 0 ? 0 : index);
    if (!custom.isEmpty())
        box->setEditText(custom);
    // Width and height are both fixed, so the boxes of all rows line up in one column of equal
    // size.
    box->setFixedWidth(width);
    box->setFixedHeight(box->sizeHint().height());
    return box;
}

void readTypeBox(const QComboBox *box, int &code, QString &custom)
{
    const QString text = box->currentText().trimmed();
    // Matched on display text, case-sensitively and after trimming: if an item is labelled "Work",
    // typed " Work " gives its code, while "work" gives code 0 with the custom label "work".
    const int index = box->findData(text, Qt::DisplayRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        // The code comes from the item's user data, set by typeBox, not from its position in the
        // list.
        code = box->itemData(index, Qt::UserRole).toInt();
        custom.clear();
    } else {
        code = 0;
        custom = text;
    }
}

void Kept::put(pim::Entity &out, const QString &key, const QString &now, const QVariant &value) const
{
    // Unchanged means the row was filled from a stored entity and the widget text equals the
    // remembered text exactly, untrimmed.
    if (unchanged(key, now)) {
        // The stored state is restored, absence included: if the stored entity lacks the key, an
        // untouched empty field leaves it out instead of writing an empty string.
        if (original.values.contains(key))
            out.values.insert(key, original.values.value(key));
        else
            out.values.remove(key);
        return;
    }
    // Any edit, or any row not filled from storage, writes the caller's value (usually the trimmed
    // text), even when it is empty.
    out.values.insert(key, value);
}

void Kept::putType(
    pim::Entity &out, const QString &codeKey, const QString &labelKey, const QComboBox *box) const
{
    const QString now = box->currentText();
    // Only the code key's remembered text is compared, so the label key needs no entry in shown;
    // an untouched box restores both keys together, keeping a stored code and custom label pair as
    // it was.
    if (unchanged(codeKey, now)) {
        for (const QString &key : { codeKey, labelKey }) {
            if (original.values.contains(key))
                out.values.insert(key, original.values.value(key));
            else
                out.values.remove(key);
        }
        return;
    }
    int code = 0;
    QString custom;
    // After any change both values are read from the box, so switching from a custom label to a
    // listed item writes that item's code and an empty label.
    readTypeBox(box, code, custom);
    out.values.insert(codeKey, code);
    out.values.insert(labelKey, custom);
}

pim::Entity Kept::start(quint64 id, const QString &srcId) const
{
    // Copying the whole original keeps every key that no widget shows; only id and srcId come from
    // the row.
    pim::Entity entity = original;
    entity.id = id;
    entity.srcId = srcId;
    return entity;
}

} // namespace entityeditors

using namespace entityeditors;

namespace {

QGridLayout *titleRow(
    QWidget *editor, const QString &title, int addColumn, QObject *receiver, const char *slot)
{
    // Passing the editor makes this grid the editor's layout; the title takes row 0, column 0 and
    // the add button takes the last column, so item rows start at 1.
    auto *layout = new QGridLayout(editor);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(title, editor), 0, 0);
    auto *add = new QToolButton(editor);
    add->setIcon(QIcon(QStringLiteral(":res/add.png")));
    add->setIconSize(QSize(16, 16));
    // String-based connect: the slot name is checked only at run time, so a SLOT() that names no
    // slot gives a warning, not a build error.
    QObject::connect(add, SIGNAL(pressed()), receiver, slot);
    layout->addWidget(add, 0, addColumn);
    return layout;
}

QToolButton *removeButton(QWidget *editor, QObject *receiver, const char *slot)
{
    auto *button = new QToolButton(editor);
    button->setIcon(QIcon(QStringLiteral(":res/remove.png")));
    button->setIconSize(QSize(16, 16));
    QObject::connect(button, SIGNAL(pressed()), receiver, slot);
    return button;
}

template <typename Item>
bool removeRow(QGridLayout *layout, QList<Item> &items, QObject *sender,
    const std::function<QList<QWidget *>(const Item &)> &widgets)
{
    // The pressed button identifies its row; a sender that matches no row leaves everything as it
    // is and returns false.
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).removeButton != sender)
            continue;
        for (QWidget *widget : widgets(items.at(i))) {
            layout->removeWidget(widget);
            // deleteLater defers deletion to the event loop, so the remove button is not destroyed
            // while its own pressed() signal is still being delivered.
            widget->deleteLater();
        }
        // Grid rows are not renumbered or reused: the emptied row stays in the layout and nextRow
        // keeps counting, so later rows still go below all earlier ones.
        items.removeAt(i);
        return true;
    }
    return false;
}

} // namespace

// ---- GenericEntitiesEditor

GenericEntitiesEditor::GenericEntitiesEditor(
    QString title, QString placeholder, QMap<int, QString> labels, int defaultType, QWidget *parent)
    : QWidget(parent)
    , defaultType(defaultType)
    , placeholder(std::move(placeholder))
    , labels(std::move(labels))
{
    // The add button sits above the remove buttons, in column 2.
    layout = titleRow(this, title, 2, this, SLOT(add()));
}

GenericEntitiesEditor::~GenericEntitiesEditor() = default;

void GenericEntitiesEditor::addItem(quint64 id, QString srcId, int type, QString label, QString value)
{
    // Builds the keys addEntity reads; data3 is inserted even when empty, so an untouched empty
    // label on a stored item is written back as an empty string rather than dropped.
    pim::Entity entity(id, srcId);
    entity.values.insert(QStringLiteral("data2"), type);
    entity.values.insert(QStringLiteral("data3"), label);
    entity.values.insert(QStringLiteral("data1"), value);
    addEntity(entity);
}

void GenericEntitiesEditor::addEntity(const pim::Entity &entity)
{
    _Item item;
    item.id = entity.id;
    item.srcId = entity.srcId;
    item.typeBox = typeBox(this, labels, entity.values.value(QStringLiteral("data2")).toInt(),
        entity.values.value(QStringLiteral("data3")).toString(), 100);
    item.valueEdit = new QLineEdit(this);
    item.valueEdit->setPlaceholderText(placeholder);
    item.valueEdit->setText(entity.values.value(QStringLiteral("data1")).toString());
    item.removeButton = removeButton(this, this, SLOT(remove()));
    item.kept.original = entity;
    // A row counts as stored when it has an id or a srcId; add() gives neither, so new rows are
    // always written in full.
    item.kept.filled = entity.id != 0 || !entity.srcId.isEmpty();
    // Remembered under the row's own names "type" and "value"; toEntityList maps them onto the
    // caller's keys.
    item.kept.remember(QStringLiteral("type"), item.typeBox->currentText());
    item.kept.remember(QStringLiteral("value"), item.valueEdit->text());
    // One grid row per item: type box, value edit, remove button.
    const int row = nextRow++;
    layout->addWidget(item.typeBox, row, 0);
    layout->addWidget(item.valueEdit, row, 1);
    layout->addWidget(item.removeButton, row, 2);
    items.append(item);
}

QList<pim::Entity> GenericEntitiesEditor::toEntityList(
    QString typeKey, QString labelKey, QString valueKey) const
{
    QList<pim::Entity> list;
    for (const _Item &item : items) {
        pim::Entity entity = item.kept.start(item.id, item.srcId);
        // The row remembers its fields under its own names, whatever keys the caller reads into.
        Kept kept = item.kept;
        // The copy drops the row's names and remembers the same texts under typeKey and valueKey,
        // so unchanged() and put() compare and restore under the keys the caller writes; e.g. with
        // "data2" and "data1", an untouched row restores the original data2 and data1.
        kept.shown.clear();
        kept.remember(typeKey, item.kept.shown.value(QStringLiteral("type")));
        kept.remember(valueKey, item.kept.shown.value(QStringLiteral("value")));
        kept.putType(entity, typeKey, labelKey, item.typeBox);
        // Compared untrimmed but written trimmed: an edit that only adds a trailing space still
        // counts as a change, and the trimmed text is written.
        kept.put(entity, valueKey, item.valueEdit->text(), item.valueEdit->text().trimmed());
        list << entity;
    }
    return list;
}

void GenericEntitiesEditor::add()
{
    // A fresh entity has id 0 and no srcId, so the row is unfilled; with no data3 the box opens on
    // the defaultType item.
    pim::Entity entity;
    entity.values.insert(QStringLiteral("data2"), defaultType);
    addEntity(entity);
}

void GenericEntitiesEditor::remove()
{
    // The lambda lists every widget of the row, so none is left in the grid.
    removeRow<_Item>(layout, items, sender(), [](const _Item &item) {
        return QList<QWidget *> { item.typeBox, item.valueEdit, item.removeButton };
    });
}

// ---- DateEntitiesEditor

DateEntitiesEditor::DateEntitiesEditor(
    QString title, QMap<int, QString> labels, int defaultType, QWidget *parent)
    : QWidget(parent)
    , defaultType(defaultType)
    , labels(std::move(labels))
{
    layout = titleRow(this, title, 2, this, SLOT(add()));
}

DateEntitiesEditor::~DateEntitiesEditor() = default;

void DateEntitiesEditor::addItem(quint64 id, QString srcId, int type, QString label, QDateTime date)
{
    pim::Entity entity(id, srcId);
    entity.values.insert(QStringLiteral("data2"), type);
    entity.values.insert(QStringLiteral("data3"), label);
    // An invalid date leaves data1 out, and the row's date edit then keeps its own initial date.
    if (date.isValid())
        entity.values.insert(QStringLiteral("data1"), pim::dateText(date));
    addEntity(entity);
}

void DateEntitiesEditor::addEntity(const pim::Entity &entity)
{
    _Item item;
    item.id = entity.id;
    item.srcId = entity.srcId;
    item.typeBox = typeBox(this, labels, entity.values.value(QStringLiteral("data2")).toInt(),
        entity.values.value(QStringLiteral("data3")).toString(), 100);
    item.dateEdit = new QDateTimeEdit(this);
    item.dateEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // Only ISO text is parsed; any other text leaves the edit at its initial value, and filledWith
    // records that value, so an untouched row keeps the stored text.
    const QDateTime date
        = QDateTime::fromString(entity.values.value(QStringLiteral("data1")).toString(), Qt::ISODate);
    if (date.isValid())
        item.dateEdit->setDateTime(date);
    // Read back after the set, so the later comparison uses what the edit really holds.
    item.filledWith = item.dateEdit->dateTime();
    item.removeButton = removeButton(this, this, SLOT(remove()));
    item.kept.original = entity;
    item.kept.filled = entity.id != 0 || !entity.srcId.isEmpty();
    // Only the type is remembered in shown; the date is compared through filledWith.
    item.kept.remember(QStringLiteral("type"), item.typeBox->currentText());
    const int row = nextRow++;
    layout->addWidget(item.typeBox, row, 0);
    layout->addWidget(item.dateEdit, row, 1);
    layout->addWidget(item.removeButton, row, 2);
    items.append(item);
}

QList<pim::Entity> DateEntitiesEditor::toEntityList(QString typeKey, QString labelKey, QString valueKey) const
{
    QList<pim::Entity> list;
    for (const _Item &item : items) {
        pim::Entity entity = item.kept.start(item.id, item.srcId);
        Kept kept = item.kept;
        kept.shown.clear();
        kept.remember(typeKey, item.kept.shown.value(QStringLiteral("type")));
        kept.putType(entity, typeKey, labelKey, item.typeBox);
        // A stored date keeps its text (a date alone, a zone, or no ISO date at all, as a CSV
        // file may give) until the user picks another date.
        const QDateTime now = item.dateEdit->dateTime();
        // New rows always write their date; stored rows write it only when the full date-time,
        // time included, differs from filledWith.
        if (!item.kept.filled || now != item.filledWith)
            entity.values.insert(valueKey, pim::dateText(now));
        list << entity;
    }
    return list;
}

void DateEntitiesEditor::add()
{
    pim::Entity entity;
    entity.values.insert(QStringLiteral("data2"), defaultType);
    // New rows start on today at midnight, written through the same dateText as an edited date.
    entity.values.insert(
        QStringLiteral("data1"), pim::dateText(QDateTime(QDate::currentDate(), QTime(0, 0))));
    addEntity(entity);
}

void DateEntitiesEditor::remove()
{
    removeRow<_Item>(layout, items, sender(), [](const _Item &item) {
        return QList<QWidget *> { item.typeBox, item.dateEdit, item.removeButton };
    });
}

// ---- IMEntitiesEditor

IMEntitiesEditor::IMEntitiesEditor(QString title, int defaultType, int defaultProtocol, QWidget *parent)
    : QWidget(parent)
    , defaultType(defaultType)
    , defaultProtocol(defaultProtocol)
{
    // The add button goes in column 3, since these rows hold type, protocol, user and remove.
    layout = titleRow(this, title, 3, this, SLOT(add()));
}

IMEntitiesEditor::~IMEntitiesEditor() = default;

void IMEntitiesEditor::addItem(const pim::Entity &entity)
{
    // Every row from addItem counts as stored, whatever its id or srcId.
    addRow(entity, true);
}

void IMEntitiesEditor::addRow(const pim::Entity &entity, bool filled)
{
    _Item item;
    item.id = entity.id;
    item.srcId = entity.srcId;
    // The type box is 60 pixels wide, narrower than the 100-pixel protocol box.
    item.typeBox = typeBox(this, pim::imTypeMap(), entity.values.value(QStringLiteral("data2")).toInt(),
        entity.values.value(QStringLiteral("data3")).toString(), 60);
    // The protocol's code chooses the item whatever the custom name says.
    item.protocolBox = typeBox(
        this, pim::imProtocolMap(), entity.values.value(QStringLiteral("data5")).toInt(), QString(), 100);
    // The custom name is shown over the chosen item; when it matches no label, readTypeBox later
    // turns it into code 0, so only an untouched box keeps the stored code and name together.
    const QString customProtocol = entity.values.value(QStringLiteral("data6")).toString();
    if (!customProtocol.isEmpty())
        item.protocolBox->setEditText(customProtocol);
    item.userEdit = new QLineEdit(this);
    item.userEdit->setText(entity.values.value(QStringLiteral("data1")).toString());
    item.removeButton = removeButton(this, this, SLOT(remove()));
    item.kept.original = entity;
    item.kept.filled = filled;
    // Remembered under the data keys themselves, which toEntityList passes straight to putType and
    // put.
    item.kept.remember(QStringLiteral("data2"), item.typeBox->currentText());
    item.kept.remember(QStringLiteral("data5"), item.protocolBox->currentText());
    item.kept.remember(QStringLiteral("data1"), item.userEdit->text());
    const int row = nextRow++;
    layout->addWidget(item.typeBox, row, 0);
    layout->addWidget(item.protocolBox, row, 1);
    layout->addWidget(item.userEdit, row, 2);
    layout->addWidget(item.removeButton, row, 3);
    items.append(item);
}

QList<pim::Entity> IMEntitiesEditor::toEntityList() const
{
    QList<pim::Entity> list;
    for (const _Item &item : items) {
        pim::Entity entity = item.kept.start(item.id, item.srcId);
        // Each box restores or rewrites its own code and label pair: data2/data3 for the type,
        // data5/data6 for the protocol.
        item.kept.putType(entity, QStringLiteral("data2"), QStringLiteral("data3"), item.typeBox);
        item.kept.putType(entity, QStringLiteral("data5"), QStringLiteral("data6"), item.protocolBox);
        item.kept.put(
            entity, QStringLiteral("data1"), item.userEdit->text(), item.userEdit->text().trimmed());
        list << entity;
    }
    return list;
}

void IMEntitiesEditor::add()
{
    pim::Entity entity;
    entity.values.insert(QStringLiteral("data2"), defaultType);
    // An added row has no data6, so the protocol box opens on the defaultProtocol item.
    entity.values.insert(QStringLiteral("data5"), defaultProtocol);
    addRow(entity, false);
}

void IMEntitiesEditor::remove()
{
    removeRow<_Item>(layout, items, sender(), [](const _Item &item) {
        return QList<QWidget *> { item.typeBox, item.protocolBox, item.userEdit, item.removeButton };
    });
}

// ---- AddrEntitiesEditor

AddrEntitiesEditor::AddrEntitiesEditor(QString title, int defaultType, QWidget *parent)
    : QWidget(parent)
    , defaultType(defaultType)
{
    layout = titleRow(this, title, 3, this, SLOT(add()));
}

AddrEntitiesEditor::~AddrEntitiesEditor() = default;

void AddrEntitiesEditor::addItem(pim::Entity entity)
{
    // As in IMEntitiesEditor, every row from addItem counts as stored.
    addRow(entity, true);
}

void AddrEntitiesEditor::addRow(const pim::Entity &entity, bool filled)
{
    _Item item;
    item.id = entity.id;
    item.srcId = entity.srcId;
    item.typeBox = typeBox(this, pim::addrTypeMap(), entity.values.value(QStringLiteral("data2")).toInt(),
        entity.values.value(QStringLiteral("data3")).toString(), 60);
    auto line = [this](const QString &placeholder, const QString &text) {
        auto *edit = new QLineEdit(this);
        edit->setPlaceholderText(placeholder);
        edit->setText(text);
        return edit;
    };
    // Missing keys read as empty strings, so those fields open empty.
    const auto value = [&](const char *key) { return entity.values.value(QLatin1String(key)).toString(); };
    item.countryEdit = line(tr("Country"), value("data10"));
    item.stateEdit = line(tr("State"), value("data8"));
    // State is pinned to 60 pixels, so the city takes the rest of the second row.
    item.stateEdit->setFixedWidth(60);
    item.stateEdit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    item.cityEdit = line(tr("City"), value("data7"));
    item.streetEdit = new QTextEdit(this);
    item.streetEdit->setMaximumHeight(60);
    item.streetEdit->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    item.streetEdit->setAcceptRichText(false);
    // Plain text: a street holding "<b>" is an address, not markup.
    item.streetEdit->setPlainText(value("data4"));
    item.postcodeEdit = line(tr("Postcode"), value("data9"));
    item.removeButton = removeButton(this, this, SLOT(remove()));
    item.removeButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    item.kept.original = entity;
    item.kept.filled = filled;
    // Each part is remembered under its data key, so toEntityList can restore it while it is
    // untouched.
    item.kept.remember(QStringLiteral("data2"), item.typeBox->currentText());
    item.kept.remember(QStringLiteral("data10"), item.countryEdit->text());
    item.kept.remember(QStringLiteral("data8"), item.stateEdit->text());
    item.kept.remember(QStringLiteral("data7"), item.cityEdit->text());
    item.kept.remember(QStringLiteral("data4"), item.streetEdit->toPlainText());
    item.kept.remember(QStringLiteral("data9"), item.postcodeEdit->text());
    // Each address spans four grid rows: type, country and remove button; state and city; street;
    // postcode.
    const int row = nextRow;
    nextRow += 4;
    layout->addWidget(item.typeBox, row, 0);
    layout->addWidget(item.countryEdit, row, 1, 1, 2);
    layout->addWidget(item.stateEdit, row + 1, 1);
    layout->addWidget(item.cityEdit, row + 1, 2);
    layout->addWidget(item.streetEdit, row + 2, 1, 1, 2);
    layout->addWidget(item.postcodeEdit, row + 3, 1, 1, 2);
    layout->addWidget(item.removeButton, row, 3);
    items.append(item);
}

QList<pim::Entity> AddrEntitiesEditor::toEntityList() const
{
    QList<pim::Entity> list;
    for (const _Item &item : items) {
        pim::Entity entity = item.kept.start(item.id, item.srcId);
        const Kept &kept = item.kept;
        kept.putType(entity, QStringLiteral("data2"), QStringLiteral("data3"), item.typeBox);
        // Each part is compared untrimmed and written trimmed, as in the other editors.
        kept.put(
            entity, QStringLiteral("data10"), item.countryEdit->text(), item.countryEdit->text().trimmed());
        kept.put(entity, QStringLiteral("data8"), item.stateEdit->text(), item.stateEdit->text().trimmed());
        kept.put(entity, QStringLiteral("data7"), item.cityEdit->text(), item.cityEdit->text().trimmed());
        kept.put(entity, QStringLiteral("data4"), item.streetEdit->toPlainText(),
            item.streetEdit->toPlainText().trimmed());
        kept.put(
            entity, QStringLiteral("data9"), item.postcodeEdit->text(), item.postcodeEdit->text().trimmed());
        // The formatted address follows the parts; a stored one stays while no part changed.
        const bool untouched = kept.unchanged(QStringLiteral("data10"), item.countryEdit->text())
            && kept.unchanged(QStringLiteral("data8"), item.stateEdit->text())
            && kept.unchanged(QStringLiteral("data7"), item.cityEdit->text())
            && kept.unchanged(QStringLiteral("data4"), item.streetEdit->toPlainText())
            && kept.unchanged(QStringLiteral("data9"), item.postcodeEdit->text());
        // A new row is never untouched, so it always gets data1; formattedAddr runs on the entity
        // after the trimmed parts have been written into it.
        if (!untouched || !kept.original.values.contains(QStringLiteral("data1")))
            entity.values.insert(QStringLiteral("data1"), entity.formattedAddr());
        list << entity;
    }
    return list;
}

void AddrEntitiesEditor::add()
{
    pim::Entity entity;
    // Only the type is preset; every address part starts empty.
    entity.values.insert(QStringLiteral("data2"), defaultType);
    addRow(entity, false);
}

void AddrEntitiesEditor::remove()
{
    removeRow<_Item>(layout, items, sender(), [](const _Item &item) {
        return QList<QWidget *> { item.typeBox, item.countryEdit, item.stateEdit, item.cityEdit,
            item.streetEdit, item.postcodeEdit, item.removeButton };
    });
}
