#pragma once

#include "AbsMainForm.h"
#include "LocalDbStat.h"

#include <QDir>

class ElidedLabel;
class QLabel;

// The page of a local database: its name, the record count of each kind and a link that opens its
// folder.
class LocalDbDescForm : public AbsMainForm {
    Q_OBJECT
public:
    LocalDbDescForm(const QDir &dir, const _LocalDbStat &stat, QWidget *parent = nullptr);

    QList<QAction *> toolbarActions() override { return {}; }

public slots:
    void openDbFolder(const QString &path);

private:
    ElidedLabel *lbDbName;
    QWidget *infoArea;
};
