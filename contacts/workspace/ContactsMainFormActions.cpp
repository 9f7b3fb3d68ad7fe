#include "ContactsMainForm.h"

// The actions of the contacts page's menu and tool bar: saving into a local database, export,
// printing, adding, editing, importing, deleting and the transfers to a device.

void ContactsMainForm::miBackup() { }

void ContactsMainForm::miToolbarBackup() { }

void ContactsMainForm::miExport() { }

void ContactsMainForm::miToolbarExport() { }

void ContactsMainForm::miPrint() { }

void ContactsMainForm::miToolbarPrint() { }

void ContactsMainForm::miAdd() { }

void ContactsMainForm::miImport() { }

void ContactsMainForm::miDelete() { }

void ContactsMainForm::miToolbarDelete() { }

void ContactsMainForm::miI2I() { }

void ContactsMainForm::miToolbarI2I() { }

void ContactsMainForm::miDB2I() { }

void ContactsMainForm::miToolbarDB2I() { }

void ContactsMainForm::editContact(ItemModelContacts::_ContactsItemNode *node)
{
    Q_UNUSED(node);
}
