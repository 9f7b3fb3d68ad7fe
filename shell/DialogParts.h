#pragma once

class QPushButton;
class QWidget;

// The look every frameless dialog and message box of the application shares: no system frame (the
// dialogs move with WinMovable instead), the application style sheet, and the header band of its
// ground drawn across the dialog's whole width.
void applyDialogLook(QWidget *dialog);

// The OK and Cancel buttons of the small choice dialogs, centred in one row near the bottom, with
// their object names "btnOK" and "btnClose" that the style sheet and the tests know them by.
void addOkCancelRow(QWidget *dialog, QPushButton **ok, QPushButton **cancel);
