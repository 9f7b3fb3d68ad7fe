#include "common/TestSupport.h"
#include "resources/Resources.h"
#include "shell/Tips.h"
#include "shell/WebSettings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QUrlQuery>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <unordered_set>

// Qt's hooks for tools that follow objects (QtCore's private qhooks_p.h, not installed).
extern quintptr Q_CORE_EXPORT qtHookData[];

namespace {

// A one-request-at-a-time HTTP peer on loopback that keeps what it received.
class ReportServer : public QObject {
public:
    ReportServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const int end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = buffer->left(end);
                int length = 0;
                for (const QByteArray &line : head.split('\n')) {
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toInt();
                }
                if (buffer->size() < end + 4 + length)
                    return;
                requests.append({ head, buffer->mid(end + 4, length) });
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
    }
    quint16 port() const { return m_server.serverPort(); }

    struct Request {
        QByteArray head;
        QByteArray body;
    };
    QList<Request> requests;

private:
    QTcpServer m_server;
};

QByteArray headerValue(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// Form decoding as a web server does it: "+" is a blank, then percent escapes.
QString formValue(const QByteArray &body, const QString &key)
{
    QByteArray copy = body;
    copy.replace('+', ' ');
    return QUrlQuery(QString::fromLatin1(copy)).queryItemValue(key, QUrl::FullyDecoded);
}

// The text's letters as the user sees them (grapheme clusters).
QStringList letters(const QString &text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (int at = 0, next; (next = finder.toNextBoundary()) > 0; at = next)
        out << text.mid(at, next - at);
    return out;
}

// The objects alive, watched from construction to destruction through Qt's object hooks (the
// array its tools attach to, exported by QtCore, in the layout of version 1 and later).
class LiveObjects {
public:
    LiveObjects()
    {
        m_watching = qtHookData[kHookDataVersion] >= 1 && qtHookData[kHookDataSize] > kRemoveQObject;
        if (!m_watching)
            return;
        std::lock_guard<std::mutex> lock(s_mutex);
        s_self = this;
        qtHookData[kAddQObject] = reinterpret_cast<quintptr>(&added);
        qtHookData[kRemoveQObject] = reinterpret_cast<quintptr>(&removed);
    }
    // Stops watching: the objects left after this are none of its business, and the pointers it
    // kept do not hide a leak from the sanitizer build's leak checker.
    ~LiveObjects()
    {
        if (!m_watching)
            return;
        std::lock_guard<std::mutex> lock(s_mutex);
        qtHookData[kAddQObject] = 0;
        qtHookData[kRemoveQObject] = 0;
        s_self = nullptr;
    }
    bool watching() const { return m_watching && m_seen > 0; }

    // The class names of the objects alive now that belong to the network stack: a request, its
    // body, a connection or its socket, the thread's delegate and caches.
    QStringList network() const
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        QStringList names;
        for (QObject *object : m_alive) {
            const QString name = QString::fromLatin1(object->metaObject()->className());
            if (name.startsWith(QLatin1String("QNetwork")) || name.startsWith(QLatin1String("QHttp"))
                || name.startsWith(QLatin1String("QNonContiguousByteDevice"))
                || object->inherits("QAbstractSocket"))
                names << name;
        }
        names.sort();
        return names;
    }

private:
    enum { kHookDataVersion, kHookDataSize, kQtVersion, kAddQObject, kRemoveQObject };

    // Called in every thread, from the start of the QObject constructor and of its destructor.
    static void added(QObject *object)
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_self) {
            s_self->m_alive.insert(object);
            ++s_self->m_seen;
        }
    }
    static void removed(QObject *object)
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_self)
            s_self->m_alive.erase(object);
    }

    static std::mutex s_mutex;
    static LiveObjects *s_self;
    std::unordered_set<QObject *> m_alive;
    int m_seen = 0;
    bool m_watching = false;
};

std::mutex LiveObjects::s_mutex;
LiveObjects *LiveObjects::s_self = nullptr;

// The program run again by reportOnItsWayAtTheEnd: an error box whose report goes to the given
// port, and the end of the application once the test says that the report has come there. Then it
// names on its error output each object of the network stack still alive and fails: a report left
// on its way leaves its request, its body and its thread's delegate behind. The thread and the
// socket end either way, so nothing else in the program's end would tell.
int reportThenEnd(int &argc, char **argv, const QByteArray &port)
{
    LiveObjects live;
    {
        QApplication app(argc, argv);
        WebSettings::setReportService(QUrl(QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(port)));
        MessageBoxSeam::enable();
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        Tips::error(QStringLiteral("Left on its way"));
        QEventLoop loop;
        QSocketNotifier told(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&told, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!live.watching()) {
        std::fprintf(stderr, "Qt's object hooks are not there: the objects left cannot be seen\n");
        return 2;
    }
    const QStringList left = live.network();
    if (!left.isEmpty()) {
        std::fprintf(
            stderr, "left after the application's end: %s\n", qPrintable(left.join(QLatin1Char(' '))));
        return 1;
    }
    return 0;
}

} // namespace

class TestTips : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { tr_initResources(); }

    void cleanup()
    {
        MessageBoxSeam::enable(false);
        MessageBoxSeam::clear();
    }

    void base64Var_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("plain") << QStringLiteral("abc") << QStringLiteral("YWJj");
        QTest::newRow("two fill signs") << QStringLiteral("?") << QStringLiteral("Pw--");
        QTest::newRow("slash") << QStringLiteral("???") << QStringLiteral("Pz8!");
        QTest::newRow("plus stays") << QStringLiteral("~~~") << QStringLiteral("fn5+");
        QTest::newRow("utf-8") << QStringLiteral("Caf\u00e9 \u2013 \u03a9?")
                               << QStringLiteral("Q2Fmw6kg4oCTIM6pPw--");
        QTest::newRow("empty") << QString() << QString();
    }

    void base64Var()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(base64_var(text), encoded);
    }

    // The real box: frameless, styled, titled with the product, buttons in the fixed order with
    // their texts, header only on error boxes; the code of the pressed button comes back.
    void realBoxes_data()
    {
        QTest::addColumn<int>("kind"); // 0 info, 1 warning, 2 question, 3 error
        QTest::addColumn<int>("icon");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("header");
        QTest::addColumn<QString>("press"); // button text to press, empty: Escape
        QTest::addColumn<bool>("answer");

        const QStringList ok { QStringLiteral("OK") };
        const QStringList yesNo { QStringLiteral("Yes"), QStringLiteral("No") };
        QTest::newRow("info") << 0 << int(QMessageBox::Information) << ok << false << "OK" << true;
        QTest::newRow("warning") << 1 << int(QMessageBox::Warning) << ok << false << "OK" << true;
        QTest::newRow("question yes") << 2 << int(QMessageBox::Question) << yesNo << false << "Yes" << true;
        QTest::newRow("question no") << 2 << int(QMessageBox::Question) << yesNo << false << "No" << false;
        QTest::newRow("question escape")
            << 2 << int(QMessageBox::Question) << yesNo << false << QString() << false;
        QTest::newRow("error") << 3 << int(QMessageBox::Critical) << ok << true << "OK" << true;
    }

    void realBoxes()
    {
        QFETCH(int, kind);
        QFETCH(int, icon);
        QFETCH(QStringList, buttons);
        QFETCH(bool, header);
        QFETCH(QString, press);
        QFETCH(bool, answer);

        WebSettings::setReportService(QUrl(QStringLiteral("http://127.0.0.1:9")));
        const QString text = QStringLiteral("Line one<br/>line <i>two</i>");
        bool seen = false;
        int seenIcon = -1;
        bool frameless = false, styled = false, richText = false;
        QString seenTitle, seenText;
        QStringList seenButtons;
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen = true;
            seenIcon = int(box->icon());
            frameless = box->windowFlags() & Qt::FramelessWindowHint;
            styled = !box->styleSheet().isEmpty();
            richText = box->textFormat() == Qt::RichText;
            seenTitle = box->windowTitle();
            seenText = box->text();
            for (QAbstractButton *b : box->buttons())
                seenButtons << b->text();
            if (press.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == press)
                    QTest::mouseClick(b, Qt::LeftButton);
            }
        });
        bool result = true;
        switch (kind) {
        case 0:
            Tips::info(RichText(text));
            break;
        case 1:
            Tips::warning(RichText(text));
            break;
        case 2:
            result = Tips::question(RichText(text));
            break;
        case 3:
            Tips::error(RichText(text));
            break;
        }
        QVERIFY(seen);
        QCOMPARE(seenIcon, icon);
        QVERIFY(frameless);
        QVERIFY(styled);
        QVERIFY(richText);
        QCOMPARE(seenTitle, QStringLiteral("Tessivarune Vantoline for Mac"));
        QCOMPARE(result, answer);
        seenButtons.sort();
        buttons.sort();
        QCOMPARE(seenButtons, buttons);
        const QString headerLine
            = QStringLiteral("<nobr><b>Tessivarune Vantoline for Mac v3.1.45</b></nobr><br/><br/>");
        QCOMPARE(seenText.startsWith(headerLine), header);
        if (kind == 3) {
            QCOMPARE(seenText,
                headerLine + QStringLiteral("An Error Occurred. <br/><br/>") + text
                    + QStringLiteral("<br/><br/> Or you can contact support@tessivarune.com for help."));
        } else {
            QCOMPARE(seenText, text);
        }
    }

    // Every box reads a QString as plain text: names, paths and device errors show as written, while
    // a RichText of our own keeps its markup. The reader's view is the box's markup as rendered.
    void textShownAsWritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rich");
        QTest::addColumn<QString>("reads");

        QTest::newRow("tag") << QStringLiteral("Copy <b>notes</b> failed") << false
                             << QStringLiteral("Copy <b>notes</b> failed");
        QTest::newRow("entity") << QStringLiteral("Tom &amp; Jerry") << false
                                << QStringLiteral("Tom &amp; Jerry");
        QTest::newRow("ampersand and quotes")
            << QStringLiteral("R&D \"x\" 'y'") << false << QStringLiteral("R&D \"x\" 'y'");
        QTest::newRow("link") << QStringLiteral("<a href=\"http://x\">here</a>") << false
                              << QStringLiteral("<a href=\"http://x\">here</a>");
        QTest::newRow("line breaks kept")
            << QStringLiteral("first\nsecond <br/>") << false << QStringLiteral("first\nsecond <br/>");
        QTest::newRow("our markup") << QStringLiteral(
            "Click <a href=\"http://x\">here</a>.<br/>Then <b>retry</b>")
                                    << true << QStringLiteral("Click here.\nThen retry");
    }

    void textShownAsWritten()
    {
        QFETCH(QString, text);
        QFETCH(bool, rich);
        QFETCH(QString, reads);

        WebSettings::setReportService(QUrl(QStringLiteral("http://127.0.0.1:9")));
        MessageBoxSeam::enable();
        const std::function<void()> shows[] = {
            [&] { rich ? Tips::info(RichText(text)) : Tips::info(text); },
            [&] { rich ? Tips::warning(RichText(text)) : Tips::warning(text); },
            [&] { rich ? Tips::question(RichText(text)) : Tips::question(text); },
            [&] { rich ? Tips::error(RichText(text)) : Tips::error(text); },
            [&] {
                rich ? g_showMessageBox(QMessageBox::Warning, RichText(text), QMessageBox::Ok, true)
                     : g_showMessageBox(QMessageBox::Warning, text, QMessageBox::Ok, true);
            },
        };
        for (const auto &show : shows) {
            MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
            show();
            const auto shown = MessageBoxSeam::takeShown();
            QCOMPARE(shown.size(), 1);
            QTextDocument document;
            document.setHtml(shown[0].text);
            const QString seen = document.toPlainText();
            QVERIFY2(seen.contains(reads), qPrintable(seen));
        }
        if (!rich) {
            MessageBoxSeam::setNextAnswer(0);
            g_showButtonBox(QMessageBox::Question, text, { QStringLiteral("Go") });
            QTextDocument document;
            document.setHtml(MessageBoxSeam::takeShown().value(0).text);
            QCOMPARE(document.toPlainText(), reads);
        }
    }

    void otherButtonsAndTheirCodes()
    {
        QTimer::singleShot(0, this, [] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            QStringList texts;
            for (QAbstractButton *b : box->buttons())
                texts << b->text();
            texts.sort();
            QCOMPARE(texts, QStringList({ QStringLiteral("Abort"), QStringLiteral("Retry") }));
            QTest::mouseClick(box->button(QMessageBox::Retry), Qt::LeftButton);
        });
        QCOMPARE(g_showMessageBox(QMessageBox::Warning, QStringLiteral("Trust?"),
                     QMessageBox::Retry | QMessageBox::Abort | QMessageBox::Help, true),
            int(QMessageBox::Retry));
    }

    // A box closed by its caller returns no button; the closer does nothing once the box is gone.
    void closedByItsCaller()
    {
        MessageBoxCloser closer;
        QTimer::singleShot(0, this, [&closer] {
            QVERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
            closer.close();
        });
        QCOMPARE(g_showMessageBox(QMessageBox::Warning, QStringLiteral("Trust?"),
                     QMessageBox::Retry | QMessageBox::Abort, true, &closer),
            int(QMessageBox::NoButton));
        QVERIFY(!QApplication::activeModalWidget());
        closer.close();
    }

    // A name of 255 bytes without a blank wraps inside the box, whole, and no line starts inside a
    // letter: the user sees which file failed. Zero-width spaces show nothing and are left out of
    // what the user reads.
    void longNameShownWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("buttonBox");

        QTest::newRow("accented letters") << QString(125, QChar(0xe9)) + QStringLiteral(".jpeg") << false;
        QTest::newRow("ideographs") << QString(84, QChar(0x6587)) + QStringLiteral(".db") << false;
        QTest::newRow("letters with combining marks") << QStringLiteral("e\u0301").repeated(85) << false;
        QTest::newRow("pictographs beyond the basic plane")
            << QString::fromUtf8("\xf0\x9f\x93\xb7").repeated(63) + QStringLiteral(".db") << false;
        QTest::newRow("ampersands, escaped in the markup")
            << QStringLiteral("R&D_").repeated(63) + QStringLiteral(".db") << false;
        QTest::newRow("box with buttons of its own")
            << QString(125, QChar(0xe9)) + QStringLiteral(".jpeg") << true;
    }

    void longNameShownWhole()
    {
        QFETCH(QString, name);
        QFETCH(bool, buttonBox);
        QCOMPARE(name.toUtf8().size(), 255);

        WebSettings::setReportService(QUrl(QStringLiteral("http://127.0.0.1:9")));
        const QChar zeroWidthSpace(0x200b);
        bool seen = false;
        QRect boxRect, labelRect;
        qreal labelWidth = 0, labelHeight = 0, textWidth = 0, textHeight = 0;
        QString reads;
        QStringList splitLetters;
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            if (label) {
                seen = true;
                boxRect = box->rect();
                labelRect = QRect(label->mapTo(box, QPoint(0, 0)), label->size());
                labelWidth = label->contentsRect().width();
                labelHeight = label->contentsRect().height();
                // The label's text laid out as the label lays it out.
                QTextDocument document;
                document.setDefaultFont(label->font());
                document.setDocumentMargin(0);
                QTextOption option = document.defaultTextOption();
                option.setWrapMode(QTextOption::WordWrap);
                document.setDefaultTextOption(option);
                document.setHtml(label->text());
                document.setTextWidth(labelWidth);
                textWidth = document.idealWidth();
                textHeight = document.size().height();
                for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
                    const QString text = block.text();
                    QString visible = text;
                    visible.remove(zeroWidthSpace);
                    // Each letter read is one letter shown: a base and its marks, a surrogate pair.
                    QStringList shownLetters = letters(text);
                    shownLetters.removeAll(zeroWidthSpace);
                    if (shownLetters != letters(visible))
                        splitLetters << text;
                    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, visible);
                    for (int i = 1; i < block.layout()->lineCount(); ++i) {
                        const int start = block.layout()->lineAt(i).textStart();
                        letters.setPosition(start - text.leftRef(start).count(zeroWidthSpace));
                        if (!letters.isAtBoundary())
                            splitLetters << visible.mid(letters.position() - 1, 2);
                    }
                    reads += visible + QLatin1Char('\n');
                }
            }
            box->buttons().first()->click();
        });
        const QString message = QStringLiteral("Failed to copy the file \"%1\" from the device.").arg(name);
        if (buttonBox)
            g_showButtonBox(QMessageBox::Warning, message, { QStringLiteral("Skip") });
        else
            Tips::error(message);
        QVERIFY(seen);
        QVERIFY2(reads.contains(message), qPrintable(reads));
        QVERIFY2(boxRect.contains(labelRect),
            qPrintable(
                QStringLiteral("label %1 wide in a box of %2").arg(labelRect.right()).arg(boxRect.width())));
        QVERIFY2(textWidth <= labelWidth && textHeight <= labelHeight,
            qPrintable(QStringLiteral("text %1 x %2 in a label of %3 x %4")
                           .arg(textWidth)
                           .arg(textHeight)
                           .arg(labelWidth)
                           .arg(labelHeight)));
        QVERIFY2(splitLetters.isEmpty(), qPrintable(splitLetters.join(QLatin1Char(' '))));
    }

    // What the breaker must keep, on markup of every kind: taking the inserted breaks out gives the
    // markup back; none lies inside a tag, a comment or a character reference, so the box shows every
    // one; the text the markup shows is the same with them, less them, and no letter of it (a
    // grapheme cluster) is split. Where a character joins its neighbour across a tag or a reference
    // is where a break went astray.
    void breaksInLongRuns_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("breaks"); // how many, -1 for any

        const QString prepend(QChar(0x600)); // joins the character after it into one letter
        const QString xs(40, QLatin1Char('x'));
        QTest::newRow("32 letters") << QString(32, QLatin1Char('x')) << 0;
        QTest::newRow("33 letters") << QString(33, QLatin1Char('x')) << 32;
        QTest::newRow("letters with combining marks") << QStringLiteral("e\u0301").repeated(40) << 39;
        QTest::newRow("letters beyond the basic plane")
            << QString::fromUtf8("\xf0\x9d\x90\x80").repeated(40) << 39;
        QTest::newRow("escaped ampersands") << g_plainToRich(QString(40, QLatin1Char('&'))) << 39;
        QTest::newRow("pieces between places a line may break")
            << QStringLiteral("abcdefghij/").repeated(10) << 0;
        QTest::newRow("a prepend character before a reference")
            << QString(prepend + QStringLiteral("&amp;")).repeated(40) << 39;
        QTest::newRow("a prepend character before a line break")
            << xs + prepend + QStringLiteral("<br/>") + xs << 40 + 39;
        QTest::newRow("a prepend character before a tag")
            << xs + prepend + QStringLiteral("<b>bold</b>") << 40;
        QTest::newRow("a combining mark after a reference")
            << g_plainToRich(QStringLiteral("<\u0338").repeated(40)) << 39;
        QTest::newRow("a combining mark as a hexadecimal reference")
            << QStringLiteral("e&#x301;").repeated(40) << 39;
        QTest::newRow("a combining mark as a decimal reference")
            << QStringLiteral("e&#769;").repeated(40) << 39;
        QTest::newRow("a joiner as a named reference") << QStringLiteral("x&zwj;").repeated(40) << 39;
        // The reader takes a reference that runs to the very end of the markup without its ";",
        // reads a number with a "+" before it, and gives up past nine characters after the "&".
        QTest::newRow("a named reference ending the markup without ';'") << xs + QStringLiteral("&amp") << 40;
        QTest::newRow("a numeric reference ending the markup without ';'")
            << xs + QStringLiteral("&#x00000e9") << 40;
        QTest::newRow("a decimal reference with a sign") << QStringLiteral("e&#+769;").repeated(40) << 39;
        QTest::newRow("a hexadecimal reference with a sign")
            << QStringLiteral("e&#x+301;").repeated(40) << 39;
        QTest::newRow("a reference too long for the reader, shown as written")
            << QString(30, QLatin1Char('x')) + QStringLiteral("&#x00000e9;") << 40;
        // Where the box's reader ends a tag: a quoted word may hold a ">" (in single quotes, a
        // backslash keeps the quote after it), a comment runs to "-->", and a "<" that opens no tag
        // the reader knows still hides everything up to the next ">" or the end.
        QTest::newRow("a quoted attribute holding '>'")
            << QStringLiteral("<a title=\"x>") + QString(50, QLatin1Char('x')) + QStringLiteral("\">link</a>")
            << 0;
        QTest::newRow("a single-quoted attribute holding a kept quote and '>'")
            << QStringLiteral("<a title='x\\'>") + xs + QStringLiteral("'>link</a>") << 0;
        QTest::newRow("a comment holding '>'")
            << QStringLiteral("<!-- x>") + xs + QStringLiteral("-->shown") << 0;
        QTest::newRow("a lone '<', which hides the rest") << QStringLiteral("x < ") + xs << 0;
        // A no-break space keeps its neighbours on one line, written as it is or as a reference.
        QTest::newRow("a no-break space")
            << QString(30, QLatin1Char('x')) + QChar(QChar::Nbsp) + QString(30, QLatin1Char('x')) << 60;
        QTest::newRow("a no-break space as a reference")
            << QString(30, QLatin1Char('x')) + QStringLiteral("&nbsp;") + QString(30, QLatin1Char('x')) << 60;
        // Where a letter ends depends on the text before the run, not on the run alone: after a
        // Latin letter, U+FFFD and the vowel sign U+0941 are one letter, at the start of a text two.
        QTest::newRow("a letter read in the text before its run")
            << xs + QStringLiteral(" \u20c0\ufffd\u0941") + xs << 39 + 41;

        // Every kind of piece above next to every other, in runs long enough to take breaks: one
        // piece in fifty ends the run or lets a line break in it.
        const QStringList letterPieces { QStringLiteral("x"), QStringLiteral("e"), QStringLiteral("\u0301"),
            prepend, QStringLiteral("&amp;"), QStringLiteral("&lt;"), QStringLiteral("&#x301;"),
            QStringLiteral("&#x+301;"), QStringLiteral("&#+769;"), QStringLiteral("&zwj;"),
            QString::fromUtf8("\xf0\x9d\x90\x80"), QString(QChar(QChar::Nbsp)), QStringLiteral("\u20c0"),
            QStringLiteral("\ufffd"), QStringLiteral("\u0941") };
        const QStringList endPieces { QStringLiteral("<b>"), QStringLiteral("</b>"), QStringLiteral("<br/>"),
            QStringLiteral("/"), QString(QChar(0x6587)), QStringLiteral(" "),
            QStringLiteral("<a title=\"x>y\">"), QStringLiteral("</a>"), QStringLiteral("<!-- x>y -->") };
        QRandomGenerator random(68);
        QString mixture;
        for (int i = 0; i < 5000; ++i) {
            const QStringList &pieces = random.bounded(50) == 0 ? endPieces : letterPieces;
            mixture += pieces.at(random.bounded(pieces.size()));
        }
        QTest::newRow("a mixture") << mixture << -1;
    }

    void breaksInLongRuns()
    {
        QFETCH(QString, html);
        QFETCH(int, breaks);
        const QChar zeroWidthSpace(0x200b);
        QVERIFY(!html.contains(zeroWidthSpace));

        const QString out = withBreaksInLongRuns(html);
        QString back = out;
        back.remove(zeroWidthSpace);
        QCOMPARE(back, html);

        // Where each break lies in the markup given.
        QVector<int> at;
        for (int i = 0, inserted = 0; i < out.size(); ++i) {
            if (out.at(i) == zeroWidthSpace)
                at << i - inserted++;
        }
        static const QRegularExpression whole(QStringLiteral(
            "<[^>]*>|&(?=[^;]{0,8};|[^;]{0,9}$)(?:#[xX]?\\+?[0-9A-Za-z]+|[A-Za-z][A-Za-z0-9]*)(?:;|$)"));
        for (auto it = whole.globalMatch(html); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            for (int position : at) {
                QVERIFY2(position <= match.capturedStart() || position >= match.capturedEnd(),
                    qPrintable(QStringLiteral("break inside %1").arg(match.captured())));
            }
        }

        const auto shown = [](const QString &markup) {
            QTextDocument document;
            document.setHtml(markup);
            return document.toPlainText();
        };
        const QString seen = shown(out);
        // A break the box does not show lies inside a tag or a comment.
        QCOMPARE(seen.count(zeroWidthSpace), out.count(zeroWidthSpace));
        QString seenWithout = seen;
        seenWithout.remove(zeroWidthSpace);
        QCOMPARE(seenWithout, shown(html));
        QStringList seenLetters = letters(seen);
        seenLetters.removeAll(zeroWidthSpace);
        QCOMPARE(seenLetters, letters(shown(html)));
        if (breaks >= 0)
            QCOMPARE(out.count(zeroWidthSpace), breaks);
    }

    // The report travels after the box has closed: a form post whose body is exactly the three
    // encoded fields, with "+" escaped so that form decoding gives the encoded value back.
    void errorReport_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<QString>("errText");

        QTest::newRow("markup and line breaks")
            << QStringLiteral("Copy <b>x</b> failed.<BR>Retry< br />later<br>")
            << QByteArray("Q29weSAmbHQ7YiZndDt4Jmx0Oy9iJmd0OyBmYWlsZWQuDQpSZXRyeQ0KbGF0ZXINCg--")
            << QStringLiteral("Copy &lt;b&gt;x&lt;/b&gt; failed.\r\nRetry\r\nlater\r\n");
        QTest::newRow("plus in the encoding")
            << QStringLiteral("~~~") << QByteArray("fn5%2B") << QStringLiteral("~~~");
        QTest::newRow("slash and fill in the encoding")
            << QStringLiteral("\u00ff\u00ff\u00ff?") << QByteArray("w7!Dv8O!Pw--")
            << QStringLiteral("\u00ff\u00ff\u00ff?");
        QTest::newRow("empty") << QString() << QByteArray() << QString();
    }

    void errorReport()
    {
        QFETCH(QString, message);
        QFETCH(QByteArray, err);
        QFETCH(QString, errText);

        ReportServer server;
        WebSettings::setReportService(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
        MessageBoxSeam::enable();
        int requestsWhileBoxOpen = -1;
        MessageBoxSeam::setNextAnswer([&](const MessageBoxSeam::Box &) {
            QTest::qWait(50);
            requestsWhileBoxOpen = server.requests.size();
            return int(QMessageBox::Ok);
        });
        Tips::error(message);
        QCOMPARE(requestsWhileBoxOpen, 0);
        QTRY_COMPARE(server.requests.size(), 1);

        const auto &request = server.requests.first();
        QVERIFY(request.head.startsWith("POST /err_report.php HTTP/1.1\r\n"));
        QCOMPARE(
            headerValue(request.head, "Host"), QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
        QCOMPARE(headerValue(request.head, "Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(request.body,
            QByteArray("prod=VGVzc2l2YXJ1bmUgVmFudG9saW5lIGZvciBNYWM-&ver=My4xLjQ1KDQ1KQ--&err=") + err);

        const QString decoded = formValue(request.body, QStringLiteral("err"));
        QCOMPARE(decoded, base64_var(errText));
        QCOMPARE(formValue(request.body, QStringLiteral("ver")), base64_var(QStringLiteral("3.1.45(45)")));
    }

    void unreachableReportServiceChangesNothing()
    {
        WebSettings::setReportService(QUrl(QStringLiteral("http://127.0.0.1:9")));
        MessageBoxSeam::enable();
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        Tips::error(QStringLiteral("first"));
        MessageBoxSeam::setNextAnswer(QMessageBox::Ok);
        Tips::error(QStringLiteral("second"));
        QTest::qWait(100);
        QCOMPARE(MessageBoxSeam::takeShown().size(), 2);
    }

    // A report still unanswered when the program ends is aborted, and its connection and the
    // network manager's thread end with it: no object of the network stack outlives the
    // application (the program run again says which did), and the sanitizer build finds no leak.
    // The server takes the request and never answers.
    void reportOnItsWayAtTheEnd()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QProcess program;
        QByteArray received;
        QList<QTcpSocket *> held;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = server.nextPendingConnection();
            held << socket;
            connect(socket, &QTcpSocket::readyRead, this, [&, socket] {
                received += socket->readAll();
                if (received.contains("\r\n\r\n") && received.contains("err="))
                    program.write("end\n");
            });
        });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TR_TIPS_REPORT_PORT"), QString::number(server.serverPort()));
        program.setProcessEnvironment(env);
        program.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(program.waitForStarted(testsupport::kPatienceMs));
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, testsupport::kPatienceMs);
        const QByteArray errors = program.readAllStandardError();
        QVERIFY2(received.startsWith("POST /err_report.php"), received.constData());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 0, errors.constData());
        qDeleteAll(held);
    }
};

int main(int argc, char *argv[])
{
    const QByteArray reportPort = qgetenv("TR_TIPS_REPORT_PORT");
    if (!reportPort.isEmpty())
        return reportThenEnd(argc, argv, reportPort);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestTips test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tips.moc"
