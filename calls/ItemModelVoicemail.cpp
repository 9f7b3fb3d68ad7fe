/*
 * Shows voicemail messages as rows in the order loaded, each row holding its own copy of the
 * message.
 */
#include "ItemModelVoicemail.h"

#include <QLocale>

ItemModelVoicemail::ItemModelVoicemail(QObject *parent)
    : RecordListModel({ "Name", "Date", "Sender", "Duration" }, parent)
{
}

ItemModelVoicemail::~ItemModelVoicemail() = default;

void ItemModelVoicemail::loadVoicemail(const QList<_Voicemail> &list)
{
    voicemails = list;
    resetRows<_VoicemailItemNode>(voicemails);
}

QString ItemModelVoicemail::cellText(const _ItemNode *node, int column) const
{
    const _Voicemail &voicemail = static_cast<const _VoicemailItemNode *>(node)->voicemail;
    switch (column) {
    case 0:
        return voicemail.name;
    case 1:
        // The date is formatted as stored, without the local-time conversion the call list
        // applies.
        return QLocale::system().toString(voicemail.date, QLocale::ShortFormat);
    case 2:
        return voicemail.sender;
    default:
        // The duration shows as a plain count of seconds, so 125 reads "125 s".
        return QStringLiteral("%1 s").arg(voicemail.duration);
    }
}
