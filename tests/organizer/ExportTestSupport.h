#pragma once

#include "common/TestSupport.h"
#include "shell/ProgressForm.h"

#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QtTest>
#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace exporttest {

// What an outside parser finds in an export file (export_judge.py), as JSON.
inline QJsonDocument judge(const QString &kind, const QString &file)
{
    QProcess python;
    python.start(testsupport::python(),
        { testsupport::sourceDir() + QStringLiteral("/tests/organizer/export_judge.py"), kind, file });
    if (!python.waitForFinished(testsupport::kPatienceMs) || python.exitCode() != 0) {
        qWarning() << "export_judge failed:" << python.readAllStandardError();
        return QJsonDocument();
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput());
}

struct Shown {
    QString status;
    int percent;
    QString detail;
};

// The form's state after each queued report that leaves it open: the progress reports.
class ProgressLog : public QObject {
public:
    explicit ProgressLog(ProgressForm &form)
        : m_form(form)
    {
        form.installEventFilter(this);
    }
    QList<Shown> shown;
    QStringList details() const
    {
        QStringList list;
        for (const Shown &s : shown)
            list << s.detail;
        return list;
    }
    QList<int> percents() const
    {
        QList<int> list;
        for (const Shown &s : shown)
            list << s.percent;
        return list;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != &m_form || event->type() != QEvent::MetaCall)
            return false;
        static_cast<QObject &>(m_form).event(event);
        if (m_form.isVisible()) {
            shown.append({ m_form.findChild<QLabel *>(QStringLiteral("lbStatus"))->text(),
                m_form.findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(),
                m_form.findChild<QLabel *>(QStringLiteral("lbProgress"))->text() });
        }
        return true;
    }

private:
    ProgressForm &m_form;
};

inline int runBehindForm(ProgressForm &form, QThread &worker)
{
    worker.start(QThread::InheritPriority);
    const int result = form.exec();
    form.waitForThread(worker, true);
    return result;
}

// Files this process writes may grow to `bytes` only, while the object lives: a disk that fills up
// part-way through an export. Writes past the limit fail with EFBIG instead of killing the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace exporttest
