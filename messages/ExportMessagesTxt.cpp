/*
 * Plain-text and CSV writers of messages sharing a staged file and a UTF-8 stream.
 * ExportMessagesCsv reuses openThrow(), checkThrow() and uninit(), adding the header in init() and
 * writing rows in write(); each write is followed by a status check.
 */
#include "ExportMessagesTxt.h"

#include "foundation/CsvHelper.h"
#include "foundation/ErrorText.h"

#include <QLocale>
#include <stdexcept>

QString g_csvFormat(const QString &text)
{
    // Quoting is left to csvhelper.
    return csvhelper::formatCell(text);
}

ExportMessagesTxt::ExportMessagesTxt(const QString &path)
    : file(path)
{
}

// An unfinished file is dropped with its temporary name; the target is never touched.
ExportMessagesTxt::~ExportMessagesTxt() = default;

void ExportMessagesTxt::openThrow()
{
    if (!file.open())
        g_raise(file.errorString());
    stream.setDevice(&file);
    stream.setCodec("UTF-8");
    stream.setGenerateByteOrderMark(false);
}

// The stream passes bytes on in blocks; a block the disk refused shows in its status.
void ExportMessagesTxt::checkThrow()
{
    if (stream.status() == QTextStream::Ok)
        return;
    const QString error = file.errorString();
    // The file's own error is preferred; without one the message names the target.
    throw std::runtime_error((error.isEmpty() ? QStringLiteral("write %1 failed.").arg(file.target()) : error)
                                 .toUtf8()
                                 .toStdString());
}

void ExportMessagesTxt::init()
{
    openThrow();
}

void ExportMessagesTxt::write(_MsgMessage &message)
{
    stream << "Date: " << QLocale::system().toString(dtFromDate21(message.date), QLocale::ShortFormat)
           << '\n';
    // Sent messages read "To:", received ones "From:", with the chat's display name, or "Unknown"
    // without chat.
    stream << (message.is_from_me != 0 ? "To: " : "From: ")
           << (message._chat ? message._chat->displayName(true) : QStringLiteral("Unknown")) << '\n';
    stream << message.summary() << '\n' << '\n';
    checkThrow();
}

void ExportMessagesTxt::uninit()
{
    // Flushing first lets the last buffered bytes fail before commit gives the file its name.
    stream.flush();
    checkThrow();
    if (!file.commit())
        throw std::runtime_error(QStringLiteral("write %1 failed. %2")
                                     .arg(file.target(), file.errorString())
                                     .toUtf8()
                                     .toStdString());
}

void ExportMessagesCsv::init()
{
    openThrow();
    stream << "date,send,person,number,content\n";
    checkThrow();
}

void ExportMessagesCsv::write(_MsgMessage &message)
{
    QString person;
    QString number;
    // Group chats put their identifier in both columns; otherwise the first handle's name and id;
    // without chat or handles both stay empty.
    if (const _MsgChat *chat = message._chat) {
        if (chat->isGroup()) {
            person = number = chat->chat_identifier;
        } else if (!chat->_handles.isEmpty()) {
            if (const _MsgHandle *handle = chat->_handles.first()) {
                person = handle->_ct_name;
                number = handle->id;
            }
        }
    }
    // A fixed date format, not the locale's, so rows read the same on any system; the send column
    // is 1 for sent, 0 otherwise.
    stream << dtFromDate21(message.date).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) << ','
           << (message.is_from_me != 0 ? '1' : '0') << ',' << g_csvFormat(person) << ','
           << g_csvFormat(number) << ',' << g_csvFormat(message.summary()) << '\n';
    checkThrow();
}
