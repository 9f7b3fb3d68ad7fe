/*
 * Qt Test cases for three shell pages: the start page, the local database description page and the
 * about dialog. Each case builds its form with no parent and finds child widgets by object name.
 * It then compares texts, text formats, sizes and link targets. Two helpers do the reading: one
 * parses a rich-text label the way Qt does and returns its first link, and the other lists the
 * grid labels in order. Resources are registered once, before any case runs.
 */
#include "resources/Resources.h"
#include "shell/AboutUsForm.h"
#include "shell/GetStartForm.h"
#include "shell/LocalDbDescForm.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

namespace {

// The anchor target and text of a rich-text label, as Qt's own HTML reader sees them.
QPair<QString, QString> anchor(const QLabel *label)
{
    // Parsing with QTextDocument makes the check independent of attribute quoting and entity
    // escaping. The first fragment whose format is an anchor wins, and its text comes back with
    // entities already decoded.
    QTextDocument doc;
    doc.setHtml(label->text());
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isAnchor())
                return { fragment.charFormat().anchorHref(), fragment.text() };
        }
    }
    // A label with no anchor yields two null strings, so any comparison against a real path or URL
    // fails.
    return {};
}

// Returns the texts of every QLabel under the child named infoArea, in findChildren order. The
// database checks rely on this order alternating between a caption and its value.
QStringList gridTexts(QWidget *page)
{
    QStringList texts;
    for (const QLabel *label :
        page->findChild<QWidget *>(QStringLiteral("infoArea"))->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

} // namespace

class TestPages : public QObject {
    Q_OBJECT

private slots:
    // Registering resources here lets startPage load the ":main" pixmap.
    void initTestCase() { tr_initResources(); }

    void startPage()
    {
        GetStartForm page(nullptr);
        QVERIFY(page.toolbarActions().isEmpty());
        const QString product = page.findChild<QLabel *>(QStringLiteral("lbProduct"))->text();
        // Only fragments of the HTML are checked, so styling elsewhere in the label may change
        // freely.
        QVERIFY(product.contains(QLatin1String(">Tessivarune</span><br/>")));
        QVERIFY(product.contains(QLatin1String("font-size:22pt;\">Vantoline for Mac</span>")));
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("lbVersion"))->text(), QStringLiteral("V 3.1.45"));
        QVERIFY(!QPixmap(QStringLiteral(":main")).isNull());
    }

    // The folder link carries the absolute path whatever letters the name holds; the name is shown
    // as text, never as markup.
    void localDatabasePage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("Work");
        QTest::newRow("blanks and accents") << QStringLiteral("Old Phone – café");
        // The quotes, ampersand and angle brackets would turn into markup if the title label used
        // rich text.
        QTest::newRow("markup-like") << QStringLiteral("<b>A&B \"q\" 'x'<i>");
    }

    void localDatabasePage()
    {
        QFETCH(QString, name);
        QTemporaryDir base;
        QVERIFY(QDir(base.path()).mkdir(name));
        const QDir dir(QDir(base.path()).filePath(name));

        _LocalDbStat counts;
        counts.messages = 12;
        counts.calendars = 3;
        counts.calls = 5;
        counts.playlists = 1;
        // The uncounted bookmark total shows as an empty value (grid entry 13), while the fields
        // left unset, contacts and notes, show "0".
        counts.bookmarks = _LocalDbStat::uncounted;
        LocalDbDescForm page(dir, counts, nullptr);
        QVERIFY(page.toolbarActions().isEmpty());
        auto *title = page.findChild<QLabel *>(QStringLiteral("lbDbName"));
        QCOMPARE(title->text(), name);
        // Plain text format makes the markup-like row display its name literally.
        QCOMPARE(title->textFormat(), Qt::PlainText);

        const QStringList texts = gridTexts(&page);
        // The first 15 entries are seven caption/value pairs followed by the Path caption. Entries
        // after the Path caption are not checked here.
        QCOMPARE(texts.mid(0, 15),
            QStringList({ "<b><i>SMS:</i></b>", "12", "<b><i>Contacts:</i></b>", "0",
                "<b><i>Calendar:</i></b>", "3", "<b><i>Notes:</i></b>", "0", "<b><i>Call History:</i></b>",
                "5", "<b><i>Playlists:</i></b>", "1", "<b><i>Bookmarks:</i></b>", "",
                "<b><i>Path:</i></b>" }));
        auto *link = page.findChild<QLabel *>(QStringLiteral("lbFolderLink"));
        const auto target = anchor(link);
        // The link must hold the absolute path, and its visible text must round-trip the raw name
        // even when that name looks like markup.
        QCOMPARE(target.first, dir.absolutePath());
        QCOMPARE(target.second, name);
        QCOMPARE(link->maximumWidth(), 300);
    }

    void emptyDatabaseShowsZeros()
    {
        QTemporaryDir base;
        LocalDbDescForm page(QDir(base.path()), _LocalDbStat(), nullptr);
        const QStringList texts = gridTexts(&page);
        // Odd indexes 1 to 13 are the values of the seven pairs, so a default-constructed stat
        // shows "0" even for bookmarks.
        for (int i : { 1, 3, 5, 7, 9, 11, 13 })
            QCOMPARE(texts.at(i), QStringLiteral("0"));
    }

    void aboutBox()
    {
        AboutUsForm about(nullptr);
        QCOMPARE(about.size(), QSize(400, 194));
        QVERIFY(about.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(about.findChild<QLabel *>(QStringLiteral("lbProduct"))->text(),
            QStringLiteral("Tessivarune Vantoline for Mac v3.1.45"));
        auto *home = about.findChild<QLabel *>(QStringLiteral("lbHomePage"));
        QVERIFY(home->openExternalLinks());
        // The home page link shows its own URL as its text.
        QCOMPARE(anchor(home).first, anchor(home).second);
        QVERIFY(anchor(home).first.startsWith(QLatin1String("http")));
        // Showing the dialog first lets the click reach a visible OK button. After the click, the
        // dialog must be accepted and hidden.
        about.show();
        QTest::mouseClick(about.findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
        QCOMPARE(about.result(), int(QDialog::Accepted));
        QVERIFY(!about.isVisible());
    }
};

QTEST_MAIN(TestPages)
#include "tst_pages.moc"
