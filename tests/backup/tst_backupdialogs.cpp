// The backup chooser on a temporary home with generated backups, and the password dialog driven
// through its buttons, with the message boxes and the folder question answered by their seams.

#include "backup/BackupManifest.h"
#include "backup/ItemModelLoadBk.h"
#include "backup/LoadItunesBackupDlg.h"
#include "backup/PasscodeDlg.h"
#include "common/BackupGenerator.h"
#include "common/TestSupport.h"
#include "resources/Resources.h"
#include "shell/FileDialog.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTranslator>
#include <QTreeView>
#include <QtTest>
#include <memory>

using testsupport::writeFile;

namespace {

const QString kPassword = QStringLiteral("secret");

// Box texts are markup and include the header when a box has one; this is why expected texts
// holding a path are HTML-escaped or matched with contains.
QStringList boxTexts()
{
    QStringList texts;
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
        texts.append(box.text);
    return texts;
}

// The folder of each listed row, top to bottom.
QStringList rowFolders(LoadItunesBackupDlg &dialog)
{
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("listBackups"));
    QStringList folders;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        folders.append(QFileInfo(view->model()->index(row, 2).data().toString()).fileName());
    return folders;
}

QString currentFolder(LoadItunesBackupDlg &dialog)
{
    const QModelIndex current = dialog.findChild<QTreeView *>(QStringLiteral("listBackups"))->currentIndex();
    return current.isValid() ? QFileInfo(current.sibling(current.row(), 2).data().toString()).fileName()
                             : QString();
}

void press(QWidget &dialog, const char *button)
{
    // Emits pressed() without any mouse event, so only the handlers connected to that signal run,
    // and the widget need not be on screen.
    emit dialog.findChild<QPushButton *>(QString::fromLatin1(button))->pressed();
}

} // namespace

class TestBackupDialogs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void listsBackupsNewestFirst();
    void addOtherFolder_data();
    void addOtherFolder();
    void loadsChosenRow();
    void columnWidths();
    void emptyListWarns();
    void passwordDialog_data();
    void passwordDialog();

private:
    // Writes a generated backup into the home's backup folder (or elsewhere), dated by its
    // status file, which is what the summary's date then reads.
    void makeBackup(const QString &folder, const QDateTime &date, const QStringList &extra = QStringList());

    testsupport::TemporaryHome m_home;
    QTemporaryDir m_other;
    QTranslator m_translator;
    QString m_backups;
};

void TestBackupDialogs::makeBackup(const QString &folder, const QDateTime &date, const QStringList &extra)
{
    const QJsonObject desc { { "files",
        QJsonArray { QJsonObject {
            { "domain", "HomeDomain" }, { "path", "Library/SMS/sms.db" }, { "text", "sms" } } } } };
    QVERIFY(backupgen::write(folder, desc, extra));
    QFile status(folder + QStringLiteral("/Status.plist"));
    QVERIFY(status.open(QIODevice::ReadWrite));
    QVERIFY(status.setFileTime(date, QFileDevice::FileModificationTime));
}

void TestBackupDialogs::initTestCase()
{
    QVERIFY(m_home.isValid() && m_other.isValid());
    // All dates below are noon UTC; a fixed zone makes the local time they turn into the same on
    // every machine.
    testsupport::setTimeZone("UTC");
    tr_initResources();
    QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));
    QApplication::installTranslator(&m_translator);
    // With both seams enabled no box or folder chooser blocks: each box is recorded and answered
    // from the queue, and each folder question takes the folder set with setNextFolder.
    MessageBoxSeam::enable();
    FileDialogSeam::enable();
    // The empty-list warning builds its help link from this address, which emptyListWarns checks
    // character by character.
    WebSettings::setHomePage(QUrl(QStringLiteral("https://site.example")));

    m_backups = BackupManifest::iTunesBackupDirs().first().absolutePath();
    const auto day = [](int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(12, 0), Qt::UTC); };
    // Dates and names are chosen so that date order differs from name order once d-2021 or
    // elsewhere-2019 is added, which is how addOtherFolder tells the two orders apart.
    makeBackup(m_backups + QStringLiteral("/b-2020"), day(2020, 6, 1));
    makeBackup(m_backups + QStringLiteral("/a-2022-mbdb"), day(2022, 1, 1),
        { QStringLiteral("--ios-version"), QStringLiteral("9.3") });
    makeBackup(
        m_backups + QStringLiteral("/c-2018-encrypted"), day(2018, 3, 3), backupgen::passwordArgs(kPassword));
    // Only a summary: not offered by the listing, but it can be added by hand.
    makeBackup(m_backups + QStringLiteral("/d-2021-summary-only"), day(2021, 1, 1));
    // Without Manifest.db the listing skips the folder, yet the folder can still be added by hand.
    QVERIFY(QFile::remove(m_backups + QStringLiteral("/d-2021-summary-only/Manifest.db")));
    // A damaged summary: reported, the others still listed.
    makeBackup(m_backups + QStringLiteral("/e-broken <b>"), day(2019, 1, 1));
    writeFile(m_backups + QStringLiteral("/e-broken <b>/Manifest.plist"), "not a property list");
    // An empty folder produces neither a row nor a box when listing, but gives a "Cannot find" box
    // when it is added by hand.
    QDir(m_backups).mkdir(QStringLiteral("f-not-a-backup"));
    makeBackup(m_other.filePath(QStringLiteral("elsewhere-2019")), day(2019, 6, 6));
}

void TestBackupDialogs::init()
{
    // Each test starts with no queued answers, no recorded boxes and no recorded folder requests
    // from the one before.
    MessageBoxSeam::clear();
    FileDialogSeam::clear();
}

void TestBackupDialogs::listsBackupsNewestFirst()
{
    LoadItunesBackupDlg dialog;
    QCOMPARE(rowFolders(dialog), (QStringList { "a-2022-mbdb", "b-2020", "c-2018-encrypted" }));
    QCOMPARE(currentFolder(dialog), QString());
    const QStringList boxes = boxTexts();
    // One box for the damaged summary alone: the folder without a database and the empty folder
    // stay silent.
    QCOMPARE(boxes.size(), 1);
    // The expected path is escaped because box texts are markup: "<b>" shows up as "&lt;b&gt;".
    const QString broken = QString(m_backups + QStringLiteral("/e-broken <b>")).toHtmlEscaped();
    const QString expected
        = QStringLiteral("load %1 error. %1/Manifest.plist is damaged: it holds no property list.")
              .arg(broken);
    QVERIFY2(boxes.first().contains(expected), qPrintable(boxes.first()));
    QVERIFY(dialog.selectedBackup.isNull());
    // The row shows the device name with the folder, the date in the locale's short form, the folder.
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("listBackups"));
    // Reads the row's manifest through the model's node pointer so that the name column can be
    // compared with the manifest's own display name.
    const BackupManifest &top
        = *static_cast<ItemModelLoadBk::_BKItemNode *>(view->model()->index(0, 0).internalPointer())
               ->manifest;
    QCOMPARE(view->model()->index(0, 0).data().toString(), top.displayName);
    QCOMPARE(view->model()->index(0, 1).data().toString(),
        QLocale::system().toString(
            QDateTime(QDate(2022, 1, 1), QTime(12, 0), Qt::UTC).toLocalTime(), QLocale::ShortFormat));
}

void TestBackupDialogs::addOtherFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("box");
    const QStringList listed { "a-2022-mbdb", "b-2020", "c-2018-encrypted" };
    // BACKUPS and OTHER are placeholders that addOtherFolder expands to the temporary folders. The
    // 2021 summary lands between the 2022 and 2020 rows, not last as name order would put it, and
    // becomes the current row.
    QTest::newRow("summary only, in its date place")
        << "BACKUPS/d-2021-summary-only"
        << QStringList { "a-2022-mbdb", "d-2021-summary-only", "b-2020", "c-2018-encrypted" }
        << "d-2021-summary-only" << QString();
    QTest::newRow("another folder") << "OTHER/elsewhere-2019"
                                    << QStringList { "a-2022-mbdb", "b-2020", "elsewhere-2019",
                                           "c-2018-encrypted" }
                                    << "elsewhere-2019" << QString();
    QTest::newRow("listed already") << "BACKUPS/b-2020" << listed << QString()
                                    << "This iTunes Backup has been listed on the left.";
    // A null folder from the seam stands for a cancelled chooser: no box, no new row.
    QTest::newRow("chooser cancelled") << QString() << listed << QString() << QString();
    QTest::newRow("no summary")
        << "BACKUPS/f-not-a-backup" << listed << QString()
        << "load BACKUPS/f-not-a-backup error. Cannot find BACKUPS/f-not-a-backup/Manifest.plist";
}

void TestBackupDialogs::addOtherFolder()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, rows);
    QFETCH(QString, current);
    QFETCH(QString, box);
    const auto expand = [this](QString text) {
        return text.replace(QLatin1String("BACKUPS"), m_backups)
            .replace(QLatin1String("OTHER"), m_other.path());
    };
    LoadItunesBackupDlg dialog;
    // Building the dialog already reported the damaged summary; clearing here keeps only the boxes
    // caused by adding a folder.
    MessageBoxSeam::clear();
    FileDialogSeam::setNextFolder(expand(folder));
    // The link is activated directly, without a click, so the dialog needs no window on screen.
    emit dialog.findChild<QLabel *>(QStringLiteral("lbAddOther"))->linkActivated(QStringLiteral("#"));
    const QList<FileDialogSeam::Request> asked = FileDialogSeam::takeRequests();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().kind, QStringLiteral("folder"));
    // The folder chooser opens at the home folder, whatever was chosen before.
    QCOMPARE(asked.first().dir, QDir::homePath());
    QCOMPARE(rowFolders(dialog), rows);
    QCOMPARE(currentFolder(dialog), current);
    const QStringList boxes = boxTexts();
    if (box.isEmpty()) {
        QCOMPARE(boxes, QStringList());
    } else {
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().contains(expand(box)), qPrintable(boxes.first()));
    }
}

void TestBackupDialogs::loadsChosenRow()
{
    LoadItunesBackupDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    MessageBoxSeam::clear();
    // Load with no row selected warns and leaves the dialog open with no backup chosen.
    press(dialog, "btnLoad");
    QCOMPARE(boxTexts(), QStringList { "Need to select an iTunes Backup to continue." });
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.selectedBackup.isNull());

    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("listBackups"));
    // Row 1 is b-2020, the second newest backup. The click selects it and the double click accepts
    // the dialog.
    const QRect cell = view->visualRect(view->model()->index(1, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    QVERIFY(dialog.selectedBackup);
    QCOMPARE(dialog.selectedBackup->dir.dirName(), QStringLiteral("b-2020"));
    // The chosen backup's date is the status file's time set in initTestCase, noon UTC.
    QCOMPARE(dialog.selectedBackup->info.date, QDateTime(QDate(2020, 6, 1), QTime(12, 0), Qt::UTC));

    // Cancel gives 0 and no backup.
    LoadItunesBackupDlg other;
    other.show();
    view = other.findChild<QTreeView *>(QStringLiteral("listBackups"));
    // A current row does not matter: Cancel still gives Rejected and no backup.
    view->setCurrentIndex(view->model()->index(0, 0));
    press(other, "btnCancel");
    QCOMPARE(other.result(), int(QDialog::Rejected));
    QVERIFY(other.selectedBackup.isNull());
}

void TestBackupDialogs::columnWidths()
{
    LoadItunesBackupDlg dialog;
    dialog.show();
    dialog.resize(880, 400);
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The resize of a shown window can apply later, so the width is waited for before the columns
    // are read.
    QTRY_COMPARE(dialog.width(), 880);
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("listBackups"));
    // At 880 wide the three columns take 320 + 200 + 280 = 800.
    QCOMPARE(view->columnWidth(0), 320);
    QCOMPARE(view->columnWidth(1), 200);
    QCOMPARE(view->columnWidth(2), 280);
}

void TestBackupDialogs::emptyListWarns()
{
    // A second temporary home, holding no backups, is in force for this test only, so the chooser
    // lists nothing.
    testsupport::TemporaryHome emptyHome;
    LoadItunesBackupDlg dialog;
    QCOMPARE(rowFolders(dialog), QStringList());
    QCOMPARE(boxTexts(),
        QStringList { "Can't find any backups. If you are using MacOS 10.14 or above,  please click "
                      "<a href=\"https://site.example/help/allow-backup-folder-access.html\">HERE</a>." });
}

void TestBackupDialogs::passwordDialog_data()
{
    QTest::addColumn<QStringList>("typed"); // a null entry presses Cancel
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("unlocked");
    QTest::addColumn<bool>("damagedManifest");
    const QString invalid = QStringLiteral("Invalid password.");
    // "" is typed as an empty field and pressed with OK, while the null string after it presses
    // Cancel; the empty field brings only the "required" box.
    QTest::newRow("empty field") << QStringList { "", QString() } << QStringList { "Password is required." }
                                 << false << false;
    QTest::newRow("wrong, then right")
        << QStringList { "wrong", kPassword } << QStringList { invalid } << true << false;
    // " secret" with a leading blank counts as wrong, so typed text is compared as given, blanks
    // included.
    QTest::newRow("cancel after tries") << QStringList { "wrong", " secret", QString() }
                                        << QStringList { invalid, invalid } << false << false;
    // A right password on a manifest that fails to decrypt brings two boxes from one OK press: the
    // worker's error, then "Invalid password.".
    QTest::newRow("manifest that cannot be decrypted")
        << QStringList { kPassword, QString() }
        << QStringList { "IOSiTunesBKSetPasswordThread: A file of the backup could not be decrypted",
               invalid }
        << false << true;
}

void TestBackupDialogs::passwordDialog()
{
    QFETCH(QStringList, typed);
    QFETCH(QStringList, boxes);
    QFETCH(bool, unlocked);
    QFETCH(bool, damagedManifest);
    QString folder = m_backups + QStringLiteral("/c-2018-encrypted");
    if (damagedManifest) {
        folder = m_other.filePath(QStringLiteral("damaged"));
        // The damaged copy lives outside the backup folder, so the listing tests never see it;
        // cutting 5 bytes from Manifest.db makes its decryption fail.
        makeBackup(folder, QDateTime::currentDateTimeUtc(), backupgen::passwordArgs(kPassword));
        QFile manifest(folder + QStringLiteral("/Manifest.db"));
        QVERIFY(manifest.resize(manifest.size() - 5));
    }
    // The hash taken now must match at the end, so no try, right or wrong, may change the backup
    // folder's contents.
    const QByteArray before = backupgen::folderHash(folder);
    BackupManifest backup(folder);
    backup.readManifestInfo();
    PasscodeDlg dialog(&backup);
    dialog.show();
    // Shown boxes are cleared only after show(), so the list holds just the boxes caused by the
    // presses below.
    MessageBoxSeam::clear();
    auto *field = dialog.findChild<QLineEdit *>(QStringLiteral("txtPasscode"));
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    for (const QString &text : typed) {
        if (text.isNull()) {
            press(dialog, "btnCancel");
            break;
        }
        field->setText(text);
        press(dialog, "btnOK");
        // A wrong password empties the field for the next try.
        QCOMPARE(field->text(), dialog.isVisible() ? QString() : text);
    }
    const QStringList shown = boxTexts();
    QCOMPARE(shown.size(), boxes.size());
    for (int i = 0; i < boxes.size(); ++i)
        QVERIFY2(shown.at(i).contains(boxes.at(i)), qPrintable(shown.at(i)));
    QCOMPARE(dialog.result(), unlocked ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(dialog.passcode, unlocked ? kPassword : QString());
    QCOMPARE(backup.passcode, unlocked ? kPassword : QString());
    // Only the "empty field" row starts with an empty entry.
    if (typed.first().isEmpty()) // no password was ever tried: the keybag was never read
        QVERIFY(backup.keybag.classKeys.isEmpty());
    if (unlocked)
        QCOMPARE(QFileInfo(backup.decryptedManifestPath).fileName(), QStringLiteral("Manifest-decrypted.db"));
    else if (!damagedManifest)
        QVERIFY(backup.manifestDbKey.isEmpty());
    // The decrypted manifest exists exactly when the dialog accepted a password.
    QVERIFY(QFileInfo::exists(backup.decryptedManifestPath) == unlocked);
    QCOMPARE(backupgen::folderHash(folder), before);
}

QTEST_MAIN(TestBackupDialogs)
#include "tst_backupdialogs.moc"
