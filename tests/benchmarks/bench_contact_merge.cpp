// Merges generated contacts (name, two phones, e-mail, address, note, organization; one in ten
// with a photo) into an empty contacts archive in one transaction, then the same list again into
// the filled archive, where every contact is found and nothing is written. Prints the processor
// and wall times of both.
// --count changes the default of 10000; with --nameless the contacts have no name (company cards,
// found again by what they hold). With --shapes the archive takes --count nameless cards of each of
// four shapes (a job title only, a photo only, an organization only, nothing; nothing last, so that
// a lookup that compares every nameless contact meets it last), then each shape's cards are merged
// again on their own: the processor time of each shows whether finding one grows with how many
// nameless contacts the archive holds.

#include "BenchPairs.h"
#include "contacts/LocalContactsDb.h"
#include "resources/Resources.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

namespace {

QList<pim::_Contact> generate(int count, bool nameless)
{
    QList<pim::_Contact> list;
    for (int i = 0; i < count; ++i) {
        const QString first = QStringLiteral("Given%1").arg(i);
        const QString last = QStringLiteral("Family%1").arg(i % 997);
        pim::Entity name;
        name.values.insert(QStringLiteral("data2"), first);
        name.values.insert(QStringLiteral("data3"), last);
        name.values.insert(QStringLiteral("data1"), name.fullName());
        pim::_Contact c(0, QString(), nameless ? QString() : name.fullName());
        if (!nameless)
            c.entities[pim::ENTITY_NAME] << name;
        for (int p = 0; p < 2; ++p) {
            pim::Entity phone;
            phone.values.insert(QStringLiteral("data1"),
                QStringLiteral("+1 555 %1%2").arg(i, 6, 10, QLatin1Char('0')).arg(p));
            phone.values.insert(QStringLiteral("data2"), p == 0 ? 2 : 1);
            c.entities[pim::ENTITY_PHONE] << phone;
        }
        pim::Entity mail;
        mail.values.insert(QStringLiteral("data1"), QString(first + QStringLiteral("@example.org")));
        mail.values.insert(QStringLiteral("data2"), 1);
        c.entities[pim::ENTITY_EMAIL] << mail;
        pim::Entity addr;
        addr.values.insert(QStringLiteral("data4"), QStringLiteral("%1 Main Street").arg(i));
        addr.values.insert(QStringLiteral("data7"), QStringLiteral("Springfield"));
        addr.values.insert(QStringLiteral("data9"), QString::number(10000 + i));
        addr.values.insert(QStringLiteral("data1"), addr.formattedAddr());
        addr.values.insert(QStringLiteral("data2"), 1);
        c.entities[pim::ENTITY_ADDRESS] << addr;
        pim::Entity note;
        note.values.insert(
            QStringLiteral("data1"), QStringLiteral("Met at the conference in %1.").arg(2000 + i % 20));
        c.entities[pim::ENTITY_NOTE] << note;
        pim::Entity org;
        org.values.insert(QStringLiteral("data1"), QStringLiteral("Company %1").arg(i % 50));
        org.values.insert(QStringLiteral("data4"), QStringLiteral("Engineer"));
        c.entities[pim::ENTITY_ORG] << org;
        if (i % 10 == 0) {
            pim::Entity photo;
            photo.values.insert(QStringLiteral("data15"), QByteArray(20000, char(i)));
            c.entities[pim::ENTITY_PHOTO] << photo;
        }
        list << c;
    }
    return list;
}

const char *const kShapes[] = { "job title", "photo", "organization", "nothing" };

// A card without a name holding one value of the shape, told apart from the others by i.
QList<pim::_Contact> generateShape(int count, const QString &shape)
{
    QList<pim::_Contact> list;
    for (int i = 0; i < count; ++i) {
        pim::_Contact c;
        if (shape == QLatin1String("job title") || shape == QLatin1String("organization")) {
            pim::Entity org;
            org.values.insert(
                shape == QLatin1String("job title") ? QStringLiteral("data4") : QStringLiteral("data1"),
                QStringLiteral("%1 %2").arg(shape).arg(i));
            c.entities[pim::ENTITY_ORG] << org;
        } else if (shape == QLatin1String("photo")) {
            pim::Entity photo;
            photo.values.insert(
                QStringLiteral("data15"), QByteArray(QByteArray(2000, 'p') + QByteArray::number(i)));
            c.entities[pim::ENTITY_PHOTO] << photo;
        }
        list << c;
    }
    return list;
}

double mergeAll(LocalContactsDb &archive, const QList<pim::_Contact> &list, int &existing)
{
    QElapsedTimer timer;
    timer.start();
    existing = 0;
    archive.beginEdit();
    for (const pim::_Contact &c : list) {
        pim::_Contact stored;
        bool existed = false;
        archive.combineContact(c, stored, existed);
        existing += existed ? 1 : 0;
    }
    archive.endEdit(true);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    tr_initResources();
    int count = 10000;
    bool nameless = false;
    bool shapes = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc)
            count = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--nameless") == 0)
            nameless = true;
        else if (std::strcmp(argv[i], "--shapes") == 0)
            shapes = true;
    }
    bench::printLoadAverage();
    QTemporaryDir dir;
    if (shapes) {
        LocalContactsDb archive(dir.filePath(QStringLiteral("contacts.db")),
            QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
        QList<QList<pim::_Contact>> lists;
        int existing = 0;
        for (const char *shape : kShapes) {
            lists << generateShape(count, QString::fromLatin1(shape));
            mergeAll(archive, lists.last(), existing);
        }
        std::printf("nameless contacts stored: %lld\n", static_cast<long long>(archive.total()));
        for (int s = 0; s < lists.size(); ++s) {
            const double processor = bench::processorMs();
            const double wall = mergeAll(archive, lists[s], existing);
            std::printf("%d nameless cards holding %s again: %.0f ms processor, %.0f ms (%d found)\n", count,
                kShapes[s], bench::processorMs() - processor, wall, existing);
        }
        return 0;
    }
    const QList<pim::_Contact> list = generate(count, nameless);
    LocalContactsDb archive(dir.filePath(QStringLiteral("contacts.db")),
        QSharedPointer<AbsContactCombineRule>(new LocalDbCombineRule));
    int existing = 0;
    double processor = bench::processorMs();
    const double empty = mergeAll(archive, list, existing);
    std::printf("merge of %d%s contacts into an empty archive: %.0f ms processor, %.0f ms (%d found)\n",
        count, nameless ? " nameless" : "", bench::processorMs() - processor, empty, existing);
    processor = bench::processorMs();
    const double again = mergeAll(archive, list, existing);
    std::printf("same contacts again into the filled archive: %.0f ms processor, %.0f ms (%d found)\n",
        bench::processorMs() - processor, again, existing);
    std::printf("contacts stored: %lld\n", static_cast<long long>(archive.total()));
    return 0;
}
