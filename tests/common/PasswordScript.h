#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

class PasscodeDlg;

// Answers the backup password dialog whenever it is the active modal window: each step types its
// text and presses OK, or presses Cancel when the text is null. A refused password keeps the same
// dialog open, so answers and dialogs are counted apart.
class PasswordScript : public QObject {
public:
    explicit PasswordScript(const QStringList &steps);

    int answers = 0;
    int dialogs = 0;
    int stepsLeft() const { return m_steps.size(); }

private:
    void poll();

    QStringList m_steps;
    QTimer m_timer;
    PasscodeDlg *m_last = nullptr;
};
