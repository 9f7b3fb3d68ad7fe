#pragma once

#include <QCoreApplication>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

// Text of our own that holds markup (line breaks, bold, links, pictures), to be shown as rich text.
// Every other text given to a box or to the progress form is plain text and shows as written, so
// names, paths and error descriptions from outside never need escaping by the caller.
class RichText {
public:
    explicit RichText(QString html)
        : m_html(std::move(html))
    {
    }
    const QString &html() const { return m_html; }

private:
    QString m_html;
};

// Plain text as the markup that shows it as written: "&", "<", ">" and '"' escaped, line breaks kept.
QString g_plainToRich(const QString &plain);

// The markup as a box shows it: a zero-width space after each letter of a run of letters too long
// for a line where the line may not break (a file name of 255 bytes without a blank), so that the
// box wraps it where the line ends instead of cutting it. Taking the spaces out gives the markup
// back; none lies inside a tag, a character reference or a letter of several code points.
QString withBreaksInLongRuns(const QString &html);

// Lets the caller of a box close it when what the box asks about goes away (a device that left):
// the box then returns QMessageBox::NoButton, whatever the user pressed meanwhile.
class MessageBoxCloser {
public:
    // Closes the box shown with this closer if it is open now; otherwise nothing happens.
    void close();

private:
    friend int g_showMessageBox(QMessageBox::Icon, const RichText &, int, bool, MessageBoxCloser *);
    std::function<void()> m_close;
};

// Shows a styled, frameless, modal message box and returns the standard button that closed it.
// `buttons` is a combination of QMessageBox::StandardButton codes; only Yes, No, OK, Cancel, Abort
// and Retry are offered. With `header` the text opens with the product title and version in bold.
// The text is plain and shows as written; a RichText keeps its markup.
int g_showMessageBox(QMessageBox::Icon icon, const QString &text, int buttons, bool header,
    MessageBoxCloser *closer = nullptr);
int g_showMessageBox(QMessageBox::Icon icon, const RichText &text, int buttons, bool header,
    MessageBoxCloser *closer = nullptr);
// The same box with buttons of its own, shown as given (untranslated): the first takes the accept
// role, the others the reject role. Returns the index of the button pressed, -1 when the box was
// closed otherwise. The text is plain.
int g_showButtonBox(QMessageBox::Icon icon, const QString &text, const QStringList &buttons);

// The encoding of the error report's fields: Base64 of the UTF-8 bytes with "/" as "!" and "=" as "-".
QString base64_var(const QString &text);

// The four message boxes of the pages, dialogs and the progress form. GUI thread only; each blocks
// until the user closes it. Workers never call them: they report through ProgressForm. A QString is
// plain text; only a RichText is read as markup.
class Tips {
    Q_DECLARE_TR_FUNCTIONS(Tips)
public:
    static void info(const QString &text);
    static void info(const RichText &text);
    static void warning(const QString &text);
    static void warning(const RichText &text);
    static bool question(const QString &text);
    static bool question(const RichText &text);
    // After the box is closed, posts the error report (message, product title and version) to the
    // report service (WebSettings) without waiting for it; a failing report changes nothing, and
    // one still on its way when the program ends is dropped.
    static void error(const QString &message);
    static void error(const RichText &message);
};

// Test seam: while enabled, no box runs a modal loop. Every box is recorded and answered by the next
// queued answer, or with QMessageBox::NoButton (and a warning) when none is queued. An answer can be
// a function, which may run the event loop before answering (to let queued calls arrive while a box
// is "open").
class MessageBoxSeam {
public:
    struct Box {
        QMessageBox::Icon icon;
        QString text; // the markup shown, with the header when the box has one
        int buttons; // 0 for a box with buttons of its own
        QStringList buttonTexts; // those buttons; the answer is the index of the one pressed
    };
    using Answer = std::function<int(const Box &)>;

    static void enable(bool on = true);
    static bool isEnabled();
    static void setNextAnswer(int button);
    static void setNextAnswer(Answer answer);
    static int pendingAnswers();
    // Whether the box being answered now was closed by its caller's MessageBoxCloser.
    static bool answeringBoxClosed();
    static QList<Box> takeShown();
    // Drops queued answers and recorded boxes.
    static void clear();
};
