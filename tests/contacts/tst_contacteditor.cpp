/*
 * Tests the contact edit dialog and its editor widgets without a device. Contacts are built from
 * compact text specs by contacttext::contact and given row ids by stored. They are loaded into
 * EditContactForm or a bare ContactEditor and edited through the widgets. The change list from
 * getChanges is then compared as type/action pairs and as key differences against the stored
 * entities. Other tests press Save and Cancel with a LocalContactsDb behind the form, to check the
 * warnings and the cancel question recorded by MessageBoxSeam, and read back what rows added in
 * the editor turn into.
 */
#include "ContactText.h"
#include "common/TestSupport.h"
#include "contacts/ContactCombineRule.h"
#include "contacts/LocalContactsDb.h"
#include "contacts/workspace/ContactEditor.h"
#include "contacts/workspace/EditContactForm.h"
#include "resources/Resources.h"
#include "shell/Tips.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>
#include <functional>
#include <memory>

using namespace testsupport;
using Change = EditContactForm::_ChangeData;

namespace {

// Every part filled, with keys the form does not show, a custom and an unknown label, a date that
// is no ISO date, markup in the note and street, and entities the form does not show at all.
const char *const kFull
    = "Dr Ann Lee"
      "|1:1=Dr Ann Lee,2=Ann,3=Lee,5=Dr,7=アン,8=リー,@=1"
      "|2:15=b:not an image,@=1"
      "|2:15=b:second photo"
      "|5:1=Annie,2=#0,@=1"
      "|5:1=Second nickname"
      "|10:1=Acme,2=#1,4=CEO,5=Board,6=AC,7=Phonetic Co,9=Loc,@=1"
      "|10:1=Other Org"
      "|3:1= 555 0100 ,2=#2,@=3/1/2"
      "|3:1=555 0101,2=#7,@=3/1/3"
      "|3:1=555 0102,2=#0,3=Boat,@=3/1/4"
      "|4:1=ann@example.org,2=#1,@=4/1/5"
      "|6:1=1985-04-12,2=#3,@=1"
      "|6:1=next spring,2=#1,@=12/1/6"
      "|6:1=2001-02-03T00:00:00Z,2=#0,3=Met,@=12/1/7"
      "|8:1=annlee,2=#1,5=#4,@=13/1/8"
      "|8:1=al,2=#2,5=#0,6=Tox,@=13/1/9"
      "|11:1=Sam,2=#14,@=23/1/10"
      "|12:1=1 <b>Quay</b> Rd\nBristol,2=#1,4=1 <b>Quay</b> Rd,7=Bristol,10=,11=gb,5=x5,@=5/1/11"
      "|13:1=http://ann.example,2=#1,@=22/1/12"
      "|9:1=<b>bold</b> & keep,@=1"
      "|9:1=Second note"
      "|7:1=#4,2=Friends";

// A stored contact: every entity gets a distinct row id.
pim::_Contact stored(const QString &spec)
{
    pim::_Contact c = contacttext::contact(spec);
    // Fixed contact id and source id, so every test starts from the same stored contact.
    c.id = 1;
    c.srcId = QStringLiteral("1");
    // Row ids start at 101 and rise in the order the entities are walked. In rowsAndDefaults the
    // name gets 101 and the phones a, b and c get 102 to 104.
    quint64 next = 100;
    for (auto it = c.entities.begin(); it != c.entities.end(); ++it)
        for (pim::Entity &e : it.value()) {
            e.id = ++next;
            // The archive keeps every photo's hash.
            if (it.key() == pim::ENTITY_PHOTO)
                e.values.insert(QStringLiteral("data4"), e.photoHash());
        }
    return c;
}

// type/action of each change in list order; for example, 3/1 is an added phone in oneChange and
// changeOrder.
QString describe(const QList<Change> &changes)
{
    QStringList parts;
    for (const Change &c : changes)
        parts << QStringLiteral("%1/%2").arg(c.type).arg(c.action);
    return parts.join(QLatin1Char(' '));
}

// The keys of `e` that differ from `f`, as text.
QStringList differing(const pim::Entity &e, const pim::Entity &f)
{
    QSet<QString> keys;
    for (const QString &k : e.values.keys())
        keys.insert(k);
    for (const QString &k : f.values.keys())
        keys.insert(k);
    QStringList out;
    for (const QString &k : keys)
        if (e.values.value(k).toString() != f.values.value(k).toString()
            || e.values.value(k).toByteArray() != f.values.value(k).toByteArray())
            out << k;
    out.sort();
    return out;
}

// Pointer into c, valid while c lives; null when no entity has that id.
const pim::Entity *byId(const pim::_Contact &c, quint64 id)
{
    for (const QList<pim::Entity> &list : c.entities)
        for (const pim::Entity &e : list)
            if (e.id == id)
                return &e;
    return nullptr;
}

// Emits pressed directly, which works without showing the widgets.
void click(QAbstractButton *button)
{
    emit button->pressed();
}

} // namespace

class TestContactEditor : public QObject {
    Q_OBJECT

    TemporaryHome home;
    // Installed for the whole run so the window titles and warning texts compare in English.
    QTranslator translator;

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        tr_initResources();
        QVERIFY(translator.load(QStringLiteral(":/en.qm")));
        QCoreApplication::installTranslator(&translator);
        // A fixed zone so the ISO date strings compare the same on every machine.
        setTimeZone("Europe/Berlin");
        MessageBoxSeam::enable();
    }

    // Each test starts with no recorded message box.
    void init() { MessageBoxSeam::clear(); }

    void unchanged_data()
    {
        // Runs unchanged under both merge rules.
        QTest::addColumn<bool>("device");
        QTest::newRow("local database") << false;
        QTest::newRow("device cache") << true;
    }

    // Filled and saved untouched: no change, under either merge rule.
    void unchanged()
    {
        QFETCH(bool, device);
        // The rule is owned here; getChanges only receives its pointer.
        QScopedPointer<AbsContactCombineRule> rule(device
                ? static_cast<AbsContactCombineRule *>(new IOSContactCombineRule)
                : new LocalDbCombineRule);
        const pim::_Contact source = stored(QString::fromUtf8(kFull));
        // No database is passed, as saveChecks does for an edited contact.
        EditContactForm form(&source, nullptr);
        QCOMPARE(form.windowTitle(), QStringLiteral("Edit Contact Dr Ann Lee"));
        // An empty description means no change was found, although kFull holds keys the form does
        // not show, markup and a date that is not ISO.
        QCOMPARE(describe(form.getChanges(rule.data(), source)), QString());
        // The markup of the note and street is shown as typed, not rendered.
        QCOMPARE(form.editor()->notesEdit.notes->toPlainText(), QStringLiteral("<b>bold</b> & keep"));
        QCOMPARE(form.editor()->addressEditor->items.first().streetEdit->toPlainText(),
            QStringLiteral("1 <b>Quay</b> Rd"));
        // The second of each single-valued kind and the group are not shown.
        QCOMPARE(form.editor()->nicknameEdit.nickname->text(), QStringLiteral("Annie"));
    }

    void oneChange_data()
    {
        // action codes as the test reads them: 1 added, 2 updated, 3 deleted. Deletion and
        // addition rows leave changedKeys empty because they are checked in other ways.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("changedKeys"); // keys that differ from the stored entity
        QTest::newRow("first name") << "first" << 1 << 2 << QStringList { "data1", "data2" };
        QTest::newRow("nickname") << "nickname" << 5 << 2 << QStringList { "data1", "data2" };
        // Blank text clears the field, which deletes the nickname instead of storing spaces.
        QTest::newRow("nickname cleared") << "nickname cleared" << 5 << 3 << QStringList();
        QTest::newRow("job title") << "title" << 10 << 2 << QStringList { "data4" };
        QTest::newRow("note") << "note" << 9 << 2 << QStringList { "data1" };
        QTest::newRow("photo deleted") << "photo deleted" << 2 << 3 << QStringList();
        QTest::newRow("phone number") << "phone value" << 3 << 2 << QStringList { "data1" };
        QTest::newRow("phone type chosen") << "phone type" << 3 << 2 << QStringList { "data2" };
        // A typed label changes both the type code and the custom label key.
        QTest::newRow("phone typed label") << "phone typed" << 3 << 2 << QStringList { "data2", "data3" };
        QTest::newRow("phone removed") << "phone removed" << 3 << 3 << QStringList();
        QTest::newRow("phone added") << "phone added" << 3 << 1 << QStringList();
        QTest::newRow("e-mail cleared") << "email cleared" << 4 << 3 << QStringList();
        QTest::newRow("date picked") << "date" << 6 << 2 << QStringList { "data1" };
        QTest::newRow("im account") << "im" << 8 << 2 << QStringList { "data1" };
        QTest::newRow("im protocol typed") << "im protocol" << 8 << 2 << QStringList { "data5", "data6" };
        QTest::newRow("relation") << "relation" << 11 << 2 << QStringList { "data1" };
        // A city edit changes the city key and the composed address text, as rowsAndDefaults shows
        // for data1 and data7.
        QTest::newRow("address city") << "city" << 12 << 2 << QStringList { "data1", "data7" };
        QTest::newRow("web address removed") << "url removed" << 13 << 3 << QStringList();
    }

    // Each field change gives exactly one record; what the form does not show survives it.
    void oneChange()
    {
        QFETCH(QString, edit);
        QFETCH(int, type);
        QFETCH(int, action);
        QFETCH(QStringList, changedKeys);
        const pim::_Contact source = stored(QString::fromUtf8(kFull));
        EditContactForm form(&source, nullptr);
        ContactEditor *e = form.editor();
        const QMap<QString, std::function<void()>> edits {
            { "first", [&] { e->nameEdit.first->setText(QStringLiteral("Anne")); } },
            { "nickname", [&] { e->nicknameEdit.nickname->setText(QStringLiteral("Nan")); } },
            { "nickname cleared", [&] { e->nicknameEdit.nickname->setText(QStringLiteral("  ")); } },
            { "title", [&] { e->orgEdit.title->setText(QStringLiteral("Chair")); } },
            { "note", [&] { e->notesEdit.notes->setPlainText(QStringLiteral("new <i>note</i>")); } },
            { "photo deleted",
                [&] { QMetaObject::invokeMethod(e, "resetPhoto", Q_ARG(QString, QStringLiteral("#"))); } },
            { "phone value",
                [&] { e->phoneEditor->items[1].valueEdit->setText(QStringLiteral("555 0199")); } },
            { "phone type", [&] { e->phoneEditor->items[1].typeBox->setCurrentIndex(1); } },
            { "phone typed",
                [&] { e->phoneEditor->items[1].typeBox->setEditText(QStringLiteral("Boat phone")); } },
            { "phone removed", [&] { click(e->phoneEditor->items[1].removeButton); } },
            { "phone added",
                [&] {
                    click(e->phoneEditor->findChildren<QToolButton *>().first());
                    e->phoneEditor->items.last().valueEdit->setText(QStringLiteral("555 0300"));
                } },
            { "email cleared", [&] { e->emailEditor->items[0].valueEdit->clear(); } },
            { "date", [&] { e->dateEditor->items[0].dateEdit->setDate(QDate(1985, 4, 13)); } },
            { "im", [&] { e->imEditor->items[0].userEdit->setText(QStringLiteral("ann2")); } },
            { "im protocol",
                [&] { e->imEditor->items[0].protocolBox->setEditText(QStringLiteral("Matrix")); } },
            { "relation", [&] { e->relationEditor->items[0].valueEdit->setText(QStringLiteral("Sami")); } },
            { "city", [&] { e->addressEditor->items[0].cityEdit->setText(QStringLiteral("Bath")); } },
            { "url removed", [&] { click(e->urlEditor->items[0].removeButton); } },
        };
        QVERIFY(edits.contains(edit));
        // Item count of the second phone's type box before the edit, used to show that typed text
        // adds no item.
        const int phoneItems
            = e->phoneEditor->items.isEmpty() ? 0 : e->phoneEditor->items[1].typeBox->count();
        edits.value(edit)();
        LocalDbCombineRule rule;
        const QList<Change> changes = form.getChanges(&rule, source);
        // Exactly one change: the description holds a single pair.
        QCOMPARE(describe(changes), QStringLiteral("%1/%2").arg(type).arg(action));
        const Change &change = changes.first();
        // Additions carry no row id, and the new phone's default type reads back as 2, as
        // typeBoxes' as-added row also expects.
        if (action == EditContactForm::ACTION_ADDED) {
            QCOMPARE(change.entity.id, quint64(0));
            QCOMPARE(change.entity.values.value("data1").toString(), QStringLiteral("555 0300"));
            QCOMPARE(change.entity.values.value("data2").toInt(), 2);
            return;
        }
        // Updates and deletions must keep the stored row's id and source id.
        const pim::Entity *original = byId(source, change.entity.id);
        QVERIFY(original);
        QCOMPARE(change.entity.srcId, original->srcId);
        if (action == EditContactForm::ACTION_DELETED) {
            // A deletion sends the stored entity unchanged.
            QCOMPARE(differing(change.entity, *original), QStringList());
            return;
        }
        // Only the edited keys differ, so keys the form does not show survive the update.
        QCOMPARE(differing(change.entity, *original), changedKeys);
        // Typed text stays out of the box's items.
        if (edit == QLatin1String("phone typed")) {
            QCOMPARE(change.entity.values.value("data3").toString(), QStringLiteral("Boat phone"));
            QCOMPARE(e->phoneEditor->items[1].typeBox->count(), phoneItems);
        }
    }

    // A removed row and a new one: the addition in order, the deletion last; the ids go to the
    // stored entities, and a new contact lists its name and each non-empty entity as added.
    void changeOrder()
    {
        // A name, two phones, an e-mail and a nickname. The photo is new, the first phone is
        // removed, a phone is added and the e-mail is changed, while the nickname stays untouched.
        const pim::_Contact source = stored("Bo|1:2=Bo,@=1|3:1=1,2=#2|3:1=2,2=#1|4:1=b@x,2=#1|5:1=Nick");
        EditContactForm form(&source, nullptr);
        ContactEditor *e = form.editor();
        e->photoEdit.setPhoto(QByteArray("fresh bytes"));
        click(e->phoneEditor->items[0].removeButton);
        click(e->phoneEditor->findChildren<QToolButton *>().first());
        e->phoneEditor->items.last().valueEdit->setText(QStringLiteral("3"));
        e->emailEditor->items[0].valueEdit->setText(QStringLiteral("c@x"));
        LocalDbCombineRule rule;
        // Additions first (photo 2/1, phone 3/1), then the update 4/2, and the deletion 3/3 last;
        // the untouched nickname gives no change.
        QCOMPARE(describe(form.getChanges(&rule, source)), QStringLiteral("2/1 3/1 4/2 3/3"));

        // A default contact opens the dialog in add mode.
        const pim::_Contact empty;
        EditContactForm fresh(&empty, nullptr);
        QCOMPARE(fresh.windowTitle(), QStringLiteral("Add New Contact"));
        fresh.editor()->nameEdit.last->setText(QStringLiteral("Lee"));
        // With only a last name, the name alone is listed as added.
        QCOMPARE(describe(fresh.getChanges(&rule, empty)), QStringLiteral("1/1"));
        fresh.editor()->notesEdit.notes->setPlainText(QStringLiteral("hi"));
        click(fresh.editor()->phoneEditor->findChildren<QToolButton *>().first()); // left empty
        // The note is added too; the empty phone row is left out.
        QCOMPARE(describe(fresh.getChanges(&rule, empty)), QStringLiteral("1/1 9/1"));
    }

    void saveChecks_data()
    {
        QTest::addColumn<QString>("fields"); // prefix|first|middle|last|suffix|company
        QTest::addColumn<bool>("newContact");
        QTest::addColumn<QString>("warning"); // empty: accepted
        // Spaces and a middle name are not enough: the first or last name must be filled.
        QTest::newRow("blank names, other parts filled")
            << "Dr| |X| |Jr|" << false << "First name or Last name can't be blank.";
        QTest::newRow("company alone") << "|||||Corner Bakery" << false << "";
        QTest::newRow("last name alone") << "|||Lee||" << true << "";
        // The taken-name check ignores case and surrounding spaces, and the warning shows the
        // trimmed name.
        QTest::newRow("name taken, any case")
            << "||| ANN LEE ||" << true << "Contact ANN LEE has already existed.";
        // Without a database, as for an edit, the taken name is not checked.
        QTest::newRow("taken name kept when editing") << "|Ann||Lee||" << false << "";
        // The name in the warning is escaped, so markup shows as text.
        QTest::newRow("markup in a taken name")
            << "|<b>||X||" << true << "Contact &lt;b&gt; X has already existed.";
    }

    void saveChecks()
    {
        QFETCH(QString, fields);
        QFETCH(bool, newContact);
        QFETCH(QString, warning);
        // The file lives in the run's home and is reused across rows, so each name is inserted
        // only when it is absent.
        LocalContactsDb db(home.path() + QStringLiteral("/names.db"),
            QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
        for (const char *name : { "Ann Lee", "<b> X" }) {
            if (db.isContactBaseExist(QString::fromUtf8(name)))
                continue;
            pim::_Contact c(0, QString(), QString::fromUtf8(name));
            db.insertContactBase(c);
        }
        const pim::_Contact empty;
        // The database goes to the form only for a new contact.
        EditContactForm form(&empty, newContact ? &db : nullptr);
        const QStringList parts = fields.split(QLatin1Char('|'));
        ContactEditor *e = form.editor();
        e->nameEdit.prefix->setText(parts[0]);
        e->nameEdit.first->setText(parts[1]);
        e->nameEdit.middle->setText(parts[2]);
        e->nameEdit.last->setText(parts[3]);
        e->nameEdit.suffix->setText(parts[4]);
        e->orgEdit.company->setText(parts[5]);
        // A warning keeps the dialog open, so accepted stays at 0.
        QSignalSpy accepted(&form, &QDialog::accepted);
        click(form.findChild<QPushButton *>(QStringLiteral("btnSave")));
        const QList<MessageBoxSeam::Box> shown = MessageBoxSeam::takeShown();
        QCOMPARE(accepted.count(), warning.isEmpty() ? 1 : 0);
        QCOMPARE(shown.size(), warning.isEmpty() ? 0 : 1);
        if (!warning.isEmpty()) {
            QCOMPARE(shown.first().icon, QMessageBox::Warning);
            QCOMPARE(shown.first().text, warning);
        }
    }

    // The name lookup failing keeps the dialog open with the error; Escape and keypad Enter do
    // nothing; the cancel question decides.
    void failuresAndKeys()
    {
        const QString broken = home.path() + QStringLiteral("/broken.db");
        // 4096 bytes of x are no valid database, so the name lookup on save fails.
        writeFile(broken, QByteArray(4096, 'x'));
        LocalContactsDb db(broken, QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
        const pim::_Contact empty;
        EditContactForm form(&empty, &db);
        form.editor()->nameEdit.last->setText(QStringLiteral("Lee"));
        QSignalSpy accepted(&form, &QDialog::accepted);
        QSignalSpy finished(&form, &QDialog::finished);
        click(form.findChild<QPushButton *>(QStringLiteral("btnSave")));
        QCOMPARE(accepted.count(), 0);
        const QList<MessageBoxSeam::Box> shown = MessageBoxSeam::takeShown();
        QCOMPARE(shown.size(), 1);
        // A critical box reports the failure, not the taken-name warning.
        QCOMPARE(shown.first().icon, QMessageBox::Critical);

        // Shown so the key events reach the dialog.
        form.show();
        QTest::keyClick(&form, Qt::Key_Escape);
        QTest::keyClick(&form, Qt::Key_Enter, Qt::KeypadModifier);
        // Neither key closed the dialog.
        QCOMPARE(finished.count(), 0);
        QVERIFY(form.isVisible());

        // Answering No to the cancel question keeps the dialog open; Yes closes it with result 0.
        MessageBoxSeam::setNextAnswer(QMessageBox::No);
        click(form.findChild<QPushButton *>(QStringLiteral("btnCancel")));
        QCOMPARE(finished.count(), 0);
        MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
        click(form.findChild<QPushButton *>(QStringLiteral("btnCancel")));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(form.result(), 0);
        // Both presses recorded a box; the first is the cancel question.
        QCOMPARE(MessageBoxSeam::takeShown().first().text, QStringLiteral("Discard the editing?"));
    }

    void typeBoxes_data()
    {
        QTest::addColumn<QString>("typed"); // null: leave the row as added
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("label");
        // A new row's type reads back as code 2 with no label.
        QTest::newRow("as added") << QString() << 2 << "";
        QTest::newRow("a label of the map") << "Work" << 3 << "";
        // Labels are trimmed before they are looked up.
        QTest::newRow("blanks around a label") << "  Pager " << 6 << "";
        // The lookup is case-sensitive, so text matching no label is stored as code 0 with the
        // text as its label.
        QTest::newRow("other case is custom") << "work" << 0 << "work";
        // Cleared text gives code 0 and no label.
        QTest::newRow("cleared") << "" << 0 << "";
        QTest::newRow("markup stays text") << "<b>Car</b>" << 0 << "<b>Car</b>";
    }

    // Rows the user adds: what the type box reads back.
    void typeBoxes()
    {
        QFETCH(QString, typed);
        QFETCH(int, code);
        QFETCH(QString, label);
        ContactEditor editor;
        click(editor.phoneEditor->findChildren<QToolButton *>().first());
        if (!typed.isNull())
            editor.phoneEditor->items.first().typeBox->setEditText(typed);
        // Arguments are the type key, the label key and the value key, as the checks below read
        // them.
        const QList<pim::Entity> list = editor.phoneEditor->toEntityList(
            QStringLiteral("data2"), QStringLiteral("data3"), QStringLiteral("data1"));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().values.value("data2").toInt(), code);
        QCOMPARE(list.first().values.value("data3").toString(), label);
        QCOMPARE(list.first().values.value("data1").toString(), QString());
        // Added rows have no row id.
        QCOMPARE(list.first().id, quint64(0));
    }

    // Removing a middle row and adding one: the rows keep their order and the new one comes last
    // in a grid row of its own; added dates are today at midnight; an address gives its lines.
    void rowsAndDefaults()
    {
        // Phones a, b and c get row ids 102 to 104 from stored; one im row has a custom protocol
        // name and the other has none.
        const pim::_Contact source = stored("X|1:2=X|3:1=a|3:1=b|3:1=c|8:1=u,2=#1,5=#4,6=Chat|8:1=v,5=#4");
        ContactEditor editor;
        editor.fillContact(&source);
        // Removes b, the middle phone.
        click(editor.phoneEditor->items[1].removeButton);
        click(editor.phoneEditor->findChildren<QToolButton *>().first());
        const QList<pim::Entity> phones = editor.phoneEditor->toEntityList(
            QStringLiteral("data2"), QStringLiteral("data3"), QStringLiteral("data1"));
        QStringList values;
        for (const pim::Entity &p : phones)
            values << p.values.value("data1").toString() + QLatin1Char('#') + QString::number(p.id);
        // Order is kept, b is gone, and the new row comes last with id 0 and an empty value.
        QCOMPARE(values, QStringList({ "a#102", "c#104", "#0" }));
        // row starts at -1 so a widget missing from the layout fails the comparison; span receives
        // both spans and is not checked.
        int row = -1, column, span;
        editor.phoneEditor->layout->getItemPosition(
            editor.phoneEditor->layout->indexOf(editor.phoneEditor->items.last().valueEdit), &row, &column,
            &span, &span);
        QCOMPARE(row, 4);
        // The custom protocol name is shown over the code's item.
        QCOMPARE(editor.imEditor->items[0].protocolBox->currentText(), QStringLiteral("Chat"));
        // Without a custom name, the box shows the code's own item.
        QCOMPARE(editor.imEditor->items[1].protocolBox->currentText(), QStringLiteral("Skype"));

        // A new date row holds today at midnight in ISO form, with type code 3.
        click(editor.dateEditor->findChildren<QToolButton *>().first());
        const QList<pim::Entity> dates = editor.dateEditor->toEntityList(
            QStringLiteral("data2"), QStringLiteral("data3"), QStringLiteral("data1"));
        QCOMPARE(dates.first().values.value("data1").toString(),
            QDateTime(QDate::currentDate(), QTime(0, 0)).toString(Qt::ISODate));
        QCOMPARE(dates.first().values.value("data2").toInt(), 3);

        click(editor.addressEditor->findChildren<QToolButton *>().first());
        editor.addressEditor->items[0].cityEdit->setText(QStringLiteral(" Bath "));
        editor.addressEditor->items[0].countryEdit->setText(QStringLiteral("UK"));
        const pim::Entity address = editor.addressEditor->toEntityList().first();
        // data1 joins the filled lines, here the city then the country; data7 holds the trimmed
        // city, and a new address has type 1.
        QCOMPARE(address.values.value("data1").toString(), QStringLiteral("Bath\nUK"));
        QCOMPARE(address.values.value("data7").toString(), QStringLiteral("Bath"));
        QCOMPARE(address.values.value("data2").toInt(), 1);

        // Always removes the first row, as many times as there are rows, so the list ends up
        // empty.
        for (int i = editor.phoneEditor->items.size(); i > 0; --i)
            click(editor.phoneEditor->items.first().removeButton);
        QVERIFY(editor.phoneEditor
                    ->toEntityList(QStringLiteral("data2"), QStringLiteral("data3"), QStringLiteral("data1"))
                    .isEmpty());
    }
};

QTEST_MAIN(TestContactEditor)
#include "tst_contacteditor.moc"
