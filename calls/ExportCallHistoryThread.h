#pragma once

#include "calls/CallHistory.h"

#include <QList>
#include <QString>
#include <QThread>

class ProgressForm;

// Writes calls to a CSV file (a name ending in ".csv", any case) or a fixed-width text table,
// in the order given, behind the call page's progress form. The file is built beside its target
// and takes its place only when complete: a cancel or a failed write leaves whatever was there.
class ExportCallHistoryThread : public QThread {
    Q_OBJECT
public:
    ExportCallHistoryThread(const QList<_CallHistory> &calls, const QString &path, ProgressForm *progress,
        QObject *parent = nullptr);

    // One line of either form, with its line feed; the header line for a null call.
    static QString formatLine(const _CallHistory *call, bool csv);

protected:
    void run() override;

private:
    QList<_CallHistory> m_calls;
    QString m_path;
    ProgressForm *m_progress;
};
