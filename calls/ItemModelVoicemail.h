#pragma once

#include "calls/IOSVoicemailDb.h"
#include "shell/AbsTreeItemModel.h"

// The voicemail page's list: name of the sound file, date, sender and duration, in the
// database's order.
class ItemModelVoicemail : public AbsTreeItemModel {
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

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void loadVoicemail(const QList<_Voicemail> &list);

    QList<_Voicemail> voicemails;
};
