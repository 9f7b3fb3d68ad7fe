#pragma once

#include <QString>
#include <QThread>

class AbsLocalDb;
class ProgressForm;

// The run every worker shares that stores chosen records into a local archive behind a progress
// form: one transaction around the whole run, a cancel looked for before each item, a progress
// report per item and the success report, with the count, only after the commit. A cancel rolls
// back without a report; a failure rolls back and reports its text. Either way the archive is left
// as it was before the run.
class SaveRecordsThread : public QThread {
public:
    // The run's transaction was committed; read once the thread has ended. A cancel pressed after
    // the commit ends the form as cancelled although the records are saved.
    bool committed() const { return m_committed; }

protected:
    SaveRecordsThread(AbsLocalDb &db, ProgressForm &progress, QObject *parent);

    void run() final;

    virtual int itemCount() const = 0;
    // How many records item `index` counts for: a chosen item may hold others.
    virtual int recordsIn(int index) const
    {
        Q_UNUSED(index);
        return 1;
    }
    // Stores item `index` inside the open transaction; raises on failure.
    virtual void saveItem(int index) = 0;

    // The texts, looked up in the worker's own context.
    virtual QString statusText() const { return QString(); }
    virtual QString progressText(int done, int total) const = 0;
    virtual QString successText(int done) const = 0;

private:
    AbsLocalDb &m_db;
    ProgressForm &m_progress;
    bool m_committed = false;
};
