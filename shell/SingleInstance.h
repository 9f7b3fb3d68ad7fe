#pragma once

#include <QDir>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>

// One copy of the application runs on a data folder at a time. The caches in it (a backup's cache
// folder, a device's) are made, filled and removed by one job at a time, as the modal progress form
// keeps them within one copy; a second copy would remove them under the first one's job. A second
// start asks the running copy to bring its window forward instead.
//
// The claim is a lock file in the data folder, which the system frees with the process: a copy that
// crashed leaves no claim behind. The running copy listens on a local socket named after the data
// folder, open to its own user only.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QDir &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when no other copy runs on the data folder: this one holds it until it is destroyed,
    // and hears later starts through showRequested().
    bool claim();
    // For a start that could not claim: asks the running copy to bring its window forward; true
    // once that copy answered.
    bool askRunningCopyToShow();

signals:
    void showRequested();

private:
    void answer(QLocalSocket *socket);

    QLockFile m_lock;
    QString m_serverName;
    QLocalServer m_server;
};
