/*
 * Polls every 20 ms for the password dialog as the active modal window and plays the next step
 * into it; a poll with no dialog or no steps left counts nothing.
 */
#include "PasswordScript.h"

#include "backup/PasscodeDlg.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

PasswordScript::PasswordScript(const QStringList &steps)
    : m_steps(steps)
{
    connect(&m_timer, &QTimer::timeout, this, &PasswordScript::poll);
    m_timer.start(20);
}

void PasswordScript::poll()
{
    auto *dialog = qobject_cast<PasscodeDlg *>(QApplication::activeModalWidget());
    if (!dialog || m_steps.isEmpty())
        return;
    ++answers;
    if (dialog != m_last) {
        m_last = dialog;
        ++dialogs;
    }
    const QString step = m_steps.takeFirst();
    // A null QString presses Cancel, while an empty but non-null one is typed and confirmed like
    // any text.
    if (step.isNull()) {
        emit dialog->findChild<QPushButton *>(QStringLiteral("btnCancel"))->pressed();
        return;
    }
    dialog->findChild<QLineEdit *>(QStringLiteral("txtPasscode"))->setText(step);
    emit dialog->findChild<QPushButton *>(QStringLiteral("btnOK"))->pressed();
}
