#pragma once

#include "contacts/workspace/ContactChangeList.h"
#include "shell/WinMovable.h"

#include <QDialog>

class AbsContactCombineRule;
class ContactEditor;
class LocalContactsDb;
class QLabel;
class QPushButton;

class Ui_EditContactForm {
public:
    void setupUi(QDialog *form);
    void retranslateUi(QDialog *form);

    QLabel *lbTitle = nullptr;
    ContactEditor *wdEditContact = nullptr;
    QPushButton *btnSave = nullptr;
    QPushButton *btnCancel = nullptr;
};

// The modal dialog that adds a contact or edits a stored one. It checks the name before it closes
// and afterwards gives the change list: what was added, changed or removed, entity by entity. The
// dialog itself writes nothing.
class EditContactForm : public QDialog, public ContactChangeList {
    Q_OBJECT
public:
    // `db` only for a new contact: it serves the check that the name is not taken yet.
    EditContactForm(const pim::_Contact *source, LocalContactsDb *db, QWidget *parent = nullptr);
    ~EditContactForm() override;

    // The changes of the editor against `source` (the contact given to the constructor), in the
    // order they are to be applied; empty when nothing changed.
    QList<_ChangeData> getChanges(AbsContactCombineRule *rule, const pim::_Contact &source) const;

    ContactEditor *editor() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

protected slots:
    void onBtnSavePressed();
    void onBtnCancelPressed();

private:
    Ui_EditContactForm *ui;
    LocalContactsDb *db;
    WinMovable mover;
};
