#pragma once

#include "AbsMainForm.h"

class QLabel;

// The start page: the product picture, name and version. Shown at start and for nodes without a
// page of their own.
class GetStartForm : public AbsMainForm {
    Q_OBJECT
public:
    explicit GetStartForm(QWidget *parent = nullptr);

    QList<QAction *> toolbarActions() override { return {}; }

private:
    QLabel *label_2;
    QLabel *lbProduct;
    QLabel *lbVersion;
};
