#include "IOSContactsDb.h"

#include "backup/BackupDbCopy.h"
#include "backup/BackupDbSets.h"
#include "backup/BackupManifest.h"
#include "backup/BkCacheDb.h"
#include "foundation/DateConvert.h"
#include "foundation/DbSchema.h"
#include "foundation/ErrorText.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <sqlite3.h>
#include <stdexcept>

const char *const IOSContactsDb::kAddressBookId = "31bb7ba8914766d4ba40d6dfb6113c8b614be442";
const char *const IOSContactsDb::kImagesId = "cd6702cea29fe89cf280a76794405adb17f9a0ee";

namespace {

struct CodeText {
    const char *text;
    int code;
};

const QList<CodeText> kPhoneLabels = { { "_$!<Home>!$_", 1 }, { "_$!<Mobile>!$_", 2 }, { "_$!<Work>!$_", 3 },
    { "_$!<WorkFAX>!$_", 4 }, { "_$!<HomeFAX>!$_", 5 }, { "_$!<Pager>!$_", 6 }, { "_$!<Main>!$_", 12 },
    { "_$!<OtherFAX>!$_", 13 } };
const QList<CodeText> kHomeWorkLabels = { { "_$!<Home>!$_", 1 }, { "_$!<Work>!$_", 2 } };
const QList<CodeText> kDateLabels = { { "_$!<Anniversary>!$_", 1 } };
const QList<CodeText> kUrlLabels
    = { { "_$!<HomePage>!$_", 1 }, { "_$!<Home>!$_", 4 }, { "_$!<Work>!$_", 5 } };
const QList<CodeText> kRelationLabels
    = { { "_$!<Assistant>!$_", 1 }, { "_$!<Brother>!$_", 2 }, { "_$!<Child>!$_", 3 }, { "_$!<Father>!$_", 5 },
          { "_$!<Friend>!$_", 6 }, { "_$!<Manager>!$_", 7 }, { "_$!<Mother>!$_", 8 }, { "_$!<Parent>!$_", 9 },
          { "_$!<Partner>!$_", 10 }, { "_$!<Sister>!$_", 13 }, { "_$!<Spouse>!$_", 14 } };
const QList<CodeText> kServices = { { "AIM", 1 }, { "MSN", 2 }, { "Yahoo", 3 }, { "Skype", 4 }, { "QQ", 5 },
    { "GoogleTalk", 6 }, { "ICQ", 7 }, { "Jabber", 8 }, { "GaduGadu", 10 }, { "Facebook", 11 } };

// A date column, seconds after 2001-01-01 00:00:00 UTC, as the date written, read in UTC so that a
// birthday is the same day on every computer. A count no date can hold gives no text; the callers
// pass over a NULL column, which is a date the person does not have.
QString dateText(const Sqlite3Cursor &cursor, const char *column)
{
    return pim::dateText(g_dateFrom2001Column(cursor, column, Qt::UTC));
}

void setLabel(pim::Entity &entity, const QList<CodeText> &table, const QString &label)
{
    for (const CodeText &row : table) {
        if (label == QLatin1String(row.text)) {
            entity.values.insert(QStringLiteral("data2"), row.code);
            return;
        }
    }
    entity.values.insert(QStringLiteral("data2"), 0);
    if (label != QLatin1String("_$!<Other>!$_"))
        entity.values.insert(QStringLiteral("data3"), label);
}

const BackupDbSets::Path kAddressBook { QStringLiteral("HomeDomain"),
    QStringLiteral("Library/AddressBook/AddressBook.sqlitedb") };
const BackupDbSets::Path kImages { QStringLiteral("HomeDomain"),
    QStringLiteral("Library/AddressBook/AddressBookImages.sqlitedb") };

void openReadOnly(Sqlite3DB &db, const QString &path)
{
    db.openThrow(path, SQLITE_OPEN_READONLY);
}

} // namespace

IOSContactsDb::IOSContactsDb(const QDir &dir)
    : dir(dir)
{
}

IOSContactsDb::~IOSContactsDb() = default;

void IOSContactsDb::copyFromBackup(const BackupManifest &manifest, const QDir &target)
{
    BkCacheDb index(target.absoluteFilePath(QStringLiteral("manifest2.db")));
    for (const BackupDbSets::Path &database : { kAddressBook, kImages })
        BackupDbSets::refreshCopyThrow(manifest, index, database, target);
}

void IOSContactsDb::open()
{
    // With the log and journal the backup holds beside each: the newest people are often only in
    // the log.
    const QString bookPath = prepareBackupDbCopy(dir, kAddressBook.domain, kAddressBook.relativePath);
    const QString imagesPath = prepareBackupDbCopy(dir, kImages.domain, kImages.relativePath);
    if (!QFile::exists(bookPath))
        throw std::runtime_error("Cannot find AddressBook.sqlitedb");
    openReadOnly(addressBook, bookPath);
    if (QFile::exists(imagesPath)) {
        try {
            openReadOnly(images, imagesPath);
        } catch (const std::exception &e) {
            leaveOutPhotos(g_errorText(e));
        }
    }
}

void IOSContactsDb::leaveOutPhotos(const QString &reason)
{
    images.close();
    m_leftOut.photos = reason;
}

qint64 IOSContactsDb::total()
{
    if (!isOpened())
        open();
    Sqlite3Cursor cursor = addressBook.queryThrow(Sqlite3Sql("select count(rowid) from Abperson"));
    return cursor.moveNext() ? cursor.getInt64(0) : 0;
}

QList<pim::_Contact> IOSContactsDb::contacts()
{
    if (!isOpened())
        open();
    // A query per person found its values by scanning every value of the book, which holds no
    // index on the person: reading took time in the square of the persons. Each table is read
    // once instead, the values in the order of their persons beside the persons themselves, the
    // parts of the values and the places of the photos into look-up tables first.
    QHash<qint64, QVector<Part>> parts;
    // Books of older layouts have no tables of parts: their addresses and messaging accounts are
    // read with their labels alone, and every other value and person as in any book.
    DbSchema schema;
    schema.loadDbThrow(addressBook);
    if (schema.containsTable(QStringLiteral("abmultivalueentry"))
        && schema.containsTable(QStringLiteral("abmultivalueentrykey"))) {
        Sqlite3Cursor cursor = addressBook.queryThrow(
            Sqlite3Sql("select m.UID,e.value,k.value as key from abmultivalueentry as e inner join "
                       "abmultivalueentrykey as k on e.key=k.rowid inner join abmultivalue as m on "
                       "m.UID=e.parent_id"));
        while (cursor.moveNext())
            parts[cursor.getInt64(0)].append({ cursor.getText("key"), cursor.getText("value") });
    }
    // The photo of a person is the first row the image database holds for it.
    QHash<qint64, qint64> photoRows;
    if (images.handle) {
        try {
            Sqlite3Cursor cursor = images.queryThrow(
                Sqlite3Sql("select record_id,rowid from ABFullSizeImage where typeof(record_id)='integer' "
                           "order by rowid"));
            while (cursor.moveNext()) {
                const qint64 person = cursor.getInt64(0);
                if (!photoRows.contains(person))
                    photoRows.insert(person, cursor.getInt64(1));
            }
        } catch (const std::exception &e) {
            photoRows.clear();
            leaveOutPhotos(g_errorText(e));
        }
    }

    QList<pim::_Contact> result;
    Sqlite3Cursor person = addressBook.queryThrow(Sqlite3Sql("select rowid, first,last,middle,prefix,suffix,"
                                                             "organization,department,jobtitle,note,birthday,"
                                                             "nickname from Abperson order by rowid asc"));
    // A value without a label (none set, or its label row gone) is kept too, under the "other"
    // label: an inner join with the labels would drop the number or address.
    Sqlite3Cursor multi = addressBook.queryThrow(
        Sqlite3Sql("select p.rowid as person,v.UID,v.property,v.value,l.value as subType from abperson as p "
                   "inner join abmultivalue as v on v.record_id=p.rowid left join abmultivaluelabel as l "
                   "on v.label=l.rowid order by p.rowid,v.UID"));
    bool onValue = multi.moveNext();
    while (person.moveNext()) {
        const qint64 rowid = person.getInt64(0);
        pim::_Contact contact;

        pim::Entity name;
        name.values.insert(QStringLiteral("data2"), person.getText("first"));
        name.values.insert(QStringLiteral("data3"), person.getText("last"));
        name.values.insert(QStringLiteral("data4"), person.getText("middle"));
        name.values.insert(QStringLiteral("data5"), person.getText("prefix"));
        name.values.insert(QStringLiteral("data6"), person.getText("suffix"));
        contact.fullName = name.fullName();
        name.values.insert(QStringLiteral("data1"), contact.fullName);
        contact.entities[pim::ENTITY_NAME] << name;

        const auto photoRow = photoRows.constFind(rowid);
        if (photoRow != photoRows.cend() && images.handle) {
            try {
                Sqlite3Sql sql("select data from ABFullSizeImage where rowid=?");
                sql.addInt64Param(photoRow.value());
                Sqlite3Cursor image = images.queryThrow(sql);
                if (image.moveNext()) {
                    const QByteArray bytes = image.getBlob(0);
                    if (!bytes.isEmpty()) {
                        pim::Entity photo;
                        photo.values.insert(QStringLiteral("data15"), bytes);
                        contact.entities[pim::ENTITY_PHOTO] << photo;
                    }
                }
            } catch (const std::exception &e) {
                leaveOutPhotos(g_errorText(e));
            }
        }

        const QString organization = person.getText("organization");
        const QString department = person.getText("department");
        const QString jobTitle = person.getText("jobtitle");
        if (!organization.isEmpty() || !department.isEmpty() || !jobTitle.isEmpty()) {
            pim::Entity org;
            org.values.insert(QStringLiteral("data1"), organization);
            org.values.insert(QStringLiteral("data5"), department);
            org.values.insert(QStringLiteral("data4"), jobTitle);
            contact.entities[pim::ENTITY_ORG] << org;
        }
        const QString note = person.getText("note");
        if (!note.isEmpty()) {
            pim::Entity e;
            e.values.insert(QStringLiteral("data1"), note);
            contact.entities[pim::ENTITY_NOTE] << e;
        }
        // The address book writes no 0 for a real birthday: a 0, like a NULL, is none.
        if (person.getInt64("birthday") != 0) {
            pim::Entity e;
            e.values.insert(QStringLiteral("data1"), dateText(person, "birthday"));
            e.values.insert(QStringLiteral("data2"), 3);
            contact.entities[pim::ENTITY_EVENT] << e;
        }
        const QString nickname = person.getText("nickname");
        if (!nickname.isEmpty()) {
            pim::Entity e;
            e.values.insert(QStringLiteral("data1"), nickname);
            contact.entities[pim::ENTITY_NICKNAME] << e;
        }

        for (; onValue && multi.getInt64(0) == rowid; onValue = multi.moveNext()) {
            const quint64 uid = quint64(multi.getInt64("UID"));
            const QString value = multi.getText("value");
            const QString label
                = multi.isNull("subType") ? QStringLiteral("_$!<Other>!$_") : multi.getText("subType");
            pim::Entity e;
            switch (multi.getInt("property")) {
            case 3:
                e.values.insert(QStringLiteral("data1"), value);
                setLabel(e, kPhoneLabels, label);
                contact.entities[pim::ENTITY_PHONE] << e;
                break;
            case 4:
                e.values.insert(QStringLiteral("data1"), value);
                setLabel(e, kHomeWorkLabels, label);
                contact.entities[pim::ENTITY_EMAIL] << e;
                break;
            case 5:
                setLabel(e, kHomeWorkLabels, label);
                fillAddr(parts.value(qint64(uid)), e);
                contact.entities[pim::ENTITY_ADDRESS] << e;
                break;
            case 12:
                if (multi.isNull("value"))
                    break;
                e.values.insert(QStringLiteral("data1"), dateText(multi, "value"));
                setLabel(e, kDateLabels, label);
                contact.entities[pim::ENTITY_EVENT] << e;
                break;
            case 13:
                setLabel(e, kHomeWorkLabels, label);
                fillIM(parts.value(qint64(uid)), e);
                contact.entities[pim::ENTITY_IM] << e;
                break;
            case 22:
                e.values.insert(QStringLiteral("data1"), value);
                setLabel(e, kUrlLabels, label);
                contact.entities[pim::ENTITY_URL] << e;
                break;
            case 23:
                e.values.insert(QStringLiteral("data1"), value);
                setLabel(e, kRelationLabels, label);
                contact.entities[pim::ENTITY_RELATION] << e;
                break;
            default:
                break;
            }
        }
        result << contact;
    }
    // Photos read before the image database failed go too: the contacts come either all with
    // their photos or all without.
    if (!m_leftOut.photos.isEmpty()) {
        for (pim::_Contact &contact : result)
            contact.entities.remove(pim::ENTITY_PHOTO);
    }
    return result;
}

void IOSContactsDb::fillAddr(const QVector<Part> &parts, pim::Entity &entity)
{
    static const QList<QPair<const char *, const char *>> keys = { { "Street", "data4" }, { "City", "data7" },
        { "State", "data8" }, { "ZIP", "data9" }, { "Country", "data10" } };
    for (const Part &part : parts) {
        for (const auto &k : keys)
            if (part.key == QLatin1String(k.first))
                entity.values.insert(QLatin1String(k.second), part.value);
    }
    // Made from the parts read, once they are all read; an entry without parts has none.
    if (!parts.isEmpty())
        entity.values.insert(QStringLiteral("data1"), entity.formattedAddr());
}

void IOSContactsDb::fillIM(const QVector<Part> &parts, pim::Entity &entity)
{
    for (const Part &part : parts) {
        if (part.key == QLatin1String("username")) {
            entity.values.insert(QStringLiteral("data1"), part.value);
        } else if (part.key == QLatin1String("service")) {
            for (const CodeText &row : kServices)
                if (part.value == QLatin1String(row.text))
                    entity.values.insert(QStringLiteral("data5"), row.code);
        }
    }
}
