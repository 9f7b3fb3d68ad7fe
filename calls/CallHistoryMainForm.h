#pragma once

#include "backup/BackupDbSets.h"
#include "backup/BackupManifest.h"
#include "calls/CallHistory.h"
#include "calls/ItemModelCall.h"
#include "foundation/AddressBookLeftOut.h"
#include "shell/RecordListPage.h"

#include <QSharedPointer>
#include <functional>

class BackupManifest;
class IOSDevice;
class MyTreeView;
class QLabel;
class _RootDeviceItemNode;

class Ui_CallHistoryMainForm {
public:
    void setupUi(QWidget *form);
    void retranslateUi(QWidget *form);

    MyTreeView *listCalls = nullptr;
    QLabel *lbCount = nullptr;
};

// The call-history page (node type 11) of a device or a local database. A connected device's calls
// come from its own call database, taken out of an encrypted device backup into its cache folder;
// a virtual device folder and a local database show their call archive. Export, saving into a
// local database and, on a local database, deletion.
class CallHistoryMainForm : public RecordListPage {
    Q_OBJECT
public:
    CallHistoryMainForm(
        AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent = nullptr);
    ~CallHistoryMainForm() override;

    void reload();
    QList<_CallHistory> getSelections() const;
    void exportCallHistories(const QList<_CallHistory> &calls);
    void backupCallHistories(const QList<_CallHistory> &calls);
    void transfer2IOS(const QList<_CallHistory> &calls);
    void export2iTunes(const QList<_CallHistory> &calls);

    // Test seam: handed to the backup writer of the write-back jobs (its beforeStep).
    static std::function<void(const QString &step, const QString &path)> writerStepSeam;

    ItemModelCall *itemModel() { return &model; }

signals:
    void backupFinished(QString localDbName);

protected:
    void resizeEvent(QResizeEvent *event) override;
    QList<Command> commands() override;

protected slots:
    void miExport();
    void miToolbarExport();
    void miBackup();
    void miToolbarBackup();
    void miI2I();
    void miToolbarI2I();
    void miDB2I();
    void miToolbarDB2I();
    void mi2Itunes();
    void miAll2Itunes();
    void miDelete();
    void miToolbarDelete();

private:
    QList<_CallHistory> selectionOrAll() const;
    void init();
    // The backup files the page and a merge need, by where the device keeps them: the call
    // database (the newer one when both are there); the copy brings each with the files SQLite
    // keeps beside it, and takes away the copies of those the backup does not hold.
    static QList<BackupDbSets::Path> copyList(const BackupManifest *backup);
    // The address book that names the calls, copied beside them as an addition: the calls are
    // read without it when it cannot be copied.
    static BackupDbSets::Path addressBookPath();
    // Copies the backup's call database out, merges the calls into it and writes it back into the
    // backup, each step behind its own progress form. false when a step did not succeed.
    bool mergeInto(BackupManifest &backup, const QList<_CallHistory> &calls, int *merged);
    void loadFromDevice(const QSharedPointer<IOSDevice> &device);

    Ui_CallHistoryMainForm *ui;
    QSharedPointer<ICallHistoryDb> source;
    ItemModelCall model;
    // Why the last load could not copy the address book.
    AddressBookLeftOut copyLeftOut;
};
