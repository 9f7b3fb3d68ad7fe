#include "RecordingMainForm.h"

#include "FileStruct.h"
#include "IOSDownloadAfcFilesThread.h"
#include "device/IOSDevice.h"
#include "device/mobiledevice_afc.h"
#include "foundation/LocalCopy.h"
#include "shell/FileDialog.h"
#include "shell/ItemModelMain.h"
#include "shell/MyTreeView.h"
#include "shell/ProgressForm.h"
#include "shell/StyleSheet.h"
#include "shell/Tips.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <stdexcept>

QString mediaBackupName(const QString &devicePath)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(("MediaDomain-Media" + devicePath).toUtf8(), QCryptographicHash::Sha1)
            .toHex());
}

void Ui_RecordingMainForm::setupUi(QWidget *form)
{
    form->setObjectName(QStringLiteral("RecordingMainForm"));
    form->resize(816, 640);
    form->setWindowTitle(QCoreApplication::translate("RecordingMainForm", "Form"));
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    formLayout->setSpacing(0);
    formLayout->setContentsMargins(0, 0, 0, 0);
    auto *widget = new QWidget(form);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setFocusPolicy(Qt::WheelFocus);
    auto *widgetLayout = new QVBoxLayout(widget);
    widgetLayout->setObjectName(QStringLiteral("verticalLayout"));
    widgetLayout->setSpacing(0);
    widgetLayout->setContentsMargins(0, 0, 0, 0);
    listRecordings = new MyTreeView(widget);
    listRecordings->setObjectName(QStringLiteral("listRecordings"));
    listRecordings->setStyleSheet(QStringLiteral("border:none;"));
    listRecordings->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listRecordings->setIndentation(0);
    lbCount = new QLabel(widget);
    lbCount->setObjectName(QStringLiteral("lbCount"));
    lbCount->setStyleSheet(QString());
    lbCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbCount->setText(QCoreApplication::translate("RecordingMainForm", "Total: 0"));
    widgetLayout->addWidget(listRecordings);
    widgetLayout->addWidget(lbCount);
    formLayout->addWidget(widget);
}

RecordingMainForm::RecordingMainForm(
    AbsTreeItemModel::_ItemNode *node, _RootDeviceItemNode *root, QWidget *parent)
    : AbsMainForm(parent)
    , ui(new Ui_RecordingMainForm)
    , node(node)
    , root(root)
    , model(this)
{
    ui->setupUi(this);
    setStyleSheet(getStyleSheet());
    connect(ui->listRecordings, &QTreeView::doubleClicked, this, &RecordingMainForm::recordingDoubleClicked);
    connect(ui->listRecordings, &MyTreeView::createContextMenu, this, &RecordingMainForm::contextMenu);
    ui->listRecordings->setModel(&model);

    const QSharedPointer<IOSDevice> ios = device();
    if (!ios)
        return;
    try {
        if (!ios->virtualFolder.isEmpty()) {
            // Read from a copy: opening the folder's own file read-write could change it.
            const QString copy = ios->cacheDir().absoluteFilePath(QStringLiteral("virtual-Recordings.db"));
            if (!copyLocalDbWithCompanions(
                    QDir(ios->virtualFolder)
                        .filePath(mediaBackupName(QStringLiteral("/Recordings/Recordings.db"))),
                    copy))
                QFile::remove(copy);
            db.reset(new IOSRecordingDb(copy));
        } else {
            mobiledevice_afc afc(ios->udid);
            afc.startService();
            const QString copy = ios->cacheDir().absoluteFilePath(QStringLiteral("Recordings.db"));
            if (!iosDownloadAfcWalDbFile(afc, QStringLiteral("/Recordings/Recordings.db"), copy))
                throw std::runtime_error("can not load /Recordings/Recordings.db.");
            db.reset(new IOSRecordingDb(copy));
        }
    } catch (const std::exception &e) {
        Tips::error(QString::fromUtf8(e.what()));
        db.reset();
    }
    if (!db)
        return;
    try {
        model.loadRecordings(db->recordings());
        ui->lbCount->setText(tr("Total:%1").arg(model.recordings.size()));
    } catch (const std::exception &e) {
        Tips::error(QString::fromUtf8(e.what()));
    }
}

RecordingMainForm::~RecordingMainForm()
{
    delete ui;
}

QSharedPointer<IOSDevice> RecordingMainForm::device() const
{
    if (!node || node->type != ITEMNODE_IOS_DEVICE)
        return {};
    return static_cast<_IOSDeviceItemNode *>(node)->device;
}

MyTreeView *RecordingMainForm::view() const
{
    return ui->listRecordings;
}

QLabel *RecordingMainForm::countLabel() const
{
    return ui->lbCount;
}

void RecordingMainForm::exportRecordings(const QList<_Recording> &items)
{
    const QSharedPointer<IOSDevice> ios = device();
    if (!ios)
        return;
    const QString folder = FileDialog::getExistingDirectory(QStringLiteral("recordingsExtract"), this,
        QString(), QDir(QDir::homePath()).absolutePath(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    const bool isVirtual = !ios->virtualFolder.isEmpty();
    QList<_FileStruct *> records;
    QString missing;
    for (const _Recording &recording : items) {
        if (!isVirtual) {
            // With no name of its own the file keeps its device name; a recording without a file
            // is handed over too, named, so that the engine counts and names it among those it
            // could not extract.
            records << new _FileStruct(nullptr, false, recording.path,
                recording.path.isEmpty() ? recording.shownName() : QString(), true, true, true, QString());
            continue;
        }
        // A virtual device folder holds a recording under its backup name, if at all.
        const QString kept = QDir(ios->virtualFolder).filePath(mediaBackupName(recording.path));
        if (recording.path.isEmpty() || !QFileInfo(kept).isFile()) {
            missing += QLatin1Char('\n') + (recording.path.isEmpty() ? recording.shownName() : recording.path);
            continue;
        }
        records << new _FileStruct(
            nullptr, false, kept, QFileInfo(recording.path).fileName(), true, true, true, QString());
    }
    if (!records.isEmpty()) {
        ProgressForm form(tr("IDS_TITLE_EXPORT_RECORDINGS"), this);
        IOSDownloadAfcFilesThread engine(ios, records, QDir(folder), form, this);
        engine.start(QThread::InheritPriority);
        form.exec();
        form.waitForThread(engine, true);
    }
    qDeleteAll(records);
    if (!missing.isEmpty())
        Tips::warning(tr("IDS_VIRTUAL_RECORDINGS_NOT_EXTRACTED_%1").arg(missing));
}

void RecordingMainForm::recordingDoubleClicked(const QModelIndex &index)
{
    if (!node || node->type == ITEMNODE_ANDROID_DEVICE)
        return;
    const auto *entry = static_cast<const ItemModelRecording::_RecordingItemNode *>(index.internalPointer());
    if (entry)
        exportRecordings({ entry->recording });
}

void RecordingMainForm::contextMenu()
{
    if (!ui->listRecordings->selectionModel()->hasSelection())
        return;
    QMenu menu;
    connect(menu.addAction(QIcon(QStringLiteral(":res/mi_export-sms.png")), tr("IDS_MI_EXPORT_RECORDINGS")),
        &QAction::triggered, this, &RecordingMainForm::miExport);
    menu.exec(QCursor::pos());
}

void RecordingMainForm::miExport()
{
    QList<_Recording> list;
    for (const QModelIndex &index : ui->listRecordings->selectionModel()->selectedRows(0))
        list << static_cast<const ItemModelRecording::_RecordingItemNode *>(index.internalPointer())
                    ->recording;
    exportRecordings(list);
}

void RecordingMainForm::miToolbarExport()
{
    if (ui->listRecordings->selectionModel()->hasSelection())
        miExport();
    else
        exportRecordings(model.recordings);
}

QList<QAction *> RecordingMainForm::toolbarActions()
{
    auto *extract
        = new QAction(QIcon(QStringLiteral(":res/mi_export-sms.png")), tr("IDS_EXPORT_RECORDINGS"), this);
    connect(extract, &QAction::triggered, this, &RecordingMainForm::miToolbarExport);
    return { extract };
}

void RecordingMainForm::resizeEvent(QResizeEvent *event)
{
    const int width = event->size().width() - 23;
    QHeaderView *header = ui->listRecordings->header();
    header->resizeSection(0, int(0.4 * width));
    header->resizeSection(1, int(0.4 * width));
    header->resizeSection(2, int(0.2 * width));
}
