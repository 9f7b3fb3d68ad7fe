#pragma once

#include "Contact.h"
#include "ContactCombineRule.h"
#include "IContactsDb.h"
#include "shell/AbsLocalDb.h"

#include <QHash>
#include <QSet>
#include <QSharedPointer>
#include <QVector>

// The contacts archive "contacts.db": one row per contact in `contact`, one row per entity in
// `data`, the groups in `contact_group`. Every local database folder holds one, and the cache
// folder of a connected device holds one mirroring the device. Operations open the archive
// when it is closed, creating a missing file from the schema script; none begins a transaction
// of its own except the merge, whose transaction nests inside the caller's beginEdit.
class LocalContactsDb : public AbsLocalDb, public IContactsDb {
public:
    LocalContactsDb(const QString &path, QSharedPointer<AbsContactCombineRule> rule);
    ~LocalContactsDb() override;

    void open() override;
    // Creates the file and its tables, all or nothing: a failure leaves no file behind.
    void create();
    void open_check() { ensureOpen(); }
    // Closes the archive and removes its file with its journal and logs; false when there was no
    // file or it stays.
    bool removeDB();

    // The `_id` of the first stored contact whose full name is the given one (ASCII letters in
    // either case), 0 when none; an empty name names no contact.
    quint64 isContactBaseExist(const QString &fullName);
    void insertContactBase(pim::_Contact &contact);
    void insertEntity(quint64 contactId, int type, pim::Entity &entity);
    // The group of that name (ASCII letters in either case), added when there is none.
    quint64 getGroupIdOrAdd(const QString &name);

    // One contact with all its entities; an empty contact (id 0) when the id names none.
    pim::_Contact contact(quint64 id);
    static void fill_entity(const Sqlite3Cursor &cursor, int type, pim::Entity &entity);
    // Every contact that has at least one entity, sorted by full name.
    QList<pim::_Contact> contacts() override;
    // The number of contact rows; as AbsLocalDb::countOrUncounted when the archive cannot be
    // opened or read.
    qint64 total();

    QList<pim::_Group> groups();
    pim::Entity setGroup(quint64 contactId, quint64 groupId, const QString &groupName);
    void ungroup(quint64 contactId);

    // Rewrites the data row with the entity's id: its src_id and the columns of the type.
    void updateEntity(int type, const pim::Entity &entity);
    void updateContactBase(const pim::_Contact &contact);
    void updateContactBaseSrcId(unsigned long long id, const QString &srcId);
    void updateContactBaseSrcId(const QString &oldSrcId, const QString &newSrcId);
    void updateEntitySrcId(unsigned long long id, const QString &srcId);
    void updateEntitySrcId(const QString &oldSrcId, const QString &newSrcId);
    void removeEntity(unsigned long long id);
    void removeContact(unsigned long long id);
    void removeGroupOnly(unsigned long long id);

    // Folds one incoming contact into the archive: into the stored contact of the same full name,
    // for a contact without a name into the stored nameless one that holds the same entities
    // (namelessContactHolding), failing that, for a company, into the contact an earlier version
    // made of its card (earlierCompanyReading), or else a new one. Returns, by type, the entities
    // it inserted or updated, as written. `stored` receives the archive's contact, each written
    // entity in place of the entry it changed; `existed` whether the contact was already stored. A
    // merge that fails outside a batch rolls back the transaction it began; within a batch, what it
    // wrote before the failure is left to the batch's end, a rollback or, where the caller goes on,
    // a commit. The contact is looked up under the write lock, which a merge outside a batch takes
    // itself.
    QMap<int, QList<pim::Entity>> combineContact(
        const pim::_Contact &in, pim::_Contact &stored, bool &existed);

    QSharedPointer<AbsContactCombineRule> rule;
    // The schema script that create() runs.
    QString schemaResource = QStringLiteral(":res/local_contacts_db.sql");

    // The first stored contact without a name that holds what `in` holds: for each entity the
    // merge would keep, one of the same type equal on the keys that make it the same entity (a
    // group by its name), and nothing more; 0 when there is none. A nameless contact has nothing
    // else to be found by, and taking any nameless one would fold them all into one. `found`, when
    // given, receives that contact as contact() reads it. Found through an index of what the
    // nameless contacts hold: the first lookup after opening, or after a change the index did not
    // follow (another program's, a rollback, or a write of this object other than a merge, a
    // group's row or a device's identifier, or any write while the file holds a trigger the archive
    // did not make), reads every nameless contact once; every other lookup reads only what it finds.
    quint64 namelessContactHolding(const pim::_Contact &in, pim::_Contact *found = nullptr);

private:
    // An earlier version read a company's card (no name but the company's) as a person named after
    // the company: the contact's given name is the name of its organization, and it has no other
    // part of a name. The first such contact whose name is `company`, found as names are found, 0
    // when there is none; `found`, when given, receives it as contact() reads it.
    quint64 earlierCompanyReading(const QString &company, pim::_Contact *found);
    // What the entities hold as namelessContactHolding compares them, one text per entity the merge
    // would keep, a type of which a contact keeps one folded into one as the merge folds it.
    QSet<QString> holdingsOf(const QMap<int, QList<pim::Entity>> &entities);
    // Readies the file with what later versions added, once.
    void prepareThrow();
    void bindColumns(Sqlite3Sql &sql, int type, const pim::Entity &entity) const;
    // Chooses the stored entity an incoming one merges into (index into list, -1 for a new one)
    // and fills target with the merged values; false when nothing is to be written.
    bool combine_entity(int type, const QList<pim::Entity> &list, const pim::Entity &incoming,
        pim::Entity &target, int &index);

    // The nameless contacts by a key of what each holds (holdingsKey). Two holdings may share a
    // key, so a contact found by it is compared before it is taken; one that holds what a card
    // holds is always under the card's key while the index is in step with the file.
    struct NamelessIndex {
        bool made = false; // cleared by a rollback, which moves neither count below
        const AbsContactCombineRule *rule = nullptr; // the rule the holdings were read under
        // sqlite3_total_changes when the index last matched the file: a change this connection made
        // that no merge accounted for moves it away.
        int changesSeen = 0;
        // PRAGMA data_version then, which moves when another connection changes the file.
        qint64 dataVersion = 0;
        // The batch it was last found in step in: the batch's write lock keeps everyone else out.
        quint64 checkedEdit = 0;
        // The batch in which the file was found to hold no trigger the archive did not make.
        quint64 noTriggersIn = 0;
        QHash<quint64, QVector<quint64>> byKey; // ids in ascending order
        QHash<quint64, quint64> keyOf;
    };
    static quint64 holdingsKey(const QSet<QString> &holdings);
    quint64 findNameless(const QSet<QString> &holdings, quint64 key, pim::_Contact *found);
    // Makes the index anew unless it is still in step with the file.
    void namelessIndexReady();
    void makeNamelessIndex();
    qint64 dataVersion();
    bool namelessIndexInStep() const;
    // Whether the index, in step now, can follow a write of this object that it is told of: no
    // trigger the archive did not make may change other contacts with it.
    bool namelessIndexFollowsWrite();
    // After a write that changed nothing the index reads (a device's identifier, a group's row): the
    // index stays in step if it was before.
    void keepNamelessIndex(bool inStep);
    void indexNameless(quint64 id, quint64 key);
    void unindexNameless(quint64 id);

    NamelessIndex m_nameless;
};
