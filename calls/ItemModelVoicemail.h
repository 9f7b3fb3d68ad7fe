#pragma once

#include "calls/IOSVoicemailDb.h"
#include "shell/RecordListModel.h"

// The voicemail page's list: name of the sound file, date, sender and duration, in the
// database's order.
class ItemModelVoicemail : public RecordListModel {
public:
    class _VoicemailItemNode : public AbsTreeItemModel::_ItemNode {
    public:
        _VoicemailItemNode(AbsTreeItemModel::_ItemNode *parent, const _Voicemail &voicemail)
            : _ItemNode(0, QString(), parent)
            , voicemail(voicemail)
        {
        }
        _Voicemail voicemail;
    };

    explicit ItemModelVoicemail(QObject *parent = nullptr);
    ~ItemModelVoicemail() override;

    void loadVoicemail(const QList<_Voicemail> &list);

    QList<_Voicemail> voicemails;

protected:
    QString cellText(const _ItemNode *node, int column) const override;
};
