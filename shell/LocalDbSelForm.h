#pragma once

#include "WinMovable.h"

#include <QDialog>
#include <QDir>

class QComboBox;
class QLabel;
class QPushButton;

// Picks an existing local database or takes the name of a new one, whose folder it creates under
// the local-database root. After exec() returned 1, `chosenDir` is the database's folder.
class LocalDbSelForm : public QDialog {
    Q_OBJECT
public:
    LocalDbSelForm(QWidget *parent, const QString &defaultName);

    QDir chosenDir;
    // The folder did not exist and the form made it: the database is new, and nothing but the
    // job it was chosen for has written into it.
    bool createdDir = false;

    // Whether `name` (already trimmed) may name a local database: not empty, none of the characters
    // that file systems or the device refuse, and a folder directly inside the root (never "." or
    // "..", whose removal would take the data folder with it).
    static bool isValidName(const QString &name);

    // Which of the database names `name` means: the one written exactly so, else the first that
    // differs only in letter case (databases are found regardless of case, also where the file
    // system keeps such names apart); -1 for none.
    static int indexOfName(const QStringList &names, const QString &name);

private slots:
    void onBtnOkPress();

private:
    WinMovable m_mover;
    QLabel *label;
    QComboBox *cbLocalDbNames;
    QPushButton *btnOK;
    QPushButton *btnClose;
};
