/*
 * Checks how message records present themselves: chat titles, one-line message summaries, contact
 * descriptions, the conversion of stored dates to local time and their display text, and
 * attachment thumbnails. Each test builds _MsgHandle, _MsgChat, _MsgMessage and _MsgAttachment
 * values on the stack and links them by raw pointer, so every record a message points to must
 * outlive the call under test. A temporary home held for the whole run, and a UTC zone set before
 * any test, keep file locations and printed times predictable.
 */
#include "common/TestSupport.h"
#include "messages/MsgData.h"
#include "messages/PrivateTemp.h"

#include <QImage>
#include <QImageReader>
#include <QtTest>
#include <sys/stat.h>

class TestMsgRecords : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void chatTitles_data();
    void chatTitles();
    void summaries_data();
    void summaries();
    void contactInfo();
    void dates_data();
    void dates();
    void thumbnail();

private:
    // Created with the test object, so it is in place before initTestCase and before any thumbnail
    // is written.
    testsupport::TemporaryHome m_home;
};

void TestMsgRecords::initTestCase()
{
    // The expected texts in summaries and dates are written for UTC; any other zone would shift
    // the times shown.
    testsupport::setTimeZone("UTC");
}

void TestMsgRecords::chatTitles_data()
{
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<int>("handles");
    QTest::addColumn<bool>("withAddress");
    QTest::addColumn<QString>("expected");
    // With no display name, the handles are joined with ", ", each shown by its contact name if it
    // has one ("Ann") and otherwise by its id ("456"); withAddress adds the id in parentheses only
    // after a name. A display name wins whatever the handles, and no name with no handles gives
    // "Unknown".
    QTest::newRow("two handles") << QString() << 2 << false << QStringLiteral("Ann, 456");
    QTest::newRow("two handles with address") << QString() << 2 << true << QStringLiteral("Ann (123), 456");
    QTest::newRow("named with handles") << QStringLiteral("Team") << 2 << true << QStringLiteral("Team");
    QTest::newRow("named without handles") << QStringLiteral("Team") << 0 << false << QStringLiteral("Team");
    QTest::newRow("nothing") << QString() << 0 << true << QStringLiteral("Unknown");
}

void TestMsgRecords::chatTitles()
{
    QFETCH(QString, displayName);
    QFETCH(int, handles);
    QFETCH(bool, withAddress);
    QFETCH(QString, expected);
    _MsgHandle ann;
    ann.id = QStringLiteral("123");
    ann._ct_name = QStringLiteral("Ann");
    _MsgHandle other;
    other.id = QStringLiteral("456");
    _MsgChat chat;
    chat.display_name = displayName;
    if (handles > 0) {
        chat._handles.insert(QStringLiteral("1"), &ann);
        chat._handles.insert(QStringLiteral("2"), &other);
        // A null handle under key "3" must be skipped rather than add an empty entry.
        chat._handles.insert(QStringLiteral("3"), nullptr);
    }
    QCOMPARE(chat.displayName(withAddress), expected);
}

void TestMsgRecords::summaries_data()
{
    // itemType picks the summary form: 0 is the text with attachment tags, 1 to 4 are group events
    // that name the sender and the other handle and end with a newline and the date, and 9 is a
    // fixed notice that ignores the text. Date 0 prints as 01 Jan 2001 12:00 AM in UTC.
    QTest::addColumn<int>("itemType");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("mimeTypes");
    QTest::addColumn<int>("shareStatus");
    QTest::addColumn<bool>("withHandles");
    QTest::addColumn<QString>("expected");
    const QString stamp = QStringLiteral("01 Jan 2001 12:00 AM");
    const QString obj(QChar(0xFFFC));
    // The lone U+FFFC is dropped, the text trims to nothing, and the mime type matches without
    // regard to case, leaving only the tag.
    QTest::newRow("image only, trimmed")
        << 0 << obj << QStringList { "IMAGE/JPEG" } << 0 << false << QStringLiteral("[IMAGE]");
    // Tags follow the trimmed text in attachment order, separated by single spaces; both vCard
    // mime types give [VCARD], and a type with no tag of its own gives [ATTA].
    QTest::newRow("tags") << 0
                          << QStringLiteral(" hi")
            + obj << QStringList { "video/mp4", "audio/amr", "text/x-vcard", "text/vcard", "application/pdf" }
                          << 0 << false << QStringLiteral("hi [VIDEO] [AUDIO] [VCARD] [VCARD] [ATTA]");
    // A surrogate pair and the single code unit U+E415 each become one [EMOJI], with no space
    // between them.
    QTest::newRow("emoji") << 0 << QString::fromUtf16(u"ok \xD83D\xDE04\xE415") << QStringList() << 0 << false
                           << QStringLiteral("ok [EMOJI][EMOJI]");
    QTest::newRow("added") << 1 << QString() << QStringList() << 0 << true
                           << QStringLiteral("Ann Added 456 to the conversation.\n") + stamp;
    // Without handles, both the actor and the other party are written as "You".
    QTest::newRow("added, no handles") << 1 << QString() << QStringList() << 0 << false
                                       << QStringLiteral("You Added You to the conversation.\n") + stamp;
    QTest::newRow("named") << 2 << QString() << QStringList() << 0 << true
                           << QStringLiteral("Ann named the conversation \"Trip\".\n") + stamp;
    QTest::newRow("left") << 3 << QString() << QStringList() << 0 << true
                          << QStringLiteral("Ann left the conversation.\n") + stamp;
    QTest::newRow("sharing started") << 4 << QString() << QStringList() << 0 << true
                                     << QStringLiteral("Ann started sharing location with 456.\n") + stamp;
    // share_status 2 turns "started" into "stopped".
    QTest::newRow("sharing stopped") << 4 << QString() << QStringList() << 2 << false
                                     << QStringLiteral("You stopped sharing location with You.\n") + stamp;
    QTest::newRow("notice") << 9 << QStringLiteral("ignored") << QStringList() << 0 << true
                            << QStringLiteral("System Information.\n") + stamp;
}

// Builds one message from the row; group_title is always "Trip", and only the naming event prints
// it.
void TestMsgRecords::summaries()
{
    QFETCH(int, itemType);
    QFETCH(QString, text);
    QFETCH(QStringList, mimeTypes);
    QFETCH(int, shareStatus);
    QFETCH(bool, withHandles);
    QFETCH(QString, expected);
    _MsgHandle ann;
    ann.id = QStringLiteral("123");
    ann._ct_name = QStringLiteral("Ann");
    _MsgHandle other;
    other.id = QStringLiteral("456");
    QList<_MsgAttachment> attachments;
    // The reserve is needed: _attachments keeps pointers into this list, and an append that
    // reallocated would leave the earlier pointers dangling.
    attachments.reserve(mimeTypes.size());
    _MsgMessage m;
    m.item_type = itemType;
    m.text = text;
    m.share_status = shareStatus;
    m.group_title = QStringLiteral("Trip");
    m.date = 0;
    if (withHandles) {
        m._handle = &ann;
        m._other_handle = &other;
    }
    for (int i = 0; i < mimeTypes.size(); ++i) {
        attachments.append(_MsgAttachment());
        attachments.last().mime_type = mimeTypes.at(i);
        m._attachments.insert(QString::number(i), &attachments.last());
    }
    QCOMPARE(m.summary(), expected);
}

// With no chat the result is "unknown". With a chat, its handles are listed, a named one as "Bo
// (+1666)"; the message handle's name appears as a trailing "(Bo)" in the two-handle case only,
// and clearing the handle removes it.
void TestMsgRecords::contactInfo()
{
    _MsgHandle a;
    a.id = QStringLiteral("+1555");
    _MsgHandle b;
    b.id = QStringLiteral("+1666");
    b._ct_name = QStringLiteral("Bo");
    _MsgChat chat;
    chat._handles.insert(QStringLiteral("1"), &a);
    _MsgMessage m;
    QCOMPARE(m.contactInfo(), QStringLiteral("unknown"));
    m._chat = &chat;
    m._handle = &b;
    QCOMPARE(m.contactInfo(), QStringLiteral("+1555"));
    chat._handles.insert(QStringLiteral("2"), &b);
    QCOMPARE(m.contactInfo(), QStringLiteral("+1555, Bo (+1666) (Bo)"));
    m._handle = nullptr;
    QCOMPARE(m.contactInfo(), QStringLiteral("+1555, Bo (+1666)"));
}

void TestMsgRecords::dates_data()
{
    // date counts seconds from 1 Jan 2001, and unix adds 978307200. The sum is taken as an
    // unsigned 32-bit value: -978307201 gives -1, which wraps to 4294967295, while 1300000000
    // gives 2278307200, past the signed 32-bit range but still positive. The display uses a
    // 12-hour clock with no leading zero on the hour, two-digit minutes ("3:06 PM") and 12 for
    // noon and midnight.
    QTest::addColumn<int>("date");
    QTest::addColumn<qint64>("unix");
    QTest::addColumn<QString>("shown"); // as the view, notices, exports and printouts write it
    QTest::newRow("epoch") << -978307200 << qint64(0) << "01 Jan 1970 12:00 AM";
    QTest::newRow("2001") << 0 << qint64(978307200) << "01 Jan 2001 12:00 AM";
    QTest::newRow("after 2038") << 1300000000 << qint64(2278307200) << "13 Mar 2042 7:06 AM";
    QTest::newRow("wraps") << -978307201 << qint64(4294967295) << "07 Feb 2106 6:28 AM";
    QTest::newRow("minutes under ten") << 399999960 << qint64(1378307160) << "04 Sep 2013 3:06 PM";
    QTest::newRow("noon") << 399989100 << qint64(1378296300) << "04 Sep 2013 12:05 PM";
    QTest::newRow("two-digit minutes") << 399979800 << qint64(1378287000) << "04 Sep 2013 9:30 AM";
}

void TestMsgRecords::dates()
{
    QFETCH(int, date);
    QFETCH(qint64, unix);
    QFETCH(QString, shown);
    const QDateTime dt = dtFromDate21(date);
    QCOMPARE(dt.toSecsSinceEpoch(), unix);
    // The result must be in local time, so the text follows the zone set in initTestCase.
    QCOMPARE(dt.timeSpec(), Qt::LocalTime);
    QCOMPARE(g_msgTimeText(dt), shown);
    // A notice summary ends with the same text, tying summaries to the same date conversion as
    // g_msgTimeText.
    _MsgMessage notice;
    notice.item_type = 9;
    notice.date = date;
    QCOMPARE(notice.summary(), QStringLiteral("System Information.\n") + shown);
}

// Thumbnails keep the aspect ratio and scale the longer side to 120, enlarging small pictures too:
// 40x20 becomes 120x60 and 10x30 becomes 40x120. They are written as PNG under the private temp
// dir, whose mode must be 0700.
void TestMsgRecords::thumbnail()
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("wide.png"));
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(picture, "PNG"));
    _MsgAttachment attachment;
    attachment._local_path = picture;

    const QString thumb = attachment.thumbnail();
    QVERIFY(thumb.startsWith(g_privateTempDir().absolutePath() + QLatin1Char('/')));
    QImageReader reader(thumb);
    QCOMPARE(reader.format(), QByteArray("png"));
    QCOMPARE(reader.size(), QSize(120, 60));
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(g_privateTempDir().absolutePath()).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0700);

    // A second call reads nothing: the picture is not even there any more.
    QVERIFY(QFile::remove(picture));
    // The second call returns the same path without reading the source, and the cached file still
    // holds the 120x60 picture.
    QCOMPARE(attachment.thumbnail(), thumb);
    QCOMPARE(QImageReader(thumb).size(), QSize(120, 60));

    _MsgAttachment tall;
    tall._local_path = dir.filePath(QStringLiteral("tall.jpg"));
    QVERIFY(QImage(10, 30, QImage::Format_RGB32).save(tall._local_path, "JPEG"));
    QCOMPARE(QImageReader(tall.thumbnail()).size(), QSize(40, 120));

    // A camera picture is read at the thumbnail's size: the long side is 120 whatever the decoder's
    // own scaling steps allow.
    _MsgAttachment photo;
    photo._local_path = dir.filePath(QStringLiteral("photo.jpg"));
    QVERIFY(QImage(1000, 333, QImage::Format_RGB32).save(photo._local_path, "JPEG"));
    // 333 * 120 / 1000 = 39.96, so the short side rounds to 40.
    QCOMPARE(QImageReader(photo.thumbnail()).size(), QSize(120, 40));

    _MsgAttachment text;
    text._local_path = dir.filePath(QStringLiteral("note.txt"));
    testsupport::writeFile(text._local_path, "not a picture");
    // A file that is not a picture must not yield a path to an existing file.
    QVERIFY(!QFileInfo::exists(text.thumbnail()));

    // Attachments whose file is missing or was never named make no thumbnail and no warning: an
    // export of many such messages would otherwise fill the log.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
              if (type != QtDebugMsg)
                  warnings << text;
          });
    // Both an empty path and a path to a file that was never made must give no thumbnail.
    for (const QString &path : { QString(), dir.filePath(QStringLiteral("gone.jpg")) }) {
        _MsgAttachment missing;
        missing._local_path = path;
        QVERIFY(!QFileInfo::exists(missing.thumbnail()));
    }
    // The previous handler is restored before the compare, so a failure is reported through the
    // usual output.
    qInstallMessageHandler(previous);
    QCOMPARE(warnings, QStringList());
}

QTEST_MAIN(TestMsgRecords)
#include "tst_msgrecords.moc"
