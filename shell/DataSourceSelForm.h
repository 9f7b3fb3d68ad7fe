#pragma once

#include "WinMovable.h"

#include <QDialog>
#include <QList>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;

// Picks one item of a short list (icon and text each) and hands back the opaque pointer attached to
// it; the pages use it to choose the target device of a transfer.
class DataSourceSelForm : public QDialog {
    Q_OBJECT
public:
    struct _SelItem {
        _SelItem(const QString &icon, const QString &text, void *data)
            : icon(icon)
            , text(text)
            , data(data)
        {
        }
        QString icon; // resource path
        QString text;
        void *data; // not owned
    };

    explicit DataSourceSelForm(QWidget *parent = nullptr);

    // Null when the user closed the form. With several items none is preselected, so the user
    // must choose.
    void *execSel(const QString &title, const QList<_SelItem> &items);

private slots:
    void onBtnOkPressed();

private:
    WinMovable m_mover;
    QLabel *lbSelDevice;
    QComboBox *cbDevice;
    QPushButton *btnOK;
    QPushButton *btnClose;
};
