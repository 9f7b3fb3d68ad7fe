/*
 * Shows contacts as a flat four-column list model. Each contact is one root node holding its own
 * copy, and data() derives each cell from that copy on request. loadContacts replaces every node
 * in name order, insertContact appends one at the bottom, and updateContact swaps a node's contact
 * and drops its cached icon. Row icons are decoded on the first decoration request and cached in
 * the node until the next update.
 */
#include "ItemModelContacts.h"

#include <QBrush>
#include <QColor>
#include <QSize>
#include <algorithm>

namespace {

// Header texts in column order; kColumns must equal the number of entries, since headerData
// indexes this array with any section below it.
const char *const g_columns[] = { "Name", "Phone", "E-Mail", "Address" };
constexpr int kColumns = 4;

QString firstValue(const pim::_Contact &contact, int type, const char *key)
{
    // A type the contact lacks gives an empty list, and so an empty string.
    const QList<pim::Entity> list = contact.entities.value(type);
    if (list.isEmpty())
        return QString();
    return list.first().values.value(QLatin1String(key)).toString();
}

QString preferredPhone(const pim::_Contact &contact)
{
    const QList<pim::Entity> phones = contact.entities.value(pim::ENTITY_PHONE);
    if (phones.isEmpty())
        return QString();
    // The first phone with type code 2 wins; failing that, the first phone of any type.
    for (const pim::Entity &phone : phones)
        if (phone.values.value(QStringLiteral("data2")).toInt() == 2)
            return phone.values.value(QStringLiteral("data1")).toString();
    return phones.first().values.value(QStringLiteral("data1")).toString();
}

QPixmap placeholder()
{
    return QPixmap(QStringLiteral(":res/empty_contact.png"));
}

} // namespace

bool compareContactsWithNameLess(const pim::_Contact &a, const pim::_Contact &b)
{
    // Case-sensitive comparison by UTF-16 code units, so "bob" sorts after "Zed".
    return QString::compare(a.fullName, b.fullName) < 0;
}

ItemModelContacts::_ContactsItemNode::_ContactsItemNode(const pim::_Contact &contact, _ItemNode *parent)
    : _ItemNode(0, QString(), parent)
    , contact(contact)
{
}

ItemModelContacts::_ContactsItemNode::~_ContactsItemNode() = default;

ItemModelContacts::ItemModelContacts(QObject *parent)
    : AbsTreeItemModel(parent)
{
}

ItemModelContacts::~ItemModelContacts() = default;

void ItemModelContacts::loadContacts(QList<pim::_Contact> contacts)
{
    beginResetModel();
    // The model owns its nodes; they are deleted inside the reset, before views see the new rows.
    qDeleteAll(rootNodes);
    rootNodes.clear();
    // stable_sort keeps contacts with equal names in their given order.
    std::stable_sort(contacts.begin(), contacts.end(), compareContactsWithNameLess);
    loadedContacts = contacts;
    rootNodes.reserve(contacts.size());
    for (const pim::_Contact &contact : qAsConst(contacts))
        rootNodes.append(new _ContactsItemNode(contact));
    endResetModel();
}

ItemModelContacts::_ContactsItemNode *ItemModelContacts::insertContact(const pim::_Contact &contact)
{
    // Appended at the bottom without regard to name order; name order returns only with the next
    // loadContacts.
    const int row = rootNodes.size();
    beginInsertRows(QModelIndex(), row, row);
    auto *node = new _ContactsItemNode(contact);
    rootNodes.append(node);
    endInsertRows();
    return node;
}

void ItemModelContacts::updateContact(_ContactsItemNode *node, const pim::_Contact &contact)
{
    node->contact = contact;
    // Dropping the cached icon makes the next decoration request decode the new contact's photo.
    node->icon = QPixmap();
    node->iconReady = false;
    const int row = indexOfItemNode(node).row();
    // A node that is not found gives row -1, and then no signal is sent.
    if (row >= 0)
        emit dataChanged(createIndex(row, 0, node), createIndex(row, kColumns - 1, node));
}

int ItemModelContacts::columnCount(const QModelIndex &) const
{
    return kColumns;
}

QString ItemModelContacts::columnText(const pim::_Contact &contact, int column)
{
    switch (column) {
    case 0:
        // A contact without a full name shows its first organisation's data1.
        if (!contact.fullName.isEmpty())
            return contact.fullName;
        return firstValue(contact, pim::ENTITY_ORG, "data1");
    case 1:
        return preferredPhone(contact);
    case 2:
        return firstValue(contact, pim::ENTITY_EMAIL, "data1");
    case 3:
        return firstValue(contact, pim::ENTITY_ADDRESS, "data1");
    default:
        return QString();
    }
}

QPixmap ItemModelContacts::listIcon(const pim::_Contact &contact)
{
    QPixmap pixmap;
    const QList<pim::Entity> photos = contact.entities.value(pim::ENTITY_PHOTO);
    if (photos.isEmpty()) {
        pixmap = placeholder();
    } else {
        const QByteArray bytes = photos.first().values.value(QStringLiteral("data15")).toByteArray();
        // JPEG is tried first, then PNG; bytes in neither format, or an empty photo, fall back to
        // the placeholder.
        if (!pixmap.loadFromData(bytes, "JPEG") && !pixmap.loadFromData(bytes, "PNG"))
            pixmap = placeholder();
    }
    // A null pixmap is returned unscaled; any other is scaled to 18 pixels wide with its aspect
    // ratio kept, e.g. 180x240 becomes 18x24.
    if (pixmap.isNull())
        return pixmap;
    return pixmap.scaledToWidth(18, Qt::FastTransformation);
}

QVariant ItemModelContacts::data(const QModelIndex &index, int role) const
{
    const auto *node = static_cast<const _ContactsItemNode *>(index.internalPointer());
    // Roles above Qt::SizeHintRole, such as Qt::UserRole, get an empty value before the switch is
    // reached.
    if (!node || role > Qt::SizeHintRole)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        const QString text = columnText(node->contact, index.column());
        if (text.isEmpty())
            return QVariant();
        // Tool tips take text that looks like markup as rich text; the list shows it as typed.
        if (role == Qt::ToolTipRole)
            return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
        return text;
    }
    case Qt::DecorationRole:
        if (index.column() != 0)
            return QVariant();
        // Decoded on the first request and cached in the node, which is how a const data() fills
        // the cache.
        if (!node->iconReady) {
            node->icon = listIcon(node->contact);
            node->iconReady = true;
        }
        return node->icon;
    case Qt::BackgroundRole:
        // Even rows are drawn in light grey and odd rows in white.
        return QBrush(
            index.row() % 2 == 0 ? QColor(250, 250, 250, 255) : QColor(255, 255, 255, 255), Qt::SolidPattern);
    case Qt::SizeHintRole:
        return QSize(0, 25);
    default:
        return QVariant();
    }
}

QVariant ItemModelContacts::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Answers only horizontal display text within the four columns; every other request gets an
    // empty value.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns)
        return QVariant();
    return QString::fromLatin1(g_columns[section]);
}
