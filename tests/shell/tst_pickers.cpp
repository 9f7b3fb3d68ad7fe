/*
 * Qt Test cases for the picker dialogs: data-source selection, local database selection,
 * multi-selection file dialog, and the FileDialog wrapper with its folder remembered per kind.
 * Modal dialogs are driven through whenShown, which schedules steps to run inside the event loop
 * that exec starts. MessageBoxSeam records message boxes instead of showing them; init clears it
 * and queues Ok answers before each case, and shownTexts reads back what was recorded.
 * FileDialogSeam answers file dialogs from queued values and records each request, so a test can
 * check which directory a dialog would have opened in. The TemporaryHome member keeps the data
 * folder under a temporary path for the whole process.
 */
#include "common/TestSupport.h"
#include "foundation/DataFolders.h"
#include "resources/Resources.h"
#include "shell/DataSourceSelForm.h"
#include "shell/FileDialog.h"
#include "shell/LocalDbSelForm.h"
#include "shell/MultiSelFileDialog.h"
#include "shell/Tips.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

QPushButton *button(QWidget *form, const char *name)
{
    // Returns null if the form has no push button with that object name.
    return form->findChild<QPushButton *>(QLatin1String(name));
}

// Runs `steps` on the dialog once its modal loop is running.
template <typename Dialog> void whenShown(QObject *context, std::function<void(Dialog *)> steps)
{
    // A zero-delay timer fires only once control reaches an event loop, here the modal loop of
    // exec or execSel. This is why whenShown must be called before exec, not after. The test
    // object serves as context, so the timer is dropped if that object is destroyed.
    QTimer::singleShot(0, context, [steps] {
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        // On failure QVERIFY returns from the lambda only, so the remaining steps are skipped and
        // the checks after exec see the outcome.
        QVERIFY(dialog);
        steps(dialog);
    });
}

QStringList shownTexts()
{
    QStringList texts;
    // Reads the text of each box the seam recorded, in the order takeShown gives them.
    for (const auto &box : MessageBoxSeam::takeShown())
        texts << box.text;
    return texts;
}

} // namespace

class TestPickers : public QObject {
    Q_OBJECT
    // The data folder is worked out once per process: one home for every case.
    testsupport::TemporaryHome m_home;

private slots:
    void initTestCase()
    {
        tr_initResources();
        // Enabled once for the whole run, so warnings never block a case in a real modal box.
        MessageBoxSeam::enable();
    }

    void init()
    {
        MessageBoxSeam::clear();
        // Four queued Ok answers are more than any single case here triggers.
        for (int i = 0; i < 4; ++i)
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    }

    // steps: "ok" presses Confirm, "close" presses Cancel, a digit chooses that entry.
    void dataSource_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("warnings");
        QTest::addColumn<int>("chosen"); // -1: null

        QTest::newRow("one item, confirmed at once") << 1 << QStringList { "ok" } << 0 << 0;
        // Nothing is preselected with two items, so the first Confirm warns. Choosing entry 1 and
        // confirming again then returns the second device.
        QTest::newRow("two items, none chosen") << 2 << QStringList { "ok", "1", "ok" } << 1 << 1;
        // Choosing an entry and then cancelling gives null and no warning.
        QTest::newRow("two items, cancelled") << 2 << QStringList { "0", "close" } << 0 << -1;
        // With an empty list, Confirm warns and Cancel then returns null.
        QTest::newRow("no items") << 0 << QStringList { "ok", "close" } << 1 << -1;
    }

    void dataSource()
    {
        QFETCH(int, items);
        QFETCH(QStringList, steps);
        QFETCH(int, warnings);
        QFETCH(int, chosen);

        // The item pointers serve as identities: execSel hands back the one chosen, so the test
        // compares addresses. The array size limits items to two.
        int devices[2] = { 0, 0 };
        QList<DataSourceSelForm::_SelItem> list;
        for (int i = 0; i < items; ++i)
            list.append(
                { QStringLiteral(":res/iphone.png"), QStringLiteral("Phone %1").arg(i), &devices[i] });

        DataSourceSelForm form(nullptr);
        // Starting at -2 separates "steps never ran" from the -1 that means nothing is selected.
        int preselected = -2;
        whenShown<DataSourceSelForm>(this, [&](DataSourceSelForm *dialog) {
            auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("cbDevice"));
            preselected = combo->currentIndex();
            for (const QString &step : steps) {
                if (step == QLatin1String("ok"))
                    QTest::mouseClick(button(dialog, "btnOK"), Qt::LeftButton);
                else if (step == QLatin1String("close"))
                    QTest::mouseClick(button(dialog, "btnClose"), Qt::LeftButton);
                else
                    combo->setCurrentIndex(step.toInt());
            }
        });
        void *result = form.execSel(QStringLiteral("IDS_SEL_ONE_IOS_DEVICE"), list);
        QCOMPARE(result, chosen < 0 ? nullptr : static_cast<void *>(&devices[chosen]));
        // A single item is preselected (index 0). With two items or none, the index is -1.
        QCOMPARE(preselected, items > 1 ? -1 : (items == 1 ? 0 : -1));
        const QStringList texts = shownTexts();
        QCOMPARE(texts.size(), warnings);
        for (const QString &text : texts)
            QCOMPARE(text, QStringLiteral("IDS_PLEASE_SELECT_ONE_DATASOURCE"));
    }

    // Names wider than the box are elided to it, whole in the tool tip; the form keeps its size.
    void dataSourceLongNames_data()
    {
        QTest::addColumn<QString>("name");
        // Two hundred wide letters far exceed the box width and force eliding.
        QTest::newRow("200 characters") << QString(200, QLatin1Char('W'));
        QTest::newRow("58 characters")
            << QStringLiteral("Ada's iPhone with a name that goes on and on until it ends");
        QTest::newRow("short") << QStringLiteral("Ada's iPhone");
    }
    void dataSourceLongNames()
    {
        QFETCH(QString, name);
        int device = 0;
        DataSourceSelForm form(nullptr);
        // The size is taken before exec so the later check shows that a long name did not grow the
        // form.
        const QSize size = form.size();
        QString shown, tip;
        int room = 0, advance = 0;
        whenShown<DataSourceSelForm>(this, [&](DataSourceSelForm *dialog) {
            auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("cbDevice"));
            shown = combo->itemText(0);
            tip = combo->itemData(0, Qt::ToolTipRole).toString();
            room = combo->width();
            // The displayed text width plus the icon width must fit inside the combo box.
            advance = combo->fontMetrics().horizontalAdvance(shown) + combo->iconSize().width();
            QTest::mouseClick(button(dialog, "btnOK"), Qt::LeftButton);
        });
        QCOMPARE(form.execSel(QStringLiteral("IDS_SEL_ONE_IOS_DEVICE"),
                     { { QStringLiteral(":res/iphone.png"), name, &device } }),
            static_cast<void *>(&device));
        QCOMPARE(form.size(), size);
        QCOMPARE(tip, name);
        QVERIFY2(advance < room, qPrintable(shown));
        // Names under 20 characters must appear whole. A longer name that fits may also stay
        // whole; if it is cut, it must end in the ellipsis character and otherwise be a prefix of
        // the name.
        if (name.size() < 20)
            QCOMPARE(shown, name);
        else if (shown != name)
            QVERIFY2(shown.endsWith(QChar(0x2026)) && name.startsWith(shown.chopped(1)), qPrintable(shown));
    }

    // Existing databases are "Work" and "Old Phone". `typed` goes into the edit field; "#n" chooses
    // entry n of the list instead.
    void localDbNames_data()
    {
        QTest::addColumn<QString>("defaultName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("folder"); // empty: refused
        QTest::addColumn<QString>("warning");

        const QString empty = QStringLiteral("IDS_PLEASE_SELECT_DATABASE_OR_INPUT_NEW_NAME");
        const QString invalid = QStringLiteral("IDS_INVALID_LOCALDB_NAME");
        QTest::newRow("new name") << QString() << "Archive 2024"
                                  << "Archive 2024" << QString();
        QTest::newRow("existing name") << QString() << "Work"
                                       << "Work" << QString();
        // Surrounding spaces and the tab are trimmed, so the name matches the existing "Old
        // Phone".
        QTest::newRow("blanks around") << QString() << "  Old Phone \t"
                                       << "Old Phone" << QString();
        QTest::newRow("non-ASCII") << QString() << "Téléphone 電話"
                                   << "Téléphone 電話" << QString();
        QTest::newRow("default kept") << "Work" << QString() << "Work" << QString();
        // A name differing only in case resolves to the existing folder's own spelling.
        QTest::newRow("other case means the same one") << QString() << "WORK"
                                                       << "Work" << QString();
        QTest::newRow("nothing") << QString() << QString() << QString() << empty;
        QTest::newRow("blanks only") << QString() << "   " << QString() << empty;
        // Index 0 is the empty first item of the list.
        QTest::newRow("empty first entry") << QString() << "#0" << QString() << empty;
        // The marker "?" is replaced later by whatever the combo box shows at index 1, because the
        // list order comes from the form.
        QTest::newRow("list entry") << QString() << "#1"
                                    << "?" << QString();
        QTest::newRow("dot") << QString() << "." << QString() << invalid;
        QTest::newRow("dot dot") << QString() << " .. " << QString() << invalid;
        // Only a name that is wholly "." or ".." is refused; dots inside a longer name are kept.
        QTest::newRow("dots inside stay") << QString() << "a..b"
                                          << "a..b" << QString();
        const char *bad[]
            = { "a/b", "a\\b", "a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a\nb", "a\rb", "a\tb" };
        // Row titles escape the control characters so that each title stays on one readable line.
        for (const char *name : bad)
            QTest::newRow(qPrintable(QStringLiteral("refused %1")
                                         .arg(QString::fromUtf8(name)
                                                  .replace(QLatin1Char('\n'), QLatin1String("\\n"))
                                                  .replace(QLatin1Char('\r'), QLatin1String("\\r"))
                                                  .replace(QLatin1Char('\t'), QLatin1String("\\t")))))
                << QString() << QString::fromUtf8(name) << QString() << invalid;
    }

    void localDbNames()
    {
        QFETCH(QString, defaultName);
        QFETCH(QString, typed);
        QFETCH(QString, folder);
        QFETCH(QString, warning);

        const QDir root = g_localDbDir();
        // The check that root lies under the temporary home comes before anything inside it is
        // deleted.
        QVERIFY(root.absolutePath().startsWith(m_home.path()));
        // Each row starts with exactly the two folders "Work" and "Old Phone".
        for (const QString &entry : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QVERIFY(QDir(root.filePath(entry)).removeRecursively());
        QVERIFY(root.mkpath(QStringLiteral("Work")));
        QVERIFY(root.mkpath(QStringLiteral("Old Phone")));
        // This snapshot lets refused rows prove that no folder was created.
        const QStringList before = root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        LocalDbSelForm form(nullptr, defaultName);
        auto *combo = form.findChild<QComboBox *>(QStringLiteral("cbLocalDbNames"));
        // Three entries are the empty first item plus the two folders. Nothing is selected even
        // when a default name is given; the "default kept" row shows the default still wins when
        // nothing is typed.
        QCOMPARE(combo->count(), 3);
        QCOMPARE(combo->itemText(0), QString());
        QCOMPARE(combo->currentIndex(), -1);
        if (folder == QLatin1String("?"))
            folder = combo->itemText(1);
        whenShown<LocalDbSelForm>(this, [&](LocalDbSelForm *dialog) {
            // A null typed value leaves the field untouched, whereas blanks are typed in as they
            // are.
            if (typed.startsWith(QLatin1Char('#')))
                combo->setCurrentIndex(typed.mid(1).toInt());
            else if (!typed.isNull())
                combo->setEditText(typed);
            QTest::mouseClick(button(dialog, "btnOK"), Qt::LeftButton);
            // A refused name leaves the dialog open after its warning, so Cancel closes it and
            // exec returns 0.
            if (dialog->isVisible())
                QTest::mouseClick(button(dialog, "btnClose"), Qt::LeftButton);
        });
        const int result = form.exec();

        const QStringList texts = shownTexts();
        // For a refused name, the dialog returns 0, shows exactly one warning and leaves the root
        // unchanged.
        if (folder.isEmpty()) {
            QCOMPARE(result, 0);
            QCOMPARE(texts, QStringList(warning));
            QCOMPARE(root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        } else {
            QCOMPARE(result, 1);
            QVERIFY(texts.isEmpty());
            // For an accepted name, chosenDir points at the expected folder under root and that
            // folder exists, including for a new name.
            QCOMPARE(form.chosenDir.absolutePath(), root.absoluteFilePath(folder));
            QVERIFY(form.chosenDir.exists());
        }
    }

    // Two folders and a file chosen together come back as three paths.
    void multiSelection()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("photos")));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("music")));
        QFile file(dir.filePath(QStringLiteral("notes.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        MultiSelFileDialog dialog(nullptr);
        dialog.setDirectory(dir.path());
        whenShown<MultiSelFileDialog>(this, [&](MultiSelFileDialog *shown) {
            auto *list = shown->findChild<QListView *>(QStringLiteral("listView"));
            auto *model = qobject_cast<QFileSystemModel *>(list->model());
            // QFileSystemModel fills in its rows asynchronously, so QTRY_COMPARE keeps polling
            // until all three entries appear.
            QTRY_COMPARE(model->rowCount(list->rootIndex()), 3);
            list->selectAll();
            auto *buttons = shown->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
            // Rejecting the dialog if it is still open ensures exec returns; the check that
            // follows then fails.
            if (shown->isVisible())
                shown->reject();
        });
        QCOMPARE(dialog.exec(), 1);
        QStringList chosen = dialog.selectedFiles();
        // The paths are sorted before comparing, so the order of the selection does not matter.
        chosen.sort();
        QCOMPARE(chosen,
            QStringList({ dir.filePath("music"), dir.filePath("notes.txt"), dir.filePath("photos") }));
    }

    // A dialog of one kind opens where the last one of that kind was confirmed, for a save where the
    // last save of that kind succeeded (kept in the settings file); a cancel or a failed save changes
    // nothing, other kinds keep their own folder, a folder since removed is passed over.
    void lastFolderByKind_data()
    {
        QTest::addColumn<bool>("save"); // a save dialog, otherwise a folder dialog
        QTest::newRow("save") << true;
        QTest::newRow("folder") << false;
    }

    void lastFolderByKind()
    {
        QFETCH(bool, save);

        const QDir home(m_home.path());
        // The two data rows use different folder names, so each row works on fresh folders.
        const QString first = home.filePath(QStringLiteral("%1-first").arg(save));
        const QString other = home.filePath(QStringLiteral("%1-other").arg(save));
        QVERIFY(QDir().mkpath(first) && QDir().mkpath(other));
        const QString kind = save ? QStringLiteral("notesExportTest") : QStringLiteral("photosExtractTest");
        const QString otherKind = kind + QStringLiteral("Other");
        // A save dialog proposes a file path under home; a folder dialog proposes home itself.
        const QString proposed = save ? home.filePath(QStringLiteral("notes-1")) : home.path();
        // The caller reports a save that succeeded; a folder dialog's answer is enough.
        const auto ask = [&](const QString &which, const QString &answer, bool saved = true) {
            FileDialogSeam::setNextFileName(answer);
            if (save) {
                // A folder is remembered only when the dialog returned a name and the caller
                // reports that the save succeeded.
                if (!FileDialog::getSaveFileName(which, nullptr, QString(), proposed).isEmpty() && saved)
                    FileDialog::rememberSaved(which, answer);
            } else {
                FileDialog::getExistingDirectory(which, nullptr, QString(), proposed);
            }
            // The result is the directory of the first recorded request. If no request was
            // recorded, value(0) gives a default request with an empty directory.
            return FileDialogSeam::takeRequests().value(0).dir;
        };
        // This gives the expected starting point. For a save, the proposed file name notes-1 is
        // joined to the remembered folder; for a folder dialog, it is the folder itself.
        const auto in = [&](const QString &folder) {
            return save ? QDir(folder).filePath(QStringLiteral("notes-1")) : folder;
        };
        const QString confirmed = save ? QDir(first).filePath(QStringLiteral("mine.txt")) : first;

        FileDialogSeam::enable();
        FileDialogSeam::clear();
        if (save) {
            // Neither a failed save nor a cancel (empty answer) records anything, so the dialog
            // still opens at the proposed location.
            QCOMPARE(ask(kind, QDir(other).filePath(QStringLiteral("failed.txt")), false), proposed);
            QCOMPARE(ask(kind, QString()), proposed);
        }
        // The first confirmation still opens at the proposed location; only the asks after it
        // start in the first folder.
        QCOMPARE(ask(kind, confirmed), proposed);
        QCOMPARE(ask(kind, QString()), in(first));
        if (save)
            QCOMPARE(ask(kind, QDir(other).filePath(QStringLiteral("failed.txt")), false), in(first));
        QCOMPARE(ask(kind, QString()), in(first));
        // The other kind has nothing remembered yet, so it opens at the proposed location whatever
        // this kind holds.
        QCOMPARE(ask(otherKind, save ? QDir(other).filePath(QStringLiteral("x")) : other), proposed);
        QCOMPARE(ask(kind, QString()), in(first));
        QCOMPARE(ask(otherKind, QString()), in(other));
        QVERIFY(QDir(first).removeRecursively());
        // With the first folder removed, the dialog falls back to the proposed location.
        QCOMPARE(ask(kind, QString()), proposed);
        FileDialogSeam::enable(false);
    }

    void fileDialogSeam()
    {
        FileDialogSeam::enable();
        // Queued answers: a file name with its selected filter for the save dialog, an empty
        // folder (a cancel), and two names for the multi-selection dialog.
        FileDialogSeam::setNextFileName(QStringLiteral("/tmp/x.csv"), QStringLiteral("CSV Files(*.csv)"));
        FileDialogSeam::setNextFolder(QString());
        FileDialogSeam::setNextFileNames({ QStringLiteral("/a"), QStringLiteral("/b") });
        QString filter;
        QCOMPARE(FileDialog::getSaveFileName(nullptr, QStringLiteral("Save"), QStringLiteral("/home/x"),
                     QStringLiteral("VCard Files(*.vcf);;CSV Files(*.csv)"), &filter),
            QStringLiteral("/tmp/x.csv"));
        // The selected-filter out parameter receives the queued filter.
        QCOMPARE(filter, QStringLiteral("CSV Files(*.csv)"));
        QCOMPARE(FileDialog::getExistingDirectory(nullptr, QString(), QStringLiteral("/home/x")), QString());
        MultiSelFileDialog dialog(nullptr);
        // The seam answers this exec from the queued names without showing the dialog.
        QCOMPARE(dialog.exec(), 1);
        QCOMPARE(dialog.selectedFiles(), QStringList({ QStringLiteral("/a"), QStringLiteral("/b") }));
        // With nothing queued, the call returns empty but is still recorded as the fourth request.
        QCOMPARE(FileDialog::getOpenFileName(nullptr, QString(), QString()), QString()); // nothing queued
        const auto requests = FileDialogSeam::takeRequests();
        // The requests are read back in call order: save, folder, multi and open.
        QCOMPARE(requests.size(), 4);
        QCOMPARE(requests[0].kind, QStringLiteral("save"));
        QCOMPARE(requests[0].dir, QStringLiteral("/home/x"));
        QCOMPARE(requests[1].kind, QStringLiteral("folder"));
        QCOMPARE(requests[2].kind, QStringLiteral("multi"));
        FileDialogSeam::enable(false);
    }
};

QTEST_MAIN(TestPickers)
#include "tst_pickers.moc"
