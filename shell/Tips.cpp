#include "Tips.h"

#include "DialogParts.h"
#include "ProductText.h"
#include "WebSettings.h"
#include "WinMovable.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QQueue>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QVector>
#include <utility>

namespace {

struct SeamState {
    bool enabled = false;
    QQueue<MessageBoxSeam::Answer> answers;
    QList<MessageBoxSeam::Box> shown;
    bool answeringBoxClosed = false;
};

SeamState &seam()
{
    static SeamState state;
    return state;
}

QString versionAndBuild()
{
    return QStringLiteral("%1(%2)").arg(product::versionText()).arg(product::buildNumber);
}

// The report service reads the fields with form decoding, where a bare "+" means a blank; the
// encoding's own "!" and "-" are safe as they stand.
QByteArray reportField(const QString &value)
{
    return QUrl::toPercentEncoding(base64_var(value), "!-");
}

// The error reports on their way; nobody reads the answers. The application owns the one sender,
// and its end takes the sender down while events still run: what is not yet answered is aborted
// and the connections and the thread of the network manager end with it. Left to the end of the
// application object's children, when no event runs any more, a report still on its way left its
// request, connection and thread behind.
class ReportSender : public QObject {
public:
    static ReportSender *of(QCoreApplication *app)
    {
        ReportSender *sender = find(app);
        if (!sender) {
            sender = new ReportSender(app);
            qAddPostRoutine(&ReportSender::endAll);
        }
        return sender;
    }

    void post(const QNetworkRequest &request, const QByteArray &body)
    {
        QNetworkReply *reply = m_client.post(request, body);
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }

private:
    explicit ReportSender(QObject *parent)
        : QObject(parent)
    {
    }

    ~ReportSender() override
    {
        for (QNetworkReply *reply : m_client.findChildren<QNetworkReply *>())
            reply->abort();
        m_client.clearConnectionCache();
    }

    static ReportSender *find(QCoreApplication *app)
    {
        for (QObject *child : app->children()) {
            if (auto *sender = dynamic_cast<ReportSender *>(child))
                return sender;
        }
        return nullptr;
    }

    static void endAll()
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            delete find(app);
    }

    QNetworkAccessManager m_client;
};

void sendErrorReport(const QString &message)
{
    QString err = message;
    err.replace(QRegularExpression(QStringLiteral("< *br */?>"), QRegularExpression::CaseInsensitiveOption),
        QStringLiteral("\r\n"));
    err.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    err.replace(QLatin1Char('>'), QLatin1String("&gt;"));

    const QByteArray body = "prod=" + reportField(product::title()) + "&ver=" + reportField(versionAndBuild())
        + "&err=" + reportField(err);

    QUrl url = WebSettings::reportService();
    url.setPath(QStringLiteral("/err_report.php"));
    QNetworkRequest request(url);
    request.setHeader(
        QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));

    ReportSender::of(QCoreApplication::instance())->post(request, body);
}

// A run of more letters than this without a blank may not fit a line of a box.
constexpr int kLongRun = 32;

// The length of the character reference at `at`, or 0 when none starts there, read as the box's
// rich-text reader reads one: "&" and at most nine characters more, ending with ";" or with the
// markup itself ("x&amp" at the very end shows "x&"); after "#" or "#x" a number, which the reader
// takes as unsigned and so with a "+" before it ("&#+233;" shows "é"). A name of letters or digits
// the reader does not know shows as written, and taking it whole costs at most a break. It looks
// no further than the longest reference can reach, so that a text of many "&" is read once.
int referenceLength(const QString &html, int at)
{
    constexpr int kLongest = 9; // the reader gives up past this, the ";" included
    const int size = html.size();
    const int last = qMin(size, at + 1 + kLongest);
    int end = at + 1;
    const auto is = [&](char c) { return end < size && html.at(end) == QLatin1Char(c); };
    if (is('#')) {
        ++end;
        if (is('x') || is('X'))
            ++end;
        if (is('+'))
            ++end;
    }
    const int nameStart = end;
    while (end < last && html.at(end).unicode() < 0x80 && html.at(end).isLetterOrNumber())
        ++end;
    if (end == nameStart)
        return 0;
    if (end == size)
        return end - at;
    if (end < last && html.at(end) == QLatin1Char(';'))
        return end + 1 - at;
    return 0;
}

// The character a reference stands for, as far as where a letter ends and where a line may
// break: a numeric reference's own (a mark joins the letter before it), and the named ones our
// escaping writes, the no-break space and the joiners. Any other name and any control stand for
// a plain letter, which at worst keeps a mark after it on the same line.
QString referencedText(const QStringRef &reference)
{
    QStringRef name = reference.mid(1);
    if (name.endsWith(QLatin1Char(';')))
        name.chop(1);
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const bool hex
            = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
        const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
        // The rich text shows 0x80 to 0x9f as the Windows Latin-1 characters, not as controls.
        if (ok && code >= 0x20 && (code < 0x7f || code > 0x9f) && code <= 0x10ffff
            && !QChar::isSurrogate(code))
            return QString::fromUcs4(&code, 1);
    } else {
        static const struct {
            const char *name;
            ushort code;
        } named[] = {
            { "amp", '&' },
            { "lt", '<' },
            { "gt", '>' },
            { "quot", '"' },
            { "apos", '\'' },
            { "nbsp", 0xa0 },
            { "zwj", 0x200d },
            { "zwnj", 0x200c },
        };
        for (const auto &entry : named) {
            if (name == QLatin1String(entry.name))
                return QString(QChar(entry.code));
        }
    }
    return QStringLiteral("a");
}

// Where the tag that starts with the "<" at `at` ends, read as the box's rich-text reader reads it:
// a word in quotes (the name, or an attribute's name or value) may hold a ">", in single quotes a
// backslash keeps the quote after it, and a comment runs to "-->". The reader takes every "<" for
// the start of a tag, so a lone "<" hides everything up to the next ">", or to the end, and nothing
// there is shown to take a break.
int tagEnd(const QString &html, int at)
{
    const int size = html.size();
    int pos = at + 1;
    const auto is = [&](int i, char c) { return i < size && html.at(i) == QLatin1Char(c); };
    const auto skipBlanks = [&] {
        while (pos < size && html.at(pos).isSpace() && html.at(pos) != QChar::ParagraphSeparator)
            ++pos;
    };
    // Reads a word and tells whether it held anything.
    const auto readWord = [&] {
        if (is(pos, '"') || is(pos, '\'')) {
            const QChar quote = html.at(pos);
            const int start = ++pos;
            while (pos < size) {
                const QChar c = html.at(pos++);
                if (c == quote && (quote == QLatin1Char('"') || html.at(pos - 2) != QLatin1Char('\\')))
                    return pos - 1 > start;
            }
            return pos > start;
        }
        const int start = pos;
        while (pos < size) {
            const QChar c = html.at(pos);
            if (c == QLatin1Char('>') || (c == QLatin1Char('/') && is(pos + 1, '>')) || c == QLatin1Char('<')
                || c == QLatin1Char('=') || c.isSpace())
                break;
            ++pos;
        }
        return pos > start;
    };

    skipBlanks();
    // The reader of Qt 5 takes "<!-" and any two characters after it for the start of a comment.
    if (is(pos, '!') && is(pos + 1, '-') && pos + 3 < size) {
        const int close = html.indexOf(QLatin1String("-->"), pos + 4);
        return close < 0 ? size : close + 3;
    }
    if (is(pos, '/')) {
        ++pos;
        readWord();
    } else if (!is(pos, '!')) {
        readWord();
        // Attributes follow the name only after a blank.
        if (pos < size && html.at(pos).isSpace()) {
            while (pos < size) {
                skipBlanks();
                if (is(pos, '>') || is(pos, '/') || !readWord())
                    break;
                skipBlanks();
                if (is(pos, '=')) {
                    ++pos;
                    skipBlanks();
                    readWord();
                }
            }
        }
    }
    while (pos < size && html.at(pos) != QLatin1Char('>'))
        ++pos;
    return qMin(pos + 1, size);
}

} // namespace

// A zero-width space after each letter of every run of more than kLongRun letters where a line may
// not break (a file name of 255 bytes without a blank). QMessageBox wraps only where a line may
// break, and past its widest size cuts what does not fit, mid-letter, so the user could not tell
// which file failed; the space shows nothing and lets such a run wrap where the line ends. Tags
// are copied as they are. A run ends where the box shows a blank a line may break at: every blank
// but the no-break space, which keeps its neighbours together as "&nbsp;" does. Where a letter ends
// and where a line may break are read from the text the whole markup shows, each reference as the
// character it stands for, since both depend on the text before a run (after a Latin word the
// vowel sign U+0941 joins the U+FFFD before it, at the start of a text it stands alone): a
// character that joins its neighbour (a prepend sign before a reference, a mark after one, a mark
// or a joiner given as a reference) keeps the two whole.
QString withBreaksInLongRuns(const QString &html)
{
    enum Kind { Letter, Blank, Tag };
    struct Unit {
        int at; // where it starts in the markup
        int length;
        Kind kind;
        int shownAt; // where what it shows starts in the text the markup shows
    };
    QVector<Unit> units;
    units.reserve(html.size());
    QString shown; // tags add nothing here, as a bold or a link adds nothing to the line
    shown.reserve(html.size());
    for (int at = 0; at < html.size();) {
        const QChar c = html.at(at);
        Unit unit { at, 1, Letter, int(shown.size()) };
        const int reference = c == QLatin1Char('&') ? referenceLength(html, at) : 0;
        if (c == QLatin1Char('<')) {
            unit.kind = Tag;
            unit.length = tagEnd(html, at) - at;
        } else if (c.isSpace() && c != QChar::Nbsp) {
            unit.kind = Blank;
            shown += QLatin1Char(' ');
        } else if (reference > 0) {
            unit.length = reference;
            shown += referencedText(html.midRef(at, reference));
        } else {
            if (c.isHighSurrogate() && at + 1 < html.size() && html.at(at + 1).isLowSurrogate())
                unit.length = 2;
            shown += html.midRef(at, unit.length);
        }
        units.append(unit);
        at += unit.length;
    }

    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, shown);
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, shown);
    const auto letterEndsBefore = [&](int unit) {
        letters.setPosition(units.at(unit).shownAt);
        return letters.isAtBoundary();
    };
    const auto markupOf = [&](int unit) { return html.midRef(units.at(unit).at, units.at(unit).length); };
    const QChar zeroWidthSpace(0x200b);
    QString out;
    out.reserve(html.size());
    for (int first = 0; first < units.size();) {
        if (units.at(first).kind != Letter) {
            out += markupOf(first++);
            continue;
        }
        int end = first + 1;
        while (end < units.size() && units.at(end).kind == Letter)
            ++end;
        // Where a line may break already (after a "/", between ideographs) it still breaks there:
        // only a longer piece between two such places takes the spaces.
        int piece = first;
        for (int i = first + 1; i <= end; ++i) {
            if (i < end) {
                lines.setPosition(units.at(i).shownAt);
                if (!lines.isAtBoundary())
                    continue;
            }
            int count = 1;
            for (int k = piece + 1; k < i; ++k)
                count += letterEndsBefore(k) ? 1 : 0;
            for (int k = piece; k < i; ++k) {
                out += markupOf(k);
                if (count > kLongRun && k + 1 < i && letterEndsBefore(k + 1))
                    out += zeroWidthSpace;
            }
            piece = i;
        }
        first = end;
    }
    return out;
}

void MessageBoxCloser::close()
{
    if (m_close)
        m_close();
}

QString g_plainToRich(const QString &plain)
{
    QString html = plain.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
    return html;
}

int g_showMessageBox(
    QMessageBox::Icon icon, const QString &text, int buttons, bool header, MessageBoxCloser *closer)
{
    return g_showMessageBox(icon, RichText(g_plainToRich(text)), buttons, header, closer);
}

int g_showMessageBox(
    QMessageBox::Icon icon, const RichText &rich, int buttons, bool header, MessageBoxCloser *closer)
{
    QString text = rich.html();
    if (header) {
        text = QStringLiteral("<nobr><b>") + product::title()
            + QStringLiteral(" v%1").arg(product::versionText()) + QStringLiteral("</b></nobr><br/><br/>")
            + text;
    }

    SeamState &state = seam();
    if (state.enabled) {
        const MessageBoxSeam::Box box { icon, text, buttons, {} };
        state.shown.append(box);
        if (state.answers.isEmpty()) {
            qWarning("g_showMessageBox: no answer queued for \"%s\"", qPrintable(text));
            return QMessageBox::NoButton;
        }
        const MessageBoxSeam::Answer answer = state.answers.dequeue();
        if (!closer)
            return answer(box);
        // Answers may show boxes of their own; each answered box keeps its own closed state.
        const bool outerClosed = std::exchange(state.answeringBoxClosed, false);
        closer->m_close = [&state] { state.answeringBoxClosed = true; };
        const int pressed = answer(box);
        closer->m_close = nullptr;
        const bool closed = std::exchange(state.answeringBoxClosed, outerClosed);
        return closed ? int(QMessageBox::NoButton) : pressed;
    }

    QMessageBox box(icon, product::title(), withBreaksInLongRuns(text), QMessageBox::NoButton, nullptr);
    WinMovable mover(&box);
    applyDialogLook(&box);

    static const struct {
        QMessageBox::StandardButton code;
        const char *text;
    } offered[] = {
        { QMessageBox::Yes, QT_TRANSLATE_NOOP("Tips", "Yes") },
        { QMessageBox::No, QT_TRANSLATE_NOOP("Tips", "No") },
        { QMessageBox::Ok, QT_TRANSLATE_NOOP("Tips", "OK") },
        { QMessageBox::Cancel, QT_TRANSLATE_NOOP("Tips", "Cancel") },
        { QMessageBox::Abort, QT_TRANSLATE_NOOP("Tips", "Abort") },
        { QMessageBox::Retry, QT_TRANSLATE_NOOP("Tips", "Retry") },
    };
    for (const auto &button : offered) {
        if (buttons & button.code)
            box.addButton(button.code)->setText(QCoreApplication::translate("Tips", button.text));
    }
    box.setTextFormat(Qt::RichText);
    if (!closer)
        return box.exec();
    closer->m_close = [&box] { box.done(QMessageBox::NoButton); };
    const int pressed = box.exec();
    closer->m_close = nullptr;
    return pressed;
}

int g_showButtonBox(QMessageBox::Icon icon, const QString &plain, const QStringList &buttons)
{
    const QString text = g_plainToRich(plain);
    SeamState &state = seam();
    if (state.enabled) {
        const MessageBoxSeam::Box box { icon, text, 0, buttons };
        state.shown.append(box);
        if (state.answers.isEmpty()) {
            qWarning("g_showButtonBox: no answer queued for \"%s\"", qPrintable(text));
            return -1;
        }
        return state.answers.dequeue()(box);
    }

    QMessageBox box(icon, product::title(), withBreaksInLongRuns(text), QMessageBox::NoButton, nullptr);
    WinMovable mover(&box);
    applyDialogLook(&box);
    QList<QAbstractButton *> added;
    for (int i = 0; i < buttons.size(); ++i)
        added.append(
            box.addButton(buttons.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    box.setTextFormat(Qt::RichText);
    box.exec();
    return added.indexOf(box.clickedButton());
}

QString base64_var(const QString &text)
{
    QString encoded = QString::fromLatin1(text.toUtf8().toBase64());
    encoded.replace(QLatin1Char('/'), QLatin1Char('!'));
    encoded.replace(QLatin1Char('='), QLatin1Char('-'));
    return encoded;
}

void Tips::info(const QString &text)
{
    info(RichText(g_plainToRich(text)));
}

void Tips::info(const RichText &text)
{
    g_showMessageBox(QMessageBox::Information, text, QMessageBox::Ok, false);
}

void Tips::warning(const QString &text)
{
    warning(RichText(g_plainToRich(text)));
}

void Tips::warning(const RichText &text)
{
    g_showMessageBox(QMessageBox::Warning, text, QMessageBox::Ok, false);
}

bool Tips::question(const QString &text)
{
    return question(RichText(g_plainToRich(text)));
}

bool Tips::question(const RichText &text)
{
    return g_showMessageBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, false)
        == QMessageBox::Yes;
}

namespace {

void showError(const QString &html, const QString &reported)
{
    const QString text = QStringLiteral("An Error Occurred. <br/><br/>") + html
        + QStringLiteral("<br/><br/> Or you can contact ") + g_plainToRich(WebSettings::supportEmail())
        + QStringLiteral(" for help.");
    g_showMessageBox(QMessageBox::Critical, RichText(text), QMessageBox::Ok, true);
    sendErrorReport(reported);
}

} // namespace

void Tips::error(const QString &message)
{
    showError(g_plainToRich(message), message);
}

void Tips::error(const RichText &message)
{
    showError(message.html(), message.html());
}

void MessageBoxSeam::enable(bool on)
{
    seam().enabled = on;
}
bool MessageBoxSeam::isEnabled()
{
    return seam().enabled;
}

void MessageBoxSeam::setNextAnswer(int button)
{
    seam().answers.enqueue([button](const Box &) { return button; });
}

void MessageBoxSeam::setNextAnswer(Answer answer)
{
    seam().answers.enqueue(std::move(answer));
}
int MessageBoxSeam::pendingAnswers()
{
    return seam().answers.size();
}

bool MessageBoxSeam::answeringBoxClosed()
{
    return seam().answeringBoxClosed;
}

QList<MessageBoxSeam::Box> MessageBoxSeam::takeShown()
{
    QList<Box> shown;
    shown.swap(seam().shown);
    return shown;
}

void MessageBoxSeam::clear()
{
    seam().answers.clear();
    seam().shown.clear();
}
