#include "ExportToFileThread.h"

#include "AbsTextExport.h"
#include "ContactFileExport.h"
#include "HtmlExport.h"
#include "PdfExport.h"
#include "VCardExport.h"
#include "foundation/ErrorText.h"
#include "foundation/StagedFile.h"
#include "shell/ProgressForm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Where the export is written until it is complete: a file beside the target, or for the HTML
// page a folder beside the export folder, holding the page and its "photos" folder.
class StagedOutput {
public:
    // Creates the file or folder; raises "create file error. %1" when the target's folder does not
    // take it.
    StagedOutput(const QString &target, bool folder)
        : m_target(QFileInfo(target).absoluteFilePath())
        , m_folder(folder)
    {
        const QFileInfo info(m_target);
        if (m_folder) {
            // The export folder stands where the chosen file would; a file there cannot hold it.
            if (info.exists() && !info.isDir())
                g_raise(QStringLiteral("create file error. %1").arg(qt_error_string(ENOTDIR)));
            QDir().mkpath(info.absolutePath());
        } else if (info.isDir()) {
            g_raise(QStringLiteral("create file error. %1").arg(qt_error_string(EISDIR)));
        }
        if (!m_folder) {
            m_file = std::make_unique<StagedFile>(m_target);
            if (!m_file->open())
                g_raise(QStringLiteral("create file error. %1").arg(m_file->errorString()));
            m_staged = m_file->temporaryPath();
            return;
        }
        for (int attempt = 0; m_staged.isEmpty(); ++attempt) {
            const QString name = StagedFile::temporaryName(info.absolutePath());
            if (::mkdir(encoded(name).constData(), 0777) == 0)
                m_staged = name;
            else if (errno != EEXIST || attempt > 100)
                g_raise(QStringLiteral("create file error. %1").arg(qt_error_string(errno)));
        }
    }

    ~StagedOutput() { discard(); }

    // The path the exporter writes: the file itself, or the page inside the staged folder.
    QString exporterPath() const
    {
        return m_folder ? QDir(m_staged).filePath(QFileInfo(m_target).fileName()) : m_staged;
    }

    // Puts the finished output in place of the target; raises "write file error. %1" and leaves
    // the target as it was when that fails.
    void commit()
    {
        if (m_folder && QFileInfo::exists(m_target)) {
            mergeIntoEarlierExport();
            discard();
            return;
        }
        if (!m_folder) {
            m_staged.clear();
            if (!m_file->commit(StagedFile::Sync))
                g_raise(QStringLiteral("write file error. %1").arg(m_file->errorString()));
            return;
        }
        if (::rename(encoded(m_staged).constData(), encoded(m_target).constData()) != 0)
            g_raise(QStringLiteral("write file error. %1").arg(qt_error_string(errno)));
        m_staged.clear();
    }

    void discard()
    {
        if (m_file)
            m_file->discard();
        if (m_folder && !m_staged.isEmpty())
            QDir(m_staged).removeRecursively();
        m_staged.clear();
    }

private:
    // An earlier export's folder takes the new page and pictures in place of its own; its
    // "contact.png" and every other file stay. All or nothing: when a move fails, the moves before
    // it are undone and what they replaced is put back.
    void mergeIntoEarlierExport()
    {
        struct Move {
            QString from;
            QString to;
            QString replaced;
        };
        const QDir staged(m_staged);
        const QDir target(m_target);
        const QString page = QFileInfo(m_target).fileName();
        QList<Move> plan;
        const QDir photos(staged.filePath(QStringLiteral("photos")));
        for (const QString &name : photos.entryList(QDir::Files | QDir::Hidden)) {
            const QString to = target.filePath(QStringLiteral("photos/") + name);
            if (name == QLatin1String("contact.png") && QFileInfo(to).exists())
                continue;
            plan.append({ photos.filePath(name), to, QString() });
        }
        plan.append({ staged.filePath(page), target.filePath(page), QString() });

        const QString replacedDir = staged.filePath(QStringLiteral(".replaced"));
        const bool madePhotos = !QFileInfo::exists(target.filePath(QStringLiteral("photos")));
        int error = 0;
        if (::mkdir(encoded(replacedDir).constData(), 0700) != 0
            || (madePhotos
                && ::mkdir(encoded(target.filePath(QStringLiteral("photos"))).constData(), 0777) != 0))
            error = errno;
        QList<Move> done;
        for (int i = 0; error == 0 && i < plan.size(); ++i) {
            Move move = plan[i];
            const QFileInfo existing(move.to);
            if (existing.exists() || existing.isSymLink()) {
                move.replaced = QDir(replacedDir).filePath(QString::number(i));
                if (::rename(encoded(move.to).constData(), encoded(move.replaced).constData()) != 0) {
                    error = errno;
                    break;
                }
            }
            if (::rename(encoded(move.from).constData(), encoded(move.to).constData()) != 0) {
                error = errno;
                if (!move.replaced.isEmpty())
                    ::rename(encoded(move.replaced).constData(), encoded(move.to).constData());
                break;
            }
            done.append(move);
        }
        if (error == 0)
            return;
        for (int i = done.size() - 1; i >= 0; --i) {
            ::rename(encoded(done[i].to).constData(), encoded(done[i].from).constData());
            if (!done[i].replaced.isEmpty())
                ::rename(encoded(done[i].replaced).constData(), encoded(done[i].to).constData());
        }
        if (madePhotos)
            ::rmdir(encoded(target.filePath(QStringLiteral("photos"))).constData());
        g_raise(QStringLiteral("write file error. %1").arg(qt_error_string(error)));
    }

    QString m_target;
    bool m_folder;
    QString m_staged;
    std::unique_ptr<StagedFile> m_file;
};

} // namespace

ExportToFileThread::ExportToFileThread(
    const QList<pim::_Contact> &contacts, TYPE type, QString path, ProgressForm *form, QObject *parent)
    : QThread(parent)
    , contacts(contacts)
    , type(type)
    , path(std::move(path))
    , form(form)
{
}

std::unique_ptr<ContactFileExport> ExportToFileThread::makeExporter(const QString &file) const
{
    switch (type) {
    case VCARD:
        return std::make_unique<VCardExport>(file);
    case CSV:
        return std::make_unique<CSVExport>(file, contacts);
    case TXT:
        return std::make_unique<TxtExport>(file, contacts);
    case HTML:
        return std::make_unique<HtmlExport>(file);
    case PDF:
        return std::make_unique<PdfExport>(file);
    default:
        break;
    }
    g_raise(QStringLiteral("create file error. Unknown export format %1.").arg(int(type)));
}

void ExportToFileThread::run()
{
    try {
        // Declared in this order so that the exporter has closed its files before the staged
        // output that is left unfinished goes.
        StagedOutput output(path, type == HTML);
        std::unique_ptr<ContactFileExport> exporter = makeExporter(output.exporterPath());
        exporter->init();
        const int total = contacts.size();
        for (int i = 0; i < total; ++i) {
            if (form->canceled) {
                exporter->uninit();
                return;
            }
            form->invokeUpdateProgress(QString(), int(double(i + 1) / double(total) * 100.0),
                tr("Contacts:%1/%2").arg(i + 1).arg(total));
            exporter->write(contacts.at(i));
        }
        exporter->uninit();
        const QString error = exporter->finishError();
        exporter.reset();
        if (!error.isEmpty())
            g_raise(error);
        // A cancel confirmed during the last write: the target stays as it was.
        if (form->canceled)
            return;
        output.commit();
    } catch (const std::exception &e) {
        form->invokeErrorOccurred(g_errorText(e));
        return;
    }
    form->invokeSucceed(tr("IDS_SUC_EXPORT_%1_CONTACTS_TO_FILE").arg(contacts.size()));
}
