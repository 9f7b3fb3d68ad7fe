/*
 * Reads and writes CSV byte by byte from a QIODevice: formatCell prepares a cell for writing,
 * utf8CSVRow decodes one row through a small quote state machine, and utf8CSVRowSkip repeats it
 * past short rows. totalRecords reads the device to its end, so a caller must reposition it before
 * reading rows.
 */
#include "CsvHelper.h"

#include "ControlChars.h"
#include "ErrorText.h"

#include <QDebug>
#include <QIODevice>
#include <stdexcept>

namespace csvhelper {
namespace {

// Plain: no quote open; Quoted: inside quotes; QuoteSeen: a quote met inside quotes, either half
// of a doubled quote or the closing one; AfterQuotes: text after the closing quote, where a quote
// is kept as a character.
enum class State { Plain, Quoted, QuoteSeen, AfterQuotes };

[[noreturn]] void raiseReadError(QIODevice *device, const char *format)
{
    const QString text = device->errorString();
    qDebug(format, qPrintable(text));
    g_raise(text);
}

QString decodeCell(const QByteArray &bytes)
{
    // Bytes from the first NUL on are dropped, so "ab\0cd" decodes as "ab".
    return QString::fromUtf8(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
}

} // namespace

QString formatCell(const QString &text)
{
    const QString cell = controlchars::stripped(text, controlchars::LineBreaks::Keep);
    QString out;
    out.reserve(cell.size() + 2);
    bool quote = false;
    for (const QChar c : cell) {
        if (c == QLatin1Char('"')) {
            out += QLatin1String("\"\"");
            quote = true;
            continue;
        }
        // A lone carriage return ends a row for most readers (and this reader drops it unquoted).
        if (c == QLatin1Char(',') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            quote = true;
        out += c;
    }
    // Example: say "hi", ok is written as "say ""hi"", ok" with outer quotes; a cell without these
    // characters stays bare, even with spaces at its ends.
    return quote ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}

bool utf8CSVRow(QStringList &cells, QIODevice *device, bool atStart)
{
    if (atStart) {
        // Peeked rather than read: bytes that are not a mark belong to the row, and a short row
        // (or an empty line) may already end within them, the next row starting right after.
        char head[3];
        const qint64 n = device->peek(head, 3);
        if (n < 0)
            raiseReadError(device, "utf8CSVRow::error:%s");
        // An empty device gives no row and no cells, where a read without atStart would append one
        // empty cell.
        if (n == 0)
            return false;
        if (n == 3 && head[0] == '\xEF' && head[1] == '\xBB' && head[2] == '\xBF'
            && device->read(head, 3) != 3)
            raiseReadError(device, "utf8CSVRow::error:%s");
    }

    QByteArray cell;
    State state = State::Plain;
    for (;;) {
        char c;
        const qint64 n = device->read(&c, 1);
        if (n < 0)
            raiseReadError(device, "utf8CSVRow::error:%s");
        // The last cell is appended even when empty, so a row ending without a line feed still
        // yields its cells.
        if (n == 0) {
            cells << decodeCell(cell);
            return false;
        }

        if (state == State::Quoted) {
            if (c == '"')
                state = State::QuoteSeen;
            else
                cell += c;
            continue;
        }
        if (state == State::QuoteSeen) {
            if (c == '"') {
                cell += c;
                state = State::Quoted;
                continue;
            }
            state = State::AfterQuotes; // the closing quote was a lone one; c is handled below
        }
        // Example: "a""b"x, gives the cell a"bx: the doubled quote becomes one, and the x after
        // the closing quote is kept.
        switch (c) {
        case '"':
            if (state == State::Plain)
                state = State::Quoted;
            else
                cell += c;
            break;
        case ',':
            cells << decodeCell(cell);
            cell.clear();
            state = State::Plain;
            break;
        // Outside quotes a carriage return is dropped, so CRLF rows read like LF rows; inside
        // quotes it stays.
        case '\r':
            break;
        case '\n':
            cells << decodeCell(cell);
            return true;
        default:
            cell += c;
        }
    }
}

int totalRecords(QIODevice *device)
{
    int count = 0;
    bool inQuotes = false;
    char buffer[8192];
    for (;;) {
        const qint64 n = device->read(buffer, sizeof buffer);
        if (n < 0)
            raiseReadError(device, "totalRecords::error:%s\n");
        if (n == 0)
            return count;
        // A doubled quote toggles twice and leaves the state as it was. Example: a,"x\ny"\nb
        // counts 1, since the quoted line feed is skipped and the last row lacks one.
        for (qint64 i = 0; i < n; ++i) {
            if (buffer[i] == '"')
                inQuotes = !inQuotes;
            else if (buffer[i] == '\n' && !inQuotes)
                ++count;
        }
    }
}

bool utf8CSVRowSkip(QStringList &cells, QIODevice *device, int minCells)
{
    for (;;) {
        if (!utf8CSVRow(cells, device, true))
            return false;
        if (cells.size() >= minCells)
            return true;
        // A short row's cells are discarded before the next read; when the data ends, the final
        // row's cells stay.
        cells.clear();
    }
}

QHash<QString, int> toHeader(const QStringList &names)
{
    QHash<QString, int> header;
    for (int i = 0; i < names.size(); ++i)
        header.insert(names.at(i), i);
    return header;
}

QString getCell(const QHash<QString, int> &header, const QStringList &row, const QString &name,
    const QString &defaultValue)
{
    const int pos = header.value(name, -1);
    // A name missing from the header and a row too short for its position both give defaultValue.
    if (pos < 0 || pos >= row.size())
        return defaultValue;
    return row.at(pos);
}

} // namespace csvhelper
