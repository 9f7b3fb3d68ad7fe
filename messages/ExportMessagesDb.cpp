#include "ExportMessagesDb.h"

#include "foundation/StagedFile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace {

// Conversations made up in memory by the recovery, for messages whose conversation is unknown.
constexpr qint64 kLowestKnownChat = -2047483646;

[[noreturn]] void raiseText(const QString &text)
{
    throw std::runtime_error(text.toUtf8().constData());
}

} // namespace

ExportMessagesDb::ExportMessagesDb(const QDir &folder, const _CountryInfo &country)
    : db(folder, country, true)
{
}

ExportMessagesDb::~ExportMessagesDb() = default;

void ExportMessagesDb::init()
{
    db.beginEdit();
}

void ExportMessagesDb::uninit()
{
    db.endEdit(true);
    db.close();
}

qint64 ExportMessagesDb::handleRow(const _MsgHandle *handle, qint64 chatRow)
{
    if (!handle)
        return 0;
    qint64 row = db.findHandle(*handle);
    if (row == 0) {
        row = db.insertHandle(*handle);
        db.joinChatHandle(chatRow, row);
    } else if (!db.isHandleBelong2Chat(chatRow, row)) {
        db.joinChatHandle(chatRow, row);
    }
    return row;
}

void ExportMessagesDb::write(_MsgMessage &message)
{
    if (message.item_type != 0) {
        db.openCheck();
        if (!db.isItemTypeEnabled())
            return;
    }
    if (!message._chat) {
        qDebug() << "ExportMessagesDb::write, a message with an empty conversation is skipped";
        return;
    }
    if (message._chat->rowid < kLowestKnownChat) {
        qDebug() << "ExportMessagesDb::write, a message with an unknown conversation is skipped";
        return;
    }
    qint64 chatRow = db.findChat(message._chat->guid);
    if (chatRow == 0)
        chatRow = db.insertChatAndHandles(*message._chat);
    const qint64 sender = handleRow(message._handle, chatRow);
    qint64 messageRow = db.findMessageHash(message);
    if (messageRow == 0)
        messageRow = db.findMessage(message.guid);
    if (messageRow == 0) {
        const qint64 other = handleRow(message._other_handle, chatRow);
        messageRow = db.insertMessage(message, sender, other, QString());
        db.joinChatMessage(chatRow, messageRow, qint64(message.date) * 1000000000LL);
        db.updateChatLastDate21(chatRow, message.date);
    }
    if (message._chat->isGroup() && message._handle)
        db.updateChatLastHandle(chatRow, message._handle->id);
    for (const _MsgAttachment *attachment : message.attachments()) {
        copyAttachmentThrow(*attachment);
        qint64 attachmentRow = db.findAttachment(*attachment);
        if (attachmentRow == 0)
            attachmentRow = db.insertAttachment(*attachment);
        db.joinMessageAtta(messageRow, attachmentRow);
    }
}

void ExportMessagesDb::copyAttachmentThrow(const _MsgAttachment &attachment)
{
    const QFileInfo source(attachment._local_path);
    // Only a regular file is copied; a missing one leaves the rows without their file.
    if (attachment._local_path.isEmpty() || !source.isFile() || source.isSymLink())
        return;
    const QString target = db.attachmentLocalPath(attachment.filename);
    if (target.isEmpty())
        return;
    const QFileInfo targetInfo(target);
    if (targetInfo.exists() || targetInfo.isSymLink())
        return;
    if (!QDir().mkpath(targetInfo.absolutePath()))
        raiseText(QStringLiteral("can not create %1.").arg(targetInfo.absolutePath()));
    QFile in(source.absoluteFilePath());
    if (!in.open(QIODevice::ReadOnly))
        raiseText(QStringLiteral("can not open %1. %2").arg(in.fileName(), in.errorString()));
    // Through a temporary name, so that a copy cut short never passes for the file.
    StagedFile out(target);
    if (!out.open())
        raiseText(QStringLiteral("can not create %1. %2").arg(target, out.errorString()));
    char buffer[65536];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0)
            raiseText(QStringLiteral("read %1 failed. %2").arg(in.fileName(), in.errorString()));
        if (n == 0)
            break;
        if (out.write(buffer, n) != n)
            raiseText(QStringLiteral("write %1 failed. %2").arg(target, out.errorString()));
    }
    if (!out.commit())
        raiseText(QStringLiteral("write %1 failed. %2").arg(target, out.errorString()));
}
