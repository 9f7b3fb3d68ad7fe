/*
 * Checks the HTML helpers and contact-card pictures used by message pages. g_htmlEncode rows show
 * how markup characters, line ends, surrogates and emoji become HTML, with emoji turned into img
 * tags under the base set in initTestCase. g_htmlAttr over g_fileUrl is checked both against exact
 * attribute text and by parsing the URL back to the same path. ct_info::fromVCard rows fix which
 * card, which lines and which labels a contact shows. vcard_thumbnail is checked for where its
 * picture is stored, its size and colour, its reuse per path and its empty result for unreadable
 * input.
 */
#include "common/TestSupport.h"
#include "messages/HtmlEncode.h"
#include "messages/PrivateTemp.h"
#include "messages/VCardThumbnail.h"
#include "resources/Resources.h"

#include <QImage>
#include <QtTest>
#include <sys/stat.h>

namespace {

// Wraps the given property lines in a vCard 3.0 envelope; each body line must end with its own
// CRLF because none is added between them.
QByteArray card(const QByteArray &body)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + body + "END:VCARD\r\n";
}

} // namespace

// The HTML helpers every message page and export builds on, and the contact-card pictures.
class TestHtmlPieces : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void encode_data();
    void encode();
    void attribute_data();
    void attribute();
    void cardInfo_data();
    void cardInfo();
    void cardPicture();

private:
    testsupport::TemporaryHome m_home;
    QTemporaryDir m_dir;
};

void TestHtmlPieces::initTestCase()
{
    tr_initResources();
    // Every expected img src in encode_data starts with this base, so changing it means changing
    // those rows too.
    setEmojiImageBase(QStringLiteral("http://127.0.0.1:9/"));
}

void TestHtmlPieces::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");
    QTest::newRow("plain") << "hello"
                           << "hello";
    // Only &, < and > are replaced here, so the tags and the URL arrive as plain text.
    QTest::newRow("markup as text")
        << "<script>alert(1)</script> & <img src=http://x/>"
        << "&lt;script&gt;alert(1)&lt;/script&gt; &amp; &lt;img src=http://x/&gt;";
    // An existing entity is not recognised; its & is escaped again.
    QTest::newRow("references stay text") << "&lt;"
                                          << "&amp;lt;";
    // Quotes pass through unchanged in element text, unlike g_htmlAttr below, which turns an
    // apostrophe into &#39;.
    QTest::newRow("quotes left") << "say \"hi\" 'there'"
                                 << "say \"hi\" 'there'";
    // Both \r\n and \n become <br/>, but a lone \r is kept as it is.
    QTest::newRow("line ends") << "a\r\nb\nc\rd"
                               << "a<br/>b<br/>c\rd";
    // The pair D83D DE04 forms the code point 1F604, and the image file is named by that code
    // point in upper-case hex.
    QTest::newRow("emoji") << QString::fromUtf16(u"ok\xD83D\xDE04")
                           << "ok<img src=\"http://127.0.0.1:9/app_res/emoji/1F604.png\" />";
    // A single code unit such as E415 is also drawn as an image named after its own value, with
    // escaped markup on both sides.
    QTest::newRow("emoji beside markup") << QString::fromUtf16(
        u"<\xE415>") << "&lt;<img src=\"http://127.0.0.1:9/app_res/emoji/E415.png\" />&gt;";
    // Text with nothing to replace comes back as it was; everything else as the replacements in turn.
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("non-ASCII below the emoji") << QString::fromUtf16(u"caf\x00E9 \x2122 \x4E2D\x6587 \x00A0")
                                               << QString::fromUtf16(u"caf\x00E9 \x2122 \x4E2D\x6587 \x00A0");
    // Traced: the first \r is lone and stays, \r\n, \r\n and \n each give <br/>, and the last \r
    // is lone and stays.
    QTest::newRow("carriage returns") << "\r\r\n\r\n\n\r"
                                      << "\r<br/><br/><br/>\r";
    QTest::newRow("markup at both ends") << "&a\n>"
                                         << "&amp;a<br/>&gt;";
    // Unpaired halves stay as text: D83D and DE04 alone, then D83D followed by D83D, where only
    // the second pairs with DE00 to give the 1F600 image, and the trailing D83C stays.
    QTest::newRow("lone and mismatched surrogates")
        << QString::fromUtf16(u"a\xD83D b\xDE04\xD83D\xD83D\xDE00&\xD83C")
        << QString::fromUtf16(u"a\xD83D b\xDE04\xD83D") + "<img src=\"http://127.0.0.1:9/app_res/emoji/1F600.png\" />&amp;"
            + QString::fromUtf16(u"\xD83C");
    // A broken pair once kept the line ends from being found at all.
    QTest::newRow("line ends beside a broken surrogate")
        << QString::fromUtf16(u"a\xD83D\r\nb\xDE00\n") << QString::fromUtf16(u"a\xD83D<br/>b\xDE00<br/>");
    // 203C, E537 and 3030 become images while E538, next to E537, stays text, so only particular
    // code points are drawn.
    QTest::newRow("emoji beside line ends and symbols")
        << QString::fromUtf16(u"\x203C\r\n\xE537\xE538\x3030<")
        << "<img src=\"http://127.0.0.1:9/app_res/emoji/203C.png\" /><br/>"
           "<img src=\"http://127.0.0.1:9/app_res/emoji/E537.png\" />"
            + QString::fromUtf16(u"\xE538") + "<img src=\"http://127.0.0.1:9/app_res/emoji/3030.png\" />&lt;";
}

void TestHtmlPieces::encode()
{
    QFETCH(QString, text);
    QFETCH(QString, html);
    QCOMPARE(g_htmlEncode(text), html);
}

void TestHtmlPieces::attribute_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("attribute");
    QTest::newRow("plain") << "/tmp/a.jpg"
                           << "file:///tmp/a.jpg";
    // The URL percent-encodes the quote as %22 and the space as %20 but keeps &, which the
    // attribute step then writes as &amp;.
    QTest::newRow("quote and ampersand") << "/tmp/a\" onclick=\"x&b.jpg"
                                         << "file:///tmp/a%22%20onclick=%22x&amp;b.jpg";
    QTest::newRow("hash and question mark") << "/tmp/a#b?c.jpg"
                                            << "file:///tmp/a%23b%3Fc.jpg";
    // The apostrophe survives the URL step and is escaped as &#39; by the attribute step; < and >
    // are percent-encoded.
    QTest::newRow("apostrophe and brackets") << "/tmp/it's <b>.png"
                                             << "file:///tmp/it&#39;s%20%3Cb%3E.png";
}

void TestHtmlPieces::attribute()
{
    QFETCH(QString, path);
    QFETCH(QString, attribute);
    // The attribute is built from the URL, so both layers of escaping show in the expected text.
    QCOMPARE(g_htmlAttr(g_fileUrl(path)), attribute);
    // The value read back by a URL parser names the same file.
    QCOMPARE(QUrl(g_fileUrl(path)).toLocalFile(), path);
}

void TestHtmlPieces::cardInfo_data()
{
    QTest::addColumn<QByteArray>("vcf");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("values");
    // Six TEL lines, one with an item1. group prefix; only the first four numbers are listed, and
    // the grouped one still counts as a phone.
    const QByteArray six = "FN:Six Numbers\r\nTEL:1\r\nTEL:2\r\nitem1.TEL:3\r\nTEL:4\r\nTEL:5\r\nTEL:6\r\n";
    QTest::newRow("six numbers show four")
        << card(six) << "Six Numbers" << QStringList { "Phone:", "Phone:", "Phone:", "Phone:" }
        << QStringList { "1", "2", "3", "4" };
    // Only the first card in the data is read; the later two add nothing.
    QTest::newRow("first of three cards")
        << card("FN:First\r\nTEL:11\r\n") + card("FN:Second\r\n") + card("FN:Third\r\n") << "First"
        << QStringList { "Phone:" } << QStringList { "11" };
    // Property names are matched without regard to case.
    QTest::newRow("lower-case names")
        << card("fn:Low Case\r\ntel:+1 555\r\nemail:a@b.c\r\n") << "Low Case"
        << QStringList { "Phone:", "E-Mail:" } << QStringList { "+1 555", "a@b.c" };
    // A title without an organization gets a line of its own with an empty value, and ADR is shown
    // raw with its semicolons.
    QTest::newRow("title without organization")
        << card("FN:T\r\nTITLE:Engineer\r\nADR:;;1 Road;Town\r\n") << "T"
        << QStringList { "Engineer", "Address:" } << QStringList { QString(), ";;1 Road;Town" };
    // With neither title nor organization the birthday line comes first, with an empty value for
    // text that is not a date.
    QTest::newRow("neither: birthday moves up")
        << card("FN:B\r\nBDAY:not a date\r\nTEL:9\r\n") << "B" << QStringList { "Birthday:", "Phone:" }
        << QStringList { QString(), "9" };
}

void TestHtmlPieces::cardInfo()
{
    QFETCH(QByteArray, vcf);
    QFETCH(QString, name);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, values);
    bool found = false;
    // found must be set even though the card carries a name; the check below relies on it.
    const ct_info info = ct_info::fromVCard(vcf, &found);
    QVERIFY(found);
    QCOMPARE(info.name, name);
    QStringList gotLabels, gotValues;
    // Each line is a label and value pair; labels and values are collected apart so a failure
    // shows which list differs.
    for (const auto &line : info.lines()) {
        gotLabels << line.first;
        gotValues << line.second;
    }
    QCOMPARE(gotLabels, labels);
    QCOMPARE(gotValues, values);
}

void TestHtmlPieces::cardPicture()
{
    const QString vcf = m_dir.filePath("six.vcf");
    testsupport::writeFile(vcf, card("FN:Six\r\nTEL:1\r\nTEL:2\r\nTEL:3\r\nTEL:4\r\nTEL:5\r\nTEL:6\r\n"));
    // The card has six numbers, so the picture also covers the case where only four lines are
    // drawn.
    const QString picture = vcard_thumbnail(vcf);
    QVERIFY(!picture.isEmpty());
    // The picture lives in the owner-only folder, not in the shared temporary one.
    QCOMPARE(QFileInfo(picture).absolutePath(), g_privateTempDir().absolutePath());
    struct stat st;
    // The folder must exist and be readable by stat, and its permission bits must be exactly 0700.
    QCOMPARE(::stat(QFile::encodeName(g_privateTempDir().absolutePath()).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);
    QImage image(picture, "JPEG");
    // The JPEG is 200 by 90 pixels; the colour sample below lies near its bottom-right corner.
    QCOMPARE(image.size(), QSize(200, 90));
    // The background colour, away from the photo and the text.
    const QColor corner = image.pixelColor(190, 80);
    // Each channel may differ by up to 9 from 219, 226, 237, allowing for JPEG loss.
    QVERIFY2(qAbs(corner.red() - 219) < 10 && qAbs(corner.green() - 226) < 10 && qAbs(corner.blue() - 237) < 10,
        qPrintable(corner.name()));

    // Made once per path: a changed vCard gives the same, unchanged file.
    const QByteArray first = testsupport::readFile(picture);
    testsupport::writeFile(vcf, card("FN:Other\r\n"));
    QCOMPARE(vcard_thumbnail(vcf), picture);
    QCOMPARE(testsupport::readFile(picture), first);

    const QString empty = m_dir.filePath("empty.vcf");
    testsupport::writeFile(empty, "no card here\r\n");
    // A file with no card and a missing file both give an empty path instead of a picture.
    QCOMPARE(vcard_thumbnail(empty), QString());
    QCOMPARE(vcard_thumbnail(m_dir.filePath("missing.vcf")), QString());
}

QTEST_MAIN(TestHtmlPieces)
#include "tst_htmlpieces.moc"
