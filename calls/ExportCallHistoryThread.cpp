/*
 * Writes a list of calls to a file on a worker thread: CSV when the path's suffix is csv in any
 * case, and otherwise a fixed-width text table. run stages the output in a StagedFile and writes a
 * header followed by one line per call from formatLine. It reports progress through the
 * ProgressForm and commits only at the end. A cancel discards the staged file, and a failed open
 * or commit reports the file's error.
 */
#include "ExportCallHistoryThread.h"

#include "foundation/CsvHelper.h"
#include "foundation/StagedFile.h"
#include "shell/ProgressForm.h"

#include <QFileInfo>
#include <QLocale>

namespace {

// Column widths of the text table; a longer value is written whole and pushes the rest right.
const int kWidths[] = { 15, 20, 20, 25, 15 };

QString dateText(const QDateTime &date)
{
    // Local time in the system locale's short format.
    return QLocale::system().toString(date.toLocalTime(), QLocale::ShortFormat);
}

} // namespace

ExportCallHistoryThread::ExportCallHistoryThread(
    const QList<_CallHistory> &calls, const QString &path, ProgressForm *progress, QObject *parent)
    : QThread(parent)
    , m_calls(calls)
    , m_path(path)
    , m_progress(progress)
{
}

QString ExportCallHistoryThread::formatLine(const _CallHistory *call, bool csv)
{
    QStringList cells;
    // A null call gives the header line.
    if (!call) {
        cells << QStringLiteral("Flag") << QStringLiteral("Number") << QStringLiteral("Contact")
              << QStringLiteral("Date") << QStringLiteral("Duration");
    } else if (csv) {
        // In CSV, address and person go through formatCell and duration stays raw seconds, while
        // the text table uses callDurationText.
        cells << callFlagText(call->flags) << csvhelper::formatCell(call->address)
              << csvhelper::formatCell(call->person) << dateText(call->date)
              << QString::number(call->duration);
    } else {
        cells << callFlagText(call->flags) << call->address << call->person << dateText(call->date)
              << callDurationText(call->duration);
    }
    if (csv)
        return cells.join(QLatin1Char(',')) + QLatin1Char('\n');
    QString line;
    // leftJustified pads but does not cut: a flag text is padded to 15 characters.
    for (int i = 0; i < cells.size(); ++i)
        line += cells.at(i).leftJustified(kWidths[i], QLatin1Char(' '));
    return line + QLatin1Char('\n');
}

void ExportCallHistoryThread::run()
{
    StagedFile file(m_path);
    if (!file.open()) {
        m_progress->invokeErrorOccurred(file.errorString());
        return;
    }
    const bool csv = QFileInfo(m_path).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0;
    // Lines are gathered into blocks: the file is written unbuffered so that every write is checked.
    QByteArray block = formatLine(nullptr, csv).toUtf8();
    const int total = m_calls.size();
    int done = 0;
    for (const _CallHistory &call : qAsConst(m_calls)) {
        if (m_progress->canceled)
            break;
        ++done;
        // Integer percent: 3 of 8 gives 37. An empty list never enters the loop, so total is never
        // a zero divisor.
        m_progress->invokeUpdateProgress(
            QString(), int(double(done) / total * 100), QStringLiteral("%1 / %2").arg(done).arg(total));
        block += formatLine(&call, csv).toUtf8();
        // A block is flushed once it reaches 64 KiB.
        if (block.size() >= 65536) {
            file.write(block);
            block.clear();
        }
    }
    // The last partial block is written even after a cancel, and then discarded with the rest.
    file.write(block);
    if (m_progress->canceled) {
        file.discard();
        return;
    }
    if (!file.commit(StagedFile::Sync)) {
        m_progress->invokeErrorOccurred(file.errorString());
        return;
    }
    // done counts the calls written before the loop ended.
    m_progress->invokeSucceed(tr("IDS_SUC_EXPORT_%1_CALLS").arg(done));
}
