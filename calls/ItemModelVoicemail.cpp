#include "ItemModelVoicemail.h"

#include <QBrush>
#include <QLocale>
#include <QPixmap>
#include <QSize>

namespace {

const char *const g_columns[] = { "Name", "Date", "Sender", "Duration" };

} // namespace

ItemModelVoicemail::ItemModelVoicemail(QObject *parent)
    : AbsTreeItemModel(parent)
{
}

ItemModelVoicemail::~ItemModelVoicemail() = default;

int ItemModelVoicemail::columnCount(const QModelIndex &) const
{
    return 4;
}

QVariant ItemModelVoicemail::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 4)
        return QVariant();
    return QString::fromLatin1(g_columns[section]);
}

void ItemModelVoicemail::loadVoicemail(const QList<_Voicemail> &list)
{
    beginResetModel();
    qDeleteAll(rootNodes);
    rootNodes.clear();
    voicemails = list;
    for (const _Voicemail &voicemail : list)
        rootNodes.append(new _VoicemailItemNode(nullptr, voicemail));
    endResetModel();
}

QVariant ItemModelVoicemail::data(const QModelIndex &index, int role) const
{
    const auto *node = static_cast<const _VoicemailItemNode *>(index.internalPointer());
    if (!index.isValid() || !node)
        return QVariant();
    const _Voicemail &voicemail = node->voicemail;
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        QString text;
        switch (column) {
        case 0:
            text = voicemail.name;
            break;
        case 1:
            text = QLocale::system().toString(voicemail.date, QLocale::ShortFormat);
            break;
        case 2:
            text = voicemail.sender;
            break;
        case 3:
            text = QStringLiteral("%1 s").arg(voicemail.duration);
            break;
        default:
            return QVariant();
        }
        return role == Qt::ToolTipRole ? plainToolTip(text) : text;
    }
    case Qt::DecorationRole: {
        static const QPixmap file
            = QPixmap(QStringLiteral(":res/file.png")).scaledToWidth(18, Qt::FastTransformation);
        return column == 0 ? QVariant(file) : QVariant();
    }
    case Qt::BackgroundRole:
        return QBrush(index.row() % 2 == 0 ? QColor(250, 250, 250) : QColor(255, 255, 255));
    case Qt::SizeHintRole:
        return QSize(0, 25);
    default:
        return QVariant();
    }
}
