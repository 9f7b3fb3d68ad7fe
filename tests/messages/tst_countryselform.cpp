/*
 * Drives the country-code chooser dialog through its widgets, found by object name, and through
 * MessageBoxSeam, which answers its confirmation boxes with scripted replies and records each box
 * shown. The cases filter and confirm a choice, check that Escape and an empty selection keep the
 * dialog open, and check the static helpers that keep a code in a "<name>.mmc" file.
 */
#include "common/TestSupport.h"
#include "common/WindowGrab.h"
#include "messages/CountrySelForm.h"
#include "resources/Resources.h"
#include "shell/Tips.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTranslator>
#include <QtTest>

class TestCountrySelForm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void filterAndChoose();
    void escapeAndEmptySelection();
    void keptCode();

private:
    testsupport::TemporaryHome m_home;
    QTranslator m_translator;
};

void TestCountrySelForm::initTestCase()
{
    // Resources are set up before the translator loads ":/en.qm" from them, and it is installed
    // before any form is built, so the labels and box texts compared below are the English ones.
    tr_initResources();
    QVERIFY(m_translator.load(":/en.qm"));
    QCoreApplication::installTranslator(&m_translator);
    // From here on each message box is answered with the value given to setNextAnswer and kept for
    // takeShown instead of waiting for a user.
    MessageBoxSeam::enable();
}

void TestCountrySelForm::filterAndChoose()
{
    CountrySelForm form(nullptr);
    auto *list = form.findChild<QListWidget *>("ltCountries");
    auto *keyword = form.findChild<QLineEdit *>("txtKW");
    QVERIFY(list && keyword);
    const int all = list->count();
    QVERIFY(all > 200);
    QStringList labels;
    for (int i = 0; i < all; ++i)
        labels << list->item(i)->text();
    QStringList sorted = labels;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(labels, sorted);

    // Typing "united" filters the list by a case-insensitive substring match, so both the Kingdom
    // and the States entries stay.
    QTest::keyClicks(keyword, "united");
    QStringList found;
    for (int i = 0; i < list->count(); ++i)
        found << list->item(i)->text();
    QVERIFY(found.contains("United Kingdom (+44)"));
    QVERIFY(found.contains("United States (+1)"));
    for (const QString &label : qAsConst(found))
        QVERIFY(label.contains("United", Qt::CaseInsensitive));

    // A country with several codes is offered with the first.
    const QList<QListWidgetItem *> us = list->findItems("United States (+1)", Qt::MatchExactly);
    QCOMPARE(us.size(), 1);
    // The code kept under Qt::UserRole, not the label, is what the dialog hands back.
    QCOMPARE(us.first()->data(Qt::UserRole).toString(), QStringLiteral("310"));

    list->setCurrentItem(us.first());
    // Answering No leaves chosenCode empty; the OK button then goes through the same confirmation,
    // answered Yes this time.
    MessageBoxSeam::setNextAnswer(QMessageBox::No);
    form.accept();
    QVERIFY(form.chosenCode.isEmpty());
    MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
    form.findChild<QPushButton *>("btnOK")->click();
    QCOMPARE(form.chosenCode, QStringLiteral("310"));
    QCOMPARE(form.result(), int(QDialog::Accepted));
    const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(1).text, QStringLiteral("Confirm to select United States (+1)?"));

    keyword->clear();
    QCOMPARE(list->count(), all);
}

void TestCountrySelForm::escapeAndEmptySelection()
{
    CountrySelForm form(nullptr);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(form.isVisible());
    MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
    // With no row selected, accept only shows a prompt and the dialog stays open.
    form.accept();
    QVERIFY(form.isVisible());
    const QList<MessageBoxSeam::Box> boxes = MessageBoxSeam::takeShown();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).text, QStringLiteral("Please select a country code first to continue."));
    const QString shots = qEnvironmentVariable("TR_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        form.findChild<QLineEdit *>("txtKW")->setText("ger");
        form.findChild<QListWidget *>("ltCountries")->setCurrentRow(0);
        // Lets the event loop repaint the filtered list before the window is grabbed.
        QTest::qWait(50);
        testsupport::grabWindow(&form, QDir(shots).filePath("country-chooser.png"));
    }
}

void TestCountrySelForm::keptCode()
{
    QTemporaryDir dir;
    CountrySelForm::cacheMMC("234", QDir(dir.path()), "phone");
    QCOMPARE(testsupport::readFile(dir.filePath("phone.mmc")), QByteArray("234"));
    QCOMPARE(CountrySelForm::MMCCache(QDir(dir.path()), "phone"), QStringLiteral("234"));
    // Eight bytes with a zero byte at index 3: MMCCache stops at the zero, so only "460" comes
    // back; a missing file gives a null QString.
    testsupport::writeFile(dir.filePath("zero.mmc"), QByteArray("460\0junk", 8));
    QCOMPARE(CountrySelForm::MMCCache(QDir(dir.path()), "zero"), QStringLiteral("460"));
    QCOMPARE(CountrySelForm::MMCCache(QDir(dir.path()), "missing"), QString());
}

QTEST_MAIN(TestCountrySelForm)
#include "tst_countryselform.moc"
