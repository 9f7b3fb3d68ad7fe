#pragma once

#include "calls/IOSVoicemailDb.h"
#include "calls/ItemModelVoicemail.h"
#include "shell/RecordListPage.h"

#include <QSharedPointer>

class IOSDevice;
class MyTreeView;
class QLabel;
class _RootDeviceItemNode;

class Ui_VoicemailMainForm {
public:
    void setupUi(QWidget *form);
    void retranslateUi(QWidget *form);

    MyTreeView *listVoicemails = nullptr;
    QLabel *lbCount = nullptr;
};

// The voicemail page (node type 8) of a device: the messages of the device's backup (a connected
// device's selective backup, or a virtual device folder opened as a backup), and the copy of
// their sound files into a folder.
class VoicemailMainForm : public RecordListPage {
    Q_OBJECT
public:
    VoicemailMainForm(
        AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent = nullptr);
    ~VoicemailMainForm() override;

    void exportVoicemail(const QList<_Voicemail> &list);

    ItemModelVoicemail *itemModel() { return &model; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    QList<Command> commands() override;

protected slots:
    void miExport();
    void voicemailDbClick(const QModelIndex &index);
    void miToolbarExport();

private:
    void load();
    // Copies the voicemail database of the device's backup into its cache folder.
    bool copyDatabase(const QSharedPointer<IOSDevice> &device);

    Ui_VoicemailMainForm *ui;
    QSharedPointer<IVoicemailDb> source;
    ItemModelVoicemail model;
};
