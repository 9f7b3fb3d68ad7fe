#pragma once

// The records every message source is read into, shaped like one row each of the tables chat,
// handle, attachment and message of the device's message database (iOS 6 layout), plus the links
// between them and the titles and summaries every page and export shares. The records are owned
// by a MsgData (MsgData.h); their links and maps point into the same container.

#include "foundation/DateConvert.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

struct _MsgHandle;
struct _MsgMessage;

// The message text: the stored column as a string, and, called, the text without the U+FFFC
// marks that show where attachments sit. One name serves both, as readers fill `text` and pages
// show `text()`.
class _MsgText : public QString {
public:
    _MsgText() = default;
    _MsgText(const QString &text)
        : QString(text)
    {
    }
    _MsgText &operator=(const QString &text)
    {
        QString::operator=(text);
        return *this;
    }
    QString operator()() const;
};
struct _MsgAttachment;

// Dates are seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 kDate21Offset = kSecondsTo2001;

struct _MsgChat {
    qint64 rowid = 0;
    QString guid;
    int style = 45;
    int state = 3;
    QString account_id;
    QByteArray properties;
    // Conversations with equal identifiers are shown as one.
    QString chat_identifier;
    QString service_name = QStringLiteral("SMS");
    QString room_name;
    QString account_login = QStringLiteral("E:");
    int is_archived = 0;
    QString last_addressed_handle;
    QString display_name;
    // Date of the newest message.
    int _last = 0;
    QString group_id;
    // Keyed as the reader that fills them chooses (rowid in decimal, or the address).
    QMap<QString, _MsgHandle *> _handles;
    QMap<QString, _MsgMessage *> _messages;

    bool isGroup() const { return _handles.size() > 1; }
    QString displayName(bool withAddress) const;
};

struct _MsgHandle {
    qint64 rowid = 0;
    // A phone number as the reader normalised it, or an e-mail address.
    QString id;
    // Lower-case two-letter country code of the number.
    QString country;
    QString service = QStringLiteral("SMS");
    QString uncanonicalized_id;
    // Name and photo of the matching address-book contact.
    QString _ct_name;
    QByteArray _photo;

    QString displayName(bool withAddress) const;
};

struct _MsgAttachment {
    qint64 rowid = 0;
    QString guid;
    int created_date = 0;
    int start_date = 0;
    // The path on the device, as stored ("~/Library/SMS/Attachments/...").
    QString filename;
    QString uti;
    QString mime_type;
    int transfer_state = 5;
    int is_outgoing = 0;
    QByteArray user_info;
    QString transfer_name;
    qint64 total_bytes = 0;
    // The file on this computer; empty when there is none inside the database's folder.
    QString _local_path;

    // Path of a small picture of an image attachment, made on first use in the private temporary
    // folder; callers check whether the file exists (it does not for anything but a JPEG or PNG).
    QString thumbnail() const;
};

struct _MsgMessage {
    qint64 rowid = 0;
    QString guid;
    // U+FFFC marks where an attachment sits; text() is the text without them.
    _MsgText text;
    int replace = 0;
    QString service_center;
    qint64 handle_id = 0;
    QString subject;
    QString country;
    QByteArray attributedBody;
    int version = 10;
    int type = 0;
    QString service;
    QString account;
    QString account_guid;
    int error = 0;
    int date = 0;
    int date_read = 0;
    int date_delivered = 0;
    int is_delivered = 0;
    int is_finished = 0;
    int is_emote = 0;
    int is_from_me = 0;
    int is_empty = 0;
    int is_delayed = 0;
    int is_auto_reply = 0;
    int is_prepared = 0;
    int is_read = 0;
    int is_system_message = 0;
    int is_sent = 0;
    int has_dd_results = 0;
    int is_service_message = 0;
    int is_forward = 0;
    int was_downgraded = 0;
    int is_archive = 0;
    int cache_has_attachments = 0;
    QString cache_roomnames;
    int was_data_detected = 0;
    int was_deduplicated = 0;
    // Shown in red; the message order then uses the date alone. Nothing sets it yet.
    bool _marked = false;
    // Row id in the database the message was read from; drives the message order.
    qint64 _src_rowid = 0;
    int is_audio_message = 0;
    int is_played = 0;
    // Carried as stored, whatever its unit.
    int date_played = 0;
    // 0 ordinary; 1 participant added, 2 conversation named, 3 participant left, 4 location
    // sharing; other values are system notices.
    int item_type = 0;
    int other_handle = -1;
    QString group_title;
    int group_action_type = 0;
    int share_status = 0;
    int share_direction = 0;
    int is_expirable = 0;
    int expire_state = 0;
    int message_action_type = 0;
    _MsgHandle *_handle = nullptr;
    _MsgChat *_chat = nullptr;
    QMap<QString, _MsgAttachment *> _attachments;
    _MsgHandle *_other_handle = nullptr;

    QString summaryRawEmoji() const;
    // As summaryRawEmoji, every emoji written "[EMOJI]".
    QString summary() const;
    // The attachments by ascending rowid.
    QList<_MsgAttachment *> attachments() const;
    QString contactInfo() const;
    // The duplicate key: MD5 hex of what makes two messages the same message.
    QString logicalHash() const;
};

// The conversations that share one chat_identifier.
struct _MsgChatMerge {
    QList<_MsgChat *> chats;
    int last = 0;

    QList<_MsgMessage *> messages() const;
};

// The local date and time of a date field; the sum with the 2001 offset wraps as an unsigned
// 32-bit number of seconds.
QDateTime dtFromDate21(int date);
// A message time as the conversation view, notices, exports and printouts show it: day, month
// name, year, and the 12-hour clock with two-digit minutes ("04 Sep 2013 3:06 PM"), in English
// whatever the system's language.
QString g_msgTimeText(const QDateTime &when);

QString emoji_replace_handler(void *userData, QString code);
