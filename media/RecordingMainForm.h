#pragma once

#include "ItemModelRecording.h"
#include "MediaListPage.h"

class Ui_RecordingMainForm {
public:
    void setupUi(QWidget *form);

    MyTreeView *listRecordings = nullptr;
    QLabel *lbCount = nullptr;
};

// The recordings page (node type 12) of a device: the voice memos, newest first, read once when
// the page opens, and extraction under their device file names. A connected device's database is
// copied over AFC; a virtual device folder keeps it, and the recordings it holds, under their
// backup names, and is only read.
class RecordingMainForm : public MediaListPage {
    Q_OBJECT
public:
    RecordingMainForm(
        AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent = nullptr);
    ~RecordingMainForm() override;

    void exportRecordings(const QList<_Recording> &items);

    ItemModelRecording *itemModel() { return &model; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    QList<Command> commands() override;

protected slots:
    void recordingDoubleClicked(const QModelIndex &index);
    void miExport();
    void miToolbarExport();

private:
    Ui_RecordingMainForm *ui;
    QSharedPointer<IRecordingDb> db;
    ItemModelRecording model;
};

// The name under which a device backup, and so a virtual device folder, keeps a file of the media
// partition: the SHA-1 of "MediaDomain-Media" followed by its path, in lower-case hex.
QString mediaBackupName(const QString &devicePath);
